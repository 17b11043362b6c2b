#pragma once

// The arithmetic that the straightforward and the fast pair search share, so that both compute
// every quantity with the same operations in the same order and agree to the last bit.

#include "crystal/mathUtil.h"
#include "tessik/fastVec.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <span>
#include <vector>
#include <utility>

namespace pairSearch {

// The cosine of the widest angle between two measured spots (2 without spots).
inline double cosineOfWidestPair(std::span<const Vec3> Qhat)
{
    double minDot = 2.0;
    for (const Vec3& a : Qhat)
        for (const Vec3& b : Qhat)
            minDot = std::min(minDot, dot3(a, b));
    return minDot;
}

inline double angleOfCosine(double d)
{
    return std::acos(std::clamp(d, -1.0, 1.0));
}

inline double measuredPairAngle(const Vec3& a, const Vec3& b)
{
    return angleOfCosine(dot3(a, b));
}

// The dot product of two table directions, by the dot-product kernel.
inline double tablePairCosine(const Vec3& a, const Vec3& b)
{
    return dotprD(a, b);
}

// The dot product of a table direction g with v as the three scaled vector additions build it
// from a cleared vector: ((gx vx) + gy vy) + gz vz.
inline double kernelDot(const Vec3& g, const Vec3& v)
{
    double d = 0.0;
    d = g[0] * v[0] + d;
    d = g[1] * v[1] + d;
    d = g[2] * v[2] + d;
    return d;
}

// What a spot adds to the score of a candidate when it meets the table entry of length GmLen.
inline double spotScore(double best, double GmLen, double maxLen, double intens)
{
    return ((best * GmLen) / maxLen) * intens;
}

// The first index in [lo, hi) where isBefore turns false (isBefore true, then false, over the range).
template <typename IsBefore>
std::size_t partitionPoint(std::size_t lo, std::size_t hi, IsBefore isBefore)
{
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (isBefore(mid))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The table pairs [start, end) whose angles (ascending in pair order, angleOf(p)) may lie within
// tol of the measured angle a: from the first not below a - 1.01 tol to one past the first not
// below a + 1.01 tol. The exact test follows.
template <typename AngleOf>
std::pair<std::size_t, std::size_t> angleWindow(std::size_t Np, AngleOf angleOf, double a, double tol)
{
    const auto firstNotBelow = [&](double limit) { return partitionPoint(0, Np, [&](std::size_t p) { return angleOf(p) < limit; }); };
    const double widened = 1.01 * tol;
    const std::size_t start = firstNotBelow(a - widened);
    const std::size_t end = std::min(Np, firstNotBelow(a + widened) + 1);
    return {std::min(start, end), end};
}

// Sizes a work array of the search, zero-filled; false after the message naming it.
template <typename T>
bool allocateOrReport(std::vector<T>& array, std::size_t n, const char* name)
{
    try {
        array.assign(n, T{});
    } catch (const std::exception&) { // std::bad_alloc, or std::length_error beyond max_size()
        std::fprintf(stderr, "Unable to allocate space for %s in indexOneGrain()\n", name);
        return false;
    }
    return true;
}

inline bool anglesMatch(double tableAngle, double a, double tol)
{
    return std::fabs(tableAngle - a) <= tol;
}

} // namespace pairSearch

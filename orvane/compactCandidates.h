#pragma once

// The candidate orientations of MakeListOfAllEulerAngles in the compact form that the fast search
// keeps: rounded angles, the dot-list entry of each and the pairs of reflections by runs, so that
// a list of hundreds of millions fits in memory and fills fast.

#include "orvane/EulerTestFaster.h"

#include "crystal/mathUtil.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Each candidate keeps its angles rounded to steps of compactAngleStep rad from compactAngleLow
// (within candidateAngleError of the exact angles) and the dot-list entry of its measured pair;
// its two reflections are those of the run it lies in. A cell that depends on the angles closer
// than that is decided by the exact angles, recomputed as MakeListOfAllEulerAngles makes them.
struct reflectionPairRun {
    std::int32_t m1;
    std::int32_t m2;
    std::uint32_t first; // the run's first candidate
};

struct compactCandidates {
    std::vector<std::array<std::uint16_t, 3>> angles;
    std::vector<std::uint32_t> pair;     // dot-list entry of each candidate
    std::vector<reflectionPairRun> runs; // ascending by first
    std::vector<std::uint32_t> perPair;  // candidates of each dot-list entry
};

inline constexpr double compactAngleStep = 1.0 / 8192.0;
inline constexpr std::array<double, 3> compactAngleLow = {-4.0, -0.5, -0.5};
// Half a step of rounding and the error of approximateAtan2 stay below one step, so the exact
// angle of a rounded one lies between its two neighbours.
inline constexpr double candidateAngleError = compactAngleStep;

// atan2 within 1.5e-5 rad, without the cost of the exact one: a minimax polynomial of atan on
// [0, 1], within 1e-5 rad, in single precision, whose rounding stays far below that. The octant
// is folded in by arithmetic on the outcomes of comparisons, not by branches, so that a loop of
// them runs on vector registers.
inline float approximateAtan2(float y, float x)
{
    const float ax = std::fabs(x), ay = std::fabs(y);
    const float steep = float(ay > ax);
    const float big = std::max(ax, ay), small = std::min(ax, ay);
    const float t = small / std::max(big, 1e-30f);
    const float t2 = t * t;
    const float a = ((((0.0208351f * t2 - 0.085133f) * t2 + 0.180141f) * t2 - 0.3302995f) * t2 + 0.999866f) * t;
    const float firstQuadrant = a + steep * (float(M_PI / 2.0) - 2.0f * a);
    const float halfTurn = firstQuadrant + float(x < 0.0f) * (float(M_PI) - 2.0f * firstQuadrant);
    return std::copysign(halfTurn, y);
}

// The candidates of MakeListOfAllEulerAngles within searchRanges, in the same order, compactly;
// Neuler their count. 0 success; 1, with the message of MakeListOfAllEulerAngles and nothing kept,
// when they cannot be made.
int makeCompactCandidates(std::span<const Vec3> GhatSpots, std::span<const dotListEntry> dotList, std::span<const Vec3> Gmhat, double angleTolerance,
                          double minDot, compactCandidates& candidates, long& Neuler);

inline Vec3 approximateAngles(const compactCandidates& candidates, std::size_t n)
{
    const std::array<std::uint16_t, 3>& u = candidates.angles[n];
    return {compactAngleLow[0] + double(u[0]) * compactAngleStep, compactAngleLow[1] + double(u[1]) * compactAngleStep,
            compactAngleLow[2] + double(u[2]) * compactAngleStep};
}

// Candidate n with the exact angles and the spots that MakeListOfAllEulerAngles gives it.
EulerCandidate exactCandidate(const compactCandidates& candidates, std::span<const Vec3> GhatSpots, std::span<const dotListEntry> dotList,
                              std::span<const Vec3> Gmhat, std::size_t n);

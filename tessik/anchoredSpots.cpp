/*
 * Finds the spots compatible with an anchor by comparing two sorted lists of angles, one measured
 * from the spot and one from the table direction. The constructor prepares the spot lists; spotsOf
 * has makeSet fill a bit set on first request, and makeSet gets its table list from
 * tableAnglesFrom, which also keeps its results. These caches are written during lookups, so calls
 * on one object must not overlap between threads. The table directions are held as a view, so the
 * caller's array must outlive the object.
 */
#include "tessik/anchoredSpots.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Beyond this tolerance most spots pass anyway.
constexpr double widestFilteredTolerance = 5.0 * M_PI / 180.0;
// Covers the rounding of the angles here and of the candidates' turns (a few 1e-7 radians at
// worst, near 0 and 180 degrees, for vectors that are unit ones to 1e-13).
constexpr double angleMargin = 1e-5;
constexpr double unitTolerance = 1e-13;
constexpr double turnTolerance = 1e-12;

bool isUnit(const Vec3& v)
{
    return std::fabs(dot3(v, v) - 1.0) <= unitTolerance; // false for NaN
}

// M is a rotation that takes v onto +z, to rounding.
bool isTurnOntoZ(const Mat33& M, const Vec3& v)
{
    Vec3 turned;
    MatrixMultiply31(M, v, turned);
    if (!(std::fabs(turned[0]) <= turnTolerance && std::fabs(turned[1]) <= turnTolerance && std::fabs(turned[2] - 1.0) <= turnTolerance))
        return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Orthonormal rows mean that M preserves angles, which the filter depends on. The
            // negated test also rejects NaN.
            if (!(std::fabs(dot3(M[r], M[c]) - (r == c ? 1.0 : 0.0)) <= turnTolerance))
                return false;
        }
    return true;
}

double angleBetween(const Vec3& a, const Vec3& b)
{
    // Rounding can push the dot product slightly outside -1 to 1, where acos gives NaN.
    return std::acos(std::clamp(dot3(a, b), -1.0, 1.0));
}

} // namespace

anchoredSpots::anchoredSpots(double tol, std::span<const Vec3> Qhat, std::span<const Vec3> Gmhat, std::span<const Mat33> turnQ,
                             std::span<const Mat33> turnG)
    : Gmhat_(Gmhat), spots_(Qhat.size()), words_((Qhat.size() + 63) / 64), widest_(0.0), slack_{tol + angleMargin, 2.0 * tol + angleMargin},
      usableSpot_(Qhat.size(), 0), usableEntry_(Gmhat.size(), 0), spotAngles_(Qhat.size()), spotOrder_(Qhat.size()), tableAngles_(Gmhat.size()),
      tableMade_(Gmhat.size(), 0)
{
    for (int which = 0; which < 2; ++which) {
        // Sets must start at zero, because makeSet only switches bits on.
        sets_[which].assign(Qhat.size() * Gmhat.size() * words_, 0);
        made_[which].assign(Qhat.size() * Gmhat.size(), 0);
    }
    // Returning here leaves all usable flags at 0, so makeSet fills in every spot without reading
    // the empty angle lists.
    if (!(tol <= widestFilteredTolerance) || !std::ranges::all_of(Qhat, isUnit) || !std::ranges::all_of(Gmhat, isUnit))
        return;
    for (std::size_t i = 0; i < Qhat.size(); ++i) {
        usableSpot_[i] = isTurnOntoZ(turnQ[i], Qhat[i]);
        std::vector<double> angles(Qhat.size());
        std::ranges::transform(Qhat, angles.begin(), [&](const Vec3& q) { return angleBetween(Qhat[i], q); });
        std::vector<std::uint32_t> order(Qhat.size());
        std::iota(order.begin(), order.end(), 0u);
        std::ranges::sort(order, {}, [&](std::uint32_t q) { return angles[q]; });
        spotAngles_[i].resize(Qhat.size());
        std::ranges::transform(order, spotAngles_[i].begin(), [&](std::uint32_t q) { return angles[q]; });
        spotOrder_[i] = std::move(order);
        widest_ = std::max(widest_, spotAngles_[i].back());
    }
    // The wider slack is added so that one table list serves both anchors. This must be final
    // before tableAnglesFrom first runs, since lists are cut at this value and then kept.
    widest_ += slack_[within];
    for (std::size_t m = 0; m < Gmhat.size(); ++m)
        usableEntry_[m] = isTurnOntoZ(turnG[m], Gmhat[m]);
}

std::span<const std::uint64_t> anchoredSpots::spotsOf(anchor which, std::size_t spot, std::size_t entry)
{
    // Sets lie row by row: with 70 spots (2 words) and 10 table directions, spot 3 and entry 4
    // give set 34, in words 68 and 69.
    const std::size_t at = spot * Gmhat_.size() + entry;
    std::uint64_t* set = sets_[which].data() + at * words_;
    if (!made_[which][at]) {
        makeSet(which, spot, entry, set);
        made_[which][at] = 1;
    }
    return {set, words_};
}

void anchoredSpots::makeSet(anchor which, std::size_t spot, std::size_t entry, std::uint64_t* set)
{
    const auto add = [&](std::size_t q) { set[q / 64] |= std::uint64_t(1) << (q % 64); };
    if (!usableSpot_[spot] || !usableEntry_[entry]) {
        for (std::size_t q = 0; q < spots_; ++q)
            add(q);
        return;
    }
    // Both lists ascend: one walk finds, for each spot angle, the nearest table angles.
    const std::vector<double>& alpha = spotAngles_[spot];
    const std::vector<double>& beta = tableAnglesFrom(entry);
    const double slack = slack_[which];
    // t never moves back, since an angle too small for one spot is too small for all later ones.
    // With slack 0.02, table angles 0.10 and 0.50 and spot angles 0.09, 0.30 and 0.51, the first
    // spot passes on 0.10, the second fails against 0.50 and the third passes on it.
    std::size_t t = 0;
    for (std::size_t k = 0; k < alpha.size(); ++k) {
        while (t < beta.size() && beta[t] < alpha[k] - slack)
            ++t;
        if (t < beta.size() && beta[t] <= alpha[k] + slack)
            add(spotOrder_[spot][k]);
    }
}

const std::vector<double>& anchoredSpots::tableAnglesFrom(std::size_t entry)
{
    std::vector<double>& angles = tableAngles_[entry];
    if (!tableMade_[entry]) {
        for (const Vec3& g : Gmhat_) {
            const double angle = angleBetween(Gmhat_[entry], g);
            // A larger angle lies beyond every spot angle plus its slack, so it could not match.
            if (angle <= widest_)
                angles.push_back(angle);
        }
        std::ranges::sort(angles);
        tableMade_[entry] = 1;
    }
    return angles;
}

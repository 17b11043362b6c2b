// The compact candidate list: each pair of reflections gets the rounded angles of all its measured
// pairs in one batch, from the rotation's parts built without trigonometry and an approximate
// atan2 that vectorizes; where those may be further from the exact angles than the rounding
// allows, the exact angles are computed as MakeListOfAllEulerAngles computes them.

#include "orvane/compactCandidates.h"

#include "orvane/pairsOfPairs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <exception>
#include <new>

using namespace pairsOfPairs;

namespace {

// The frame of a calculated pair: B0, the unit vector across it toward B1, and their normal.
struct pairFrame {
    Vec3 along, across, normal;
    double angle;
};

pairFrame calculatedFrameOf(const Vec3& B0, const Vec3& B1, double c1)
{
    pairFrame f;
    f.angle = std::acos(c1);
    f.along = B0;
    f.across = {B1[0] - c1 * B0[0], B1[1] - c1 * B0[1], B1[2] - c1 * B0[2]};
    normalize3(f.across);
    cross(f.along, f.across, f.normal);
    return f;
}

// The components of the rotation of rotationOfPairs that give its angles, built from the two
// frames without trigonometry.
struct rotationParts {
    double R02, R12, R22, R20, R21;
};

rotationParts rotationPartsOf(const Vec3& A0, const measuredPairGeometry& a, double measuredAngle, const pairFrame& f)
{
    // The turn of each measured vector, half the difference of the two angles, is within the
    // angle tolerance, so its sine and cosine are their series to the cube.
    const double half = std::fabs(measuredAngle - f.angle) / 2.0;
    const double s = half * (1.0 - half * half / 6.0);
    const double c = 1.0 - half * half / 2.0;
    const Vec3 along = {c * A0[0] + s * a.toA1[0], c * A0[1] + s * a.toA1[1], c * A0[2] + s * a.toA1[2]};
    const Vec3 across = {c * a.toA1[0] - s * A0[0], c * a.toA1[1] - s * A0[1], c * a.toA1[2] - s * A0[2]};
    Vec3 normal;
    cross(A0, a.toA1, normal);
    const auto R = [&](std::size_t r, std::size_t k) { return along[r] * f.along[k] + across[r] * f.across[k] + normal[r] * f.normal[k]; };
    return {R(0, 2), R(1, 2), R(2, 2), R(2, 0), R(2, 1)};
}

// The arguments of the three atan2 that give beta, gamma and alpha (rot2EulerAngles), for a batch
// of candidates, and their results.
struct atan2Batch {
    std::array<std::vector<float>, 3> y, x, angle;

    void resize(std::size_t n)
    {
        for (std::size_t a = 0; a < 3; ++a) {
            y[a].resize(n);
            x[a].resize(n);
            angle[a].resize(n);
        }
    }

    void set(std::size_t k, const rotationParts& p)
    {
        y[0][k] = float(std::sqrt(p.R02 * p.R02 + p.R12 * p.R12));
        x[0][k] = float(p.R22);
        y[1][k] = float(p.R12);
        x[1][k] = float(p.R02);
        y[2][k] = float(p.R21);
        x[2][k] = float(p.R20);
    }

    // A loop for the vectorizer (see CMakeLists.txt).
    void solve()
    {
        for (std::size_t a = 0; a < 3; ++a) {
            const float* __restrict ys = y[a].data();
            const float* __restrict xs = x[a].data();
            float* __restrict out = angle[a].data();
            for (std::size_t k = 0; k < y[a].size(); ++k)
                out[k] = approximateAtan2(ys[k], xs[k]);
        }
    }

    // The angles of candidate k; false where they may be further than candidateAngleError from
    // the exact ones: near the poles of beta, where alpha and gamma are ill-conditioned, and next
    // to the cuts of atan2 at alpha = +-pi and gamma = 0 or 2 pi.
    bool anglesOf(std::size_t k, Vec3& angles) const
    {
        angles = {double(angle[2][k]), double(angle[0][k]), M_PI - double(angle[1][k])};
        constexpr double nearCut = 1e-3;
        // The selects of approximateAtan2 turn a NaN into an angle.
        const bool finite = std::isfinite(y[0][k] + x[0][k] + y[1][k] + x[1][k] + y[2][k] + x[2][k]);
        return finite && y[0][k] > 1e-2f && std::fabs(angles[0]) < M_PI - nearCut && angles[2] > nearCut && angles[2] < 2.0 * M_PI - nearCut;
    }
};

// Angles within candidateAngleError of a, all inside the ranges.
bool surelyInsideRanges(const EulerAngleRanges& r, const Vec3& a)
{
    constexpr double m = candidateAngleError;
    return r.alphaLow <= a[0] - m && a[0] + m < r.alphaHigh && r.betaLow <= a[1] - m && a[1] + m < r.betaHigh && r.gammaLow <= a[2] - m &&
           a[2] + m < r.gammaHigh;
}

std::array<std::uint16_t, 3> rounded(const Vec3& angles)
{
    // Every angle in the search's ranges lies above its low end, so truncation after adding a half rounds.
    std::array<std::uint16_t, 3> u;
    for (std::size_t a = 0; a < 3; ++a)
        u[a] = std::uint16_t((angles[a] - compactAngleLow[a]) / compactAngleStep + 0.5);
    return u;
}

struct windowCounts {
    std::uint64_t entries = 0; // dot-list entries within angleTolerance in cosine of a pair of reflections
    std::uint64_t pairs = 0;   // pairs of reflections with such entries
};

// An upper bound of the candidates and their runs, counted by bisection per pair of reflections.
windowCounts windowEntriesOf(std::span<const dotListEntry> dotList, std::span<const Vec3> Gmhat, double angleTolerance, double minDot)
{
    windowCounts counts;
    forEachReflectionPair(
        Gmhat, minDot, [](long) {},
        [&](long, long, double c) {
            const auto low = std::ranges::lower_bound(dotList, c - angleTolerance, {}, &dotListEntry::dot);
            const auto high = std::ranges::upper_bound(low, dotList.end(), c + angleTolerance, {}, &dotListEntry::dot);
            counts.entries += std::uint64_t(high - low);
            counts.pairs += high != low;
        });
    return counts;
}

// Adds the candidates of one pair of reflections: the rounded angles of all its matches first, in
// a loop of independent steps, then the exact ones where those may be off.
struct compactBuilder {
    std::span<const Vec3> GhatSpots;
    std::span<const dotListEntry> dotList;
    const pairTables& tables;
    compactCandidates& out;
    std::vector<Vec3> approximate{};
    std::vector<std::uint8_t> reliable{};
    atan2Batch batch{};

    void add(long m1, long m2, const Mat33& Em, const calculatedPairGeometry& calculated, std::span<const std::uint32_t> entries, const pairFrame& frame)
    {
        const std::size_t n = entries.size();
        approximate.resize(n);
        reliable.resize(n);
        batch.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint32_t e = entries[k];
            batch.set(k, rotationPartsOf(GhatSpots[std::size_t(dotList[e].i)], tables.measured[e], tables.dotAngle[e], frame));
        }
        batch.solve();
        for (std::size_t k = 0; k < n; ++k)
            reliable[k] = batch.anglesOf(k, approximate[k]) && surelyInsideRanges(searchRanges, approximate[k]);
        bool runOpen = false;
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const std::uint32_t e = entries[k];
            if (!reliable[k]) {
                approximate[k] = exactAngles(GhatSpots, dotList[e], tables.measured[e], calculated, Em);
                if (!insideRanges(searchRanges, approximate[k]))
                    continue;
            }
            if (!runOpen) {
                out.runs.push_back({std::int32_t(m1), std::int32_t(m2), std::uint32_t(out.angles.size())});
                runOpen = true;
            }
            out.angles.push_back(rounded(approximate[k]));
            out.pair.push_back(e);
            ++out.perPair[e];
        }
    }
};

} // namespace

int makeCompactCandidates(std::span<const Vec3> GhatSpots, std::span<const dotListEntry> dotList, std::span<const Vec3> Gmhat, double angleTolerance,
                          double minDot, compactCandidates& candidates, long& Neuler)
{
    const std::clock_t start = std::clock();
    candidates = {};
    Neuler = 0;
    try {
        // Candidate and entry indices are 32-bit.
        if (dotList.size() > UINT32_MAX)
            throw std::bad_alloc();
        const pairTables tables = pairTablesOf(GhatSpots, dotList);
        // Room for every entry of every window: reserved, not touched, so that the lists never move
        // and take memory only for the candidates made.
        const windowCounts most = windowEntriesOf(dotList, Gmhat, angleTolerance, minDot);
        if (most.entries > UINT32_MAX)
            throw std::bad_alloc();
        candidates.angles.reserve(std::size_t(most.entries));
        candidates.pair.reserve(std::size_t(most.entries));
        candidates.runs.reserve(std::size_t(most.pairs));
        candidates.perPair.assign(dotList.size(), 0);
        compactBuilder builder{GhatSpots, dotList, tables, candidates};
        const std::clock_t listStart = std::clock();
        forEachPairOfPairs(dotList, tables.dotAngle, Gmhat, angleTolerance, minDot, &listStart,
                           [&](long m1, long m2, const Mat33& Em, const calculatedPairGeometry& calculated, std::span<const std::uint32_t> entries) {
                               const pairFrame frame = calculatedFrameOf(Gmhat[std::size_t(m1)], Gmhat[std::size_t(m2)], calculated.c1);
                               builder.add(m1, m2, Em, calculated, entries, frame);
                           });
    } catch (const std::exception&) {
        reportCandidateListFailure();
        candidates = {};
        return 1;
    }
    Neuler = long(candidates.angles.size());
    printCandidateListTime(start, Neuler);
    return 0;
}

EulerCandidate exactCandidate(const compactCandidates& candidates, std::span<const Vec3> GhatSpots, std::span<const dotListEntry> dotList,
                              std::span<const Vec3> Gmhat, std::size_t n)
{
    const auto run = std::ranges::upper_bound(candidates.runs, std::uint32_t(n), {}, &reflectionPairRun::first) - 1;
    const dotListEntry& pair = dotList[candidates.pair[n]];
    const Vec3& g1 = Gmhat[std::size_t(run->m1)];
    Mat33 Em;
    turnOntoZ(g1, Em);
    const calculatedPairGeometry calculated = calculatedPairOf(g1, Gmhat[std::size_t(run->m2)], Em);
    const measuredPairGeometry measured = measuredPairOf(GhatSpots[std::size_t(pair.i)], GhatSpots[std::size_t(pair.j)]);
    const Vec3 a = exactAngles(GhatSpots, pair, measured, calculated, Em);
    return {run->m1, run->m2, pair.i, pair.j, a[0], a[1], a[2]};
}

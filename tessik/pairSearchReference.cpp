// The pair search as plainly as it can be written: every candidate is scored against the whole
// table with the vector kernels. The fast search must give exactly its results.

#include "crystal/listUtilities.h"
#include "tessik/fastVec.h"
#include "tessik/pairSearch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>

using namespace pairSearch;

namespace {

// A table pair with its angle, so that sorting by angle carries both direction indices along.
struct Gpair {
    double angle;
    std::uint32_t j, k;
};

// Parallel arrays: entry p of both describes the same ordered pair of table directions, so they
// must be grown, sorted and read together.
struct tablePairs {
    std::vector<std::array<std::uint32_t, 2>> m0m1;
    std::vector<double> angleG01;
};

// Room for 10000 more pairs when the arrays are full; false after the message.
bool growWhenFull(tablePairs& pairs)
{
    // Spare room in both arrays means that the two appends which follow in makeTablePairs cannot
    // reallocate, and so cannot throw outside a try block.
    if (pairs.angleG01.size() < pairs.angleG01.capacity() && pairs.m0m1.size() < pairs.m0m1.capacity())
        return true;
    // The step is linear: arrays full at 20000 pairs are reserved for 30000.
    const std::size_t capacity = pairs.angleG01.capacity() + 10000;
    try {
        pairs.angleG01.reserve(capacity);
    } catch (const std::exception&) {
        std::fprintf(stderr, "Unable to re-allocate space for angleG01[%ld] in indexOneGrain()\n", long(capacity));
        return false;
    }
    try {
        pairs.m0m1.reserve(capacity);
    } catch (const std::exception&) {
        std::fprintf(stderr, "Unable to re-allocate space for m0m1[%ld][2] in indexOneGrain()\n", long(capacity));
        return false;
    }
    return true;
}

// The ordered pairs of distinct table directions no wider than the widest measured pair, by
// ascending angle; equal angles keep the order of generation (j, then k). False after a message.
bool makeTablePairs(std::span<const Vec3> Gmhat, double minDot, tablePairs& pairs)
{
    const std::uint64_t Nm = Gmhat.size();
    // Nm directions form Nm(Nm-1) ordered pairs. With 100 directions all 9900 are reserved at
    // once; with 200 the 39800 are capped at 20000 and growWhenFull adds room if the angle limit
    // lets that many through.
    const std::size_t capacity = std::size_t(std::min<std::uint64_t>(Nm * (Nm > 0 ? Nm - 1 : 0), 20000));
    try {
        pairs.m0m1.reserve(capacity);
    } catch (const std::exception&) {
        std::fprintf(stderr, "Unable to allocate space for m0m1 in indexOneGrain()\n");
        return false;
    }
    try {
        pairs.angleG01.reserve(capacity);
    } catch (const std::exception&) {
        std::fprintf(stderr, "Unable to allocate space for angleG01 in indexOneGrain()\n");
        return false;
    }
    for (std::uint32_t j = 0; j < Nm; ++j)
        for (std::uint32_t k = 0; k < Nm; ++k) {
            const double d = tablePairCosine(Gmhat[j], Gmhat[k]);
            // The test on j and k is needed because a direction paired with itself has a cosine
            // near 1, which the angle limit alone would let through.
            if (d < minDot || j == k)
                continue;
            if (!growWhenFull(pairs))
                return false;
            pairs.m0m1.push_back({j, k});
            pairs.angleG01.push_back(angleOfCosine(d));
        }
    // No pair is appended after this point; the sort below only rewrites entries in place.
    pairs.m0m1.shrink_to_fit();
    pairs.angleG01.shrink_to_fit();

    std::vector<Gpair> records;
    if (!allocateOrReport(records, pairs.angleG01.size(), "Gpair"))
        return false;
    for (std::size_t p = 0; p < records.size(); ++p)
        records[p] = {pairs.angleG01[p], pairs.m0m1[p][0], pairs.m0m1[p][1]};
    // In ascending order the pairs near a measured angle form one contiguous run, which the search
    // takes as the half-open window [start, end).
    sortAscendingByKey(records, &Gpair::angle);
    for (std::size_t p = 0; p < records.size(); ++p) {
        pairs.angleG01[p] = records[p].angle;
        pairs.m0m1[p] = {records[p].j, records[p].k};
    }
    return true;
}

// The table's x, y and z components in separate arrays, as the vector kernels take them. ghat0B is
// the unmarked copy of ghat0, and dotV is scratch space for one spot's cosines.
struct tableComponents {
    std::vector<double> ghat0, ghat1, ghat2, ghat0B, dotV;
};

bool allocateComponents(std::size_t Nm, tableComponents& table)
{
    return allocateOrReport(table.ghat0, Nm, "ghat0") && allocateOrReport(table.ghat1, Nm, "ghat1") && allocateOrReport(table.ghat2, Nm, "ghat2")
        && allocateOrReport(table.ghat0B, Nm, "ghat0B") && allocateOrReport(table.dotV, Nm, "dotV");
}

// Every spot turned into the crystal frame meets the table direction closest to it; the entries
// that explained a spot are marked NaN in ghat0 for the rest of the candidate.
double scoreCandidate(const Mat33& Rc, std::span<const Vec3> Qhat, std::span<const double> intens, std::span<const double> GmLen, double cosTol,
                      double maxLen, tableComponents& table)
{
    // The transpose of a rotation is its inverse: Rc turns crystal directions onto measured ones,
    // Rt turns them back.
    Mat33 Rt = Rc;
    MatrixTranspose33(Rt);
    // Undoes the NaN marks of the previous candidate; without it, entries used there would stay
    // unavailable here.
    table.ghat0 = table.ghat0B;
    double score = 0.0;
    for (std::size_t q = 0; q < Qhat.size(); ++q) {
        Vec3 v;
        MatrixMultiply31(Rt, Qhat[q], v);
        // dotV is an accumulator: after the three multiply-adds, dotV[m] is the cosine between the
        // turned spot and table direction m, so it must start at zero for each spot.
        vDSP_vclrD(table.dotV);
        vDSP_vsmaD(table.ghat0, v[0], table.dotV, table.dotV);
        vDSP_vsmaD(table.ghat1, v[1], table.dotV, table.dotV);
        vDSP_vsmaD(table.ghat2, v[2], table.dotV, table.dotV);
        double best;
        std::size_t idx;
        if (vDSP_maxviD(table.dotV, best, idx) && best >= cosTol) {
            score += spotScore(best, GmLen[idx], maxLen, intens[q]);
            // Marking one component is enough, since NaN carries through the sum, even when v[0]
            // is 0. An entry thus serves one spot at most, and spots earlier in Qhat have first
            // choice.
            table.ghat0[idx] = std::numeric_limits<double>::quiet_NaN();
        }
    }
    return score;
}

} // namespace

// Returns the best score and leaves its rotation in R, or pairSearchFailed when memory ran out. If
// no candidate scores above zero, the result is 0 and R keeps what the caller had in it.
double indexOneGrainReference(double tol, std::span<const Vec3> Qhat, std::span<const double> intens, std::span<const Vec3> Gmhat,
                              std::span<const double> GmLen, Mat33& R)
{
    const denormalsFlushedScope flushed;
    const std::size_t N = Qhat.size(), Nm = Gmhat.size();
    tableComponents table;
    if (!allocateComponents(Nm, table))
        return pairSearchFailed;
    const double minDot = cosineOfWidestPair(Qhat);
    const double cosTol = std::cos(tol);
    const double maxLen = vDSP_maxvD(GmLen);
    // ghat0 is not filled here, because scoreCandidate copies it from ghat0B before each use.
    for (std::size_t m = 0; m < Nm; ++m) {
        table.ghat0B[m] = Gmhat[m][0];
        table.ghat1[m] = Gmhat[m][1];
        table.ghat2[m] = Gmhat[m][2];
    }
    tablePairs pairs;
    if (!makeTablePairs(Gmhat, minDot, pairs))
        return pairSearchFailed;

    double bestScore = 0.0;
    const std::size_t Np = pairs.angleG01.size();
    // Both orders of each spot pair are tried, so 3 spots give 6 pairs. The order matters:
    // rotationFrom2VecPairs fits the first vector exactly and the second only in azimuth, so
    // swapping them can give a slightly different candidate.
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < N; ++j) {
            if (j == i)
                continue;
            const double a = measuredPairAngle(Qhat[i], Qhat[j]);
            const auto [start, end] = angleWindow(Np, [&](std::size_t p) { return pairs.angleG01[p]; }, a, tol);
            for (std::size_t p = start; p < end; ++p) {
                // The window only narrows the range; this test decides which of its pairs count as
                // a match.
                if (!anglesMatch(pairs.angleG01[p], a, tol))
                    continue;
                Mat33 Rc;
                if (rotationFrom2VecPairs(Gmhat[pairs.m0m1[p][0]], Gmhat[pairs.m0m1[p][1]], Qhat[i], Qhat[j], Rc) != 0)
                    continue;
                const double score = scoreCandidate(Rc, Qhat, intens, GmLen, cosTol, maxLen, table);
                // The strict comparison keeps the first of equally good candidates, so the loop
                // order and the order of equal angles in the pair table are part of the result.
                if (score > bestScore) {
                    R = Rc;
                    bestScore = score;
                }
            }
        }
    return bestScore;
}

// The pair search with its speed-ups. It computes the same candidates in the same order with the
// same arithmetic as the straightforward search (pairSearch.h), and differs only in what it can
// skip without changing a result:
// - a spot can only meet an unclaimed table direction within tol, which a look-up of the sphere
//   index finds without the dot products with the whole table;
// - a candidate looks only at the spots whose angles to its two anchor spots the table can
//   match (anchoredSpots.h), and stops once the most that those left can add cannot lift it above
//   the best; a candidate whose spots could not do so even all together gets no rotation made;
// - claims are marks stamped with the candidate's number, so no array is refreshed per candidate;
// - the turns onto +z of every spot and table direction are made once;
// - the table pairs hold two packed indices each (the angles of a large table's pairs are
//   recomputed where needed), ordered by (angle, j, k) through buckets of angle, so that large
//   tables fit in memory.

#include "tessik/anchoredSpots.h"
#include "tessik/fastVec.h"
#include "tessik/pairSearch.h"
#include "tessik/sphereIndex.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>

using namespace pairSearch;

namespace {

// Beyond this tolerance the cells of the sphere index would hold much of the table.
constexpr double widestIndexedTolerance = 5.0 * M_PI / 180.0;
// The index returns every direction within the tolerance and this much more; the exact test decides.
constexpr double indexSlack = 1e-6;
// A spot turned by a candidate is a unit vector to rounding; one that is not is scored against the
// whole table, so that the index cannot miss what a longer vector would meet.
constexpr double unitTolerance = 1e-13;

// Up to this many table pairs (128 MB of angles) their angles are kept.
constexpr std::size_t keptPairAngles = std::size_t(1) << 24;

// Two table indices in one integer, j in the high half: packed order is (j, k) order.
template <typename Packed>
struct packedPair {
    static constexpr int half = 4 * int(sizeof(Packed));
    static Packed pack(std::size_t j, std::size_t k) { return Packed(j) << half | Packed(k); }
    static std::size_t first(Packed p) { return std::size_t(p >> half); }
    static std::size_t second(Packed p) { return std::size_t(p & ((Packed(1) << half) - 1)); }
};

// Calls visit(j, k, angle) for every unordered pair j < k of table directions no wider than the
// widest measured pair (the angle of a pair does not depend on its order).
template <typename Visit>
void forEachTablePair(std::span<const Vec3> Gmhat, double minDot, Visit visit)
{
    for (std::size_t j = 0; j < Gmhat.size(); ++j)
        for (std::size_t k = j + 1; k < Gmhat.size(); ++k) {
            const double d = tablePairCosine(Gmhat[j], Gmhat[k]);
            // A pair that is not a number could never match a measured angle.
            if (!(d < minDot) && !std::isnan(d))
                visit(j, k, angleOfCosine(d));
        }
}

// The ordered table pairs by (angle, j, k): counted and placed into buckets of ascending angle,
// then each bucket sorted. False after a message.
template <typename Packed>
bool makeTablePairs(std::span<const Vec3> Gmhat, double minDot, std::vector<Packed>& pairs)
{
    using P = packedPair<Packed>;
    const std::uint64_t Nm = Gmhat.size();
    const std::size_t buckets = std::size_t(std::clamp<std::uint64_t>(Nm * Nm / 64, 1, 1u << 22));
    const double bucketsPerRadian = double(buckets) / M_PI;
    const auto bucketOf = [&](double angle) { return std::min(buckets - 1, std::size_t(angle * bucketsPerRadian)); };

    std::vector<std::uint64_t> next;
    if (!allocateOrReport(next, buckets + 1, "Gpair"))
        return false;
    forEachTablePair(Gmhat, minDot, [&](std::size_t, std::size_t, double angle) { next[bucketOf(angle) + 1] += 2; });
    for (std::size_t b = 0; b < buckets; ++b)
        next[b + 1] += next[b];
    std::vector<std::uint64_t> bucketStart = next;
    if (!allocateOrReport(pairs, std::size_t(next[buckets]), "m0m1"))
        return false;
    forEachTablePair(Gmhat, minDot, [&](std::size_t j, std::size_t k, double angle) {
        std::uint64_t& at = next[bucketOf(angle)];
        pairs[at++] = P::pack(j, k);
        pairs[at++] = P::pack(k, j);
    });

    std::vector<std::pair<double, Packed>> sorted;
    for (std::size_t b = 0; b < buckets; ++b) {
        const std::span<Packed> bucket(pairs.data() + bucketStart[b], pairs.data() + bucketStart[b + 1]);
        if (bucket.size() < 2)
            continue;
        try {
            sorted.resize(bucket.size());
        } catch (const std::exception&) {
            std::fprintf(stderr, "Unable to allocate space for Gpair in indexOneGrain()\n");
            return false;
        }
        for (std::size_t p = 0; p < bucket.size(); ++p)
            sorted[p] = {angleOfCosine(tablePairCosine(Gmhat[P::first(bucket[p])], Gmhat[P::second(bucket[p])])), bucket[p]};
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t p = 0; p < bucket.size(); ++p)
            bucket[p] = sorted[p].second;
    }
    return true;
}

struct match {
    double best;
    std::size_t idx;
};

class scorer {
public:
    scorer(double tol, std::span<const Vec3> Qhat, std::span<const double> intens, std::span<const Vec3> Gmhat, std::span<const double> GmLen)
        : Qhat_(Qhat), intens_(intens), Gmhat_(Gmhat), GmLen_(GmLen), tol_(tol), cosTol_(std::cos(tol)), maxLen_(vDSP_maxvD(GmLen))
    {
    }

    // Builds the work arrays (the index may throw std::bad_alloc); false after a message.
    bool allocate()
    {
        indexed_ = tol_ <= widestIndexedTolerance && buildSphereIndex(Gmhat_, tol_ + indexSlack, index_);
        if (!allocateOrReport(claimedBy_, Gmhat_.size(), "claims") || !allocateOrReport(taken_, (Qhat_.size() + 63) / 64, "remaining")
            || !allocateOrReport(allRemaining_, Qhat_.size() + 1, "remaining") || !allocateOrReport(takenRemaining_, Qhat_.size(), "remaining"))
            return false;
        // Summed once from the last spot: the most the spots from q on can add (NaN adds nothing).
        for (std::size_t q = Qhat_.size(); q-- > 0;)
            allRemaining_[q] = allRemaining_[q + 1] + most(q);
        return true;
    }

    // Takes the spots of a candidate with these anchor sets, the only ones it can explain (the
    // others add nothing and claim nothing); false when even all of them could not lift it above
    // bestScore, so that it needs no rotation made.
    bool takeSpots(std::span<const std::uint64_t> setA, std::span<const std::uint64_t> setB, double bestScore)
    {
        std::size_t count = 0;
        for (std::size_t w = 0; w < taken_.size(); ++w) {
            taken_[w] = setA[w] & setB[w];
            count += std::size_t(std::popcount(taken_[w]));
        }
        if (count == 0)
            return false;
        // The bound of a few spots is summed over them alone; for many that costs more than the
        // looser bound of all spots saves.
        remaining_ = allRemaining_.data();
        if (count <= fewSpots) {
            double sum = 0.0;
            for (std::size_t w = taken_.size(); w-- > 0;)
                for (std::uint64_t bits = taken_[w]; bits != 0;) {
                    const int b = 63 - std::countl_zero(bits);
                    bits &= ~(std::uint64_t(1) << b);
                    const std::size_t q = 64 * w + std::size_t(b);
                    sum += most(q);
                    takenRemaining_[q] = sum;
                }
            remaining_ = takenRemaining_.data();
        }
        return !hopeless(0.0, firstTaken(), bestScore);
    }

    // The score of Rc on the spots taken, or -infinity as soon as it cannot exceed bestScore.
    double score(const Mat33& Rc, double bestScore)
    {
        ++candidate_;
        const Mat33 Rt = {{{Rc[0][0], Rc[1][0], Rc[2][0]}, {Rc[0][1], Rc[1][1], Rc[2][1]}, {Rc[0][2], Rc[1][2], Rc[2][2]}}};
        double s = 0.0;
        for (std::size_t w = 0; w < taken_.size(); ++w)
            for (std::uint64_t bits = taken_[w]; bits != 0; bits &= bits - 1) {
                const std::size_t q = 64 * w + std::size_t(std::countr_zero(bits));
                if (hopeless(s, q, bestScore))
                    return -std::numeric_limits<double>::infinity();
                Vec3 v;
                MatrixMultiply31(Rt, Qhat_[q], v);
                const match m = closestUnclaimed(v);
                if (m.idx != noMatch && m.best >= cosTol_) {
                    s += spotScore(m.best, GmLen_[m.idx], maxLen_, intens_[q]);
                    claimedBy_[m.idx] = candidate_;
                }
            }
        return s;
    }

private:
    static constexpr std::size_t noMatch = std::size_t(-1);
    static constexpr std::size_t fewSpots = 64;

    // The most spot q can add: its cosine lies in [cosTol, 1] and the length ratio in (0, 1]. A
    // spot of negative intensity takes from the score, unless the tolerance passes 90 degrees and
    // a negative cosine, down to cosTol, makes it add.
    double most(std::size_t q) const
    {
        if (intens_[q] > 0.0)
            return intens_[q];
        if (intens_[q] < 0.0 && cosTol_ < 0.0)
            return intens_[q] * cosTol_;
        return 0.0;
    }

    std::size_t firstTaken() const
    {
        std::size_t w = 0;
        while (taken_[w] == 0)
            ++w;
        return 64 * w + std::size_t(std::countr_zero(taken_[w]));
    }

    // A true bound: no spot adds more than most() says, and the slack covers the rounding of the
    // sums.
    bool hopeless(double s, std::size_t q, double bestScore) const
    {
        return s + remaining_[q] + 1e-9 * (std::fabs(s) + remaining_[q]) < bestScore;
    }

    // The unclaimed table direction of the largest dot product with v, the lowest index of equal
    // ones, among those that could lie within tol of it.
    match closestUnclaimed(const Vec3& v) const
    {
        if (!indexed_ || std::fabs(dot3(v, v) - 1.0) > unitTolerance)
            return closestOf(v, Gmhat_.size(), [&](std::size_t m) { return std::pair<const Vec3&, std::size_t>(Gmhat_[m], m); });
        const std::size_t cell = cellOfDirection(index_, v);
        if (cell == noCell)
            return {0.0, noMatch};
        const std::span<const sphereIndexEntry> entries = entriesOfCell(index_, cell);
        return closestOf(v, entries.size(), [&](std::size_t e) { return std::pair<const Vec3&, std::size_t>(entries[e].direction, entries[e].index); });
    }

    // Over candidates in ascending table index.
    template <typename EntryAt>
    match closestOf(const Vec3& v, std::size_t n, EntryAt entryAt) const
    {
        match m = {0.0, noMatch};
        for (std::size_t e = 0; e < n; ++e) {
            const auto [g, idx] = entryAt(e);
            if (claimedBy_[idx] == candidate_)
                continue;
            const double d = kernelDot(g, v);
            if (!std::isnan(d) && (m.idx == noMatch || d > m.best))
                m = {d, idx};
        }
        return m;
    }

    std::span<const Vec3> Qhat_;
    std::span<const double> intens_;
    std::span<const Vec3> Gmhat_;
    std::span<const double> GmLen_;
    double tol_;
    double cosTol_;
    double maxLen_;
    bool indexed_ = false;
    sphereIndex index_;
    std::vector<std::uint64_t> claimedBy_; // the number of the candidate that claimed the entry
    std::uint64_t candidate_ = 0;
    std::vector<std::uint64_t> taken_;  // the spots of the candidate, one bit each
    std::vector<double> allRemaining_;  // what the spots from q on can add: all of them,
    std::vector<double> takenRemaining_; // or those taken
    const double* remaining_ = nullptr;
};

template <typename Packed>
double search(double tol, std::span<const Vec3> Qhat, std::span<const double> intens, std::span<const Vec3> Gmhat, std::span<const double> GmLen,
              Mat33& R)
{
    using P = packedPair<Packed>;
    scorer scoring(tol, Qhat, intens, Gmhat, GmLen);
    std::vector<Mat33> turnQ, turnG;
    std::vector<Packed> pairs;
    if (!scoring.allocate() || !allocateOrReport(turnQ, Qhat.size(), "turns") || !allocateOrReport(turnG, Gmhat.size(), "turns")
        || !makeTablePairs(Gmhat, cosineOfWidestPair(Qhat), pairs))
        return pairSearchFailed;
    std::ranges::transform(Qhat, turnQ.begin(), turnOntoZ);
    std::ranges::transform(Gmhat, turnG.begin(), turnOntoZ);
    anchoredSpots candidateSpots(tol, Qhat, Gmhat, turnQ, turnG);
    const auto angleOfPair = [&](std::size_t p) { return angleOfCosine(tablePairCosine(Gmhat[P::first(pairs[p])], Gmhat[P::second(pairs[p])])); };
    // The window walk asks for dozens of angles per pair of spots: they are kept unless they would
    // outweigh the pairs themselves in a large table.
    std::vector<double> angleG01;
    if (pairs.size() <= keptPairAngles) {
        if (!allocateOrReport(angleG01, pairs.size(), "angleG01"))
            return pairSearchFailed;
        for (std::size_t p = 0; p < pairs.size(); ++p)
            angleG01[p] = angleOfPair(p);
    }
    const auto angleOf = [&](std::size_t p) { return angleG01.empty() ? angleOfPair(p) : angleG01[p]; };

    // R is written once the search is through: the spot sets are made as it goes and may run out
    // of memory, which leaves R as it was.
    double bestScore = 0.0;
    Mat33 bestR;
    for (std::size_t i = 0; i < Qhat.size(); ++i)
        for (std::size_t j = 0; j < Qhat.size(); ++j) {
            if (j == i || perpendicularPair(Qhat[i], Qhat[j]))
                continue;
            const double a = measuredPairAngle(Qhat[i], Qhat[j]);
            const auto [start, end] = angleWindow(pairs.size(), angleOf, a, tol);
            // The angles ascend, so the pairs that pass the exact test form one run of the window.
            const std::size_t lo = partitionPoint(start, end, [&](std::size_t p) { return angleOf(p) - a < -tol; });
            const std::size_t hi = partitionPoint(lo, end, [&](std::size_t p) { return angleOf(p) - a <= tol; });
            if (lo == hi || !anglesMatch(angleOf(lo), a, tol) || !anglesMatch(angleOf(hi - 1), a, tol))
                continue;
            const double azimuthQ = azimuthAfterTurn(turnQ[i], Qhat[j]);
            for (std::size_t p = lo; p < hi; ++p) {
                const std::size_t m0 = P::first(pairs[p]), m1 = P::second(pairs[p]);
                if (perpendicularPair(Gmhat[m0], Gmhat[m1]))
                    continue;
                if (!scoring.takeSpots(candidateSpots.spotsOf(anchoredSpots::exact, i, m0), candidateSpots.spotsOf(anchoredSpots::within, j, m1), bestScore))
                    continue;
                Mat33 Rc;
                rotationFromTurns(turnQ[i], azimuthQ, turnG[m0], azimuthAfterTurn(turnG[m0], Gmhat[m1]), Rc);
                const double score = scoring.score(Rc, bestScore);
                if (score > bestScore) {
                    bestR = Rc;
                    bestScore = score;
                }
            }
        }
    if (bestScore > 0.0)
        R = bestR;
    return bestScore;
}

} // namespace

double indexOneGrainFast(double tol, std::span<const Vec3> Qhat, std::span<const double> intens, std::span<const Vec3> Gmhat,
                         std::span<const double> GmLen, Mat33& R)
{
    const denormalsFlushedScope flushed;
    try {
        if (Gmhat.size() <= (std::size_t(1) << 16))
            return search<std::uint32_t>(tol, Qhat, intens, Gmhat, GmLen, R);
        return search<std::uint64_t>(tol, Qhat, intens, Gmhat, GmLen, R);
    } catch (const std::bad_alloc&) { // the arrays named in a message are caught where they are made
        std::fprintf(stderr, "Unable to allocate space for the search in indexOneGrain()\n");
        return pairSearchFailed;
    }
}

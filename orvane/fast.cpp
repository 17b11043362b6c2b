/*
 * Finds the crystal orientations behind a set of measured diffraction spots and reports them.
 * testOrientFast reads the spots, runs OrientFast, refines the angles of the grains found and
 * writes the report and the index file. OrientFast builds its candidate Euler angles once, then
 * repeatedly lets the remaining ones vote in a zooming grid, matches the untaken spots against the
 * peak's orientation and withdraws the candidates of the matched spots, so that the next vote can
 * find another grain. The spot marks, the candidates and the grid are shared by these attempts. A
 * patternStructure carries a grain onward in parallel arrays that have to change together.
 */
#include "orvane/fast.h"

#include "orvane/eulerSpaceFill.h"
#include "orvane/matchingBox.h"
#include "orvane/optimize.h"
#include "orvane/searchCandidates.h"

#include "crystal/listUtilities.h"
#include "crystal/outputFile.h"
#include "crystal/readFiles.h"
#include "crystal/runParameters.h"

#include <gsl/gsl_errno.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <limits>
#include <string>

using namespace eulerSpaceFill;

namespace {

constexpr double toDegrees = 180.0 / M_PI;
// Photon energy in keV times wavelength in angstrom. With |G| = 4 pi sin(theta) / lambda it links
// energy, |G| and Bragg angle; the reciprocal lattice used here therefore includes the factor 2
// pi.
constexpr double hcKeVAngstrom = 12.3984187;

} // namespace

// ---- Spot matching and pattern clean-up ----

namespace {

Vec3 asVector(long h, long k, long l)
{
    return {double(h), double(k), double(l)};
}

// The first pair of entries with equal hkl: the lowest i that has a later equal entry, and its first.
bool firstEqualHklPair(const patternStructure& pattern, std::size_t& i, std::size_t& j)
{
    // The loop test is written i + 1 < n because n is unsigned: n - 1 would wrap round for an
    // empty pattern. When false is returned, i and j name no pair.
    const std::size_t n = std::size_t(pattern.Ni);
    for (i = 0; i + 1 < n; ++i)
        for (j = i + 1; j < n; ++j) {
            if (pattern.hkl[i] == pattern.hkl[j])
                return true;
        }
    return false;
}

} // namespace

// Returns the angle in radians between the spot and the closest reflection within the tolerance,
// or NaN when there is none; callers test for NaN, not for a status. For Ghat[2] = -0.5 and 30
// keV, Gmax = 30 * 4 pi * 0.5 / 12.398 = 15.2 per angstrom.
double FromGvecFindBestHKL(const Vec3& Ghat, const crystalStructure& lattice, const Mat33& M, std::array<int, 3>& hkl, double keVmax,
                           double angleTolerance)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The largest |G| whose reflection along Ghat lies below keVmax; a spot that cannot diffract,
    // or an energy that is not a number, matches nothing.
    const double Gmax = keVmax * 4.0 * M_PI * (-Ghat[2]) / hcKeVAngstrom;
    // Written as a negated comparison so that a NaN Gmax is turned away too, which Gmax <= 0.0
    // would let through.
    if (!(Gmax > 0.0))
        return nan;
    std::array<long, 3> bound;
    if (!hklBoxBounds(lattice, Gmax, bound))
        return nan;
    // The threshold and the result share one variable: best starts as the cosine of the tolerance,
    // and a larger cosine means a smaller angle.
    double best = std::cos(angleTolerance);
    hkl = {0, 0, 0};
    // Without an orientation or a tolerance no triple can be closer than the tolerance.
    if (!isFinite(M) || std::isnan(best))
        return nan;
    searchMatchingBox(lattice, M, Ghat, Gmax, angleTolerance, bound, best, hkl);
    // (0,0,0) has no direction, so it serves as the mark for no reflection found; hkl has to be
    // zeroed before the search for this test to hold.
    if (hkl == std::array<int, 3>{0, 0, 0})
        return nan;
    // Rounding can lift the dot product of two parallel unit vectors just above 1, where acos
    // gives NaN, and the caller would take a perfect match for no match.
    return best >= 1.0 ? 0.0 : std::acos(best);
}

// Replaces hkl by its smallest allowed multiple and derives energy and intensity from that one.
// Needs a nonzero hkl and a spot with negative Ghat[2], since the code divides by |G| and by the
// wavelength; a spot matched by FromGvecFindBestHKL with a positive keVmax meets both.
void reflectionProperties(const Vec3& Ghat, std::array<int, 3>& hkl, const crystalStructure& lattice, double& keV, double& intens)
{
    hklTriple lowest = {hkl[0], hkl[1], hkl[2]};
    // The reduction comes first because the energy grows with the order: along one direction,
    // doubling hkl doubles |G|, halves the wavelength and doubles keV.
    lowestAllowedHKL(lowest, lattice);
    Vec3 G;
    MatrixMultiply31(lattice.recip, asVector(lowest[0], lowest[1], lowest[2]), G);
    const double Glen = std::sqrt(dot3(G, G));
    const double sinTheta = -Ghat[2];
    // Bragg's law solved for the wavelength. With sinTheta = 0.5 and |G| = 2 pi per angstrom,
    // lambda is 1 angstrom and keV comes out as 12.398.
    const double lambda = 4.0 * M_PI * sinTheta / Glen;
    keV = hcKeVAngstrom / lambda;
    // A rough atomic form factor, falling with |G|.
    const double f = 0.18 + 0.7 * std::exp(-0.027 * Glen * Glen);
    double Fre, Fim;
    Fstruct(lattice, lowest[0], lowest[1], lowest[2], Fre, Fim);
    const double piSquared = 9.869604401089358;
    // The form factor f enters squared beside the squared modulus of the structure factor. The
    // value is a relative strength: acceptGrain later divides it by the strongest of the grain.
    intens = 8.0 * piSquared * f * f * (Fre * Fre + Fim * Fim) * lambda * lambda / (Glen * Glen);
    hkl = {int(lowest[0]), int(lowest[1]), int(lowest[2])};
}

// Removes one entry of an equal pair at a time and searches again from the start, because an erase
// shifts the later indices. The loop ends when all hkl differ, so a nonempty pattern keeps at
// least one spot.
long removeDuplicatesFromPattern(patternStructure& pattern)
{
    long result = pattern.Ni;
    bool removedOne = false;
    std::size_t i, j;
    while (pattern.Ni >= 2 && firstEqualHklPair(pattern, i, j)) {
        // The entry with the larger error goes. With errors 0.02 at i and 0.05 at j, j is dropped;
        // with equal errors the earlier entry i is dropped and the later one stays.
        const long removed = long(pattern.err[j] > pattern.err[i] ? j : i);
        // The four arrays are erased at the same index and Ni is lowered with them; leaving one
        // out would pair the following spots with the wrong hkl or error.
        pattern.intens.erase(pattern.intens.begin() + removed);
        pattern.err.erase(pattern.err.begin() + removed);
        pattern.hkl.erase(pattern.hkl.begin() + removed);
        pattern.Ghat.erase(pattern.Ghat.begin() + removed);
        --pattern.Ni;
        if (!removedOne)
            result = pattern.Ni;
        removedOne = true;
    }
    return result;
}

// The summed intensity times the square of the spot count, so that many spots outweigh a few
// strong ones. Five spots with a sum of 2.0 score 2.0 * 25 = 50; if the sum is not positive, the
// score falls back to the count, here 5.
double goodNessOfPattern(const patternStructure& pattern)
{
    double sum = 0.0;
    for (long i = 0; i < pattern.Ni; ++i)
        sum += pattern.intens[std::size_t(i)];
    return sum > 0.0 ? sum * double(pattern.Ni) * double(pattern.Ni) : double(pattern.Ni);
}

// Orders the spots by ascending |G| by gathering the parallel arrays into records, sorting these
// and writing them back. Returns 1 with the pattern unchanged if the records cannot be allocated.
// Needs pattern.lattice to be filled in already.
int reSortPattern(patternStructure& pattern)
{
    // One spot with its sort key, so that its hkl, direction, intensity and error move as one.
    struct sort9 {
        double Glen;
        Vec3 Ghat;
        std::array<int, 3> hkl;
        double intens, err;
    };
    std::vector<sort9> records;
    try {
        records.reserve(std::size_t(pattern.Ni));
    } catch (const std::exception&) {
        std::fprintf(stderr, "Unable to allocate space for sort9 in OrientFast()\n");
        return 1;
    }
    for (std::size_t m = 0; m < std::size_t(pattern.Ni); ++m) {
        const std::array<int, 3>& hkl = pattern.hkl[m];
        Vec3 G;
        // The unrotated reciprocal lattice is enough here: a rotation does not change the length
        // of G.
        MatrixMultiply31(pattern.lattice.recip, asVector(hkl[0], hkl[1], hkl[2]), G);
        records.push_back({std::sqrt(dot3(G, G)), pattern.Ghat[m], hkl, pattern.intens[m], pattern.err[m]});
    }
    sortAscendingByKey(records, &sort9::Glen);
    for (std::size_t m = 0; m < records.size(); ++m) {
        pattern.Ghat[m] = records[m].Ghat;
        pattern.hkl[m] = records[m].hkl;
        pattern.intens[m] = records[m].intens;
        pattern.err[m] = records[m].err;
        std::fprintf(fout, "%2ld   hkl = (%3d %3d %3d)   glen = %g\n", long(m), records[m].hkl[0], records[m].hkl[1], records[m].hkl[2], records[m].Glen);
    }
    return 0;
}

// Widens to hklTriple for lowestOrderHKL and narrows the result back to int.
void lowestOrderHKLint(std::array<int, 3>& hkl)
{
    hklTriple wide = {hkl[0], hkl[1], hkl[2]};
    lowestOrderHKL(wide);
    hkl = {int(wide[0]), int(wide[1]), int(wide[2])};
}

// ---- Pattern search ----

namespace {

// Spot marks of the search; 0 for a spot never matched.
constexpr std::int16_t takenSpot = 1;     // belongs to an accepted grain
// A temporary mark: settleMarks turns it into takenSpot or matchedBefore before the attempt ends,
// so no spot enters the next attempt with it.
constexpr std::int16_t matchedNow = -2;   // matched by the attempt under way
constexpr std::int16_t matchedBefore = -1; // matched by a rejected attempt, free again

// Starts at construction and measures processor time, as std::clock does, so time spent waiting is
// not counted.
struct processorClock {
    std::clock_t start = std::clock();
    double seconds() const { return processorSecondsSince(start); }
};

// "hh:mm:ss  =  (s.ss sec)" of the search's time lines.
std::string timeText(const processorClock& clock)
{
    // Read once, so that both spellings of the time show the same value.
    const double seconds = clock.seconds();
    char buf[64];
    std::snprintf(buf, sizeof buf, "  =  (%.2f sec)", seconds);
    return num2sexigesmal(seconds, 0) + buf;
}

// The Bragg-angle range of the spots, widened by five tolerances and kept inside (5 tol, 90 - tol).
void widenedThetaRange(std::span<const Vec3> GhatSpots, double angleTolerance, double& thetaMin, double& thetaMax)
{
    // Needs a nonnegative tolerance; a negative one would narrow the range. With a tolerance of
    // 0.1 degrees, a measured range of 10 to 40 becomes 9.5 to 40.5, while a lower end of 0.8
    // would fall to 0.3 and is raised to 0.5.
    FindMeasuredThetaRange(GhatSpots, thetaMin, thetaMax);
    thetaMax = std::min(thetaMax + 5.0 * angleTolerance, M_PI / 2.0 - angleTolerance);
    thetaMin = std::max(thetaMin - 5.0 * angleTolerance, 5.0 * angleTolerance);
}

// The matching box at a Bragg angle of 90 degrees, the widest any spot asks for, must fit an int
// and be small enough to walk.
bool matchingBoxFits(const crystalStructure& lattice, double keVmaxTest)
{
    // sin(theta) is 1 at 90 degrees, so no factor for the direction appears, unlike in
    // FromGvecFindBestHKL. A zero or NaN energy passes this test because no box is ever sized for
    // it: that function then returns NaN for any spot.
    const double Gmax = keVmaxTest * 4.0 * M_PI / hcKeVAngstrom;
    std::array<long, 3> bound;
    return !(Gmax > 0.0) || hklBoxBounds(lattice, Gmax, bound);
}

// Writes to the log only; the search takes none of its values from here.
void printDiagnostics(const crystalStructure& lattice, std::span<const Vec3> GhatSpots, double keVmaxCalc, double angleTolerance, double thetaMax)
{
    const double parallel = std::min(std::cos(2.0 * angleTolerance), 1.0);
    std::fprintf(fout, "coincidence angle tolerance between G^ pairs is %.4f (deg),   parallel=%.10f (=%.3g deg)\n", angleTolerance * toDegrees, parallel,
                 std::acos(parallel) * toDegrees);
    std::fprintf(fout, " the highest reachable reflection is the %s,  using %g keV & thetaMax = %.3f deg.\n",
                 HighestReachableHKL(lattice, keVmaxCalc, thetaMax).c_str(), keVmaxCalc, thetaMax * toDegrees);
    // Lower and upper end alternate, axis by axis, so the volume below is that of the box around
    // the measured directions.
    std::array<double, 6> range;
    SetGhatRangeFromDataSpots(GhatSpots, range);
    const double volume = (range[1] - range[0]) * (range[3] - range[2]) * (range[5] - range[4]);
    std::fprintf(fout, "gRange = [%g, %g] [%g, %g] [%g, %g]   vol = %g\n", range[0], range[1], range[2], range[3], range[4], range[5], volume);
}

// Every axis over its whole range of Euler angles, the centre in its middle.
void resetGrid(EulerSpace& grid, Vec3& centre)
{
    // The cell counts N1, N2 and N3 have to be set before, since the widths are the ranges divided
    // by them. Called before each attempt because the previous zoom leaves a tiny grid around the
    // last peak.
    const EulerAngleRanges& r = searchRanges;
    grid.DimStart = {r.alphaLow, r.betaLow, r.gammaLow};
    grid.DimDelta = {(r.alphaHigh - r.alphaLow) / double(grid.N1), (r.betaHigh - r.betaLow) / double(grid.N2),
                     (r.gammaHigh - r.gammaLow) / double(grid.N3)};
    centre = {0.0, M_PI / 2.0, M_PI};
}

// Zooms onto the densest cell by floor(size / 4) per fill until the widest cell is at most
// 2.5e-5 rad (or the peak holds a single vote), then takes the centre of mass of the peak's core.
// Returns the largest count of the last grid.
long zoomOntoPeak(EulerSpace& grid, searchCandidates& all, long size, Vec3& centre)
{
    // Made anew for each attempt, so it starts from the list as the earlier withdrawals have left
    // it.
    zoomCandidates candidates(all);
    double factor = 1.0;
    double dEuler = 0.0;
    do {
        // The first pass has factor 1 and keeps the cell widths. Later passes narrow about the
        // centre that PeakInHough stored in the pass before.
        magnifyEulerSpace(grid, centre, factor);
        candidates.fill(grid);
        const long peak = PeakInHough(grid, centre, 1);
        // A single vote shows no agreement between candidates, so the last narrowing is undone by
        // the inverse factor. The counts are then refilled from the whole list, as the current
        // selection was picked for the narrower grid.
        if (peak < 2) {
            std::fprintf(fout, "   breaking with a peakValue = %g\n", double(peak));
            magnifyEulerSpace(grid, centre, 1.0 / factor);
            candidates.fillFromAll(grid);
            break;
        }
        dEuler = std::max({grid.DimDelta[0], grid.DimDelta[1], grid.DimDelta[2]});
        const Vec3 deg = inDegrees(centre);
        std::fprintf(fout, "with dEuler of %.4f(deg),   found orientation at: (%.3f,  %.3f,  %.3f) with peak=%g\n", dEuler * toDegrees, deg[0], deg[1],
                     deg[2], double(peak));
        // Integer division: size 41 gives 10, not 10.25. Cells of 0.08 rad then shrink to 0.008,
        // 8e-4, 8e-5 and 8e-6 rad, and the fifth fill is the last, being the first one at or below
        // 2.5e-5.
        factor = double(size / 4);
        // Picks the candidates for the grid of the next pass ahead of its fill. next has to use
        // the same centre and factor as the coming magnifyEulerSpace call, or the selection would
        // not suit the grid that is filled. It carries axes only, no counts.
        if (dEuler > 2.5e-5) {
            EulerSpace next;
            next.N1 = grid.N1;
            next.N2 = grid.N2;
            next.N3 = grid.N3;
            zoomedAxes(grid, centre, factor, next.DimStart, next.DimDelta);
            candidates.pickFor(next);
        }
    } while (dEuler > 2.5e-5);
    // Type 4 replaces the densest cell's angles in centre by a weighted centre, which can lie
    // between cell positions and so is finer than one cell.
    return PeakInHough(grid, centre, 4);
}

// The per-attempt arrays, with room for every spot that is not taken.
struct attemptArrays {
    // Entry m of the four arrays belongs to the same matched spot. The arrays are sized for the
    // largest possible number of matches; entries past the matched count stay zero until
    // acceptGrain cuts them off.
    std::vector<double> intensTest;
    std::vector<double> errTest;
    std::vector<Vec3> Gtest;
    std::vector<std::array<int, 3>> hklTest;
};

// Turns an allocation failure into a message and false, so that callers can return a status
// instead of letting the exception through.
template <typename T>
bool allocateZeroed(std::vector<T>& array, long n, const char* message)
{
    try {
        array.assign(std::size_t(n), T{});
    } catch (const std::exception&) {
        std::fprintf(stderr, "%s", message);
        return false;
    }
    return true;
}

// Stops at the first array that fails, so one message is printed.
bool allocateAttempt(attemptArrays& a, long Ntest)
{
    return allocateZeroed(a.intensTest, Ntest, "Unable to allocate space for intensTest in OrientFast()\n")
        && allocateZeroed(a.errTest, Ntest, "Unable to allocate space for errTest in OrientFast()\n")
        && allocateZeroed(a.Gtest, Ntest, "Unable to allocate space for Gtest in OrientFast()\n")
        && allocateZeroed(a.hklTest, Ntest, "Unable to allocate space for hklTest in OrientFast()\n");
}

// Adds the matched unit directions and normalizes the sum, which gives their mean direction. The
// printed angle is twice the Bragg angle, from cos(2 theta) = 1 - 2 sin^2(theta): a z component of
// -0.7071 gives acos(0) = 90 degrees.
void printCentralDirection(const attemptArrays& a, long n)
{
    Vec3 sum = {0.0, 0.0, 0.0};
    for (long m = 0; m < n; ++m)
        for (std::size_t c = 0; c < 3; ++c)
            sum[c] += a.Gtest[std::size_t(m)][c];
    normalize3(sum);
    std::fprintf(fout, "  central hkl = %7.3f, %7.3f, %7.3f,   hklC is %g° from forward\n", sum[0], sum[1], sum[2],
                 std::acos(1.0 - 2.0 * sum[2] * sum[2]) * toDegrees);
}

// The attempt's matched spots become a grain: intensities relative to the strongest, the arrays
// handed over, a copy of the crystal, duplicates removed, scored and sorted by |G|.
void acceptGrain(patternStructure& grain, attemptArrays& a, long n, const Vec3& centre, const crystalStructure& lattice)
{
    // Needs n of at least 1, since the maximum of an empty range cannot be dereferenced;
    // OrientFast calls this with 4 or more.
    const double strongest = *std::max_element(a.intensTest.begin(), a.intensTest.begin() + n);
    // If all intensities are zero they stay as they are, which avoids a division by zero;
    // goodNessOfPattern then scores by the count.
    if (strongest > 0.0) {
        for (long m = 0; m < n; ++m)
            a.intensTest[std::size_t(m)] /= strongest;
    }
    // Cuts the arrays to the n matched spots before they are moved, because the grain's arrays
    // have to be as long as its Ni.
    a.intensTest.resize(std::size_t(n));
    a.errTest.resize(std::size_t(n));
    a.Gtest.resize(std::size_t(n));
    a.hklTest.resize(std::size_t(n));
    grain.EulerAngles = centre;
    grain.Ni = n;
    grain.hkl = std::move(a.hklTest);
    grain.Ghat = std::move(a.Gtest);
    grain.intens = std::move(a.intensTest);
    grain.err = std::move(a.errTest);
    // The order of these steps matters: reSortPattern reads the grain's lattice, and the score
    // depends on Ni, so duplicates have to be gone before it is taken. A grain accepted with 4
    // matches can thus end with fewer spots, while the removed ones are still marked as taken.
    copyCrystalStructure(grain.lattice, lattice);
    removeDuplicatesFromPattern(grain);
    grain.goodness = goodNessOfPattern(grain);
    reSortPattern(grain);
}

struct matchingPass {
    long matched = 0;   // spots matched, entries of the attempt's arrays
    long withdrawn = 0; // candidates withdrawn with them
};

// Every spot not taken, from the last to the first, against its best hkl in orientation M: a
// match is marked, entered in the attempt's arrays and its candidates withdrawn at once.
matchingPass matchUntakenSpots(std::span<const Vec3> GhatSpots, const crystalStructure& lattice, const Mat33& M, double keVmaxTest, double angleTolerance,
                               std::vector<std::int16_t>& indexedData, searchCandidates& AllEulerAngles, attemptArrays& attempt)
{
    matchingPass pass;
    // Spots matched by a rejected attempt are tried again here; only those of accepted grains are
    // passed over.
    for (long q = long(GhatSpots.size()) - 1; q >= 0; --q) {
        if (indexedData[std::size_t(q)] == takenSpot)
            continue;
        const Vec3& spot = GhatSpots[std::size_t(q)];
        std::array<int, 3> hkl = {0, 0, 0};
        const double angle = FromGvecFindBestHKL(spot, lattice, M, hkl, keVmaxTest, angleTolerance);
        std::fprintf(fout, "%s  GhatSpots[%ld] = %g, %g, %g\n", std::isnan(angle) ? "NOT in this pattern:" : "IS in this pattern :", q, spot[0], spot[1],
                     spot[2]);
        if (std::isnan(angle))
            continue;
        indexedData[std::size_t(q)] = matchedNow;
        double keV, intensity;
        // Stores the reduced hkl, so two spots matched to different orders of one reflection, say
        // (1,1,1) and (2,2,2) in an fcc lattice, end up equal and removeDuplicatesFromPattern can
        // find them.
        reflectionProperties(spot, hkl, lattice, keV, intensity);
        // Stays inside the arrays because they were sized by counting the spots not taken, and
        // each such spot is entered at most once.
        const std::size_t n = std::size_t(pass.matched);
        attempt.Gtest[n] = spot;
        attempt.hklTest[n] = hkl;
        attempt.intensTest[n] = intensity;
        attempt.errTest[n] = angle;
        // Happens for rejected attempts as well, and is not undone; that is what makes the next
        // vote differ.
        pass.withdrawn += withdrawCandidatesOf(AllEulerAngles, std::int32_t(q));
        ++pass.matched;
    }
    return pass;
}

// Ends an attempt by giving its matches their lasting mark. Marks from earlier attempts are left
// alone.
void settleMarks(std::vector<std::int16_t>& indexedData, std::int16_t to)
{
    for (std::int16_t& mark : indexedData) {
        if (mark == matchedNow)
            mark = to;
    }
}

} // namespace

// Returns 0 also when no pattern is found, 1 on bad input or failed allocation, and passes on a
// negative result of MakeDotList. Nfound is first written after the candidates have been built, so
// the caller has to pass it in as 0 for the early returns.
int OrientFast(long size, const std::array<int, 3>& hkl0, const crystalStructure& lattice, std::span<const Vec3> GhatSpots, long& Nfound,
               double keVmaxCalc, double keVmaxTest, double angleTolerance, double cone, fitPatterns& fitPattern)
{
    const processorClock clock;
    const long Ni = long(GhatSpots.size());
    // Below 8 the zoom factor floor(size / 4) is 0 or 1, and the zoom never narrows the cells.
    if (size < 8 || size > 199) {
        std::fprintf(stderr, "size=%ld is illegal\n\a", size);
        return 1;
    }
    if (Ni < 1) {
        std::fprintf(stderr, "There are no detected spots in GhatSpots\n");
        return 1;
    }
    // Tested once for the widest case, so a too large energy is reported up front; inside the
    // search it would merely look like spots that match nothing.
    if (!matchingBoxFits(lattice, keVmaxTest)) {
        std::fprintf(stderr, "keVmaxTest=%g keV is too large, the hkl box of a spot cannot be sized in OrientFast()\n", keVmaxTest);
        return 1;
    }
    // The signs are dropped before the first use: the theta range, the candidates and the matching
    // all rely on a nonnegative tolerance.
    angleTolerance = std::fabs(angleTolerance);
    cone = std::fabs(cone);
    // Moves a cone of exactly 90 degrees slightly below it and holds a larger one under 180: a
    // cone of 200 degrees becomes pi - 1e-7.
    if (cone == M_PI / 2.0)
        cone = M_PI / 2.0 - 0.001;
    if (cone > M_PI)
        cone = M_PI - 1e-7;

    double thetaMin, thetaMax;
    widenedThetaRange(GhatSpots, angleTolerance, thetaMin, thetaMax);
    Vec3 qdhat;
    GvectorToDetectorCenter(GhatSpots, qdhat);

    std::vector<dotListEntry> dotList;
    const long Ndots = MakeDotList(GhatSpots, dotList);
    if (Ndots == 0)
        return 1;
    if (Ndots < 0)
        return int(Ndots);
    // The first entry is taken as the smallest dot product, hence the widest angle between two
    // spots, so dotList has to arrive in ascending order.
    const double minDot = dotList.front().dot;
    std::fprintf(fout, "from the data, MakeDotList produced %ld pairs in dotList[]  (from Ni=%ld)\n", Ndots, Ni);
    std::fprintf(fout, "  the largest angle between two data G vectors are is %.2f (deg), with a dot of %g\n", std::acos(minDot) * toDegrees, minDot);
    std::fprintf(fout, "  using a theta range = [%g°, %g°]\n", thetaMin * toDegrees, thetaMax * toDegrees);

    std::fprintf(fout, "\n---> run MakeAllPossibleGvectors(), to make Gmhat[Nm][3], hklm[Nm][3], and GmLen[Nm]\n");
    long Nm = 0;
    std::vector<Vec3> Gmhat;
    std::vector<double> GmLen;
    std::vector<std::array<int, 3>> hklm;
    if (MakeAllPossibleGvectors(Nm, Gmhat, GmLen, hklm, hkl0, lattice, cone, keVmaxCalc, thetaMax, thetaMin, qdhat) != 0)
        return 1;
    // No calculated reflection in the cone and energy range is a valid outcome, not an error: the
    // search ends with nothing found.
    if (Nm <= 0)
        return 0;

    std::fprintf(fout, "\n---> run MakeListOfAllEulerAngles()\n");
    // Built once for all grains. The attempts below only withdraw from it, so each vote is held
    // among the candidates left by the ones before.
    searchCandidates AllEulerAngles;
    long Neuler = 0;
    if (makeSearchCandidates(GhatSpots, dotList, Gmhat, angleTolerance, minDot, AllEulerAngles, Neuler) != 0)
        return 1;

    EulerSpace grid;
    // For size 41 this is 82 x 41 x 82 = 275684 cells. The counts are allocated once and reused by
    // all fills, since a zoom changes the axes and not the number of cells.
    grid.N1 = 2 * size;
    grid.N2 = size;
    grid.N3 = 2 * size;
    if (!allocateZeroed(grid.space, grid.N1 * grid.N2 * grid.N3, "could not allocate space for EulerSpace in OrientFast()\n"))
        return 1;
    Nfound = 0;
    printDiagnostics(lattice, GhatSpots, keVmaxCalc, angleTolerance, thetaMax);

    // One mark per spot, index for index with GhatSpots; the zero fill means never matched.
    std::vector<std::int16_t> indexedData;
    if (!allocateZeroed(indexedData, Ni, "could not allocate space for indexedData in OrientFast()\n"))
        return 1;

    long Nunassigned = Ni;
    long n = 0;
    bool repeats = false; // a rejected attempt that withdrew nothing would be made again and again
    do {
        std::fprintf(fout, "\n\n--in OrientFast(), time at top of do loop {find pattern %ld} %s\n", Nfound, timeText(clock).c_str());
        std::fprintf(fout, "will be testing %ld (=Neuler) pairs of spots\n", Neuler);
        // Empties the slot under trial, so it holds no spots if the attempt is rejected. The index
        // is in range because the loop ends once Nfound reaches MAX_GRAINS_PER_PATTERN.
        fitPattern[std::size_t(Nfound)].Ni = 0;

        Vec3 centre;
        resetGrid(grid, centre);
        const long peak = zoomOntoPeak(grid, AllEulerAngles, size, centre);
        const Vec3 deg = inDegrees(centre);
        std::fprintf(fout, "\nin OrientFast(), found orientation of pattern %ld at: (%.3f, %.3f, %.3f) with peak=%g\n", Nfound, deg[0], deg[1], deg[2],
                     double(peak));
        std::fprintf(fout, "\tusing a lattice of {a=%g, b=%g, c=%g, and alpha=%g, beta=%g, gammma=%g}\n", lattice.a, lattice.b, lattice.c,
                     lattice.alpha * toDegrees, lattice.beta * toDegrees, lattice.gamma * toDegrees);

        // Counts the marks 0 and matchedBefore, the same spots that matchUntakenSpots will visit,
        // which makes it the upper bound for the attempt's arrays.
        const long Ntest = long(std::count_if(indexedData.begin(), indexedData.end(), [](std::int16_t mark) { return mark < takenSpot; }));
        attemptArrays attempt;
        if (!allocateAttempt(attempt, Ntest))
            return 1;
        std::fprintf(fout, "--OrientFast(), sort out which of the %ld test peaks match one of the measured peaks in pattern %ld,   %s\n", Ntest, Nfound,
                     timeText(clock).c_str());
        std::fprintf(fout, "look for measured spots in this orientation, Ni=%ld,  Nunassigned=%ld,  Ntest=%ld,  Neuler=%ld\n", Ni, Nunassigned, Ntest,
                     Neuler);

        Mat33 E, M;
        // E is the rotation of the peak's Euler angles, so M takes an hkl straight to its G vector
        // in the frame of the measured spots.
        EulerMatrix(centre[0], centre[1], centre[2], E);
        MatrixMultiply33(E, lattice.recip, M);
        const matchingPass pass = matchUntakenSpots(GhatSpots, lattice, M, keVmaxTest, angleTolerance, indexedData, AllEulerAngles, attempt);
        n = pass.matched;
        // This attempt's matches still carry matchedNow here, so they are subtracted separately as
        // n. With 30 spots, 12 taken by earlier grains and 10 matched now, 8 remain. Settling the
        // marks first would count them twice.
        Nunassigned = Ni - long(std::count(indexedData.begin(), indexedData.end(), takenSpot)) - n;
        std::fprintf(fout, "in OrientFast(), done marking %ld found spots in pattern %ld,   %s\n", n, Nfound, timeText(clock).c_str());
        printCentralDirection(attempt, n);

        // The sum is NaN as soon as one angle is, so one test covers all three. Fewer than 4
        // matched spots do not make a grain.
        if (!std::isnan(centre[0] + centre[1] + centre[2]) && n >= 4) {
            acceptGrain(fitPattern[std::size_t(Nfound)], attempt, n, centre, lattice);
            settleMarks(indexedData, takenSpot);
            ++Nfound;
        } else {
            // The spots are free again but their candidates stay withdrawn. With 3 matches another
            // attempt can follow; with 2 or fewer the loop ends. If nothing was withdrawn, the
            // next vote would see the same candidates and give the same peak, so repeats ends the
            // loop.
            settleMarks(indexedData, matchedBefore);
            repeats = pass.withdrawn == 0;
        }
    } while (Nunassigned > 4 && Nfound < MAX_GRAINS_PER_PATTERN && n > 2 && !repeats);

    // Reaching the limit gives a message, not a failure: the grains found so far are kept and
    // returned.
    if (Nfound >= MAX_GRAINS_PER_PATTERN)
        std::fprintf(stderr, "reached %ld, the maximum number of grains in one Laue Pattern!!, check 'MAX_GRAINS_PER_PATTERN'\n", Nfound);
    // Best grain first. The pattern numbers in the report and index file follow this order, so
    // they can differ from the numbers logged during the search. Only the filled slots are sorted.
    sortDescendingByKey(std::span(fitPattern).first(std::size_t(Nfound)), &patternStructure::goodness);
    return 0;
}

// ---- Index file and report ----

namespace {

// One row of a grain's spot table: its measured direction, its hkl as the smallest allowed
// multiple of the lowest order, its intensity, the energy of that hkl along the direction, and
// its error in degrees.
struct spotTableRow {
    Vec3 Ghat;
    hklTriple hkl;
    double intens;
    double keV;
    double errDeg;
};

// Shared by the index file and the printed report, so both show the same hkl and energy for a
// spot. The pattern itself is not changed.
spotTableRow spotTableRowOf(const patternStructure& pattern, std::size_t j)
{
    spotTableRow row;
    row.Ghat = pattern.Ghat[j];
    row.hkl = {pattern.hkl[j][0], pattern.hkl[j][1], pattern.hkl[j][2]};
    lowestAllowedHKL(row.hkl, pattern.lattice);
    Vec3 G;
    MatrixMultiply31(pattern.lattice.recip, asVector(row.hkl[0], row.hkl[1], row.hkl[2]), G);
    const double sinTheta = -row.Ghat[2]; // -(kihat . G) for the incident beam kihat = +z
    // The two steps of reflectionProperties in one: sinTheta = 0.5 and |G| = 4 per angstrom give
    // 12.398 * 4 / (2 pi) = 7.893 keV. Needs a direction with negative z, as matched spots have.
    row.keV = hcKeVAngstrom * std::sqrt(dot3(G, G)) / (4.0 * M_PI * sinTheta);
    row.intens = pattern.intens[j];
    row.errDeg = pattern.err[j] * toDegrees;
    return row;
}

constexpr const char* dashedLine = "// ------------------------------------------------------------\n";

// Writes tagged lines, a name after a dollar sign, then the value and a remark. The tolerance and
// the cone are held in radians and converted here, as their remarks promise degrees.
void writeIndexFileHead(std::FILE* file, const indexFileRun& run)
{
    std::fprintf(file, "$filetype\tIndexFile\n");
    std::fprintf(file, "// Found %ld patterns, indexed %ld out of %ld spots in %s = (%.2f sec)\n", run.Nfound, run.Nindexed, run.Ndata,
                 num2sexigesmal(run.seconds, 0).c_str(), run.seconds);
    std::fprintf(file, "%s", dashedLine);
    std::fprintf(file, "$peakFile\t\t'%s'\t\t// input data file\n", run.peakFile.c_str());
    std::fprintf(file, "$keVmaxCalc\t\t%g \t\t\t// max energy (keV) for calculated hkl\n", run.keVmaxCalc);
    std::fprintf(file, "$angleTolerance\t\t%g \t// how close to vectors have to be considered to have the correct angle (deg)\n",
                 run.angleTolerance * toDegrees);
    std::fprintf(file, "$keVmaxTest\t\t%.2f\t\t// max energy (keV) matching a spot (for calculating Gtest[][3])\n", run.keVmaxTest);
    std::fprintf(file, "$hklPrefer\t\t'{%d,%d,%d}'\t// preferred hkl, this should be hkl near center of pattern\n", run.hkl0[0], run.hkl0[1], run.hkl0[2]);
    std::fprintf(file, "$cone\t\t%g \t\t\t\t// angle from the preferred hkl to look for acceptable hkl when calculating (deg)\n", run.cone * toDegrees);
    std::fprintf(file, "$NpatternsFound\t\t%ld\t\t// number of patterns found\n", run.Nfound);
    std::fprintf(file, "$Nindexed\t\t%ld \t\t\t// number of spots indexed\n", run.Nindexed);
    std::fprintf(file, "$NiData\t\t%ld \t\t\t\t// total number of data spots\n", run.Ndata);
    std::fprintf(file, "$executionTime\t\t%.2f\t// execution time (sec)\n", run.seconds);
    std::fprintf(file, "%s", dashedLine);
    std::fprintf(file, "// these are parameters from header of $peakFile\n");
    // The header is the peak file's own text: copied, never read as a format.
    if (!run.headerBuf.empty())
        std::fwrite(run.headerBuf.data(), 1, run.headerBuf.size(), file);
    std::fprintf(file, "%s", dashedLine);
}

// "{{m00,m10,m20}{m01,m11,m21}{m02,m12,m22}}": the braces hold the columns.
void writeColumns(std::FILE* file, const Mat33& m)
{
    std::fprintf(file, "{{%.7f,%.7f,%.7f}{%.7f,%.7f,%.7f}{%.7f,%.7f,%.7f}}\n", m[0][0], m[1][0], m[2][0], m[0][1], m[1][1], m[2][1], m[0][2], m[1][2],
                 m[2][2]);
}

// Writes the grain's angles, score and matrices, then its spot table. The tags end in the pattern
// number i, which keeps the entries of different grains apart. stdDevErr comes in radians.
void writePatternBlock(std::FILE* file, long i, const patternStructure& pattern, double stdDevErr)
{
    const Vec3 deg = inDegrees(pattern.EulerAngles);
    Mat33 R;
    EulerMatrix(pattern.EulerAngles[0], pattern.EulerAngles[1], pattern.EulerAngles[2], R);
    std::fprintf(file, "\n$pattern%ld \n", i);
    std::fprintf(file, "$EulerAngles%ld {%13.8f,%13.8f,%13.8f}\t// Euler angles for this pattern (deg)\n", i, deg[0], deg[1], deg[2]);
    std::fprintf(file, "$goodness%ld\t\t%g\t\t\t\t\t\t// goodness of the this pattern\n", i, pattern.goodness);
    std::fprintf(file, "$rms_error%ld\t\t%.3g\t\t\t\t\t// rms error of (measured-predicted) (deg)\n", i, stdDevErr * toDegrees);
    std::fprintf(file, "$rotation_matrix%ld\t\t", i);
    writeColumns(file, R);
    // These remark lines show the matrix by rows, whereas the tagged line above lists it by
    // columns: R[0][1] is the second number here but opens the second brace group there.
    std::fprintf(file, "//   rotation matrix     %8.5f     %8.5f     %8.5f\n", R[0][0], R[0][1], R[0][2]);
    std::fprintf(file, "//   column vectors      %8.5f     %8.5f     %8.5f\n", R[1][0], R[1][1], R[1][2]);
    std::fprintf(file, "//                       %8.5f     %8.5f     %8.5f\n", R[2][0], R[2][1], R[2][2]);

    // The rotated reciprocal lattice in 1/nm (lengths are in angstrom).
    Mat33 B;
    MatrixMultiply33(R, pattern.lattice.recip, B);
    for (Vec3& row : B)
        for (double& x : row)
            x *= 10.0;
    std::fprintf(file, "$recip_lattice%ld\t\t", i);
    writeColumns(file, B);
    std::fprintf(file, "//   reciprocal matrix   %9.5f     %9.5f     %9.5f\n", B[0][0], B[0][1], B[0][2]);
    std::fprintf(file, "//   column vectors      %9.5f     %9.5f     %9.5f\n", B[1][0], B[1][1], B[1][2]);
    std::fprintf(file, "//                       %9.5f     %9.5f     %9.5f\n", B[2][0], B[2][1], B[2][2]);

    // The header gives the number of rows, pattern.Ni. Each row prints ten numbers: the index,
    // three direction components, three hkl, intensity, energy and error.
    std::fprintf(file, "//\n$array%ld\t%3d %4ld             G^                         (hkl)       intens      E(keV)      err(deg)\n", i, 10, pattern.Ni);
    for (std::size_t j = 0; j < std::size_t(pattern.Ni); ++j) {
        const spotTableRow r = spotTableRowOf(pattern, j);
        std::fprintf(file, "    [%3ld]   (% 10.7f % 10.7f % 10.7f)     (%3ld %3ld %3ld)    %6.4f,    %7.4f,   %9.5f\n", long(j), r.Ghat[0], r.Ghat[1],
                     r.Ghat[2], r.hkl[0], r.hkl[1], r.hkl[2], r.intens, r.keV, r.errDeg);
    }
}

} // namespace

// Patterns and errors are matched by index, so run.stdDevErr needs at least as many entries as
// run.patterns.
void writeIndexFile(std::FILE* file, const indexFileRun& run)
{
    writeIndexFileHead(file, run);
    for (std::size_t i = 0; i < run.patterns.size(); ++i)
        writePatternBlock(file, long(i), run.patterns[i], run.stdDevErr[i]);
}

// ---- Run driver ----

namespace {

// Has to lie in the range of 8 to 199 that OrientFast accepts. A larger value gives finer first
// cells and a stronger zoom per fill, but the number of cells grows with its cube.
constexpr long searchGridSize = 41;

// Root mean square of the spot errors, in radians: errors of 0.001 and 0.003 give sqrt(5e-6) =
// 0.00224. Needs at least one spot, as it divides by Ni.
double rmsError(const patternStructure& pattern)
{
    double sum = 0.0;
    for (std::size_t j = 0; j < std::size_t(pattern.Ni); ++j)
        sum += pattern.err[j] * pattern.err[j];
    return std::sqrt(sum / double(pattern.Ni));
}

void printSpotsRead(const std::string& fname, const patternStructure& dataPattern, long n)
{
    std::fprintf(fout, "read in %ld spots from '%s'\n", n, fname.c_str());
    std::fprintf(fout, "  index                 G^\t\t    Intensity\n");
    for (std::size_t i = 0; i < std::size_t(n); ++i) {
        const Vec3& g = dataPattern.Ghat[i];
        std::fprintf(fout, "  [%3ld]   (%8.5f, %8.5f, %8.5f)    %g\n", long(i), g[0], g[1], g[2], dataPattern.intens[i]);
    }
}

// The format is handed in by the caller and has to take one long and then four doubles, in this
// order: the index, the error and the three angles in degrees.
void printEulerLine(const char* format, long i, double stdDevErr, const Vec3& EulerAngles)
{
    const Vec3 deg = inDegrees(EulerAngles);
    std::fprintf(fout, format, i, stdDevErr * toDegrees, deg[0], deg[1], deg[2]);
}

// The work pattern of a refinement: a copy of the grain's crystal and numbers, the grain's own
// hkl, intensities and errors (moved in, and back out afterwards, so that the new errors are the
// grain's), and for each hkl the measured spot closest to its direction.
struct refinement {
    // References, so both patterns have to outlive this object. While it exists, the grain's hkl,
    // intensity and error arrays have been moved away and must not be read through the grain.
    patternStructure& grain;
    patternStructure& work;

    // The grain's Ghat is left where it is: the report shows the directions matched by the search,
    // while work.Ghat is filled separately for the fit.
    refinement(patternStructure& g, patternStructure& w) : grain(g), work(w)
    {
        copyCrystalStructure(work.lattice, grain.lattice);
        work.goodness = grain.goodness;
        work.EulerAngles = grain.EulerAngles;
        work.Ni = grain.Ni;
        work.hkl = std::move(grain.hkl);
        work.intens = std::move(grain.intens);
        work.err = std::move(grain.err);
    }
    // Runs on the early return after a failed pairing too, so the grain gets its arrays back on
    // each way out. The refined angles are not handed back here; testOrientFast copies them from
    // work.
    ~refinement()
    {
        grain.hkl = std::move(work.hkl);
        grain.intens = std::move(work.intens);
        grain.err = std::move(work.err);
        // Drops the paired spots, so the shared work pattern carries none over to the next grain.
        work.Ghat = {};
    }
    // A copy would run the destructor twice on the same pair of patterns, and the second run would
    // move emptied arrays into the grain.
    refinement(const refinement&) = delete;
    refinement& operator=(const refinement&) = delete;
};

// Pairs every hkl of the work pattern with its closest measured spot; false, with the message,
// when that cannot be done.
bool pairWithClosestSpots(patternStructure& work, long i, std::span<const Vec3> GhatSpots)
{
    try {
        work.Ghat.assign(std::size_t(work.Ni), Vec3{});
    } catch (const std::exception&) {
        std::fprintf(stderr, "unable to allocate space for 'fitPattern[%ld].Ghat'\n", i);
        return false;
    }
    // The pairing uses the angles from the search and is made once, before the fit. It looks
    // through all measured spots, not just the grain's own, and two hkl may get the same spot.
    Mat33 E, M;
    EulerMatrix(work.EulerAngles[0], work.EulerAngles[1], work.EulerAngles[2], E);
    MatrixMultiply33(E, work.lattice.recip, M);
    for (std::size_t j = 0; j < std::size_t(work.Ni); ++j) {
        const long k = FindClosestMeasuredG(M, work.hkl[j], GhatSpots);
        // A negative index means that no closest spot was determined; it has to be caught before
        // it is converted to an unsigned index.
        if (k < 0) {
            std::fprintf(stderr, "Cannot find nearest spot in GhatSpots\n");
            return false;
        }
        work.Ghat[j] = GhatSpots[std::size_t(k)];
    }
    return true;
}

// Prints the same quantities as the index file, from the same spotTableRowOf, with fewer decimals
// for the directions. stdDevErr has to run parallel to found.
void printReport(std::span<const patternStructure> found, std::span<const double> stdDevErr)
{
    if (found.empty())
        std::fprintf(fout, "\n\n No matching patterns found\n");
    else if (found.size() == 1)
        std::fprintf(fout, "\n\nFound 1 pattern, it is:\n");
    else
        std::fprintf(fout, "\n\nFound %ld patterns, they are:\n", long(found.size()));
    for (std::size_t i = 0; i < found.size(); ++i) {
        const patternStructure& p = found[i];
        std::fprintf(fout, "\n");
        print_crystalStructure(fout, p.lattice);
        const Vec3 deg = inDegrees(p.EulerAngles);
        std::fprintf(fout, "\n pattern [%ld] with Euler angles (%13.8f,%13.8f,%13.8f) (deg)\n", long(i), deg[0], deg[1], deg[2]);
        Mat33 R;
        EulerMatrix(p.EulerAngles[0], p.EulerAngles[1], p.EulerAngles[2], R);
        std::fprintf(fout, "   rotation matrix     %8.5f     %8.5f     %8.5f\n", R[0][0], R[0][1], R[0][2]);
        std::fprintf(fout, "   column vectors      %8.5f     %8.5f     %8.5f\n", R[1][0], R[1][1], R[1][2]);
        std::fprintf(fout, "                       %8.5f     %8.5f     %8.5f\n", R[2][0], R[2][1], R[2][2]);
        std::fprintf(fout, "       #                  G^                      (hkl)       intens      E(keV)       err(deg)\n");
        for (std::size_t j = 0; j < std::size_t(p.Ni); ++j) {
            const spotTableRow r = spotTableRowOf(p, j);
            std::fprintf(fout, "    [%3ld]   (% 8.5f % 8.5f % 8.5f)     (%3ld %3ld %3ld)    %6.4f,    %7.4f,    %9.5f\n", long(j), r.Ghat[0], r.Ghat[1],
                         r.Ghat[2], r.hkl[0], r.hkl[1], r.hkl[2], r.intens, r.keV, r.errDeg);
        }
        std::fprintf(fout, "                                             goodness of pattern = %g,   rms err=%.3g (deg)\n", p.goodness, stdDevErr[i] * toDegrees);
    }
}

} // namespace

// Predicts the direction of hkl under M and returns the index in G of the closest entry. The
// vector is normalized first because its length depends on hkl, while only the direction is
// compared.
long FindClosestMeasuredG(const Mat33& M, const std::array<int, 3>& hkl, std::span<const Vec3> G)
{
    Vec3 v;
    MatrixMultiply31(M, asVector(hkl[0], hkl[1], hkl[2]), v);
    normalize3(v);
    return indexOfClosestDirection(v, G);
}

// Returns 1 if the input cannot be used or a step fails, or the status of a failed search. A
// failed refinement does not stop the run: the report and the index file are still written, and
// the status is returned at the end.
int testOrientFast(const std::string& fname, const std::string& out, double keVmaxCalc, double keVmaxTest, double angleTolerance,
                   const std::array<int, 3>& hkl0, double cone, long maxData)
{
    if (checkRunFileNames(fname, out) != 0)
        return 1;
    std::fprintf(fout,
                 "called:  testOrientFast(fname='%s',out='%s',keVmaxCalc=%g,keVmaxTest=%g,angleTolerance=%gdeg, hkl0=(%d %d %d), cone=%gdeg, "
                 "maxData=%ld);\n\n",
                 fname.c_str(), out.c_str(), keVmaxCalc, keVmaxTest, angleTolerance * toDegrees, hkl0[0], hkl0[1], hkl0[2], cone * toDegrees, maxData);
    std::fprintf(fout, "how should 'angleTolerance' be calculated?  Something to think about.\n");

    patternStructure dataPattern;
    patternStructure work;
    fitPatterns fitPattern;
    std::string headerBuf;
    long Nfound = 0;

    const long n = readPeakFile(fname, dataPattern, maxData, headerBuf);
    // The search is built on pairs of spots, so fewer than two cannot give an orientation.
    if (n < 2) {
        std::fprintf(stderr, "Unable to read in data\n");
        return 1;
    }
    std::vector<Vec3> GhatSpots;
    try {
        GhatSpots.assign(dataPattern.Ghat.begin(), dataPattern.Ghat.begin() + n);
    } catch (const std::exception&) {
        std::fprintf(stderr, "unable to allocate space for 'GhatSpots'\n");
        return 1;
    }
    printSpotsRead(fname, dataPattern, n);

    std::fprintf(fout,
                 "\nabout to call OrientFast(size=%ld, keVmax=%g, keVmaxTest=%g, angleTol=%.5f, hkl0=(%d%d%d), cone=%g, lattice, Ni=%ld, GhatSpots, "
                 "intensSpots, &Nfound, foundPattern);\n\n",
                 searchGridSize, keVmaxCalc, keVmaxTest, angleTolerance, hkl0[0], hkl0[1], hkl0[2], cone, n);
    // Started after the file has been read, so the times shown cover the search and what follows,
    // not the input.
    const processorClock searchClock;
    const int searchStatus = OrientFast(searchGridSize, hkl0, dataPattern.lattice, GhatSpots, Nfound, keVmaxCalc, keVmaxTest, angleTolerance, cone, fitPattern);
    // A failed search leaves no index file. A search that finds nothing has status 0 and goes on,
    // which produces a file with zero patterns.
    if (searchStatus != 0)
        return searchStatus;

    // A view of the filled slots, not a copy: the refinement below changes fitPattern through it,
    // and the report and the index file read the refined values.
    const std::span<patternStructure> found = std::span(fitPattern).first(std::size_t(Nfound));
    std::fprintf(fout, "\n");
    long Nindexed = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Vec3 deg = inDegrees(found[i].EulerAngles);
        std::fprintf(fout, "found orientation %2ld  at (%13.8f, %13.8f, %13.8f)    %3ld spots\n", long(i), deg[0], deg[1], deg[2], found[i].Ni);
        // Counts the spots left after duplicates were removed. A spot dropped as a duplicate is
        // therefore among the spots left in the next message, although the search had marked it as
        // taken.
        Nindexed += found[i].Ni;
    }
    std::fprintf(fout, "%ld spots left (out of %ld),  entire OrientFast() takes %s\n", n - Nindexed, n, timeText(searchClock).c_str());

    std::array<double, MAX_GRAINS_PER_PATTERN> stdDevErr{};
    for (std::size_t i = 0; i < found.size(); ++i)
        stdDevErr[i] = rmsError(found[i]);
    std::fprintf(fout, "\n");
    const processorClock refinementClock;
    int result = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        patternStructure& grain = found[i];
        if (grain.Ni <= 0)
            continue;
        if (Nfound > 1)
            std::fprintf(fout, "\n");
        printEulerLine("before optimize, stdDevErr[%ld] = %.4g (deg.),  Euler = {%.2f, %.2f, %.2f}\n", long(i), stdDevErr[i], grain.EulerAngles);
        {
            // The inner block sets the lifetime of r: it ends before the error is recomputed
            // below, because grain.err is empty until the destructor has moved the new errors
            // back.
            const refinement r(grain, work);
            if (!pairWithClosestSpots(work, long(i), GhatSpots))
                return 1;
            const int status = optimizeEulerAngles(100, &work, 10.0 * stdDevErr[i], 1e-6);
            // GSL_CONTINUE is the library's code for an iteration that has not converged yet. It
            // is accepted here, and the angles reached so far are used.
            result = status == GSL_CONTINUE ? 0 : status;
            if (result != 0)
                std::fprintf(fout, "optimizeEulerAngles() returned with %d\n", result);
        }
        // work keeps its angles after the block, since the destructor moves only arrays. The next
        // grain's refinement overwrites them, so they have to be copied now.
        grain.EulerAngles = work.EulerAngles;
        stdDevErr[i] = rmsError(grain);
        printEulerLine("after optimize,  stdDevErr[%ld] = %.4g (deg.),  Euler = {%.2f, %.2f, %.2f}\n", long(i), stdDevErr[i], grain.EulerAngles);
    }
    if (Nfound > 0)
        std::fprintf(fout, "optimizing takes %s\n", timeText(refinementClock).c_str());
    else
        std::fprintf(fout, "no patterns found, skipping optimization\n");
    // Read from the search clock after the refinement, so the total includes both; the index file
    // records this same value.
    const double T = searchClock.seconds();
    std::fprintf(fout, "\nTotal execution time took %s = (%.2f sec)\n", num2sexigesmal(T, 0).c_str(), T);

    printReport(found, std::span(stdDevErr).first(found.size()));

    // The values are given in the order of the struct's fields, so a change to indexFileRun has to
    // be followed here. The two spans view arrays of this function, which live until the file is
    // written.
    const indexFileRun run = {fname, keVmaxCalc, keVmaxTest, angleTolerance, cone, hkl0, Nfound, Nindexed, n, T, headerBuf, found,
                              std::span(stdDevErr).first(found.size())};
    if (writeIndexFileSafely(out, [&run](std::FILE* file) { writeIndexFile(file, run); }) != 0)
        return 1;
    return result;
}

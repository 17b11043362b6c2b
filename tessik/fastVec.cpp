#include "tessik/fastVec.h"

#include "crystal/listUtilities.h"
#include "crystal/outputFile.h"
#include "crystal/runParameters.h"
#include "tessik/mathUtil.h"
#include "tessik/optimize.h"
#include "tessik/readWriteQs.h"

#include <gsl/gsl_errno.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <limits>
#include <new>
#include <vector>

// ---- Vector kernels ----
// Plain loops: a BLAS would not do, since its axpy skips a zero scalar (losing the NaN marks of
// claimed reflections) and its index of the maximum compares absolute values.

double vDSP_maxvD(std::span<const double> a)
{
    double max;
    std::size_t index;
    vDSP_maxviD(a, max, index);
    return max;
}

bool vDSP_maxviD(std::span<const double> a, double& max, std::size_t& index)
{
    max = -std::numeric_limits<double>::infinity();
    index = a.size();
    for (std::size_t m = 0; m < a.size(); ++m) {
        if (std::isnan(a[m]))
            continue;
        if (index == a.size() || a[m] > max) {
            max = a[m];
            index = m;
        }
    }
    return index != a.size();
}

void vDSP_vclrD(std::span<double> a)
{
    for (double& x : a)
        x = 0.0;
}

void vDSP_vsmaD(std::span<const double> a, double b, std::span<const double> c, std::span<double> d)
{
    for (std::size_t m = 0; m < d.size(); ++m)
        d[m] = a[m] * b + c[m];
}

double dotprD(std::span<const double> a, std::span<const double> b)
{
    double sum = 0.0;
    for (std::size_t m = 0; m < a.size(); ++m)
        sum += a[m] * b[m];
    return sum;
}

// ---- Floating-point mode ----

std::fenv_t SetMathEnvironment(std::fenv_t next)
{
    std::fenv_t previous;
    if (std::fegetenv(&previous) != 0) {
        std::fprintf(stderr, "Error, fegetenv returned non-zero.\n");
        std::exit(1);
    }
    if (std::fesetenv(&next) != 0) {
        std::fprintf(stderr, "Error, fesetenv returned non-zero.\n");
        std::exit(1);
    }
    return previous;
}

std::fenv_t denormalsFlushedEnvironment()
{
    // x86-64: the x87 control word of the default environment (every exception masked, round to
    // nearest, extended precision) and the SSE control register, which does the double arithmetic,
    // with flush-to-zero (bit 15) and denormals-are-zero (bit 6) set.
    std::fenv_t env{};
    env.__control_word = 0x037f;
    env.__tags = 0xffff;
    env.__mxcsr = 0x1f80 | 0x8000 | 0x0040;
    return env;
}

// ---- Pair search ----

double indexOneGrain(double tol, std::span<const Vec3> Qhat, std::span<const double> intens, std::span<const Vec3> Gmhat,
                     std::span<const double> GmLen, Mat33& R)
{
#ifdef LAUE_REFERENCE_SEARCH
    return indexOneGrainReference(tol, Qhat, intens, Gmhat, GmLen, R);
#else
    return indexOneGrainFast(tol, Qhat, intens, Gmhat, GmLen, R);
#endif
}

// ---- Grain loop ----

double normaliseGrainIntensities(std::vector<double>& intens)
{
    // All intensities 0 (reflections seen along the beam's normal plane) would give 0/0: they stay 0.
    double largest = 0.0;
    for (double x : intens)
        largest = x > largest ? x : largest;
    if (largest > 0.0) {
        for (double& x : intens)
            x /= largest;
    }
    double S = 0.0;
    for (double x : intens)
        S += x;
    const double n = double(intens.size());
    return S > 0.0 ? S * n * n : n;
}

namespace {

// Lab directions of the test reflections once turned by a pass's rotation.
struct testTable {
    std::vector<Vec3> Qtest;
    std::vector<double> GmLen;
    std::vector<hklInt> hkl;
};

// The assignment of free spots to a pass's test reflections.
struct passMatches {
    std::vector<unsigned char> foundGtest;
    std::vector<double> intensTest;
    std::vector<double> errTest;
};

bool allocatePassArrays(std::size_t n, passMatches& matches)
{
    try {
        matches.foundGtest.assign(n, 0);
    } catch (const std::exception&) {
        std::fprintf(stderr, "Unable to allocate space for foundGtest in OrientFast()\n");
        return false;
    }
    try {
        matches.intensTest.assign(n, 0.0);
    } catch (const std::exception&) {
        std::fprintf(stderr, "Unable to allocate space for intensTest in OrientFast()\n");
        return false;
    }
    try {
        matches.errTest.assign(n, 0.0);
    } catch (const std::exception&) {
        std::fprintf(stderr, "Unable to allocate space for errTest in OrientFast()\n");
        return false;
    }
    return true;
}

// From the highest spot index down, each free spot takes the first test reflection (lowest |G|)
// within twice the tolerance, even one that an earlier spot took. Returns the spots taken.
std::size_t assignSpots(std::span<const Vec3> QhatSpots, double parallel, const testTable& test, const crystalStructure& lattice,
                        std::vector<unsigned char>& indexedData, passMatches& matches)
{
    std::size_t taken = 0;
    for (std::size_t i = QhatSpots.size(); i-- > 0;) {
        if (indexedData[i])
            continue;
        for (std::size_t m = 0; m < test.Qtest.size(); ++m) {
            const double d = dot3(test.Qtest[m], QhatSpots[i]);
            if (d >= parallel) {
                matches.foundGtest[m] = 1;
                indexedData[i] = 1;
                double keV;
                reflectionProperties(test.Qtest[m], test.hkl[m], lattice, keV, matches.intensTest[m]);
                matches.errTest[m] = std::acos(std::clamp(d, -1.0, 1.0));
                ++taken;
                break;
            }
        }
    }
    return taken;
}

// The matched test reflections become the grain: hkl reduced to lowest order, intensities
// relative to the largest (left at 0 when all are 0), goodness S n^2 with S their sum.
void fillPattern(const Mat33& R, const testTable& test, const passMatches& matches, std::size_t n, const crystalStructure& lattice,
                 patternStructure& pattern)
{
    pattern.rotation_matrix = R;
    pattern.Ni = n;
    pattern.hkl.clear();
    pattern.Qhat.clear();
    pattern.intens.clear();
    pattern.err.clear();
    for (std::size_t m = 0; m < test.Qtest.size(); ++m) {
        if (!matches.foundGtest[m])
            continue;
        hklTriple hkl = {test.hkl[m][0], test.hkl[m][1], test.hkl[m][2]};
        lowestOrderHKL(hkl);
        pattern.hkl.push_back({int(hkl[0]), int(hkl[1]), int(hkl[2])});
        pattern.Qhat.push_back(test.Qtest[m]);
        pattern.intens.push_back(matches.intensTest[m]);
        pattern.err.push_back(matches.errTest[m]);
    }
    pattern.goodness = normaliseGrainIntensities(pattern.intens);
    copyCrystalStructure(pattern.lattice, lattice);
}

int searchGrains(double keVmaxTest, double tol, const hklInt& hkl0, double cone, const crystalStructure& lattice, std::span<const Vec3> QhatSpots,
                 std::span<const double> intensSpots, std::span<const Vec3> Gmhat, std::span<const double> GmLen, long& Nfound,
                 std::array<patternStructure, MAX_GRAINS_PER_PATTERN>& patterns)
{
    const std::size_t N = QhatSpots.size();
    Nfound = 0;
    const double parallel = std::min(std::cos(2.0 * tol), 1.0);
    std::vector<unsigned char> indexedData;
    try {
        indexedData.assign(N, 0);
    } catch (const std::exception&) {
        std::fprintf(stderr, "could not allocate space for indexedData in OrientFast()\n");
        return 1;
    }
    // Not set until a search finds a candidate: a pass with it takes no spot and ends the loop.
    Mat33 R;
    for (Vec3& row : R)
        row.fill(std::numeric_limits<double>::quiet_NaN());
    // The test reflections are the same for every pass: made once (after the first search, as
    // before), then turned by each pass's rotation.
    testTable reflections;
    bool reflectionsMade = false;
    for (;;) {
        patterns[std::size_t(Nfound)].Ni = 0;
        std::vector<Vec3> freeQhat;
        std::vector<double> freeIntens;
        for (std::size_t i = 0; i < N; ++i) {
            if (!indexedData[i]) {
                freeQhat.push_back(QhatSpots[i]);
                freeIntens.push_back(intensSpots[i]);
            }
        }
        if (indexOneGrain(tol, freeQhat, freeIntens, Gmhat, GmLen, R) == pairSearchFailed)
            return 1;

        if (!reflectionsMade) {
            if (MakeAllPossibleGvectors(reflections.Qtest, reflections.GmLen, reflections.hkl, hkl0, cone, keVmaxTest, lattice) == reflectionTableFailed)
                return 1;
            reflectionsMade = true;
        }
        if (reflections.Qtest.empty())
            break;
        testTable test = reflections;
        for (Vec3& q : test.Qtest)
            MatrixMultiply31(R, q, q);
        passMatches matches;
        if (!allocatePassArrays(test.Qtest.size(), matches))
            return 1;
        const std::size_t free0 = freeQhat.size();
        const std::size_t free = free0 - assignSpots(QhatSpots, parallel, test, lattice, indexedData, matches);
        const std::size_t n = std::size_t(std::ranges::count(matches.foundGtest, 1));
        if (is33rotation(R) == 1 && n >= 4) {
            fillPattern(R, test, matches, n, lattice, patterns[std::size_t(Nfound)]);
            ++Nfound;
        }
        // Spots taken by a rejected pass stay taken, so the next pass searches the others.
        if (free >= free0 || free <= 4 || Nfound >= MAX_GRAINS_PER_PATTERN || n <= 2)
            break;
    }
    if (Nfound == MAX_GRAINS_PER_PATTERN)
        std::fprintf(stderr, "hit %ld, the maximum number of grains in one Laue Pattern!!, check 'MAX_GRAINS_PER_PATTERN'\n", Nfound);
    sortDescendingByKey(std::span(patterns.data(), std::size_t(Nfound)), &patternStructure::goodness);
    return 0;
}

} // namespace

int OrientFast(double keVmaxCalc, double keVmaxTest, double angleTolerance, const hklInt& hkl0, double cone, const crystalStructure& lattice,
               std::span<const Vec3> QhatSpots, std::span<const double> intensSpots, long& Nfound,
               std::array<patternStructure, MAX_GRAINS_PER_PATTERN>& patterns)
{
    if (QhatSpots.empty()) {
        std::fprintf(stderr, "There are no measuredd spots from detector, i.e. QhatSpots is empty\n");
        return 1;
    }
    const double tol = std::fabs(angleTolerance);
    cone = std::fabs(cone);
    if (cone >= M_PI)
        cone = M_PI - 1e-10;
    try {
        std::vector<Vec3> Gmhat;
        std::vector<double> GmLen;
        std::vector<hklInt> hklm;
        const long Nm = MakeAllPossibleGvectors(Gmhat, GmLen, hklm, hkl0, cone, keVmaxCalc, lattice);
        if (Nm == reflectionTableFailed)
            return 1;
        if (Nm == 0)
            return 0;
        return searchGrains(keVmaxTest, tol, hkl0, cone, lattice, QhatSpots, intensSpots, Gmhat, GmLen, Nfound, patterns);
    } catch (const std::bad_alloc&) { // the per-pass lists of free spots and the grains' arrays
        std::fprintf(stderr, "could not allocate space in OrientFast()\n");
        return 1;
    }
}

// ---- Run driver ----

long FindClosestMeasuredQ(const Mat33& M, const hklInt& hkl, std::span<const Vec3> Q)
{
    Vec3 v;
    MatrixMultiply31(M, {double(hkl[0]), double(hkl[1]), double(hkl[2])}, v);
    normalize3(v);
    return indexOfClosestDirection(v, Q);
}

namespace {

double processorSeconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}

double rmsError(const patternStructure& pattern)
{
    double sum = 0.0;
    for (unsigned long j = 0; j < pattern.Ni; ++j)
        sum += pattern.err[j] * pattern.err[j];
    return std::sqrt(sum / double(pattern.Ni));
}

template <typename T>
bool copyOrReport(std::span<const T> source, std::vector<T>& copy, const char* message)
{
    try {
        copy.assign(source.begin(), source.end());
    } catch (const std::exception&) {
        std::fprintf(stderr, "%s", message);
        return false;
    }
    return true;
}

// The work pattern of one refinement: a copy of the grain's crystal, scalars and rotation, the
// grain's own hkl, intens and err (lent, so that the new errors land in the grain), and for each
// hkl the measured spot closest to its predicted direction. False after a message.
bool lendToWorkPattern(patternStructure& grain, long i, std::span<const Vec3> QhatSpots, patternStructure& work)
{
    copyCrystalStructure(work.lattice, grain.lattice);
    work.goodness = grain.goodness;
    MatrixCopy33(work.rotation_matrix, grain.rotation_matrix);
    work.Ni = grain.Ni;
    work.hkl = std::move(grain.hkl);
    work.intens = std::move(grain.intens);
    work.err = std::move(grain.err);
    Mat33 M;
    MatrixMultiply33(work.rotation_matrix, work.lattice.recip, M);
    try {
        work.Qhat.assign(work.Ni, Vec3{});
    } catch (const std::exception&) {
        std::fprintf(stderr, "unable to allocate space for 'fitPattern[%ld].Qhat'\n", i);
        return false;
    }
    for (unsigned long j = 0; j < work.Ni; ++j) {
        const long k = FindClosestMeasuredQ(M, work.hkl[j], QhatSpots);
        if (k < 0) {
            std::fprintf(stderr, "Cannot find nearest spot in QhatSpots\n");
            return false;
        }
        work.Qhat[j] = QhatSpots[std::size_t(k)];
    }
    return true;
}

void returnFromWorkPattern(patternStructure& work, patternStructure& grain)
{
    grain.hkl = std::move(work.hkl);
    grain.intens = std::move(work.intens);
    grain.err = std::move(work.err);
    work.Qhat = {};
}

// Refines every grain; result is the last refinement's status (its iteration limit counted as
// success). False when a grain's spots cannot be paired.
bool refineGrains(long Nfound, std::array<patternStructure, MAX_GRAINS_PER_PATTERN>& fitPattern, std::span<const Vec3> QhatSpots,
                  std::array<double, MAX_GRAINS_PER_PATTERN>& stdDevErr, int& result)
{
    result = 0;
    patternStructure work;
    for (long i = 0; i < Nfound; ++i) {
        patternStructure& grain = fitPattern[std::size_t(i)];
        if (grain.Ni == 0)
            continue;
        const bool paired = lendToWorkPattern(grain, i, QhatSpots, work);
        const int status = paired ? optimizeRotationVector(10.0 * stdDevErr[std::size_t(i)], 1e-6, 200, &work) : 1;
        returnFromWorkPattern(work, grain);
        if (!paired)
            return false;
        result = status == GSL_CONTINUE ? 0 : status;
        if (result == 0) {
            MatrixCopy33(grain.rotation_matrix, work.rotation_matrix);
            stdDevErr[std::size_t(i)] = rmsError(grain);
        } else {
            std::fprintf(stderr, "optimizeRotationVector() returned with %d\n", status);
        }
    }
    return true;
}

} // namespace

int testOrientFast(const std::string& fname, const std::string& out, double keVmaxCalc, double keVmaxTest, double angleTolerance,
                   const std::array<int, 3>& hkl0, double cone, long maxData)
{
    if (checkRunFileNames(fname, out) != 0)
        return 1;
    patternStructure dataPattern;
    std::array<patternStructure, MAX_GRAINS_PER_PATTERN> fitPattern;
    std::string headerBuf;
    // A negative count arrives as a huge unsigned one; the readers size their arrays by the spot
    // lines they read.
    const long n = readPeakFile(fname, dataPattern, maxDataCount(maxData), headerBuf);
    if (n <= 1) {
        std::fprintf(stderr, "Unable to read in data\n");
        return 1;
    }
    std::vector<Vec3> QhatSpots;
    std::vector<double> intensSpots;
    if (!copyOrReport<Vec3>(dataPattern.Qhat, QhatSpots, "Unable to allocate space for QhatSpots in testOrientFast()\n")
        || !copyOrReport<double>(dataPattern.intens, intensSpots, "Unable to allocate space for intensSpots in testOrientFast()\n"))
        return 1;

    const double start = processorSeconds();
    long Nfound = 0;
    const int searched = OrientFast(keVmaxCalc, keVmaxTest, angleTolerance, hkl0, cone, dataPattern.lattice, QhatSpots, intensSpots, Nfound, fitPattern);
    if (searched != 0)
        return searched;
    long Nindexed = 0;
    std::array<double, MAX_GRAINS_PER_PATTERN> stdDevErr{};
    for (long i = 0; i < Nfound; ++i) {
        Nindexed += long(fitPattern[std::size_t(i)].Ni);
        stdDevErr[std::size_t(i)] = rmsError(fitPattern[std::size_t(i)]);
    }
    if (Nfound == 0)
        std::fprintf(stderr, "skipping optimization, no spots found\n");
    int result;
    if (!refineGrains(Nfound, fitPattern, QhatSpots, stdDevErr, result))
        return 1;
    const double T = processorSeconds() - start;
    if (Nfound == 0)
        std::fprintf(stderr, "\n\n No matching patterns found\n");

    const auto write = [&](std::FILE* f) {
        printOutput(f, Nfound, fitPattern, stdDevErr, Nindexed, n, fname.c_str(), keVmaxCalc, keVmaxTest, angleTolerance, hkl0, cone, headerBuf, T);
    };
    if (writeIndexFileSafely(out, write) != 0)
        return 1;
    return result;
}

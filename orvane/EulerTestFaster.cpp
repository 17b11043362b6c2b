#include "orvane/EulerTestFaster.h"

#include "orvane/pairsOfPairs.h"

#include "crystal/listUtilities.h"
#include "crystal/readFiles.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <new>
#include <string>

using namespace pairsOfPairs;

namespace {

constexpr double toDegrees = 180.0 / M_PI;
constexpr double hcKeVAngstrom = 12.3984187;

// The reflected beam of a unit scattering vector for the incident beam ki = +z: ki - 2 (ki.G) G.
Vec3 reflectedBeam(const Vec3& Ghat)
{
    const double twoKiG = 2.0 * Ghat[2];
    return {-twoKiG * Ghat[0], -twoKiG * Ghat[1], 1.0 - twoKiG * Ghat[2]};
}

Vec3 asVector(const std::array<int, 3>& hkl)
{
    return {double(hkl[0]), double(hkl[1]), double(hkl[2])};
}

double braggAngleOfSine(double s)
{
    if (s <= 0.0)
        return 0.0;
    if (s >= 1.0)
        return M_PI / 2.0;
    return std::asin(s);
}

// ---- The calculated reflection list ----

// The turn T that carries g0 onto qdhat. Exactly opposite directions leave the cross product
// without length; any axis across g0 serves then, and x (or y, when g0 lies near x) gives one.
void turnOntoDetectorCenter(const Vec3& g0, const Vec3& qdhat, Mat33& T)
{
    Vec3 axis;
    cross(g0, qdhat, axis);
    // Rounding can put the cosine of opposite unit vectors just below -1.
    const double angle = std::acos(std::clamp(dot3(g0, qdhat), -1.0, 1.0));
    if (axis == Vec3{0.0, 0.0, 0.0} && dot3(g0, qdhat) < 0.0) {
        cross(g0, std::fabs(g0[0]) > 0.9 ? Vec3{0.0, 1.0, 0.0} : Vec3{1.0, 0.0, 0.0}, axis);
        normalize3(axis);
    }
    rotationMatAboutAxis(axis, angle, T);
}

struct reflectionLists {
    std::vector<Vec3>& Gmhat;
    std::vector<double>& GmLen;
    std::vector<std::array<int, 3>>& hklm;

    void clear()
    {
        Gmhat = {};
        GmLen = {};
        hklm = {};
    }
};

// Appends one reflection; false, with the message of the list that could not grow.
bool appendReflection(reflectionLists& lists, const Vec3& Ghat, double Glen, const std::array<int, 3>& hkl, long boxBytes)
{
    try {
        lists.Gmhat.push_back(Ghat);
    } catch (const std::exception&) {
        std::fprintf(stderr, "could not allocate space (%ld bytes) for Gmhat in MakeAllPossibleGvectors()\n", boxBytes);
        return false;
    }
    try {
        lists.GmLen.push_back(Glen);
    } catch (const std::exception&) {
        std::fprintf(stderr, "could not allocate space for GmLen in MakeAllPossibleGvectors()\n");
        return false;
    }
    try {
        lists.hklm.push_back(hkl);
    } catch (const std::exception&) {
        std::fprintf(stderr, "could not allocate space for hklm in MakeAllPossibleGvectors()\n");
        return false;
    }
    return true;
}

struct reflectionWindow {
    Mat33 turnedRecip; // T.recip
    Vec3 kf0;          // reflected beam of hkl0 after the turn
    double cosCone;
    double Gmin, Gmax;
};

// The geometric tests of a triple: Gmin <= |G| <= Gmax, G can diffract (Gz < 0), and its
// reflected beam lies within the cone about kf0 (all inclusive but the diffraction).
bool insideReflectionWindow(const reflectionWindow& window, const Vec3& hkl)
{
    Vec3 G;
    MatrixMultiply31(window.turnedRecip, hkl, G);
    const double Glen = normalize3(G);
    if (!(window.Gmin <= Glen && Glen <= window.Gmax))
        return false;
    if (!(G[2] < 0.0))
        return false;
    return dot3(reflectedBeam(G), window.kf0) >= window.cosCone;
}

bool passesReflectionTests(const crystalStructure& lattice, const reflectionWindow& window, long h, long k, long l)
{
#ifdef LAUE_REFERENCE_SEARCH
    return allowedHKL(lattice, h, k, l) && insideReflectionWindow(window, {double(h), double(k), double(l)});
#else
    // The structure factor costs far more than the geometry, which rejects most of the box.
    return insideReflectionWindow(window, {double(h), double(k), double(l)}) && allowedHKL(lattice, h, k, l);
#endif
}

struct sortRecord {
    double GmLen;
    Vec3 Gmhat;
    std::array<int, 3> hkl;
};

// Ascending |G|, stably; false when the records cannot be made.
bool sortByLength(reflectionLists& lists)
{
    std::vector<sortRecord> records;
    try {
        records.reserve(lists.GmLen.size());
    } catch (const std::exception&) {
        return false;
    }
    for (std::size_t m = 0; m < lists.GmLen.size(); ++m)
        records.push_back({lists.GmLen[m], lists.Gmhat[m], lists.hklm[m]});
    sortAscendingByKey(records, &sortRecord::GmLen);
    for (std::size_t m = 0; m < records.size(); ++m) {
        lists.GmLen[m] = records[m].GmLen;
        lists.Gmhat[m] = records[m].Gmhat;
        lists.hklm[m] = records[m].hkl;
    }
    return true;
}

void printReflectionTable(const std::vector<Vec3>& Gmhat, const std::vector<std::array<int, 3>>& hklm, const Vec3& qdhat, double cone)
{
    constexpr std::size_t shownRows = 60;
    std::fprintf(fout, "                            Gm^                     hkl        Qangle°\n");
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    for (std::size_t m = 0; m < Gmhat.size(); ++m) {
        const double Qangle = std::acos(dot3(qdhat, Gmhat[m])) * toDegrees;
        lowest = std::min(lowest, Qangle);
        highest = std::max(highest, Qangle);
        if (m < shownRows)
            std::fprintf(fout, "Gmhat[%2ld][] = (%+8.5f, %+8.5f, %+8.5f)  (%3d %3d %3d )   %6.2f°\n", long(m), Gmhat[m][0], Gmhat[m][1], Gmhat[m][2],
                         hklm[m][0], hklm[m][1], hklm[m][2], Qangle);
    }
    if (Gmhat.size() > shownRows)
        std::fprintf(fout, " there are %ld more not shown...\n", long(Gmhat.size() - shownRows));
    std::fprintf(fout, "   range of Qangle = [%g, %g]°,  ∆=%g°,  (cone=%g°, remember cone is for kf^kf0)\n", lowest, highest, highest - lowest,
                 cone * toDegrees);
}

// ---- Candidate orientations ----

constexpr std::size_t candidateListStart = 10000;

} // namespace

namespace pairsOfPairs {

// At the tenth reflection, the expected end of the list when it is far off.
void printProgressEstimate(std::clock_t start, long Nm)
{
    const double t = processorSecondsSince(start);
    const long q = (Nm * (Nm - 1) / 2) / (5 * (2 * Nm - 11));
    const double est = t * double(q);
    if (!(est > 10.0))
        return;
    const std::time_t end = std::time(nullptr) + std::time_t(est);
    std::string when = std::ctime(&end);
    if (!when.empty() && static_cast<unsigned char>(when.back()) < ' ')
        when.pop_back();
    std::fprintf(fout, "this should end at %s   (after %.0f more secconds),     %ld (of %ld)\n", when.c_str(), est, 10L, Nm - 1);
}

bool insideRanges(const EulerAngleRanges& r, double alpha, double beta, double gamma)
{
    return r.alphaLow <= alpha && alpha < r.alphaHigh && r.betaLow <= beta && beta < r.betaHigh && r.gammaLow <= gamma && gamma < r.gammaHigh;
}

// The turn of a reflection onto +z, shared by all its partners.
void turnOntoZ(const Vec3& g, Mat33& E)
{
    EulerMatrix(std::atan2(g[1], g[0]), std::acos(g[2]), 0.0, E);
}

// ---- Rotation from two vector pairs, in the parts that a measured pair and a calculated pair
// fix on their own, so that the candidate list computes each part once ----

measuredPairGeometry measuredPairOf(const Vec3& A0, const Vec3& A1)
{
    measuredPairGeometry m;
    m.c0 = dot3(A0, A1);
    m.sin2 = 1.0 - m.c0 * m.c0;
    m.toA1 = {A1[0] - m.c0 * A0[0], A1[1] - m.c0 * A0[1], A1[2] - m.c0 * A0[2]};
    m.toA0 = {A0[0] - m.c0 * A1[0], A0[1] - m.c0 * A1[1], A0[2] - m.c0 * A1[2]};
    normalize3(m.toA1);
    normalize3(m.toA0);
    return m;
}

calculatedPairGeometry calculatedPairOf(const Vec3& B0, const Vec3& B1, const Mat33& Em)
{
    calculatedPairGeometry b;
    b.c1 = dot3(B0, B1);
    b.sin2 = 1.0 - b.c1 * b.c1;
    Vec3 w;
    MatrixMultiply31(Em, B1, w);
    b.azimuth = std::atan2(w[1], w[0]);
    return b;
}

// The measured vectors are turned toward each other, each by half the difference of the two
// pairs' angles; then B0 goes onto the turned A0 and B1 into the plane of the turned pair.
void rotationOfPairs(const Vec3& A0, const Vec3& A1, const measuredPairGeometry& a, const calculatedPairGeometry& b, const Mat33& Em, Mat33& R)
{
    const double H = a.c0 * b.c1 + std::sqrt(a.sin2 * b.sin2); // cos(thetaA - thetaB)
    const double s = std::sqrt((1.0 - H) / 2.0);
    const double c = std::sqrt((1.0 + H) / 2.0);
    const Vec3 A0turned = {c * A0[0] + s * a.toA1[0], c * A0[1] + s * a.toA1[1], c * A0[2] + s * a.toA1[2]};
    const Vec3 A1turned = {c * A1[0] + s * a.toA0[0], c * A1[1] + s * a.toA0[1], c * A1[2] + s * a.toA0[2]};

    Mat33 E;
    turnOntoZ(A0turned, E);
    Vec3 v;
    MatrixMultiply31(E, A1turned, v);
    const double d = b.azimuth - std::atan2(v[1], v[0]);

    Mat33 Rz;
    MatrixRz(Rz, d);
    MatrixTranspose33(E);
    MatrixMultiply33(E, Rz, R);
    MatrixMultiply33(R, Em, R);
}

} // namespace pairsOfPairs

bool isFinite(const Mat33& m)
{
    return std::ranges::all_of(m, [](const Vec3& row) { return std::ranges::all_of(row, [](double x) { return std::isfinite(x); }); });
}

bool hklBoxBounds(const crystalStructure& lattice, double Gmax, std::array<long, 3>& bound)
{
    // h = a.G / 2 pi: for a skew cell this reaches further than Gmax / |a*|.
    const double lengths[3] = {lattice.a, lattice.b, lattice.c};
    for (int i = 0; i < 3; ++i) {
        const double b = std::ceil(Gmax * std::fabs(lengths[i]) / (2.0 * M_PI));
        if (!(b >= 0.0 && b <= double(INT_MAX)))
            return false;
        bound[std::size_t(i)] = long(b);
    }
    return hklBoxWalkable(bound);
}

// ---- Reflection list and data geometry ----

void FindMeasuredThetaRange(std::span<const Vec3> G, double& thetaMin, double& thetaMax)
{
    double smallest = 2.0, largest = -2.0;
    for (const Vec3& g : G) {
        const double s = std::fabs(g[2]); // |kihat . G| for kihat = +z
        smallest = std::min(smallest, s);
        largest = std::max(largest, s);
    }
    thetaMin = braggAngleOfSine(smallest);
    thetaMax = braggAngleOfSine(largest);
    if (thetaMin >= thetaMax) {
        thetaMin = 0.3839724354387525;
        thetaMax = 1.1693705988362006;
    }
}

void GvectorToDetectorCenter(std::span<const Vec3> G, Vec3& qdhat)
{
    Vec3 sum = {0.0, 0.0, 0.0};
    for (const Vec3& g : G) {
        const Vec3 kf = reflectedBeam(g);
        for (int i = 0; i < 3; ++i)
            sum[std::size_t(i)] += kf[std::size_t(i)];
    }
    qdhat = {0.0, 1.0, 0.0};
    if (!(std::sqrt(dot3(sum, sum)) > 0.0))
        return;
    normalize3(sum);
    // A mean beam s that leaves forward (more than about 1.15 degrees short of 90 from the incident
    // beam) is reached by the scattering vector along s - ki. For a detector at 90 degrees or behind
    // it the reflections are taken about the y axis instead: their wider list indexes such
    // patterns better than the list about s - ki.
    if (!(sum[2] > 0.02))
        return;
    Vec3 q = {sum[0], sum[1], sum[2] - 1.0};
    // The direct beam itself (every spot at G_z = 0) has no scattering vector.
    if (!(std::sqrt(dot3(q, q)) > 1e-9))
        return;
    normalize3(q);
    qdhat = q;
}

int MakeAllPossibleGvectors(long& Nm, std::vector<Vec3>& Gmhat, std::vector<double>& GmLen, std::vector<std::array<int, 3>>& hklm,
                            const std::array<int, 3>& hkl0, const crystalStructure& lattice, double cone, double keVmax, double thetaMax,
                            double thetaMin, const Vec3& qdhat)
{
    if (!Gmhat.empty() || !GmLen.empty() || !hklm.empty())
        return 1;
    const std::clock_t start = std::clock();
    reflectionLists lists{Gmhat, GmLen, hklm};

    Vec3 g0;
    MatrixMultiply31(lattice.recip, asVector(hkl0), g0);
    normalize3(g0);
    Mat33 T;
    turnOntoDetectorCenter(g0, qdhat, T);
    reflectionWindow window;
    MatrixMultiply33(T, lattice.recip, window.turnedRecip);
    Vec3 turnedHkl0;
    MatrixMultiply31(window.turnedRecip, asVector(hkl0), turnedHkl0);
    Vec3 g0hat = turnedHkl0;
    normalize3(g0hat);
    window.kf0 = reflectedBeam(g0hat);
    window.cosCone = std::cos(cone);

    std::printf("\n");
    std::printf("g0 = %g, %g, %g\t\trecip x hkl0\n", g0hat[0], g0hat[1], g0hat[2]);
    std::printf("qdhat = %g, %g, %g\t\tq-vector that puts a kf in center of detector\n", qdhat[0], qdhat[1], qdhat[2]);
    std::printf("recip x hkl0 = %g, %g, %g\n", turnedHkl0[0], turnedHkl0[1], turnedHkl0[2]);
    std::printf("kf0 = %g, %g, %g,  |kf0| = %g\t\trecip x hkl0\n", window.kf0[0], window.kf0[1], window.kf0[2], std::sqrt(dot3(window.kf0, window.kf0)));
    std::fprintf(fout, "\n MakeAllPossibleGvectors( hkl0=(%d %d %d),cone=%g°,keVmax=%g keV )  qdhat = {%g, %g, %g}\n", hkl0[0], hkl0[1], hkl0[2],
                 cone * toDegrees, keVmax, qdhat[0], qdhat[1], qdhat[2]);

    const double dmin = (hcKeVAngstrom / keVmax / 2.0) / std::sin(thetaMax);
    window.Gmax = 2.0 * M_PI / dmin;
    const double dmax = 1.5498023375 / std::sin(thetaMin);
    window.Gmin = 2.0 * M_PI / dmax;

    // A Gmax that is not a finite number above 0 (a non-finite energy or angle, a negative angle)
    // searches nothing, and so does a turn that is not a number (hkl0 = 0 0 0, a cleared crystal):
    // nothing would pass. A box that no int bounds is beyond the walkable ones too.
    std::array<long, 3> bound = {0, 0, 0};
    const bool boxValid = isFinite(window.turnedRecip) && std::isfinite(window.Gmax) && window.Gmax > 0.0;
    if (boxValid && !hklBoxBounds(lattice, window.Gmax, bound)) {
        reportUnwalkableHklBox(keVmax, "MakeAllPossibleGvectors()");
        Nm = 0;
        return 1;
    }
    // The bytes of the whole search box of entries: the list once took it at once, and its
    // failure message still names it.
    const long boxBytes = long(hklBoxTriples(bound) * sizeof(Vec3));
    for (long l = -bound[2]; boxValid && l <= bound[2]; ++l) {
        for (long k = -bound[1]; k <= bound[1]; ++k) {
            for (long h = -bound[0]; h <= bound[0]; ++h) {
                if (!passesReflectionTests(lattice, window, h, k, l))
                    continue;
                Vec3 G;
                MatrixMultiply31(lattice.recip, {double(h), double(k), double(l)}, G);
                const double Glen = normalize3(G);
                if (!appendReflection(lists, G, Glen, {int(h), int(k), int(l)}, boxBytes)) {
                    lists.clear();
                    Nm = 0;
                    return 1;
                }
            }
        }
    }
    Gmhat.shrink_to_fit();
    GmLen.shrink_to_fit();
    hklm.shrink_to_fit();

    double shortest = window.Gmax, longest = 0.0;
    for (double len : GmLen) {
        shortest = std::min(shortest, len);
        longest = std::max(longest, len);
    }
    std::fprintf(fout, "\tjust before first call to qsort(), range of |G| is [%g, %g],   requested range of |G| = [%g, %g]\n", shortest, longest,
                 window.Gmin, window.Gmax);

    if (!sortByLength(lists)) {
        lists.clear();
        Nm = 0;
        return 1;
    }
    const bool found = !Gmhat.empty();
    Nm = RemoveDuplicateTripletsPlus(std::span<Vec3>(Gmhat), GmLen, hklm);
    if (found && Nm == 0) { // a list that held an entry keeps one: the removal ran out of memory
        lists.clear();
        return 1;
    }
    Gmhat.resize(std::size_t(Nm));
    GmLen.resize(std::size_t(Nm));
    hklm.resize(std::size_t(Nm));
    Gmhat.shrink_to_fit();
    GmLen.shrink_to_fit();
    hklm.shrink_to_fit();

    printReflectionTable(Gmhat, hklm, qdhat, cone);
    std::fprintf(fout, "MakeAllPossibleGvectors() checking out to (hkl)=(%d,%d,%d), found (Nm=)%ld possible hkl's in %.2f sec\n", int(bound[0]),
                 int(bound[1]), int(bound[2]), Nm, processorSecondsSince(start));
    return 0;
}

std::string HighestReachableHKL(const crystalStructure& lattice, double keV, double thetaMax)
{
    const double dmin = hcKeVAngstrom / keV / 2.0 / std::sin(thetaMax);
    const double b = lattice.a / dmin;
    long best[3] = {0, 0, 0};
    // A bound that is not a number, or so large that the sums of squares would leave a long, picks
    // no triple (0 0 0, as when none qualifies).
    if (b >= 0.0 && b < 1e9) {
        const double limit = std::floor(b * b);
        const long end = long(std::ceil(b));
        long bestSum = 0;
        for (long h = 0; h <= end; ++h)
            for (long k = h; k <= end; ++k)
                for (long l = k; l <= end; ++l) {
                    if (!allowedHKL(lattice, h, k, l))
                        continue;
                    const long s = h * h + k * k + l * l;
                    if (s > bestSum && double(s) <= limit) {
                        bestSum = s;
                        best[0] = h;
                        best[1] = k;
                        best[2] = l;
                    }
                }
    }
    char buf[256];
    std::snprintf(buf, sizeof buf, "(%ld %ld %ld)", best[0], best[1], best[2]);
    return buf;
}

void SetGhatRangeFromDataSpots(std::span<const Vec3> G, std::array<double, 6>& range)
{
    constexpr double reach = 1.00000001;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        double lower = reach, upper = -reach;
        for (const Vec3& g : G) {
            lower = std::min(lower, g[axis]);
            upper = std::max(upper, g[axis]);
        }
        const double margin = 0.05 * (upper - lower);
        range[2 * axis] = std::max(lower - margin, -reach);
        range[2 * axis + 1] = std::min(upper + margin, reach);
    }
}

// ---- Dot list and Euler-angle candidates ----

long MakeDotList(std::span<const Vec3> G, std::vector<dotListEntry>& dotList)
{
    if (!dotList.empty()) {
        std::fprintf(stderr, "dotList is not NULL on entry to MakeDotList()");
        return -1;
    }
    const long N = long(G.size());
    long count = 0;
    const auto cannotAllocate = [] {
        std::fprintf(stderr, "could not allocate space for dotList in MakeDotList()\n");
        return -1L;
    };
    // Spot indices are 32-bit, and a count that no long holds is no size either.
    if (N > long(INT32_MAX) || __builtin_mul_overflow(N, std::max(N - 1, 0L), &count))
        return cannotAllocate();
    try {
        dotList.reserve(std::size_t(count));
    } catch (const std::exception&) {
        return cannotAllocate();
    }
    for (long i = 0; i < N; ++i)
        for (long j = 0; j < N; ++j) {
            if (j != i)
                dotList.push_back({dot3(G[std::size_t(j)], G[std::size_t(i)]), std::int32_t(i), std::int32_t(j)});
        }
    sortAscendingByKey(dotList, &dotListEntry::dot);
    std::fprintf(fout, "in MakeDotList(), made %ld entries\n", count);
    return count;
}

long foundDotInList(std::span<const dotListEntry> dotList, long start, double dot, double tol)
{
    const long Ndots = long(dotList.size());
    start = std::max(start, 0L);
    if (start >= Ndots)
        return -4;
    if (dotList[std::size_t(start)].dot > dot + tol)
        return -2;
    if (dotList.back().dot < dot - tol)
        return -3;
    const double low = dot - tol;
    const auto belowWindow = [low](const dotListEntry& e) { return e.dot < low; };
#ifdef LAUE_REFERENCE_SEARCH
    long k = start;
    while (belowWindow(dotList[std::size_t(k)]))
        ++k;
#else
    // The list is sorted, so the walk's end is a partition point; an enumeration's later calls
    // start inside the window, where the first test already ends the search.
    long k = start;
    if (belowWindow(dotList[std::size_t(k)]))
        k = std::partition_point(dotList.begin() + start, dotList.end(), belowWindow) - dotList.begin();
#endif
    return std::fabs(dot - dotList[std::size_t(k)].dot) <= tol ? k : -1;
}

void vecPairs2rotation(const Vec3& A0, const Vec3& A1, const Vec3& B0, const Vec3& B1, const Mat33& Em, Mat33& R)
{
    rotationOfPairs(A0, A1, measuredPairOf(A0, A1), calculatedPairOf(B0, B1, Em), Em, R);
}

namespace {

// The window of foundDotInList, enumerated from the start of the list, each entry tested as the
// candidate list's steps say.
[[maybe_unused]] void enumeratedEntries(std::span<const dotListEntry> dotList, std::span<const double> dotAngle, double c, double pairAngle,
                                        double tol, std::vector<std::uint32_t>& entries)
{
    for (long e = foundDotInList(dotList, 0, c, tol); e >= 0; e = foundDotInList(dotList, e + 1, c, tol)) {
        if (std::fabs(dotList[std::size_t(e)].dot - c) > tol)
            continue;
        if (std::fabs(dotAngle[std::size_t(e)] - pairAngle) > tol)
            continue;
        entries.push_back(std::uint32_t(e));
    }
}

// The same entries: from the first entry not below c - tol (found by bisection), on while an
// entry is neither above c + tol nor further than tol from c. The angle test then keeps an entry
// by a step of the count rather than a branch, since which entries pass follows no pattern.
[[maybe_unused]] void bisectedEntries(std::span<const dotListEntry> dotList, std::span<const double> dotAngle, double c, double pairAngle,
                                      double tol, std::vector<std::uint32_t>& entries)
{
    const double low = c - tol, high = c + tol;
    const std::size_t first = std::size_t(std::ranges::partition_point(dotList, [low](const dotListEntry& d) { return d.dot < low; }) - dotList.begin());
    std::size_t end = first;
    while (end < dotList.size() && !(dotList[end].dot > high) && std::fabs(c - dotList[end].dot) <= tol)
        ++end;
    entries.resize(end - first);
    std::size_t kept = 0;
    for (std::size_t e = first; e < end; ++e) {
        entries[kept] = std::uint32_t(e);
        kept += std::fabs(dotAngle[e] - pairAngle) <= tol;
    }
    entries.resize(kept);
}

} // namespace

namespace pairsOfPairs {

// The dot-list entries (ascending) of the window of a pair of reflections of cosine c and angle
// pairAngle whose angles match within the tolerance.
void matchingEntries(std::span<const dotListEntry> dotList, std::span<const double> dotAngle, double c, double pairAngle, double tol,
                     std::vector<std::uint32_t>& entries)
{
    entries.clear();
#ifdef LAUE_REFERENCE_SEARCH
    enumeratedEntries(dotList, dotAngle, c, pairAngle, tol, entries);
#else
    bisectedEntries(dotList, dotAngle, c, pairAngle, tol, entries);
#endif
}

pairTables pairTablesOf(std::span<const Vec3> GhatSpots, std::span<const dotListEntry> dotList)
{
    pairTables t{std::vector<double>(dotList.size()), std::vector<measuredPairGeometry>(dotList.size())};
    for (std::size_t e = 0; e < dotList.size(); ++e) {
        t.dotAngle[e] = std::acos(dotList[e].dot);
        t.measured[e] = measuredPairOf(GhatSpots[std::size_t(dotList[e].i)], GhatSpots[std::size_t(dotList[e].j)]);
    }
    return t;
}

Vec3 exactAngles(std::span<const Vec3> GhatSpots, const dotListEntry& pair, const measuredPairGeometry& measured, const calculatedPairGeometry& calculated,
                 const Mat33& Em)
{
    Mat33 R;
    rotationOfPairs(GhatSpots[std::size_t(pair.i)], GhatSpots[std::size_t(pair.j)], measured, calculated, Em, R);
    Vec3 a;
    rot2EulerAngles(R, a[0], a[1], a[2]);
    return a;
}

bool insideRanges(const EulerAngleRanges& r, const Vec3& a)
{
    return insideRanges(r, a[0], a[1], a[2]);
}

void printCandidateListTime(std::clock_t start, long Neuler)
{
    const double seconds = processorSecondsSince(start);
    std::fprintf(fout, "making the list of all Euler angles 'AllEulerAngles[%ld][7]' takes %s  =  (%.2f sec)\n", Neuler,
                 num2sexigesmal(seconds, 0).c_str(), seconds);
}

void reportCandidateListFailure()
{
    std::fprintf(stderr, "could not allocate space for AllEulerAngles in MakeListOfAllEulerAngles()\n");
}

} // namespace pairsOfPairs

int MakeListOfAllEulerAngles(std::span<const Vec3> GhatSpots, std::span<const dotListEntry> dotList, std::span<const Vec3> Gmhat,
                             std::vector<EulerCandidate>& AllEulerAngles, double angleTolerance, double minDot, const EulerAngleRanges& ranges,
                             long& Neuler)
{
    const std::clock_t start = std::clock();
    AllEulerAngles = {};
    Neuler = 0;
    try {
        AllEulerAngles.reserve(candidateListStart);
        const pairTables tables = pairTablesOf(GhatSpots, dotList);
        forEachPairOfPairs(dotList, tables.dotAngle, Gmhat, angleTolerance, minDot, &start,
                           [&](long m1, long m2, const Mat33& Em, const calculatedPairGeometry& calculated, std::span<const std::uint32_t> entries) {
                               for (const std::uint32_t e : entries) {
                                   const dotListEntry& pair = dotList[e];
                                   const Vec3 a = exactAngles(GhatSpots, pair, tables.measured[e], calculated, Em);
                                   if (insideRanges(ranges, a))
                                       AllEulerAngles.push_back({std::int32_t(m1), std::int32_t(m2), pair.i, pair.j, a[0], a[1], a[2]});
                               }
                           });
        AllEulerAngles.shrink_to_fit();
    } catch (const std::exception&) {
        reportCandidateListFailure();
        AllEulerAngles = {};
        return 1;
    }
    Neuler = long(AllEulerAngles.size());
    printCandidateListTime(start, Neuler);
    return 0;
}

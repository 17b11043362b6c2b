#include "orvane/EulerTestFaster.h"

#include "crystalFixtures.h"
#include "laueSimulator.h"
#include "orvaneTestSupport.h"

#include "crystal/listUtilities.h"
#include "crystal/readFiles.h"
#include "matrixHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double degrees = M_PI / 180.0;

struct reflectionList {
    int status = -1;
    // Starts at -1, so a call that never sets the count cannot pass for an empty list.
    long Nm = -1;
    std::vector<Vec3> Gmhat;
    std::vector<double> GmLen;
    std::vector<std::array<int, 3>> hklm;
    std::string printed; // standard output, then fout
};

struct listRequest {
    crystalStructure lattice;
    std::array<int, 3> hkl0;
    // The maximum angle comes before the minimum, and the requests below are filled by position:
    // 72, 16, 60, 25 means a cone of 72 degrees, 16 keV, and theta from 25 to 60 degrees.
    double cone, keVmax, thetaMax, thetaMin;
    Vec3 qdhat;
};

reflectionList makeList(const listRequest& r)
{
    reflectionList list;
    foutCapture capture;
    testing::internal::CaptureStdout();
    list.status = MakeAllPossibleGvectors(list.Nm, list.Gmhat, list.GmLen, list.hklm, r.hkl0, r.lattice, r.cone, r.keVmax, r.thetaMax, r.thetaMin, r.qdhat);
    list.printed = testing::internal::GetCapturedStdout();
    list.printed += capture.text();
    return list;
}

// Mirrors the beam (0, 0, 1) at the plane with unit normal G, as k - 2 (k.G) G. For G = (0, 1, -1)
// / sqrt(2) this gives (0, 1, 0). G and -G give the same beam.
Vec3 reflected(const Vec3& G)
{
    return {-2.0 * G[2] * G[0], -2.0 * G[2] * G[1], 1.0 - 2.0 * G[2] * G[2]};
}

// The turn that carries the direction of hkl0 onto qdhat, as a rotation about their common normal.
Mat33 turnOf(const listRequest& r)
{
    Vec3 g0;
    MatrixMultiply31(r.lattice.recip, {double(r.hkl0[0]), double(r.hkl0[1]), double(r.hkl0[2])}, g0);
    g0 = unit(g0);
    Vec3 axis;
    // Parallel or opposite directions give a zero axis here, so the tests of those two cases hand
    // bruteForce() a matrix of their own.
    cross(g0, r.qdhat, axis);
    Mat33 T;
    // Rounding can push the cosine of two unit vectors just past 1, where acos gives NaN; hence
    // the clamp.
    rotationMatAboutAxis(axis, std::acos(std::clamp(dot3(g0, r.qdhat), -1.0, 1.0)), T);
    return T;
}

// Longest G within reach, 2 pi / d with Bragg's d = (lambda / 2) / sin(theta). For 16 keV and 60
// degrees, lambda / 2 is 0.3875, d is 0.4474 and Gmax about 14.04.
double GmaxOf(const listRequest& r)
{
    return 2.0 * M_PI / ((12.3984187 / r.keVmax / 2.0) / std::sin(r.thetaMax));
}

// Every triple of a box twice as large as any reflection up to Gmax needs, through the four tests
// of the list, then sorted stably by |G| and stripped of parallel duplicates by the library.
reflectionList bruteForce(const listRequest& r, const Mat33& T)
{
    Mat33 turned;
    MatrixMultiply33(T, r.lattice.recip, turned);
    Vec3 g0;
    MatrixMultiply31(turned, {double(r.hkl0[0]), double(r.hkl0[1]), double(r.hkl0[2])}, g0);
    // Centre of the cone: the beam reflected by hkl0 after the turn.
    const Vec3 kf0 = reflected(unit(g0));
    const double Gmax = GmaxOf(r);
    // Same form as GmaxOf(), but with a fixed half wavelength, so the lower bound does not depend
    // on keVmax. A thetaMin of 25 degrees gives about 1.71.
    const double Gmin = 2.0 * M_PI / (1.5498023375 / std::sin(r.thetaMin));
    // An index is G.a / (2 pi), so it cannot exceed Gmax a / (2 pi), however skew the cell is. The
    // monoclinic cell at 14 keV and 65 degrees has 7.3 / 0.4886 = 14.94, rounded up to 15, which
    // makes a box of 32.
    const int box = 2 * int(std::ceil(Gmax * std::max({r.lattice.a, r.lattice.b, r.lattice.c}) / (2.0 * M_PI))) + 2;

    struct row {
        double len;
        Vec3 hat;
        std::array<int, 3> hkl;
    };
    std::vector<row> rows;
    // The nesting matters: the stable sort keeps reflections of equal length in this order, l
    // slowest and h fastest, and the lists are compared entry by entry.
    for (int l = -box; l <= box; ++l)
        for (int k = -box; k <= box; ++k)
            for (int h = -box; h <= box; ++h) {
                Vec3 G;
                MatrixMultiply31(turned, {double(h), double(k), double(l)}, G);
                const double len = normalize3(G);
                // A plane reflects the beam along +z when its G points against it, hence G[2] < 0.
                // The triple 0 0 0 drops out by its length, and the negated form also rejects NaN.
                if (!(len >= Gmin && len <= Gmax && G[2] < 0.0 && dot3(reflected(G), kf0) >= std::cos(r.cone)))
                    continue;
                if (!allowedHKL(r.lattice, h, k, l))
                    continue;
                // The turn serves the selection alone. What is stored comes from the unturned
                // lattice, also because a length taken from the turned matrix could differ in its
                // last bits and fail the exact comparison.
                Vec3 crystalG;
                MatrixMultiply31(r.lattice.recip, {double(h), double(k), double(l)}, crystalG);
                const double crystalLen = normalize3(crystalG);
                rows.push_back({crystalLen, crystalG, {h, k, l}});
            }
    // Sorting has to come before the removal of duplicates, so that the shortest of several
    // parallel reflections is met first.
    sortAscendingByKey(rows, &row::len);
    reflectionList list;
    for (const row& x : rows) {
        list.Gmhat.push_back(x.hat);
        list.GmLen.push_back(x.len);
        list.hklm.push_back(x.hkl);
    }
    // The returned count is the number of entries kept at the front; the resizes below cut off the
    // rest.
    list.Nm = RemoveDuplicateTripletsPlus(std::span<Vec3>(list.Gmhat), list.GmLen, list.hklm);
    list.Gmhat.resize(std::size_t(list.Nm));
    list.GmLen.resize(std::size_t(list.Nm));
    list.hklm.resize(std::size_t(list.Nm));
    return list;
}

void expectSameList(const reflectionList& found, const reflectionList& expected)
{
    // A differing count ends this helper at once, before the loop could index past the end of the
    // shorter list.
    ASSERT_EQ(found.Nm, expected.Nm);
    ASSERT_EQ(found.Gmhat.size(), std::size_t(found.Nm));
    for (std::size_t m = 0; m < std::size_t(found.Nm); ++m) {
        EXPECT_EQ(found.hklm[m], expected.hklm[m]) << "entry " << m;
        EXPECT_EQ(found.GmLen[m], expected.GmLen[m]) << "entry " << m;
        EXPECT_EQ(found.Gmhat[m], expected.Gmhat[m]) << "entry " << m;
    }
}

// The box of the turned reciprocal columns, which misses reflections of skew cells.
std::array<int, 3> columnBox(const listRequest& r)
{
    Mat33 turned;
    MatrixMultiply33(turnOf(r), r.lattice.recip, turned);
    std::array<int, 3> box;
    for (int c = 0; c < 3; ++c) {
        // The length of a reciprocal column, which the turn leaves unchanged. With a beta of 125
        // degrees, |a*| is 2 pi / (a sin 125), so Gmax / |a*| reaches only 0.82 of the true limit
        // Gmax a / (2 pi).
        const double len = std::sqrt(turned[0][c] * turned[0][c] + turned[1][c] * turned[1][c] + turned[2][c] * turned[2][c]);
        box[std::size_t(c)] = int(std::ceil(GmaxOf(r) / len));
    }
    return box;
}

bool outsideBox(const std::array<int, 3>& hkl, const std::array<int, 3>& box)
{
    return std::abs(hkl[0]) > box[0] || std::abs(hkl[1]) > box[1] || std::abs(hkl[2]) > box[2];
}

crystalStructure monoclinic()
{
    return makeCrystal(14, {5.2, 6.1, 7.3}, {90, 125, 90}, {{"Fe", 0.12, 0.23, 0.31}});
}

const Vec3 towardDetector = unit({0.0, 1.0, -1.0}); // reflects +z onto +y, a detector at 90 degrees

} // namespace

// ---- Bragg-angle range ----

TEST(FindMeasuredThetaRange, RangeAndItsFallback)
{
    struct Case {
        const char* name;
        std::vector<Vec3> spots;
        double thetaMin, thetaMax;
    };
    // These are 22 and 67 degrees, expected when the spots span no range: none at all, a single
    // one, or several with equal |Gz|.
    const double fixedMin = 0.3839724354387525, fixedMax = 1.1693705988362006;
    // sin(theta) is |Gz|. The expected 30 and 60 degrees pass through sin and asin as well, since
    // the comparison below is exact.
    const Case cases[] = {
        {"none", {}, fixedMin, fixedMax},
        {"one spot", {unit({0, 1, -1})}, fixedMin, fixedMax},
        {"same |Gz|", {unit({0, 1, -1}), unit({1, 0, -1}), unit({-1, 0, -1})}, fixedMin, fixedMax},
        {"30 and 60 degrees", {{0, std::cos(30 * degrees), -std::sin(30 * degrees)}, {0, std::cos(60 * degrees), -std::sin(60 * degrees)}},
         std::asin(std::sin(30 * degrees)), std::asin(std::sin(60 * degrees))},
        {"|Gz| of 1 and 0", {{0, 0, -1}, {0, 1, 0}}, 0.0, M_PI / 2},
    };
    for (const Case& c : cases) {
        // Values outside the possible range, to show that both outputs are written even for the
        // fallback.
        double thetaMin = -1, thetaMax = -1;
        FindMeasuredThetaRange(c.spots, thetaMin, thetaMax);
        EXPECT_EQ(thetaMin, c.thetaMin) << c.name;
        EXPECT_EQ(thetaMax, c.thetaMax) << c.name;
    }
}

// ---- Direction to the detector centre ----

// The normalised mean of the reflected beams of the spots, summed as the search sums them.
Vec3 meanBeam(const std::vector<Vec3>& spots)
{
    Vec3 sum = {0, 0, 0};
    for (const Vec3& g : spots)
        for (int i = 0; i < 3; ++i)
            sum[std::size_t(i)] += reflected(g)[std::size_t(i)];
    return unit(sum);
}

// A unit scattering vector whose reflected beam, once normalised, has exactly the z component z:
// the analytic vector, its y component nudged one rounding at a time (and its z one rounding
// whenever the beam steps across z).
Vec3 spotReflectedToZ(double z)
{
    Vec3 G = unit({0.0, std::sqrt(1.0 - z * z), z - 1.0});
    bool wasAbove = false;
    for (int step = 0; step < 10000; ++step) {
        const double beamZ = meanBeam({G})[2];
        if (beamZ == z)
            return G;
        const bool above = beamZ > z;
        if (step > 0 && above != wasAbove)
            G[2] = std::nextafter(G[2], -1.0);
        wasAbove = above;
        G[1] = std::nextafter(G[1], above ? 2.0 : -2.0);
    }
    ADD_FAILURE() << "no spot reflects to z = " << z;
    return G;
}

std::vector<Vec3> simulatedSpots(double twoTheta)
{
    laueExperiment experiment;
    experiment.lattice = silicon();
    Mat33 R;
    EulerMatrix(0.4, 1.1, -0.7, R);
    experiment.grains = {R};
    experiment.detector.twoTheta = twoTheta;
    std::vector<Vec3> spots;
    for (const simulatedSpot& s : simulateLaue(experiment))
        spots.push_back(s.Ghat);
    EXPECT_GE(spots.size(), 10u) << twoTheta;
    return spots;
}

std::vector<Vec3> bundledExampleSpots()
{
    patternStructure pattern;
    std::string header;
    testing::internal::CaptureStderr();
    readDataFromZav(EXAMPLE_PEAK_FILE, pattern, 250, header);
    testing::internal::GetCapturedStderr();
    return pattern.Ghat;
}

// The scattering vector of the mean reflected beam s, along s - ki, serves only a mean beam that
// leaves forward: its unit z above 0.02. At 0.02 or below (a detector at 90 degrees or behind
// it), without spots and without a mean beam, the y axis is taken.
TEST(GvectorToDetectorCenter, TheMeanBeamWhenItLeavesForwardElseTheYAxis)
{
    struct Case {
        const char* name;
        std::vector<Vec3> spots;
        bool yAxis;
    };
    const Case cases[] = {
        {"no spots", {}, true},
        {"beams that cancel", {unit({0, 1, -1}), unit({0, -1, -1})}, true}, // reflected along +y and -y
        {"direct beam", {{1, 0, 0}, {0, 1, 0}}, true},                      // G_z = 0 reflects nothing
        {"mean beam z at 0.02", {spotReflectedToZ(0.02)}, true},
        {"mean beam z just above 0.02", {spotReflectedToZ(std::nextafter(0.02, 1.0))}, false},
        {"two spots with z at 0.02", {spotReflectedToZ(0.02), spotReflectedToZ(0.02)}, true},
        {"detector at 60 degrees", simulatedSpots(60), false},
        {"detector at 90 degrees", simulatedSpots(90), true},
        {"detector at 120 degrees", simulatedSpots(120), true},
        {"detector at 140 degrees", simulatedSpots(140), true},
        {"bundled example, at 90 degrees", bundledExampleSpots(), true},
    };
    for (const Case& c : cases) {
        Vec3 qdhat = {9, 9, 9};
        GvectorToDetectorCenter(c.spots, qdhat);
        if (c.yAxis) {
            EXPECT_EQ(qdhat, (Vec3{0, 1, 0})) << c.name;
            continue;
        }
        const Vec3 s = meanBeam(c.spots);
        const Vec3 expected = unit({s[0], s[1], s[2] - 1.0});
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(qdhat[std::size_t(i)], expected[std::size_t(i)], 1e-15) << c.name;
        // That scattering vector reflects the beam onto the mean one.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(reflected(qdhat)[std::size_t(i)], s[std::size_t(i)], 1e-12) << c.name;
    }
}

// ---- The calculated reflection list ----

TEST(MakeAllPossibleGvectors, EqualsBruteForceEnumeration)
{
    struct Case {
        const char* name;
        listRequest request;
    };
    const Case cases[] = {
        {"Si", {silicon(), {0, 0, 1}, 72 * degrees, 16, 60 * degrees, 25 * degrees, towardDetector}},
        {"Al", {aluminium(), {1, 1, 1}, 40 * degrees, 20, 70 * degrees, 20 * degrees, unit({0.2, 1, -1.1})}},
        {"Al2O3", {corundum(), {0, 0, 1}, 30 * degrees, 12, 60 * degrees, 30 * degrees, towardDetector}},
        {"monoclinic", {monoclinic(), {1, 1, 1}, 45 * degrees, 14, 65 * degrees, 25 * degrees, unit({-0.3, 1, -0.9})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const reflectionList found = makeList(c.request);
        // Without this, two empty lists would agree and the comparison would prove nothing.
        EXPECT_GT(found.Nm, 10);
        expectSameList(found, bruteForce(c.request, turnOf(c.request)));
    }
}

// In a skew cell a reflection below Gmax can lie beyond Gmax / |a*| along a*.
TEST(MakeAllPossibleGvectors, SkewCellsReachBeyondTheReciprocalColumns)
{
    struct Case {
        const char* name;
        listRequest request;
    };
    const Case cases[] = {
        {"Al2O3", {corundum(), {0, 1, 0}, 60 * degrees, 12, 80 * degrees, 20 * degrees, towardDetector}},
        {"monoclinic", {monoclinic(), {1, 0, 0}, 60 * degrees, 10, 80 * degrees, 20 * degrees, towardDetector}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const reflectionList expected = bruteForce(c.request, turnOf(c.request));
        const std::array<int, 3> box = columnBox(c.request);
        // Makes sure that the case does contain a reflection beyond the column box; otherwise a
        // list built from that box would pass too.
        ASSERT_TRUE(std::ranges::any_of(expected.hklm, [&](const auto& hkl) { return outsideBox(hkl, box); }));
        expectSameList(makeList(c.request), expected);
    }
}

TEST(MakeAllPossibleGvectors, ShortestOfEachDirectionStays)
{
    const reflectionList list = makeList({silicon(), {1, 1, 1}, 60 * degrees, 30, 80 * degrees, 10 * degrees, towardDetector});
    ASSERT_GT(list.Nm, 0);
    for (std::size_t m = 0; m < list.hklm.size(); ++m) {
        const std::array<int, 3>& hkl = list.hklm[m];
        // A copy, because lowestAllowedHKL() reduces its argument in place. Had (3 3 3) been kept
        // beside (1 1 1), its reduced form would differ from the entry.
        hklTriple lowest = {hkl[0], hkl[1], hkl[2]};
        lowestAllowedHKL(lowest, silicon());
        EXPECT_EQ((std::array<int, 3>{int(lowest[0]), int(lowest[1]), int(lowest[2])}), hkl) << "entry " << m;
        if (m > 0) {
            EXPECT_LE(list.GmLen[m - 1], list.GmLen[m]);
        }
    }
}

TEST(MakeAllPossibleGvectors, Hkl0AlongQdhatIsNotTurned)
{
    // In a cubic cell the direction of (1 1 3) is (1, 1, 3) / sqrt(11) = (0.301511, 0.301511,
    // 0.904534), the same as qdhat, so the expected list uses the identity.
    const listRequest r = {silicon(), {1, 1, 3}, 50 * degrees, 18, 70 * degrees, 20 * degrees, unit({1, 1, 3})};
    const reflectionList found = makeList(r);
    EXPECT_NE(found.printed.find("g0 = 0.301511, 0.301511, 0.904534\t\trecip x hkl0\n"), std::string::npos);
    expectSameList(found, bruteForce(r, identity33));
}

// Opposite directions have no common normal: the turn is a half turn about g0 x x (or g0 x y when
// g0 lies near x); the cosine of (2 0 2) and its exact opposite rounds below -1.
TEST(MakeAllPossibleGvectors, Hkl0OppositeQdhatIsTurnedHalfway)
{
    struct Case {
        std::array<int, 3> hkl0;
        Vec3 across;
    };
    // The second vector spans the half-turn axis with g0. For (2 0 2) the cross product with x
    // points along y; (1 0 0) is parallel to x and takes y instead, which gives z.
    const Case cases[] = {{{2, 0, 2}, {1, 0, 0}}, {{1, 0, 0}, {0, 1, 0}}};
    for (const Case& c : cases) {
        Vec3 g0;
        MatrixMultiply31(silicon().recip, {double(c.hkl0[0]), double(c.hkl0[1]), double(c.hkl0[2])}, g0);
        g0 = unit(g0);
        const listRequest r = {silicon(), c.hkl0, 60 * degrees, 20, 85 * degrees, 20 * degrees, {-g0[0], -g0[1], -g0[2]}};
        Vec3 axis;
        cross(g0, c.across, axis);
        Mat33 halfTurn;
        // The cross product has length 0.707 for (2 0 2), so it is normalized first.
        rotationMatAboutAxis(unit(axis), M_PI, halfTurn);
        const reflectionList found = makeList(r);
        EXPECT_GT(found.Nm, 5) << c.hkl0[0] << c.hkl0[1] << c.hkl0[2];
        expectSameList(found, bruteForce(r, halfTurn));
    }
}

TEST(MakeAllPossibleGvectors, ListsThatAreNotEmptyOnEntryAreLeftAlone)
{
    reflectionList list;
    list.Nm = 7;
    // One filled vector is enough to stop the call, even though the other two are empty.
    list.GmLen = {1.0};
    testing::internal::CaptureStdout();
    {
        // The inner block ends the diversion of fout before the captured standard output is
        // collected.
        foutCapture capture;
        MakeAllPossibleGvectors(list.Nm, list.Gmhat, list.GmLen, list.hklm, {0, 0, 1}, silicon(), 1.0, 16, 1.0, 0.5, towardDetector);
        EXPECT_EQ(capture.text(), "");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(list.Nm, 7);
    EXPECT_EQ(list.GmLen, std::vector<double>{1.0});
}

// Bounds that no int holds give the printed lines of an empty list, with a box of 0 0 0.
TEST(MakeAllPossibleGvectors, BoundsThatNoIntHoldsGiveAnEmptyList)
{
    crystalStructure cleared;
    InitCleanCrystalStructure(cleared);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        listRequest request;
    };
    const Case cases[] = {
        {"cleared crystal", {cleared, {0, 0, 1}, 72 * degrees, 16, 60 * degrees, 25 * degrees, towardDetector}},
        {"hkl0 0 0 0", {silicon(), {0, 0, 0}, 72 * degrees, 16, 60 * degrees, 25 * degrees, towardDetector}},
        {"NaN energy", {silicon(), {0, 0, 1}, 72 * degrees, nan, 60 * degrees, 25 * degrees, towardDetector}},
        {"infinite energy", {silicon(), {0, 0, 1}, 72 * degrees, inf, 60 * degrees, 25 * degrees, towardDetector}},
        {"negative Gmax", {silicon(), {0, 0, 1}, 72 * degrees, 16, -5 * degrees, 25 * degrees, towardDetector}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const reflectionList list = makeList(c.request);
        EXPECT_EQ(list.status, 0);
        EXPECT_EQ(list.Nm, 0);
        EXPECT_TRUE(list.Gmhat.empty() && list.GmLen.empty() && list.hklm.empty());
        EXPECT_NE(list.printed.find("checking out to (hkl)=(0,0,0), found (Nm=)0 possible hkl's in"), std::string::npos);
        EXPECT_NE(list.printed.find("   range of Qangle = [inf, -inf]°,  ∆=-inf°"), std::string::npos);
    }
}

// A box of more than 2^31 triples is refused before its walk, whether its count fits 64 bits (a
// silicon box to 7587 at 1e4 keV, a 500 A cell at 16 keV), not (bounds of a billion at 1.2e9 keV)
// or its bounds fit no int (1e13 keV); so is silicon at 850 keV, whose 1291^3 triples lie just
// above the limit.
TEST(MakeAllPossibleGvectors, BoxesTooLargeToWalkAreRefused)
{
    const crystalStructure cell500 = makeCrystal(1, {500, 500, 500}, {90, 90, 90}, {{"Cu", 0, 0, 0}});
    const struct { const crystalStructure& lattice; double keVmax; } cases[] = {
        {silicon(), 1e4}, {cell500, 16}, {silicon(), 1.2e9}, {silicon(), 1e13}, {silicon(), 850},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const reflectionList made = makeList({c.lattice, {0, 0, 1}, 72 * degrees, c.keVmax, 60 * degrees, 25 * degrees, towardDetector});
        char message[160];
        std::snprintf(message, sizeof message, "keVmax=%g keV is too large for this cell, its hkl box holds more than 2147483648 triples in MakeAllPossibleGvectors()\n",
                      c.keVmax);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), message);
        EXPECT_EQ(made.status, 1) << c.keVmax;
        EXPECT_EQ(made.Nm, 0) << c.keVmax;
        EXPECT_TRUE(made.Gmhat.empty() && made.GmLen.empty() && made.hklm.empty()) << c.keVmax;
        EXPECT_EQ(made.printed.find("just before first call to qsort()"), std::string::npos) << c.keVmax;
    }
}

// Golden texts of a small list: standard output alone (a quiet run), and with the lines on fout.
TEST(MakeAllPossibleGvectors, PrintedQuietAndVerbose)
{
    const listRequest r = {silicon(), {0, 0, 1}, 25 * degrees, 12, 55 * degrees, 30 * degrees, towardDetector};
    reflectionList list;
    std::FILE* null = std::fopen("/dev/null", "w");
    ASSERT_NE(null, nullptr);
    {
        // The redirect has to end before null is closed, or fout would point at a closed stream;
        // the block sees to that.
        foutRedirect quiet(null);
        testing::internal::CaptureStdout();
        MakeAllPossibleGvectors(list.Nm, list.Gmhat, list.GmLen, list.hklm, r.hkl0, r.lattice, r.cone, r.keVmax, r.thetaMax, r.thetaMin, r.qdhat);
        expectGolden("reflectionListQuiet.txt", testing::internal::GetCapturedStdout());
    }
    std::fclose(null);
    reflectionList again;
    {
        // With fout on stdout itself, the golden text holds the lines of both streams together,
        // unlike the joined text of makeList().
        foutRedirect verbose(stdout);
        testing::internal::CaptureStdout();
        MakeAllPossibleGvectors(again.Nm, again.Gmhat, again.GmLen, again.hklm, r.hkl0, r.lattice, r.cone, r.keVmax, r.thetaMax, r.thetaMin, r.qdhat);
        std::fflush(stdout);
        expectGolden("reflectionListVerbose.txt", maskTimes(testing::internal::GetCapturedStdout()));
    }
    // Where fout points must not change what is calculated.
    EXPECT_EQ(list.Nm, again.Nm);
}

TEST(MakeAllPossibleGvectors, LongListsShowSixtyRows)
{
    const reflectionList list = makeList({silicon(), {0, 0, 1}, 72 * degrees, 16, 60 * degrees, 25 * degrees, towardDetector});
    ASSERT_GT(list.Nm, 60);
    // Rows are numbered from 0, so row 59 is the sixtieth and last one shown; a list of 100 would
    // report 40 more.
    EXPECT_NE(list.printed.find("Gmhat[59][]"), std::string::npos);
    EXPECT_EQ(list.printed.find("Gmhat[60][]"), std::string::npos);
    EXPECT_NE(list.printed.find(" there are " + std::to_string(list.Nm - 60) + " more not shown...\n"), std::string::npos);
}

// ---- Diagnostics ----

TEST(HighestReachableHKL, LargestAllowedSumOfSquaresBelowTheLimit)
{
    // Cubic in shape, so the sum of squares alone orders the reflections by length.
    const crystalStructure triclinic = makeCrystal(1, {4, 4, 4}, {90, 90, 90}, {{"Cu", 0, 0, 0}});
    const double dminFor = 4.0 / std::sqrt(3.5); // b^2 = (a / dmin)^2 = 3.5
    // Bragg's law solved for the energy at theta = 90 degrees: d = 2.138 needs about 2.9 keV. The
    // limit of 3.5 admits (1 1 1) with sum 3 but not (2 0 0) with sum 4.
    const double keV = 12.3984187 / 2.0 / dminFor;
    EXPECT_EQ(HighestReachableHKL(triclinic, keV, M_PI / 2), "(1 1 1)");
    // A quarter of the energy makes b a quarter of 1.87, about 0.47, too small for any reflection.
    EXPECT_EQ(HighestReachableHKL(triclinic, keV / 4, M_PI / 2), "(0 0 0)"); // b < 1
    EXPECT_EQ(HighestReachableHKL(triclinic, std::numeric_limits<double>::quiet_NaN(), M_PI / 2), "(0 0 0)");
    EXPECT_EQ(HighestReachableHKL(silicon(), 16, 60 * degrees), "(1 5 11)"); // 147 = 7^2 * 3 comes first as 1 + 25 + 121
}

TEST(SetGhatRangeFromDataSpots, BoxWithMargin)
{
    // The box is stored as low and high for x, y and z in turn, widened on both sides by 5 percent
    // of the span. Here x spans 0.6 and gains 0.03, y spans 1 and gains 0.05, z spans 0.8 and
    // gains 0.04.
    const std::vector<Vec3> spots = {{0.0, 0.6, -0.8}, {0.6, 0.0, -0.8}, {0.0, 1.0, 0.0}};
    std::array<double, 6> range;
    SetGhatRangeFromDataSpots(spots, range);
    EXPECT_DOUBLE_EQ(range[0], -0.03);
    EXPECT_DOUBLE_EQ(range[1], 0.63);
    EXPECT_DOUBLE_EQ(range[2], -0.05);
    EXPECT_DOUBLE_EQ(range[3], 1.00000001); // 1.05, held at the reach of a unit vector
    EXPECT_DOUBLE_EQ(range[4], -0.84);
    EXPECT_DOUBLE_EQ(range[5], 0.04);
}

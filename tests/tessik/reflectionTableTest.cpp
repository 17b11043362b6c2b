// The reflection table of the pair search against a brute-force enumeration, and the energy and
// intensity of one reflection.

#include "crystalFixtures.h"
#include "tessik/tessik_Misc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Checks MakeAllPossibleGvectors() against bruteForce(), which works out the same length limits,
// cone and selection rules independently by trying each hkl of a large box. Both keep one
// reflection per lattice direction, the shortest allowed one, so their results can be matched by
// the hkl divided by its common factor. Further tests cover empty results, refused input and boxes
// too large to walk, and the last one compares reflectionProperties() with values worked out by
// hand.
constexpr double hc = 12.3984187;
constexpr double degrees = M_PI / 180.0;

// Longest G that can diffract at this energy, from Bragg's law |G| = 4 pi sin(theta) keV / hc with
// theta at its upper limit of 67.5 degrees. At 16 keV this is about 14.98.
double GmaxOf(double keV)
{
    return 4.0 * M_PI * std::sin(67.5 * degrees) * keV / hc;
}

// Shortest G, from the lower limits of angle and energy: about 1.551. GmaxOf() falls below it
// under 1.657 keV, where no reflection is left.
const double Gmin = 4.0 * M_PI * std::sin(22.5 * degrees) * 4.0 / hc;

// The three lists run in parallel: entry m of each describes the same reflection. Nm is their
// common length, or reflectionTableFailed.
struct table {
    std::vector<Vec3> Gmhat;
    std::vector<double> GmLen;
    std::vector<hklInt> hklm;
    long Nm = 0;
};

table makeTable(const crystalStructure& lattice, const hklInt& hkl0, double cone, double keVmax)
{
    table t;
    t.Nm = MakeAllPossibleGvectors(t.Gmhat, t.GmLen, t.hklm, hkl0, cone, keVmax, lattice);
    return t;
}

Vec3 Gof(const crystalStructure& lattice, const hklInt& hkl)
{
    // The limits above contain 4 pi, so lengths are comparable only if recip includes the factor 2
    // pi.
    Vec3 G;
    MatrixMultiply31(lattice.recip, {double(hkl[0]), double(hkl[1]), double(hkl[2])}, G);
    return G;
}

// Per lattice direction (its lowest-order triple) the shortest allowed reflection within the
// limits, from a box far larger than any bound needs.
std::map<hklInt, hklInt> bruteForce(const crystalStructure& lattice, const hklInt& hkl0, double cone, double keVmax, int box)
{
    // hkl0 must not be (0 0 0) here, because the cone test needs its direction.
    Vec3 g0 = Gof(lattice, hkl0);
    normalize3(g0);
    std::map<hklInt, hklInt> shortest;
    for (int h = -box; h <= box; ++h)
        for (int k = -box; k <= box; ++k)
            for (int l = -box; l <= box; ++l) {
                Vec3 G = Gof(lattice, {h, k, l});
                const double length = std::sqrt(dot3(G, G));
                // The length test also drops (0 0 0), whose length is 0, before it can reach the
                // division by length and by the common factor.
                if (length < Gmin || length > GmaxOf(keVmax) || !allowedHKL(lattice, h, k, l))
                    continue;
                // The cosine falls as the angle grows, so a smaller cosine means outside the cone.
                if (dot3(g0, G) / length < std::cos(cone))
                    continue;
                // Orders of one direction share this key: 004 and 008 both give 001.
                const int n = gcf(h, k, l);
                const hklInt direction = {h / n, k / n, l / n};
                const auto found = shortest.find(direction);
                // Along a direction the length grows with the common factor, so the smaller factor
                // is the shorter reflection. Negative indices are walked from far to near, so a
                // longer one may be stored first and must be replaced.
                if (found == shortest.end() || gcf(found->second[0], found->second[1], found->second[2]) > n)
                    shortest[direction] = {h, k, l};
            }
    return shortest;
}

crystalStructure monoclinic()
{
    // The angle of 124 degrees leaves a* and c* far from perpendicular, as the bound check below
    // needs.
    return makeCrystal(14, {5.2, 6.1, 7.4}, {90, 124, 90}, {{"Fe", 0.1, 0.2, 0.3}, {"O", 0.3, 0.1, 0.2}});
}

// The bound ceil(Gmax / |a*|) per axis misses reflections of cells whose axes are not orthogonal.
bool partBoundMisses(const crystalStructure& lattice, double keVmax, const std::map<hklInt, hklInt>& reflections)
{
    const double Gmax = GmaxOf(keVmax);
    int bound[3];
    for (int axis = 0; axis < 3; ++axis) {
        // Column axis of recip is one reciprocal axis, as Gof() multiplies recip by the hkl
        // column. With oblique axes, h a* can be partly cancelled by l c*, so a G within Gmax may
        // have an h beyond Gmax / |a*|.
        const double length = std::sqrt(lattice.recip[0][axis] * lattice.recip[0][axis] + lattice.recip[1][axis] * lattice.recip[1][axis]
                                        + lattice.recip[2][axis] * lattice.recip[2][axis]);
        bound[axis] = int(std::ceil(Gmax / length));
    }
    return std::ranges::any_of(reflections, [&](const auto& entry) {
        const hklInt& hkl = entry.second;
        return std::abs(hkl[0]) > bound[0] || std::abs(hkl[1]) > bound[1] || std::abs(hkl[2]) > bound[2];
    });
}

TEST(ReflectionTable, EqualsBruteForceEnumeration)
{
    struct Case {
        std::string name;
        crystalStructure lattice;
        hklInt hkl0;
        double coneDeg;
        double keVmax;
        bool partBoundMisses;
    };
    // The last column tells whether the per-axis bound would lose reflections. It makes sure that
    // some cases really depend on a wider box.
    const Case cases[] = {
        {"Si", silicon(), {0, 0, 1}, 72.0, 16.0, false},
        {"Si wide", silicon(), {1, 1, 1}, 180.0, 9.0, false},
        {"Al2O3", corundum(), {0, 0, 1}, 180.0, 12.8, true},
        {"monoclinic", monoclinic(), {0, 1, 0}, 180.0, 6.55, true},
        {"monoclinic cone", monoclinic(), {1, 1, 1}, 50.0, 9.0, false},
    };
    for (const Case& c : cases) {
        const table t = makeTable(c.lattice, c.hkl0, c.coneDeg * degrees, c.keVmax);
        const std::map<hklInt, hklInt> expected = bruteForce(c.lattice, c.hkl0, c.coneDeg * degrees, c.keVmax, 40);
        ASSERT_GT(t.Nm, 10) << c.name;
        EXPECT_EQ(partBoundMisses(c.lattice, c.keVmax, expected), c.partBoundMisses) << c.name;
        ASSERT_EQ(std::size_t(t.Nm), expected.size()) << c.name;
        ASSERT_EQ(t.Gmhat.size(), std::size_t(t.Nm));
        // These sizes are asserted, not just expected, because the loop below indexes all three
        // lists up to Nm.
        ASSERT_EQ(t.GmLen.size(), std::size_t(t.Nm));
        ASSERT_EQ(t.hklm.size(), std::size_t(t.Nm));
        EXPECT_TRUE(std::ranges::is_sorted(t.GmLen)) << c.name;
        for (long m = 0; m < t.Nm; ++m) {
            const hklInt& hkl = t.hklm[m];
            const int n = gcf(hkl[0], hkl[1], hkl[2]);
            const auto found = expected.find({hkl[0] / n, hkl[1] / n, hkl[2] / n});
            ASSERT_NE(found, expected.end()) << c.name;
            EXPECT_EQ(found->second, hkl) << c.name;
            Vec3 G = Gof(c.lattice, hkl);
            // normalize3() returns the length G had before and leaves G as a unit vector, so this
            // one call supplies both expected values.
            const double length = normalize3(G);
            EXPECT_NEAR(t.GmLen[m], length, 1e-12 * length);
            EXPECT_LT(diff3(t.Gmhat[m], G), 1e-14);
        }
    }
}

TEST(ReflectionTable, ShortestOfEachDirectionAndBothSigns)
{
    // A cone of pi admits both signs of each direction.
    const table al = makeTable(aluminium(), {0, 0, 1}, M_PI, 20.0);
    const auto has = [](const table& t, const hklInt& hkl) { return std::ranges::find(t.hklm, hkl) != t.hklm.end(); };
    EXPECT_TRUE(has(al, {0, 0, 2}));
    EXPECT_TRUE(has(al, {0, 0, -2}));
    // 004 is allowed in aluminium and, at a length of 6.21, within the limits; it is left out
    // because 002 already stands for its direction.
    EXPECT_FALSE(has(al, {0, 0, 4}));
    // In diamond 001 and 002 are forbidden: 004 stands for the direction.
    const table si = makeTable(silicon(), {0, 0, 1}, M_PI, 20.0);
    EXPECT_TRUE(has(si, {0, 0, 4}));
    EXPECT_TRUE(has(si, {0, 0, -4}));
    EXPECT_FALSE(has(si, {0, 0, 8}));
    // hkl0 (0 0 0) has no direction: every direction passes the cone test.
    EXPECT_EQ(makeTable(silicon(), {0, 0, 0}, 0.1, 20.0).Nm, si.Nm);
}

TEST(ReflectionTable, EmptyWhenNothingQualifiesOrTheCellIsUnusable)
{
    crystalStructure cleared;
    InitCleanCrystalStructure(cleared);
    crystalStructure noGroup = silicon();
    noGroup.SpaceGroup = 0;
    struct Case {
        std::string name;
        crystalStructure lattice;
        double keVmax;
    };
    // At 1.6 keV the upper limit is about 1.498, below Gmin, so the range of lengths is empty.
    const Case cases[] = {
        {"below 1.657 keV", silicon(), 1.6},
        {"negative energy", silicon(), -5.0},
        {"energy not a number", silicon(), std::nan("")},
        {"infinite energy", silicon(), INFINITY},
        {"cleared crystal", cleared, 16.0},
        {"no space group", noGroup, 16.0},
    };
    for (const Case& c : cases) {
        const table t = makeTable(c.lattice, {0, 0, 1}, 1.0, c.keVmax);
        EXPECT_EQ(t.Nm, 0) << c.name;
        EXPECT_TRUE(t.Gmhat.empty() && t.GmLen.empty() && t.hklm.empty()) << c.name;
    }
}

TEST(ReflectionTable, RefusesListsThatAreNotEmpty)
{
    std::vector<Vec3> Gmhat;
    // One filled list is enough for a refusal, and its entry has to survive the call.
    std::vector<double> GmLen = {1.0};
    std::vector<hklInt> hklm;
    testing::internal::CaptureStderr();
    EXPECT_EQ(MakeAllPossibleGvectors(Gmhat, GmLen, hklm, {0, 0, 1}, 1.0, 16.0, silicon()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Gmhat, GmLen, & hklm must be NULL (unallocated space) on entry to MakeAllPossibleGvectors()\n");
    EXPECT_TRUE(Gmhat.empty() && hklm.empty());
    EXPECT_EQ(GmLen, std::vector<double>{1.0});
}

TEST(ReflectionTable, HugeCellIsRefusedBeforeItsBoundsOverflow)
{
    // At 16 keV an index could reach about 14.98 * 1e10 / (2 pi) = 2.4e10, more than a 32-bit int
    // holds, so the size must be judged before converting to int.
    const crystalStructure huge = cubicCrystal(225, 1e10, {{"Al", 0, 0, 0}});
    table t;
    testing::internal::CaptureStderr();
    EXPECT_EQ(MakeAllPossibleGvectors(t.Gmhat, t.GmLen, t.hklm, {0, 0, 1}, 1.0, 16.0, huge), reflectionTableFailed);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("MakeAllPossibleGvectors()"), std::string::npos);
}

// A box of more than 2^31 triples is refused before its walk: silicon at 1e4 keV (|h| up to 8094
// at 67.5 degrees) or at 1e9 keV (a count beyond 64 bits), a 500 A cell at 16 keV, and silicon at
// 796 keV, whose 1291^3 triples lie just above the limit (at 795 keV 1289^3 lie below).
TEST(ReflectionTable, BoxesTooLargeToWalkAreRefused)
{
    const crystalStructure cell500 = makeCrystal(1, {500, 500, 500}, {90, 90, 90}, {{"Cu", 0, 0, 0}});
    // The lattice references stay valid through the loop: a temporary bound to a reference member
    // by brace initialisation lives as long as the array. For cell500 the indices reach about 1192
    // each way, some 1.36e10 triples.
    const struct { const crystalStructure& lattice; double keVmax; } cases[] = {
        {silicon(), 1e4}, {silicon(), 1e9}, {cell500, 16}, {silicon(), 796},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const table t = makeTable(c.lattice, {0, 0, 1}, 1.0, c.keVmax);
        char message[160];
        // The %g must match the format of the message under test, since the whole text is
        // compared: 1e4 appears as 10000 and 1e9 as 1e+09.
        std::snprintf(message, sizeof message, "keVmax=%g keV is too large for this cell, its hkl box holds more than 2147483648 triples in MakeAllPossibleGvectors()\n",
                      c.keVmax);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), message);
        EXPECT_EQ(t.Nm, reflectionTableFailed) << c.keVmax;
        EXPECT_TRUE(t.Gmhat.empty() && t.GmLen.empty() && t.hklm.empty()) << c.keVmax;
    }
}

TEST(ReflectionProperties, EnergyAndIntensityOfTheLowestAllowedOrder)
{
    const crystalStructure al = aluminium();
    double keV, intens;
    reflectionProperties({0.0, 0.0, -1.0}, {0, 0, 2}, al, keV, intens);
    const double G002 = 2.0 * 2.0 * M_PI / 4.05;
    // With the direction at z = -1 the sine of the Bragg angle is 1, so the energy is simply hc /
    // 4.05, about 3.061 keV.
    EXPECT_NEAR(keV, G002 * hc / (4.0 * M_PI), 1e-12);
    double Fre, Fim;
    Fstruct(al, 0, 0, 2, Fre, Fim);
    const double f = 5.0 * std::exp(-3.0 * G002 * G002) + 1.2;
    // 4.05 / 2 is the plane spacing of 002. The intensity is the square of form factor times
    // structure factor times spacing over energy.
    const double amplitude = f * std::hypot(Fre, Fim) * (4.05 / 2.0) / keV;
    EXPECT_NEAR(intens, amplitude * amplitude, 1e-9 * intens);
    // A higher order of the same direction gives the values of the lowest allowed one.
    double keV4, intens4;
    reflectionProperties({0.0, 0.0, -1.0}, {0, 0, 4}, al, keV4, intens4);
    EXPECT_EQ(keV4, keV);
    EXPECT_EQ(intens4, intens);
    // Along the beam the energy is infinite, against it negative; outside [-1, 1] not a number.
    reflectionProperties({1.0, 0.0, 0.0}, {0, 0, 2}, al, keV, intens);
    // The sine is minus the z component, here 0, and dividing by it gives an infinite energy. The
    // amplitude is divided by that energy, hence the intensity 0.
    EXPECT_TRUE(std::isinf(keV));
    EXPECT_EQ(intens, 0.0);
    reflectionProperties({0.0, 0.0, 1.0}, {0, 0, 2}, al, keV, intens);
    EXPECT_LT(keV, 0.0);
    // 1e-15 exceeds the spacing of doubles near 1, so z really lies outside the range of a sine.
    reflectionProperties({0.0, 0.0, -1.0 - 1e-15}, {0, 0, 2}, al, keV, intens);
    EXPECT_TRUE(std::isnan(keV));
}

} // namespace

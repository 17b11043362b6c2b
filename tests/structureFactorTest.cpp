/*
 * Checks structure factors, the allowed-reflection test and the Miller index helpers against
 * crystals from the fixtures. Small wrappers turn calls that write through parameters into plain
 * values, which tables of triples then compare with expected results. Two effects are kept apart:
 * a centring test on the indices alone, and the sum over the atoms, which can cancel even where
 * the centring test passes. Indices near the limits of a long check that parities, remainders and
 * divisors survive overflow.
 */
#include "crystal/lattice.h"
#include "crystalFixtures.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Fstruct returns the atom count n and leaves the real and imaginary sums in re and im. Dividing
// by n squared makes crystals with different cells comparable. The structure needs at least one
// atom; with n = 0 the result is NaN.
double intensityPerAtom(const crystalStructure& lattice, long h, long k, long l)
{
    double re, im;
    const long n = Fstruct(lattice, h, k, l, re, im);
    return (re * re + im * im) / double(n * n);
}

bool allowed(const crystalStructure& lattice, hklTriple hkl)
{
    return allowedHKL(lattice, hkl[0], hkl[1], hkl[2]) == 1;
}

// Takes the triple by value because lowestAllowedHKL changes it in place.
hklTriple lowestAllowed(hklTriple hkl, const crystalStructure& lattice)
{
    lowestAllowedHKL(hkl, lattice);
    return hkl;
}

struct ReflectionCase {
    const char* what;
    hklTriple hkl;
    bool allowed;
};

void expectReflections(const crystalStructure& lattice, std::initializer_list<ReflectionCase> cases)
{
    for (const ReflectionCase& c : cases)
        EXPECT_EQ(allowed(lattice, c.hkl), c.allowed) << c.what << " (" << c.hkl[0] << " " << c.hkl[1] << " " << c.hkl[2] << ")";
}

TEST(StructureFactor, Silicon)
{
    const crystalStructure si = silicon();
    // The two face-centred halves, four atoms of weight 14 each, are 90 degrees out of phase: 2 *
    // 56^2 = 6272, and 6272 / 8^2 = 98. For (2 2 0) all eight are in phase, which gives 14^2 =
    // 196.
    EXPECT_NEAR(intensityPerAtom(si, 1, 1, 1), 98.0, 1e-9);
    EXPECT_NEAR(intensityPerAtom(si, 2, 2, 0), 196.0, 1e-9);
    // Face centring needs indices that are all even or all odd. The second half of the atoms then
    // adds a phase of 90 degrees * (h + k + l): 180 for (2 0 0) and 540 for (2 2 2) cancel, 360
    // for (4 0 0) adds.
    expectReflections(si, {
        {"face centring", {1, 0, 0}, false},
        {"face centring", {1, 1, 0}, false},
        {"face centring", {2, 1, 0}, false},
        {"diamond glide: the atom sum cancels", {2, 0, 0}, false},
        {"diamond glide: the atom sum cancels", {2, 2, 2}, false},
        {"strong", {1, 1, 1}, true},
        {"strong", {2, 2, 0}, true},
        {"strong", {4, 0, 0}, true},
        {"signs", {-1, 1, -1}, true},
        {"F(000)", {0, 0, 0}, true},
    });
}

TEST(StructureFactor, CentringConditions)
{
    const crystalStructure body = cubicCrystal(229, 3.0, {{"Fe", 0, 0, 0}});
    // Body centring keeps an even h + k + l. The negative index matters because -1 % 2 is -1 in
    // C++, so a parity test that compares with 1 would let (-1 0 0) through.
    expectReflections(body, {{"I", {1, 0, 0}, false}, {"I", {-1, 0, 0}, false}, {"I", {1, 1, 0}, true}});
    const crystalStructure cCentred = makeCrystal(65, {3, 4, 5}, {90, 90, 90}, {{"Cu", 0, 0, 0}});
    expectReflections(cCentred, {{"C", {1, 0, 0}, false}, {"C", {1, 1, 0}, true}, {"C", {0, 0, 1}, true}});
    const crystalStructure aCentred = makeCrystal(38, {3, 4, 5}, {90, 90, 90}, {{"Cu", 0, 0, 0}});
    expectReflections(aCentred, {{"A", {0, 1, 0}, false}, {"A", {0, 1, 1}, true}, {"A", {1, 0, 0}, true}});
    // In (2 0 0) the two sublattices are in opposite phase as in silicon, but gallium and arsenic
    // scatter differently, so a remainder is left.
    expectReflections(galliumArsenide(), {{"zincblende", {2, 0, 0}, true}, {"F", {1, 0, 0}, false}});
}

TEST(StructureFactor, RhombohedralCentringOnHexagonalAxes)
{
    const crystalStructure r = hexagonalCrystal(166, 4.0, 20.0, {{"Cu", 0, 0, 0}});
    // The centring test accepts -h+k+l = 3n (obverse) or h-k+l = 3n (reverse). (0 1 1) gives 2 and
    // 0, so it passes and only the atom sum removes it; (1 0 0) gives -1 and 1 and fails both.
    expectReflections(r, {
        {"obverse", {1, 0, 1}, true},
        {"reverse: passes the centring test, the obverse atoms cancel", {0, 1, 1}, false},
        {"neither", {1, 0, 0}, false},
        {"neither", {0, 0, 1}, false},
        {"00l with l = 3n", {0, 0, 3}, true},
        {"00l with l = 3n", {0, 0, 6}, true},
    });
}

TEST(StructureFactor, RhombohedralCentringTestOnlyOnHexagonalAxes)
{
    // A single atom at the origin never cancels in the atom sum, so only the centring test can
    // remove a reflection: on hexagonal axes it keeps the obverse and the reverse reflections, on
    // rhombohedral axes (a = b = c, equal angles) it does not apply.
    const auto singleAtom = [](crystalStructure lattice) {
        lattice.atom.assign(1, atomPosition{0, 29, 0.0, 0.0, 0.0, 1.0, 0.0});
        // Natoms is stored apart from the vector, so it has to be changed together with it.
        lattice.Natoms = 1;
        return lattice;
    };
    const crystalStructure hexagonalAxes = singleAtom(hexagonalCrystal(166, 4.0, 20.0, {{"Cu", 0, 0, 0}}));
    expectReflections(hexagonalAxes, {
        {"obverse", {1, 0, 1}, true},
        {"reverse", {0, 1, 1}, true},
        {"neither", {1, 0, 0}, false},
        {"neither", {0, 0, 1}, false},
        {"neither", {-1, 0, -1}, true},
        {"00l with l = 3n", {0, 0, 3}, true},
    });
    // Same space group, other axes: (1 0 0) fails both 3n conditions yet is allowed here, so the
    // group number alone must not switch the centring test on.
    const crystalStructure rhombohedralAxes = singleAtom(makeCrystal(166, {4, 4, 4}, {80, 80, 80}, {{"Cu", 0, 0, 0}}));
    expectReflections(rhombohedralAxes, {{"no centring test", {1, 0, 0}, true}, {"no centring test", {0, 0, 1}, true}, {"no centring test", {1, 1, 0}, true}});
    const crystalStructure primitive = singleAtom(hexagonalCrystal(164, 4.0, 20.0, {{"Cu", 0, 0, 0}}));
    expectReflections(primitive, {{"P, no centring", {1, 0, 0}, true}, {"P, no centring", {0, 0, 1}, true}});
}

TEST(StructureFactor, IndicesNearTheLimitsOfALong)
{
    // Sums of such indices overflow; their parities and remainders do not.
    const crystalStructure fcc = aluminium();
    EXPECT_EQ(allowed(fcc, {LONG_MAX, LONG_MAX, 0}), false); // k + l odd
    EXPECT_EQ(allowed(fcc, {LONG_MIN, LONG_MAX, LONG_MIN}), false); // h + k odd
    EXPECT_EQ(allowed(cubicCrystal(229, 3.0, {{"Fe", 0, 0, 0}}), {LONG_MAX, LONG_MAX - 1, LONG_MIN}), false);
    const crystalStructure r = hexagonalCrystal(166, 4.0, 20.0, {{"Cu", 0, 0, 0}});
    // Both limits are congruent to 1 modulo 3, so each of the two sums is congruent to 1 as well.
    EXPECT_EQ(allowed(r, {LONG_MIN, LONG_MAX, LONG_MAX}), false); // neither -h+k+l nor h-k+l is 3n
    double re, im;
    EXPECT_EQ(Fstruct(r, LONG_MIN, LONG_MAX, LONG_MAX, re, im), long(r.Natoms));
}

TEST(StructureFactor, TrigonalAndHexagonalCrystalsKeepTheirReflections)
{
    const crystalStructure alumina = corundum();
    expectReflections(alumina, {
        {"corundum, strong", {1, 1, 3}, true},
        {"corundum, c glide", {0, 0, 3}, false},
        {"corundum", {0, 0, 6}, true},
        {"corundum", {1, 0, 4}, true},
    });
    EXPECT_EQ(lowestAllowed({2, 2, 6}, alumina), (hklTriple{1, 1, 3}));
    // Bi2Se3, R-3m on hexagonal axes: (0 0 3) passes the centring test and its atom sum is not 0.
    const crystalStructure bi2se3 = hexagonalCrystal(166, 4.143, 28.636, {{"Bi", 0, 0, 0.4008}, {"Se1", 0, 0, 0}, {"Se2", 0, 0, 0.2117}});
    expectReflections(bi2se3, {{"Bi2Se3", {0, 0, 3}, true}, {"Bi2Se3", {0, 0, 6}, true}, {"Bi2Se3", {0, 0, 1}, false}});
    // Primitive trigonal and hexagonal groups have no centring condition at all.
    const crystalStructure quartz = hexagonalCrystal(154, 4.913, 5.405, {{"Si", 0.4697, 0, 0}, {"O", 0.4135, 0.2669, 0.1191}});
    // The screw axis repeats an atom at thirds of c. For (0 0 1) the phases 0, 120 and 240 degrees
    // sum to zero; for (0 0 3) they are whole turns and add.
    expectReflections(quartz, {{"quartz", {1, 0, 0}, true}, {"quartz, screw axis", {0, 0, 1}, false}, {"quartz", {0, 0, 3}, true}});
    const crystalStructure primitiveTrigonal = hexagonalCrystal(164, 3.0, 5.0, {{"Cd", 0, 0, 0}});
    expectReflections(primitiveTrigonal, {{"P-3m1", {0, 0, 1}, true}, {"P-3m1", {1, 1, 0}, true}});
    const crystalStructure p6mmm = hexagonalCrystal(191, 3.0, 4.0, {{"Mg", 0, 0, 0}});
    expectReflections(p6mmm, {{"P6/mmm", {0, 0, 1}, true}, {"P6/mmm", {1, 1, 1}, true}});
    // hcp: (0 0 1) is extinct through its atom sum alone.
    const crystalStructure hcp = hexagonalCrystal(194, 3.21, 5.21, {{"Mg", 1.0 / 3.0, 2.0 / 3.0, 0.25}});
    // The atoms lie at z = 1/4 and 3/4: phases of 90 and 270 degrees cancel (0 0 1), while 180 and
    // 540 add for (0 0 2).
    expectReflections(hcp, {{"hcp", {0, 0, 1}, false}, {"hcp", {0, 0, 2}, true}, {"hcp", {1, 0, 0}, true}, {"hcp", {1, 0, 1}, true}});
}

TEST(StructureFactor, CountsAndUnusableStructures)
{
    double re, im;
    // The return value is the atom count and says nothing about extinction.
    EXPECT_EQ(Fstruct(silicon(), 2, 0, 0, re, im), 8);
    EXPECT_EQ(re, 0.0); // tiny parts are cleared
    EXPECT_EQ(im, 0.0);
    EXPECT_EQ(Fstruct(silicon(), 1, 0, 0, re, im), 8);

    crystalStructure cleared;
    InitCleanCrystalStructure(cleared);
    EXPECT_EQ(Fstruct(cleared, 1, 1, 1, re, im), 0);
    EXPECT_TRUE(std::isnan(re) && std::isnan(im));
    EXPECT_EQ(allowedHKL(cleared, 0, 0, 0), 0);
    // Nothing is allowed without atoms, so the search ends at its last multiple, 15. A returned
    // triple is therefore no proof of an allowed reflection.
    EXPECT_EQ(lowestAllowed({1, 0, 0}, cleared), (hklTriple{15, 0, 0}));
}

TEST(StructureFactor, AllowedThresholdOfEachBuild)
{
    // A light atom with a small occupancy beside a heavy one: |F|^2 / n^2 lies between the thresholds.
    const crystalStructure lattice = cubicCrystal(1, 4.0, {{"H", 0, 0, 0, 0.01}, {"H", 0.5, 0, 0, 0.2}});
    // The atom at x = 0.5 is in opposite phase: 0.01 - 0.2 = -0.19, and 0.0361 / 2^2 is about
    // 0.009.
    const double perAtom = intensityPerAtom(lattice, 1, 0, 0);
    // The last check tells the builds apart only inside this window, so the test stops if the
    // value leaves it.
    ASSERT_GT(perAtom, 1e-4);
    ASSERT_LT(perAtom, 0.01);
    EXPECT_EQ(allowed(lattice, {1, 0, 0}), !forTessik);
}

TEST(MillerIndices, LowestOrder)
{
    // Triples are divided by the greatest common divisor of their magnitudes, and signs stay. (0 0
    // 0) has no such divisor and must come back unchanged. The row with 2^62 needs a 64-bit long:
    // its divisor is 2^62, which leaves (0 -2 1).
    const struct { hklTriple in, out; } cases[] = {
        {{2, -4, 6}, {1, -2, 3}}, {{0, 0, -4}, {0, 0, -1}}, {{0, 0, 0}, {0, 0, 0}}, {{8, 12, 0}, {2, 3, 0}}, {{3, 5, 7}, {3, 5, 7}},
        // the magnitude of LONG_MIN is no long; large coprime indices come back at once
        {{LONG_MIN, 0, 0}, {-1, 0, 0}}, {{LONG_MIN, LONG_MIN, 0}, {-1, -1, 0}}, {{0, LONG_MIN, 1L << 62}, {0, -2, 1}},
        {{LONG_MAX, LONG_MAX - 1, 0}, {LONG_MAX, LONG_MAX - 1, 0}}, {{LONG_MAX, -LONG_MAX, LONG_MAX}, {1, -1, 1}},
    };
    for (const auto& c : cases) {
        hklTriple hkl = c.in;
        lowestOrderHKL(hkl);
        EXPECT_EQ(hkl, c.out);
    }
}

TEST(MillerIndices, LowestAllowed)
{
    const crystalStructure fcc = aluminium();
    // A temporary bound to the reference member lives as long as the array, because this is braced
    // aggregate initialisation; a constructor in the struct would end that. The search reduces
    // first and then tries multiples: silicon passes over (1 0 0), (2 0 0) and (3 0 0) before (4 0
    // 0).
    const struct { const char* what; const crystalStructure& lattice; hklTriple in, out; } cases[] = {
        {"fcc", fcc, {1, 0, 0}, {2, 0, 0}},
        {"fcc", fcc, {4, 4, 0}, {2, 2, 0}},
        {"fcc", fcc, {3, 3, 3}, {1, 1, 1}},
        {"Si", silicon(), {1, 0, 0}, {4, 0, 0}},
        {"Si", silicon(), {-2, -2, -2}, {-1, -1, -1}},
        // multiples beyond a long are not tried: hkl stays at the last one that was
        {"fcc", fcc, {LONG_MAX, LONG_MAX - 1, 0}, {LONG_MAX, LONG_MAX - 1, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lowestAllowed(c.in, c.lattice), c.out) << c.what;
}

// (2h+1)(2k+1)(2l+1) triples; the limit lies between the odd counts 2^31 - 1 and 2^31 + 1, and a
// count beyond 64 bits saturates instead of wrapping to a small one.
TEST(MillerIndices, BoxOfTriplesAndItsLimit)
{
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    // Bounds (1 2 3) give 3 * 5 * 7 = 105. The row of 1023s is 2047^3: each side is short, yet the
    // product is over the limit, so the limit has to apply to the product.
    const struct { hklTriple bound; std::uint64_t triples; bool walkable; } cases[] = {
        {{0, 0, 0}, 1, true},
        {{1, 2, 3}, 105, true},
        {{0, 0, 1073741823}, 2147483647, true},
        {{0, 0, 1073741824}, 2147483649, false},
        {{1023, 1023, 1023}, 8577357823, false},
        {{1L << 20, 1L << 20, 1L << 20}, 9223385231000600577u, false}, // (2^21 + 1)^3, below 2^64
        {{1L << 21, 1L << 21, 1L << 21}, most, false},                  // about 2^66
        {{LONG_MAX, LONG_MAX, LONG_MAX}, most, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hklBoxTriples(c.bound), c.triples) << c.bound[0] << " " << c.bound[1] << " " << c.bound[2];
        EXPECT_EQ(hklBoxWalkable(c.bound), c.walkable) << c.bound[0] << " " << c.bound[1] << " " << c.bound[2];
    }
}

} // namespace

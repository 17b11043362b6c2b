/*
 * Checks the crystal record and what is derived from it: cell matrices and volume, spacings,
 * expansion of atom types into atoms, density, printing, copying and the forcing of cell constants
 * to a lattice system. Records come from the fixtures already derived. A test that then changes an
 * input calls the matching derivation again before it looks at the result, and some tests leave a
 * record inconsistent on purpose. Where the two builds differ, forTessik or CRYSTAL_TESSIK selects
 * the expected values.
 */
#include "crystal/lattice.h"
#include "crystalFixtures.h"
#include "matrixHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

std::string printed(const crystalStructure& lattice)
{
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&text, &size);
    print_crystalStructure(stream, lattice);
    // The buffer and its size are settled by closing the stream, so the string may be built only
    // afterwards. The buffer belongs to the caller and is freed below.
    std::fclose(stream);
    std::string result(text, size);
    std::free(text);
    return result;
}

TEST(CrystalRecord, InitClearsEverything)
{
    // Starting from a filled record shows that the old lattice, atoms and operations really go.
    crystalStructure lattice = aluminium();
    lattice.desc = "something";
    InitCleanCrystalStructure(lattice);
    EXPECT_TRUE(lattice.desc.empty());
    EXPECT_EQ(lattice.direct, Mat33{});
    EXPECT_EQ(lattice.recip, Mat33{});
    EXPECT_EQ(lattice.T, identity33);
    // Nanometres are the default unit, so code that works in angstrom has to set 1e10 after
    // clearing.
    EXPECT_EQ(lattice.lengthUnit, 1e9);
    EXPECT_EQ(lattice.SpaceGroup, 0);
    EXPECT_EQ(lattice.Ntypes, 0u);
    EXPECT_EQ(lattice.Natoms, 0u);
    EXPECT_TRUE(lattice.atomTypes.empty() && lattice.atom.empty());
    EXPECT_EQ(lattice.equiv.SG, 0);
    EXPECT_EQ(lattice.equiv.N, 0);
    EXPECT_TRUE(lattice.equiv.equivXYZM.empty() && lattice.equiv.equivXYZB.empty());
}

TEST(CrystalRecord, PrintedSummary)
{
    crystalStructure lattice = galliumArsenide();
    lattice.atomTypes[1].occ = 0.5;
    lattice.atomTypes[1].Debye = 0.25;
    lattice.desc = "GaAs test";
    lattice.alphaT = 5.7e-6;
    // Atoms carry their own copies of occupancy and Debye value, so the change to the type shows
    // in the atom table only after a new expansion. The density is not derived again: the expected
    // 5.31761 is still that of fully occupied sites.
    setAtomXYZs(lattice);
    const std::string atomsHead = forTessik ? "\nactual atoms are:\n" : "\nthere are 8 actual atoms, they are:\n";
    // Lengths are held in angstrom but printed in nanometres: 5.65325 becomes 0.565325, the volume
    // is its cube, 0.180674, and the reciprocal diagonal is 2 pi / 0.565325 = 11.114289.
    const std::string expected =
        "'GaAs test'   \tSpace Group = 216   F-43m       Vc = 0.180674 (nm^3)       density = 5.31761 (g/cm^3)"
        "     coefficient of thermal expansion is 5.7e-06\n"
        "lattice constants  { 0.565325nm, 0.565325nm, 0.565325nm,   90\u00b0, 90\u00b0, 90\u00b0 }\n"
        "\natom types:\n"
        "         Z        x         y         z     mult     occ      Debye\n"
        "   Ga   31    (0.00000   0.00000   0.00000)   4     1.000       0\n"
        "   As   33    (0.25000   0.25000   0.25000)   4     0.500       0.25\n"
        + atomsHead +
        "  Z        x         y         z          occ     type    Debye\n"
        " 31    (0.00000   0.00000   0.00000)     1.000      0       0\n"
        " 31    (0.00000   0.50000   0.50000)     1.000      0       0\n"
        " 31    (0.50000   0.00000   0.50000)     1.000      0       0\n"
        " 31    (0.50000   0.50000   0.00000)     1.000      0       0\n"
        " 33    (0.25000   0.25000   0.25000)     0.500      1       0.25\n"
        " 33    (0.25000   0.75000   0.75000)     0.500      1       0.25\n"
        " 33    (0.75000   0.75000   0.25000)     0.500      1       0.25\n"
        " 33    (0.75000   0.25000   0.75000)     0.500      1       0.25\n"
        "\n"
        "                a               b               c   (nm)\n"
        "direct     +0.5653250      +0.0000000      +0.0000000\n"
        "lattice    +0.0000000      +0.5653250      +0.0000000\n"
        "           +0.0000000      +0.0000000      +0.5653250\n"
        "\n                a*              b*              c*  (1/nm)\n"
        "recip     +11.114289        +0.000000       +0.000000\n"
        "lattice    +0.000000       +11.114289       +0.000000\n"
        "           +0.000000        +0.000000      +11.114289\n";
    EXPECT_EQ(printed(lattice), expected);
}

TEST(CrystalRecord, PrintedSummaryOptionalParts)
{
    // One fully occupied type without a description: the first line then begins with tabs, and the
    // type and occupancy columns are left out.
    const std::string plain = printed(cubicCrystal(225, 4.05, {{"Al", 0, 0, 0}}));
    EXPECT_EQ(plain.substr(0, 3), "\t\t\t");
    EXPECT_EQ(plain.find("     type"), std::string::npos);
    EXPECT_EQ(plain.find("occ"), std::string::npos);
    EXPECT_EQ(plain.find("Uncoventional"), std::string::npos);

    // 60 actual atoms in P2/m: 50 are listed. No element, so no density either.
    crystalStructure many = makeCrystal(10, {4, 5, 6}, {90, 100, 90}, {});
    // The site lies on no symmetry element of P2/m, so each of the 15 types has 4 images, 60 atoms
    // in total. Identical sites of different types are not merged with each other.
    many.atomTypes.assign(15, atomType{"Q", 0, 0.1, 0.2, 0.3, 1.0, 0.0});
    many.Ntypes = 15;
    setAtomXYZs(many);
    // Atomic number 0 has no mass, so this is NaN and the summary leaves the density out.
    many.density = densityOfCrystalStructure(many);
    ASSERT_EQ(many.Natoms, 60u);
    const std::string text = printed(many);
    EXPECT_EQ(text.find("density"), std::string::npos);
    EXPECT_EQ(text.find("No Atoms Defined"), std::string::npos);
    std::size_t atomRows = 0;
    // Coordinates open with this text in the type table and in the atom table alike, so the count
    // is 15 type rows plus the 50 atoms listed. Both builds stop at 50, but one of them prints no
    // notice about it.
    for (std::size_t at = text.find("    (0."); at != std::string::npos; at = text.find("    (0.", at + 1))
        ++atomRows;
    EXPECT_EQ(atomRows, 15u + 50u);
    EXPECT_EQ(text.find("     ... only showing the first 50\n") != std::string::npos, !forTessik);

    crystalStructure none = cubicCrystal(225, 4.05, {});
    // Set after the derivation, so it affects just the printout; T is still the identity from the
    // clearing.
    none.Unconventional = 1;
    const std::string unconventional = printed(none);
    EXPECT_NE(unconventional.find("No Atoms Defined\n"), std::string::npos);
    EXPECT_NE(unconventional.find("\rusing an Uncoventional Cell, the transform is:\n\t\t+1.000\t\t+0.000\t\t+0.000\n"
                                  "\tT =\t+0.000\t\t+1.000\t\t+0.000\n"),
              std::string::npos);
}

TEST(CellGeometry, ReciprocalTimesDirectIsTwoPi)
{
    const struct { const char* name; Vec3 lengths, angles; } cells[] = {
        {"triclinic", {5.1, 6.2, 7.3}, {81, 95, 103}},
        {"monoclinic", {4.2, 5.3, 6.4}, {90, 107.5, 90}},
        {"hexagonal", {4.7602, 4.7602, 12.9933}, {90, 90, 120}},
        {"cubic", {5.43102, 5.43102, 5.43102}, {90, 90, 90}},
    };
    for (const auto& cell : cells) {
        const crystalStructure lattice = makeCrystal(1, cell.lengths, cell.angles, {});
        // The columns of direct are a, b, c and those of recip are a*, b*, c*, so entry [i][j] is
        // the dot product of reciprocal vector i with direct vector j: 2 pi where they belong
        // together, 0 elsewhere.
        const Mat33 p = product(transposed(lattice.recip), lattice.direct);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(p[i][j], i == j ? 2.0 * M_PI : 0.0, 1e-13) << cell.name;
        // c along +z and b in the y-z plane
        EXPECT_EQ(lattice.direct[0][2], 0.0) << cell.name;
        EXPECT_EQ(lattice.direct[1][2], 0.0) << cell.name;
        EXPECT_EQ(lattice.direct[0][1], 0.0) << cell.name;
        // The absolute value leaves the handedness of the axes out of the comparison.
        EXPECT_NEAR(std::fabs(determinant33(lattice.direct)), lattice.Vc, 1e-10) << cell.name;
    }
}

TEST(CellGeometry, VolumesAndSpacingsAgreeWithAnIndependentCalculation)
{
    // Reference values from gemmi.UnitCell(...).volume and .calculate_d.
    const crystalStructure triclinic = makeCrystal(1, {5.1, 6.2, 7.3}, {81, 95, 103}, {});
    EXPECT_NEAR(triclinic.Vc, 221.8168438214708, 1e-10);
    const struct { Vec3 hkl; double d; } spacings[] = {
        {{1, 0, 0}, 4.96203753163065}, {{0, 1, 0}, 5.98077217645036}, {{0, 0, 1}, 7.199605882091737},
        {{1, 1, 1}, 3.1812208331799794}, {{1, -2, 3}, 1.7013366685593851}, {{-2, 1, 4}, 1.5434584195674577},
        {{3, 3, -1}, 1.1342640892196432},
    };
    // The temperature has no effect here, since these crystals have no thermal expansion
    // coefficient.
    for (const auto& s : spacings)
        EXPECT_NEAR(dSpacing(triclinic, s.hkl[0], s.hkl[1], s.hkl[2], 22.5), s.d, 1e-12);

    const crystalStructure monoclinic = makeCrystal(3, {4.2, 5.3, 6.4}, {90, 107.5, 90}, {});
    EXPECT_NEAR(monoclinic.Vc, 135.87033167139543, 1e-10);
    EXPECT_NEAR(dSpacing(monoclinic, 2, 1, -3, 22.5), 1.6246080538014174, 1e-12);
    EXPECT_NEAR(corundum().Vc, 254.97670093423974, 1e-10);
    EXPECT_NEAR(dSpacing(corundum(), 1, 0, 4, 22.5), 2.551432695291898, 1e-12);
}

TEST(CellGeometry, CubicCellIsExactlyDiagonal)
{
    const crystalStructure lattice = aluminium();
    const double r = 2.0 * M_PI / 4.05;
    EXPECT_EQ(lattice.direct, (Mat33{{{4.05, 0, 0}, {0, 4.05, 0}, {0, 0, 4.05}}}));
    EXPECT_NEAR(lattice.Vc, 66.430125, 1e-12);
    // The tolerance of 0 off the diagonal demands exact zeros, with no rounding residue from the
    // cosine of 90 degrees.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(lattice.recip[i][j], i == j ? r : 0.0, i == j ? 1e-15 : 0.0);
    EXPECT_NEAR(r, 1.5514038, 1e-7);
}

TEST(CellGeometry, ConstantsThatFormNoCellGiveNoLattice)
{
    // Angles of 100, 100 and 170 sum to 370, more than a full turn, and 60 + 60 = 120 leaves the
    // three edges in one plane. An edge of 1e-103 gives a volume of 1e-309, still above 0, but 2
    // pi divided by it exceeds the largest double.
    const struct { const char* name; Vec3 lengths, angles; } cells[] = {
        {"NaN length", {nan, 4, 4}, {90, 90, 90}},
        {"infinite length", {4, inf, 4}, {90, 90, 90}},
        {"zero length", {4, 4, 0}, {90, 90, 90}},
        {"negative length", {-4, 4, 4}, {90, 90, 90}},
        {"NaN angle", {4, 4, 4}, {90, nan, 90}},
        {"infinite angle", {4, 4, 4}, {inf, 90, 90}},
        {"angles that close no cell", {4, 4, 4}, {100, 100, 170}},
        {"flat cell", {4, 4, 4}, {60, 60, 120}},
        {"zero angle", {4, 4, 4}, {0, 90, 90}},
        {"a volume that underflows to 0", {1e-200, 1e-200, 1e-200}, {90, 90, 90}},
        {"a reciprocal lattice that overflows", {1e-103, 1e-103, 1e-103}, {90, 90, 90}},
        {"a volume that overflows", {1e200, 1e200, 1e200}, {90, 90, 90}},
    };
    for (const auto& cell : cells) {
        // The record starts with a valid lattice, so the zeros below prove that a failed
        // derivation wipes the earlier result and does not leave it standing.
        crystalStructure lattice = makeCrystal(225, {4, 4, 4}, {90, 90, 90}, {{"Al", 0, 0, 0}});
        lattice.a = cell.lengths[0];
        lattice.b = cell.lengths[1];
        lattice.c = cell.lengths[2];
        lattice.alpha = cell.angles[0] * M_PI / 180.0;
        lattice.beta = cell.angles[1] * M_PI / 180.0;
        lattice.gamma = cell.angles[2] * M_PI / 180.0;
        EXPECT_EQ(UpdateInternalsOfCrystalStructure(lattice), 1) << cell.name;
        EXPECT_EQ(lattice.direct, Mat33{}) << cell.name;
        EXPECT_EQ(lattice.recip, Mat33{}) << cell.name;
        EXPECT_EQ(lattice.Vc, 0.0) << cell.name;
        EXPECT_TRUE(std::isnan(lattice.density)) << cell.name;
        // The matrix step reports the failure by itself as well, not just through the full
        // derivation.
        EXPECT_EQ(setDirectRecip(lattice), 1) << cell.name;
    }
    crystalStructure valid = aluminium();
    EXPECT_EQ(setDirectRecip(valid), 0);
}

TEST(CellGeometry, ThermalCorrectionOfSpacings)
{
    crystalStructure lattice = aluminium();
    const double d111 = 4.05 / std::sqrt(3.0);
    EXPECT_NEAR(dSpacing(lattice, 1, 1, 1, 100.0), d111, 1e-12);
    EXPECT_NEAR(d111, 2.33827, 1e-5);
    lattice.alphaT = 2e-5;
    // The reference temperature is 22.5 degrees, so 122.5 is 100 degrees above it and the factor
    // is 1 + 2e-5 * 100 = 1.002.
    EXPECT_NEAR(dSpacing(lattice, 1, 1, 1, 122.5), d111 * (1.0 + 2e-3), 1e-12);
    // No correction is applied at absolute zero, although the formula would give a factor of about
    // 0.994.
    EXPECT_NEAR(dSpacing(lattice, 1, 1, 1, -273.15), d111, 1e-12);
    // A coefficient this large is ignored; applied, it would stretch the spacing elevenfold.
    lattice.alphaT = 0.1;
    EXPECT_NEAR(dSpacing(lattice, 1, 1, 1, 122.5), d111, 1e-12);
#ifdef CRYSTAL_TESSIK
    lattice.alphaT = 2e-5;
    EXPECT_NEAR(dSpacing(lattice, 1, 1, 1), d111, 1e-12); // without a temperature, no correction
#endif
}

TEST(Groups, LatticeSystem)
{
    // Both ends of each system's range of groups are listed, then the two numbers just outside 1
    // to 230, which give -1.
    const struct { int group, system; } cases[] = {
        {1, 0}, {2, 0}, {3, 1}, {15, 1}, {16, 2}, {74, 2}, {75, 3}, {142, 3},
        {143, 4}, {167, 4}, {168, 5}, {194, 5}, {195, 6}, {230, 6}, {0, -1}, {231, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(latticeSystem(c.group), c.system) << c.group;
    EXPECT_STREQ(latticeNames[4], "Trigonal");
}

TEST(Elements, AtomicNumberFromLabel)
{
    // Letter case is ignored, so "CO" is cobalt and not carbon with oxygen. A digit, a sign or a
    // byte of a UTF-8 letter ends the symbol, which makes "S" followed by such a letter sulfur.
    // Labels that match no element give 0.
    const struct { const char* label; int Z; } cases[] = {
        {"Fe", 26}, {"fe", 26}, {"FE", 26}, {"Fe3+", 26}, {"Si1", 14}, {"O2-", 8}, {"Ds", 110},
        {"Mt", 109}, {"CO", 27}, {"H", 1}, {"B", 5}, {"Xx", 0}, {"", 0}, {"1Si", 0},
        {"\xc3\xa9", 0}, {"S\xc3\xa9", 16},
    };
    for (const auto& c : cases)
        EXPECT_EQ(atomicNumber(c.label), c.Z) << c.label;
}

TEST(Elements, MultiplicityOfAtomType)
{
    // In group 225 the origin has 4 images and the quarter position 8, together 12 atoms. Indexes
    // before and past the two types give -1.
    const crystalStructure lattice = cubicCrystal(225, 4.0, {{"Na", 0, 0, 0}, {"F", 0.25, 0.25, 0.25}});
    EXPECT_EQ(lattice.Natoms, 12u);
    EXPECT_EQ(multiplicityOfAtomType(0, lattice), 4);
    EXPECT_EQ(multiplicityOfAtomType(1, lattice), 8);
    EXPECT_EQ(multiplicityOfAtomType(-1, lattice), -1);
    EXPECT_EQ(multiplicityOfAtomType(2, lattice), -1);
}

TEST(CrystalRecord, CopyIsDeepAndReplacesWhatTheDestinationHeld)
{
    const crystalStructure src = cubicCrystal(225, 4.0, {{"Na", 0, 0, 0}, {"F", 0.25, 0.25, 0.25}});
    // The destination holds more types and more atoms than the source, so leftovers of the old
    // contents would show up in the sizes.
    crystalStructure dest = cubicCrystal(227, 5.0, {{"Si", 0, 0, 0}, {"C", 0.1, 0.2, 0.3}, {"Ge", 0.3, 0.1, 0.2}});
    ASSERT_EQ(dest.Ntypes, 3u);
    ASSERT_GT(dest.Natoms, 20u);
    copyCrystalStructure(dest, src);
    EXPECT_EQ(dest.Ntypes, 2u);
    EXPECT_EQ(dest.atomTypes.size(), 2u);
    EXPECT_EQ(dest.Natoms, 12u);
    EXPECT_EQ(dest.atom.size(), 12u);
    EXPECT_EQ(dest.equiv.SG, 225);
    EXPECT_EQ(dest.equiv.N, src.equiv.N);
    EXPECT_EQ(dest.equiv.equivXYZM, src.equiv.equivXYZM);
    EXPECT_EQ(dest.equiv.equivXYZB, src.equiv.equivXYZB);
    EXPECT_EQ(dest.recip, src.recip);
    EXPECT_EQ(dest.atomTypes[1].label, "F");
    EXPECT_EQ(dest.atom[11].x, src.atom[11].x);
    EXPECT_EQ(dest.density, src.density);

    // Copying a record onto itself must not clear it before reading from it.
    copyCrystalStructure(dest, dest);
    EXPECT_EQ(dest.Natoms, 12u);
    EXPECT_EQ(dest.atom.size(), 12u);
    EXPECT_EQ(dest.atomTypes[1].label, "F");
    EXPECT_EQ(dest.equiv.N, 192);

    crystalStructure cleared;
    InitCleanCrystalStructure(cleared);
    // An empty source empties the destination, operations included.
    copyCrystalStructure(dest, cleared);
    EXPECT_EQ(dest.Ntypes, 0u);
    EXPECT_EQ(dest.Natoms, 0u);
    EXPECT_EQ(dest.equiv.N, 0);
    EXPECT_TRUE(dest.equiv.equivXYZM.empty());
}

TEST(CrystalRecord, ReleaseAndRefill)
{
    crystalStructure lattice = silicon();
    freeCrystalStructure(lattice);
    EXPECT_EQ(lattice.Natoms, 0u);
    EXPECT_EQ(lattice.equiv.N, 0);
    EXPECT_EQ(lattice.lengthUnit, 1e9);
    freeCrystalStructure(lattice); // releasing a cleared record does nothing
    copyCrystalStructure(lattice, galliumArsenide());
    EXPECT_EQ(lattice.Natoms, 8u);
    // Changing the number alone leaves the operations of the previous group in the record; the
    // derivation below must replace them.
    lattice.SpaceGroup = 225;
    UpdateInternalsOfCrystalStructure(lattice); // a second derivation replaces the first
    EXPECT_EQ(lattice.equiv.SG, 225);
    EXPECT_EQ(lattice.Natoms, 12u); // As at 1/4 1/4 1/4 now has 8 images
    EXPECT_EQ(lattice.equiv.N, 192);
}

TEST(AtomExpansion, CountsAndOrder)
{
    const crystalStructure al = aluminium();
    ASSERT_EQ(al.Natoms, 4u);
    // Exact comparison works because 0 and 0.5 have exact binary forms. The order matters too, as
    // the printed atom table follows it.
    const Vec3 expected[] = {{0, 0, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ((Vec3{al.atom[i].x, al.atom[i].y, al.atom[i].z}), expected[i]) << i;
        EXPECT_EQ(al.atom[i].Z, 13);
        EXPECT_EQ(al.atom[i].type, 0);
    }
    // Eight atoms depend on the origin setting of group 227: with the origin at the inversion
    // centre, an atom at 0, 0, 0 would have 16 images.
    EXPECT_EQ(silicon().Natoms, 8u);
    EXPECT_EQ(galliumArsenide().Natoms, 8u);
    const crystalStructure alumina = corundum();
    EXPECT_EQ(alumina.Natoms, 30u);
    EXPECT_EQ(multiplicityOfAtomType(0, alumina), 12);
    EXPECT_EQ(multiplicityOfAtomType(1, alumina), 18);

    // The second atom of the diamond basis must be stored as exactly 0.25, with no rounding left
    // over from the operations.
    bool quarter = false;
    for (const atomPosition& p : silicon().atom)
        quarter = quarter || (p.x == 0.25 && p.y == 0.25 && p.z == 0.25);
    EXPECT_TRUE(quarter);
    for (const crystalStructure& lattice : {silicon(), alumina})
        for (const atomPosition& p : lattice.atom)
            for (double v : {p.x, p.y, p.z})
                EXPECT_TRUE(v >= 0.0 && v < 1.0) << v;
}

TEST(AtomExpansion, WithoutAtomTypesTheLatticePointsRemain)
{
    // With no types, the origin is expanded in their place, which leaves the 4 points of the
    // face-centred lattice with atomic number 0. Ntypes stays 0, and the density is NaN.
    const crystalStructure lattice = cubicCrystal(225, 4.05, {});
    EXPECT_EQ(lattice.Ntypes, 0u);
    ASSERT_EQ(lattice.Natoms, 4u);
    for (const atomPosition& p : lattice.atom) {
        EXPECT_EQ(p.type, 0);
        EXPECT_EQ(p.Z, 0);
        EXPECT_EQ(p.occ, 1.0);
    }
    EXPECT_TRUE(std::isnan(lattice.density));
}

TEST(AtomExpansion, ReductionIntoTheCell)
{
    // The tiny negative value is the hard case: -1e-17 + 1 rounds to exactly 1.0, which lies
    // outside the half-open cell and must become 0. Group 1 adds no images, so the stored value is
    // the reduced input itself.
    const struct { double x, stored; } cases[] = {{-0.25, 0.75}, {1.0, 0.0}, {-1e-17, 0.0}, {2.5, 0.5}};
    for (const auto& c : cases) {
        const crystalStructure lattice = cubicCrystal(1, 4.0, {{"Cu", c.x, 0, 0}});
        ASSERT_EQ(lattice.Natoms, 1u);
        EXPECT_EQ(lattice.atom[0].x, c.stored) << c.x;
    }
}

TEST(AtomExpansion, ImagesCloserThanTheToleranceAreOneSite)
{
    // P-1 maps x to -x: about the centre at (1/2, 1/2, 1/2) the two images come close, and so they
    // do about the origin, across the cell edge (0.004 and 0.996 are 0.008 apart).
    const struct { Vec3 site; unsigned long natoms; } cases[] = {
        {{0.01, 0.5, 0.5}, 2}, // 0.02 apart across the edge: beyond both tolerances
#ifdef CRYSTAL_TESSIK
        // the sum of the fractional differences must stay below 0.001
        {{0.5003, 0.5001, 0.5}, 1},
        {{0.504, 0.5, 0.5}, 2},
        {{0.0003, 0.0001, 0.9999}, 1},
        {{0.004, 0.5, 0.5}, 2},
#else
        // 0.1 angstrom along each edge of a 10 angstrom cell
        {{0.504, 0.5, 0.5}, 1},
        {{0.504, 0.5, 0.506}, 2},
        {{0.004, 0.5, 0.5}, 1},
        {{0.996, 0.003, 0.999}, 1},
#endif
    };
    // Worked through for the 10 angstrom cell: x = 0.504 has its image at 0.496, 0.08 angstrom
    // away and thus merged, while z = 0.506 is 0.12 from its image and splits the site. In tessik,
    // 0.5003 and 0.5001 differ from their images by 0.0006 and 0.0002, a sum of 0.0008 below its
    // limit.
    for (const auto& c : cases)
        EXPECT_EQ(cubicCrystal(2, 10.0, {{"Cu", c.site[0], c.site[1], c.site[2]}}).Natoms, c.natoms) << c.site[0] << " " << c.site[1] << " " << c.site[2];
}

TEST(AtomExpansion, ToleranceAlongEachEdgeOfItsOwnLength)
{
    // a = 2, b = 10, c = 40 angstrom: 0.1 angstrom is 0.05, 0.01 and 0.0025 of the three edges.
    // P-1 images of a site near the origin lie across the cell edge, twice the site's offset away.
    const struct { Vec3 site; unsigned long orvaneAtoms, tessikAtoms; } cases[] = {
        {{0.02, 0.004, 0.001}, 1, 2},   // 0.04, 0.008, 0.002: inside each edge's own limit
        {{0.026, 0.0, 0.0}, 2, 2},      // 0.052 along a
        {{0.0, 0.0051, 0.0}, 2, 2},     // 0.0102 along b
        {{0.0, 0.0, 0.0013}, 2, 2},     // 0.0026 along c
        {{0.0002, 0.0001, 0.0001}, 1, 1}, // a sum of 0.0008
        {{0.0003, 0.0002, 0.0001}, 1, 2}, // a sum of 0.0012
    };
    for (const auto& c : cases) {
        const crystalStructure lattice = makeCrystal(2, {2, 10, 40}, {90, 90, 90}, {{"Cu", c.site[0], c.site[1], c.site[2]}});
        // The first row is 0.08 angstrom from its image along each of the three edges. That is a
        // distance of about 0.14, yet one site in orvane, since its limit applies edge by edge.
        // For tessik the fractions add up to 0.04 + 0.008 + 0.002 = 0.05, far above 0.001.
        EXPECT_EQ(lattice.Natoms, forTessik ? c.tessikAtoms : c.orvaneAtoms) << c.site[0] << " " << c.site[1] << " " << c.site[2];
    }
}

TEST(AtomExpansion, AnAtomTypedBesideASpecialPositionStaysOneSite)
{
    // Taken as a general point of its axis, such an atom would have 24 images instead of 4, and
    // the density would be six times too high.
    for (double x : {0.0001, 0.9999, -0.0001}) {
        const crystalStructure al = cubicCrystal(225, 4.05, {{"Al", x, 0, 0}});
        EXPECT_EQ(al.Natoms, 4u) << x;
        EXPECT_NEAR(al.density, 2.698, 1e-3) << x;
    }
}

TEST(AtomExpansion, UnconventionalCellTransformsPositions)
{
    crystalStructure lattice = cubicCrystal(1, 4.0, {{"Cu", 0.2, 0.4, 0.6}});
    lattice.Unconventional = 1;
    // Swaps x and y and turns z round, so 0.2, 0.4, 0.6 becomes 0.4, 0.2, -0.6. The transform
    // comes after the reduction into the cell: its result may be negative and is kept that way.
    lattice.T = {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};
    // The fixture expanded the atoms before T was set, so the expansion has to be repeated.
    setAtomXYZs(lattice);
    ASSERT_EQ(lattice.Natoms, 1u);
    EXPECT_EQ((Vec3{lattice.atom[0].x, lattice.atom[0].y, lattice.atom[0].z}), (Vec3{0.4, 0.2, -0.6}));
}

TEST(AtomExpansionDeathTest, OperationsMustMatchTheGroup)
{
    crystalStructure lattice = aluminium();
    // The record now names group 227 but still holds the 192 operations of 225. Expanding with
    // them would give wrong atoms without a sign, so the process ends instead.
    lattice.SpaceGroup = 227;
    // The statement runs in a child process, which lets this test go on after the exit. The text
    // is a regular expression, hence the escaped parentheses, and must match the message letter
    // for letter.
    EXPECT_EXIT(setAtomXYZs(lattice), testing::ExitedWithCode(1),
                "the equivOpsStructure has not been set in setAtomXYZs\\(SG=227, eqiv.SG=225, eqiv.N=192\\)");
    lattice.SpaceGroup = 0;
    EXPECT_EXIT(UpdateInternalsOfCrystalStructure(lattice), testing::ExitedWithCode(1), "Bad Space Group = 0");
}

TEST(CrystalRecord, CountsThatDisagreeWithTheirArraysAreSafe)
{
    // More atom types and atoms counted than held: nothing is read beyond the arrays.
    crystalStructure overCounted = galliumArsenide();
    // The arrays hold 2 types and 8 atoms. Loops have to stop at the array sizes, and sums over
    // atoms are refused: the structure factor reports 0 atoms with NaN parts, the reflection
    // counts as not allowed, and the density is NaN.
    overCounted.Ntypes = 5;
    overCounted.Natoms = 60;
    const std::string text = printed(overCounted);
    EXPECT_NE(text.find("   As   33"), std::string::npos);
    double re, im;
    EXPECT_EQ(Fstruct(overCounted, 1, 1, 1, re, im), 0);
    EXPECT_TRUE(std::isnan(re) && std::isnan(im));
    EXPECT_EQ(allowedHKL(overCounted, 1, 1, 1), 0);
    EXPECT_TRUE(std::isnan(densityOfCrystalStructure(overCounted)));

    // Fewer counted than held: the count no longer describes the sum.
    crystalStructure underCounted = galliumArsenide();
    underCounted.Natoms = 2;
    EXPECT_EQ(Fstruct(underCounted, 1, 1, 1, re, im), 0);
    EXPECT_TRUE(std::isnan(densityOfCrystalStructure(underCounted)));
    // For comparison, the consistent record returns its 8 atoms.
    EXPECT_EQ(Fstruct(galliumArsenide(), 1, 1, 1, re, im), 8);
}

TEST(Density, KnownCrystals)
{
    const struct { const char* name; crystalStructure lattice; double density; } cases[] = {
        {"Al", aluminium(), 2.698},
        {"Si", silicon(), 2.329},
        {"Ge", cubicCrystal(227, 5.6579, {{"Ge", 0, 0, 0}}), 5.328},
        {"GaAs", galliumArsenide(), 5.318},
        {"Al2O3", corundum(), 3.984},
    };
    // The tolerance is relative, 0.05 percent, or about 0.0013 for aluminium.
    for (const auto& c : cases)
        EXPECT_NEAR(c.lattice.density, c.density, 0.0005 * c.density) << c.name;
    EXPECT_NEAR(aluminium().density, 2.6978, 1e-4);
    EXPECT_NEAR(cubicCrystal(227, 5.43102088, {{"Si", 0, 0, 0}}).density, 2.32904, 1e-5);
}

TEST(Density, UnknownMassesGiveNaN)
{
    EXPECT_TRUE(std::isnan(cubicCrystal(225, 4.0, {{"Xx", 0, 0, 0}}).density));
    crystalStructure lattice = aluminium();
    // Atomic number 110 is known as a label but has no mass here, and one such atom is enough to
    // make the whole density NaN.
    lattice.atom[2].Z = 110;
    EXPECT_TRUE(std::isnan(densityOfCrystalStructure(lattice)));
}

TEST(ForceLattice, ConstantsFollowTheLatticeSystem)
{
    // The constants contradict the cubic group on purpose: b and c must take the value of a, the
    // angles must become right angles, and the volume must be derived anew as 4 * 4 * 4 = 64.
    crystalStructure cubic = makeCrystal(225, {4, 5, 6}, {80, 90, 100}, {{"Al", 0, 0, 0}});
    EXPECT_EQ(ForceLatticeToStructure(cubic), 0);
    EXPECT_EQ((Vec3{cubic.a, cubic.b, cubic.c}), (Vec3{4, 4, 4}));
    EXPECT_EQ((Vec3{cubic.alpha, cubic.beta, cubic.gamma}), (Vec3{M_PI / 2, M_PI / 2, M_PI / 2}));
    EXPECT_NEAR(cubic.Vc, 64.0, 1e-12);

    // Group 166 can be described on two sets of axes, and the angles given decide. These do not
    // fit hexagonal axes, so the cell is taken as rhombohedral, with a and alpha setting the rest.
    crystalStructure rhombohedral = makeCrystal(166, {4, 5, 6}, {60, 70, 80}, {});
    EXPECT_EQ(ForceLatticeToStructure(rhombohedral), 0);
    EXPECT_EQ((Vec3{rhombohedral.b, rhombohedral.c}), (Vec3{4, 4}));
    EXPECT_EQ(rhombohedral.beta, rhombohedral.alpha);
    EXPECT_EQ(rhombohedral.gamma, rhombohedral.alpha);

    // An angle of 120 degrees within rounding selects hexagonal axes: c keeps its own length, and
    // gamma is set to exactly 2 pi / 3.
    crystalStructure trigonal = makeCrystal(166, {4, 5, 12}, {90, 90, 120.0000000001}, {});
    EXPECT_EQ(ForceLatticeToStructure(trigonal), 0);
    EXPECT_EQ((Vec3{trigonal.b, trigonal.c, trigonal.gamma}), (Vec3{4, 12, 2 * M_PI / 3}));

    // The other lattice systems: what each keeps of a = 4, b = 5, c = 6 and angles 80, 95, 110.
    const double right = M_PI / 2, obtuse = 95 * M_PI / 180;
    // The kept angles are compared exactly, which works because they are written with the same
    // order of operations as in makeCrystal: degrees times pi, then divided by 180.
    const struct { int group; Vec3 lengths, angles; } systems[] = {
        {194, {4, 4, 6}, {right, right, 2 * M_PI / 3}},            // hexagonal
        {139, {4, 4, 6}, {right, right, right}},                   // tetragonal
        {62, {4, 5, 6}, {right, right, right}},                    // orthorhombic
        {14, {4, 5, 6}, {right, obtuse, right}},                   // monoclinic
        {2, {4, 5, 6}, {80 * M_PI / 180, obtuse, 110 * M_PI / 180}}, // triclinic
    };
    for (const auto& system : systems) {
        crystalStructure lattice = makeCrystal(system.group, {4, 5, 6}, {80, 95, 110}, {});
        EXPECT_EQ(ForceLatticeToStructure(lattice), 0) << system.group;
        EXPECT_EQ((Vec3{lattice.a, lattice.b, lattice.c}), system.lengths) << system.group;
        EXPECT_EQ((Vec3{lattice.alpha, lattice.beta, lattice.gamma}), system.angles) << system.group;
        EXPECT_EQ(lattice.equiv.SG, system.group);
        EXPECT_GT(lattice.Vc, 0.0) << system.group;
    }

    crystalStructure none = aluminium();
    // Group 0 is reported by the return value here, whereas UpdateInternalsOfCrystalStructure ends
    // the process on it.
    none.SpaceGroup = 0;
    EXPECT_EQ(ForceLatticeToStructure(none), 1);

    crystalStructure flat = aluminium();
    // The message shows three zeros because the cubic rule copies a to b and c before the lengths
    // are checked.
    flat.a = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ForceLatticeToStructure(flat), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "invalid, (a,b,c) = (0,0,0)\n");

    crystalStructure endless = aluminium();
    endless.a = std::numeric_limits<double>::infinity();
    testing::internal::CaptureStderr();
    EXPECT_EQ(ForceLatticeToStructure(endless), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "invalid, (a,b,c) = (inf,inf,inf)\n");

    // The first set has one angle beyond 180 degrees. In the second each angle is possible alone,
    // but their sum of 370 closes no cell. Group 2 is used because the triclinic system leaves the
    // angles as given.
    for (const Vec3& angles : {Vec3{80, 190, 100}, Vec3{100, 100, 170}}) {
        crystalStructure bent = makeCrystal(2, {4, 5, 6}, angles, {});
        testing::internal::CaptureStderr();
        EXPECT_EQ(ForceLatticeToStructure(bent), 1) << angles[2];
        // The first 31 characters reach just past the opening bracket, so the printed angle values
        // are not compared.
        EXPECT_EQ(testing::internal::GetCapturedStderr().substr(0, 31), "invalid, (alpha,beta,gamma) = (") << angles[2];
    }
}

} // namespace

/*
 * Checks the space group tables from three sides: the symbols, the operation strings, and the
 * matrices with their translations. Each symbol's first letter picks the centring vectors that the
 * order tests expect. Those tests run over all 230 groups and pin down where an operation stands:
 * identity first, then the other primitive operations, then one shifted block for each centring
 * vector. The parser is tested last, one component and then one whole operation at a time. Tests
 * that provoke an error message capture stderr around the call.
 */
#include "crystal/lattice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Translations such as 1/3 and 2/3 have no exact binary value, so sums of them are compared with
// this slack.
constexpr double tol = 1e-12;

equivOpsStructure opsOf(int SpaceGroup)
{
    equivOpsStructure equiv;
    SetSymOpsForSpaceGroup(SpaceGroup, equiv);
    return equiv;
}

std::string lineOf(int SpaceGroup)
{
    std::string line;
    setSymLine(SpaceGroup, line);
    return line;
}

// n separators give n + 1 pieces, empty ones included: "x,,z" gives three, and a line that ended
// in a semicolon would show one operation too many.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> pieces(1);
    for (char c : text) {
        if (c == separator)
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    return pieces;
}

// Translations are equal when they differ by a lattice vector.
bool sameModuloOne(const Vec3& a, const Vec3& b)
{
    for (int i = 0; i < 3; ++i) {
        const double d = a[i] - b[i];
        // Rounding to the nearest integer also accepts a difference just below one, such as
        // 0.9999999999999999, which cutting off the fraction would refuse.
        if (std::fabs(d - std::round(d)) > tol)
            return false;
    }
    return true;
}

Vec3 sum(const Vec3& a, const Vec3& b)
{
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

// Zeros turn into -0.0, which still compares equal to 0.0, so the result can be matched against
// table entries with ==.
Mat33 negated(Mat33 m)
{
    for (Vec3& row : m)
        for (double& e : row)
            e = -e;
    return m;
}

Vec3 negated(const Vec3& v)
{
    return {-v[0], -v[1], -v[2]};
}

// The centring vectors that belong to the lattice letter, in the order their blocks are listed.
std::vector<Vec3> centringVectors(char letter)
{
    // The order matters: vector c must be the shift of block c + 1, as block 0 holds the unshifted
    // operations. P has no vector and so a single block, and at() throws on a letter that is not
    // listed.
    const std::map<char, std::vector<Vec3>> vectors = {
        {'P', {}},
        {'C', {{0.5, 0.5, 0.0}}},
        {'A', {{0.0, 0.5, 0.5}}},
        {'I', {{0.5, 0.5, 0.5}}},
        {'F', {{0.0, 0.5, 0.5}, {0.5, 0.0, 0.5}, {0.5, 0.5, 0.0}}},
        {'R', {{2.0 / 3, 1.0 / 3, 1.0 / 3}, {1.0 / 3, 2.0 / 3, 2.0 / 3}}},
    };
    return vectors.at(letter);
}

// ---- Symbols ----

TEST(SpaceGroupSymbols, NamedGroupsAndNone)
{
    const std::map<int, std::string> cases = {
        {1, "P1"},       {5, "C2:b1"},    {14, "P21/c:b1"},  {146, "R3:H"},    {166, "R-3m:H"},
        {225, "Fm-3m"},  {227, "Fd-3m:1"}, {230, "Ia-3d"},    {0, ""},          {231, ""},
        {-1, ""},
    };
    for (const auto& [group, symbol] : cases)
        EXPECT_EQ(symmetryString(group), symbol) << "group " << group;
}

// The whole table, group by group, as the International Tables name the settings used here.
TEST(SpaceGroupSymbols, AllGroups)
{
    // Row g - 1 holds group g, ten to a line. An entry dropped here would shift the rest and leave
    // a null pointer at the end.
    const char* const expected[230] = {
        "P1", "P-1", "P2:b", "P21:b", "C2:b1", "Pm:b", "Pc:b1", "Cm:b1", "Cc:b1", "P2/m:b",
        "P21/m:b", "C2/m:b1", "P2/c:b1", "P21/c:b1", "C2/c:b1", "P222", "P2221", "P21212", "P212121", "C2221",
        "C222", "F222", "I222", "I212121", "Pmm2", "Pmc21", "Pcc2", "Pma2", "Pca21", "Pnc2",
        "Pmn21", "Pba2", "Pna21", "Pnn2", "Cmm2", "Cmc21", "Ccc2", "Amm2", "Abm2", "Ama2",
        "Aba2", "Fmm2", "Fdd2", "Imm2", "Iba2", "Ima2", "Pmmm", "Pnnn:1", "Pccm", "Pban:1",
        "Pmma", "Pnna", "Pmna", "Pcca", "Pbam", "Pccn", "Pbcm", "Pnnm", "Pmmn:1", "Pbcn",
        "Pbca", "Pnma", "Cmcm", "Cmca", "Cmmm", "Cccm", "Cmma", "Ccca:1", "Fmmm", "Fddd:1",
        "Immm", "Ibam", "Ibca", "Imma", "P4", "P41", "P42", "P43", "I4", "I41",
        "P-4", "I-4", "P4/m", "P42/m", "P4/n:1", "P42/n:1", "I4/m", "I41/a:1", "P422", "P4212",
        "P4122", "P41212", "P4222", "P42212", "P4322", "P43212", "I422", "I4122", "P4mm", "P4bm",
        "P42cm", "P42nm", "P4cc", "P4nc", "P42mc", "P42bc", "I4mm", "I4cm", "I41md", "I41cd",
        "P-42m", "P-42c", "P-421m", "P-421c", "P-4m2", "P-4c2", "P-4b2", "P-4n2", "I-4m2", "I-4c2",
        "I-42m", "I-42d", "P4/mmm", "P4/mcc", "P4/nbm:1", "P4/nnc:1", "P4/mbm", "P4/mnc", "P4/nmm:1", "P4/ncc:1",
        "P42/mmc", "P42/mcm", "P42/nbc:1", "P42/nnm:1", "P42/mbc", "P42/mnm", "P42/nmc:1", "P42/ncm:1", "I4/mmm", "I4/mcm",
        "I41/amd:1", "I41/acd:1", "P3", "P31", "P32", "R3:H", "P-3", "R-3:H", "P312", "P321",
        "P3112", "P3121", "P3212", "P3221", "R32:H", "P3m1", "P31m", "P3c1", "P31c", "R3m:H",
        "R3c:H", "P-31m", "P-31c", "P-3m1", "P-3c1", "R-3m:H", "R-3c:H", "P6", "P61", "P65",
        "P62", "P64", "P63", "P-6", "P6/m", "P63/m", "P622", "P6122", "P6522", "P6222",
        "P6422", "P6322", "P6mm", "P6cc", "P63cm", "P63mc", "P-6m2", "P-6c2", "P-62m", "P-62c",
        "P6/mmm", "P6/mcc", "P63/mcm", "P63/mmc", "P23", "F23", "I23", "P213", "I213", "Pm-3",
        "Pn-3:1", "Fm-3", "Fd-3:1", "Im-3", "Pa-3", "Ia-3", "P432", "P4232", "F432", "F4132",
        "I432", "P4332", "P4132", "I4132", "P-43m", "F-43m", "I-43m", "P-43n", "F-43c", "I-43d",
        "Pm-3m", "Pn-3n:1", "Pm-3n", "Pn-3m:1", "Fm-3m", "Fm-3c", "Fd-3m:1", "Fd-3c:1", "Im-3m", "Ia-3d",
    };
    for (int group = 1; group <= 230; ++group)
        EXPECT_EQ(symmetryString(group), expected[group - 1]) << "group " << group;
}

TEST(SpaceGroupSymbols, LatticeLettersAndLength)
{
    std::map<char, int> letters;
    std::size_t longest = 0;
    for (int group = 1; group <= 230; ++group) {
        const std::string symbol = symmetryString(group);
        ASSERT_FALSE(symbol.empty()) << "group " << group;
        ++letters[symbol[0]];
        longest = std::max(longest, symbol.size());
    }
    const std::map<char, int> expected = {{'P', 149}, {'I', 38}, {'C', 16}, {'F', 16}, {'R', 7}, {'A', 4}};
    EXPECT_EQ(letters, expected);
    EXPECT_EQ(longest, 9u);
}

// ---- Operation strings ----

TEST(SymLines, CountsOfOperations)
{
    // Point operations times lattice points: 48 * 4 = 192 for group 225, 12 * 3 = 36 for group
    // 166. The returned count and the number of pieces must agree, so no line may end in a
    // separator.
    const std::map<int, int> cases = {{1, 1}, {2, 2}, {14, 4}, {166, 36}, {225, 192}, {226, 192}, {227, 192}, {228, 192}};
    for (const auto& [group, count] : cases) {
        std::string line;
        EXPECT_EQ(setSymLine(group, line), count) << "group " << group;
        EXPECT_EQ(static_cast<int>(split(line, ';').size()), count) << "group " << group;
    }
    int total = 0;
    for (int group = 1; group <= 230; ++group)
        total += opsOf(group).N;
    EXPECT_EQ(total, 4425);
}

TEST(SymLines, NoLineOutsideTheGroups)
{
    for (int group : {0, 231, -5}) {
        std::string line = "x,y,z";
        EXPECT_EQ(setSymLine(group, line), 0) << "group " << group;
        EXPECT_TRUE(line.empty()) << "group " << group;
    }
}

TEST(SymLines, LongestLines)
{
    std::size_t longest = 0;
    for (int group = 1; group <= 230; ++group)
        longest = std::max(longest, lineOf(group).size());
    EXPECT_EQ(longest, 3167u);
    EXPECT_EQ(lineOf(227).size(), 3167u);
    EXPECT_EQ(lineOf(228).size(), 3167u);
}

TEST(SymLines, TellingRows)
{
    struct Case {
        int group;
        std::string text;
        bool whole; // false: the line begins with the text
    };
    // Group 5 shows the block order in small: two primitive operations, then the same two with 1/2
    // 1/2 0 added. Group 146 does it with two shifts of thirds. The text for group 227 keeps its
    // last semicolon, so that the fourth operation has to end there.
    const Case cases[] = {
        {1, "x,y,z", true},
        {2, "x,y,z;-x,-y,-z", true},
        {4, "x,y,z;-x,y+1/2,-z", true},
        {5, "x,y,z;-x,y,-z;x+1/2,y+1/2,z;-x+1/2,y+1/2,-z", true},
        {14, "x,y,z;-x,y+1/2,-z+1/2;-x,-y,-z;x,-y+1/2,z+1/2", true},
        {19, "x,y,z;-x+1/2,-y,z+1/2;x+1/2,-y+1/2,-z;-x,y+1/2,-z+1/2", true},
        {62, "x,y,z;-x+1/2,-y,z+1/2;x+1/2,-y+1/2,-z+1/2;-x,y+1/2,-z;-x,-y,-z;x+1/2,y,-z+1/2;-x+1/2,y+1/2,z+1/2;x,-y+1/2,z", true},
        {146, "x,y,z;-y,x-y,z;-x+y,-x,z;x+2/3,y+1/3,z+1/3;-y+2/3,x-y+1/3,z+1/3;-x+y+2/3,-x+1/3,z+1/3;"
              "x+1/3,y+2/3,z+2/3;-y+1/3,x-y+2/3,z+2/3;-x+y+1/3,-x+2/3,z+2/3",
         true},
        {227, "x,y,z;-x+1/4,-y+1/4,-z+1/4;-y+1/4,x+1/4,z+1/4;-x,-y,z;", false},
    };
    for (const Case& c : cases) {
        const std::string line = lineOf(c.group);
        if (c.whole)
            EXPECT_EQ(line, c.text) << "group " << c.group;
        else
            EXPECT_EQ(line.substr(0, c.text.size()), c.text) << "group " << c.group;
    }
}

TEST(SymLines, ComponentsKeepTheirForm)
{
    // Eight axis terms, each alone or with one of seven shifts, make 64 forms. Shifts have a plus
    // sign and follow the letters; the parser takes more than that, y-1/4 for one, but the table
    // lines must not use it.
    std::set<std::string> forms;
    for (const char* axes : {"x", "y", "z", "-x", "-y", "-z", "x-y", "-x+y"}) {
        forms.insert(axes);
        for (const char* shift : {"+1/2", "+1/3", "+1/4", "+1/6", "+2/3", "+3/4", "+5/6"})
            forms.insert(std::string(axes) + shift);
    }
    for (int group = 1; group <= 230; ++group) {
        for (const std::string& op : split(lineOf(group), ';')) {
            const std::vector<std::string> components = split(op, ',');
            ASSERT_EQ(components.size(), 3u) << "group " << group << ": " << op;
            for (const std::string& component : components)
                EXPECT_TRUE(forms.count(component)) << "group " << group << ": " << op;
        }
    }
}

// ---- Order rules, every group ----

TEST(SymOpsOrder, IdentityFirst)
{
    for (int group = 1; group <= 230; ++group) {
        const equivOpsStructure equiv = opsOf(group);
        ASSERT_GT(equiv.N, 0) << "group " << group;
        EXPECT_EQ(equiv.equivXYZM[0], identity33) << "group " << group;
        EXPECT_EQ(equiv.equivXYZB[0], (Vec3{0, 0, 0})) << "group " << group;
    }
}

// Block c repeats the primitive operations in their order, each shifted by centring vector c.
TEST(SymOpsOrder, CentringBlocksFollowThePrimitiveOperations)
{
    for (int group = 1; group <= 230; ++group) {
        const equivOpsStructure equiv = opsOf(group);
        const std::vector<Vec3> centring = centringVectors(symmetryString(group)[0]);
        const int nPrimitive = equiv.N / static_cast<int>(centring.size() + 1);
        // The division must come out even, or the blocks below would be cut at the wrong places.
        // For group 225 it is 192 / 4 = 48, so operation 48 is the identity shifted by (0 1/2
        // 1/2).
        ASSERT_EQ(nPrimitive * static_cast<int>(centring.size() + 1), equiv.N) << "group " << group;
        for (std::size_t c = 0; c < centring.size(); ++c) {
            for (int k = 0; k < nPrimitive; ++k) {
                const int shifted = nPrimitive * static_cast<int>(c + 1) + k;
                EXPECT_EQ(equiv.equivXYZM[shifted], equiv.equivXYZM[k]) << "group " << group << " op " << shifted;
                // Translations in the table stay below 1, so 3/4 + 1/2 is listed as 1/4 and only a
                // comparison modulo one matches.
                EXPECT_TRUE(sameModuloOne(equiv.equivXYZB[shifted], sum(equiv.equivXYZB[k], centring[c])))
                    << "group " << group << " op " << shifted;
            }
        }
    }
}

// Where the inversion centre is the origin, the second half of the primitive operations is the
// first half followed by the inversion; only the origin-choice-1 settings put it elsewhere.
TEST(SymOpsOrder, InversionHalfFollowsTheFirstHalf)
{
    int centredElsewhere = 0;
    for (int group = 1; group <= 230; ++group) {
        const equivOpsStructure equiv = opsOf(group);
        bool centrosymmetric = false;
        bool inversionAtOrigin = false;
        // All operations are searched, since a centred group holds the inversion once per lattice
        // point, with different translations; one with a zero translation is enough, and a later
        // one must not clear the flag.
        for (int k = 0; k < equiv.N; ++k) {
            if (equiv.equivXYZM[k] == negated(identity33)) {
                centrosymmetric = true;
                inversionAtOrigin = inversionAtOrigin || equiv.equivXYZB[k] == Vec3{0, 0, 0};
            }
        }
        const std::string symbol = symmetryString(group);
        // Monoclinic symbols such as P21/c:b1 do not match, because the colon has to stand
        // directly before the 1.
        const bool originChoice1 = symbol.ends_with(":1");
        EXPECT_EQ(centrosymmetric && !inversionAtOrigin, originChoice1) << "group " << group;
        if (originChoice1)
            ++centredElsewhere;
        // The rule about halves is claimed only for groups with the inversion at the origin; in
        // group 227 operation 1 is already the inversion, with the translation 1/4 1/4 1/4.
        if (!inversionAtOrigin)
            continue;
        const int nPrimitive = equiv.N / static_cast<int>(centringVectors(symbol[0]).size() + 1);
        const int half = nPrimitive / 2;
        for (int k = 0; k < half; ++k) {
            // In group 14 the half is 2: operation 1, -x,y+1/2,-z+1/2, inverted gives
            // x,-y-1/2,z-1/2, and operation 3 is x,-y+1/2,z+1/2, the same modulo one.
            EXPECT_EQ(equiv.equivXYZM[half + k], negated(equiv.equivXYZM[k])) << "group " << group << " op " << half + k;
            EXPECT_TRUE(sameModuloOne(equiv.equivXYZB[half + k], negated(equiv.equivXYZB[k])))
                << "group " << group << " op " << half + k;
        }
    }
    EXPECT_EQ(centredElsewhere, 24);
}

TEST(SymOps, EntriesAreUnitAndTranslationsInTheCell)
{
    for (int group = 1; group <= 230; ++group) {
        const equivOpsStructure equiv = opsOf(group);
        // N is stored apart from the two vectors, and the loops below index by it.
        ASSERT_EQ(equiv.equivXYZM.size(), static_cast<std::size_t>(equiv.N));
        ASSERT_EQ(equiv.equivXYZB.size(), static_cast<std::size_t>(equiv.N));
        for (int k = 0; k < equiv.N; ++k) {
            // Exact comparison is right here, as -1, 0 and 1 have exact double values; the
            // hexagonal x-y has two such entries in one row.
            for (const Vec3& row : equiv.equivXYZM[k])
                for (double e : row)
                    EXPECT_TRUE(e == -1.0 || e == 0.0 || e == 1.0) << "group " << group << " op " << k;
            for (double t : equiv.equivXYZB[k])
                EXPECT_TRUE(t >= 0.0 && t < 1.0) << "group " << group << " op " << k;
        }
    }
}

// ---- SetSymOpsForSpaceGroup ----

TEST(SetSymOpsForSpaceGroup, MonoclinicP21c)
{
    const equivOpsStructure equiv = opsOf(14);
    EXPECT_EQ(equiv.SG, 14);
    ASSERT_EQ(equiv.N, 4);
    // From the second operation, -x,y+1/2,-z+1/2: each component gives one row of the matrix, and
    // 1/2 is exact in binary, so the translation needs no tolerance.
    const Mat33 twofoldScrew = {{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}};
    EXPECT_EQ(equiv.equivXYZM[1], twofoldScrew);
    EXPECT_EQ(equiv.equivXYZB[1], (Vec3{0, 0.5, 0.5}));
}

TEST(SetSymOpsForSpaceGroup, ReplacesWhatTheStructureHeld)
{
    // A std::map runs by key, so the order is 1, 166, 227, 228 and not as written: one structure
    // shrinks from 192 operations to 1 and then grows again to 36 and 192.
    const std::map<int, int> cases = {{166, 36}, {227, 192}, {228, 192}, {1, 1}};
    equivOpsStructure equiv = opsOf(225);
    for (const auto& [group, count] : cases) {
        EXPECT_EQ(SetSymOpsForSpaceGroup(group, equiv), count) << "group " << group;
        EXPECT_EQ(equiv.SG, group);
        EXPECT_EQ(equiv.N, count);
        EXPECT_EQ(equiv.equivXYZM.size(), static_cast<std::size_t>(count));
        EXPECT_EQ(equiv.equivXYZB.size(), static_cast<std::size_t>(count));
    }
}

TEST(SetSymOpsForSpaceGroup, BadGroupLeavesTheStructureEmpty)
{
    // The structure is filled before each call, so old operations left behind would show. Capture
    // must begin before the call and end with GetCapturedStderr, as googletest allows one stderr
    // capture at a time.
    for (int group : {0, 231}) {
        equivOpsStructure equiv = opsOf(225);
        testing::internal::CaptureStderr();
        EXPECT_EQ(SetSymOpsForSpaceGroup(group, equiv), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Bad Space Group = " + std::to_string(group) + ", in SetSymOpsForSpaceGroup()");
        EXPECT_EQ(equiv.SG, 0);
        EXPECT_EQ(equiv.N, 0);
        EXPECT_TRUE(equiv.equivXYZM.empty());
        EXPECT_TRUE(equiv.equivXYZB.empty());
    }
}

TEST(EquivOpsStructure, AllocateZeroFilledAndFree)
{
    equivOpsStructure equiv = opsOf(14);
    // allocateEquivAtomOps takes its size from N, so N has to be set first. The entries held the
    // operations of group 14 before, and all three must come back as zeros.
    equiv.N = 3;
    EXPECT_EQ(allocateEquivAtomOps(equiv), 0);
    ASSERT_EQ(equiv.equivXYZM.size(), 3u);
    ASSERT_EQ(equiv.equivXYZB.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(equiv.equivXYZM[k], Mat33{});
        EXPECT_EQ(equiv.equivXYZB[k], Vec3{});
    }
    equivOpsStructure& freed = freeEquivOpsStructure(equiv);
    EXPECT_EQ(&freed, &equiv);
    EXPECT_EQ(equiv.SG, 0);
    EXPECT_EQ(equiv.N, 0);
    EXPECT_TRUE(equiv.equivXYZM.empty());
    EXPECT_TRUE(equiv.equivXYZB.empty());
    EXPECT_EQ(allocateEquivAtomOps(equiv), 0);
    EXPECT_TRUE(equiv.equivXYZM.empty());
}

// ---- The parser ----

TEST(ParseOneSymEquation, Grammar)
{
    struct Case {
        const char* text;
        Vec3 coef;
        double shift;
        bool ok;
    };
    // The form is signed letters, then at most one translation written as a fraction. 11/12 fails
    // on its two-digit numerator, while 1/99999999999999999999 is taken with its denominator held
    // at INT_MAX; the slash is needed, and a zero denominator is refused.
    const Case cases[] = {
        {"-x+y", {-1, 1, 0}, 0.0, true},
        {"x-y", {1, -1, 0}, 0.0, true},
        {"z+5/6", {0, 0, 1}, 5.0 / 6.0, true},
        {"-x+1/2", {-1, 0, 0}, 0.5, true},
        {"y-1/4", {0, 1, 0}, -0.25, true},
        {"x-x", {-1, 0, 0}, 0.0, true},  // a repeated letter replaces, it does not add
        {"y+y", {0, 1, 0}, 0.0, true},
        {"1/2+x", {0, 0, 0}, 0.5, true}, // nothing after the translation is read
        {"", {0, 0, 0}, 0.0, true},
        {"x+1/99999999999999999999", {1, 0, 0}, 1.0 / INT_MAX, true},
        {"x+11/12", {}, 0.0, false},
        {"2x", {}, 0.0, false},
        {" x", {}, 0.0, false},
        {"x+1/0", {}, 0.0, false},
        {"x+0/0", {}, 0.0, false},
        {"x+1", {}, 0.0, false},
    };
    for (const Case& c : cases) {
        // The 7s make sure that a successful parse sets all four results, the zero ones too; after
        // a failure they are not looked at.
        double mx = 7, my = 7, mz = 7, b = 7;
        testing::internal::CaptureStderr();
        const int result = ParseOneSymEquation(c.text, mx, my, mz, b);
        const std::string message = testing::internal::GetCapturedStderr();
        if (!c.ok) {
            EXPECT_EQ(result, 1) << c.text;
            EXPECT_EQ(message, "error on expression = " + std::string(c.text) + "\n");
            continue;
        }
        EXPECT_EQ(result, 0) << c.text;
        EXPECT_EQ(message, "") << c.text;
        EXPECT_EQ((Vec3{mx, my, mz}), c.coef) << c.text;
        EXPECT_NEAR(b, c.shift, tol) << c.text;
    }
}

TEST(make1MatrixAndVecFromSymLine, Operations)
{
    struct Case {
        std::string text;
        Mat33 m;
        Vec3 b;
        bool ok;
    };
    // The two long rows sit on the limit: 3 + 252 = 255 characters leave no room for the third
    // component, while 3 + 250 + 2 = 255 just fit. The parser reads over the extra plus signs. An
    // empty component gives a row of zeros, but a missing one is an error.
    const Case cases[] = {
        {"-x+y,-x,z+2/3", {{{-1, 1, 0}, {-1, 0, 0}, {0, 0, 1}}}, {0, 0, 2.0 / 3.0}, true},
        {"x,y,z,q", identity33, {}, true}, // a fourth component is ignored
        {"x,,z", {{{1, 0, 0}, {0, 0, 0}, {0, 0, 1}}}, {}, true},
        {"x,y", {}, {}, false},
        {"x,2y,z", {}, {}, false},
        // Only the first 255 characters are read, so the third component is cut off.
        {"x,y" + std::string(252, '+') + ",z", {}, {}, false},
        {"x,y" + std::string(250, '+') + ",z", identity33, {}, true},
    };
    for (const Case& c : cases) {
        Mat33 m{};
        Vec3 b{};
        testing::internal::CaptureStderr();
        const int result = make1MatrixAndVecFromSymLine(c.text, m, b);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.ok ? 0 : 1) << c.text;
        if (!c.ok)
            continue;
        EXPECT_EQ(m, c.m) << c.text;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(b[i], c.b[i], tol) << c.text;
    }
}

} // namespace

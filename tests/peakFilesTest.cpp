#include "crystal/readFiles.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

bool orientationUnset(const patternStructure& pattern)
{
#ifdef CRYSTAL_TESSIK
    for (const Vec3& row : pattern.rotation_matrix)
        for (double v : row)
            if (!std::isnan(v))
                return false;
    return true;
#else
    return pattern.EulerAngles == Vec3{100.0, 100.0, 100.0};
#endif
}

// Tests of both builds run at once: each file name carries the process and the test.
std::string writeFile(const std::string& name, const std::string& text)
{
    const std::string path = testing::TempDir() + std::to_string(getpid()) + "_" + testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

struct TaggedRead {
    long n;
    patternStructure pattern;
    std::string header;
    std::string messages;
};

TaggedRead readTagged(const std::string& text, maxDataCount maxData = 250)
{
    const std::string path = writeFile("peaks.txt", text);
    TaggedRead read;
    testing::internal::CaptureStderr();
    read.n = readDataFromZav(path, read.pattern, maxData, read.header);
    read.messages = testing::internal::GetCapturedStderr();
    return read;
}

const std::string siliconHeader = "$filetype\tPeaksFile\n"
                                  "// simulated silicon\n"
                                  "$lengthUnit\tAng\n"
                                  "$latticeParameters\t{5.43102, 5.43102, 5.43102, 90, 90, 90}\t// a b c alpha beta gamma\n"
                                  "\n"
                                  "$AtomDesctiption1\t{Si  0 0 0 1}\n"
                                  "$SpaceGroup\t227\n";
const std::string siliconSpots = "$N_Ghat+Intens\t3\n"
                                 "0.3, -0.4, -0.5,\t100\n"
                                 "0,1,-1,50\n"
                                 "-2.0,   0.0,\t-2.0,\t25.5\n";

TEST(TaggedPeakFile, SiliconSpotsAndCrystal)
{
    const TaggedRead read = readTagged(siliconHeader + siliconSpots);
    ASSERT_EQ(read.n, 3);
    EXPECT_EQ(read.messages, "");
    const patternStructure& p = read.pattern;
    EXPECT_EQ(p.Ni, 3u);
    EXPECT_TRUE(orientationUnset(p));
    const double r = std::sqrt(0.5);
    const Vec3 expected[3] = {{0.3 / r, -0.4 / r, -0.5 / r}, {0, r, -r}, {-r, 0, -r}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(unitVectorsOf(p)[std::size_t(i)][std::size_t(j)], expected[i][j], 1e-15);
    EXPECT_EQ(p.intens[2], 25.5);
    EXPECT_EQ(p.goodness, 175.5 * 9.0);
    EXPECT_EQ(unitVectorsOf(p).size(), 3u);
    EXPECT_GE(unitVectorsOf(p).capacity(), 250u); // room for maxData spots
    EXPECT_GE(p.intens.capacity(), 250u);
    EXPECT_TRUE(p.hkl.empty() && p.err.empty());
    EXPECT_EQ(p.lattice.a, 5.43102);
    EXPECT_EQ(p.lattice.gamma, M_PI / 2.0);
    EXPECT_EQ(p.lattice.lengthUnit, 1e10);
    EXPECT_EQ(p.lattice.SpaceGroup, 227);
    ASSERT_EQ(p.lattice.Ntypes, 1u);
    EXPECT_EQ(p.lattice.atomTypes[0].label, "Si");
    EXPECT_EQ(p.lattice.atomTypes[0].Z, 14);
    EXPECT_EQ(p.lattice.Natoms, 8u);
    EXPECT_NEAR(p.lattice.density, 2.329, 1e-3);
    EXPECT_EQ(read.header, "$lengthUnit\tAng\n"
                           "$latticeParameters\t{5.43102, 5.43102, 5.43102, 90, 90, 90}\t// a b c alpha beta gamma\n"
                           "$AtomDesctiption1\t{Si  0 0 0 1}\n"
                           "$SpaceGroup\t227\n");
}

TEST(TaggedPeakFile, CarriageReturnsReadTheSame)
{
    std::string crlf;
    for (char c : siliconHeader + siliconSpots)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const TaggedRead plain = readTagged(siliconHeader + siliconSpots);
    const TaggedRead read = readTagged(crlf);
    ASSERT_EQ(read.n, 3);
    EXPECT_EQ(unitVectorsOf(read.pattern), unitVectorsOf(plain.pattern));
    EXPECT_EQ(read.pattern.intens, plain.pattern.intens);
    EXPECT_EQ(read.pattern.lattice.SpaceGroup, 227);
    EXPECT_EQ(read.pattern.lattice.Natoms, 8u);
    EXPECT_EQ(read.header.substr(0, 34), "$lengthUnit\tAng\n\n$latticeParameter");
}

TEST(TaggedPeakFile, LengthUnits)
{
    const std::string lattice = "$latticeParameters\t{0.543102, 0.543102, 0.543102, 90, 90, 90}\n";
    const struct { const char* unit; double a; } cases[] = {{"nm", 5.43102}, {"Angstrom", 0.543102}, {"micron", 5431.02},
#ifdef CRYSTAL_TESSIK
                                                            {"micrometer", 5431.02},
#endif
    };
    for (const auto& c : cases) {
        const TaggedRead read = readTagged("$PeaksFile\n$lengthUnit " + std::string(c.unit) + "\n" + lattice + siliconSpots);
        ASSERT_EQ(read.n, 3) << c.unit;
        EXPECT_NEAR(read.pattern.lattice.a, c.a, 1e-12 * c.a) << c.unit;
        EXPECT_EQ(read.pattern.lattice.lengthUnit, 1e10) << c.unit;
    }
    for (const std::string& header : {"$PeaksFile\n$lengthUnit nanometer\n" + lattice, std::string("$PeaksFile\n$lengthUnit nanometer\n"),
                                      std::string("$PeaksFile\n$lengthUnit\n")}) {
        const TaggedRead read = readTagged(header + siliconSpots);
        EXPECT_EQ(read.n, 0);
        EXPECT_NE(read.messages.find("ERROR, invalid $lengthUnit = '"), std::string::npos) << read.messages;
        EXPECT_EQ(read.pattern.lattice.SpaceGroup, 0);
    }
}

TEST(TaggedPeakFile, DefaultsWithoutLatticeParameters)
{
    const TaggedRead read = readTagged("$filetype PeaksFile\n$AtomDesctiption1 {Al 0 0 0 1}\n$latticeStructure 194\n" + siliconSpots);
    ASSERT_EQ(read.n, 3);
    const double a = forTessik ? 5.43102088 : 4.05;
    EXPECT_EQ(read.pattern.lattice.a, a);
    EXPECT_EQ(read.pattern.lattice.c, a);
    EXPECT_EQ(read.pattern.lattice.beta, M_PI / 2.0);
    EXPECT_EQ(read.pattern.lattice.Ntypes, 0u);
    EXPECT_EQ(read.pattern.lattice.SpaceGroup, 194);
    EXPECT_EQ(read.messages, "Can't find tag for lattice parameters in file '" + writeFile("peaks.txt", "") + "', default to Aluminum\n");

    const TaggedRead fcc = readTagged("$PeaksFile\n" + siliconSpots);
    EXPECT_EQ(fcc.pattern.lattice.SpaceGroup, 225);
    EXPECT_NE(fcc.messages.find("Can't find tag for SpaceGroup in file '"), std::string::npos);
    EXPECT_NE(fcc.messages.find("', default to FCC\n"), std::string::npos);
}

TEST(TaggedPeakFile, AtomTypes)
{
    const std::string lattice = "$latticeParameters {4, 4, 4, 90, 90, 90}\n$SpaceGroup 221\n";
    const TaggedRead gap = readTagged("$PeaksFile\n" + lattice + "$AtomDesctiption1 {Cs 0 0 0 1}\n$AtomDesctiption2 {Cl 0.5 0.5 0.5 1}\n"
                                      "$AtomDesctiption3 {O2- 0.5 0 0 0.25}\n$AtomDesctiption5 {Fe 0.1 0.2 0.3 1}\n" + siliconSpots);
    ASSERT_EQ(gap.pattern.lattice.Ntypes, 3u);
    const atomType& oxygen = gap.pattern.lattice.atomTypes[2];
    EXPECT_EQ(oxygen.label, "O2-");
    EXPECT_EQ(oxygen.Z, 8);
    EXPECT_EQ((Vec3{oxygen.x, oxygen.y, oxygen.z}), (Vec3{0.5, 0, 0}));
    EXPECT_EQ(oxygen.occ, 0.25);
    EXPECT_EQ(oxygen.Debye, 0.0);

    const TaggedRead commas = readTagged("$PeaksFile\n" + lattice + "$AtomDesctiption1 {Cs 0 0 0 1}\n$AtomDesctiption2 {Cl, 0.5, 0.5, 0.5, 1}\n" + siliconSpots);
    EXPECT_EQ(commas.pattern.lattice.Ntypes, 1u);

    std::string many = "$PeaksFile\n" + lattice;
    for (int n = 1; n <= 150; ++n)
        many += "$AtomDesctiption" + std::to_string(n) + " {C" + std::to_string(n) + " 0.1 0.2 0.3 1}\n";
    const TaggedRead all = readTagged(many + siliconSpots);
    ASSERT_EQ(all.pattern.lattice.Ntypes, 150u);
    EXPECT_EQ(all.pattern.lattice.atomTypes[149].label, "C150");

    const std::string longLabel = "Fe" + std::string(68, 'x');
    const TaggedRead cut = readTagged("$PeaksFile\n" + lattice + "$AtomDesctiption1 {" + longLabel + " 0 0 0 1}\n" + siliconSpots);
    ASSERT_EQ(cut.pattern.lattice.Ntypes, 1u);
    EXPECT_EQ(cut.pattern.lattice.atomTypes[0].label, longLabel.substr(0, 59));
    EXPECT_EQ(cut.pattern.lattice.atomTypes[0].Z, 26);
}

TEST(TaggedPeakFile, SpaceGroupValues)
{
    const struct { const char* tags; int group; bool message; } cases[] = {
        {"$SpaceGroup Fm-3m\n", 225, true},
        {"$SpaceGroup 0\n", 225, true},
        {"$SpaceGroup 231\n", 225, true},
        {"$SpaceGroup 99999999999999999999\n", 225, true},
        {"$SpaceGroup -4294967074\n", 225, true},
        {"$SpaceGroup 194 // hcp\n", 194, false},
        {"$latticeStructure 194\n", 194, false},
        {"$SpaceGroup 12\n$latticeStructure 194\n", 12, false},
    };
    for (const auto& c : cases) {
        const TaggedRead read = readTagged("$PeaksFile\n$latticeParameters {4, 5, 6, 90, 100, 90}\n" + std::string(c.tags) + siliconSpots);
        ASSERT_EQ(read.n, 3) << c.tags;
        EXPECT_EQ(read.pattern.lattice.SpaceGroup, c.group) << c.tags;
        EXPECT_EQ(read.messages.find("it must be number in range [1,230], defaulting to FCC\n") != std::string::npos, c.message) << c.tags;
    }
}

TEST(TaggedPeakFile, InvalidLatticeParameters)
{
    const char* values[] = {"{0, 5, 5, 90, 90, 90}", "{5, 5, 5, 90, 180, 90}", "{5, -1, 5, 90, 90, 90}", "{nan, 5, 5, 90, 90, 90}",
                            "{5, 5, inf, 90, 90, 90}", "{5, 5, 5, 90, 90, nan}", "{5, 5, 5, 100, 100, 170}", "{5, 5, 5, 60, 60, 120}"};
    for (const char* v : values) {
        const TaggedRead read = readTagged("$PeaksFile\n$latticeParameters " + std::string(v) + "\n" + siliconSpots);
        EXPECT_EQ(read.n, 0) << v;
        EXPECT_NE(read.messages.find("Invalid lattice parameters in file '"), std::string::npos) << v;
        EXPECT_NE(read.messages.find("Lattice Parameters "), std::string::npos) << v;
        EXPECT_EQ(read.pattern.lattice.SpaceGroup, 0) << v;
        EXPECT_EQ(read.pattern.lattice.lengthUnit, 1e9) << v;
    }
    const TaggedRead five = readTagged("$PeaksFile\n$latticeParameters {5, 5, 5, 90, 90}\n" + siliconSpots);
    EXPECT_EQ(five.n, 0);
    EXPECT_NE(five.messages.find("Unable to read 6 values from $latticeParameters in file '"), std::string::npos);
}

void expectFailedRead(const TaggedRead& read, const char* what)
{
    EXPECT_EQ(read.n, 0) << what;
    EXPECT_EQ(read.pattern.Ni, 0u) << what;
    EXPECT_TRUE(unitVectorsOf(read.pattern).empty()) << what;
    EXPECT_TRUE(read.pattern.intens.empty()) << what;
    EXPECT_TRUE(read.header.empty()) << what;
    EXPECT_EQ(read.pattern.lattice.SpaceGroup, 0) << what;
    EXPECT_EQ(read.pattern.lattice.a, 0.0) << what;
    EXPECT_EQ(read.pattern.lattice.lengthUnit, 1e9) << what;
    EXPECT_EQ(read.pattern.lattice.Ntypes, 0u) << what;
    EXPECT_TRUE(orientationUnset(read.pattern)) << what;
}

TEST(TaggedPeakFile, SpotBlockFailures)
{
    const struct { const char* what; std::string spots; } cases[] = {
        {"one line short", "$N_Ghat+Intens 4\n1,0,0,1\n0,1,0,1\n0,0,1,1\n"},
        {"zero vector", "$N_Ghat+Intens 2\n1,0,0,1\n0,0,0,1\n"},
        {"not four numbers", "$N_Ghat+Intens 2\n1,0,0,1\n1 0 0 1\n"},
        {"NaN component", "$N_Ghat+Intens 2\n1,0,0,1\nnan,1,0,1\n"},
        {"infinite intensity", "$N_Ghat+Intens 2\n1,0,0,1\n0,1,0,inf\n"},
        {"no number in the data tag", "$N_Ghat+Intens many\n1,0,0,1\n"},
    };
    for (const auto& c : cases)
        expectFailedRead(readTagged(siliconHeader + c.spots), c.what);

    const TaggedRead untagged = readTagged(siliconHeader);
    expectFailedRead(untagged, "no data tag");
    EXPECT_NE(untagged.messages.find("Can't find tag for peak data in file '"), std::string::npos);

    for (const char* text : {"", "0 0 0 0 0 0 0 0\n", "$IndexFile\n$N_Ghat+Intens 1\n1,0,0,1\n"}) {
        const TaggedRead read = readTagged(text);
        expectFailedRead(read, text);
        EXPECT_EQ(read.messages, "") << text;
    }
}

TEST(TaggedPeakFile, CountsAndMaxData)
{
    std::string spots = "$N_Ghat+Intens 300\n";
    for (int i = 0; i < 300; ++i)
        spots += std::to_string(i + 1) + ", 1, -1, 1\n";
    const TaggedRead capped = readTagged(siliconHeader + spots, 250);
    EXPECT_EQ(capped.n, 250);
    EXPECT_EQ(capped.pattern.Ni, 250u);

    const TaggedRead none = readTagged(siliconHeader + "$N_Ghat+Intens 0\n1,0,0,1\n");
    EXPECT_EQ(none.n, 0);
    EXPECT_EQ(none.pattern.Ni, 0u);
    EXPECT_TRUE(unitVectorsOf(none.pattern).empty() && none.pattern.intens.empty());
    EXPECT_FALSE(none.header.empty());
    EXPECT_EQ(none.pattern.lattice.Natoms, 8u);

    const TaggedRead negative = readTagged(siliconHeader + "$N_Ghat+Intens -3\n1,0,0,1\n0,1,0,1\n", 2);
#ifdef CRYSTAL_TESSIK
    EXPECT_EQ(negative.n, 2); // compared as unsigned: reads maxData lines
#else
    EXPECT_EQ(negative.n, 0);
    EXPECT_EQ(negative.pattern.Ni, 0u);
    EXPECT_TRUE(unitVectorsOf(negative.pattern).empty());
    EXPECT_EQ(negative.pattern.lattice.Natoms, 8u);
#endif

    const TaggedRead dark = readTagged(siliconHeader + "$N_Ghat+Intens 2\n1,0,0,0\n0,1,0,-1\n");
    EXPECT_EQ(dark.pattern.goodness, 2.0);

    patternStructure pattern;
    std::string header;
    const std::string path = writeFile("peaks.txt", siliconHeader + siliconSpots);
    EXPECT_EQ(readDataFromZav(path, pattern, 0, header), 0);
    EXPECT_EQ(pattern.lattice.SpaceGroup, 225);
    EXPECT_EQ(pattern.lattice.a, forTessik ? 5.43102088 : 4.05);
    EXPECT_EQ(pattern.lattice.Natoms, 0u);
    header = "left over";
    testing::internal::CaptureStderr();
    EXPECT_EQ(readDataFromZav(path, pattern, 10, header), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "headerBuf[] is not NULL, already has space\n");
    EXPECT_EQ(header, "left over");
}

TEST(TaggedPeakFile, HugeMaxDataFailsCleanly)
{
    // Beyond the largest vector, and beyond any address space. AddressSanitizer ends the process
    // on a failed allocation instead of throwing, so the second kind runs in the plain builds only.
    const maxDataCount huge[] = {
#ifdef CRYSTAL_TESSIK
        ULONG_MAX, static_cast<maxDataCount>(-5L),
#else
        LONG_MAX,
#endif
#ifndef __SANITIZE_ADDRESS__
        maxDataCount(1e15),
#endif
    };
    for (maxDataCount maxData : huge) {
        const TaggedRead read = readTagged(siliconHeader + siliconSpots, maxData);
        expectFailedRead(read, "huge maxData");
        EXPECT_EQ(read.messages, "unable to allocate space for 'dataPattern->intens'\n");
    }
}

TEST(TaggedPeakFile, ExtremeButFiniteVectorsKeepTheirDirection)
{
    const TaggedRead read = readTagged(siliconHeader + "$N_Ghat+Intens 3\n1e200, 0, -1e200, 1\n0, 3e-200, 4e-200, 1\n5e-320, 0, 0, 1\n");
    ASSERT_EQ(read.n, 3);
    const double r = std::sqrt(0.5);
    EXPECT_NEAR(unitVectorsOf(read.pattern)[0][0], r, 1e-15);
    EXPECT_NEAR(unitVectorsOf(read.pattern)[0][2], -r, 1e-15);
    EXPECT_NEAR(unitVectorsOf(read.pattern)[1][1], 0.6, 1e-15);
    EXPECT_NEAR(unitVectorsOf(read.pattern)[1][2], 0.8, 1e-15);
    EXPECT_EQ(unitVectorsOf(read.pattern)[2], (Vec3{1, 0, 0}));
}

TEST(TaggedPeakFile, HeaderEndsAtTheFirstMentionOfTheDataTag)
{
    const TaggedRead read = readTagged("$PeaksFile\n$latticeParameters {4, 4, 4, 90, 90, 90}\n// the spots follow N_Ghat+Intens below\n"
                                       "$SpaceGroup 221\n" + siliconSpots);
    ASSERT_EQ(read.n, 3);
    EXPECT_EQ(read.header, "$latticeParameters {4, 4, 4, 90, 90, 90}\n");
    EXPECT_EQ(read.pattern.lattice.SpaceGroup, 225);
}

TEST(TaggedPeakFile, LongHeaderLinesAreNotGluedToTheNext)
{
    const std::string longLine = "$comment " + std::string(600, 'x') + "\n";
    const TaggedRead read = readTagged("$PeaksFile\n$lengthUnit Ang\n" + longLine + "$SpaceGroup 221\n" + siliconSpots);
    ASSERT_EQ(read.n, 3);
    EXPECT_EQ(read.header, "$lengthUnit Ang\n" + longLine.substr(0, 499) + "\n$SpaceGroup 221\n");
    EXPECT_EQ(read.pattern.lattice.SpaceGroup, 221);
}

#ifdef CRYSTAL_TESSIK
TEST(TaggedPeakFile, QhatDataTag)
{
    const TaggedRead read = readTagged("$filetype\tPeaksFile\n$SpaceGroup 227\n$N_Qhat+Intens 1\n0,0,-2,4\n");
    ASSERT_EQ(read.n, 1);
    EXPECT_EQ(read.pattern.Qhat[0], (Vec3{0, 0, -1}));
}
#endif

TEST(TaggedPeakFileDeathTest, MissingFileEndsTheProcess)
{
    patternStructure pattern;
    std::string header;
    EXPECT_EXIT(readDataFromZav("/nonexistent/peaks.txt", pattern, 10, header), testing::ExitedWithCode(1),
                "Can't open file '/nonexistent/peaks.txt'");
    EXPECT_EXIT(readDataFromPelko("/nonexistent/peaks.txt", pattern, 10), testing::ExitedWithCode(1), "Can't open file");
}

long readPlain(const std::string& text, patternStructure& pattern, maxDataCount maxData = 100)
{
    const std::string path = writeFile("plain.txt", text);
    std::FILE* saved = fout;
    fout = std::tmpfile();
    const long n = readDataFromPelko(path, pattern, maxData);
    std::rewind(fout);
    char notice[200] = "";
    EXPECT_TRUE(std::fgets(notice, sizeof notice, fout));
    EXPECT_STREQ(notice, "reading data fom a 'Pelko' style file, so a lot of parameters are defaulted\n");
    std::fclose(fout);
    fout = saved;
    return n;
}

TEST(PlainPeakFile, MappingAndEndOfSpots)
{
    const std::string header = "h1\nh2\nh3\nh4\n";
    patternStructure pattern;
    pattern.lattice.SpaceGroup = 17; // the plain layout carries no crystal: left as it was
    ASSERT_EQ(readPlain(header + "1 2 3 4 5 0.1 0.2 0.3\n0 0 0 0 0 0 0 0\n1 1 1 1 1\t0 0 -2\n1 2 3 4 5 6 7\n9 9 9 9 9 9 9 9\n", pattern), 2);
    EXPECT_EQ(pattern.Ni, 2u);
    EXPECT_EQ(pattern.goodness, 2.0);
    EXPECT_EQ(pattern.lattice.SpaceGroup, 17);
    EXPECT_TRUE(orientationUnset(pattern));
    const double length = std::sqrt(0.14);
    EXPECT_NEAR(unitVectorsOf(pattern)[0][0], 0.1 / length, 1e-15);
    EXPECT_NEAR(unitVectorsOf(pattern)[0][1], 0.3 / length, 1e-15);
    EXPECT_NEAR(unitVectorsOf(pattern)[0][2], -0.2 / length, 1e-15);
    EXPECT_EQ(unitVectorsOf(pattern)[1], (Vec3{0, -1, 0}));
    EXPECT_EQ(pattern.intens[0], 0.0);

    EXPECT_EQ(readPlain(header + "1 1 1 1 1 nan 0 1\n1 1 1 1 1 0 0 1\n", pattern), 1); // a non-finite vector gives no spot
    EXPECT_EQ(readPlain(header + "1 1 1 1 1 1 0 0\n1 1 1 1 1 0 1 0\n1 1 1 1 1 0 0 1\n", pattern, 2), 2);
    EXPECT_EQ(readPlain("1 1 1 1 1 1 0 0\n1 1 1 1 1 1 0 0\n1 1 1 1 1 1 0 0\n1 1 1 1 1 1 0 0\n", pattern), 0);
    EXPECT_EQ(readDataFromPelko(writeFile("plain.txt", header), pattern, 0), 0);
}

TEST(PlainPeakFile, AfterAFailedTaggedReadTheCrystalStaysCleared)
{
    const std::string path = writeFile("plain.txt", "h1\nh2\nh3\nh4\n1 2 3 4 5 0.1 0.2 0.3\n");
    patternStructure pattern;
    std::string header;
    EXPECT_EQ(readDataFromZav(path, pattern, 100, header), 0);
    EXPECT_EQ(readPlain("h1\nh2\nh3\nh4\n1 2 3 4 5 0.1 0.2 0.3\n", pattern), 1);
    EXPECT_TRUE(header.empty());
    EXPECT_EQ(pattern.lattice.SpaceGroup, 0);
    EXPECT_EQ(pattern.lattice.a, 0.0);
    EXPECT_EQ(allowedHKL(pattern.lattice, 1, 1, 1), 0);
}

} // namespace

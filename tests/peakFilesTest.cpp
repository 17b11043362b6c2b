/*
 * Checks how peak files are turned into a patternStructure by the tagged reader readDataFromZav,
 * the plain reader readDataFromPelko and readPeakFile, which accepts either layout. The tests
 * write text to a temporary file or a pipe, read it while standard error or the stream fout is
 * captured, and compare spots, crystal, kept header and messages with exact expectations. Where
 * the build with CRYSTAL_TESSIK behaves differently, the expectation is chosen by the macro or by
 * forTessik. Captures and the redirection of fout are global to the process, so a helper must
 * restore them before the next read starts. Reads that end the process run in death-test children.
 */
#include "crystal/readFiles.h"
#include "pipeWithText.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// Tells whether a pattern still carries the mark of an orientation not yet found. One build marks
// it with NaN in all nine matrix elements, the other with 100 in all three Euler angles.
bool orientationUnset(const patternStructure& pattern)
{
#ifdef CRYSTAL_TESSIK
    // NaN is unequal even to itself, so comparing whole matrices could not detect this state; one
    // element that is a number is enough to say the orientation is set.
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
    // The path depends only on process, test and name, so a second call with the same name in one
    // test overwrites the earlier file and returns the same path. It needs a running test, because
    // the test's name is part of it.
    const std::string path = testing::TempDir() + std::to_string(getpid()) + "_" + testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
    // Binary mode keeps carriage returns and zero bytes as given; the temporary stream is
    // destroyed at the end of the statement, so the file is complete before the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Everything one tagged read leaves behind: the count returned, the pattern filled, the header
// lines kept, the text on standard error, and the path that the messages quote.
struct TaggedRead {
    long n;
    patternStructure pattern;
    std::string header;
    std::string messages;
    std::string path;
};

// Starts from a fresh pattern and an empty header, which the reader demands (CountsAndMaxData
// shows its refusal of a header in use). Standard error is captured here, so a caller must not
// hold a capture of its own around this call.
TaggedRead readTagged(const std::string& text, maxDataCount maxData = 250)
{
    TaggedRead read;
    read.path = writeFile("peaks.txt", text);
    testing::internal::CaptureStderr();
    read.n = readDataFromZav(read.path, read.pattern, maxData, read.header);
    read.messages = testing::internal::GetCapturedStderr();
    return read;
}

// Takes the pattern from the caller, so a test can hand in one with earlier contents and see what
// the plain reader leaves alone. The notice the reader prints to fout is caught in a temporary
// file and checked on each call.
long readPlain(const std::string& text, patternStructure& pattern, maxDataCount maxData = 100)
{
    const std::string path = writeFile("plain.txt", text);
    std::FILE* saved = fout;
    fout = std::tmpfile();
    const long n = readDataFromPelko(path, pattern, maxData);
    // The stream has just been written, and switching it to reading needs a reposition in between;
    // the rewind also brings back the first line, which is the notice.
    std::rewind(fout);
    char notice[200] = "";
    EXPECT_TRUE(std::fgets(notice, sizeof notice, fout));
    EXPECT_STREQ(notice, "reading data fom a 'Pelko' style file, so a lot of parameters are defaulted\n");
    std::fclose(fout);
    // fout is global: without putting the saved stream back, later code would write to the closed
    // temporary file.
    fout = saved;
    return n;
}

// Seven lines, of which the reader keeps four as its header: the type line, the comment and the
// blank line are dropped. Tests append a spot block to it, so it must end with a line end and hold
// no data tag.
const std::string siliconHeader = "$filetype\tPeaksFile\n"
                                  "// simulated silicon\n"
                                  "$lengthUnit\tAng\n"
                                  "$latticeParameters\t{5.43102, 5.43102, 5.43102, 90, 90, 90}\t// a b c alpha beta gamma\n"
                                  "\n"
                                  "$AtomDesctiption1\t{Si  0 0 0 1}\n"
                                  "$SpaceGroup\t227\n";
// The three lines differ in blanks, tabs and a trailing comma after the vector, so they also cover
// the separators accepted between four comma-separated numbers.
const std::string siliconSpots = "$N_Ghat+Intens\t3\n"
                                 "0.3, -0.4, -0.5,\t100\n"
                                 "0,1,-1,50\n"
                                 "-2.0,   0.0,\t-2.0,\t25.5\n";

// The reference case: a complete file gives unit vectors, intensities, goodness, a derived crystal
// and the kept header, without a message.
TEST(TaggedPeakFile, SiliconSpotsAndCrystal)
{
    const TaggedRead read = readTagged(siliconHeader + siliconSpots);
    ASSERT_EQ(read.n, 3);
    EXPECT_EQ(read.messages, "");
    const patternStructure& p = read.pattern;
    EXPECT_EQ(p.Ni, 3u);
    EXPECT_TRUE(orientationUnset(p));
    // All three vectors reduce to the same factor: 0.09 + 0.16 + 0.25 = 0.5 gives the length r for
    // the first, while 1/sqrt(2) and 2/sqrt(8) both equal r for the others.
    const double r = std::sqrt(0.5);
    const Vec3 expected[3] = {{0.3 / r, -0.4 / r, -0.5 / r}, {0, r, -r}, {-r, 0, -r}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(unitVectorsOf(p)[std::size_t(i)][std::size_t(j)], expected[i][j], 1e-15);
    EXPECT_EQ(p.intens[2], 25.5);
    // The intensities add up to 100 + 50 + 25.5 = 175.5, and the sum is multiplied by the square
    // of the number of spots, 3 * 3 = 9.
    EXPECT_EQ(p.goodness, 175.5 * 9.0);
    EXPECT_EQ(unitVectorsOf(p).size(), 3u);
    EXPECT_EQ(p.intens.size(), 3u);
    EXPECT_TRUE(p.hkl.empty() && p.err.empty());
    EXPECT_EQ(p.lattice.a, 5.43102);
    EXPECT_EQ(p.lattice.gamma, M_PI / 2.0);
    EXPECT_EQ(p.lattice.lengthUnit, 1e10);
    EXPECT_EQ(p.lattice.SpaceGroup, 227);
    ASSERT_EQ(p.lattice.Ntypes, 1u);
    EXPECT_EQ(p.lattice.atomTypes[0].label, "Si");
    EXPECT_EQ(p.lattice.atomTypes[0].Z, 14);
    // The single atom at the origin is multiplied by the symmetry of group 227 into the 8 atoms of
    // the cell; the density near 2.329 then confirms the atom count, the cell volume and the
    // length unit together.
    EXPECT_EQ(p.lattice.Natoms, 8u);
    EXPECT_NEAR(p.lattice.density, 2.329, 1e-3);
    // Lines starting with a dollar sign are kept whole, their trailing comments included.
    EXPECT_EQ(read.header, "$lengthUnit\tAng\n"
                           "$latticeParameters\t{5.43102, 5.43102, 5.43102, 90, 90, 90}\t// a b c alpha beta gamma\n"
                           "$AtomDesctiption1\t{Si  0 0 0 1}\n"
                           "$SpaceGroup\t227\n");
}

// The spots and the crystal must not depend on the line ending, but the kept header does differ.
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
    // The 34 characters are 16 for the first line with its line end, one more line end that stands
    // where the carriage return was, and the 17 of the next tag's beginning.
    EXPECT_EQ(read.header.substr(0, 34), "$lengthUnit\tAng\n\n$latticeParameter");
}

// Lengths are converted to Angstrom whatever unit the file names: 0.543102 becomes 5.43102 from
// nm, stays as it is from Angstrom, and becomes 5431.02 from micron. After a good read lengthUnit
// is therefore 1e10, not the file's unit.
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
    // An unknown unit, or a tag without a value, fails the read whether or not lattice parameters
    // follow, and leaves the crystal cleared (group 0) instead of assuming a unit.
    for (const std::string& header : {"$PeaksFile\n$lengthUnit nanometer\n" + lattice, std::string("$PeaksFile\n$lengthUnit nanometer\n"),
                                      std::string("$PeaksFile\n$lengthUnit\n")}) {
        const TaggedRead read = readTagged(header + siliconSpots);
        EXPECT_EQ(read.n, 0);
        EXPECT_NE(read.messages.find("ERROR, invalid $lengthUnit = '"), std::string::npos) << read.messages;
        EXPECT_EQ(read.pattern.lattice.SpaceGroup, 0);
    }
}

// Without lattice parameters the read still succeeds with a cubic default cell, whose edge differs
// between the builds. The atom in the file is then ignored (Ntypes is 0), while the group is still
// taken, here from the alternative tag $latticeStructure.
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
    // The read is over, so calling writeFile again, which empties the file, serves just to rebuild
    // the path quoted in the message. The whole text is compared, so a second message about the
    // space group would fail here.
    EXPECT_EQ(read.messages, "Can't find tag for lattice parameters in file '" + writeFile("peaks.txt", "") + "', default to Aluminum\n");

    const TaggedRead fcc = readTagged("$PeaksFile\n" + siliconSpots);
    EXPECT_EQ(fcc.pattern.lattice.SpaceGroup, 225);
    EXPECT_NE(fcc.messages.find("Can't find tag for SpaceGroup in file '"), std::string::npos);
    EXPECT_NE(fcc.messages.find("', default to FCC\n"), std::string::npos);
}

// Atoms are looked up by consecutive number, and the first number that is absent or cannot be read
// ends the list.
TEST(TaggedPeakFile, AtomTypes)
{
    const std::string lattice = "$latticeParameters {4, 4, 4, 90, 90, 90}\n$SpaceGroup 221\n";
    // Number 4 is absent, so the Fe under number 5 is not reached and three types remain. The
    // label O2- keeps its charge, yet the atomic number comes from the element alone.
    const TaggedRead gap = readTagged("$PeaksFile\n" + lattice + "$AtomDesctiption1 {Cs 0 0 0 1}\n$AtomDesctiption2 {Cl 0.5 0.5 0.5 1}\n"
                                      "$AtomDesctiption3 {O2- 0.5 0 0 0.25}\n$AtomDesctiption5 {Fe 0.1 0.2 0.3 1}\n" + siliconSpots);
    ASSERT_EQ(gap.pattern.lattice.Ntypes, 3u);
    const atomType& oxygen = gap.pattern.lattice.atomTypes[2];
    EXPECT_EQ(oxygen.label, "O2-");
    EXPECT_EQ(oxygen.Z, 8);
    EXPECT_EQ((Vec3{oxygen.x, oxygen.y, oxygen.z}), (Vec3{0.5, 0, 0}));
    EXPECT_EQ(oxygen.occ, 0.25);
    EXPECT_EQ(oxygen.Debye, 0.0);

    // Atom values are separated by blanks, unlike the spots: the comma form of number 2 is not
    // accepted and leaves the one type before it.
    const TaggedRead commas = readTagged("$PeaksFile\n" + lattice + "$AtomDesctiption1 {Cs 0 0 0 1}\n$AtomDesctiption2 {Cl, 0.5, 0.5, 0.5, 1}\n" + siliconSpots);
    EXPECT_EQ(commas.pattern.lattice.Ntypes, 1u);

    // The list must hold 150 entries, and since it is indexed from 0, entry 149 has to be the atom
    // numbered 150.
    std::string many = "$PeaksFile\n" + lattice;
    for (int n = 1; n <= 150; ++n)
        many += "$AtomDesctiption" + std::to_string(n) + " {C" + std::to_string(n) + " 0.1 0.2 0.3 1}\n";
    const TaggedRead all = readTagged(many + siliconSpots);
    ASSERT_EQ(all.pattern.lattice.Ntypes, 150u);
    EXPECT_EQ(all.pattern.lattice.atomTypes[149].label, "C150");

    // The label has 70 characters and is cut to 59. The numbers after it must still be read from
    // behind the full label, or the atom would be lost, and Z is still found from its first
    // letters.
    const std::string longLabel = "Fe" + std::string(68, 'x');
    const TaggedRead cut = readTagged("$PeaksFile\n" + lattice + "$AtomDesctiption1 {" + longLabel + " 0 0 0 1}\n" + siliconSpots);
    ASSERT_EQ(cut.pattern.lattice.Ntypes, 1u);
    EXPECT_EQ(cut.pattern.lattice.atomTypes[0].label, longLabel.substr(0, 59));
    EXPECT_EQ(cut.pattern.lattice.atomTypes[0].Z, 26);
}

// An unusable group never fails the read: it is reported and replaced by 225. $SpaceGroup takes
// precedence over $latticeStructure when both are there, and text after the number is ignored. The
// value -4294967074 would wrap to 222, a legal group, if it were cut to 32 bits before the range
// check (4294967296 - 4294967074 = 222).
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

// Cells that cannot exist fail the read and leave the crystal cleared, with lengthUnit back at 1e9
// instead of the 1e10 of a good read.
TEST(TaggedPeakFile, InvalidLatticeParameters)
{
    // The last two have angles that are each legal alone: 100 + 100 + 170 = 370 exceeds the full
    // circle of 360, and with 60 + 60 = 120 the three axes lie in one plane, so the cell has no
    // volume.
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

// States the rule for a failed tagged read: nothing partial survives. Spots, arrays, header and
// crystal are all in the cleared state and the orientation is unset, whatever had been parsed
// before the failure.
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

// One bad line discards the whole block, including the valid spots before it, and also the header
// and the crystal that were already read. A file with fewer lines than its tag declares counts as
// failed, not as a shorter list.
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

    // Text that does not announce itself as a peaks file is turned down without a message, even if
    // it has a data tag. The plain layout is such text, so a complaint here would appear for each
    // plain file tried as a tagged one.
    for (const char* text : {"", "0 0 0 0 0 0 0 0\n", "$IndexFile\n$N_Ghat+Intens 1\n1,0,0,1\n"}) {
        const TaggedRead read = readTagged(text);
        expectFailedRead(read, text);
        EXPECT_EQ(read.messages, "") << text;
    }
}

// How the count in the file and maxData limit the read, and how a legal count of zero differs from
// a failure.
TEST(TaggedPeakFile, CountsAndMaxData)
{
    std::string spots = "$N_Ghat+Intens 300\n";
    for (int i = 0; i < 300; ++i)
        spots += std::to_string(i + 1) + ", 1, -1, 1\n";
    // The file declares and holds 300 spots; the smaller of the two numbers wins, and stopping at
    // 250 is no error.
    const TaggedRead capped = readTagged(siliconHeader + spots, 250);
    EXPECT_EQ(capped.n, 250);
    EXPECT_EQ(capped.pattern.Ni, 250u);

    // A count of 0 also returns 0, but the header and the derived crystal stay. Callers cannot
    // tell this from a failed read by the return value alone.
    const TaggedRead none = readTagged(siliconHeader + "$N_Ghat+Intens 0\n1,0,0,1\n");
    EXPECT_EQ(none.n, 0);
    EXPECT_EQ(none.pattern.Ni, 0u);
    EXPECT_TRUE(unitVectorsOf(none.pattern).empty() && none.pattern.intens.empty());
    EXPECT_FALSE(none.header.empty());
    EXPECT_EQ(none.pattern.lattice.Natoms, 8u);

    // The file has exactly as many spot lines as maxData, so the build that takes -3 as a huge
    // unsigned number finds all the lines it asks for and succeeds.
    const TaggedRead negative = readTagged(siliconHeader + "$N_Ghat+Intens -3\n1,0,0,1\n0,1,0,1\n", 2);
#ifdef CRYSTAL_TESSIK
    EXPECT_EQ(negative.n, 2); // compared as unsigned: reads maxData lines
#else
    EXPECT_EQ(negative.n, 0);
    EXPECT_EQ(negative.pattern.Ni, 0u);
    EXPECT_TRUE(unitVectorsOf(negative.pattern).empty());
    EXPECT_EQ(negative.pattern.lattice.Natoms, 8u);
#endif

    // The intensities sum to -1, which the usual rule would turn into -1 * 4 = -4; the expected
    // value is 2.0, equal to the number of spots, so the goodness stays positive.
    const TaggedRead dark = readTagged(siliconHeader + "$N_Ghat+Intens 2\n1,0,0,0\n0,1,0,-1\n");
    EXPECT_EQ(dark.pattern.goodness, 2.0);

    // With maxData 0 the file's crystal is not taken over: the group is 225 and not the file's
    // 227, and no atoms are derived.
    patternStructure pattern;
    std::string header;
    const std::string path = writeFile("peaks.txt", siliconHeader + siliconSpots);
    EXPECT_EQ(readDataFromZav(path, pattern, 0, header), 0);
    EXPECT_EQ(pattern.lattice.SpaceGroup, 225);
    EXPECT_EQ(pattern.lattice.a, forTessik ? 5.43102088 : 4.05);
    EXPECT_EQ(pattern.lattice.Natoms, 0u);
    // The header must be empty on entry. One with text in it makes the reader refuse and leave
    // that text alone, so a caller that reuses the string has to clear it first.
    header = "left over";
    testing::internal::CaptureStderr();
    EXPECT_EQ(readDataFromZav(path, pattern, 10, header), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "headerBuf[] is not NULL, already has space\n");
    EXPECT_EQ(header, "left over");
}

TEST(TaggedPeakFile, HugeMaxDataReadsTheSpotsOfTheFile)
{
    // The arrays grow with the spot lines read: a maxData beyond any memory costs nothing.
    const maxDataCount huge[] = {
#ifdef CRYSTAL_TESSIK
        ULONG_MAX, static_cast<maxDataCount>(-5L),
#else
        LONG_MAX,
#endif
        maxDataCount(1e15),
    };
    for (maxDataCount maxData : huge) {
        const TaggedRead read = readTagged(siliconHeader + siliconSpots, maxData);
        EXPECT_EQ(read.n, 3);
        EXPECT_EQ(read.messages, "");
        // The capacity, not the size, shows what was allocated: for three spots it must stay small
        // even though maxData allows far more.
        EXPECT_LT(unitVectorsOf(read.pattern).capacity(), 100u);
        EXPECT_LT(read.pattern.intens.capacity(), 100u);
    }
}

#ifndef __SANITIZE_ADDRESS__
// AddressSanitizer reserves more address space than the limit allows, so this runs in the plain
// builds only.
TEST(TaggedPeakFileDeathTest, MemoryFollowsTheFileNotTheCountItDeclares)
{
    // About 1.5 GB would hold the declared spots; the reads must stay far below 256 MB.
    constexpr maxDataCount maxData = 50000000;
    // Two spot lines serve all three tagged files, so just the declared count differs: far too
    // many, negative, and right.
    const std::string twoSpots = "1,0,0,1\n0,1,0,1\n";
    const std::string declared = writeFile("declared.txt", siliconHeader + "$N_Ghat+Intens 50000000\n" + twoSpots);
    const std::string negative = writeFile("negative.txt", siliconHeader + "$N_Ghat+Intens -3\n" + twoSpots);
    const std::string exact = writeFile("exact.txt", siliconHeader + "$N_Ghat+Intens 2\n" + twoSpots);
    const std::string plain = writeFile("plain.txt", "h1\nh2\nh3\nh4\n1 1 1 1 1 1 0 0\n1 1 1 1 1 0 1 0\n");
    // Runs in the child process of the death test, so neither the address-space limit nor the
    // changed fout reaches the other tests. Exit code 2 means a wrong count, which keeps it apart
    // from the code 1 that the readers use when they end the process themselves.
    const auto readUnderLimit = [&] {
        const rlimit limit = {256u << 20, 256u << 20};
        setrlimit(RLIMIT_AS, &limit);
        fout = std::fopen("/dev/null", "w");
        patternStructure pattern;
        std::string header;
        bool sound = readDataFromZav(declared, pattern, maxData, header) == 0;
        // Clearing between reads keeps the next one from being refused for a header in use, which
        // would also return 0 and hide what is tested.
        header.clear();
        sound = sound && readDataFromZav(negative, pattern, maxData, header) == 0; // tessik reads maxData lines
        header.clear();
        sound = sound && readDataFromZav(exact, pattern, maxData, header) == 2;
        sound = sound && readDataFromPelko(plain, pattern, maxData) == 2;
        std::exit(sound ? 0 : 2);
    };
    EXPECT_EXIT(readUnderLimit(), testing::ExitedWithCode(0), "^$");
}

// Memory that runs out while a large input is read is reported like the other failures of the read.
TEST(TaggedPeakFileDeathTest, MemoryThatRunsOutWhileReadingEndsTheProcess)
{
    // The endless device makes the input buffer grow until the 96 MiB of address space are used
    // up. The limit must stay low enough for that to happen before the reader's own cap of 64 MiB
    // on the input, which ends the process with a different message.
    const auto readUnderLimit = [] {
        const rlimit limit = {96u << 20, 96u << 20};
        setrlimit(RLIMIT_AS, &limit);
        patternStructure pattern;
        std::string header;
        readDataFromZav("/dev/zero", pattern, 250, header);
    };
    EXPECT_EXIT(readUnderLimit(), testing::ExitedWithCode(1), "^unable to allocate space to read file '/dev/zero'\n$");
}
#endif

// Normalising must work although squares leave the range of a double: 1e200 squared overflows,
// 3e-200 squared becomes 0, and 3e-160 squared is about 9e-320, a subnormal with few digits left.
TEST(TaggedPeakFile, ExtremeButFiniteVectorsKeepTheirDirection)
{
    // Squared lengths that overflow, and that fall into the subnormal range, where they have lost
    // digits: every vector must still come out of unit length.
    const TaggedRead read = readTagged(siliconHeader + "$N_Ghat+Intens 6\n1e200, 0, -1e200, 1\n0, 3e-200, 4e-200, 1\n5e-320, 0, 0, 1\n"
                                                       "3e-160, 4e-160, 0, 1\n1e-160, 0, 0, 1\n0, 1e-155, 1e-170, 1\n");
    ASSERT_EQ(read.n, 6);
    const std::vector<Vec3>& unit = unitVectorsOf(read.pattern);
    const double r = std::sqrt(0.5);
    EXPECT_NEAR(unit[0][0], r, 1e-15);
    EXPECT_NEAR(unit[0][2], -r, 1e-15);
    EXPECT_NEAR(unit[1][1], 0.6, 1e-15);
    EXPECT_NEAR(unit[1][2], 0.8, 1e-15);
    EXPECT_EQ(unit[2], (Vec3{1, 0, 0}));
    EXPECT_NEAR(unit[3][0], 0.6, 1e-15);
    EXPECT_NEAR(unit[3][1], 0.8, 1e-15);
    EXPECT_EQ(unit[4], (Vec3{1, 0, 0}));
    // The tolerance is less than two steps of a double at 1.0 (about 2.2e-16 each), so a length
    // computed from a subnormal square would fail.
    for (const Vec3& v : unit)
        EXPECT_NEAR(dot3(v, v), 1.0, 4e-16) << v[0] << " " << v[1] << " " << v[2];

    // Ordinary vectors keep exactly what division by their length gives.
    const TaggedRead ordinary = readTagged(siliconHeader + "$N_Ghat+Intens 1\n0.3, -0.4, -0.5, 1\n");
    // Compared exactly, not nearly: a rescaling applied to ordinary vectors as well could change
    // their last bits and with them the results of later steps.
    const double length = std::sqrt(0.3 * 0.3 + 0.4 * 0.4 + 0.5 * 0.5);
    EXPECT_EQ(unitVectorsOf(ordinary.pattern)[0], (Vec3{0.3 / length, -0.4 / length, -0.5 / length}));

    patternStructure plain;
    ASSERT_EQ(readPlain("h1\nh2\nh3\nh4\n1 1 1 1 1 3e-160 0 4e-160\n", plain), 1);
    EXPECT_NEAR(dot3(unitVectorsOf(plain)[0], unitVectorsOf(plain)[0]), 1.0, 4e-16);
}

// The header stops at the tag's name even inside a comment, so the $SpaceGroup line below the
// comment is not seen and the default 225 applies. The spots are still found at the real tag.
TEST(TaggedPeakFile, HeaderEndsAtTheFirstMentionOfTheDataTag)
{
    const TaggedRead read = readTagged("$PeaksFile\n$latticeParameters {4, 4, 4, 90, 90, 90}\n// the spots follow N_Ghat+Intens below\n"
                                       "$SpaceGroup 221\n" + siliconSpots);
    ASSERT_EQ(read.n, 3);
    EXPECT_EQ(read.header, "$latticeParameters {4, 4, 4, 90, 90, 90}\n");
    EXPECT_EQ(read.pattern.lattice.SpaceGroup, 225);
}

// The long line is kept up to 499 characters and the remainder is dropped. The line after it must
// still begin as a line of its own, or its $SpaceGroup tag would not be recognised.
TEST(TaggedPeakFile, LongHeaderLinesAreNotGluedToTheNext)
{
    const std::string longLine = "$comment " + std::string(600, 'x') + "\n";
    const TaggedRead read = readTagged("$PeaksFile\n$lengthUnit Ang\n" + longLine + "$SpaceGroup 221\n" + siliconSpots);
    ASSERT_EQ(read.n, 3);
    EXPECT_EQ(read.header, "$lengthUnit Ang\n" + longLine.substr(0, 499) + "\n$SpaceGroup 221\n");
    EXPECT_EQ(read.pattern.lattice.SpaceGroup, 221);
}

// expected with every "@" replaced by path
std::string withPath(std::string expected, const std::string& path)
{
    // The search resumes behind the inserted path, so an "@" inside the path itself is not
    // replaced again.
    for (std::size_t at = expected.find('@'); at != std::string::npos; at = expected.find('@', at + path.size()))
        expected.replace(at, 1, path);
    return expected;
}

// Compares the complete standard error, so an additional, missing or reordered message fails too.
// Invalid cells are quoted in the file's own numbers (0.5 nm, not 5 Angstrom), and the group
// message names $SpaceGroup even when the value came from $latticeStructure. The tiny and huge
// cells have legal edges, but their volumes of 1e-600 and 1e600 do not fit a double.
TEST(TaggedPeakFile, MessagesInFull)
{
    const std::string cube = "$latticeParameters {4, 4, 4, 90, 90, 90}\n";
    const struct { const char* what; std::string text; const char* messages; } cases[] = {
        {"a complete file", siliconHeader + siliconSpots, ""},
        {"no lattice parameters and no group", "$PeaksFile\n" + siliconSpots,
         "Can't find tag for lattice parameters in file '@', default to Aluminum\n"
         "Can't find tag for SpaceGroup in file '@', default to FCC\n"},
        {"a length unit written out", "$PeaksFile\n$lengthUnit nanometer\n" + siliconSpots,
         "ERROR, invalid $lengthUnit = 'nanometer',  in readDataFromZav()\n"},
        {"five values", "$PeaksFile\n$latticeParameters {5, 5, 5, 90, 90}\n$SpaceGroup 1\n" + siliconSpots,
         "Unable to read 6 values from $latticeParameters in file '@'\n"},
        {"the values as read, not converted", "$PeaksFile\n$lengthUnit nm\n$latticeParameters {0.5, 0.5, 0.5, 90, 90, 190}\n" + siliconSpots,
         "Invalid lattice parameters in file '@'\nLattice Parameters 0.5, 0.5, 0.5, 90, 90, 190 invalid\n"},
        {"a volume that underflows", "$PeaksFile\n$latticeParameters {1e-200, 1e-200, 1e-200, 90, 90, 90}\n" + siliconSpots,
         "Invalid lattice parameters in file '@'\nLattice Parameters 1e-200, 1e-200, 1e-200, 90, 90, 90 invalid\n"},
        {"a volume that overflows", "$PeaksFile\n$latticeParameters {1e200, 1e200, 1e200, 90, 90, 90}\n" + siliconSpots,
         "Invalid lattice parameters in file '@'\nLattice Parameters 1e+200, 1e+200, 1e+200, 90, 90, 90 invalid\n"},
        {"a group symbol", "$PeaksFile\n" + cube + "$SpaceGroup Fm-3m\n" + siliconSpots,
         "in file '@', $SpaceGroup is 'Fm-3m', it must be number in range [1,230], defaulting to FCC\n"},
        {"a group out of range", "$PeaksFile\n" + cube + "$latticeStructure 231 // hcp\n" + siliconSpots,
         "in file '@', $SpaceGroup is '231', it must be number in range [1,230], defaulting to FCC\n"},
        {"no data tag", siliconHeader, "Can't find tag for peak data in file '@'\n"},
    };
    for (const auto& c : cases) {
        const TaggedRead read = readTagged(c.text);
        EXPECT_EQ(read.messages, withPath(c.messages, read.path)) << c.what;
    }
}

// Fixes the lengths up to which lines are read, each tested at its last good character and one
// beyond.
TEST(TaggedPeakFile, PieceLimits)
{
    // The type line counts up to 499 characters: "PeaksFile" ending at the 499th is seen.
    for (const auto& [blanks, spots] : {std::pair{481, 3L}, std::pair{482, 0L}}) {
        // The tag and the word take 9 characters each, so 9 + 481 + 9 = 499 just fits; one more
        // blank cuts the last letter of PeaksFile and the file is not recognised.
        const TaggedRead read = readTagged("$filetype" + std::string(std::size_t(blanks), ' ') + "PeaksFile\n" + siliconSpots);
        EXPECT_EQ(read.n, spots) << blanks;
    }

    // The first header line is kept up to 249 characters, every later one up to 499.
    const std::string first = "$a " + std::string(300, 'x');
    const std::string second = "$b " + std::string(600, 'y');
    const TaggedRead header = readTagged("$PeaksFile\n" + first + "\n" + second + "\n$SpaceGroup 221\n" + siliconSpots);
    ASSERT_EQ(header.n, 3);
    EXPECT_EQ(header.header, first.substr(0, 249) + "\n" + second.substr(0, 499) + "\n$SpaceGroup 221\n");
    EXPECT_EQ(header.pattern.lattice.SpaceGroup, 221);

    // A spot line counts up to 249 characters.
    for (const auto& [blanks, spots] : {std::pair{240, 1L}, std::pair{241, 0L}}) {
        // The text before the blanks has 8 characters, so with 240 of them the 5 is character 249.
        // With 241 it is cut off, three numbers remain, and the read fails.
        const TaggedRead read = readTagged(siliconHeader + "$N_Ghat+Intens 1\n1, 0, 0," + std::string(std::size_t(blanks), ' ') + "5\n");
        EXPECT_EQ(read.n, spots) << blanks;
    }
    // The rest of a longer spot line is skipped: it is no spot of its own.
    const TaggedRead spots = readTagged(siliconHeader + "$N_Ghat+Intens 2\n1, 0, 0, 1" + std::string(245, ' ') + "0, 1, 0, 2\n0, 0, 1, 3\n");
    ASSERT_EQ(spots.n, 2);
    EXPECT_EQ(spots.pattern.intens, (std::vector<double>{1, 3}));
}

// Text after a zero byte is dropped up to the line end, and reading goes on with the next line,
// for header lines and spot lines alike.
TEST(TaggedPeakFile, ZeroByteEndsTheTextOfItsLine)
{
    // Built by count and character, because a string made from a literal would end at the zero
    // byte and be empty.
    const std::string nul(1, '\0');
    const std::string cube = "$latticeParameters {4, 4, 4, 90, 90, 90}\n";
    const TaggedRead read = readTagged("$PeaksFile\n" + cube + "$c" + nul + "junk\n$SpaceGroup 12\n$N_Ghat+Intens 2\n1,0,0,1" + nul + "junk\n0,1,0,2\n");
    ASSERT_EQ(read.n, 2);
    EXPECT_EQ(read.header, cube + "$c\n$SpaceGroup 12\n");
    EXPECT_EQ(read.pattern.lattice.SpaceGroup, 12);
    EXPECT_EQ(read.pattern.intens, (std::vector<double>{1, 2}));

    // A line that begins with a zero byte ends the header, as the end of the file does.
    const TaggedRead first = readTagged("$PeaksFile\n" + cube + nul + "$x\n$SpaceGroup 12\n" + siliconSpots);
    ASSERT_EQ(first.n, 3);
    EXPECT_EQ(first.header, cube);
    EXPECT_EQ(first.pattern.lattice.SpaceGroup, 225);
}

TEST(TaggedPeakFile, DataTagOfEachBuild)
{
    // tessik looks up "N_Qhat+Intens" before "N_Ghat+Intens", and a mention of it ends the header.
    const std::string cube = "$PeaksFile\n$latticeParameters {4, 4, 4, 90, 90, 90}\n";
    // The two blocks have different lengths, so the count alone tells which one was read, although
    // the N_Ghat block comes first in the file.
    const TaggedRead both = readTagged(cube + "$N_Ghat+Intens 2\n1,0,0,1\n0,1,0,1\n$N_Qhat+Intens 1\n0,0,-1,1\n");
    EXPECT_EQ(both.n, forTessik ? 1 : 2);
    const TaggedRead mention = readTagged(cube + "// the spots follow N_Qhat+Intens\n$SpaceGroup 221\n$N_Ghat+Intens 1\n1,0,0,1\n");
    EXPECT_EQ(mention.n, 1);
    EXPECT_EQ(mention.pattern.lattice.SpaceGroup, forTessik ? 225 : 221);
}

// A value of nan or infinity (1e999 overflows to it) ends the list at that atom: the valid third
// atom is not used either. The atom count and density stay those of silicon alone, so no bad value
// reaches the derived crystal.
TEST(TaggedPeakFile, AtomValuesThatAreNoFiniteNumbersEndTheList)
{
    const std::string head = "$PeaksFile\n$latticeParameters {5.43102, 5.43102, 5.43102, 90, 90, 90}\n$SpaceGroup 227\n$AtomDesctiption1 {Si 0 0 0 1}\n";
    for (const char* atom : {"{Ge nan 0 0 1}", "{Ge 1e999 0 0 1}", "{Ge 0 0 -inf 1}", "{Ge 0 0 0 nan}"}) {
        const TaggedRead read = readTagged(head + "$AtomDesctiption2 " + atom + "\n$AtomDesctiption3 {C 0.5 0.5 0.5 1}\n" + siliconSpots);
        ASSERT_EQ(read.n, 3) << atom;
        EXPECT_EQ(read.pattern.lattice.Ntypes, 1u) << atom;
        EXPECT_EQ(read.pattern.lattice.Natoms, 8u) << atom;
        EXPECT_NEAR(read.pattern.lattice.density, 2.329, 1e-3) << atom;
    }
}

#ifdef CRYSTAL_TESSIK
// The build that knows this tag stores the vectors in Qhat, normalised like the others: (0, 0, -2)
// becomes (0, 0, -1).
TEST(TaggedPeakFile, QhatDataTag)
{
    const TaggedRead read = readTagged("$filetype\tPeaksFile\n$SpaceGroup 227\n$N_Qhat+Intens 1\n0,0,-2,4\n");
    ASSERT_EQ(read.n, 1);
    EXPECT_EQ(read.pattern.Qhat[0], (Vec3{0, 0, -1}));
}
#endif

// Unlike bad contents, a file that cannot be opened is not returned as 0: both readers end the
// process with code 1, so a caller gets no chance to handle it.
TEST(TaggedPeakFileDeathTest, MissingFileEndsTheProcess)
{
    patternStructure pattern;
    std::string header;
    EXPECT_EXIT(readDataFromZav("/nonexistent/peaks.txt", pattern, 10, header), testing::ExitedWithCode(1),
                "Can't open file '/nonexistent/peaks.txt'");
    EXPECT_EXIT(readDataFromPelko("/nonexistent/peaks.txt", pattern, 10), testing::ExitedWithCode(1), "Can't open file");
}

// The last three of the eight columns hold the vector, stored as (x, z, -y): 0.1 0.2 0.3 becomes
// (0.1, 0.3, -0.2) divided by sqrt(0.14). The layout gives no intensities, so they are 0 and the
// goodness is 2.0 for two spots.
TEST(PlainPeakFile, MappingAndEndOfSpots)
{
    const std::string header = "h1\nh2\nh3\nh4\n";
    patternStructure pattern;
    pattern.lattice.SpaceGroup = 17; // the plain layout carries no crystal: left as it was
    // The zero vector in the second line is skipped and reading goes on, but the line of seven
    // numbers ends the spots, so the nines after it are not read. That leaves lines one and three.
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
    // The first four lines are skipped as header even when they look like spots, so nothing is
    // left to read.
    EXPECT_EQ(readPlain("1 1 1 1 1 1 0 0\n1 1 1 1 1 1 0 0\n1 1 1 1 1 1 0 0\n1 1 1 1 1 1 0 0\n", pattern), 0);
    EXPECT_EQ(readDataFromPelko(writeFile("plain.txt", header), pattern, 0), 0);
}

TEST(PlainPeakFile, LongLinesAreOneLineEach)
{
    // The rest of a line beyond 249 characters is skipped, in the spots and in the four header lines.
    patternStructure pattern;
    // The second set of eight numbers starts after character 255. Taken as a line of its own it
    // would add a third spot and put (0, 0, -1) in second place, where (0, 1, 0) is expected.
    const std::string longSpot = "1 2 3 4 5 1 0 0" + std::string(240, ' ') + "1 1 1 1 1 0 1 0\n";
    ASSERT_EQ(readPlain("h1\nh2\nh3\nh4\n" + longSpot + "1 1 1 1 1 0 0 1\n", pattern), 2);
    EXPECT_EQ(unitVectorsOf(pattern)[1], (Vec3{0, 1, 0}));
    // If the 300 characters counted as two lines, the header would end at h3, and h4, read as a
    // spot line, would end the spots with none found.
    EXPECT_EQ(readPlain("h1\n" + std::string(300, 'h') + "\nh3\nh4\n1 1 1 1 1 0 0 1\n", pattern), 1);
}

// The failed tagged read clears the crystal and the plain reader does not touch it, so the two
// calls in this order give a crystal without any symmetry or cell, for which allowedHKL rejects
// the reflection.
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

// A valid tagged file whose count is 0 keeps its header and derived crystal; the plain layout read
// after it must not inherit them.
TEST(EitherPeakFileLayout, PlainReadAfterAnEmptyTaggedOneHasNoHeaderNorCrystal)
{
    const std::string path = writeFile("countZero.txt", "$filetype\tPeaksFile\n$latticeParameters {5.43102, 5.43102, 5.43102, 90, 90, 90}\n"
                                                        "$SpaceGroup 227\n$N_Ghat+Intens 0\n1 2 3 4 5 0.1 0.2 0.3\n1 2 3 4 5 0 1 0\n");
    patternStructure pattern;
    std::string header;
    ASSERT_EQ(readPeakFile(path, pattern, 100, header), 2); // its first four lines are the plain layout's header
    EXPECT_TRUE(header.empty());
    EXPECT_EQ(pattern.lattice.SpaceGroup, 0);
    EXPECT_EQ(pattern.lattice.a, 0.0);
    // The file's last line, 0 1 0, is mapped to (0, 0, -1), which shows that the lines were read
    // in the plain layout and not as tagged data.
    EXPECT_EQ(unitVectorsOf(pattern)[1], (Vec3{0, 0, -1}));

    const std::string tagged = writeFile("tagged.txt", "$filetype\tPeaksFile\n$SpaceGroup 227\n$N_Ghat+Intens 1\n0, 0, -1, 5\n");
    // The same pattern and header are used again: the header was left empty by the plain read, so
    // the tagged reader accepts it and fills it anew.
    ASSERT_EQ(readPeakFile(tagged, pattern, 100, header), 1);
    EXPECT_EQ(header, "$SpaceGroup 227\n");
}

struct EitherRead {
    long n;
    patternStructure pattern;
    std::string header;
    std::string messages; // the path written as "@"
};

// Reads through readPeakFile and collects all its text: first what went to standard error, then
// what went to fout. The order between the two streams is therefore not compared.
EitherRead readEither(const std::string& path)
{
    EitherRead read;
    std::FILE* saved = fout;
    fout = std::tmpfile();
    testing::internal::CaptureStderr();
    read.n = readPeakFile(path, read.pattern, 250, read.header);
    read.messages = testing::internal::GetCapturedStderr();
    std::rewind(fout);
    for (int c; (c = std::fgetc(fout)) != EOF;)
        read.messages += char(c);
    std::fclose(fout);
    fout = saved;
    // The file and the pipe have different paths; with both written as "@" their messages can be
    // compared as they are.
    for (std::size_t at; (at = read.messages.find(path)) != std::string::npos;)
        read.messages.replace(at, path.size(), "@");
    return read;
}

// Both layouts, and the plain one after a tagged read that gives no spots, from a pipe: the same
// spots, header, crystal and messages as from the file.
TEST(EitherPeakFileLayout, APipeReadsLikeTheFile)
{
    std::string crlf;
    for (char c : siliconHeader + siliconSpots)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const struct { const char* what; std::string text; long spots; } cases[] = {
        {"tagged", siliconHeader + siliconSpots, 3},
        {"tagged with carriage returns", crlf, 3},
        {"tagged without a crystal", "$PeaksFile\n" + siliconSpots, 3},
        {"plain", "h1\nh2\nh3\nh4\n1 2 3 4 5 0.1 0.2 0.3\n1 1 1 1 1 0 0 -2\n", 2},
        {"tagged with no spots, then plain", "$PeaksFile\n$SpaceGroup 227\n$latticeParameters {4, 4, 4, 90, 90, 90}\n$N_Ghat+Intens 0\n"
                                             "1 2 3 4 5 0.1 0.2 0.3\n1 2 3 4 5 0 1 0\n", 2},
        {"no data tag", siliconHeader + "0.3, -0.4, -0.5, 100\n", 0},
    };
    for (const auto& c : cases) {
        const EitherRead fromFile = readEither(writeFile("either.txt", c.text));
        // A pipe gives its bytes once and cannot be rewound. The case with no tagged spots
        // therefore works only if the plain attempt uses the text that the tagged attempt has
        // already read.
        const pipeWithText pipe(c.text);
        const EitherRead fromPipe = readEither(pipe.path);
        EXPECT_EQ(fromFile.n, c.spots) << c.what;
        EXPECT_EQ(fromPipe.n, fromFile.n) << c.what;
        EXPECT_EQ(unitVectorsOf(fromPipe.pattern), unitVectorsOf(fromFile.pattern)) << c.what;
        EXPECT_EQ(fromPipe.pattern.intens, fromFile.pattern.intens) << c.what;
        EXPECT_EQ(fromPipe.header, fromFile.header) << c.what;
        EXPECT_EQ(fromPipe.pattern.lattice.SpaceGroup, fromFile.pattern.lattice.SpaceGroup) << c.what;
        EXPECT_EQ(fromPipe.pattern.lattice.a, fromFile.pattern.lattice.a) << c.what;
        EXPECT_EQ(fromPipe.pattern.lattice.Natoms, fromFile.pattern.lattice.Natoms) << c.what;
        EXPECT_EQ(fromPipe.messages, fromFile.messages) << c.what;
    }
    // The tagged reader alone, too.
    const pipeWithText pipe(siliconHeader + siliconSpots);
    patternStructure pattern;
    std::string header;
    EXPECT_EQ(readDataFromZav(pipe.path, pattern, 250, header), 3);
}

// An input beyond the limit ends the process with its message: at once for an endless device,
// which gives neither a line end nor an end of file. A cap on the child's processor time turns a
// read that would never end into a failure of the test.
TEST(TaggedPeakFileDeathTest, InputsBeyondTheLimitEndTheProcess)
{
    // Extending an empty file by its size gives zero bytes without writing them. One byte over the
    // limit is the smallest input that must be refused.
    const std::string oversized = writeFile("oversized.txt", "");
    std::filesystem::resize_file(oversized, maxInputBytes + 1);
    // Runs in the death-test child, so the processor limit and the new fout stay there. A read
    // that returns instead of ending the process makes the test fail as well.
    const auto capped = [](auto read) {
        const rlimit limit = {60, 60};
        setrlimit(RLIMIT_CPU, &limit);
        fout = std::fopen("/dev/null", "w");
        read();
    };
    for (const std::string& path : {std::string("/dev/zero"), oversized}) {
        SCOPED_TRACE(path);
        const std::string message = "^file '" + path + "' is larger than 64 MiB, far beyond any peak or parameter file\n$";
        patternStructure pattern;
        std::string header;
        EXPECT_EXIT(capped([&] { readPeakFile(path, pattern, 250, header); }), testing::ExitedWithCode(1), message);
        EXPECT_EXIT(capped([&] { readDataFromZav(path, pattern, 250, header); }), testing::ExitedWithCode(1), message);
        EXPECT_EXIT(capped([&] { readDataFromPelko(path, pattern, 250); }), testing::ExitedWithCode(1), message);
    }
    // A file of the limit itself is read: its zero bytes hold no spots.
    std::filesystem::resize_file(oversized, maxInputBytes);
    patternStructure pattern;
    std::string header;
    testing::internal::CaptureStderr();
    EXPECT_EQ(readDataFromZav(oversized, pattern, 250, header), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace

// The run driver and the index file: a golden file of a tiny run, the head alone when nothing is
// found, the rotation vector and the reciprocal lattice of a written pattern, and the failures.

#include "tessikCases.h"
#include "tessik/readWriteQs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

using namespace tessikCaseDetail;


// Binary mode keeps line ends as written, so comparisons are byte for byte. A file that cannot be
// opened gives an empty string, which then fails the comparison with the expected text.
std::string contents(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The processor times vary from run to run, the folder of the peak file from test to test.
std::string masked(std::string text, const std::string& folder)
{
    // Only digits, colons and points are accepted as a time, so "spots in 0:02 = (1.7 sec)" is
    // masked, while a time in another format stays and shows up as a difference.
    text = std::regex_replace(text, std::regex("spots in [0-9:]+ = \\([0-9.]+ sec\\)"), "spots in TIME = (TIME sec)");
    text = std::regex_replace(text, std::regex("\\$executionTime\t\t[0-9.]+\t"), "$executionTime\t\tTIME\t");
    std::string::size_type at;
    // Each search starts from the beginning again. The loop ends because the replacement does not
    // contain the folder's path; an empty folder name would be found forever.
    while ((at = text.find(folder)) != std::string::npos)
        text.replace(at, folder.size(), "FOLDER");
    return text;
}

// The golden file depends on this case, so a change to the crystal, the orientation or the limits
// calls for a new tinyIndex.txt.
tessikCase tinyCase()
{
    return {"tiny", experimentOf(silicon(), {euler(17.3, 63.1, -41.7)}, 10), 12.0, 16.0};
}

TEST(Driver, GoldenIndexFileOfATinyRun)
{
    const temporaryFolder folder("tessikDriverXXXXXX");
    const tessikCase c = tinyCase();
    const std::string index = folder.file("tinyIndex.txt");
    testing::internal::CaptureStdout();
    ASSERT_EQ(runTessik(c, simulateLaue(c.experiment), folder.file("tinyPeaks.txt"), index), 0);
    testing::internal::GetCapturedStdout();
    // Only the fresh output is masked, so the golden file has to hold the words TIME and FOLDER
    // already.
    EXPECT_EQ(masked(contents(index), folder.path.string()), contents(TESSIK_GOLDEN_DIR "/tinyIndex.txt"));
}

// Nothing found: the head alone, the two notices, status 0. The plain layout carries no header
// lines and no crystal, so nothing is allowed.
TEST(Driver, NothingFoundWritesTheHeadOnly)
{
    const temporaryFolder folder("tessikDriverXXXXXX");
    const std::string peaks = folder.file("plain.txt"), index = folder.file("plainIndex.txt");
    {
        // The inner block closes the stream, which flushes the rows to disk before the driver
        // opens the file.
        std::ofstream plain(peaks);
        plain << "a\nb\nc\nd\n";
        // These six rows come back as $NiData 6 in the head, which shows that the peaks were read
        // although nothing was indexed.
        for (int i = 0; i < 6; ++i)
            plain << "1 2 3 4 5 " << 0.1 * i << " " << 0.7 << " " << -0.6 << "\n";
    }
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int status = testOrientFast(peaks, index, 16, 22, 0.1 * degrees, {0, 0, 1}, 72 * degrees, 250);
    testing::internal::GetCapturedStdout();
    const std::string messages = testing::internal::GetCapturedStderr();
    // Finding no pattern is a valid result and not an error, so the status stays 0.
    EXPECT_EQ(status, 0);
    EXPECT_NE(messages.find("skipping optimization, no spots found\n\n\n No matching patterns found\n"), std::string::npos) << messages;
    const std::string text = contents(index);
    EXPECT_NE(text.find("$NpatternsFound\t\t0\t\t// number of patterns found\n$Nindexed\t\t0 \t\t\t// number of spots indexed\n$NiData\t\t6 "), std::string::npos);
    const std::string dashed = "// ------------------------------------------------------------\n";
    // The text has to end at this dashed line, so a pattern block after the head would fail here.
    EXPECT_TRUE(text.ends_with("// these are parameters from header of $peakFile\n" + dashed)) << text;
}

TEST(Driver, Failures)
{
    const temporaryFolder folder("tessikDriverXXXXXX");
    const std::string onePeak = folder.file("onePeak.txt");
    // The temporary stream is destroyed at the end of the statement, so the file is complete
    // before the cases run. Its header is there, but it holds a single spot.
    std::ofstream(onePeak) << "$filetype\tPeaksFile\n$latticeParameters\t{5.43, 5.43, 5.43, 90, 90, 90}\n$SpaceGroup\t227\n$N_Ghat+Intens\t1\n0, 0.7, -0.7, 10\n";
    struct Case {
        std::string name, fname, out, message;
    };
    const Case cases[] = {
        {"no input name", "", "x.txt", "no input file name given\n"},
        {"no output name", onePeak, "", "no output file name given\n"},
        {"one spot", onePeak, folder.file("never.txt"), "Unable to read in data\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(testOrientFast(c.fname, c.out, 16, 22, 1e-3, {0, 0, 1}, 1.2, 250), 1) << c.name;
        // Only the end of the messages is compared, since others may come before it.
        EXPECT_TRUE(testing::internal::GetCapturedStderr().ends_with(c.message)) << c.name;
    }
    // A run that fails while reading its data must not leave an index file behind.
    EXPECT_FALSE(std::filesystem::exists(folder.file("never.txt")));
}

// The run ends the process, so it is made in a child process, whose exit status and error output
// are checked.
TEST(DriverDeathTest, IndexFileThatCannotBeOpenedEndsTheProcess)
{
    const temporaryFolder folder("tessikDriverXXXXXX");
    const tessikCase c = tinyCase();
    const std::string index = folder.file("missing/folder/index.txt");
    // The expected message is a regular expression, so a point in the path matches any character
    // there.
    EXPECT_EXIT(runTessik(c, simulateLaue(c.experiment), folder.file("peaks.txt"), index), testing::ExitedWithCode(1),
                "Can't open file '" + index + "'");
}

std::string written(const patternStructure& pattern)
{
    std::FILE* f = std::tmpfile();
    const double err = 0.0;
    printOutput(f, 1, std::span(&pattern, 1), std::span(&err, 1), 1, 1, nullptr, 16, 22, 1e-3, {0, 0, 1}, 1.2, "", 1.0);
    // Besides going back to the start, this is the positioning call that C requires between
    // writing a stream and reading from it.
    std::rewind(f);
    std::string text;
    // The character is kept as an int so that EOF stays distinct from every byte value.
    for (int c; (c = std::fgetc(f)) != EOF;)
        text += char(c);
    std::fclose(f);
    return text;
}

TEST(IndexFile, RotationVectorAndReciprocalLattice)
{
    patternStructure p;
    p.lattice = silicon();
    // This matrix takes x to -y, which is -90 degrees about z in the usual sense. The file gives
    // +90, so its rotation vector has the opposite sign; a reader has to negate it to rebuild the
    // matrix.
    p.rotation_matrix = {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}};
    std::string text = written(p);
    EXPECT_NE(text.find("$rotationVector0 {   0.00000000,   0.00000000,  90.00000000}\t// Rotation vector for this pattern (deg)\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("$peakFile\t"), std::string::npos);
    // The identity has no axis: its rotation vector is written as +0.
    p.rotation_matrix = identity33;
    text = written(p);
    // The comparison is of text, so a -0 would fail through its minus sign although it equals 0 as
    // a number.
    EXPECT_NE(text.find("$rotationVector0 {   0.00000000,   0.00000000,   0.00000000}"), std::string::npos) << text;
    // Reciprocal vectors in 1/nm whatever the length unit: 10 per angstrom, 1 per nanometre.
    const double perAngstrom = 2.0 * M_PI / 5.43102 * 10.0;
    char line[200];
    // With the identity as rotation, the first column is the unturned a* along x: 2 pi / 5.43102
    // is about 1.1569 per angstrom, or 11.569 per nanometre.
    std::snprintf(line, sizeof line, "$recip_lattice0\t\t{{%.7f,0.0000000,0.0000000}", perAngstrom);
    EXPECT_NE(text.find(line), std::string::npos) << text;
    p.lattice = cubicCrystal(227, 0.543102, {{"Si", 0, 0, 0}});
    // The unit is set after the assignment, which replaces the whole lattice. 2 pi / 0.543102 is
    // already 11.569 per nanometre, so the same line is expected without the factor of 10.
    p.lattice.lengthUnit = 1e9;
    std::snprintf(line, sizeof line, "$recip_lattice0\t\t{{%.7f,0.0000000,0.0000000}", perAngstrom);
    EXPECT_NE(written(p).find(line), std::string::npos);
}

} // namespace

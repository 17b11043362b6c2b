// The two programs as a user runs them: from the command line, on the bundled example and on fresh
// simulated patterns, checked against the truth and against each other.
#include "crystal/mathUtil.h"
#include "crystal/readFiles.h"
#include "indexFileReader.h"
#include "laueChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr double degrees = M_PI / 180.0;

struct runResult {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A folder of its own for each test, so that both programs' tests can run at once.
fs::path workFolder()
{
    const fs::path folder = fs::path(testing::TempDir()) / ("programsTest_" + std::to_string(getpid()) + "_" +
                                                             testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::string quoted(const std::string& word)
{
    std::string q = "'";
    for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The program run in folder, its standard input piped from the file input when one is named. A run
// that would never end, as on an endless input, is stopped by a cap on its processor time far above
// any run here, and fails.
runResult run(const fs::path& folder, const std::string& program, const std::vector<std::string>& args, const std::string& input = "")
{
    std::string command = "cd " + quoted(folder.string()) + " && ulimit -t 300 && ";
    if (!input.empty())
        command += "cat " + quoted(input) + " | ";
    command += quoted(program);
    for (const std::string& a : args)
        command += " " + quoted(a);
    command += " >stdout.txt 2>stderr.txt";
    runResult result;
    const int raw = std::system(command.c_str());
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = slurp(folder / "stdout.txt");
    result.err = slurp(folder / "stderr.txt");
    return result;
}

// R of each grain of a truth file ("$R_grainN {{row}, {row}, {row}}").
std::vector<Mat33> truthRotations(const fs::path& truth)
{
    std::vector<Mat33> grains;
    std::ifstream file(truth);
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind("$R_grain", 0) != 0)
            continue;
        const std::vector<double> v = numbersOf(line.substr(line.find_first_of(" \t")));
        Mat33 R;
        for (int i = 0; i < 9; ++i)
            R[i / 3][i % 3] = v.at(i);
        grains.push_back(R);
    }
    return grains;
}

// The index file's "$rotation_matrix" braces hold the columns of R.
Mat33 rotationOf(const indexPattern& pattern)
{
    const std::vector<double> v = numbersOf(pattern.tags.at("rotation_matrix"));
    Mat33 R;
    for (int i = 0; i < 9; ++i)
        R[i % 3][i / 3] = v.at(i);
    return R;
}

// Every truth grain is found within tolerance (degrees) by some grain of the index file.
void expectGrainsFound(const indexFile& index, const std::vector<Mat33>& truth, const crystalStructure& lattice, double tolerance)
{
    for (std::size_t g = 0; g < truth.size(); ++g) {
        double best = 180.0;
        for (const indexPattern& pattern : index.patterns)
            best = std::min(best, misorientationDeg(rotationOf(pattern), truth[g], lattice));
        EXPECT_LT(best, tolerance) << "grain " << g + 1;
    }
}

crystalStructure crystalOfPeakFile(const fs::path& peaks)
{
    patternStructure pattern;
    std::string header;
    readDataFromZav(peaks.string(), pattern, 1000, header);
    return pattern.lattice;
}

TEST(Programs, IndexTheBundledExample)
{
    const fs::path folder = workFolder();
    fs::copy_file(EXAMPLE_FOLDER "/SiPeaks.txt", folder / "SiPeaks.txt");
    const std::vector<Mat33> truth = truthRotations(EXAMPLE_FOLDER "/SiTruth.txt");
    ASSERT_EQ(truth.size(), 2u);
    const crystalStructure lattice = crystalOfPeakFile(folder / "SiPeaks.txt");

    // orvane names its index file after the peak file, whatever -o says. tessik's score favours
    // long reflections, so a short calculation table serves it best.
    const runResult orvane = run(folder, ORVANE_BINARY, {"-f", "SiPeaks.txt", "-o", "ignored.txt", "-t", "30"});
    ASSERT_EQ(orvane.status, 0) << orvane.err;
    EXPECT_NE(orvane.out.find("writing output to file 'SiIndex.txt'\n"), std::string::npos);
    // A detector at 90 degrees: the reflections are taken about the y axis.
    EXPECT_NE(orvane.out.find("qdhat = 0, 1, 0\t\tq-vector that puts a kf in center of detector\n"), std::string::npos);
    const runResult tessik = run(folder, TESSIK_BINARY, {"-f", "SiPeaks.txt", "-o", "tessikIndex.txt", "-k", "10", "-t", "30"});
    ASSERT_EQ(tessik.status, 0) << tessik.err;
    EXPECT_EQ(tessik.out, "writing output to file 'tessikIndex.txt'\n");

    const indexFile byOrvane = readIndexFile((folder / "SiIndex.txt").string());
    const indexFile byTessik = readIndexFile((folder / "tessikIndex.txt").string());
    ASSERT_TRUE(byOrvane.ok);
    ASSERT_TRUE(byTessik.ok);
    expectGrainsFound(byOrvane, truth, lattice, 0.05);
    expectGrainsFound(byTessik, truth, lattice, 0.05);
    // The two programs agree on each grain that both found.
    for (const indexPattern& p : byOrvane.patterns) {
        double best = 180.0;
        for (const indexPattern& q : byTessik.patterns)
            best = std::min(best, misorientationDeg(rotationOf(p), rotationOf(q), lattice));
        EXPECT_LT(best, 0.01);
    }
}

// Fresh patterns of other crystals and detector geometries, with noise and spurious spots.
struct simulatedCase {
    const char* name;
    std::vector<std::string> crystal;
    std::vector<std::string> grains; // rotation vectors, degrees
    double twoTheta;
};

TEST(Programs, IndexSimulatedPatternsOfSeveralCrystals)
{
    const simulatedCase cases[] = {
        {"silicon3", {"--lattice", "5.43102,5.43102,5.43102,90,90,90", "--spacegroup", "227", "--atom", "Si,0,0,0,1"},
         {"12.1,-25.7,33.9", "-41.3,17.9,8.2", "28.4,36.6,-19.5"}, 90},
        {"corundum",
         {"--lattice", "4.7602,4.7602,12.9933,90,90,120", "--spacegroup", "167", "--atom", "Al,0,0,0.35216,1", "--atom", "O,0.30624,0,0.25,1"},
         {"-7.7,-44.1,-27.3"}, 70},
    };
    for (const simulatedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = workFolder();
        std::vector<std::string> args = c.crystal;
        for (const std::string& g : c.grains) {
            args.push_back("--rotvec");
            args.push_back(g);
        }
        args.insert(args.end(), {"--keV", "7,22", "--twotheta", std::to_string(c.twoTheta), "--maxspots", "45", "--noise", "0.02", "--spurious",
                                 "3", "--seed", "7", "--peaks", "casePeaks.txt", "--truth", "caseTruth.txt"});
        ASSERT_EQ(run(folder, SIMULATOR_BINARY, args).status, 0);
        const crystalStructure lattice = crystalOfPeakFile(folder / "casePeaks.txt");
        const std::vector<Mat33> truth = truthRotations(folder / "caseTruth.txt");

        // Each program with the energy of its calculated reflections that serves it best: orvane
        // votes with every reflection up to 22 keV, tessik's score favours a short table.
        std::vector<std::string> options = {"-f", "casePeaks.txt", "-t", "22", "-h"};
        for (const int index : centreHkl(lattice, truth[0], c.twoTheta))
            options.push_back(std::to_string(index));
        options.insert(options.end(), {"-k", "22"});
        ASSERT_EQ(run(folder, ORVANE_BINARY, options).status, 0);
        options.insert(options.end(), {"-k", "10", "-o", "tessikIndex.txt"});
        ASSERT_EQ(run(folder, TESSIK_BINARY, options).status, 0);
        for (const char* index : {"caseIndex.txt", "tessikIndex.txt"}) {
            SCOPED_TRACE(index);
            expectGrainsFound(readIndexFile((folder / index).string()), truth, lattice, 0.05);
        }
    }
}

// A quiet run prints only what goes to standard output whatever the mode; the report is gone.
TEST(Programs, QuietRunsPrintOnlyTheirStandardOutputLines)
{
    const fs::path folder = workFolder();
    fs::copy_file(EXAMPLE_FOLDER "/SiPeaks.txt", folder / "SiPeaks.txt");
    const runResult orvane = run(folder, ORVANE_BINARY, {"-q", "-f", "SiPeaks.txt"});
    ASSERT_EQ(orvane.status, 0) << orvane.err;
    EXPECT_EQ(orvane.out.find("Found "), std::string::npos);
    EXPECT_NE(orvane.out.find("qdhat = "), std::string::npos); // the reflection list's lines go to standard output
    EXPECT_TRUE(orvane.out.ends_with("writing output to file 'SiIndex.txt'\n"));
    const runResult tessik = run(folder, TESSIK_BINARY, {"-q", "-f", "SiPeaks.txt", "-o", "t.txt", "-k", "10"});
    ASSERT_EQ(tessik.status, 0) << tessik.err;
    EXPECT_EQ(tessik.out, "writing output to file 't.txt'\n");
}

// An index file that cannot be written ends the run with status 1 after the whole report.
TEST(Programs, UnwritableIndexFileFailsAfterTheReport)
{
    const fs::path folder = workFolder();
    fs::copy_file(EXAMPLE_FOLDER "/SiPeaks.txt", folder / "spots.txt"); // no "Peaks.txt": -o is kept
    const std::string out = (folder / "missing" / "index.txt").string();
    for (const char* program : {ORVANE_BINARY, TESSIK_BINARY}) {
        SCOPED_TRACE(program);
        const runResult r = run(folder, program, {"-f", "spots.txt", "-o", out, "-k", "10"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.ends_with("Can't open file '" + out + "'\n")) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_NE(run(folder, ORVANE_BINARY, {"-f", "spots.txt", "-o", out, "-k", "10"}).out.find("Found "), std::string::npos);
}

// Energies whose box of hkl no search can walk, and angles that overflow in radians, given as
// switches or as a parameter file's tags: status 1 and a message at once, and no index file.
TEST(Programs, AbsurdEnergiesAndAnglesAreRefused)
{
    const fs::path folder = workFolder();
    fs::copy_file(EXAMPLE_FOLDER "/SiPeaks.txt", folder / "spots.txt"); // no "Peaks.txt": -o is kept
    const std::string listTooLarge = "keVmax=1e+09 keV is too large for this cell, its hkl box holds more than 2147483648 triples in MakeAllPossibleGvectors()\n";
    struct Case {
        std::vector<std::string> arguments;
        const char* tags; // of a parameter file read first, when not empty
        std::string orvaneMessage, tessikMessage;
    };
    const Case cases[] = {
        {{"-k", "1e9"}, "", "keVmaxTest=1.41421e+09 keV is too large, the hkl box of a spot cannot be sized in OrientFast()\n", listTooLarge},
        {{"-k", "1e9", "-t", "30"}, "", listTooLarge, listTooLarge},
        {{"-t", "1e9"}, "", "keVmaxTest=1e+09 keV is too large, the hkl box of a spot cannot be sized in OrientFast()\n", listTooLarge},
        {{"-a", "1e308"}, "", "-a cannot interpret argv[i]='1e308' as a number\n", "-a cannot interpret argv[i]='1e308' as a number\n"},
        {{"-c", "1e308"}, "", "-c cannot interpret argv[i]='1e308' as a number\n", "-c cannot interpret argv[i]='1e308' as a number\n"},
        {{}, "$keVmaxCalc 1e9\n$keVmaxTest 30\n", listTooLarge, listTooLarge},
        {{}, "$keVmaxTest 1e9\n", "keVmaxTest=1e+09 keV is too large, the hkl box of a spot cannot be sized in OrientFast()\n", listTooLarge},
        {{}, "$angleTolerance 1e308\n", "$angleTolerance cannot interpret '1e308' as a number\n", "$angleTolerance cannot interpret '1e308' as a number\n"},
        {{}, "$cone 1e308\n", "$cone cannot interpret '1e308' as a number\n", "$cone cannot interpret '1e308' as a number\n"},
    };
    for (const Case& c : cases) {
        for (const bool orvane : {true, false}) {
            std::vector<std::string> arguments = {"-q", "-f", "spots.txt", "-o", "index.txt"};
            if (*c.tags) {
                std::ofstream(folder / "params.txt") << (orvane ? "$OrvaneInputFile\n" : "$tessikInputFile\n") << c.tags;
                arguments.insert(arguments.begin(), {"-i", "params.txt"});
            }
            arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
            std::string what = std::string(orvane ? "orvane" : "tessik") + " " + c.tags;
            for (const std::string& a : arguments)
                what += " " + a;
            const runResult r = run(folder, orvane ? ORVANE_BINARY : TESSIK_BINARY, arguments);
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_TRUE(r.err.starts_with(orvane ? c.orvaneMessage : c.tessikMessage)) << what << "\n" << r.err;
            EXPECT_FALSE(fs::exists(folder / "index.txt")) << what;
        }
    }
}

TEST(Programs, NoArgumentsPrintTheHelpTable)
{
    const fs::path folder = workFolder();
    for (const char* program : {ORVANE_BINARY, TESSIK_BINARY}) {
        SCOPED_TRACE(program);
        const runResult r = run(folder, program, {});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("switches are:\n\t-k keV calc max\n")) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 22);
    }
}

// An index file that cannot be written whole fails the run, after the report, with status 1.
TEST(Programs, IndexFileOnAFullDeviceFails)
{
    const fs::path folder = workFolder();
    fs::copy_file(EXAMPLE_FOLDER "/SiPeaks.txt", folder / "spots.txt"); // no "Peaks.txt": -o is kept
    for (const char* program : {ORVANE_BINARY, TESSIK_BINARY}) {
        SCOPED_TRACE(program);
        const runResult r = run(folder, program, {"-f", "spots.txt", "-o", "/dev/full", "-k", "10"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.out.ends_with("writing output to file '/dev/full'\n")) << r.out;
        EXPECT_TRUE(r.err.ends_with("Can't write file '/dev/full': No space left on device\n")) << r.err;
    }
}

// An input without end is refused at once, as a peak file and as a parameter file.
TEST(Programs, EndlessInputsAreRefused)
{
    const fs::path folder = workFolder();
    const std::string refusal = "file '/dev/zero' is larger than 64 MiB, far beyond any peak or parameter file\n";
    for (const char* program : {ORVANE_BINARY, TESSIK_BINARY}) {
        SCOPED_TRACE(program);
        const runResult peaks = run(folder, program, {"-f", "/dev/zero", "-o", "never.txt"});
        EXPECT_EQ(peaks.status, 1);
        EXPECT_TRUE(peaks.err.ends_with(refusal)) << peaks.err;
        const runResult parameters = run(folder, program, {"-i", "/dev/zero"});
        EXPECT_EQ(parameters.status, 1);
        EXPECT_TRUE(parameters.err.starts_with(refusal + "switches are:\n")) << parameters.err;
        EXPECT_FALSE(fs::exists(folder / "never.txt"));
    }
}

// The run's processor times and the name of the peak file differ from run to run.
std::string withoutTimesAndPeakFile(const std::string& index)
{
    std::istringstream lines(index);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("// Found ") && !line.starts_with("$executionTime") && !line.starts_with("$peakFile"))
            kept += line + "\n";
    return kept;
}

// A peak file or a parameter file through a pipe gives the run of the file itself.
TEST(Programs, APipeReadsLikeTheFile)
{
    const fs::path folder = workFolder();
    fs::copy_file(EXAMPLE_FOLDER "/SiPeaks.txt", folder / "spots.txt");
    const std::string plain = "h1\nh2\nh3\nh4\n1 2 3 4 5 0.1 0.7 -0.6\n1 2 3 4 5 0.3 0.7 -0.6\n1 2 3 4 5 -0.2 0.6 -0.6\n";
    std::ofstream(folder / "plain.txt") << plain;
    std::ofstream(folder / "params.txt") << "$OrvaneInputFile\n$inFile spots.txt\n$outFile fromParams.txt\n$keVmaxCalc 10\n";
    std::ofstream(folder / "tessikParams.txt") << "$tessikInputFile\n$inFile spots.txt\n$outFile fromParams.txt\n$keVmaxCalc 10\n";
    for (const char* program : {ORVANE_BINARY, TESSIK_BINARY}) {
        SCOPED_TRACE(program);
        for (const char* peaks : {"spots.txt", "plain.txt"}) {
            SCOPED_TRACE(peaks);
            ASSERT_EQ(run(folder, program, {"-f", peaks, "-o", "fromFile.txt", "-k", "10"}).status, 0);
            const runResult piped = run(folder, program, {"-f", "/dev/stdin", "-o", "fromPipe.txt", "-k", "10"}, peaks);
            EXPECT_EQ(piped.status, 0) << piped.err;
            EXPECT_EQ(withoutTimesAndPeakFile(slurp(folder / "fromPipe.txt")), withoutTimesAndPeakFile(slurp(folder / "fromFile.txt")));
        }
        const std::string params = program == std::string(ORVANE_BINARY) ? "params.txt" : "tessikParams.txt";
        ASSERT_EQ(run(folder, program, {"-i", params}).status, 0);
        const std::string fromFile = slurp(folder / "fromParams.txt");
        fs::remove(folder / "fromParams.txt");
        const runResult piped = run(folder, program, {"-i", "/dev/stdin"}, params);
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_NE(fromFile.find("$keVmaxCalc\t\t10 "), std::string::npos);
        EXPECT_EQ(withoutTimesAndPeakFile(slurp(folder / "fromParams.txt")), withoutTimesAndPeakFile(fromFile));
    }
}

} // namespace

/*
 * Runs the orientation search on peak files and checks what it leaves behind: the status, the
 * report on fout, both standard streams and the index file. The typical path simulates spots,
 * writes them with peakFileOf, calls runOrvane and parses the index file, which is then compared
 * with the simulated grains. Other tests fill an indexFileRun by hand and compare the written
 * text, or call FindClosestMeasuredG directly. Many tests reuse the name index.txt, so a run
 * deletes the old file first, and its result has to be read before the next run.
 */
#include "orvane/fast.h"

#include "indexFileReader.h"
#include "orvaneTestSupport.h"
#include "simulatedPatterns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <regex>
#include <string>
#include <vector>

namespace {

// In keV times angstrom: a wavelength of 2 angstrom gives 6.1992 keV.
constexpr double hc = 12.3984187;

// The initial status of -99 differs from the 0 and 1 that the tests expect, so a status that was
// not assigned cannot pass for a result.
struct runOutcome {
    int status = -99;
    std::string report; // fout
    std::string output; // standard output
    std::string errors; // standard error
    std::string indexPath;
};

// Gathers the results of one run, with defaults for the search parameters. The captures are closed
// before the function returns, because googletest allows one capture per stream at a time and the
// callers may start their own.
runOutcome runOrvane(const std::string& peakPath, const orvaneParameters& p = {}, const std::string& name = "index.txt")
{
    runOutcome out;
    out.indexPath = testFilePath(name);
    // A file left by an earlier run would otherwise pass for this one's, and the tests that expect
    // no file would fail.
    std::remove(out.indexPath.c_str());
    foutCapture capture;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    out.status = testOrientFast(peakPath, out.indexPath, p.keVmaxCalc, p.keVmaxTest, p.angleTolerance, p.hkl0, p.cone, p.maxData);
    out.errors = testing::internal::GetCapturedStderr();
    out.output = testing::internal::GetCapturedStdout();
    out.report = capture.text();
    return out;
}

// Returns the path to hand to runOrvane. The check is an EXPECT because an ASSERT needs a function
// that returns void.
std::string peakFileOf(const laueExperiment& experiment, const std::vector<simulatedSpot>& spots, const std::string& name = "peaks.txt")
{
    const std::string path = testFilePath(name);
    EXPECT_TRUE(writePeakFile(path, experiment.lattice, spots));
    return path;
}

bool exists(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f)
        std::fclose(f);
    return f != nullptr;
}

// Reads three braces of three numbers, column after column: the second number, v[1], goes to row 1
// of column 0. Any count but nine leaves the matrix zero, which then fails the comparison with a
// rotation instead of reading past the end.
Mat33 columnsOf(const std::string& braces)
{
    const std::vector<double> v = numbersOf(braces);
    Mat33 m{};
    if (v.size() == 9) {
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                m[std::size_t(r)][std::size_t(c)] = v[std::size_t(3 * c + r)];
    }
    return m;
}

// The printed angles are in degrees. A missing tag or a missing angle throws from at(), which
// googletest reports as a failure of the test.
Mat33 rotationOfBlock(const indexPattern& block)
{
    const std::vector<double> deg = numbersOf(block.tags.at("EulerAngles"));
    return eulerRotation(deg.at(0), deg.at(1), deg.at(2));
}

// A rotation keeps lengths, so the unrotated reciprocal lattice is enough and the result holds for
// a grain of any orientation.
double lengthOfG(const crystalStructure& lattice, const std::array<int, 3>& hkl)
{
    Vec3 G;
    MatrixMultiply31(lattice.recip, {double(hkl[0]), double(hkl[1]), double(hkl[2])}, G);
    return std::sqrt(dot3(G, G));
}

// The checks that an index file must pass whatever its patterns: the braces hold the columns of
// EulerMatrix of the printed angles, the reciprocal lattice is 10 R recip, the goodness is the sum
// of the intensities times Ni^2, the rms error that of the errors, each energy that of its hkl
// along its direction, and the head's counts add up.
void expectConsistent(const indexFile& file, const crystalStructure& lattice)
{
    // A failed ASSERT leaves just this helper; the calling test goes on, so callers still check
    // what they rely on.
    ASSERT_TRUE(file.ok);
    EXPECT_EQ(file.head.at("filetype"), "IndexFile");
    EXPECT_EQ(std::stol(file.head.at("NpatternsFound")), long(file.patterns.size()));
    long Nindexed = 0;
    for (const indexPattern& block : file.patterns) {
        const Mat33 R = rotationOfBlock(block);
        // The matrix is printed with 7 decimals, which rounds by up to 5e-8, and the angles with 8
        // decimals of a degree, which adds far less; 1e-7 leaves room for both.
        EXPECT_LT(largestDifference(columnsOf(block.tags.at("rotation_matrix")), R), 1e-7);
        Mat33 B;
        MatrixMultiply33(R, lattice.recip, B);
        // The factor 10 turns inverse angstrom into inverse nanometre: for silicon 2 pi / 5.43102
        // = 1.15691 becomes 11.5691.
        for (Vec3& row : B)
            for (double& x : row)
                x *= 10.0;
        EXPECT_LT(largestDifference(columnsOf(block.tags.at("recip_lattice")), B), 1e-6);
        const std::size_t Ni = block.rows.size();
        EXPECT_EQ(numbersOf(block.tags.at("array")), (std::vector<double>{10.0, double(Ni)}));
        double intensities = 0.0, squares = 0.0;
        for (const indexRow& row : block.rows) {
            intensities += row.intens;
            squares += row.errDeg * row.errDeg;
            // The beam runs along +z, so a diffracting direction has a negative z and its sine of
            // theta is -z. With |G| = 2 pi / d, Bragg's law gives the wavelength 4 pi sinTheta /
            // |G|, and hc divided by that is the energy checked here.
            const double sinTheta = -row.unitVector[2];
            EXPECT_NEAR(row.keV, hc * lengthOfG(lattice, row.hkl) / (4 * M_PI * sinTheta), 1e-3);
        }
        const double goodness = std::stod(block.tags.at("goodness"));
        const double n = double(Ni);
        // Intensities are printed with 4 decimals, so each may be off by 5e-5; n of them,
        // multiplied by n squared, give the first term. The second term covers the digits of the
        // printed goodness itself.
        EXPECT_NEAR(goodness, intensities * n * n, 5e-5 * n * n * n + 1e-5 * goodness);
        const double rms = std::stod(block.tags.at("rms_error"));
        // The relative part allows for an rms error printed with few digits, such as 0.0405 for
        // 0.040514; the absolute part keeps the check usable when the errors are close to zero.
        EXPECT_NEAR(rms, std::sqrt(squares / n), 5e-3 * rms + 5e-5);
        Nindexed += long(Ni);
    }
    EXPECT_EQ(std::stol(file.head.at("Nindexed")), Nindexed);
}

// The simulated spot that a row's direction (printed with 7 decimals) stands for, or -1.
long spotOfRow(const std::vector<simulatedSpot>& spots, const indexRow& row)
{
    // Rounding to 7 decimals leaves the vector slightly off unit length, which would shift the
    // cosine compared below. The limit 1 - 1e-9 is an angle of about 4.5e-5 rad, or 0.0026
    // degrees: far wider than the rounding, yet narrow enough to tell ordinary neighbouring spots
    // apart.
    Vec3 direction = row.unitVector;
    normalize3(direction);
    for (std::size_t i = 0; i < spots.size(); ++i) {
        if (dot3(spots[i].Ghat, direction) > 1.0 - 1e-9)
            return long(i);
    }
    return -1;
}

// The misorientation is the upper bound, in degrees, for the angle between a grain and the pattern
// found for it. Cases that leave out the parameters run with the defaults.
struct endToEndCase {
    const char* name;
    laueExperiment experiment;
    double misorientation;
    orvaneParameters parameters = {};
};

// Googletest finds this overload by argument-dependent lookup; without it a failing case would be
// shown as the raw bytes of the struct.
void PrintTo(const endToEndCase& c, std::ostream* os)
{
    *os << c.name;
}

// The time of a run, and the name of its temporary peak file, vary.
std::string maskedIndexFile(const std::string& text)
{
    // The pattern demands the two tabs and the quoted name, so the comment line that mentions
    // $peakFile further down the index file stays as it is.
    static const std::regex peakFile(R"(\$peakFile\t\t'[^']*')");
    static const std::regex executionTime(R"((\$executionTime\t\t)[0-9.]+)");
    // In the replacement text "$$" stands for one dollar sign, and "$1t" is the captured key
    // followed by the letter t.
    return std::regex_replace(std::regex_replace(maskTimes(text), peakFile, "$$peakFile\t\t'PEAKS'"), executionTime, "$1t");
}

// The text goes through a real file because writeIndexFile takes a FILE*. Closing it flushes the
// buffer, so this has to happen before the file is read back.
std::string indexFileText(const indexFileRun& run)
{
    const std::string path = testFilePath("index.txt");
    std::FILE* file = std::fopen(path.c_str(), "w");
    EXPECT_NE(file, nullptr);
    writeIndexFile(file, run);
    std::fclose(file);
    return fileText(path);
}

} // namespace

// ---- End to end ----

class IndexedRun : public testing::TestWithParam<endToEndCase> {};

// Every grain below the misorientation after refinement, every hkl the truth's up to symmetry and
// harmonics, every energy within 0.01 keV of the truth's for the same order (noise-free), and an
// index file that passes its checks.
TEST_P(IndexedRun, RecoversTheTruth)
{
    // The checks go from the whole to the parts: the run, the file's own consistency, the number
    // of patterns, then for each grain its nearest pattern and the rows of that pattern.
    const endToEndCase& c = GetParam();
    const std::vector<simulatedSpot> spots = simulateLaue(c.experiment);
    const runOutcome out = runOrvane(peakFileOf(c.experiment, spots), c.parameters);
    ASSERT_EQ(out.status, 0) << out.errors;
    EXPECT_EQ(out.errors, "");
    EXPECT_NE(out.output.find("writing output to file '" + out.indexPath + "'\n"), std::string::npos);
    const indexFile file = readIndexFile(out.indexPath);
    expectConsistent(file, c.experiment.lattice);
    // Together with the misorientation bound below, the equal counts leave no room for an extra
    // pattern beside those of the true, distinct grains.
    ASSERT_EQ(file.patterns.size(), c.experiment.grains.size());
    // The angular noise moves the directions, and with them the energies computed from their z, so
    // the energy check is left to exact spots.
    const bool noiseFree = c.experiment.angleNoiseDeg == 0.0;
    for (std::size_t g = 0; g < c.experiment.grains.size(); ++g) {
        const Mat33& truth = c.experiment.grains[g];
        // Patterns need not come in the order of the grains, so the nearest one is searched. If no
        // misorientation is below 180, for example because they are NaN, block stays null and the
        // ASSERT below stops the test before it is dereferenced.
        double closest = 180.0;
        const indexPattern* block = nullptr;
        for (const indexPattern& b : file.patterns) {
            const double m = misorientationDeg(rotationOfBlock(b), truth, c.experiment.lattice);
            if (m < closest) {
                closest = m;
                block = &b;
            }
        }
        EXPECT_LT(closest, c.misorientation) << "grain " << g + 1;
        ASSERT_NE(block, nullptr);
        const Mat33 R = rotationOfBlock(*block);
        for (const indexRow& row : block->rows) {
            const long i = spotOfRow(spots, row);
            // A row that fits no simulated spot gives -1, which must not be used as an index.
            ASSERT_GE(i, 0);
            const simulatedSpot& spot = spots[std::size_t(i)];
            // Spots number their grains from 1, while g counts from 0.
            ASSERT_EQ(spot.grain, int(g + 1)) << "a spot of another grain, or spurious";
            // The orientation found may be a symmetry equivalent of the truth, and its indices
            // then differ from the simulated ones, so the two are compared together with their
            // orientations and not as plain triples.
            EXPECT_TRUE(sameReflection(R, row.hkl, truth, spot.hkl, c.experiment.lattice)) << "spot " << i;
            if (noiseFree) {
                // Harmonics share one direction, where the energy is proportional to |G|. If a
                // spot was simulated as (3 3 3) at 18 keV and the row says (1 1 1), the expected
                // energy is 18 / 3 = 6 keV.
                const double sameOrder = spot.keV * lengthOfG(c.experiment.lattice, row.hkl) / lengthOfG(c.experiment.lattice, spot.hkl);
                EXPECT_NEAR(row.keV, sameOrder, 0.01) << "spot " << i;
            }
        }
    }
    EXPECT_NE(out.report.find("rms err="), std::string::npos);
}

// The lambda turns the case names into test names, so they must be unique and made of letters,
// digits and underscores. The noisy case has a bound of 0.05 degrees in place of 0.01.
INSTANTIATE_TEST_SUITE_P(
    TestOrientFast, IndexedRun,
    testing::Values(endToEndCase{"oneSi", experimentOf(silicon(), generalGrains(1)), 0.01}, endToEndCase{"twoSi", experimentOf(silicon(), generalGrains(2)), 0.01},
                    endToEndCase{"threeSi", experimentOf(silicon(), generalGrains(3)), 0.01},
                    endToEndCase{"SiNoisy", noisy(experimentOf(silicon(), generalGrains(2)), 4), 0.05},
                    endToEndCase{"SiDetectorAt40", withDetectorAt(experimentOf(silicon(), generalGrains(1)), 40.0, 30.0), 0.01, {16.0, 31.0}},
                    endToEndCase{"SiDetectorAt140", withDetectorAt(experimentOf(silicon(), generalGrains(1)), 140.0, 20.0), 0.01},
                    endToEndCase{"Al2O3", strongest(experimentOf(corundum(), generalGrains(1)), 30), 0.01},
                    endToEndCase{"forsterite", strongest(experimentOf(forsterite(), generalGrains(1)), 30), 0.01, {10.0}}),
    [](const testing::TestParamInfo<endToEndCase>& info) { return std::string(info.param.name); });

// These spots come without known orientations, so the test relies on the consistency of the file
// and on fixed counts: two patterns out of 95 spots.
TEST(TestOrientFast, BundledExample)
{
    const runOutcome out = runOrvane(EXAMPLE_PEAK_FILE);
    ASSERT_EQ(out.status, 0);
    const indexFile file = readIndexFile(out.indexPath);
    expectConsistent(file, silicon());
    EXPECT_EQ(file.patterns.size(), 2u);
    EXPECT_EQ(file.head.at("NiData"), "95");
}

// ---- The index file ----

TEST(TestOrientFast, GoldenIndexFileOfATinyPattern)
{
    // Eight spots keep the expected file short enough to compare by eye when its layout changes.
    const laueExperiment experiment = strongest(experimentOf(silicon(), generalGrains(1)), 8);
    orvaneParameters p;
    p.keVmaxCalc = 12;
    const runOutcome out = runOrvane(peakFileOf(experiment, simulateLaue(experiment)), p);
    ASSERT_EQ(out.status, 0);
    // The run time and the path of the peak file differ from run to run, so they are masked before
    // the comparison.
    expectGolden("indexFileTiny.txt", maskedIndexFile(fileText(out.indexPath)));
}

TEST(WriteIndexFile, NoPatternAndNoHeader)
{
    indexFileRun run;
    run.peakFile = "a.txt";
    run.keVmaxCalc = 16;
    // Written with four significant digits, as 22.63.
    run.keVmaxTest = 22.627417;
    // Angles are held in radians and written in degrees, so this appears as 0.1 and the cone below
    // as 72.
    run.angleTolerance = 0.1 * degrees;
    run.cone = 72 * degrees;
    run.Ndata = 7;
    // 3725.5 s is 1 h, 2 min and 5.5 s: the clock form drops the fraction and gives 01:02:05,
    // while the value in seconds keeps it as 3725.50.
    run.seconds = 3725.5;
    EXPECT_EQ(indexFileText(run), "$filetype\tIndexFile\n"
                              "// Found 0 patterns, indexed 0 out of 7 spots in 01:02:05 = (3725.50 sec)\n"
                              "// ------------------------------------------------------------\n"
                              "$peakFile\t\t'a.txt'\t\t// input data file\n"
                              "$keVmaxCalc\t\t16 \t\t\t// max energy (keV) for calculated hkl\n"
                              "$angleTolerance\t\t0.1 \t// how close to vectors have to be considered to have the correct angle (deg)\n"
                              "$keVmaxTest\t\t22.63\t\t// max energy (keV) matching a spot (for calculating Gtest[][3])\n"
                              "$hklPrefer\t\t'{0,0,1}'\t// preferred hkl, this should be hkl near center of pattern\n"
                              "$cone\t\t72 \t\t\t\t// angle from the preferred hkl to look for acceptable hkl when calculating (deg)\n"
                              "$NpatternsFound\t\t0\t\t// number of patterns found\n"
                              "$Nindexed\t\t0 \t\t\t// number of spots indexed\n"
                              "$NiData\t\t7 \t\t\t\t// total number of data spots\n"
                              "$executionTime\t\t3725.50\t// execution time (sec)\n"
                              "// ------------------------------------------------------------\n"
                              "// these are parameters from header of $peakFile\n"
                              "// ------------------------------------------------------------\n");
}

// The braces hold the columns of R, the comment rows its rows (-cos(90) sin(0) is a negative zero); a stored (3 3 3) is written as the
// (1 1 1) it stands for, with its energy; a header with "%" is copied, not read as a format.
TEST(WriteIndexFile, PatternBlock)
{
    patternStructure p;
    p.lattice = silicon();
    // A quarter turn about z makes the rotation's entries 0 and 1 or -1, so a swap of rows and
    // columns shows as a change of sign.
    p.EulerAngles = {0.0, 0.0, M_PI / 2};
    p.Ni = 2;
    // The first triple has to be reduced, while (0 0 4) has to stay, because the lower orders
    // along it are not allowed in silicon. The pair thus separates reduction to an allowed order
    // from plain division by the common factor.
    p.hkl = {{3, 3, 3}, {0, 0, 4}};
    // Both are unit vectors, since 0.75 + 0.25 = 1 and 0.36 + 0.64 = 1; their sines of theta are
    // 0.5 and 0.8.
    p.Ghat = {{0.0, std::sqrt(0.75), -0.5}, {0.6, 0.0, -0.8}};
    p.intens = {1.0, 0.25};
    // In radians; the row shows 0.001 as 0.05730 degrees.
    p.err = {0.001, 0.0};
    // Agrees with the other fields: (1 + 0.25) times 2 squared is 5.
    p.goodness = 5.0;
    // The root mean square of 0.001 and 0, about 7.07e-4 rad, written as 0.0405 degrees.
    const double stdDevErr = 0.001 / std::sqrt(2.0);
    indexFileRun run;
    run.Nfound = 1;
    run.headerBuf = "$comment\t100% silicon %s\n";
    // A span does not own what it refers to, so p and stdDevErr have to outlive the writing of the
    // file.
    run.patterns = std::span(&p, 1);
    run.stdDevErr = std::span(&stdDevErr, 1);
    const std::string text = indexFileText(run);
    // Takes the text from the blank line before the pattern to the end of the file, so the
    // comparison below also fails if anything follows the last row.
    const std::string block = text.substr(text.find("\n$pattern0 \n"));
    EXPECT_NE(text.find("// these are parameters from header of $peakFile\n$comment\t100% silicon %s\n// ----"), std::string::npos);
    // |G| is 2 pi sqrt(3) / a for (1 1 1), which gives 3.9541 keV here; the stored (3 3 3) would
    // give three times that. For (0 0 4) the same steps give 5.7072 keV.
    const double E111 = hc * 2.0 * M_PI * std::sqrt(3.0) / 5.43102 / (4.0 * M_PI * 0.5);
    const double E004 = hc * 2.0 * M_PI * 4.0 / 5.43102 / (4.0 * M_PI * 0.8);
    char rows[400];
    std::snprintf(rows, sizeof rows,
                  "    [  0]   ( 0.0000000  0.8660254 -0.5000000)     (  1   1   1)    1.0000,    %7.4f,     0.05730\n"
                  "    [  1]   ( 0.6000000  0.0000000 -0.8000000)     (  0   0   4)    0.2500,    %7.4f,     0.00000\n",
                  E111, E004);
    EXPECT_EQ(block, std::string("\n$pattern0 \n"
                                 "$EulerAngles0 {   0.00000000,   0.00000000,  90.00000000}\t// Euler angles for this pattern (deg)\n"
                                 "$goodness0\t\t5\t\t\t\t\t\t// goodness of the this pattern\n"
                                 "$rms_error0\t\t0.0405\t\t\t\t\t// rms error of (measured-predicted) (deg)\n"
                                 "$rotation_matrix0\t\t{{0.0000000,-1.0000000,0.0000000}{1.0000000,0.0000000,0.0000000}{-0.0000000,0.0000000,1.0000000}}\n"
                                 "//   rotation matrix      0.00000      1.00000     -0.00000\n"
                                 "//   column vectors      -1.00000      0.00000      0.00000\n"
                                 "//                        0.00000      0.00000      1.00000\n"
                                 "$recip_lattice0\t\t{{0.0000000,-11.5690705,0.0000000}{11.5690705,0.0000000,0.0000000}{0.0000000,0.0000000,11.5690705}}\n"
                                 "//   reciprocal matrix     0.00000      11.56907       0.00000\n"
                                 "//   column vectors      -11.56907       0.00000       0.00000\n"
                                 "//                         0.00000       0.00000      11.56907\n"
                                 "//\n"
                                 "$array0\t 10    2             G^                         (hkl)       intens      E(keV)      err(deg)\n") +
                         rows);
}

// A reflection with d = 2 A on a spot with G_z = -0.5 has 6.1992 keV, written with one leading blank.
TEST(WriteIndexFile, EnergyColumn)
{
    patternStructure p;
    // With d = 2 the length of G is pi, so the energy is hc pi / (4 pi 0.5) = hc / 2. The Euler
    // angles do not enter, as the energy needs just |G| and the z of the direction.
    p.lattice = cubicCrystal(221, 2.0, {{"Cs", 0, 0, 0}});
    p.EulerAngles = {0.1, 0.2, 0.3};
    p.Ni = 1;
    p.hkl = {{1, 0, 0}};
    p.Ghat = {{0.0, std::sqrt(0.75), -0.5}};
    p.intens = {1.0};
    p.err = {0.0};
    const double stdDevErr = 0.0;
    indexFileRun run;
    run.patterns = std::span(&p, 1);
    run.stdDevErr = std::span(&stdDevErr, 1);
    EXPECT_NE(indexFileText(run).find("(  1   0   0)    1.0000,     6.1992,     0.00000\n"), std::string::npos);
}

// ---- The run's report and results ----

TEST(TestOrientFast, OnePatternReport)
{
    const laueExperiment experiment = experimentOf(silicon(), generalGrains(1));
    const runOutcome out = runOrvane(peakFileOf(experiment, simulateLaue(experiment)));
    ASSERT_EQ(out.status, 0);
    // Position 0 means that the report begins with this text, not merely that it contains it.
    EXPECT_EQ(out.report.find("called:  testOrientFast(fname='"), 0u);
    EXPECT_NE(out.report.find("how should 'angleTolerance' be calculated?  Something to think about.\n"), std::string::npos);
    EXPECT_NE(out.report.find("sec)\n\nbefore optimize, stdDevErr[0] = "), std::string::npos); // no blank line of its own
    EXPECT_NE(out.report.find("\noptimizing takes "), std::string::npos);
    EXPECT_NE(out.report.find("\n\nFound 1 pattern, it is:\n\n"), std::string::npos);
    EXPECT_NE(out.report.find("       #                  G^                      (hkl)       intens      E(keV)       err(deg)\n"), std::string::npos);
    EXPECT_NE(out.report.find("                                             goodness of pattern = "), std::string::npos);
}

TEST(TestOrientFast, SeveralPatternsReport)
{
    const laueExperiment experiment = experimentOf(silicon(), generalGrains(2));
    const runOutcome out = runOrvane(peakFileOf(experiment, simulateLaue(experiment)));
    ASSERT_EQ(out.status, 0);
    // One newline more than in the report of a single pattern: with several patterns a blank line
    // also opens the optimization of the first one, as it does for the second below.
    EXPECT_NE(out.report.find("sec)\n\n\nbefore optimize, stdDevErr[0] = "), std::string::npos);
    EXPECT_NE(out.report.find("(deg.)\nafter optimize,  stdDevErr[0] = "), std::string::npos);
    EXPECT_NE(out.report.find("\n\nbefore optimize, stdDevErr[1] = "), std::string::npos);
    EXPECT_NE(out.report.find("\n\nFound 2 patterns, they are:\n"), std::string::npos);
}

TEST(TestOrientFast, NoPatternFound)
{
    // Without grains the pattern consists of the 12 spurious spots set on the next line, which
    // belong to no common orientation.
    laueExperiment experiment = experimentOf(silicon(), {});
    experiment.nSpurious = 12;
    const runOutcome out = runOrvane(peakFileOf(experiment, simulateLaue(experiment)));
    // Finding nothing counts as a completed run: the status is 0 and an index file is still
    // written, with a count of 0.
    EXPECT_EQ(out.status, 0);
    EXPECT_NE(out.report.find("no patterns found, skipping optimization\n\nTotal execution time took "), std::string::npos);
    EXPECT_NE(out.report.find("\n\n No matching patterns found\n"), std::string::npos);
    const indexFile file = readIndexFile(out.indexPath);
    ASSERT_TRUE(file.ok);
    EXPECT_TRUE(file.patterns.empty());
    EXPECT_EQ(file.head.at("NpatternsFound"), "0");
    // The header lines copied from the peak file come last, closed by a rule, with no pattern
    // block after them.
    EXPECT_TRUE(fileText(out.indexPath).ends_with("$SpaceGroup\t227\t// Fd-3m:1\n// ------------------------------------------------------------\n"));
}

TEST(TestOrientFast, RefusedRuns)
{
    const laueExperiment experiment = experimentOf(silicon(), generalGrains(1));
    const std::vector<simulatedSpot> spots = simulateLaue(experiment);
    const std::string onePeak = peakFileOf(experiment, {spots[0]}, "one.txt");
    struct Case {
        const char* name;
        std::string peaks, index;
        const char* errors;
    };
    // Each case spoils one input and leaves the others usable, so the message tells which check
    // refused the run.
    const Case cases[] = {
        {"no input name", "", "index.txt", "no input file name given\n"},
        {"no output name", onePeak, "", "no output file name given\n"},
        {"a single spot", onePeak, "index.txt", "Unable to read in data\n"},
    };
    for (const Case& c : cases) {
        foutCapture capture;
        testing::internal::CaptureStderr();
        // The empty name has to reach the search as it is; joined to a folder it would no longer
        // be empty.
        const std::string index = c.index.empty() ? "" : testFilePath(c.index);
        std::remove(index.c_str());
        EXPECT_EQ(testOrientFast(c.peaks, index, 16, 22.63, 0.1 * degrees, {0, 0, 1}, 72 * degrees, 250), 1) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors) << c.name;
        // A refused run must not create its output, which can be looked for just where a name was
        // given.
        EXPECT_FALSE(!index.empty() && exists(index)) << c.name;
    }
}

// A search that fails gives its own result, and no index file is written.
TEST(TestOrientFast, FailedSearch)
{
    const laueExperiment experiment = experimentOf(silicon(), generalGrains(1));
    orvaneParameters p;
    // An infinite limit allows reflections of any length, so no finite box of indices could hold
    // them.
    p.keVmaxTest = std::numeric_limits<double>::infinity();
    const runOutcome out = runOrvane(peakFileOf(experiment, simulateLaue(experiment)), p);
    EXPECT_EQ(out.status, 1);
    EXPECT_FALSE(exists(out.indexPath));
    // The lines of the reflection list and the name of the index file normally go to standard
    // output; their absence shows that the run stopped before it reached them.
    EXPECT_EQ(out.output, "");
}

// Googletest runs suites whose names end in DeathTest ahead of the others.
TEST(TestOrientFastDeathTest, IndexFileThatCannotBeOpened)
{
    const laueExperiment experiment = experimentOf(silicon(), generalGrains(1));
    const std::string peaks = peakFileOf(experiment, simulateLaue(experiment));
    std::FILE* null = std::fopen("/dev/null", "w");
    const foutRedirect quiet(null);
    // The search ends the process here instead of returning a status, so the call runs in a child
    // process, where the exit code and the text on standard error are checked.
    EXPECT_EXIT(testOrientFast(peaks, "/nonexistent-folder/index.txt", 16, 22.63, 0.1 * degrees, {0, 0, 1}, 72 * degrees, 250),
                testing::ExitedWithCode(1), "Can't open file '/nonexistent-folder/index.txt'\n");
    std::fclose(null);
}

// A quiet run (fout the null device) writes only the reflection list's lines and the name of the
// index file on standard output.
TEST(TestOrientFast, QuietRun)
{
    const laueExperiment experiment = experimentOf(silicon(), generalGrains(1));
    const std::string peaks = peakFileOf(experiment, simulateLaue(experiment));
    const std::string index = testFilePath("index.txt");
    std::FILE* null = std::fopen("/dev/null", "w");
    std::string output;
    {
        // The inner block ends the redirection before the stream is closed.
        const foutRedirect quiet(null);
        testing::internal::CaptureStdout();
        EXPECT_EQ(testOrientFast(peaks, index, 16, 22.63, 0.1 * degrees, {0, 0, 1}, 72 * degrees, 250), 0);
        output = testing::internal::GetCapturedStdout();
    }
    std::fclose(null);
    // The numbers are left open as runs of characters without a newline. regex_match has to cover
    // the whole output, so an additional line anywhere fails the test.
    const std::regex expected("\ng0 = [^\n]*\t\trecip x hkl0\nqdhat = [^\n]*\t\tq-vector that puts a kf in center of detector\nrecip x hkl0 = [^\n]*\n"
                              "kf0 = [^\n]*,  \\|kf0\\| = 1\t\trecip x hkl0\nwriting output to file '[^']*'\n");
    EXPECT_TRUE(std::regex_match(output, expected)) << output;
}

// A valid tagged file whose count is 0 leaves its header and crystal behind: both are cleared
// before the same file is read in the plain layout, which carries no crystal, so no reflection is
// allowed and the index file holds no header lines.
TEST(TestOrientFast, PlainLayoutAfterAnEmptyTaggedRead)
{
    const laueExperiment experiment = experimentOf(silicon(), generalGrains(1));
    // The tags are valid and name a crystal, but the count of 0 offers no spots; the rows appended
    // below can be read just in the plain layout.
    std::string text = "$filetype\tPeaksFile\n$latticeParameters\t{5.43102, 5.43102, 5.43102, 90, 90, 90}\n$SpaceGroup\t227\n$N_Ghat+Intens\t0\n";
    for (const simulatedSpot& s : simulateLaue(experiment)) {
        // Five single digits and three components of at most 15 characters need about 60
        // characters, well within the buffer. The axes are permuted on writing: a spot at (0.6, 0,
        // -0.8) is written as 0.6 0.8 0.
        char line[200];
        // The plain layout's (x, y, z) is (x, -z, y) of the beam frame.
        std::snprintf(line, sizeof line, "1 2 3 4 5 %.12f %.12f %.12f\n", s.Ghat[0], -s.Ghat[2], s.Ghat[1]);
        text += line;
    }
    const std::string path = testFilePath("plain.txt");
    writeText(path, text);
    const runOutcome out = runOrvane(path);
    EXPECT_EQ(out.status, 0);
    EXPECT_NE(out.report.find("reading data fom a 'Pelko' style file, so a lot of parameters are defaulted\n"), std::string::npos);
    EXPECT_NE(out.report.find("read in 20 spots from '"), std::string::npos);
    EXPECT_NE(out.report.find("\n\n No matching patterns found\n"), std::string::npos);
    // The closing rule follows the heading directly. Header lines left over from the tagged read
    // would stand between the two, as the $SpaceGroup line does in the file of a run without
    // patterns.
    EXPECT_TRUE(fileText(out.indexPath).ends_with("// these are parameters from header of $peakFile\n// ------------------------------------------------------------\n"));
}

// ---- Closest measured spot ----

TEST(FindClosestMeasuredG, ClosestDirectionFirstOfEqualOnes)
{
    // With the identity the triple itself is the predicted direction, so the expected indices can
    // be worked out by hand.
    const Mat33 M = identity33;
    const std::vector<Vec3> G = {{0, 0, -1}, {0.6, 0, -0.8}, {0.6, 0, -0.8}, {-0.6, 0, -0.8}};
    // (3 0 -4) has length 5 and points along (0.6, 0, -0.8), which entries 1 and 2 share with
    // cosine 1; the first one stays. Entry 0 reaches 0.8 and entry 3 just 0.28.
    EXPECT_EQ(FindClosestMeasuredG(M, {3, 0, -4}, G), 1);
    EXPECT_EQ(FindClosestMeasuredG(M, {0, 0, -1}, G), 0);
    // A zero vector has no direction, so no spot can be the closest.
    EXPECT_EQ(FindClosestMeasuredG(M, {0, 0, 0}, G), -1);
    EXPECT_EQ(FindClosestMeasuredG(M, {0, 0, 1}, std::vector<Vec3>{{0, 0, -1}}), -1); // opposite never wins
    Mat33 nanM = M;
    nanM[0][0] = std::nan("");
    // Comparisons with NaN are false, so no candidate may replace the initial "none".
    EXPECT_EQ(FindClosestMeasuredG(nanM, {1, 0, 0}, G), -1);
    EXPECT_EQ(FindClosestMeasuredG(M, {1, 0, 0}, std::vector<Vec3>{}), -1);
}

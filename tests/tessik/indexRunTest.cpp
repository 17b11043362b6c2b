// Whole runs of tessik on simulated patterns: the grains, their hkl and energies against the truth,
// and the index file parsed back and checked for consistency.

#include "indexFileReader.h"
#include "laueChecks.h"
#include "tessikCases.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tessikCaseDetail;

// The braces of a matrix tag hold its columns.
Mat33 matrixOf(const std::string& value)
{
    const std::vector<double> x = numbersOf(value);
    Mat33 m{};
    // Anything but nine numbers leaves the zero matrix, which then fails the test for
    // orthonormality in checkConsistency.
    if (x.size() == 9) {
        for (int col = 0; col < 3; ++col)
            for (int row = 0; row < 3; ++row)
                m[row][col] = x[std::size_t(3 * col + row)];
    }
    return m;
}

// M is a rotation times the reciprocal lattice. The length is divided out because the index file
// is compared by direction only, so the unit of M does not matter.
Vec3 unitG(const Mat33& M, const std::array<int, 3>& hkl)
{
    Vec3 v;
    MatrixMultiply31(M, {double(hkl[0]), double(hkl[1]), double(hkl[2])}, v);
    normalize3(v);
    return v;
}

// The search's rotations, in the order of the index file, from the same peak file.
std::vector<Mat33> searchRotations(const std::string& peaks, const tessikCase& c)
{
    patternStructure data;
    std::string header;
    // The spots are read back from the peak file, so the search sees the same rounded numbers as
    // the run did.
    readDataFromZav(peaks, data, 250, header);
    std::array<patternStructure, MAX_GRAINS_PER_PATTERN> found;
    long Nfound = 0;
    // The arguments have to match those of the run, because checkConsistency compares the results
    // with the patterns of the file by position.
    OrientFast(c.keVmaxCalc, c.keVmaxTest, c.angleToleranceDeg * degrees, preferredHkl(c), c.coneDeg * degrees, data.lattice, data.Qhat, data.intens,
               Nfound, found);
    std::vector<Mat33> rotations;
    for (long i = 0; i < Nfound; ++i)
        rotations.push_back(found[std::size_t(i)].rotation_matrix);
    return rotations;
}

// R orthonormal, the rotation vector rebuilding R, the reciprocal lattice R.recip in 1/nm, and every
// row along the search's predicted direction of its hkl.
void checkConsistency(const indexFile& file, const std::vector<Mat33>& searched, const crystalStructure& lattice)
{
    // The sizes must agree before searched[i] is read. A failed ASSERT leaves only this function,
    // so checkRun still goes on to checkAgainstTruth.
    ASSERT_EQ(file.patterns.size(), searched.size());
    for (std::size_t i = 0; i < file.patterns.size(); ++i) {
        const indexPattern& p = file.patterns[i];
        const Mat33 R = matrixOf(p.tags.at("rotation_matrix"));
        Mat33 RRt;
        // The second factor is the transpose of R written out; the product is the identity only if
        // the rows are orthonormal.
        MatrixMultiply33(R, {{{R[0][0], R[1][0], R[2][0]}, {R[0][1], R[1][1], R[2][1]}, {R[0][2], R[1][2], R[2][2]}}}, RRt);
        EXPECT_LT(matsDelta(RRt, identity33), 1e-6);
        const std::vector<double> v = numbersOf(p.tags.at("rotationVector"));
        ASSERT_EQ(v.size(), 3u);
        Mat33 fromVector;
        // The file's vector is in degrees and of opposite sign, so it is negated and converted.
        // Its length carries the angle, and NaN stands in place of a separate one: {0, 0, 90}
        // becomes an axis of length pi / 2 along -z.
        rotationMatAboutAxis({-v[0] * degrees, -v[1] * degrees, -v[2] * degrees}, std::nan(""), fromVector);
        EXPECT_LT(matsDelta(fromVector, R), 1e-6);
        Mat33 B;
        MatrixMultiply33(R, lattice.recip, B);
        const Mat33 printedB = matrixOf(p.tags.at("recip_lattice"));
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                EXPECT_NEAR(printedB[row][col], 10.0 * B[row][col], 1e-6);
        // The rows are predicted with the search's rotation and not with R from the file, so M is
        // built separately from B.
        Mat33 M;
        MatrixMultiply33(searched[i], lattice.recip, M);
        for (const indexRow& row : p.rows)
            EXPECT_LT(diff3(row.unitVector, unitG(M, row.hkl)), 1e-6);
        // The count is the second field of the tag: the text from the first space on is parsed, so
        // "8 23" gives 23. A value without a space makes substr throw, which fails the test.
        EXPECT_EQ(std::stoul(p.tags.at("array").substr(p.tags.at("array").find(' '))), p.rows.size());
    }
}

// For unit vectors the largest product means the smallest angle, so no acos is needed. The first
// of equal spots wins. The list must not be empty, since index 0 is returned even then.
std::size_t nearestSpot(const std::vector<simulatedSpot>& spots, const std::array<double, 3>& direction)
{
    std::size_t best = 0;
    for (std::size_t s = 1; s < spots.size(); ++s) {
        if (dot3(spots[s].Ghat, direction) > dot3(spots[best].Ghat, direction))
            best = s;
    }
    return best;
}

// Every grain found with the right orientation, its hkl and, noise-free, its energies.
void checkAgainstTruth(const indexFile& file, const tessikCase& c, const std::vector<simulatedSpot>& spots, double limitDeg)
{
    const crystalStructure& lattice = c.experiment.lattice;
    for (std::size_t g = 0; g < c.experiment.grains.size(); ++g) {
        const Mat33& truth = c.experiment.grains[g];
        const indexPattern* match = nullptr;
        // If no pattern comes closer than 180 degrees, match stays null, and the ASSERT below
        // leaves the function before it is used.
        double best = 180.0;
        for (const indexPattern& p : file.patterns) {
            const double angle = misorientationDeg(matrixOf(p.tags.at("rotation_matrix")), truth, lattice);
            if (angle < best) {
                best = angle;
                match = &p;
            }
        }
        ASSERT_LT(best, limitDeg) << c.name << " grain " << g + 1;
        const Mat33 R = matrixOf(match->tags.at("rotation_matrix"));
        std::size_t ofGrain = 0, energies = 0;
        for (const indexRow& row : match->rows) {
            // A row is tied to a simulated spot by direction alone. Grains count from 1 in the
            // spots but from 0 here, and rows whose nearest spot is not of this grain are passed
            // over.
            const simulatedSpot& spot = spots[nearestSpot(spots, row.unitVector)];
            if (spot.grain != int(g + 1))
                continue;
            ++ofGrain;
            // The orientation found may be a symmetry equivalent of the true one, so the same
            // reflection can carry other indices, such as 311 for 113 in a cubic crystal. The
            // rotations therefore go into the comparison along with the hkl.
            EXPECT_TRUE(sameReflection(R, row.hkl, truth, spot.hkl, lattice, 1.0 - 1e-5)) << c.name << " hkl " << row.hkl[0] << " " << row.hkl[1] << " " << row.hkl[2];
            Vec3 found, expected;
            MatrixMultiply31(lattice.recip, {double(row.hkl[0]), double(row.hkl[1]), double(row.hkl[2])}, found);
            MatrixMultiply31(lattice.recip, {double(spot.hkl[0]), double(spot.hkl[1]), double(spot.hkl[2])}, expected);
            // Orders of one reflection share a direction but not an energy: 333 has three times
            // the |G| of 111, hence three times the energy. Energies are compared only where the
            // squared lengths agree to 1e-9.
            if (c.experiment.angleNoiseDeg == 0.0 && std::fabs(dot3(found, found) - dot3(expected, expected)) < 1e-9 * dot3(found, found)) {
                ++energies;
                EXPECT_NEAR(row.keV, spot.keV, 0.01) << c.name;
            }
        }
        // Without a minimum number of rows, the checks in the loop could pass by never running.
        EXPECT_GE(ofGrain, 4u) << c.name << " grain " << g + 1;
        if (c.experiment.angleNoiseDeg == 0.0) {
            EXPECT_GE(energies, 4u) << c.name << " grain " << g + 1;
        }
    }
}

void checkRun(const tessikCase& c, double limitDeg)
{
    const temporaryFolder folder("tessikRunXXXXXX");
    const std::vector<simulatedSpot> spots = simulateLaue(c.experiment);
    const std::string peaks = folder.file(c.name + "Peaks.txt"), index = folder.file(c.name + "Index.txt");
    testing::internal::CaptureStdout();
    const int status = runTessik(c, spots, peaks, index);
    // The whole standard output is compared, so any additional line printed by a run fails here.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "writing output to file '" + index + "'\n");
    ASSERT_EQ(status, 0) << c.name;
    const indexFile file = readIndexFile(index);
    ASSERT_TRUE(file.ok) << c.name;
    EXPECT_EQ(file.head.at("NpatternsFound"), std::to_string(file.patterns.size()));
    // This repeats the search from the peak file, so it has to come while the temporary folder
    // still exists.
    checkConsistency(file, searchRotations(peaks, c), c.experiment.lattice);
    checkAgainstTruth(file, c, spots, limitDeg);
}

TEST(IndexRun, SiliconOneTwoAndThreeGrains)
{
    // The further grains are turned from this one by 25 and 31 degrees, far more than the 0.01
    // degrees allowed to a match.
    const Mat33 g1 = euler(17.3, 63.1, -41.7);
    const tessikCase cases[] = {
        {"si1", experimentOf(silicon(), {g1}, 30), 12.0, 16.0},
        {"si2", experimentOf(silicon(), {g1, turnedGrain(g1, {1, 2, 3}, 25)}, 45), 12.0, 16.0},
        {"si3", experimentOf(silicon(), {g1, turnedGrain(g1, {1, 2, 3}, 25), turnedGrain(g1, {-2, 1, 0.5}, 31)}, 60), 12.0, 16.0},
    };
    for (const tessikCase& c : cases)
        checkRun(c, 0.01);
}

TEST(IndexRun, NoiseAndSpuriousSpots)
{
    laueExperiment noisy = experimentOf(silicon(), {euler(5, 40, 70)}, 35);
    noisy.angleNoiseDeg = 0.02;
    noisy.nSpurious = 5;
    noisy.seed = 2024;
    // With noise the energy comparison in checkAgainstTruth drops out, and the orientation may be
    // off by 0.05 degrees instead of 0.01.
    checkRun({"siNoise", noisy, 12.0, 16.0, 0.1}, 0.05);
}

// The reciprocal lattice of silicon is a multiple of the identity, so exchanged axes or a
// transposed matrix could go unnoticed there. These crystals have axes of unequal length.
TEST(IndexRun, HexagonalAndOrthorhombicCrystals)
{
    checkRun({"al2o3", experimentOf(corundum(), {euler(33, 22, 11)}, 30), 9.0, 14.0}, 0.01);
    checkRun({"forsterite", experimentOf(forsterite(), {euler(-20, 75, 40)}, 30), 8.0, 12.0}, 0.01);
}

// The energy of a reflection goes as 1 / sin(theta). From 140 to 40 degrees the sine falls from
// 0.940 to 0.342, so the same reflection needs about 2.7 times the energy.
TEST(IndexRun, DetectorsAtOtherScatteringAngles)
{
    laueExperiment forward = experimentOf(silicon(), {euler(60, 30, 10)}, 30);
    forward.detector.twoTheta = 40.0;
    laueExperiment back = experimentOf(silicon(), {euler(10, 125, -30)}, 30);
    back.detector.twoTheta = 140.0;
    checkRun({"siForward", forward, 12.0, 16.0}, 0.01);
    checkRun({"siBack", back, 12.0, 16.0}, 0.01);
}

} // namespace

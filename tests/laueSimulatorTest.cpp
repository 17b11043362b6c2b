/*
 * Runs the white-beam simulator on two known silicon grains and checks its spots against physics
 * recomputed here from hkl, grain orientation and beam energy alone. A clean fixture serves the
 * exact geometric checks, and a noisy one built on it serves the checks of the spot cap, detection
 * limit, noise, spurious spots and files. The simulation has no state between calls, so a test
 * gets identical spots by calling it again with the same experiment and seed. Files go through
 * temporaries that vanish with their test. The last test checks the misorientation measure itself,
 * with no simulation.
 */
#include "crystal/readFiles.h"
#include "crystalFixtures.h"
#include "laueChecks.h"
#include "laueSimulator.h"
#include "matrixHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr double degrees = M_PI / 180.0;

// Two silicon grains in general orientations, seen over a small detector so that each gives a few
// tens of spots.
laueExperiment fixture()
{
    laueExperiment experiment;
    experiment.lattice = silicon();
    Mat33 R1, R2;
    EulerMatrix(23.0 * degrees, 47.0 * degrees, -71.0 * degrees, R1);
    rotationMatAboutAxis({0.3, -0.5, 0.8}, 38.0 * degrees, R2);
    experiment.grains = {R1, R2};
    // The fourth member, twoTheta, keeps its default of 90 degrees. An edge 125 mm from the centre
    // at 500 mm is seen 14 degrees off the central beam, which is what keeps the spot count low.
    experiment.detector = {500.0, 250.0, 250.0};
    return experiment;
}

// Grains and detector stay those of fixture(), so the two can be compared spot for spot. The limit
// of 1e-3 on a full scale of 1000 drops grain spots with an intensity below 1.
laueExperiment noisyFixture()
{
    laueExperiment experiment = fixture();
    experiment.detectionLimit = 1e-3;
    experiment.angleNoiseDeg = 0.01;
    experiment.nSpurious = 3;
    experiment.seed = 20240611;
    return experiment;
}

// The truth reflection of a grain spot in the lab frame, from its hkl and its grain's R alone.
Vec3 truthG(const laueExperiment& experiment, const simulatedSpot& spot)
{
    Vec3 G;
    MatrixMultiply31(experiment.lattice.recip, {double(spot.hkl[0]), double(spot.hkl[1]), double(spot.hkl[2])}, G);
    // Grains are numbered from 1, so a spurious spot (grain 0) must not be passed in: it would
    // index before the first orientation.
    MatrixMultiply31(experiment.grains[spot.grain - 1], G, G);
    return G;
}

// Keeps the order of the input, so the result is still sorted strongest first.
std::vector<simulatedSpot> grainSpots(const std::vector<simulatedSpot>& spots)
{
    std::vector<simulatedSpot> ofGrains;
    for (const simulatedSpot& spot : spots) {
        if (spot.grain != 0)
            ofGrains.push_back(spot);
    }
    return ofGrains;
}

// A file of its own for each test process, removed afterwards.
struct temporaryFile {
    // mkstemp overwrites the six X's in place, so path holds the real name only after the
    // constructor has run. The file then exists and is empty, and the writers reopen it by name.
    std::string path = (std::filesystem::temp_directory_path() / "laueSimulatorTestXXXXXX").string();
    temporaryFile()
    {
        const int fd = mkstemp(path.data());
        if (fd >= 0)
            close(fd);
    }
    ~temporaryFile() { std::remove(path.c_str()); }
};

// Binary mode keeps line ends as they are, so that comparing two results compares the files byte
// for byte.
std::string contents(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(LaueSimulator, FixtureHasAFewTensOfSpotsPerGrain)
{
    const std::vector<simulatedSpot> spots = simulateLaue(fixture());
    for (int grain = 1; grain <= 2; ++grain) {
        const auto n = std::count_if(spots.begin(), spots.end(), [&](const simulatedSpot& s) { return s.grain == grain; });
        EXPECT_GE(n, 10) << "grain " << grain;
        EXPECT_LE(n, 80) << "grain " << grain;
    }
}

TEST(LaueSimulator, SpotsPointAlongTheirTruthReflection)
{
    const laueExperiment experiment = fixture();
    // The cosine also fixes the sign: a vector along -G would give -1. A harmonic is parallel to
    // its first order, so the check holds whichever order the spot carries.
    for (const simulatedSpot& spot : simulateLaue(experiment))
        EXPECT_GT(dot3(spot.Ghat, unit(truthG(experiment, spot))), 1.0 - 1e-14);
}

TEST(LaueSimulator, AnglesBetweenSpotsMatchTheirTruthReflections)
{
    const laueExperiment experiment = fixture();
    const std::vector<simulatedSpot> spots = simulateLaue(experiment);
    // Pairs from different grains are included, so the relative orientation of the two grains is
    // checked as well.
    for (std::size_t i = 0; i < spots.size(); ++i) {
        for (std::size_t j = i + 1; j < spots.size(); ++j) {
            const double measured = dot3(spots[i].Ghat, spots[j].Ghat);
            const double truth = dot3(unit(truthG(experiment, spots[i])), unit(truthG(experiment, spots[j])));
            EXPECT_NEAR(measured, truth, 1e-13) << "spots " << i << " and " << j;
        }
    }
}

TEST(LaueSimulator, EnergiesLieInRangeAndSatisfyBragg)
{
    const laueExperiment experiment = fixture();
    for (const simulatedSpot& spot : simulateLaue(experiment)) {
        const Vec3 G = truthG(experiment, spot);
        const double Glen = std::sqrt(dot3(G, G));
        const double sinTheta = -G[2] / Glen;
        ASSERT_GT(sinTheta, 0.0);
        // G belongs to the order the spot reports, so this is that order's energy and not the
        // first order's. For example, |G| = 2 pi per angstrom at sin theta = 0.7071 gives 12.398 /
        // 1.4142 = 8.767 keV.
        EXPECT_NEAR(spot.keV, hcKeVAngstrom * Glen / (4.0 * M_PI * sinTheta), 1e-9 * spot.keV);
        EXPECT_GE(spot.keV, experiment.keVmin);
        EXPECT_LE(spot.keV, experiment.keVmax);
    }
}

// Elastic scattering k_out = k_in + G with |k_out| = |k_in|, and the beam ends on the detector, in
// reflection, transmission and back reflection; the spurious spots lie on it too.
TEST(LaueSimulator, ReflectedBeamsHitTheDetector)
{
    for (const double twoTheta : {90.0, 30.0, 145.0}) {
        laueExperiment experiment = fixture();
        experiment.detector.twoTheta = twoTheta;
        experiment.nSpurious = 5;
        const flatDetector& detector = experiment.detector;
        // The detector frame is worked out again here instead of being taken from the simulator,
        // so that an error there cannot cancel out.
        const Vec3 normal = {0.0, std::sin(twoTheta * degrees), std::cos(twoTheta * degrees)};
        const Vec3 up = {0.0, -std::cos(twoTheta * degrees), std::sin(twoTheta * degrees)};
        const std::vector<simulatedSpot> spots = simulateLaue(experiment);
        // Five of these are spurious, so at least five grain spots are needed at every detector
        // angle.
        EXPECT_GE(spots.size(), 10u) << twoTheta;
        for (const simulatedSpot& spot : spots) {
            // A spurious spot has no hkl or energy, so its beam comes from mirroring the incident
            // beam at Ghat. Its length is 1 while that of a grain spot is k, which is harmless
            // because scaling to the detector plane cancels the length.
            Vec3 kOut = {-2.0 * spot.Ghat[2] * spot.Ghat[0], -2.0 * spot.Ghat[2] * spot.Ghat[1], 1.0 - 2.0 * spot.Ghat[2] * spot.Ghat[2]};
            if (spot.grain != 0) {
                const Vec3 G = truthG(experiment, spot);
                const double k = 2.0 * M_PI * spot.keV / hcKeVAngstrom;
                kOut = {G[0], G[1], k + G[2]};
                // k_in + G has the length k only if the spot's energy fulfils Bragg's law for this
                // G.
                EXPECT_NEAR(std::sqrt(dot3(kOut, kOut)), k, 1e-9 * k);
            }
            // A beam going away from the detector would also meet its plane when extended
            // backwards, so the sign must be settled before the division.
            ASSERT_GT(dot3(kOut, normal), 0.0) << twoTheta;
            const double toPlane = detector.distance / dot3(kOut, normal);
            EXPECT_LE(std::fabs(kOut[0] * toPlane), 0.5 * detector.width * (1 + 1e-12)) << twoTheta;
            EXPECT_LE(std::fabs(dot3(kOut, up) * toPlane), 0.5 * detector.height * (1 + 1e-12)) << twoTheta;
        }
    }
}

TEST(LaueSimulator, SpotCapKeepsTheStrongestGrainSpots)
{
    laueExperiment experiment = noisyFixture();
    const std::vector<simulatedSpot> all = grainSpots(simulateLaue(experiment));
    experiment.maxSpots = 12;
    const std::vector<simulatedSpot> capped = simulateLaue(experiment);
    // The cap is applied before the spurious spots are added, so they come on top of it.
    ASSERT_EQ(capped.size(), 12u + 3u);
    const std::vector<simulatedSpot> kept = grainSpots(capped);
    ASSERT_EQ(kept.size(), 12u);
    // Noise moves directions but leaves intensities alone, so both runs rank the grain spots alike
    // although the cap changes which random values each spot draws.
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i].hkl, all[i].hkl) << i;
}

// Harmonics fall on one spot: no two spots of a grain are parallel, and no lower order of a spot's
// reflection is allowed and in range.
TEST(LaueSimulator, EachDirectionGivesOneSpotOfItsLowestOrderInRange)
{
    const laueExperiment experiment = fixture();
    const std::vector<simulatedSpot> spots = simulateLaue(experiment);
    for (std::size_t i = 0; i < spots.size(); ++i) {
        for (std::size_t j = i + 1; j < spots.size(); ++j) {
            // The same hkl may well appear in both grains, since their orientations differ.
            if (spots[i].grain != spots[j].grain)
                continue;
            const Vec3 a = {double(spots[i].hkl[0]), double(spots[i].hkl[1]), double(spots[i].hkl[2])};
            const Vec3 b = {double(spots[j].hkl[0]), double(spots[j].hkl[1]), double(spots[j].hkl[2])};
            Vec3 c;
            cross(a, b, c);
            // The indices are small integers, so the cross product is exact and can be compared
            // with zero. The dot product leaves out opposite directions, which are not harmonics
            // of each other.
            EXPECT_FALSE(c == Vec3{} && dot3(a, b) > 0.0) << "spots " << i << " and " << j;
        }
        const std::array<int, 3>& hkl = spots[i].hkl;
        // fixture() asks for no spurious spots, whose 0 0 0 would make the order 0 and the
        // division below invalid.
        const int order = std::gcd(std::gcd(hkl[0], hkl[1]), hkl[2]);
        const std::array<int, 3> first = {hkl[0] / order, hkl[1] / order, hkl[2] / order};
        for (int m = 1; m < order; ++m) {
            // Energy grows in proportion to the order. For a 3 3 3 spot at 18 keV, order 1 would
            // lie at 6 keV, below the 7 keV minimum, so it passes; order 2 at 12 keV is in range
            // and must be a forbidden reflection.
            EXPECT_TRUE(!allowedHKL(experiment.lattice, m * first[0], m * first[1], m * first[2]) ||
                        spots[i].keV * m / order < experiment.keVmin)
                << "spot " << i << " order " << m;
        }
    }
}

TEST(LaueSimulator, LimitNoiseAndSpuriousSpotsAsAsked)
{
    const laueExperiment experiment = noisyFixture();
    const std::vector<simulatedSpot> spots = simulateLaue(experiment);
    const std::vector<simulatedSpot> ofGrains = grainSpots(spots);
    EXPECT_EQ(spots.size() - ofGrains.size(), 3u);
    EXPECT_LT(ofGrains.size(), grainSpots(simulateLaue(fixture())).size());
    double sumSquares = 0.0;
    for (const simulatedSpot& spot : ofGrains) {
        // No tolerance is needed, because the simulator drops spots by comparing with this same
        // product.
        EXPECT_GE(spot.intens, experiment.detectionLimit * fullScaleIntensity);
        // Rounding can lift the dot product just above 1, where acos would return NaN and spoil
        // the sum.
        const double angle = std::acos(std::min(1.0, dot3(spot.Ghat, unit(truthG(experiment, spot)))));
        sumSquares += angle * angle;
    }
    const double rms = std::sqrt(sumSquares / double(ofGrains.size())) / degrees;
    // The band allows for the scatter of a small sample: the rms over n spots varies by about 1 /
    // (2 sqrt(n)), which is 10 percent for 25 spots.
    EXPECT_GT(rms, 0.7 * experiment.angleNoiseDeg);
    EXPECT_LT(rms, 1.3 * experiment.angleNoiseDeg);
    for (std::size_t i = 0; i + 1 < spots.size(); ++i)
        EXPECT_GE(spots[i].intens, spots[i + 1].intens);
}

TEST(LaueSimulator, PeakFileReadsBack)
{
    const laueExperiment experiment = noisyFixture();
    const std::vector<simulatedSpot> spots = simulateLaue(experiment);
    const temporaryFile file;
    ASSERT_TRUE(writePeakFile(file.path, experiment.lattice, spots));

    patternStructure pattern;
    std::string headerBuf;
    // The loop below indexes by spot, so a wrong count has to end the test here.
    ASSERT_EQ(readDataFromZav(file.path, pattern, 1000, headerBuf), long(spots.size()));
    const std::vector<Vec3>& Ghat = unitVectorsOf(pattern);
    for (std::size_t i = 0; i < spots.size(); ++i) {
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(Ghat[i][axis], spots[i].Ghat[axis], 1e-11) << "spot " << i;
        // The file has six significant digits of intensity, a relative error of up to 5e-6, and
        // twelve decimals per vector component, an error of up to 5e-13.
        EXPECT_NEAR(pattern.intens[i], spots[i].intens, 1e-5 * spots[i].intens) << "spot " << i;
    }
    const crystalStructure& expected = experiment.lattice;
    const crystalStructure& read = pattern.lattice;
    EXPECT_EQ(read.lengthUnit, 1e10);
    // The file holds ten significant digits, so near-exact equality requires fixture values that
    // need no more than that. The angles also pass through degrees and back, which costs only a
    // few last-place roundings.
    EXPECT_DOUBLE_EQ(read.a, expected.a);
    EXPECT_DOUBLE_EQ(read.b, expected.b);
    EXPECT_DOUBLE_EQ(read.c, expected.c);
    EXPECT_DOUBLE_EQ(read.alpha, expected.alpha);
    EXPECT_DOUBLE_EQ(read.beta, expected.beta);
    EXPECT_DOUBLE_EQ(read.gamma, expected.gamma);
    EXPECT_EQ(read.SpaceGroup, expected.SpaceGroup);
    ASSERT_EQ(read.Ntypes, expected.Ntypes);
    for (std::size_t i = 0; i < expected.atomTypes.size(); ++i) {
        EXPECT_EQ(read.atomTypes[i].label, expected.atomTypes[i].label);
        EXPECT_EQ(read.atomTypes[i].Z, expected.atomTypes[i].Z);
        EXPECT_DOUBLE_EQ(read.atomTypes[i].x, expected.atomTypes[i].x);
        EXPECT_DOUBLE_EQ(read.atomTypes[i].y, expected.atomTypes[i].y);
        EXPECT_DOUBLE_EQ(read.atomTypes[i].z, expected.atomTypes[i].z);
        EXPECT_DOUBLE_EQ(read.atomTypes[i].occ, expected.atomTypes[i].occ);
    }
}

TEST(LaueSimulator, SameSeedGivesIdenticalFiles)
{
    laueExperiment experiment = noisyFixture();
    const temporaryFile peaks1, peaks2, peaks3, truth1, truth2;
    ASSERT_TRUE(writePeakFile(peaks1.path, experiment.lattice, simulateLaue(experiment)));
    ASSERT_TRUE(writeTruthFile(truth1.path, experiment, simulateLaue(experiment)));
    ASSERT_TRUE(writePeakFile(peaks2.path, experiment.lattice, simulateLaue(experiment)));
    ASSERT_TRUE(writeTruthFile(truth2.path, experiment, simulateLaue(experiment)));
    // Only peak files are compared for the new seed: the truth file prints the seed, so it would
    // differ even if the spots did not.
    experiment.seed += 1;
    ASSERT_TRUE(writePeakFile(peaks3.path, experiment.lattice, simulateLaue(experiment)));
    EXPECT_EQ(contents(peaks1.path), contents(peaks2.path));
    EXPECT_EQ(contents(truth1.path), contents(truth2.path));
    EXPECT_NE(contents(peaks1.path), contents(peaks3.path));
}

// Orientations as an index file writes them, to seven decimals, still give their small
// misorientation, and a turn of the cubic symmetry gives none.
TEST(LaueChecks, MisorientationOfRoundedOrientations)
{
    const auto rounded = [](Mat33 m) {
        for (Vec3& row : m)
            for (double& x : row)
                x = std::round(x * 1e7) / 1e7;
        return m;
    };
    Mat33 R, turn, turned;
    EulerMatrix(0.4, 1.1, -0.7, R);
    for (const double angle : {0.002, 0.01, 0.05}) {
        EulerMatrix(angle * degrees, 0.0, 0.0, turn);
        // The turn stands on the crystal side, so R^T (R turn) is the turn itself and the expected
        // misorientation is its angle, whatever R is.
        MatrixMultiply33(R, turn, turned);
        // At 0.002 degree, 1 - cos is about 6e-10, well below the 5e-8 rounding of an element, so
        // a result from the trace alone would miss this tolerance.
        EXPECT_NEAR(misorientationDeg(rounded(R), rounded(turned), silicon()), angle, 5e-4) << angle;
    }
    EulerMatrix(M_PI / 2, 0.0, 0.0, turn); // a fourfold axis of the cube
    // On the left of R the same turn would be about a lab axis, which is in general no symmetry of
    // the crystal.
    MatrixMultiply33(R, turn, turned);
    EXPECT_LT(misorientationDeg(R, turned, silicon()), 1e-6);
}

} // namespace

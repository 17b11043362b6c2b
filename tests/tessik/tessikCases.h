#pragma once

// Simulated patterns for whole runs of tessik: the experiment behind each and the run's
// parameters, shared by the end-to-end tests and the programs that compare the fast and the
// straightforward search.

#include "crystalFixtures.h"
#include "laueChecks.h"
#include "laueSimulator.h"
#include "tessik/fastVec.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// A folder of its own for each test, removed afterwards.
struct temporaryFolder {
    std::filesystem::path path;
    explicit temporaryFolder(const std::string& pattern)
    {
        std::string name = (std::filesystem::temp_directory_path() / pattern).string();
        path = mkdtemp(name.data());
    }
    ~temporaryFolder() { std::filesystem::remove_all(path); }
    temporaryFolder(const temporaryFolder&) = delete;
    temporaryFolder& operator=(const temporaryFolder&) = delete;
    std::string file(const std::string& name) const { return (path / name).string(); }
};

struct tessikCase {
    std::string name;
    laueExperiment experiment;
    double keVmaxCalc = 16.0;
    double keVmaxTest = 22.0;
    double angleToleranceDeg = 0.1;
    double coneDeg = 72.0;
    hklInt hkl0{}; // 0 0 0: the hkl nearest the detector centre for the first grain
};

namespace tessikCaseDetail {
constexpr double degrees = M_PI / 180.0;

inline Mat33 euler(double a, double b, double c)
{
    Mat33 m;
    EulerMatrix(a * degrees, b * degrees, c * degrees, m);
    return m;
}

// grain turned by angle (degrees) about axis, in the lab frame.
inline Mat33 turnedGrain(const Mat33& grain, const Vec3& axis, double angleDeg)
{
    Mat33 turn, m;
    rotationMatAboutAxis(axis, angleDeg * degrees, turn);
    MatrixMultiply33(turn, grain, m);
    return m;
}

inline laueExperiment experimentOf(const crystalStructure& lattice, std::vector<Mat33> grains, std::size_t maxSpots)
{
    laueExperiment experiment;
    experiment.lattice = lattice;
    experiment.grains = std::move(grains);
    experiment.maxSpots = maxSpots;
    experiment.keVmax = 22.0;
    return experiment;
}

inline crystalStructure forsterite()
{
    return makeCrystal(62, {10.2, 6.0, 4.8}, {90, 90, 90},
                       {{"Mg", 0, 0, 0}, {"Mg", 0.2774, 0.25, 0.9915}, {"Si", 0.094, 0.25, 0.4266}, {"O", 0.0913, 0.25, 0.7657},
                        {"O", 0.4474, 0.25, 0.2215}, {"O", 0.1628, 0.0331, 0.2777}});
}
} // namespace tessikCaseDetail

inline hklInt preferredHkl(const tessikCase& c)
{
    return c.hkl0 == hklInt{0, 0, 0} ? centreHkl(c.experiment.lattice, c.experiment.grains[0], c.experiment.detector.twoTheta) : c.hkl0;
}

// Writes the case's peak file as dir/<tag>Peaks.txt and indexes it into dir/<tag>Index.txt;
// the run's status.
inline int runTessik(const tessikCase& c, const std::vector<simulatedSpot>& spots, const std::string& peaks, const std::string& index)
{
    if (!writePeakFile(peaks, c.experiment.lattice, spots))
        return -1;
    const double rad = tessikCaseDetail::degrees;
    return testOrientFast(peaks, index, c.keVmaxCalc, c.keVmaxTest, c.angleToleranceDeg * rad, preferredHkl(c), c.coneDeg * rad, 250);
}

// Patterns of about 30 spots, several crystals and geometries, small enough for the
// straightforward search.
inline std::vector<tessikCase> comparisonCases()
{
    using namespace tessikCaseDetail;
    std::vector<tessikCase> cases;
    const Mat33 si1 = euler(17.3, 63.1, -41.7);
    cases.push_back({"si1", experimentOf(silicon(), {si1}, 30), 10.0, 14.0});
    cases.push_back({"si2", experimentOf(silicon(), {si1, turnedGrain(si1, {1, 2, 3}, 25)}, 32), 10.0, 14.0});
    laueExperiment noisy = experimentOf(silicon(), {euler(5, 40, 70)}, 26);
    noisy.angleNoiseDeg = 0.02;
    noisy.nSpurious = 4;
    noisy.seed = 17;
    cases.push_back({"siNoise", noisy, 10.0, 14.0});
    cases.push_back({"al2o3", experimentOf(corundum(), {euler(33, 22, 11)}, 30), 8.0, 12.0});
    cases.push_back({"forsterite", experimentOf(forsterite(), {euler(-20, 75, 40)}, 30), 7.0, 10.0});
    laueExperiment back = experimentOf(aluminium(), {euler(10, 125, -30)}, 30);
    back.detector.twoTheta = 140.0;
    cases.push_back({"alBack", back, 10.0, 16.0, 0.2});
    laueExperiment forward = experimentOf(galliumArsenide(), {euler(60, 30, 10)}, 30);
    forward.detector.twoTheta = 40.0;
    cases.push_back({"gaasForward", forward, 10.0, 16.0});
    // Three grains with noise and spurious spots: many candidates explain a few spots each.
    laueExperiment three = experimentOf(silicon(), {si1, turnedGrain(si1, {1, 2, 3}, 25), turnedGrain(si1, {-3, 1, 1}, 15)}, 45);
    three.angleNoiseDeg = 0.02;
    three.nSpurious = 5;
    three.seed = 23;
    cases.push_back({"si3Noise", three, 10.0, 22.0, 0.15});
    const crystalStructure monoclinic = makeCrystal(14, {7.1, 9.3, 5.6}, {90, 104.5, 90}, {{"Ca", 0.1, 0.2, 0.3}, {"O", 0.35, 0.05, 0.2}});
    cases.push_back({"monoclinic", experimentOf(monoclinic, {euler(-35, 50, 80)}, 30), 6.0, 9.0});
    return cases;
}

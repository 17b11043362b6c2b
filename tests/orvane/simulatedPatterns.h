#pragma once

// Simulated Laue patterns for the end-to-end tests of orvane, and the grading of what the search
// found against their truth: orientations up to the crystal's symmetry, hkl up to symmetry and
// harmonics.

#include "crystalFixtures.h"
#include "laueChecks.h"
#include "laueSimulator.h"

#include "crystal/lattice.h"
#include "crystal/mathUtil.h"
#include "crystal/readFiles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

inline constexpr double degrees = M_PI / 180.0;

// Forsterite, Mg2SiO4, orthorhombic Pnma.
inline crystalStructure forsterite()
{
    return makeCrystal(62, {10.2, 6.0, 4.8}, {90, 90, 90},
                       {{"Mg1", 0, 0, 0},
                        {"Mg2", 0.2774, 0.25, 0.9915},
                        {"Si", 0.0940, 0.25, 0.4265},
                        {"O1", 0.0913, 0.25, 0.7657},
                        {"O2", 0.4474, 0.25, 0.2215},
                        {"O3", 0.1628, 0.0331, 0.2777}});
}

inline Mat33 eulerRotation(double alphaDeg, double betaDeg, double gammaDeg)
{
    Mat33 R;
    EulerMatrix(alphaDeg * degrees, betaDeg * degrees, gammaDeg * degrees, R);
    return R;
}

// The run parameters of orvane, with its defaults: keVmaxTest above the simulated 20 keV, so that
// every spot can be matched.
struct orvaneParameters {
    double keVmaxCalc = 16.0;
    double keVmaxTest = 22.63;
    double angleTolerance = 0.1 * degrees;
    double cone = 72.0 * degrees;
    std::array<int, 3> hkl0 = {0, 0, 1};
    long size = 41;
    long maxData = 250;
};

// Grains in general orientations, one after the other as a test asks for more.
inline std::vector<Mat33> generalGrains(int n)
{
    const Mat33 all[] = {eulerRotation(23, 63, -40), eulerRotation(75, 47, 81), eulerRotation(-120, 31, 10), eulerRotation(160, 71, -150)};
    return {all, all + n};
}

// The experiments of the tests: 7 to 20 keV on a 400 mm detector at 500 mm, facing 2 theta = 90.
inline laueExperiment experimentOf(const crystalStructure& lattice, std::vector<Mat33> grains)
{
    laueExperiment experiment;
    experiment.lattice = lattice;
    experiment.grains = std::move(grains);
    experiment.keVmax = 20.0;
    return experiment;
}

// 0.02 degree of noise and spurious spots.
inline laueExperiment noisy(laueExperiment experiment, int spurious)
{
    experiment.angleNoiseDeg = 0.02;
    experiment.nSpurious = spurious;
    experiment.seed = 27182818;
    return experiment;
}

// Only the n strongest spots.
inline laueExperiment strongest(laueExperiment experiment, std::size_t n)
{
    experiment.maxSpots = n;
    return experiment;
}

// A detector at another scattering angle; in transmission the reflections need higher energies.
inline laueExperiment withDetectorAt(laueExperiment experiment, double twoTheta, double keVmax)
{
    experiment.detector.twoTheta = twoTheta;
    experiment.keVmax = keVmax;
    return experiment;
}

inline double largestDifference(const Mat33& a, const Mat33& b)
{
    double d = 0.0;
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            d = std::max(d, std::fabs(a[i][j] - b[i][j]));
    return d;
}

inline std::vector<Vec3> GhatOf(const std::vector<simulatedSpot>& spots)
{
    std::vector<Vec3> G;
    for (const simulatedSpot& s : spots)
        G.push_back(s.Ghat);
    return G;
}

inline Mat33 rotationOf(const Vec3& EulerAngles)
{
    Mat33 R;
    EulerMatrix(EulerAngles[0], EulerAngles[1], EulerAngles[2], R);
    return R;
}

// The index of the spot whose unit vector an entry of a grain carries, or -1.
inline long spotIndexOf(const std::vector<simulatedSpot>& spots, const Vec3& Ghat)
{
    for (std::size_t i = 0; i < spots.size(); ++i) {
        if (spots[i].Ghat == Ghat)
            return long(i);
    }
    return -1;
}

// How one simulated grain was found.
struct grainGrade {
    long found = -1;               // index of the closest found grain, -1 when none
    double misorientation = 180.0; // degrees
    long spotsOfGrain = 0;         // simulated spots of the grain
    long spotsMatched = 0;         // of them, in the found grain
    long wrongHkl = 0;             // entries of the found grain whose hkl is not the truth's
    long foreignSpots = 0;         // entries of the found grain that belong to another grain or none
};

// Grades truth grain g (1, 2, ...) against the closest of the found grains.
inline grainGrade gradeGrain(const laueExperiment& experiment, const std::vector<simulatedSpot>& spots, std::span<const patternStructure> found, int g)
{
    grainGrade grade;
    const Mat33& truth = experiment.grains[std::size_t(g - 1)];
    for (std::size_t f = 0; f < found.size(); ++f) {
        const double m = misorientationDeg(rotationOf(found[f].EulerAngles), truth, experiment.lattice);
        if (m < grade.misorientation) {
            grade.misorientation = m;
            grade.found = long(f);
        }
    }
    grade.spotsOfGrain = long(std::count_if(spots.begin(), spots.end(), [g](const simulatedSpot& s) { return s.grain == g; }));
    if (grade.found < 0)
        return grade;
    const patternStructure& grain = found[std::size_t(grade.found)];
    const Mat33 R = rotationOf(grain.EulerAngles);
    for (long e = 0; e < grain.Ni; ++e) {
        const long i = spotIndexOf(spots, grain.Ghat[std::size_t(e)]);
        if (i < 0 || spots[std::size_t(i)].grain != g) {
            ++grade.foreignSpots;
            continue;
        }
        ++grade.spotsMatched;
        if (!sameReflection(R, grain.hkl[std::size_t(e)], truth, spots[std::size_t(i)].hkl, experiment.lattice))
            ++grade.wrongHkl;
    }
    return grade;
}

// No measured spot may serve two grains.
inline bool spotsDisjoint(const std::vector<simulatedSpot>& spots, std::span<const patternStructure> found)
{
    std::vector<int> uses(spots.size(), 0);
    for (const patternStructure& grain : found)
        for (long e = 0; e < grain.Ni; ++e) {
            const long i = spotIndexOf(spots, grain.Ghat[std::size_t(e)]);
            if (i >= 0 && ++uses[std::size_t(i)] > 1)
                return false;
        }
    return true;
}

#include "orvane/fast.h"

#include "orvaneTestSupport.h"
#include "simulatedPatterns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

struct searchOutcome {
    int status = -99;
    long Nfound = -1;
    fitPatterns grains;
    std::string printed; // fout
    std::string errors;  // standard error

    std::span<const patternStructure> found() const { return std::span(grains).first(std::size_t(std::max(Nfound, 0L))); }
};

searchOutcome search(const std::vector<Vec3>& spots, const crystalStructure& lattice, const orvaneParameters& p = {})
{
    searchOutcome out;
    foutCapture capture;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    out.status = OrientFast(p.size, p.hkl0, lattice, spots, out.Nfound, p.keVmaxCalc, p.keVmaxTest, p.angleTolerance, p.cone, out.grains);
    out.errors = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    out.printed = capture.text();
    return out;
}

struct patternCase {
    const char* name;
    laueExperiment experiment;
    double misorientation; // the most allowed, degrees
    orvaneParameters parameters = {};
};

void PrintTo(const patternCase& c, std::ostream* os)
{
    *os << c.name;
}

// Every grain found once, below the misorientation, with its own spots, each of them with the
// truth's hkl; the spots of no grain left alone.
void expectAllGrainsFound(const patternCase& c)
{
    const std::vector<simulatedSpot> spots = simulateLaue(c.experiment);
    const searchOutcome out = search(GhatOf(spots), c.experiment.lattice, c.parameters);
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(out.Nfound, long(c.experiment.grains.size()));
    EXPECT_TRUE(spotsDisjoint(spots, out.found()));
    const bool noiseFree = c.experiment.angleNoiseDeg == 0.0;
    for (int g = 1; g <= int(c.experiment.grains.size()); ++g) {
        const grainGrade grade = gradeGrain(c.experiment, spots, out.found(), g);
        EXPECT_LT(grade.misorientation, c.misorientation) << "grain " << g;
        EXPECT_EQ(grade.foreignSpots, 0) << "grain " << g;
        EXPECT_EQ(grade.wrongHkl, 0) << "grain " << g;
        if (noiseFree) {
            EXPECT_EQ(grade.spotsMatched, grade.spotsOfGrain) << "grain " << g;
        } else {
            EXPECT_GE(grade.spotsMatched, grade.spotsOfGrain * 9 / 10) << "grain " << g;
        }
    }
    for (std::size_t f = 1; f < out.found().size(); ++f)
        EXPECT_GE(out.found()[f - 1].goodness, out.found()[f].goodness);
}

} // namespace

// One case a test, so that they run side by side.
class SimulatedPattern : public testing::TestWithParam<patternCase> {};

TEST_P(SimulatedPattern, AllGrainsFound)
{
    expectAllGrainsFound(GetParam());
}

// One to three silicon grains, detectors at 40 and 140 degrees, a hexagonal and an orthorhombic
// crystal, and 0.02 degree of noise with a tenth of the spots spurious (which no grain may take).
// The orientation is the search's, before refinement: on two noisy grains at 90 degrees, whose
// reflections are taken about the y axis, the centre of a peak lies up to 0.07 degree off (the
// refined run of that pattern, TestOrientFast SiNoisy, holds 0.05).
INSTANTIATE_TEST_SUITE_P(OrientFast, SimulatedPattern,
                         testing::Values(patternCase{"oneSi", experimentOf(silicon(), generalGrains(1)), 0.01},
                                         patternCase{"twoSi", experimentOf(silicon(), generalGrains(2)), 0.01},
                                         patternCase{"threeSi", experimentOf(silicon(), generalGrains(3)), 0.01},
                                         patternCase{"SiDetectorAt40", withDetectorAt(experimentOf(silicon(), generalGrains(1)), 40.0, 30.0), 0.01,
                                                     {16.0, 31.0}},
                                         patternCase{"SiDetectorAt140", withDetectorAt(experimentOf(silicon(), generalGrains(1)), 140.0, 20.0), 0.01},
                                         patternCase{"Al2O3", strongest(experimentOf(corundum(), generalGrains(1)), 30), 0.05},
                                         patternCase{"forsterite", strongest(experimentOf(forsterite(), generalGrains(1)), 30), 0.05, {10.0}},
                                         patternCase{"oneSiNoisy", noisy(experimentOf(silicon(), generalGrains(1)), 2), 0.05},
                                         patternCase{"twoSiNoisy", noisy(experimentOf(silicon(), generalGrains(2)), 4), 0.1}),
                         [](const testing::TestParamInfo<patternCase>& info) { return std::string(info.param.name); });

TEST(OrientFast, RefusedArguments)
{
    const std::vector<Vec3> spots = GhatOf(simulateLaue(experimentOf(silicon(), generalGrains(1))));
    struct Case {
        const char* name;
        long size;
        std::vector<Vec3> spots;
        double keVmaxTest;
        std::string message;
        double keVmaxCalc = 16.0;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"size 1", 1, spots, 22.63, "size=1 is illegal\n\a"},
        {"size 3", 3, spots, 22.63, "size=3 is illegal\n\a"},
        {"size 7", 7, spots, 22.63, "size=7 is illegal\n\a"},
        {"size 200", 200, spots, 22.63, "size=200 is illegal\n\a"},
        {"no spot", 41, {}, 22.63, "There are no detected spots in GhatSpots\n"},
        {"one spot", 41, {spots[0]}, 22.63, ""},
        {"keVmaxTest beyond an int box", 41, spots, 1e12, "keVmaxTest=1e+12 keV is too large, the hkl box of a spot cannot be sized in OrientFast()\n"},
        {"infinite keVmaxTest", 41, spots, inf, "keVmaxTest=inf keV is too large, the hkl box of a spot cannot be sized in OrientFast()\n"},
        // boxes of more than 2^31 triples (silicon at 1e4 keV: |h| up to 8761 at a Bragg angle of 90 degrees)
        {"keVmaxTest beyond a walkable box", 41, spots, 1e4, "keVmaxTest=10000 keV is too large, the hkl box of a spot cannot be sized in OrientFast()\n"},
        {"keVmaxCalc beyond a walkable box", 41, spots, 22.63,
         "keVmax=10000 keV is too large for this cell, its hkl box holds more than 2147483648 triples in MakeAllPossibleGvectors()\n", 1e4},
    };
    for (const Case& c : cases) {
        orvaneParameters p;
        p.size = c.size;
        p.keVmaxTest = c.keVmaxTest;
        p.keVmaxCalc = c.keVmaxCalc;
        const searchOutcome out = search(c.spots, silicon(), p);
        EXPECT_EQ(out.status, 1) << c.name;
        EXPECT_EQ(out.errors, c.message) << c.name;
        EXPECT_EQ(out.Nfound, -1) << c.name; // not touched
    }
}

// A size of 8 is the smallest whose zoom, by floor(8 / 4) = 2 per fill, narrows the cells.
TEST(OrientFast, SmallestLegalSize)
{
    orvaneParameters p;
    p.size = 8;
    const laueExperiment experiment = experimentOf(silicon(), generalGrains(1));
    const std::vector<simulatedSpot> spots = simulateLaue(experiment);
    const searchOutcome out = search(GhatOf(spots), silicon(), p);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.errors, "");
    EXPECT_LT(gradeGrain(experiment, spots, out.found(), 1).misorientation, 0.01);
}

TEST(OrientFast, ConeAndToleranceClamps)
{
    const std::vector<Vec3> spots = GhatOf(simulateLaue(experimentOf(silicon(), generalGrains(1))));
    struct Case {
        double cone, tolerance;
        const char* printed;
    };
    const Case cases[] = {
        {M_PI / 2, 0.1 * degrees, "cone=89.9427°"},
        {200 * degrees, 0.1 * degrees, "cone=180°"},
        {-72 * degrees, -0.1 * degrees, "cone=72°"},
    };
    for (const Case& c : cases) {
        orvaneParameters p;
        p.cone = c.cone;
        p.angleTolerance = c.tolerance;
        const searchOutcome out = search(spots, silicon(), p);
        EXPECT_EQ(out.status, 0) << c.printed;
        EXPECT_NE(out.printed.find(c.printed), std::string::npos) << c.printed;
        EXPECT_NE(out.printed.find("coincidence angle tolerance between G^ pairs is 0.1000 (deg)"), std::string::npos) << c.printed;
    }
    // 200 degrees is held at pi - 1e-7
    orvaneParameters p;
    p.cone = 200 * degrees;
    EXPECT_NE(search(spots, silicon(), p).printed.find("   range of Qangle"), std::string::npos);
}

// The Bragg-angle range is widened by five tolerances and kept within 5 tolerances and 90 degrees
// less one tolerance.
TEST(OrientFast, WidenedThetaRange)
{
    struct Case {
        double low, high, tolerance;
        const char* printed;
    };
    const Case cases[] = {
        {30, 60, 0.1, "  using a theta range = [29.5°, 60.5°]\n"},
        {1, 89.9, 0.1, "  using a theta range = [0.5°, 89.9°]\n"},
    };
    for (const Case& c : cases) {
        const std::vector<Vec3> spots = {{0, std::cos(c.low * degrees), -std::sin(c.low * degrees)},
                                         {std::cos(c.high * degrees), 0, -std::sin(c.high * degrees)}};
        orvaneParameters p;
        p.angleTolerance = c.tolerance * degrees;
        EXPECT_NE(search(spots, silicon(), p).printed.find(c.printed), std::string::npos) << c.printed;
    }
}

// Without an allowed reflection (the cleared crystal of a plain peak file) the search finds
// nothing and succeeds, leaving Nfound as it was.
TEST(OrientFast, NoCalculatedReflection)
{
    crystalStructure cleared;
    InitCleanCrystalStructure(cleared);
    const searchOutcome out = search(GhatOf(simulateLaue(experimentOf(silicon(), generalGrains(1)))), cleared);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.Nfound, -1);
}

// After the grains of a pattern are found, an attempt over the candidates that are left ends the
// search; its orientation without votes is not a number and matches no spot.
TEST(OrientFast, SearchEndsWhenNoVoteIsLeft)
{
    const std::vector<simulatedSpot> spots = simulateLaue(noisy(experimentOf(silicon(), generalGrains(1)), 8));
    const searchOutcome out = search(GhatOf(spots), silicon());
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(out.Nfound, 1);
    EXPECT_NE(out.printed.find("in OrientFast(), done marking 0 found spots in pattern 1"), std::string::npos);
}

// The printed search of a small pattern, its times masked and without the lines that only a slow
// step prints.
TEST(OrientFast, PrintedSearch)
{
    laueExperiment experiment = strongest(experimentOf(silicon(), generalGrains(1)), 10);
    orvaneParameters p;
    p.keVmaxCalc = 12;
    const searchOutcome out = search(GhatOf(simulateLaue(experiment)), silicon(), p);
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(out.Nfound, 1);
    expectGolden("searchPrinted.txt", maskTimes(withoutSlowStepLines(out.printed)));
}

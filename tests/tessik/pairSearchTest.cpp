// The vector kernels, the floating-point mode and the pair search, whose fast form must return
// exactly the rotation and score of the straightforward one.

#include "crystalFixtures.h"
#include "laueChecks.h"
#include "laueSimulator.h"
#include "tessik/fastVec.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Tests the vector kernels, the scope that flushes denormals, and two forms of the pair search.
// The search tests gather measured directions with intensities and a table of reflection
// directions with lengths into one case, then pass it to a search through a common function type.
// Simulated and random cases compare the fast form with the reference bit for bit, while spots
// made from the table and hand-built edge cases check the results against known answers. Random
// input comes from fixed seeds, so a failure repeats.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double degrees = M_PI / 180.0;

// The return value alone tells a match from none: {-inf, nan} and {nan, nan} both give the maximum
// -inf, but only the first is found. Without a match the index equals the length, 2 for two NaN
// and 0 for an empty list.
TEST(VectorKernels, MaximumAndItsIndex)
{
    struct Case {
        std::vector<double> a;
        bool found;
        double max;
        std::size_t index;
    };
    const Case cases[] = {
        {{1, 3, 3, 2}, true, 3, 1},        // ties go to the lowest index
        {{nan, 1, nan, 5}, true, 5, 3},    // NaN never wins
        {{nan, 2, 2, nan}, true, 2, 1},
        {{-inf, nan}, true, -inf, 0},
        {{nan, nan}, false, -inf, 2},      // all NaN is no match
        {{}, false, -inf, 0},
    };
    for (const Case& c : cases) {
        double max;
        std::size_t index;
        EXPECT_EQ(vDSP_maxviD(c.a, max, index), c.found);
        EXPECT_EQ(max, c.max);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(vDSP_maxvD(c.a), c.max);
    }
}

TEST(VectorKernels, ScaledAdditionKeepsNaNForAZeroScalar)
{
    const std::vector<double> a = {nan, 1.0, inf, -2.0};
    std::vector<double> d = {1.0, 2.0, 3.0, 4.0};
    // The scalar 0 must not be treated as "nothing to add": NaN times 0 and infinity times 0 are
    // both NaN and have to reach the sum. The output is also the addend here, so the call must
    // work in place.
    vDSP_vsmaD(a, 0.0, d, d);
    EXPECT_TRUE(std::isnan(d[0]));
    EXPECT_EQ(d[1], 2.0);
    EXPECT_TRUE(std::isnan(d[2]));
    EXPECT_EQ(d[3], 4.0);
    vDSP_vsmaD(std::vector<double>{1, 2, 3, 4}, 0.5, std::vector<double>{1, 1, 1, 1}, d);
    EXPECT_EQ(d, (std::vector<double>{1.5, 2.0, 2.5, 3.0}));
    vDSP_vclrD(d);
    EXPECT_EQ(d, std::vector<double>(4, 0.0));
    EXPECT_EQ(dotprD(std::vector<double>{1, 2, 3}, std::vector<double>{4, -5, 6}), 12.0);
}

// DBL_MIN / 2 is a denormal: flushed to 0 inside the scope, computed outside it.
double halfOfSmallest()
{
    // Volatile forces the division to happen at run time. A constant folded by the compiler would
    // ignore the floating-point mode under test.
    volatile double smallest = DBL_MIN;
    volatile double half = smallest / 2.0;
    return half;
}

TEST(FloatingPointMode, DenormalsFlushedInsideTheScopeAndModeRestoredOnEveryWayOut)
{
    ASSERT_GT(halfOfSmallest(), 0.0);
    // Upward rounding is set first because it differs from the default. Otherwise neither the
    // switch to nearest inside the scope nor the return to the caller's mode could be seen.
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    {
        const denormalsFlushedScope flushed;
        EXPECT_EQ(halfOfSmallest(), 0.0);
        EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    }
    EXPECT_GT(halfOfSmallest(), 0.0);
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    try {
        const denormalsFlushedScope flushed;
        // The throw leaves through stack unwinding, so only the destructor of the scope can
        // restore the mode.
        throw std::runtime_error("leaves the scope");
    } catch (const std::runtime_error&) {
    }
    EXPECT_GT(halfOfSmallest(), 0.0);
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    // Rounding to nearest is put back before the last part, as the mode belongs to the thread and
    // would otherwise carry over into later tests.
    ASSERT_EQ(std::fesetround(FE_TONEAREST), 0);
    // SetMathEnvironment() hands back the environment it replaces, and the caller must keep it to
    // undo the change; no destructor does so here.
    const std::fenv_t before = SetMathEnvironment(denormalsFlushedEnvironment());
    EXPECT_EQ(halfOfSmallest(), 0.0);
    SetMathEnvironment(before);
    EXPECT_GT(halfOfSmallest(), 0.0);
}

using searchFunction = double (*)(double, std::span<const Vec3>, std::span<const double>, std::span<const Vec3>, std::span<const double>, Mat33&);

// The lists pair up by index: intens[i] belongs to Qhat[i] and GmLen[m] to Gmhat[m]. The tolerance
// is in radians.
struct searchCase {
    std::string name;
    double tol;
    std::vector<Vec3> Qhat;
    std::vector<double> intens;
    std::vector<Vec3> Gmhat;
    std::vector<double> GmLen;
};

struct searchResult {
    double score;
    Mat33 R;
};

searchResult run(searchFunction search, const searchCase& c)
{
    // R starts as NaN, so a search that reports a score without writing a rotation leaves it
    // recognisable.
    searchResult result = {0.0, {{{nan, nan, nan}, {nan, nan, nan}, {nan, nan, nan}}}};
    result.score = search(c.tol, c.Qhat, c.intens, c.Gmhat, c.GmLen, result.R);
    return result;
}

// The calculation table of a crystal, as the grain loop builds it.
void addTable(searchCase& c, const crystalStructure& lattice, double keVmaxCalc, const hklInt& hkl0 = {0, 0, 1}, double cone = 72.0 * degrees)
{
    // The table builder requires this list and fills it, but the searches take no indices, so it
    // is dropped. The case's own two lists must still be empty at the call, or the builder
    // refuses.
    std::vector<hklInt> hklm;
    MakeAllPossibleGvectors(c.Gmhat, c.GmLen, hklm, hkl0, cone, keVmaxCalc, lattice);
}

// The strongest spots of simulated grains.
searchCase simulatedCase(const std::string& name, laueExperiment experiment, double keVmaxCalc, double tolDeg)
{
    searchCase c = {name, tolDeg * degrees, {}, {}, {}, {}};
    for (const simulatedSpot& spot : simulateLaue(experiment)) {
        c.Qhat.push_back(spot.Ghat);
        c.intens.push_back(spot.intens);
    }
    addTable(c, experiment.lattice, keVmaxCalc);
    return c;
}

laueExperiment experimentOf(const crystalStructure& lattice, std::vector<Mat33> grains, std::size_t maxSpots)
{
    laueExperiment experiment;
    experiment.lattice = lattice;
    experiment.grains = std::move(grains);
    experiment.maxSpots = maxSpots;
    return experiment;
}

Mat33 euler(double a, double b, double c)
{
    Mat33 m;
    EulerMatrix(a * degrees, b * degrees, c * degrees, m);
    return m;
}

std::vector<searchCase> comparisonCases()
{
    std::vector<searchCase> cases;
    // Random spots: few spots explain each candidate, so scores tie often.
    std::mt19937_64 engine(99);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform(0.0, 1000.0);
    // Fewer spots go with a wider tolerance, since a wide one lets many more pairs of spots and
    // reflections match.
    const std::pair<double, int> randomCases[] = {{0.5, 25}, {2.0, 14}, {6.0, 8}}; // tolerance (degrees), spots
    for (const auto& [tolDeg, spots] : randomCases) {
        searchCase c = {"random, tol " + std::to_string(tolDeg), tolDeg * degrees, {}, {}, {}, {}};
        for (int q = 0; q < spots; ++q) {
            // Three normal deviates give a direction with no preferred orientation; the negated
            // absolute value then keeps z at or below 0, so the spots fill one half of the sphere.
            Vec3 v = {normal(engine), normal(engine), -std::fabs(normal(engine))};
            normalize3(v);
            c.Qhat.push_back(v);
            // Spots 3, 10, 17 and 24 get intensity 0 where they exist, so the comparison also
            // covers spots that match without adding to the score.
            c.intens.push_back(q % 7 == 3 ? 0.0 : uniform(engine));
        }
        addTable(c, silicon(), 9.0);
        cases.push_back(c);
    }
    cases.push_back(simulatedCase("Si one grain", experimentOf(silicon(), {euler(17.3, 63.1, -41.7)}, 30), 9.0, 0.1));
    cases.push_back(simulatedCase("Si two grains", experimentOf(silicon(), {euler(17.3, 63.1, -41.7), euler(-80, 20, 33)}, 30), 9.0, 0.1));
    laueExperiment noisy = experimentOf(silicon(), {euler(5, 40, 70)}, 26);
    noisy.angleNoiseDeg = 0.02;
    noisy.nSpurious = 4;
    noisy.seed = 7;
    cases.push_back(simulatedCase("Si noise and spurious spots", noisy, 9.0, 0.1));
    laueExperiment back = experimentOf(aluminium(), {euler(10, 125, -30)}, 30);
    back.detector.twoTheta = 140.0;
    cases.push_back(simulatedCase("Al back reflection", back, 12.0, 0.2));
    cases.push_back(simulatedCase("Al2O3", experimentOf(corundum(), {euler(33, 22, 11)}, 30), 8.0, 0.1));
    return cases;
}

TEST(PairSearch, FastSearchGivesTheRotationAndScoreOfTheStraightforwardOne)
{
    for (const searchCase& c : comparisonCases()) {
        // A table that came out empty or tiny would let both searches agree trivially.
        ASSERT_GE(c.Gmhat.size(), 20u) << c.name;
        const searchResult reference = run(indexOneGrainReference, c);
        const searchResult fast = run(indexOneGrainFast, c);
        EXPECT_GT(reference.score, 0.0) << c.name;
        EXPECT_EQ(fast.score, reference.score) << c.name;
        // The bytes are compared because NaN is unequal to itself: an R left unset by both
        // searches still matches. It also tells -0.0 from 0.0, which == does not.
        EXPECT_EQ(std::memcmp(&fast.R, &reference.R, sizeof(Mat33)), 0) << c.name;
    }
}

// Above 90 degrees a spot can meet a table direction at a negative cosine, so that a spot of
// negative intensity adds to the score and one of positive intensity takes from it: the fast
// search must still give the reference's result, for every tolerance and sign of intensity. A
// narrow table leaves many spots turned far from every direction of it.
TEST(PairSearch, FastSearchAgreesForWideTolerancesAndIntensitiesOfEitherSign)
{
    enum sign { positive, negative, mixed };
    struct Case {
        double tolDeg;
        sign intensities;
        int spots;
    };
    const Case cases[] = {
        {100.0, mixed, 6}, {100.0, positive, 6}, {135.0, mixed, 7}, {135.0, negative, 5}, {179.0, mixed, 6},
        {200.0, negative, 6}, {60.0, mixed, 8}, {2.0, mixed, 14}, {2.0, negative, 14},
    };
    const char* signNames[] = {"positive", "negative", "mixed"};
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform(0.0, 1000.0);
    for (const Case& k : cases) {
        for (std::uint64_t seed = 1; seed <= 4; ++seed) {
            std::mt19937_64 engine(seed);
            searchCase c = {"tol " + std::to_string(k.tolDeg) + ", " + signNames[k.intensities] + ", seed " + std::to_string(seed), k.tolDeg * degrees,
                            {}, {}, {}, {}};
            for (int q = 0; q < k.spots; ++q) {
                Vec3 v = {normal(engine), normal(engine), -std::fabs(normal(engine))};
                normalize3(v);
                c.Qhat.push_back(v);
                const bool negativeSpot = k.intensities == negative || (k.intensities == mixed && engine() % 2 == 0);
                c.intens.push_back(negativeSpot ? -uniform(engine) : uniform(engine));
            }
            addTable(c, silicon(), 9.0, {0, 0, 1}, 25.0 * degrees);
            const searchResult reference = run(indexOneGrainReference, c);
            const searchResult fast = run(indexOneGrainFast, c);
            EXPECT_EQ(fast.score, reference.score) << c.name;
            EXPECT_EQ(std::memcmp(&fast.R, &reference.R, sizeof(Mat33)), 0) << c.name;
        }
    }
}

// Spots made from a known rotation and a subset of the table: the search finds the rotation, up to
// the crystal's symmetry, with each spot adding its intensity times its relative length.
TEST(PairSearch, RecoversTheRotationOfSpotsMadeFromTheTable)
{
    const crystalStructure si = silicon();
    searchCase c = {"known rotation", 0.1 * degrees, {}, {}, {}, {}};
    addTable(c, si, 12.0);
    const Mat33 truth = euler(12.0, 34.0, 56.0);
    const double maxLen = *std::ranges::max_element(c.GmLen);
    std::mt19937_64 engine(4);
    std::uniform_real_distribution<double> uniform(10.0, 1000.0);
    double expected = 0.0;
    // Takes entries 3, 10, 17 and so on, up to 14 of them, each turned by truth without noise, so
    // every spot can be explained by one rotation.
    for (std::size_t m = 3; m < c.Gmhat.size() && c.Qhat.size() < 14; m += 7) {
        Vec3 q;
        MatrixMultiply31(truth, c.Gmhat[m], q);
        c.Qhat.push_back(q);
        c.intens.push_back(uniform(engine));
        // The weight is the length over the longest in the whole table, not over the longest among
        // the chosen entries.
        expected += c.GmLen[m] / maxLen * c.intens.back();
    }
    const searchResult found = run(indexOneGrain, c);
    EXPECT_NEAR(found.score, expected, 1e-12 * expected);
    EXPECT_LT(misorientationDeg(found.R, truth, si), 1e-7);
}

// Directions in the x-z plane at the given angles from +z.
std::vector<Vec3> inPlane(std::initializer_list<double> anglesDeg)
{
    std::vector<Vec3> v;
    for (double a : anglesDeg)
        v.push_back({std::sin(a * degrees), 0.0, std::cos(a * degrees)});
    return v;
}

// Equal lengths give every match the weight 1, so a score is the sum of the intensities that found
// a free reflection. Without claiming, the first case would score 3 instead of 2. In the second,
// spot 0 adds nothing but still blocks A for spot 2, which leaves 1.
TEST(PairSearch, EdgeCases)
{
    const double tol = 0.1 * degrees;
    // Table: A = +z, B 40 degrees away, C 0.15 degrees from A on the other side.
    const std::vector<Vec3> table = inPlane({0.0, 40.0, -0.15});
    const std::vector<double> lengths = {1.0, 1.0, 1.0};
    struct Case {
        std::string name;
        std::vector<Vec3> Qhat;
        std::vector<double> intens;
        std::vector<Vec3> Gmhat;
        double score;
    };
    // In the last case the spots are 40.1005 degrees apart and the table directions 40, a
    // difference of 0.1005 against a tolerance of 0.1. A prefilter widened to 1.01 tol lets that
    // pair through, so the exact test must still reject it.
    const Case cases[] = {
        // Spot 2 lies 0.05 degrees from A, which spot 0 has claimed; C lies beyond tol from it.
        {"claimed reflection", inPlane({0.0, 40.0, 0.05}), {1, 1, 1}, table, 2.0},
        {"a spot of intensity 0 still claims", inPlane({0.0, 40.0, 0.05}), {0, 1, 1}, table, 1.0},
        {"one spot", inPlane({0.0}), {1}, table, 0.0},
        {"one table entry", inPlane({0.0, 40.0}), {1, 1}, inPlane({0.0}), 0.0},
        {"angle beyond tol but within 1.01 tol", inPlane({0.0, 40.0 + 1.005 * 0.1}), {1, 1}, table, 0.0},
    };
    for (const Case& c : cases) {
        for (searchFunction search : {indexOneGrainReference, indexOneGrainFast}) {
            Mat33 R = identity33;
            // The 5.0 makes R a matrix that no rotation can equal, so any write to it shows up
            // when the score is 0.
            R[0][1] = 5.0;
            const Mat33 before = R;
            // The length list is cut to the size of the table because the case with one entry
            // would otherwise pass lists of unequal length.
            const double score = search(tol, c.Qhat, c.intens, c.Gmhat, std::span(lengths).first(c.Gmhat.size()), R);
            EXPECT_NEAR(score, c.score, 1e-9) << c.name;
            if (c.score == 0.0) {
                EXPECT_EQ(R, before) << c.name;
            }
        }
    }
}

} // namespace

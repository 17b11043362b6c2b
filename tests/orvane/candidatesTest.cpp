/*
 * Checks the steps that turn measured spot directions into candidate orientations. Spots are first
 * paired into a list of dot products in ascending order, windows of that list are then searched
 * for pairs whose angle matches a pair of calculated reflections, and each match is turned into a
 * rotation and recorded as Euler angles. The tests take these steps in that order, mostly with
 * spots made by turning known directions through a known rotation, so that the expected answer is
 * available. The dot list must exist before candidates are requested, because its smallest dot is
 * one of the inputs.
 */
#include "orvane/EulerTestFaster.h"

#include "crystalFixtures.h"
#include "laueChecks.h"
#include "matrixHelpers.h"
#include "orvaneTestSupport.h"
#include "simulatedPatterns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

// Takes a unit vector: its azimuth comes from atan2 and its polar angle from acos, which gives NaN
// if rounding or a missing normalization puts g[2] outside [-1, 1]. The third angle is 0 because a
// further turn about z leaves z in place.
Mat33 turnOntoZ(const Vec3& g)
{
    Mat33 E;
    EulerMatrix(std::atan2(g[1], g[0]), std::acos(g[2]), 0.0, E);
    return E;
}

// Keeps everything one run produced. Neuler and status start at -1, so a value that was never set
// cannot pass for an empty result or a success.
struct candidateRun {
    std::vector<dotListEntry> dotList;
    std::vector<EulerCandidate> candidates;
    long Neuler = -1;
    int status = -1;
    std::string printed;
};

// Needs at least two spots: with fewer the dot list is empty and front() has no element to return.
// As the list ascends, front() is the smallest dot, that is, the widest angle between two spots.
candidateRun candidatesOf(const std::vector<Vec3>& spots, const std::vector<Vec3>& Gmhat, double tolerance,
                          const EulerAngleRanges& ranges = searchRanges)
{
    candidateRun run;
    foutCapture capture;
    MakeDotList(spots, run.dotList);
    run.status = MakeListOfAllEulerAngles(spots, run.dotList, Gmhat, run.candidates, tolerance, run.dotList.front().dot, ranges, run.Neuler);
    run.printed = capture.text();
    return run;
}

// Directions of a few low-order silicon reflections in the crystal frame.
std::vector<Vec3> siliconDirections()
{
    // The tests pick reflections by their position here, so a change of order changes their spots.
    // Normalizing drops the length of each reciprocal vector and keeps its direction.
    const crystalStructure si = silicon();
    const int hkls[][3] = {{1, 1, 1}, {0, 0, 4}, {2, 2, 0}, {1, 1, 3}, {-1, 1, 3}, {1, -3, 1}, {2, 0, 4}, {1, 3, 5}};
    std::vector<Vec3> directions;
    for (const auto& hkl : hkls)
        directions.push_back(unit(turned(si.recip, {double(hkl[0]), double(hkl[1]), double(hkl[2])})));
    return directions;
}

} // namespace

// ---- Dot list ----

TEST(MakeDotList, AllOrderedPairsAscending)
{
    const std::vector<Vec3> spots = {unit({0, 1, -1}), unit({1, 0, -1}), {0, 0, -1}, unit({1, 1, -1})};
    std::vector<dotListEntry> dotList;
    foutCapture capture;
    // Four spots give 4 * 3 = 12 entries, as each pair is listed in both orders and no spot is
    // paired with itself.
    ASSERT_EQ(MakeDotList(spots, dotList), 12);
    EXPECT_EQ(capture.text(), "in MakeDotList(), made 12 entries\n");
    ASSERT_EQ(dotList.size(), 12u);
    for (std::size_t e = 0; e < dotList.size(); ++e) {
        const dotListEntry& d = dotList[e];
        EXPECT_NE(d.i, d.j);
        EXPECT_EQ(d.dot, dot3(spots[std::size_t(d.j)], spots[std::size_t(d.i)]));
        if (e > 0) {
            // Equality must be allowed, because the two orders of a pair have the same dot.
            EXPECT_LE(dotList[e - 1].dot, d.dot);
        }
    }
}

TEST(MakeDotList, TwoSpotsGiveBothOrdersInLoopOrder)
{
    std::vector<dotListEntry> dotList;
    foutCapture capture;
    ASSERT_EQ(MakeDotList(std::vector<Vec3>{unit({0, 1, -1}), unit({1, 0, -1})}, dotList), 2);
    // The dots tie, so the order of the two entries shows how ties are left: (0, 1) before (1, 0),
    // as the loops made them.
    EXPECT_EQ(dotList[0].dot, dotList[1].dot);
    EXPECT_EQ(dotList[0].i, 0);
    EXPECT_EQ(dotList[0].j, 1);
    EXPECT_EQ(dotList[1].i, 1);
    EXPECT_EQ(dotList[1].j, 0);

    // A single spot has no partner. The result is 0 with an empty list, distinct from the -1 of a
    // refusal.
    std::vector<dotListEntry> none;
    EXPECT_EQ(MakeDotList(std::vector<Vec3>{{0, 0, -1}}, none), 0);
    EXPECT_TRUE(none.empty());
}

TEST(MakeDotList, RefusesAListThatIsNotEmpty)
{
    // One default entry is enough to trigger the refusal, and it must still be there afterwards.
    std::vector<dotListEntry> dotList(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(MakeDotList(std::vector<Vec3>{{0, 0, -1}, {0, 1, 0}}, dotList), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "dotList is not NULL on entry to MakeDotList()");
    EXPECT_EQ(dotList.size(), 1u);
}

TEST(FoundDotInList, WindowResults)
{
    const std::vector<dotListEntry> dotList = {{0.1, 0, 1}, {0.2, 1, 0}, {0.3, 0, 2}};
    struct Case {
        long start;
        double dot, tol;
        long result;
    };
    // A result of 0 or more is the index of the first entry in the window at or after start.
    // Otherwise -1 means the window falls in a gap (0.24 to 0.26 lies between 0.2 and 0.3), -2
    // that the entry at start is already above it, -3 that all entries are below it, and -4 that
    // start is past the end. A negative start counts from the first entry.
    const Case cases[] = {
        {0, 0.2, 0.05, 1}, {2, 0.2, 0.05, -2}, {0, 0.5, 0.05, -3},  {0, -0.5, 0.05, -2},
        {3, 0.2, 0.05, -4}, {-5, 0.2, 0.05, 1}, {0, 0.25, 0.01, -1}, {0, 0.1, 0.05, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(foundDotInList(dotList, c.start, c.dot, c.tol), c.result) << c.start << " " << c.dot << " " << c.tol;
}

// The enumeration of a window in a long list yields its entries in ascending order and no other.
TEST(FoundDotInList, EnumeratesExactlyTheWindow)
{
    std::mt19937_64 engine(7);
    std::vector<Vec3> spots;
    for (int i = 0; i < 40; ++i)
        spots.push_back(randomUnit(engine));
    std::vector<dotListEntry> dotList;
    foutCapture capture;
    MakeDotList(spots, dotList);
    for (const double dot : {-0.9, -0.3, 0.0, 0.42, 0.97}) {
        std::vector<long> expected;
        for (long e = 0; e < long(dotList.size()); ++e) {
            // The lower edge is tested in both forms, dot - 0.01 and the difference, so an entry
            // right at the edge counts only if both roundings admit it.
            if (dotList[std::size_t(e)].dot >= dot - 0.01 && std::fabs(dot - dotList[std::size_t(e)].dot) <= 0.01)
                expected.push_back(e);
        }
        std::vector<long> found;
        // Each search resumes one past the last hit and the loop ends on any negative result. If
        // the last entry of the list is a hit, the next start equals the size, which gives -4 and
        // also ends it.
        for (long e = foundDotInList(dotList, 0, dot, 0.01); e >= 0; e = foundDotInList(dotList, e + 1, dot, 0.01))
            found.push_back(e);
        EXPECT_EQ(found, expected) << dot;
        // Keeps the comparison from passing on two empty lists.
        EXPECT_FALSE(expected.empty()) << dot;
    }
}

// ---- Rotation from two vector pairs ----

TEST(VecPairs2rotation, CarriesPairsOfEqualAngleOntoEachOther)
{
    std::mt19937_64 engine(20240611);
    for (int n = 0; n < 200; ++n) {
        const Vec3 B0 = randomUnit(engine), B1 = randomUnit(engine);
        Mat33 truth;
        // A random axis and an angle from 0 to 3 rad give the true rotation. Turning both
        // calculated vectors by it makes the measured pair, so the two pairs enclose equal angles
        // up to rounding.
        rotationMatAboutAxis(randomUnit(engine), 3.0 * std::uniform_real_distribution<double>()(engine), truth);
        const Vec3 A0 = turned(truth, B0), A1 = turned(truth, B1);
        Mat33 R;
        vecPairs2rotation(A0, A1, B0, B1, turnOntoZ(B0), R);
        const Vec3 RB0 = turned(R, B0), RB1 = turned(R, B1);
        // The half difference of the pair angles is the square root of (1 - H) / 2, so the rounding
        // of H near 1 turns each pair by up to about 1e-8.
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(RB0[std::size_t(i)], A0[std::size_t(i)], 1e-7);
            EXPECT_NEAR(RB1[std::size_t(i)], A1[std::size_t(i)], 1e-7);
        }
        // The bounds here are much tighter than for the vectors: even where a pair is matched only
        // to about 1e-8, the result must still be a proper rotation.
        EXPECT_LT(largestDifference(product(R, transposed(R)), identity33), 1e-13);
        EXPECT_NEAR(determinant33(R), 1.0, 1e-13);
    }
}

// A wider measured pair is closed to the calculated angle, half from each side.
TEST(VecPairs2rotation, WiderMeasuredPairIsClosedFromBothSides)
{
    const Vec3 B0 = {0, 0, 1}, B1 = {std::sin(0.5), 0, std::cos(0.5)};
    const Vec3 A0 = {0, 0, 1}, A1 = {0, std::sin(0.6), std::cos(0.6)};
    Mat33 R;
    vecPairs2rotation(A0, A1, B0, B1, turnOntoZ(B0), R);
    const Vec3 RB0 = turned(R, B0), RB1 = turned(R, B1);
    // The measured pair is 0.6 rad apart and the calculated one 0.5, so the excess of 0.1 leaves
    // each vector 0.05 from its partner. Lining up the first vectors exactly would give 0 and 0.1
    // instead.
    EXPECT_NEAR(std::acos(dot3(RB0, A0)), 0.05, 1e-12);
    EXPECT_NEAR(std::acos(dot3(RB1, A1)), 0.05, 1e-12);
}

// ---- Candidate orientations ----

TEST(MakeListOfAllEulerAngles, ExactSpotsProposeTheirOrientation)
{
    const crystalStructure si = silicon();
    const std::vector<Vec3> Gmhat = siliconDirections();
    Mat33 truth;
    EulerMatrix(0.7, 1.9, -2.4, truth);
    std::vector<Vec3> spots;
    for (int m : {1, 3, 4, 7})
        spots.push_back(turned(truth, Gmhat[std::size_t(m)]));
    const candidateRun run = candidatesOf(spots, Gmhat, 0.1 * degrees);
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.Neuler, long(run.candidates.size()));
    ASSERT_GT(run.Neuler, 0);
    // Turning the crystal by one of its own symmetry rotations leaves its reflections in the same
    // places, so a candidate may equal the truth times any such S. S stands on the right because
    // it acts in the crystal frame, before the orientation.
    const std::vector<Mat33> symmetry = properLaueRotations(si);
    // Starts far above the limit, so the test fails if no candidate comes near.
    double closest = 1.0;
    for (const EulerCandidate& c : run.candidates) {
        Mat33 R;
        EulerMatrix(c.alpha, c.beta, c.gamma, R);
        for (const Mat33& S : symmetry)
            closest = std::min(closest, largestDifference(R, product(truth, S)));
        // Each pair of reflections is used in one order only; the two assignments come from
        // swapping the spots.
        EXPECT_LT(c.m1, c.m2);
        EXPECT_TRUE(searchRanges.alphaLow <= c.alpha && c.alpha < searchRanges.alphaHigh);
    }
    EXPECT_LT(closest, 1e-9);
}

// Two reflections 26.6 degrees apart, their spots in a general orientation, and a spot far from both
// that widens the measured range of angles.
const std::vector<Vec3> pairGmhat = {unit({0, 0, 1}), unit({1, 0, 2})};

std::vector<Vec3> pairSpots()
{
    Mat33 truth;
    EulerMatrix(0.3, 0.8, 1.1, truth);
    return {turned(truth, pairGmhat[0]), turned(truth, pairGmhat[1]), unit({-0.9, 0.1, -0.4})};
}

// Each match of a reflection pair gives both assignments of its spots.
TEST(MakeListOfAllEulerAngles, BothOrdersOfAMeasuredPair)
{
    // Only spots 0 and 1 lie 26.6 degrees apart to within 0.01 rad. The pairs with the third spot
    // add nothing, which leaves the two orders of one match.
    const candidateRun run = candidatesOf(pairSpots(), pairGmhat, 0.01);
    ASSERT_EQ(run.Neuler, 2);
    EXPECT_EQ(run.candidates[0].i, 0);
    EXPECT_EQ(run.candidates[0].j, 1);
    EXPECT_EQ(run.candidates[1].i, 1);
    EXPECT_EQ(run.candidates[1].j, 0);
    EXPECT_EQ(run.printed.find("this should end at"), std::string::npos);
    EXPECT_NE(run.printed.find("making the list of all Euler angles 'AllEulerAngles[2][7]' takes 00:00:00  =  (0.00 sec)\n"), std::string::npos);
}

// Reflections within 0.1 degree of parallel or antiparallel fix no turn about their direction.
TEST(MakeListOfAllEulerAngles, NearlyParallelReflectionsProposeNothing)
{
    // Both angles are 0.05 degrees from an exact line, one on the parallel and one on the
    // antiparallel side. The spots do match the reflections, so the empty result comes from the
    // reflections and not from a failed search.
    for (const double apart : {0.05 * degrees, 179.95 * degrees}) {
        const std::vector<Vec3> Gmhat = {{0, 0, 1}, {std::sin(apart), 0, std::cos(apart)}};
        Mat33 truth;
        EulerMatrix(0.3, 0.8, 1.1, truth);
        const candidateRun run = candidatesOf({turned(truth, Gmhat[0]), turned(truth, Gmhat[1]), {0, 0, -1}}, Gmhat, 0.01);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.Neuler, 0) << apart;
    }
}

// The ranges are half-open: a candidate at the lower bound of alpha enters, one at the upper does not.
TEST(MakeListOfAllEulerAngles, HalfOpenRanges)
{
    const std::vector<Vec3> spots = pairSpots();
    // With the same input, each run computes alpha to the same bits, so it can serve as an exact
    // bound. The at(0) throws if there is no candidate, which fails the test.
    const double alpha = candidatesOf(spots, pairGmhat, 0.01).candidates.at(0).alpha;
    EulerAngleRanges ranges = searchRanges;
    ranges.alphaLow = alpha;
    EXPECT_EQ(candidatesOf(spots, pairGmhat, 0.01, ranges).candidates.at(0).alpha, alpha);
    ranges = searchRanges;
    ranges.alphaHigh = alpha;
    const candidateRun above = candidatesOf(spots, pairGmhat, 0.01, ranges);
    for (const EulerCandidate& c : above.candidates)
        EXPECT_NE(c.alpha, alpha);
}

// Identical spots give a pair without direction, whose angles are not numbers and are refused.
TEST(MakeListOfAllEulerAngles, IdenticalSpotsProposeNothing)
{
    const Vec3 spot = unit({0.2, 0.7, -0.6});
    // The tolerance of 3.2 rad exceeds pi, so every pair of spots matches every pair of
    // reflections and the identical pair is certain to be tried.
    const candidateRun run = candidatesOf({spot, spot, unit({-0.9, 0.1, -0.4})}, pairGmhat, 3.2);
    EXPECT_EQ(run.status, 0);
    EXPECT_GT(run.Neuler, 0); // from the pairs with the third spot
    for (const EulerCandidate& c : run.candidates) {
        // No candidate may rest on spots 0 and 1 together, in either order.
        EXPECT_EQ(std::min(c.i, c.j) == 0 && std::max(c.i, c.j) == 1, false);
        // One NaN angle makes the whole sum NaN, so a single check covers all three.
        EXPECT_FALSE(std::isnan(c.alpha + c.beta + c.gamma));
    }
}

// Rotation arithmetic of the pair-based indexer: rotation from two vector pairs, axis and angle of
// a matrix, orthogonality test.

#include "matrixHelpers.h"
#include "tessik/mathUtil.h"
#include "tessik/tessik_Misc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

// Checks the rotation routines against rotations built by rotationMatAboutAxis, so most tests are
// round trips: build a matrix from a known axis and angle, run the routine, rebuild and compare.
// Random trials draw axes and angles from an engine local to the test, so tests share no state.
// Fixed cases cover what random draws would hardly hit: perpendicular pairs, exact half turns, the
// identity, NaN and infinite elements. Angles go into the matrix builder in radians but come back
// from axisOfMatrix and rotationAngleOfMat in degrees.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double degrees = M_PI / 180.0;

Mat33 aboutAxis(const Vec3& axis, double angle)
{
    Mat33 r;
    rotationMatAboutAxis(axis, angle, r);
    return r;
}

TEST(RotationFrom2VecPairs, ReproducesRandomRotationsFromNonPerpendicularPairs)
{
    std::mt19937_64 engine(12);
    std::uniform_real_distribution<double> angle(-M_PI, M_PI);
    int tried = 0;
    while (tried < 200) {
        const Mat33 S = aboutAxis(randomUnit(engine), angle(engine));
        const Vec3 g0 = randomUnit(engine), g1 = randomUnit(engine);
        // Nearly perpendicular pairs are skipped because rotationFrom2VecPairs refuses
        // perpendicular ones; tried counts only the pairs kept, so 200 are really checked.
        if (std::fabs(dot3(g0, g1)) < 0.05)
            continue;
        ++tried;
        Mat33 R;
        ASSERT_EQ(rotationFrom2VecPairs(g0, g1, turned(S, g0), turned(S, g1), R), 0);
        EXPECT_LT(matsDelta(R, S), 1e-12) << "try " << tried;
    }
}

// The pairs enclose different angles, with cosine 0.48 for g0, g1 and about -0.32 for q0, q1, so
// no rotation can map both vectors. The first must be matched exactly, while the second keeps its
// own angle to q0 and only lands in the plane of q0 and q1.
TEST(RotationFrom2VecPairs, UnequalAnglesTurnTheSecondVectorIntoTheMeasuredPlane)
{
    const Vec3 g0 = {0.0, 0.6, 0.8}, g1 = {0.8, 0.0, 0.6};
    Vec3 q0 = {1.0, 2.0, -2.0}, q1 = {-1.0, 1.0, 1.5};
    normalize3(q0);
    normalize3(q1);
    Mat33 R;
    ASSERT_EQ(rotationFrom2VecPairs(g0, g1, q0, q1, R), 0);
    EXPECT_LT(diff3(turned(R, g0), q0), 1e-15);
    const Vec3 Rg1 = turned(R, g1);
    Vec3 normal;
    cross(q0, q1, normal);
    EXPECT_NEAR(dot3(Rg1, normal), 0.0, 1e-15);
    EXPECT_NEAR(dot3(Rg1, q0), dot3(g0, g1), 1e-15);
    Vec3 side;
    cross(q0, Rg1, side);
    // Lying in the plane with the right angle to q0 still leaves two mirror positions; a cross
    // product along normal picks the one towards q1.
    EXPECT_GT(dot3(side, normal), 0.0); // on the side of q1
}

TEST(RotationFrom2VecPairs, RefusesPerpendicularPairs)
{
    struct Case {
        double dot;
        bool inMeasuredPair;
        int result;
    };
    // The limit on the cosine lies between 5e-10 and 2e-9, applies to its magnitude and holds for
    // either pair.
    const Case cases[] = {{0.0, false, 1}, {5e-10, false, 1}, {2e-9, false, 0}, {0.0, true, 1}, {-5e-10, true, 1}, {2e-9, true, 0}};
    const Vec3 a = {1.0, 0.0, 0.0};
    for (const Case& c : cases) {
        const Vec3 b = {c.dot, std::sqrt(1.0 - c.dot * c.dot), 0.0};
        // This pair has dot product 0.8, far from perpendicular, so a refusal can only come from
        // the pair a, b.
        const Vec3 other0 = {0.0, 0.0, 1.0}, other1 = {0.6, 0.0, 0.8};
        // Recognisable values show that a refused call leaves R untouched.
        Mat33 R = {{{7.0, 7.0, 7.0}, {7.0, 7.0, 7.0}, {7.0, 7.0, 7.0}}};
        const Mat33 before = R;
        const int result = c.inMeasuredPair ? rotationFrom2VecPairs(other0, other1, a, b, R) : rotationFrom2VecPairs(a, b, other0, other1, R);
        EXPECT_EQ(result, c.result) << "dot " << c.dot;
        if (result != 0) {
            EXPECT_EQ(R, before);
        }
    }
}

TEST(RotationFrom2VecPairs, PairsAlongZGiveTheTurnAboutZ)
{
    const Vec3 z = {0.0, 0.0, 1.0};
    // Both vectors make the same angle with z (cosine 0.8), and their x-y parts point along x and
    // y, so the answer is exactly a quarter turn.
    const Vec3 g1 = {0.6, 0.0, 0.8}, q1 = {0.0, 0.6, 0.8};
    Mat33 R;
    ASSERT_EQ(rotationFrom2VecPairs(z, g1, z, q1, R), 0);
    EXPECT_LT(matsDelta(R, aboutAxis(z, M_PI / 2.0)), 1e-15);
    ASSERT_EQ(rotationFrom2VecPairs(g1, q1, g1, q1, R), 0);
    EXPECT_LT(matsDelta(R, identity33), 1e-15);
}

TEST(AxisOfMatrix, AxisIsThatOfTheTransposeAndRebuildsTheMatrix)
{
    Vec3 axis;
    EXPECT_NEAR(axisOfMatrix(aboutAxis({0, 0, 1}, 30.0 * degrees), axis), 30.0, 1e-12);
    EXPECT_LT(diff3(axis, {0.0, 0.0, -1.0}), 1e-15);

    std::mt19937_64 engine(3);
    // Keeping away from 0 and 180 degrees leaves the sign of the axis well defined, so it can be
    // compared directly with -n.
    std::uniform_real_distribution<double> angle(1e-3, M_PI - 1e-3);
    for (int t = 0; t < 100; ++t) {
        const Vec3 n = randomUnit(engine);
        const double theta = angle(engine);
        const Mat33 R = aboutAxis(n, theta);
        const double a = axisOfMatrix(R, axis);
        EXPECT_NEAR(a, theta / degrees, 1e-9);
        EXPECT_LT(diff3(axis, {-n[0], -n[1], -n[2]}), 1e-9);
        // The returned axis belongs to the transpose, so the angle is negated to get R back.
        EXPECT_LT(matsDelta(aboutAxis(axis, -a * degrees), R), 1e-12);
        // Scaled columns give the same answer.
        Mat33 scaled = R;
        // Columns 0, 1 and 2 are scaled by 2, 3 and 4; unequal factors mean that dividing out one
        // common scale would not be enough.
        for (Vec3& row : scaled)
            for (int col = 0; col < 3; ++col)
                row[col] *= double(col + 2);
        Vec3 scaledAxis;
        EXPECT_NEAR(axisOfMatrix(scaled, scaledAxis), a, 1e-9);
        EXPECT_LT(diff3(scaledAxis, axis), 1e-9);
    }
}

// The half turn 2 n n^T - I about n, its trace nudged below -1 as rounding may leave it.
Mat33 halfTurn(const Vec3& n)
{
    // For a unit n the trace is 2 - 3 - 3e-15, so the cosine (trace - 1) / 2 falls just below -1,
    // outside the domain of acos.
    Mat33 m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = 2.0 * n[i] * n[j] - (i == j ? 1.0 + 1e-15 : 0.0);
    return m;
}

// At 180 degrees the axis is +-n with z >= 0, also for axes in the x-y plane with x y < 0, and
// for matrices whose diagonal rounds below -1.
TEST(AxisOfMatrix, HalfTurns)
{
    const Vec3 axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, -1, 0}, {0.8, -0.6, 0}, {-0.6, 0.8, 0}, {0.6, 0.8, 0}, {0.48, -0.6, 0.64}, {-0.36, 0.48, 0.8}, {0.6, 0, -0.8}};
    for (Vec3 n : axes) {
        normalize3(n);
        const Mat33 R = halfTurn(n);
        Vec3 axis;
        EXPECT_NEAR(axisOfMatrix(R, axis), 180.0, 1e-6);
        EXPECT_GE(axis[2], 0.0);
        // n and -n describe the same half turn, hence the absolute value; {0.6, 0, -0.8} for
        // instance must come back negated.
        EXPECT_NEAR(std::fabs(dot3(axis, n)), 1.0, 1e-12) << n[0] << " " << n[1] << " " << n[2];
        EXPECT_LT(matsDelta(aboutAxis(axis, M_PI), R), 1e-12);
        // The comparison with 0.0 above also accepts -0.0, so the sign bit is checked separately.
        EXPECT_FALSE(std::signbit(axis[2]));
    }
    Vec3 axis;
    EXPECT_EQ(axisOfMatrix({{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}}, axis), 180.0);
    EXPECT_EQ(axis, (Vec3{1.0, 0.0, 0.0}));
    // A diagonal element below -1 by rounding leaves its component 0, not NaN.
    EXPECT_EQ(axisOfMatrix({{{-1.0 - 1e-15, 0, 0}, {0, -1.0, 0}, {0, 0, 1.0}}}, axis), 180.0);
    EXPECT_EQ(axis, (Vec3{0.0, 0.0, 1.0}));
}

Vec3 inXYPlane(std::mt19937_64& engine)
{
    const double azimuth = std::uniform_real_distribution<double>(-M_PI, M_PI)(engine);
    return {std::cos(azimuth), std::sin(azimuth), 0.0};
}

// One of the six directions along the lab axes.
Vec3 labAxis(std::mt19937_64& engine)
{
    const int pick = std::uniform_int_distribution<int>(0, 5)(engine);
    Vec3 n = {0.0, 0.0, 0.0};
    // Picks 0 to 2 give +x, +y, +z and 3 to 5 the opposites; pick 4, for example, gives -y.
    n[pick % 3] = pick < 3 ? 1.0 : -1.0;
    return n;
}

// A lab axis tilted by about 1e-9 rad, so that two components are tiny.
Vec3 nearLabAxis(std::mt19937_64& engine)
{
    std::normal_distribution<double> normal;
    Vec3 n = labAxis(engine);
    for (double& x : n)
        x += 1e-9 * normal(engine);
    // The shift also changes the length by about 1e-9, which would break the 1e-12 check of the
    // dot product against 1.
    return unit(n);
}

// rotationMatAboutAxis(axis, -angle) rebuilds R for every rotation: near 180 degrees, where the
// antisymmetric part is rounding, as well as near 0, where the trace cannot tell the angle.
TEST(AxisOfMatrix, AxisAndAngleRebuildEveryRotation)
{
    struct Case {
        const char* name;
        double angle;
        Vec3 (*axis)(std::mt19937_64&);
    };
    // The small angles straddle the point where the trace fails: at 1e-8 rad it is 3 - 1e-16,
    // which rounds to 3. Close to a half turn the antisymmetric elements shrink instead, to about
    // 1e-12 at M_PI - 1e-12.
    const Case cases[] = {
        {"half-turn", M_PI, randomUnit},
        {"half-turn about an axis in the x-y plane", M_PI, inXYPlane},
        {"half-turn about a lab axis", M_PI, labAxis},
        {"half-turn about an axis near a lab axis", M_PI, nearLabAxis},
        {"1e-12 rad short of a half-turn", M_PI - 1e-12, randomUnit},
        {"1e-10 rad short of a half-turn", M_PI - 1e-10, randomUnit},
        {"1e-8 rad short of a half-turn", M_PI - 1e-8, randomUnit},
        {"1e-8 rad short of a half-turn about an axis in the x-y plane", M_PI - 1e-8, inXYPlane},
        {"1e-6 rad short of a half-turn", M_PI - 1e-6, randomUnit},
        {"1e-4 rad short of a half-turn", M_PI - 1e-4, randomUnit},
        {"general", 2.0, randomUnit},
        {"general about a lab axis", 0.5, labAxis},
        {"1e-4 rad", 1e-4, randomUnit},
        {"1e-7 rad", 1e-7, randomUnit},
        {"1e-8 rad", 1e-8, randomUnit},
        {"1e-12 rad", 1e-12, randomUnit},
        {"identity", 0.0, randomUnit},
    };
    std::mt19937_64 engine(19);
    for (const Case& c : cases) {
        for (int t = 0; t < 2000; ++t) {
            const Vec3 n = c.axis(engine);
            const Mat33 R = aboutAxis(n, c.angle);
            Vec3 axis;
            const double angle = axisOfMatrix(R, axis);
            ASSERT_LT(matsDelta(aboutAxis(axis, -angle * degrees), R), 1e-9) << c.name << ", axis " << n[0] << " " << n[1] << " " << n[2];
            ASSERT_NEAR(angle, c.angle / degrees, 1e-9) << c.name;
            // Exact comparison is sound because the table stores M_PI itself, and even M_PI -
            // 1e-12 is a different double. Only at the half turn is the sign of the axis a
            // convention; at angle 0 no axis is checked.
            if (c.angle == M_PI) {
                ASSERT_NEAR(std::fabs(dot3(axis, n)), 1.0, 1e-12) << c.name;
                ASSERT_GE(axis[2], 0.0) << c.name;
            } else if (c.angle > 0.0) {
                ASSERT_LT(diff3(axis, {-n[0], -n[1], -n[2]}), 1e-9) << c.name; // the axis of R^T
            }
        }
    }
}

TEST(AxisOfMatrix, NearZeroAndNotANumber)
{
    Vec3 axis;
    EXPECT_EQ(axisOfMatrix(identity33, axis), 0.0);
    // The identity has no axis, so all components are NaN; callers must look at the angle before
    // using the axis.
    EXPECT_TRUE(std::isnan(axis[0]) && std::isnan(axis[1]) && std::isnan(axis[2]));
    const Mat33 small = aboutAxis({0.0, 0.6, 0.8}, 1e-6);
    EXPECT_NEAR(axisOfMatrix(small, axis), 1e-6 / degrees, 1e-8);
    EXPECT_LT(diff3(axis, {0.0, -0.6, -0.8}), 1e-6);
    // A NaN element yields angle 0, the same value as for the identity, so the angle alone does
    // not reveal bad input.
    EXPECT_EQ(axisOfMatrix({{{nan, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, axis), 0.0);
}

TEST(Is33rotation, Cases)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Mat33 m;
        int expected;
    };
    // The mirror diag(1, 1, -1) passes, so 1 means orthogonal, whatever the sign of the
    // determinant. diag(2, 0.5, 1) has determinant 1 and must still fail, and a stretch of 1e-8 is
    // already too much.
    const Case cases[] = {
        {identity33, 1},
        {{{{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}, 1},
        {{{{1 + 1e-8, 0, 0}, {0, 1 + 1e-8, 0}, {0, 0, 1 + 1e-8}}}, 0},
        {aboutAxis({0.3, -0.2, 0.9}, 2.0), 1},
        {{{{nan, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 0},
        {{{{1, 0, 0}, {0, 1, nan}, {0, 0, 1}}}, 0},
        {{{{1, 0, 0}, {0, inf, 0}, {0, 0, 1}}}, 0},
        {{{{2, 0, 0}, {0, 0.5, 0}, {0, 0, 1}}}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is33rotation(c.m), c.expected);
}

TEST(RotationAngleOfMat, FromTheTrace)
{
    EXPECT_EQ(rotationAngleOfMat(identity33), 0.0);
    EXPECT_EQ(rotationCosineOfMat(identity33), 1.0);
    // {1, 2, 3} is not a unit vector; the expected angle relies on rotationMatAboutAxis
    // normalising its axis.
    EXPECT_NEAR(rotationAngleOfMat(aboutAxis({1, 2, 3}, M_PI / 2.0)), 90.0, 1e-12);
    // The cosine is (trace - 1) / 2. In the last check below, a trace of 3 + 2e-12 would give 1 +
    // 1e-12, where acos is NaN; folding gives 1 - 1e-12, an angle of about 8e-5 degrees.
    EXPECT_NEAR(rotationCosineOfMat(aboutAxis({1, 2, 3}, 1.0)), std::cos(1.0), 1e-15);
    // A trace just above 3 is folded back below it.
    EXPECT_NEAR(rotationAngleOfMat({{{1.0 + 2e-12, 0, 0}, {0, 1, 0}, {0, 0, 1}}}), rotationAngleOfMat({{{1.0 - 2e-12, 0, 0}, {0, 1, 0}, {0, 0, 1}}}), 1e-9);
}

} // namespace

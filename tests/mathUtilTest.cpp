/*
 * Pins down the vector, rotation, matrix, integer, array and time-text helpers, above all where
 * outputs alias inputs or where values are NaN, infinite, singular or at the edge of their range.
 * Small wrappers return by value what the library writes into an output argument, so that matrices
 * can be composed in one expression. The rotation tests build on one another: elementary rotations
 * are compared with written-out sines and cosines, the Euler matrix with their product, and the
 * extracted angles with the Euler matrix.
 */
#include "crystal/mathUtil.h"
#include "matrixHelpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The tolerance is absolute, which suits matrices with elements of order 1. A NaN element fails
// the check.
void expectNear(const Mat33& a, const Mat33& b, double tol)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(a[i][j], b[i][j], tol) << "element [" << i << "][" << j << "]";
}

Mat33 eulerMatrix(double alpha, double beta, double gamma)
{
    Mat33 m;
    EulerMatrix(alpha, beta, gamma, m);
    return m;
}

// MatrixRz and MatrixRy take the output first, whereas EulerMatrix takes it last.
Mat33 rz(double t)
{
    Mat33 m;
    MatrixRz(m, t);
    return m;
}

Mat33 ry(double t)
{
    Mat33 m;
    MatrixRy(m, t);
    return m;
}

TEST(VectorArithmetic, OutputsMayAliasInputs)
{
    Vec3 a = {1.0, 2.0, 3.0};
    const Vec3 b = {-2.0, 0.5, 4.0};
    Vec3 expected;
    cross(a, b, expected);
    EXPECT_EQ(expected, (Vec3{2.0 * 4.0 - 3.0 * 0.5, 3.0 * -2.0 - 1.0 * 4.0, 1.0 * 0.5 - 2.0 * -2.0}));
    // Here the output is also the first operand. Code that stored a[0] before computing the other
    // components would go on with the new value.
    cross(a, b, a);
    EXPECT_EQ(a, expected);

    const Mat33 m = {{{0.0, -1.0, 0.0}, {1.0, 0.0, 0.0}, {0.0, 0.0, 2.0}}};
    Vec3 v = {1.0, 2.0, 3.0};
    MatrixMultiply31(m, v, v);
    // Row 1 of m picks the old v[0] = 1. If the result were written while still reading, it would
    // pick the new -2 instead.
    EXPECT_EQ(v, (Vec3{-2.0, 1.0, 6.0}));

    Mat33 x = eulerMatrix(0.3, 0.5, 1.2);
    const Mat33 y = eulerMatrix(-0.7, 2.0, 0.1);
    const Mat33 xy = product(x, y);
    Mat33 yAlias = y;
    MatrixMultiply33(x, yAlias, yAlias);
    EXPECT_EQ(yAlias, xy);
    // x is overwritten here, so this has to come after the product that still needs it.
    MatrixMultiply33(x, y, x);
    EXPECT_EQ(x, xy);
}

TEST(VectorArithmetic, NormalizeDiffAndScale)
{
    Vec3 v = {3.0, 0.0, 4.0};
    EXPECT_EQ(normalize3(v), 5.0);
    EXPECT_EQ(v, (Vec3{0.6, 0.0, 0.8}));
    Vec3 zero = {0.0, 0.0, 0.0};
    // A zero vector reports length 0 and ends up as NaN through 0/0, so a caller has to look at
    // the returned length before using the vector.
    EXPECT_EQ(normalize3(zero), 0.0);
    EXPECT_TRUE(std::isnan(zero[0]) && std::isnan(zero[1]) && std::isnan(zero[2]));
    // The sum of absolute differences, 0.5 + 3 + 0, and not the Euclidean distance, which would be
    // about 3.04.
    EXPECT_DOUBLE_EQ(diff3({1.0, -2.0, 3.0}, {0.5, 1.0, 3.0}), 3.5);
    vector3cons(v, -2.0);
    EXPECT_EQ(v, (Vec3{-1.2, -0.0, -1.6}));
}

TEST(Rotations, ElementaryRotationsTurnTheFrame)
{
    const double t = 0.4;
    // The plus sign of the sine above the diagonal means that the frame turns by t while the
    // vector stays, the opposite sense to rotationMatAboutAxis.
    const Mat33 expectedZ = {{{std::cos(t), std::sin(t), 0.0}, {-std::sin(t), std::cos(t), 0.0}, {0.0, 0.0, 1.0}}};
    const Mat33 expectedY = {{{std::cos(t), 0.0, -std::sin(t)}, {0.0, 1.0, 0.0}, {std::sin(t), 0.0, std::cos(t)}}};
    Mat33 m;
    m.fill({7.0, 7.0, 7.0}); // every element is written, zeros included
    MatrixRz(m, t);
    EXPECT_EQ(m, expectedZ);
    m.fill({7.0, 7.0, 7.0});
    MatrixRy(m, t);
    EXPECT_EQ(m, expectedY);
}

TEST(Rotations, EulerMatrixIsRzRyRz)
{
    EXPECT_EQ(eulerMatrix(0.0, 0.0, 0.0), identity33);
    const struct { double alpha, beta, gamma; } cases[] = {
        {0.3, 0.5, 1.2}, {-2.0, 2.9, -0.4}, {1.0, 0.0, 2.0}, {0.2, M_PI, 0.7}, {0.8, 1.1, 0.0},
    };
    for (const auto& c : cases) {
        // The rightmost factor acts first: alpha about z, then beta about y, then gamma about z.
        // The cases include beta at 0 and at pi, where the two z rotations share one axis.
        const Mat33 expected = product(rz(c.gamma), product(ry(c.beta), rz(c.alpha)));
        expectNear(eulerMatrix(c.alpha, c.beta, c.gamma), expected, 1e-15);
    }
    // gamma exactly 0 takes its own branch
    expectNear(eulerMatrix(0.8, 1.1, 0.0), product(ry(1.1), rz(0.8)), 1e-15);
}

TEST(Rotations, Rot2EulerAnglesInvertsEulerMatrix)
{
    double alpha, beta, gamma;
    rot2EulerAngles(eulerMatrix(0.3, 0.5, 1.2), alpha, beta, gamma);
    EXPECT_NEAR(alpha, 0.3, 1e-12);
    EXPECT_NEAR(beta, 0.5, 1e-12);
    EXPECT_NEAR(gamma, 1.2, 1e-12);

    rot2EulerAngles(eulerMatrix(0.3, 0.5, -1.0), alpha, beta, gamma);
    // gamma is returned between 0 and 2 pi, so -1 comes back as about 5.283.
    EXPECT_NEAR(gamma, 2.0 * M_PI - 1.0, 1e-12);

    // With beta = 0 the matrix depends on alpha + gamma alone. How the sum is split is a
    // convention, here -pi and pi, which add up to no rotation.
    rot2EulerAngles(identity33, alpha, beta, gamma);
    EXPECT_NEAR(alpha, -M_PI, 1e-15);
    EXPECT_EQ(beta, 0.0);
    EXPECT_EQ(gamma, M_PI);
}

TEST(Rotations, Rot2EulerAnglesReproducesAnyRotationPolesIncluded)
{
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> turn(-M_PI, M_PI);
    std::uniform_real_distribution<double> tilt(0.0, M_PI);
    // acos loses about sqrt(epsilon) of beta within 1e-9 of a pole; everywhere else, rounding only.
    std::vector<std::pair<Mat33, double>> rotations;
    for (int i = 0; i < 500; ++i)
        rotations.push_back({eulerMatrix(turn(rng), tilt(rng), turn(rng)), 1e-12});
    for (double beta : {0.0, M_PI, 1e-9, M_PI - 1e-9}) {
        // At beta = 1e-9 the cosine rounds to exactly 1, so beta is read back as 0 and the rebuilt
        // matrix is off by about 1e-9. Exactly at the poles nothing is lost and the tight
        // tolerance holds.
        const double tol = (beta == 0.0 || beta == M_PI) ? 1e-12 : 1e-8;
        for (double gamma : {0.0, 0.4, -2.5}) {
            rotations.push_back({eulerMatrix(1.3, beta, gamma), tol});
            rotations.push_back({product(rz(gamma), product(ry(beta), rz(-0.6))), tol});
        }
    }
    for (const auto& [m, tol] : rotations) {
        double alpha, beta, gamma;
        rot2EulerAngles(m, alpha, beta, gamma);
        EXPECT_GE(beta, 0.0);
        EXPECT_LE(beta, M_PI);
        EXPECT_GE(gamma, 0.0);
        EXPECT_LE(gamma, 2.0 * M_PI);
        // Compares the rebuilt matrices and not the angles, because different triples can describe
        // the same rotation.
        expectNear(eulerMatrix(alpha, beta, gamma), m, tol);
    }
}

TEST(Rotations, AboutAxis)
{
    for (double t : {0.3, -1.7, 3.0}) {
        Mat33 r;
        rotationMatAboutAxis({0.0, 0.0, 1.0}, t, r);
        // Turning vectors by t is the same matrix as turning the frame by -t.
        expectNear(r, rz(-t), 1e-15);
    }
    Mat33 r;
    // With NaN as the angle, the length of the axis is taken as the angle in radians, here 2.
    rotationMatAboutAxis({0.0, 0.0, 2.0}, nan, r);
    expectNear(r, rz(-2.0), 1e-15);

    // An active rotation: (1, 0, 0) turned by +90 degrees about z reaches (0, 1, 0).
    rotationMatAboutAxis({0.0, 0.0, 5.0}, M_PI / 2.0, r);
    Vec3 v = {1.0, 0.0, 0.0};
    MatrixMultiply31(r, v, v);
    EXPECT_NEAR(v[0], 0.0, 1e-15);
    EXPECT_NEAR(v[1], 1.0, 1e-15);

    const Vec3 axis = {0.3, -1.2, 0.8};
    rotationMatAboutAxis(axis, 2.2, r);
    // Orthogonality alone would also admit a reflection; the determinant of +1 rules that out.
    expectNear(product(r, transposed(r)), identity33, 1e-14);
    EXPECT_NEAR(determinant33(r), 1.0, 1e-14);
    Vec3 turnedAxis;
    MatrixMultiply31(r, axis, turnedAxis);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(turnedAxis[i], axis[i], 1e-14);

    // A zero angle about some axis, and a zero axis whose length is the angle, both mean no
    // rotation and must give the exact identity. The fill with 7 shows that the matrix really is
    // written.
    for (const auto& [anyAxis, angle] : {std::pair<Vec3, double>{{0.3, 0.1, 0.2}, 0.0}, {{0.0, 0.0, 0.0}, nan}}) {
        r.fill({7.0, 7.0, 7.0});
        rotationMatAboutAxis(anyAxis, angle, r);
        EXPECT_EQ(r, identity33);
    }
    // A nonzero angle about an axis without direction has no answer, and the result is NaN rather
    // than the identity.
    rotationMatAboutAxis({0.0, 0.0, 0.0}, 1.0, r);
    EXPECT_TRUE(std::isnan(r[0][0]));
}

TEST(Matrices, DeterminantInverseAndDelta)
{
    const Mat33 m = {{{2.0, 1.0, 0.0}, {0.5, 3.0, 1.0}, {1.0, -1.0, 4.0}}};
    // 2 * (3 * 4 + 1) - 1 * (0.5 * 4 - 1) = 26 - 1.
    EXPECT_DOUBLE_EQ(determinant33(m), 25.0);
    Mat33 inverse = m;
    EXPECT_EQ(matrixInvert33(inverse), 0);
    expectNear(product(m, inverse), identity33, 1e-15);

    // A refused matrix gives return value 1 and stays unchanged. The second one does have an
    // inverse, but its determinant is -1 and a negative determinant is refused as well.
    const Mat33 refused[] = {
        {{{1.0, 2.0, 3.0}, {2.0, 4.0, 6.0}, {0.0, 0.0, 1.0}}}, // determinant 0
        {{{-1.0, 0.0, 0.0}, {0.0, -1.0, 0.0}, {0.0, 0.0, -1.0}}}, // negative determinant
    };
    for (const Mat33& r : refused) {
        Mat33 copy = r;
        EXPECT_EQ(matrixInvert33(copy), 1);
        EXPECT_EQ(copy, r);
    }
    // Determinants that are no number: NaN, and infinite (an element of 1e300 times 1e300).
    const Mat33 notNumbers[] = {
        {{{nan, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}},
        {{{1e300, 0.0, 0.0}, {0.0, 1e300, 0.0}, {0.0, 0.0, 1.0}}},
    };
    for (const Mat33& r : notNumbers) {
        Mat33 copy = r;
        EXPECT_EQ(matrixInvert33(copy), 1);
        // Compared byte by byte, because NaN is unequal to itself and == would fail even on an
        // untouched matrix.
        EXPECT_EQ(std::memcmp(&copy, &r, sizeof r), 0);
    }
    // A tiny positive determinant is not treated as singular, so there is no cut-off at or above
    // 1e-13.
    Mat33 tiny = {{{1e-13, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
    EXPECT_EQ(matrixInvert33(tiny), 0);
    EXPECT_DOUBLE_EQ(tiny[0][0], 1e13);

    Mat33 other = m;
    other[1][2] = -1.0;
    other[2][0] = 1.5;
    // The sum over the two changed elements: |1 - (-1)| + |1 - 1.5|.
    EXPECT_DOUBLE_EQ(matsDelta(m, other), 2.5);
    Mat33 copy;
    MatrixCopy33(copy, m);
    EXPECT_EQ(copy, m);
    EXPECT_EQ(transposed(m)[0][1], 0.5);
}

TEST(Integers, GreatestCommonFactor)
{
    // Signs are ignored and zeros do not count, so (0, -9, 0) gives 9; only three zeros give 0. In
    // the last case the first value is twice the second, which is therefore the factor itself.
    const struct { int a, b, c, expected; } cases[] = {
        {0, 0, 0, 0}, {0, 0, 7, 7}, {-4, 6, 8, 2}, {3, 5, 7, 1}, {12, -18, 30, 6}, {0, -9, 0, 9},
        // 2^31 is no int: the greatest common factor that an int holds
        {INT_MIN, 0, 0, 1 << 30}, {INT_MIN, INT_MIN, 0, 1 << 30}, {INT_MIN, 6, 0, 2}, {INT_MIN, INT_MAX, 0, 1},
        // large coprime values, which a count down from the largest would take seconds to reach
        {INT_MAX, INT_MAX - 1, 0, 1}, {2147483646, 1073741823, 0, 1073741823},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gcf(c.a, c.b, c.c), c.expected) << c.a << " " << c.b << " " << c.c;
}

TEST(Arrays, DeletePointsDropsLeadingElements)
{
    std::vector<int> v = {1, 2, 3, 4, 5};
    DeletePoints(std::span(v).subspan(1), 1); // delete element 1
    // The span cannot shrink its vector: later elements move down by one and the last position
    // keeps its old 5.
    EXPECT_EQ(v, (std::vector<int>{1, 3, 4, 5, 5}));
    DeletePoints(std::span(v), 2);
    EXPECT_EQ(v, (std::vector<int>{4, 5, 5, 5, 5}));

    const std::vector<int> unchanged = {1, 2, 3};
    // Deleting nothing, as many elements as there are, or more than that leaves the data alone.
    for (std::size_t k : {0u, 3u, 4u}) {
        std::vector<int> w = unchanged;
        DeletePoints(std::span(w), k);
        EXPECT_EQ(w, unchanged) << "k = " << k;
    }
    DeletePoints(std::span<int>(), 1);
}

TEST(TimeText, Sexagesimal)
{
    // The sign goes in front of the whole text and hours run on past 24. The number of decimals is
    // held between 0 and 10, so 15 gives ten digits and -3 gives none; without decimals the
    // seconds are cut, not rounded, as 59.9 shows.
    const struct { double seconds; long places; const char* text; } cases[] = {
        {3725.5, 2, "01:02:05.50"},
        {-61.75, 2, "-00:01:01.75"},
        {59.9, 0, "00:00:59"},
        {59.999, 2, "00:00:59.00"}, // the fraction is rounded on its own
        {360000.0, 0, "100:00:00"},
        {1.25, 15, "00:00:01.2500000000"},
        {1.25, -3, "00:00:01"},
        {0.0, 3, "00:00:00.000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(num2sexigesmal(c.seconds, c.places), c.text) << c.seconds;
}

TEST(TimeText, ValuesWithoutIntegerFormGiveDefinedText)
{
    EXPECT_EQ(num2sexigesmal(std::numeric_limits<double>::quiet_NaN(), 2), "nan");
    EXPECT_EQ(num2sexigesmal(std::numeric_limits<double>::infinity(), 2), "inf");
    EXPECT_EQ(num2sexigesmal(-std::numeric_limits<double>::infinity(), 0), "-inf");
    // 1e20 s is beyond any long; the hours still come out whole.
    const std::string huge = num2sexigesmal(1e20, 0);
    // 1e20 / 3600 is about 2.78e16 hours. The test compares the first 15 digits, and the remainder
    // of 2800 s must still appear as 46:40.
    EXPECT_EQ(huge.substr(0, 15), "277777777777777");
    EXPECT_EQ(huge.substr(huge.size() - 6), ":46:40");
    EXPECT_EQ(num2sexigesmal(-1e300, 1).substr(0, 4), "-277");
}

} // namespace

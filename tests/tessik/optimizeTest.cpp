// Refinement of the rotation vector, and the goodness of a grain.

#include "crystalFixtures.h"
#include "tessik/fastVec.h"
#include "tessik/optimize.h"

#include <gsl/gsl_errno.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Runs optimizeRotationVector() and normaliseGrainIntensities() on input whose right answer is
// known beforehand. exactPattern() derives spot directions from a rotation and silicon's
// reciprocal lattice, optionally with a tilt, so a test knows how far the start rotation lies from
// the one that fits. The refinement writes into the pattern it is given, so the tests keep or
// rebuild the expected rotation and compare with matsDelta().
constexpr double degrees = M_PI / 180.0;

Mat33 aboutAxis(const Vec3& axis, double angle)
{
    Mat33 r;
    rotationMatAboutAxis(axis, angle, r);
    return r;
}

// A pattern whose Qhat are the directions R predicts for its hkl, turned by tilt about x.
patternStructure exactPattern(const Mat33& R, double tilt = 0.0)
{
    patternStructure p;
    p.lattice = silicon();
    // The start rotation stays R without the tilt, while the spots below include it: a tilt other
    // than 0 is the error the refinement has to remove.
    p.rotation_matrix = R;
    p.hkl = {{1, 1, 1}, {0, 0, 4}, {-2, 2, 0}, {1, 3, 5}, {-3, 1, 1}};
    p.Ni = p.hkl.size();
    Mat33 M;
    MatrixMultiply33(aboutAxis({1, 0, 0}, tilt), R, M);
    // M becomes tilt * R * recip, applied to an hkl from right to left. It is input and output of
    // this call, so MatrixMultiply33 has to accept an output that aliases an operand.
    MatrixMultiply33(M, p.lattice.recip, M);
    for (const hklInt& hkl : p.hkl) {
        Vec3 v;
        MatrixMultiply31(M, {double(hkl[0]), double(hkl[1]), double(hkl[2])}, v);
        normalize3(v);
        p.Qhat.push_back(v);
    }
    // A fill value far above the error of a fitted spot, so that a test can tell whether err was
    // rewritten.
    p.err.assign(p.Ni, 1.0);
    return p;
}

TEST(OptimizeRotationVector, RefusalsLeaveThePatternUntouched)
{
    struct Case {
        std::string name;
        void (*spoil)(patternStructure&);
        double startStep;
        std::string message;
    };
    // Each case spoils one input of an otherwise good pattern. "two pairs" lowers only Ni and
    // leaves five entries in both lists, so the count itself must be checked.
    const Case cases[] = {
        {"two pairs", [](patternStructure& p) { p.Ni = 2; }, 1e-3, "less than 3 pairs of Qhat & hkls on entry to optimizeRotationVector()\n"},
        {"no Qhat", [](patternStructure& p) { p.Qhat.clear(); }, 1e-3, "Qhat or hkls are NULL on entry to optimizeRotationVector()\n"},
        {"no lattice", [](patternStructure& p) { p.lattice.b = 0.0; }, 1e-3, "invalid lattice in optimizeRotationVector()\n"},
        {"step NaN", [](patternStructure&) {}, std::nan(""), "startStep = NaN on entry to optimizeRotationVector()\n"},
    };
    for (const Case& c : cases) {
        patternStructure p = exactPattern(aboutAxis({1, 2, 3}, 0.7));
        c.spoil(p);
        const Mat33 before = p.rotation_matrix;
        testing::internal::CaptureStderr();
        EXPECT_EQ(optimizeRotationVector(c.startStep, 1e-6, 200, &p), 1) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(p.rotation_matrix, before) << c.name;
        EXPECT_EQ(p.err, std::vector<double>(p.err.size(), 1.0)) << c.name;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(optimizeRotationVector(1e-3, 1e-6, 200, nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pattern in NULL on entry to optimizeRotationVector()\n");
}

TEST(OptimizeRotationVector, ExactSpotsKeepTheRotation)
{
    patternStructure p = exactPattern(aboutAxis({0.3, -0.4, 0.5}, 1.1));
    const Mat33 before = p.rotation_matrix;
    EXPECT_EQ(optimizeRotationVector(1e-4, 1e-6, 200, &p), GSL_SUCCESS);
    EXPECT_LT(matsDelta(p.rotation_matrix, before), 1e-6);
    for (double e : p.err)
        EXPECT_LT(e, 1e-6);
}

// A grain at or near a half-turn, whatever its axis, starts where it is: with exact spots the
// refinement keeps its rotation.
TEST(OptimizeRotationVector, ExactSpotsKeepAHalfTurn)
{
    struct Case {
        Vec3 axis;
        double angle;
    };
    // Near a half-turn R is almost symmetric: R minus its transpose scales with 2 sin(angle),
    // about 2e-7 at pi - 1e-7 and practically 0 at pi, so the axis cannot be read from that
    // difference. The axes vary in sign, in zero components and in length.
    const Case cases[] = {
        {{0.4, 0.9, 0.2}, M_PI},
        {{0.2, 0.7, 0.7}, M_PI},
        {{-0.6, 0.8, 0.0}, M_PI},
        {{1.0, 1e-9, -2e-9}, M_PI},
        {{-2.0, -1.0, 1.0}, M_PI - 1e-9},
        {{0.4, 0.9, 0.2}, M_PI - 1e-7},
        {{0.4, 0.9, 0.2}, M_PI - 1e-5},
    };
    for (const Case& c : cases) {
        patternStructure p = exactPattern(aboutAxis(c.axis, c.angle));
        const Mat33 before = p.rotation_matrix;
        const std::string name = std::to_string(c.axis[0]) + " " + std::to_string(c.axis[1]) + " " + std::to_string(c.axis[2]) + ", pi - "
            + std::to_string(M_PI - c.angle);
        EXPECT_EQ(optimizeRotationVector(1e-4, 1e-6, 200, &p), GSL_SUCCESS) << name;
        // The bound is far below the start step of 1e-4, so the refinement has to end at its start
        // point and not merely close to it.
        EXPECT_LT(matsDelta(p.rotation_matrix, before), 1e-12) << name;
        for (double e : p.err)
            EXPECT_LT(e, 1e-6) << name;
    }
}

TEST(OptimizeRotationVector, RefinesATiltedStart)
{
    const Mat33 truth = aboutAxis({0.3, -0.4, 0.5}, 1.1);
    // The tilt of 0.05 degrees is 8.7e-4 radians, slightly less than the start step of 1e-3 used
    // below.
    patternStructure p = exactPattern(truth, 0.05 * degrees);
    Mat33 tilted;
    MatrixMultiply33(aboutAxis({1, 0, 0}, 0.05 * degrees), truth, tilted);
    EXPECT_EQ(optimizeRotationVector(1e-3, 1e-8, 2000, &p), GSL_SUCCESS);
    EXPECT_LT(matsDelta(p.rotation_matrix, tilted), 1e-6);
}

// At the iteration limit the rotation is the one rebuilt from the start vector, which for a 30
// degree turn about +z is (0, 0, pi/6).
TEST(OptimizeRotationVector, IterationLimitKeepsTheStartRotation)
{
    const Mat33 R = aboutAxis({0, 0, 1}, 30.0 * degrees);
    patternStructure p = exactPattern(R, 0.5 * degrees);
    EXPECT_EQ(optimizeRotationVector(1e-2, 1e-12, 1, &p), GSL_CONTINUE);
    EXPECT_LT(matsDelta(p.rotation_matrix, R), 1e-14);
    // The errors are rewritten even when the limit stops the search: the tilt of 0.5 degrees keeps
    // them above 0, and 1.0 would be the untouched fill value.
    EXPECT_GT(p.err[0], 0.0);
    EXPECT_NE(p.err[0], 1.0);
}

// The identity has no axis: the refinement starts from the zero vector instead of NaN.
TEST(OptimizeRotationVector, IdentityStartsFromTheZeroVector)
{
    patternStructure p = exactPattern(identity33);
    EXPECT_EQ(optimizeRotationVector(1e-4, 1e-6, 200, &p), GSL_SUCCESS);
    EXPECT_LT(matsDelta(p.rotation_matrix, identity33), 1e-6);
}

// An objective that is not finite ends the refinement with GSL's status instead of aborting.
TEST(OptimizeRotationVector, NonFiniteObjectiveReturnsTheStatus)
{
    const Mat33 R = aboutAxis({0.3, -0.4, 0.5}, 1.1);
    patternStructure p = exactPattern(R);
    // The infinity gets the sign opposite to the spot's own x, so an x of 0.5 becomes -inf and its
    // product with the predicted x is -inf.
    p.Qhat[0] = {-std::numeric_limits<double>::infinity() * (p.Qhat[0][0] > 0 ? 1 : -1), 0.0, 0.0};
    EXPECT_EQ(optimizeRotationVector(1e-3, 1e-6, 200, &p), GSL_EBADFUNC);
    EXPECT_LT(matsDelta(p.rotation_matrix, R), 1e-14);
}

TEST(GrainGoodness, NormalisedIntensities)
{
    struct Case {
        std::vector<double> intens, normalised;
        double goodness;
    };
    // In the first case the maximum 4 gives 0.5 + 1 + 0.25 + 0.25 = 2, times 4 spots squared,
    // which is 32. Five zeros stay zeros and give 5.
    const Case cases[] = {
        {{2, 4, 1, 1}, {0.5, 1, 0.25, 0.25}, 2.0 * 16},
        {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, 5}, // no 0/0
        {{3}, {1}, 1},
    };
    for (const Case& c : cases) {
        // Copied because the call scales the list in place. Exact comparison works as these
        // quotients have no rounding.
        std::vector<double> intens = c.intens;
        EXPECT_EQ(normaliseGrainIntensities(intens), c.goodness);
        EXPECT_EQ(intens, c.normalised);
    }
}

} // namespace

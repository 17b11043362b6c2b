/*
 * Tests the fit of a crystal orientation to the directions of known reflections. exactGrain()
 * builds a pattern whose directions belong to one set of Euler angles, a test then starts the fit
 * a small turn away, and refine() runs it and gathers the status and the text written on fout and
 * stderr. The new angles and the errors are read back from the pattern, which the optimizer
 * changes in place. Besides a good fit, the tests cover the iteration limit, an error status from
 * GSL, and refused input, which must leave the pattern as it was.
 */
#include "orvane/optimize.h"

#include "orvaneTestSupport.h"
#include "simulatedPatterns.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_vector.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A grain of silicon with the exact directions of a few reflections at Euler angles truth.
patternStructure exactGrain(const Vec3& truth, int n = 8)
{
    // n must not exceed the 8 entries of this table.
    const std::array<int, 3> hkls[] = {{1, 1, 1}, {2, 2, 0}, {-1, 1, 3}, {0, 0, 4}, {1, -3, 1}, {3, 3, 1}, {2, 2, 4}, {-1, 1, 5}};
    patternStructure p;
    p.lattice = silicon();
    p.Ni = n;
    Mat33 E, M;
    EulerMatrix(truth[0], truth[1], truth[2], E);
    // M takes hkl through the reciprocal lattice first and the rotation second; normalize3() then
    // leaves the bare direction.
    MatrixMultiply33(E, p.lattice.recip, M);
    for (int i = 0; i < n; ++i) {
        const std::array<int, 3>& hkl = hkls[i];
        Vec3 G;
        MatrixMultiply31(M, {double(hkl[0]), double(hkl[1]), double(hkl[2])}, G);
        normalize3(G);
        p.hkl.push_back(hkl);
        p.Ghat.push_back(G);
        p.intens.push_back(1.0);
        // A negative error stands for one not yet computed, so err >= 0 later shows that the
        // optimizer has filled it in.
        p.err.push_back(-1.0);
    }
    return p;
}

// Radians; the optimizer prints its angles in degrees.
const Vec3 truth = {0.5, 1.2, -2.0};

struct refinementRun {
    int status;
    std::string printed, errors;
};

refinementRun refine(patternStructure* p, unsigned long maxIter, double step, double epsilon)
{
    refinementRun run;
    foutCapture capture;
    testing::internal::CaptureStderr();
    run.status = optimizeEulerAngles(maxIter, p, step, epsilon);
    run.errors = testing::internal::GetCapturedStderr();
    // Has to be read while capture lives, since its destructor closes the temporary file.
    run.printed = capture.text();
    return run;
}

} // namespace

TEST(MyF, RootMeanSquareOfOneLessTheCosine)
{
    patternStructure p = exactGrain(truth);
    gsl_vector* x = gsl_vector_alloc(3);
    for (std::size_t i = 0; i < 3; ++i)
        gsl_vector_set(x, i, truth[i]);
    // At the exact angles the terms 1 - cos are rounding errors near 1e-16, and their root is near
    // 1e-8, so the bound cannot be zero.
    EXPECT_LT(my_f(x, &p), 1e-7);
    // Turning about the beam by 0.01 rad moves every direction by 0.01 rad times its sine from the beam.
    gsl_vector_set(x, 2, truth[2] + 0.01);
    // The expected value is worked out independently from the turned lattice. A direction turned
    // by the full 0.01 rad adds 1 - cos(0.01), about 5e-5.
    double sum = 0.0;
    Mat33 E;
    EulerMatrix(truth[0], truth[1], truth[2] + 0.01, E);
    Mat33 M;
    MatrixMultiply33(E, p.lattice.recip, M);
    for (long i = 0; i < p.Ni; ++i) {
        Vec3 G;
        MatrixMultiply31(M, {double(p.hkl[std::size_t(i)][0]), double(p.hkl[std::size_t(i)][1]), double(p.hkl[std::size_t(i)][2])}, G);
        normalize3(G);
        sum += 1.0 - dot3(G, p.Ghat[std::size_t(i)]);
    }
    EXPECT_NEAR(my_f(x, &p), std::sqrt(sum / double(p.Ni)), 1e-15);
    gsl_vector_free(x);
}

TEST(OptimizeEulerAngles, ConvergesOntoExactSpots)
{
    patternStructure p = exactGrain(truth);
    p.EulerAngles = {truth[0] + 0.003, truth[1] - 0.002, truth[2] + 0.004};
    const refinementRun run = refine(&p, 100, 0.01, 1e-6);
    EXPECT_EQ(run.status, GSL_SUCCESS);
    EXPECT_EQ(run.errors, "");
    // Rotations are compared rather than angles, because different Euler triples can describe the
    // same rotation.
    const Mat33 found = rotationOf(p.EulerAngles), expected = rotationOf(truth);
    EXPECT_LT(misorientationDeg(found, expected, silicon()), 1e-4);
    for (double e : p.err) {
        EXPECT_GE(e, 0.0);
        EXPECT_LT(e, 1e-5);
    }
    char start[200];
    std::snprintf(start, sizeof start, "start minimization with Euler angles (%15.10f, %15.10f, %15.10f) (deg.)\n", (truth[0] + 0.003) * 180 / M_PI,
                  (truth[1] - 0.002) * 180 / M_PI, (truth[2] + 0.004) * 180 / M_PI);
    // Position 0 means that this line comes before all other text on fout.
    EXPECT_EQ(run.printed.find(start), 0u);
    EXPECT_NE(run.printed.find("converged to minimum successfully\n  optimization changed Euler angles by ("), std::string::npos);
    EXPECT_NE(run.printed.find("after minimization, Euler angles are ("), std::string::npos);
}

// The iteration limit is no failure of the refinement: the best point is still taken.
TEST(OptimizeEulerAngles, IterationLimit)
{
    // Even a limit of 0 has to move the angles. The start is 0.03 rad off and the tolerance 1e-9,
    // too far for three steps to converge.
    for (const unsigned long maxIter : {0ul, 1ul, 3ul}) {
        patternStructure p = exactGrain(truth);
        p.EulerAngles = {truth[0] + 0.03, truth[1], truth[2]};
        const refinementRun run = refine(&p, maxIter, 0.01, 1e-9);
        EXPECT_EQ(run.status, GSL_CONTINUE) << maxIter;
        EXPECT_NE(run.printed.find("did not converge successfully, status = -2\n"), std::string::npos) << maxIter;
        EXPECT_NE(p.EulerAngles[0], truth[0] + 0.03) << maxIter; // one step at least, with the point taken
        EXPECT_GE(p.err[0], 0.0) << maxIter;
    }
}

// A status that GSL reports as an error (here a negative size tolerance) is returned, not turned
// into an abort by GSL's default handler.
TEST(OptimizeEulerAngles, GslErrorsAreReturned)
{
    patternStructure p = exactGrain(truth);
    p.EulerAngles = {truth[0] + 0.003, truth[1], truth[2]};
    gsl_error_handler_t* const own = [](const char*, const char*, int, int) {};
    gsl_set_error_handler(own);
    const refinementRun run = refine(&p, 100, 0.01, -1.0);
    // Passing null also puts GSL's default handler back, so own does not outlast this test.
    EXPECT_EQ(gsl_set_error_handler(nullptr), own); // the handler in force before is back
    EXPECT_EQ(run.status, GSL_EBADTOL);
    EXPECT_NE(run.printed.find("did not converge successfully, status = " + std::to_string(GSL_EBADTOL) + "\n"), std::string::npos);
    EXPECT_GE(p.err[0], 0.0);
}

TEST(OptimizeEulerAngles, Refusals)
{
    struct Case {
        const char* name;
        patternStructure pattern;
        const char* message;
    };
    patternStructure twoEntries = exactGrain(truth, 2);
    patternStructure noGhat = exactGrain(truth);
    // Ni and hkl still claim 8 reflections, so the refusal has to come from the empty Ghat.
    noGhat.Ghat.clear();
    patternStructure noCell = exactGrain(truth);
    // recip keeps the values of silicon; the cell length alone makes this lattice invalid.
    noCell.lattice.a = 0.0;
    Case cases[] = {
        {"two entries", twoEntries, "less than 3 pairs of Ghat & hkls on entry to optimizeEulerAngles()\n"},
        {"no Ghat", noGhat, "Ghat or hkls are NULL on entry to optimizeEulerAngles()\n"},
        {"a = 0", noCell, "invalid lattice in optimizeEulerAngles()\n"},
    };
    for (Case& c : cases) {
        // Arbitrary angles and a copy of err, to prove below that a refusal changes neither.
        c.pattern.EulerAngles = {0.1, 0.2, 0.3};
        const std::vector<double> err = c.pattern.err;
        const refinementRun run = refine(&c.pattern, 100, 0.01, 1e-6);
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(run.errors, c.message) << c.name;
        EXPECT_EQ(run.printed, "") << c.name;
        EXPECT_EQ(c.pattern.EulerAngles, (Vec3{0.1, 0.2, 0.3})) << c.name;
        EXPECT_EQ(c.pattern.err, err) << c.name;
    }
    // A null pattern leaves nothing to compare, so it stands outside the table.
    const refinementRun none = refine(nullptr, 100, 0.01, 1e-6);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.errors, "pattern in NULL on entry to optimizeEulerAngles()\n");
}

/*
 * Refines a grain's rotation by moving a three-component rotation vector until the calculated
 * reflection directions best fit the measured ones. After the input checks, the pattern's matrix
 * becomes the start vector, the simplex calls my_f through a pointer to the same pattern, and the
 * resulting vector is turned back into the matrix from which the errors are recomputed.
 */
#include "tessik/optimize.h"

#include "crystal/gslOwners.h"
#include "tessik/mathUtil.h"
#include "tessik/tessik_Misc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

Vec3 unitDirection(const Mat33& M, const hklInt& hkl)
{
    Vec3 v;
    MatrixMultiply31(M, {double(hkl[0]), double(hkl[1]), double(hkl[2])}, v);
    normalize3(v);
    return v;
}

bool refused(const patternStructure* pattern, double startStep)
{
    if (!pattern) {
        std::fprintf(stderr, "pattern in NULL on entry to optimizeRotationVector()\n");
        return true;
    }
    if (pattern->Ni < 3) {
        std::fprintf(stderr, "less than 3 pairs of Qhat & hkls on entry to optimizeRotationVector()\n");
        return true;
    }
    // Ni is kept apart from the vector sizes, and the later loops index both vectors up to Ni;
    // longer vectors are accepted.
    if (pattern->Qhat.size() < pattern->Ni || pattern->hkl.size() < pattern->Ni) {
        std::fprintf(stderr, "Qhat or hkls are NULL on entry to optimizeRotationVector()\n");
        return true;
    }
    const crystalStructure& lattice = pattern->lattice;
    // Written as negated comparisons so that a NaN length is refused as well as zero or a negative
    // one.
    if (!(lattice.a > 0.0) || !(lattice.b > 0.0) || !(lattice.c > 0.0)) {
        std::fprintf(stderr, "invalid lattice in optimizeRotationVector()\n");
        return true;
    }
    if (std::isnan(startStep)) {
        std::fprintf(stderr, "startStep = NaN on entry to optimizeRotationVector()\n");
        return true;
    }
    return false;
}

// The rotation vector of R in the sense of rotationMatAboutAxis (axisOfMatrix gives the axis of
// R^T). The identity has no axis: its rotation vector is 0.
Vec3 startVector(const Mat33& R)
{
    Vec3 u;
    const double theta = axisOfMatrix(R, u) * M_PI / 180.0;
    const Vec3 x0 = {-theta * u[0], -theta * u[1], -theta * u[2]};
    // For the identity theta is 0 but the axis is NaN, and 0 times NaN is still NaN, so the test
    // has to look at the products.
    if (!std::ranges::all_of(x0, [](double x) { return std::isfinite(x); }))
        return {0.0, 0.0, 0.0};
    return x0;
}

// The simplex from x0; result is its point after convergence, else x0. The last status.
int minimise(patternStructure& pattern, const Vec3& x0, double startStep, double epsilon, unsigned maxIter, Vec3& result)
{
    result = x0;
    const gslVector steps(gsl_vector_alloc(3));
    const gslVector start(gsl_vector_alloc(3));
    const gslMinimizer minimizer(gsl_multimin_fminimizer_alloc(gsl_multimin_fminimizer_nmsimplex, 3));
    if (!steps || !start || !minimizer) {
        std::fprintf(stderr, "unable to allocate the minimiser in optimizeRotationVector()\n");
        return GSL_ENOMEM;
    }
    gsl_vector_set_all(steps.get(), startStep);
    for (int i = 0; i < 3; ++i)
        gsl_vector_set(start.get(), i, x0[i]);
    gsl_multimin_function objective = {my_f, 3, &pattern};
    // Without the default handler a failed start (a non-finite objective) returns here, and the
    // simplex must not be iterated.
    int status = gsl_multimin_fminimizer_set(minimizer.get(), &objective, start.get(), steps.get());
    // GSL_SUCCESS here means "keep going": GSL_CONTINUE from the size test is reset to it below,
    // except at the limit, where it is left as the returned status. At least one iteration runs,
    // even for maxIter 0.
    for (unsigned iter = 1; status == GSL_SUCCESS; ++iter) {
        status = gsl_multimin_fminimizer_iterate(minimizer.get());
        if (status != GSL_SUCCESS)
            break;
        status = gsl_multimin_test_size(gsl_multimin_fminimizer_size(minimizer.get()), epsilon);
        if (status == GSL_SUCCESS) {
            const gsl_vector* x = gsl_multimin_fminimizer_x(minimizer.get());
            result = {gsl_vector_get(x, 0), gsl_vector_get(x, 1), gsl_vector_get(x, 2)};
            break;
        }
        if (status != GSL_CONTINUE || iter >= maxIter)
            break;
        status = GSL_SUCCESS;
    }
    return status;
}

} // namespace

double my_f(const gsl_vector* x, void* params)
{
    const patternStructure& pattern = *static_cast<const patternStructure*>(params);
    Mat33 R;
    // x is the whole rotation, not a correction to rotation_matrix, which is not read here. The
    // NaN angle leaves the angle to be taken from the vector itself.
    rotationMatAboutAxis({gsl_vector_get(x, 0), gsl_vector_get(x, 1), gsl_vector_get(x, 2)}, std::nan(""), R);
    Mat33 M;
    MatrixMultiply33(R, pattern.lattice.recip, M);
    double sum = 0.0;
    for (unsigned long j = 0; j < pattern.Ni; ++j) {
        const double b = dot3(unitDirection(M, pattern.hkl[j]), pattern.Qhat[j]);
        // Rounding can lift the dot product of two unit vectors just above 1; skipping such terms
        // keeps the sum from going negative under the root. With every spot 0.01 rad off, each
        // term is about 0.00005 and the result about 0.0071.
        if (b < 1.0)
            sum += 1.0 - b;
    }
    return std::sqrt(sum / double(pattern.Ni));
}

int optimizeRotationVector(double startStep, double epsilon, unsigned maxIter, patternStructure* pattern)
{
    if (refused(pattern, startStep))
        return 1;
    // GSL's default handler aborts the process, so it must be off before minimise allocates or
    // iterates for the status checks there to be reached.
    const gslErrorHandlerOff handlerOff;
    Vec3 result;
    const int status = minimise(*pattern, startVector(pattern->rotation_matrix), startStep, epsilon, maxIter, result);
    rotationMatAboutAxis(result, std::nan(""), pattern->rotation_matrix);
    Mat33 M;
    MatrixMultiply33(pattern->rotation_matrix, pattern->lattice.recip, M);
    pattern->err.resize(pattern->Ni);
    // These angles, in radians, belong to the matrix just stored, so this must follow its update.
    // The cap at 1 keeps acos from returning NaN after rounding.
    for (unsigned long j = 0; j < pattern->Ni; ++j)
        pattern->err[j] = std::acos(std::min(dot3(unitDirection(M, pattern->hkl[j]), pattern->Qhat[j]), 1.0));
    return status;
}

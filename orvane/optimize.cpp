/*
 * Fits the orientation of one pattern to its measured directions by a simplex search that needs no
 * derivatives. optimizeEulerAngles screens the pattern with refusal, then iterate drives GSL,
 * which calls my_f with trial angles while the pattern itself stays unchanged. The resulting
 * angles are written back after the search, and recomputeErrors derives the per-entry errors from
 * them. Angles are held in radians and turned into degrees just for the log.
 */
#include "orvane/optimize.h"

#include "crystal/gslOwners.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double toDegrees = 180.0 / M_PI;

// The lab direction of hkl in orientation M.
Vec3 directionOf(const Mat33& M, const std::array<int, 3>& hkl)
{
    Vec3 G;
    MatrixMultiply31(M, {double(hkl[0]), double(hkl[1]), double(hkl[2])}, G);
    return G;
}

// E multiplies recip, so an hkl is first taken to a reciprocal-space vector of the unrotated
// crystal and then turned into the lab.
Mat33 orientationMatrix(double alpha, double beta, double gamma, const crystalStructure& lattice)
{
    Mat33 E, recip, M;
    EulerMatrix(alpha, beta, gamma, E);
    MatrixCopy33(recip, lattice.recip);
    MatrixMultiply33(E, recip, M);
    return M;
}

const char* refusal(const patternStructure* pattern)
{
    if (!pattern)
        return "pattern in NULL on entry to optimizeEulerAngles()\n";
    if (pattern->Ni < 3)
        return "less than 3 pairs of Ghat & hkls on entry to optimizeEulerAngles()\n";
    if (long(pattern->Ghat.size()) < pattern->Ni || long(pattern->hkl.size()) < pattern->Ni)
        return "Ghat or hkls are NULL on entry to optimizeEulerAngles()\n";
    const crystalStructure& lattice = pattern->lattice;
    // The negated comparisons refuse a NaN length as well as a zero or negative one.
    if (!(lattice.a > 0.0) || !(lattice.b > 0.0) || !(lattice.c > 0.0))
        return "invalid lattice in optimizeEulerAngles()\n";
    return nullptr;
}

// Simplex steps until the size test passes, a step fails, or maxIter steps are made.
int iterate(gsl_multimin_fminimizer* minimizer, unsigned long maxIter, double epsilon)
{
    int status;
    unsigned long iterations = 0;
    do {
        ++iterations;
        status = gsl_multimin_fminimizer_iterate(minimizer);
        if (status != GSL_SUCCESS)
            break;
        // The test gives GSL_SUCCESS below epsilon and GSL_CONTINUE otherwise, so running out of
        // iterations leaves GSL_CONTINUE as the result.
        status = gsl_multimin_test_size(gsl_multimin_fminimizer_size(minimizer), epsilon);
    } while (status == GSL_CONTINUE && iterations < maxIter);
    return status;
}

void recomputeErrors(patternStructure& pattern)
{
    const Mat33 M = orientationMatrix(pattern.EulerAngles[0], pattern.EulerAngles[1], pattern.EulerAngles[2], pattern.lattice);
    // The array grows but never shrinks: with 10 errors and Ni of 6, entries 6 to 9 keep their old
    // values.
    pattern.err.resize(std::max(pattern.err.size(), std::size_t(pattern.Ni)));
    for (std::size_t i = 0; i < std::size_t(pattern.Ni); ++i) {
        Vec3 G = directionOf(M, pattern.hkl[i]);
        normalize3(G);
        // Rounding can put the cosine of a perfect match just above 1.
        pattern.err[i] = std::acos(std::min(1.0, dot3(G, pattern.Ghat[i])));
    }
}

} // namespace

double my_f(const gsl_vector* x, void* params)
{
    // No sizes are checked here; Ni must not exceed the lengths of hkl and Ghat, which refusal
    // establishes before the search.
    const patternStructure& pattern = *static_cast<const patternStructure*>(params);
    const Mat33 M = orientationMatrix(gsl_vector_get(x, 0), gsl_vector_get(x, 1), gsl_vector_get(x, 2), pattern.lattice);
    double sum = 0.0;
    for (std::size_t i = 0; i < std::size_t(pattern.Ni); ++i) {
        Vec3 G = directionOf(M, pattern.hkl[i]);
        if (std::isnan(G[0]))
            std::fprintf(stderr, "G[0] is NaN\n");
        normalize3(G);
        const double d = dot3(G, pattern.Ghat[i]);
        // A single NaN would turn the whole sum into NaN and leave the simplex nothing to compare,
        // so such a term is left out.
        if (!std::isnan(d))
            sum += 1.0 - std::min(d, 1.0);
    }
    // The terms are not squared: for a small angle, 1 - cos is about half its square, so the root
    // grows linearly with the misfit. If every direction is off by 0.01 radians, each term is
    // about 0.00005 and the result about 0.0071.
    return std::sqrt(sum / double(pattern.Ni));
}

int optimizeEulerAngles(unsigned long maxIter, patternStructure* pattern, double startStep, double epsilon)
{
    if (const char* message = refusal(pattern)) {
        std::fprintf(stderr, "%s", message);
        return 1;
    }
    // GSL's default handler aborts the program on an error. The null tests and status codes below
    // need it off, so this comes before the first allocation.
    const gslErrorHandlerOff errorsReturned;
    const gslVector steps(gsl_vector_alloc(3));
    const gslVector start(gsl_vector_alloc(3));
    const gslMinimizer minimizer(gsl_multimin_fminimizer_alloc(gsl_multimin_fminimizer_nmsimplex, 3));
    if (!steps || !start || !minimizer)
        return GSL_ENOMEM;
    gsl_vector_set_all(steps.get(), startStep);
    const Vec3 before = pattern->EulerAngles;
    for (std::size_t i = 0; i < 3; ++i)
        gsl_vector_set(start.get(), i, before[i]);
    // GSL keeps a pointer to this struct, so it must outlive the last iteration.
    gsl_multimin_function objective;
    objective.f = my_f;
    objective.n = 3;
    objective.params = pattern;
    // A simplex that could not be set up holds no vertices to step from.
    int status = gsl_multimin_fminimizer_set(minimizer.get(), &objective, start.get(), steps.get());

    std::fprintf(fout, "start minimization with Euler angles (%15.10f, %15.10f, %15.10f) (deg.)\n", before[0] * toDegrees, before[1] * toDegrees,
                 before[2] * toDegrees);
    if (status == GSL_SUCCESS)
        status = iterate(minimizer.get(), maxIter, epsilon);
    if (status == GSL_SUCCESS)
        std::fprintf(fout, "converged to minimum successfully\n");
    else
        std::fprintf(fout, "did not converge successfully, status = %d\n", status);

    // The minimiser's current point is taken whatever the status, so a search stopped by the
    // iteration limit keeps its progress.
    const gsl_vector* x = gsl_multimin_fminimizer_x(minimizer.get());
    const Vec3 after = {gsl_vector_get(x, 0), gsl_vector_get(x, 1), gsl_vector_get(x, 2)};
    std::fprintf(fout, "  optimization changed Euler angles by (%15.10f, %15.10f, %15.10f) (deg.)\n", (after[0] - before[0]) * toDegrees,
                 (after[1] - before[1]) * toDegrees, (after[2] - before[2]) * toDegrees);
    pattern->EulerAngles = after;
    std::fprintf(fout, "after minimization, Euler angles are (%15.10f, %15.10f, %15.10f) (deg.)\n", after[0] * toDegrees, after[1] * toDegrees,
                 after[2] * toDegrees);
    // Must follow the assignment of EulerAngles, from which the errors are computed.
    recomputeErrors(*pattern);
    return status;
}

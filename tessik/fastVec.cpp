#include "tessik/fastVec.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

// ---- Vector kernels ----
// Plain loops: a BLAS would not do, since its axpy skips a zero scalar (losing the NaN marks of
// claimed reflections) and its index of the maximum compares absolute values.

double vDSP_maxvD(std::span<const double> a)
{
    double max;
    std::size_t index;
    vDSP_maxviD(a, max, index);
    return max;
}

bool vDSP_maxviD(std::span<const double> a, double& max, std::size_t& index)
{
    max = -std::numeric_limits<double>::infinity();
    index = a.size();
    for (std::size_t m = 0; m < a.size(); ++m) {
        if (std::isnan(a[m]))
            continue;
        if (index == a.size() || a[m] > max) {
            max = a[m];
            index = m;
        }
    }
    return index != a.size();
}

void vDSP_vclrD(std::span<double> a)
{
    for (double& x : a)
        x = 0.0;
}

void vDSP_vsmaD(std::span<const double> a, double b, std::span<const double> c, std::span<double> d)
{
    for (std::size_t m = 0; m < d.size(); ++m)
        d[m] = a[m] * b + c[m];
}

double dotprD(std::span<const double> a, std::span<const double> b)
{
    double sum = 0.0;
    for (std::size_t m = 0; m < a.size(); ++m)
        sum += a[m] * b[m];
    return sum;
}

// ---- Floating-point mode ----

std::fenv_t SetMathEnvironment(std::fenv_t next)
{
    std::fenv_t previous;
    if (std::fegetenv(&previous) != 0) {
        std::fprintf(stderr, "Error, fegetenv returned non-zero.\n");
        std::exit(1);
    }
    if (std::fesetenv(&next) != 0) {
        std::fprintf(stderr, "Error, fesetenv returned non-zero.\n");
        std::exit(1);
    }
    return previous;
}

std::fenv_t denormalsFlushedEnvironment()
{
    // x86-64: the x87 control word of the default environment (every exception masked, round to
    // nearest, extended precision) and the SSE control register, which does the double arithmetic,
    // with flush-to-zero (bit 15) and denormals-are-zero (bit 6) set.
    std::fenv_t env{};
    env.__control_word = 0x037f;
    env.__tags = 0xffff;
    env.__mxcsr = 0x1f80 | 0x8000 | 0x0040;
    return env;
}

// ---- Pair search ----

double indexOneGrain(double tol, std::span<const Vec3> Qhat, std::span<const double> intens, std::span<const Vec3> Gmhat,
                     std::span<const double> GmLen, Mat33& R)
{
#ifdef LAUE_REFERENCE_SEARCH
    return indexOneGrainReference(tol, Qhat, intens, Gmhat, GmLen, R);
#else
    return indexOneGrainFast(tol, Qhat, intens, Gmhat, GmLen, R);
#endif
}

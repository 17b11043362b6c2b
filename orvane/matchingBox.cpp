#include "orvane/matchingBox.h"

#include <algorithm>
#include <cmath>

namespace {

Vec3 asVector(long h, long k, long l)
{
    return {double(h), double(k), double(l)};
}

// The triple is taken when it lies closer to the spot than the best so far and below the limit;
// the geometry is cheap, the structure factor is not, so it is asked only then.
void considerTriple(const crystalStructure& lattice, const Mat33& M, const Vec3& Ghat, double Gmax, long h, long k, long l, double& best,
                    std::array<int, 3>& hkl)
{
    Vec3 G;
    MatrixMultiply31(M, asVector(h, k, l), G);
    const double g = normalize3(G);
    const double c = dot3(Ghat, G);
    if (c > best && g < Gmax && allowedHKL(lattice, h, k, l)) {
        best = c;
        hkl = {int(h), int(k), int(l)};
    }
}

// The part of m across the unit vector u.
Vec3 across(const Vec3& m, const Vec3& u)
{
    const double t = dot3(m, u);
    return {m[0] - t * u[0], m[1] - t * u[1], m[2] - t * u[2]};
}

// The h of the row h q0 + w (q0 and w across the spot's ray) whose points lie within radius of
// the ray: [low, high], empty when low > high. One more h on each side absorbs the rounding.
void rowOfHNearTheRay(const Vec3& q0, const Vec3& w, double radius, long hmax, long& low, long& high)
{
    low = -hmax;
    high = hmax;
    const double q0len = std::sqrt(dot3(q0, q0));
    if (q0len * double(2 * hmax + 1) <= radius) {
        // Along the whole row the distance changes by less than the radius.
        if (std::sqrt(dot3(w, w)) > radius + q0len * double(hmax))
            low = hmax + 1;
        return;
    }
    const double hStar = -dot3(q0, w) / (q0len * q0len);
    const Vec3 nearest = {w[0] + hStar * q0[0], w[1] + hStar * q0[1], w[2] + hStar * q0[2]};
    const double dmin = std::sqrt(dot3(nearest, nearest));
    if (dmin > radius) {
        low = hmax + 1;
        return;
    }
    const double halfWidth = std::sqrt(radius * radius - dmin * dmin) / q0len;
    low = long(std::max(double(-hmax), std::floor(hStar - halfWidth) - 1.0));
    high = long(std::min(double(hmax), std::ceil(hStar + halfWidth) + 1.0));
}


} // namespace

namespace referenceSearch {

void searchMatchingBox(const crystalStructure& lattice, const Mat33& M, const Vec3& Ghat, double Gmax, double, const std::array<long, 3>& bound,
                       double& best, std::array<int, 3>& hkl)
{
    for (long l = -bound[2]; l <= bound[2]; ++l)
        for (long k = -bound[1]; k <= bound[1]; ++k)
            for (long h = -bound[0]; h <= bound[0]; ++h) {
                if (!allowedHKL(lattice, h, k, l))
                    continue;
                Vec3 G;
                MatrixMultiply31(M, asVector(h, k, l), G);
                const double g = normalize3(G);
                const double c = dot3(Ghat, G);
                if (c > best && g < Gmax) {
                    best = c;
                    hkl = {int(h), int(k), int(l)};
                }
            }
}

} // namespace referenceSearch

namespace fastSearch {

// Only triples whose direction can lie within the tolerance of the spot can win: at |G| < Gmax
// they lie within Gmax sin(tolerance) of the spot's ray. The rows (k, l) are walked in the box's
// order and each only over the h near the ray, so the first of equal cosines is the same triple.
// The margin of the radius (1e-5 Gmax) covers a cosine that rounding puts above the limit.
void searchMatchingBox(const crystalStructure& lattice, const Mat33& M, const Vec3& Ghat, double Gmax, double angleTolerance,
                       const std::array<long, 3>& bound, double& best, std::array<int, 3>& hkl)
{
    const double tolerance = std::fabs(angleTolerance);
    const double radius = Gmax * ((tolerance < M_PI / 2.0 ? std::sin(tolerance) : 1.0) + 1e-5);
    Vec3 q[3];
    for (int c = 0; c < 3; ++c)
        q[c] = across({M[0][std::size_t(c)], M[1][std::size_t(c)], M[2][std::size_t(c)]}, Ghat);
    for (long l = -bound[2]; l <= bound[2]; ++l)
        for (long k = -bound[1]; k <= bound[1]; ++k) {
            const Vec3 w = {double(k) * q[1][0] + double(l) * q[2][0], double(k) * q[1][1] + double(l) * q[2][1],
                            double(k) * q[1][2] + double(l) * q[2][2]};
            long low, high;
            rowOfHNearTheRay(q[0], w, radius, bound[0], low, high);
            for (long h = low; h <= high; ++h)
                considerTriple(lattice, M, Ghat, Gmax, h, k, l, best, hkl);
        }
}

} // namespace fastSearch

#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <utility>

// A 3-vector (x, y, z) and a 3x3 matrix stored by rows, m[row][col]; matrices act on column vectors.
using Vec3 = std::array<double, 3>;
using Mat33 = std::array<Vec3, 3>;

inline constexpr Mat33 identity33 = {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};

inline double dot3(const Vec3& a, const Vec3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// out = a x b; out may be a or b.
inline void cross(const Vec3& a, const Vec3& b, Vec3& out)
{
    const double x = a[1] * b[2] - a[2] * b[1];
    const double y = a[2] * b[0] - a[0] * b[2];
    const double z = a[0] * b[1] - a[1] * b[0];
    out = {x, y, z};
}

// out = m.v; out may be v.
inline void MatrixMultiply31(const Mat33& m, const Vec3& v, Vec3& out)
{
    const double x = m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2];
    const double y = m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2];
    const double z = m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2];
    out = {x, y, z};
}

// c = a.b; c may be a or b.
inline void MatrixMultiply33(const Mat33& a, const Mat33& b, Mat33& c)
{
    Mat33 product;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            product[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    c = product;
}

// Divides v by its length in place and returns the length it had (the zero vector becomes NaN).
double normalize3(Vec3& v);
void vector3cons(Vec3& v, double s);
// Sum of the absolute differences of the components.
double diff3(const Vec3& a, const Vec3& b);

void MatrixCopy33(Mat33& dest, const Mat33& src);
void MatrixTranspose33(Mat33& m);
double determinant33(const Mat33& m);
// 0 when m was replaced by its inverse; 1, with m unchanged, when det m < 1e-13 (negative ones too)
// or is not a finite number.
int matrixInvert33(Mat33& m);
// Sum over the nine elements of |a_ij - b_ij|.
double matsDelta(const Mat33& a, const Mat33& b);

// The frame rotations: they turn the coordinate frame by t about z or y.
void MatrixRz(Mat33& m, double t);
void MatrixRy(Mat33& m, double t);
// m = Rz(gamma).Ry(beta).Rz(alpha); lab G = EulerMatrix.recip.hkl.
void EulerMatrix(double alpha, double beta, double gamma, Mat33& m);
void rot2EulerAngles(const Mat33& m, double& alpha, double& beta, double& gamma);
// The active right-handed rotation by angle about axis; a NaN angle takes |axis| (a rotation vector).
void rotationMatAboutAxis(const Vec3& axis, double angle, Mat33& r);

// The index of the direction of G closest to v: the largest dot product, above -1, the first of
// equal ones; -1 when there is none (a NaN v matches nothing).
long indexOfClosestDirection(const Vec3& v, std::span<const Vec3> G);

// Greatest common factor of |a|, |b|, |c|; 0 when all are 0, 2^30 for INT_MIN and zeros (2^31 is no int).
int gcf(int a, int b, int c);

// Drops the first k elements by moving the rest to the front; storage and the caller's count stay.
// To delete element m of an array of N, pass the span from m on (N - m elements) and k = 1.
template <typename T>
void DeletePoints(std::span<T> elements, std::size_t k)
{
    if (k >= 1 && k < elements.size()) {
        for (std::size_t i = k; i < elements.size(); ++i)
            elements[i - k] = std::move(elements[i]);
    }
}

// Elapsed time as hours:minutes:seconds with places (0..10) decimals, e.g. "01:02:05.50".
std::string num2sexigesmal(double seconds, long places);

#include "crystal/mathUtil.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

double normalize3(Vec3& v)
{
    const double length = std::sqrt(dot3(v, v));
    for (double& component : v)
        component /= length;
    return length;
}

void vector3cons(Vec3& v, double s)
{
    for (double& component : v)
        component *= s;
}

double diff3(const Vec3& a, const Vec3& b)
{
    return std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]);
}

void MatrixCopy33(Mat33& dest, const Mat33& src)
{
    dest = src;
}

void MatrixTranspose33(Mat33& m)
{
    std::swap(m[0][1], m[1][0]);
    std::swap(m[0][2], m[2][0]);
    std::swap(m[1][2], m[2][1]);
}

double determinant33(const Mat33& m)
{
    return m[0][0] * (m[1][1] * m[2][2] - m[2][1] * m[1][2])
         - m[1][0] * (m[0][1] * m[2][2] - m[2][1] * m[0][2])
         + m[2][0] * (m[0][1] * m[1][2] - m[1][1] * m[0][2]);
}

int matrixInvert33(Mat33& m)
{
    const double d = determinant33(m);
    // A NaN or infinite determinant is no number to divide by: it would fill m with NaN.
    if (!(d >= 1e-13 && std::isfinite(d)))
        return 1;
    const Mat33 a = m;
    // Element [i][j] of the inverse is the cofactor of [j][i] over the determinant.
    m[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / d;
    m[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / d;
    m[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / d;
    m[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / d;
    m[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / d;
    m[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / d;
    m[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / d;
    m[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / d;
    m[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / d;
    return 0;
}

double matsDelta(const Mat33& a, const Mat33& b)
{
    double sum = 0.0;
    for (int i = 0; i < 3; ++i)
        sum += diff3(a[i], b[i]);
    return sum;
}

void MatrixRz(Mat33& m, double t)
{
    const double c = std::cos(t);
    const double s = std::sin(t);
    m = {{{c, s, 0.0}, {-s, c, 0.0}, {0.0, 0.0, 1.0}}};
}

void MatrixRy(Mat33& m, double t)
{
    const double c = std::cos(t);
    const double s = std::sin(t);
    m = {{{c, 0.0, -s}, {0.0, 1.0, 0.0}, {s, 0.0, c}}};
}

void EulerMatrix(double alpha, double beta, double gamma, Mat33& m)
{
    const double ca = std::cos(alpha), sa = std::sin(alpha);
    const double cb = std::cos(beta), sb = std::sin(beta);
    if (gamma == 0.0) {
        // The callers that turn one direction onto +z pass gamma = 0; spare them two trigonometric calls.
        m[0] = {cb * ca, cb * sa, -sb};
        m[1] = {-sa, ca, 0.0};
    } else {
        const double cg = std::cos(gamma), sg = std::sin(gamma);
        m[0] = {cg * cb * ca - sg * sa, cg * cb * sa + sg * ca, -cg * sb};
        m[1] = {-sg * cb * ca - cg * sa, -sg * cb * sa + cg * ca, sg * sb};
    }
    m[2] = {sb * ca, sb * sa, cb};
}

void rot2EulerAngles(const Mat33& m, double& alpha, double& beta, double& gamma)
{
    Vec3 v = {m[0][2], m[1][2], m[2][2]};
    normalize3(v);
    beta = std::acos(v[2]);
    // At the poles v_x and v_y are rounding noise; alpha then takes up the rest of the turn about z,
    // so EulerMatrix(alpha, beta, gamma) still reproduces m.
    gamma = M_PI - std::atan2(v[1], v[0]);
    Mat33 rz, ry, t;
    MatrixRz(rz, -gamma);
    MatrixRy(ry, -beta);
    MatrixMultiply33(rz, m, t);
    MatrixMultiply33(ry, t, t);
    alpha = std::atan2(t[0][1], t[0][0]);
}

void rotationMatAboutAxis(const Vec3& axis, double angle, Mat33& r)
{
    const double length = std::sqrt(dot3(axis, axis));
    if (std::isnan(angle))
        angle = length;
    if (angle == 0.0) {
        r = identity33;
        return;
    }
    const double nx = axis[0] / length, ny = axis[1] / length, nz = axis[2] / length;
    const double c = std::cos(angle), s = std::sin(angle), omc = 1.0 - c;
    r[0] = {c + nx * nx * omc, nx * ny * omc - nz * s, nx * nz * omc + ny * s};
    r[1] = {nx * ny * omc + nz * s, c + ny * ny * omc, ny * nz * omc - nx * s};
    r[2] = {nx * nz * omc - ny * s, ny * nz * omc + nx * s, c + nz * nz * omc};
}

long indexOfClosestDirection(const Vec3& v, std::span<const Vec3> G)
{
    double best = -1.0;
    long index = -1;
    for (std::size_t i = 0; i < G.size(); ++i) {
        const double d = dot3(v, G[i]);
        if (d > best) {
            best = d;
            index = long(i);
        }
    }
    return index;
}

int gcf(int a, int b, int c)
{
    // In long, so that the magnitude of INT_MIN is representable.
    const long factor = std::gcd(std::gcd(std::labs(long{a}), std::labs(long{b})), std::labs(long{c}));
    // Only INT_MIN and zeros have 2^31 as their greatest common factor; the greatest that an int
    // holds is then 2^30.
    return factor > INT_MAX ? 1 << 30 : static_cast<int>(factor);
}

std::string num2sexigesmal(double seconds, long places)
{
    places = std::clamp(places, 0L, 10L);
    const bool negative = seconds < 0.0;
    const double magnitude = std::fabs(seconds);
    std::string text = negative ? "-" : "";
    if (!std::isfinite(magnitude))
        return text + (std::isnan(magnitude) ? "nan" : "inf");

    // Whole seconds stay in a double: converting a huge value to an integer would be undefined.
    // Below 2^53 every step is exact, so the fields equal those of integer arithmetic.
    const double whole = std::trunc(magnitude);
    const double withinHour = std::fmod(whole, 3600.0);
    const double hours = (whole - withinHour) / 3600.0;
    const int minutes = static_cast<int>(withinHour) / 60;
    const int secs = static_cast<int>(withinHour) % 60;

    // The fraction is rounded on its own (0.999 with two places gives ".00", with no carry);
    // its leading zero is dropped.
    char fraction[32];
    std::snprintf(fraction, sizeof fraction, "%.*f", static_cast<int>(places), std::fmod(magnitude, 1.0));

    char buf[400];
    std::snprintf(buf, sizeof buf, "%02.0f:%02d:%02d%s", hours, minutes, secs, fraction + 1);
    return text + buf;
}

#include "tessik/mathUtil.h"

#include <algorithm>
#include <cmath>

namespace {

// Below this sine the trace fixes the angle poorly (acos loses half its digits near 0 and 180
// degrees), and near 180 degrees the antisymmetric part, of length 2 sin(angle), is too short to
// give the axis: there the angle comes from sine and cosine together, the axis of a near half-turn
// from the symmetric part.
constexpr double smallSine = 1e-3;
// The antisymmetric part of a half-turn built with rounding is a few 1e-16 long and has no sign.
constexpr double antisymmetricRounding = 1e-14;

// Each column scaled to unit length, so that a scaled rotation gives the same answer.
Mat33 unitColumns(Mat33 n)
{
    for (int col = 0; col < 3; ++col) {
        const double length = std::sqrt(n[0][col] * n[0][col] + n[1][col] * n[1][col] + n[2][col] * n[2][col]);
        for (int row = 0; row < 3; ++row)
            n[row][col] /= length;
    }
    return n;
}

// The vector part of the antisymmetric half of n, times 2: 2 sin(angle) times the axis of n^T.
Vec3 antisymmetricPart(const Mat33& n)
{
    return {n[1][2] - n[2][1], n[2][0] - n[0][2], n[0][1] - n[1][0]};
}

void negate(Vec3& v)
{
    for (double& x : v)
        x = -x;
}

Vec3 unitVector(Vec3 v)
{
    normalize3(v);
    return v;
}

// n + n^T - (trace - 1) I = 2 (1 - cos) u u^T: its column of the largest diagonal element is u
// times its largest component, well conditioned for every axis near a half-turn. The sign is that
// of 180 degrees (z >= 0, the largest component positive when z is 0) unless the antisymmetric
// part rises above rounding and points the other way.
Vec3 nearHalfTurnAxis(const Mat33& n, double cosine, const Vec3& antisymmetric)
{
    int largest = 0;
    for (int i = 1; i < 3; ++i) {
        if (n[i][i] > n[largest][largest])
            largest = i;
    }
    Vec3 axis;
    for (int i = 0; i < 3; ++i)
        axis[i] = n[i][largest] + n[largest][i];
    axis[largest] -= 2.0 * cosine;
    normalize3(axis);
    if (axis[2] < 0.0)
        negate(axis);
    if (dot3(axis, antisymmetric) < -antisymmetricRounding)
        negate(axis);
    for (double& x : axis) {
        if (x == 0.0)
            x = 0.0; // +0: the index file prints the sign of a zero
    }
    return axis;
}

} // namespace

double axisOfMatrix(const Mat33& R, Vec3& axis)
{
    const Mat33 n = unitColumns(R);
    const double c = (n[0][0] + n[1][1] + n[2][2] - 1.0) / 2.0;
    const Vec3 antisymmetric = antisymmetricPart(n);
    if (std::isnan(c)) {
        axis = unitVector(antisymmetric);
        return 0.0;
    }
    const double sine = std::sqrt(dot3(antisymmetric, antisymmetric)) / 2.0;
    if (!(sine < smallSine)) {
        axis = unitVector(antisymmetric);
        return std::acos(std::clamp(c, -1.0, 1.0)) * 180.0 / M_PI;
    }
    axis = c < 0.0 ? nearHalfTurnAxis(n, c, antisymmetric) : unitVector(antisymmetric);
    return std::atan2(sine, c) * 180.0 / M_PI;
}

int is33rotation(const Mat33& M)
{
    for (const Vec3& row : M) {
        if (!std::all_of(row.begin(), row.end(), [](double x) { return std::isfinite(x); }))
            return 0;
    }
    Mat33 Mt = M;
    MatrixTranspose33(Mt);
    Mat33 P;
    MatrixMultiply33(M, Mt, P);
    const double det = P[0][0] * (P[1][1] * P[2][2] - P[1][2] * P[2][1]) - P[0][1] * (P[1][0] * P[2][2] - P[1][2] * P[2][0])
        + P[0][2] * (P[1][0] * P[2][1] - P[1][1] * P[2][0]);
    const double trace = P[0][0] + P[1][1] + P[2][2];
    return std::fabs(det - 1.0) > 1e-9 || std::fabs(trace - 3.0) > 1e-9 ? 0 : 1;
}

double rotationAngleOfMat(const Mat33& R)
{
    double x = rotationCosineOfMat(R);
    if (x > 1.0)
        x = 2.0 - x;
    return std::acos(x) * 180.0 / M_PI;
}

double rotationCosineOfMat(const Mat33& R)
{
    return (R[0][0] + R[1][1] + R[2][2] - 1.0) / 2.0;
}

#include "tessik/mathUtil.h"

#include <algorithm>
#include <cmath>

namespace {

// The vector part of the antisymmetric half of n, normalised.
Vec3 antisymmetricAxis(const Mat33& n)
{
    Vec3 axis = {n[1][2] - n[2][1], n[2][0] - n[0][2], n[0][1] - n[1][0]};
    normalize3(axis);
    return axis;
}

// At 180 degrees n = 2 u u^T - I: the diagonal gives |u_i| and the symmetric off-diagonal sums
// 4 u_i u_j the relative signs. They are taken against the largest component, whose sums cannot
// all vanish as they do against a zero z when the axis lies in the x-y plane.
Vec3 halfTurnAxis(const Mat33& n)
{
    Vec3 axis;
    for (int i = 0; i < 3; ++i)
        axis[i] = std::sqrt(std::max(0.0, (n[i][i] + 1.0) / 2.0));
    const int largest = int(std::max_element(axis.begin(), axis.end()) - axis.begin());
    for (int i = 0; i < 3; ++i) {
        if (i != largest && axis[i] > 0.0 && n[i][largest] + n[largest][i] < 0.0)
            axis[i] = -axis[i];
    }
    if (axis[2] < 0.0) {
        for (double& x : axis)
            x = -x;
    }
    normalize3(axis);
    return axis;
}

} // namespace

double axisOfMatrix(const Mat33& R, Vec3& axis)
{
    // Each column scaled to unit length, so that a scaled rotation gives the same answer.
    Mat33 n = R;
    for (int col = 0; col < 3; ++col) {
        const double length = std::sqrt(n[0][col] * n[0][col] + n[1][col] * n[1][col] + n[2][col] * n[2][col]);
        for (int row = 0; row < 3; ++row)
            n[row][col] /= length;
    }
    double c = (n[0][0] + n[1][1] + n[2][2] - 1.0) / 2.0;
    if (c >= 1.0 || std::isnan(c)) {
        c = 1.0;
        axis = antisymmetricAxis(n);
    } else if (c <= -1.0) {
        c = -1.0;
        axis = halfTurnAxis(n);
    } else {
        axis = antisymmetricAxis(n);
    }
    return std::acos(c) * 180.0 / M_PI;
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

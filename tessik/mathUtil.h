#pragma once

// The rotation arithmetic that only the pair-based indexer uses; the rest is crystal/mathUtil.h.

#include "crystal/mathUtil.h"

// Axis and angle (degrees) of R. The axis is that of R^T: for R = rotationMatAboutAxis(n, t) with
// 0 < t < 180 degrees it is -n, so -angle * axis (angle in radians) is R's rotation vector, and
// rotationMatAboutAxis(axis, -angle) rebuilds R to rounding at every angle. A half-turn, to
// rounding, has an axis with a non-negative z; for the exact identity its components are NaN.
double axisOfMatrix(const Mat33& R, Vec3& axis);
// 1 when M.M^T is the identity within 1e-9 in determinant and trace (improper ones included);
// 0 otherwise, and for any element that is not finite.
int is33rotation(const Mat33& M);
// The rotation angle (degrees) from the trace, and its cosine.
double rotationAngleOfMat(const Mat33& R);
double rotationCosineOfMat(const Mat33& R);

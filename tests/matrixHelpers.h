#pragma once

#include "crystal/mathUtil.h"

// Value-returning forms of the in-place matrix operations, for readable expectations.
inline Mat33 product(const Mat33& a, const Mat33& b)
{
    Mat33 c;
    MatrixMultiply33(a, b, c);
    return c;
}

inline Mat33 transposed(Mat33 m)
{
    MatrixTranspose33(m);
    return m;
}

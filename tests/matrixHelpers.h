#pragma once

#include "crystal/mathUtil.h"

#include <random>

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

inline Vec3 unit(Vec3 v)
{
    normalize3(v);
    return v;
}

inline Vec3 turned(const Mat33& m, const Vec3& v)
{
    Vec3 out;
    MatrixMultiply31(m, v, out);
    return out;
}

// A direction drawn uniformly over the sphere.
inline Vec3 randomUnit(std::mt19937_64& engine)
{
    std::normal_distribution<double> normal;
    return unit({normal(engine), normal(engine), normal(engine)});
}

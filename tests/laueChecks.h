#pragma once

// Checks of an indexing result against the truth of a simulated pattern: orientations compared up
// to the crystal's symmetry, hkl up to symmetry and harmonics.

#include "crystal/lattice.h"
#include "crystal/mathUtil.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

// The proper rotations S (crystal Cartesian frame) that map the crystal's set of reflections onto
// itself: for an operation W of the space group, hkl -> W^T hkl turns G by recip W^T recip^-1; an
// improper one is taken with the inversion, since a Laue pattern is centrosymmetric (Friedel).
inline std::vector<Mat33> properLaueRotations(const crystalStructure& lattice)
{
    Mat33 recipInverse = lattice.recip;
    if (matrixInvert33(recipInverse) != 0)
        return {identity33};
    std::vector<Mat33> rotations;
    for (const Mat33& W : lattice.equiv.equivXYZM) {
        Mat33 Wt = W;
        MatrixTranspose33(Wt);
        Mat33 S;
        MatrixMultiply33(lattice.recip, Wt, S);
        MatrixMultiply33(S, recipInverse, S);
        if (determinant33(S) < 0.0) {
            for (Vec3& row : S)
                for (double& x : row)
                    x = -x;
        }
        rotations.push_back(S);
    }
    if (rotations.empty())
        rotations.push_back(identity33);
    return rotations;
}

// The smallest rotation angle (degrees) that carries orientation a onto b, over the crystal's
// symmetry; a and b carry crystal directions into the lab frame (lab G = R.recip.hkl). The angle
// comes from both the trace and the antisymmetric part of the rotation: the cosine alone loses
// small angles to rounding (an index file's seven decimals make 0.002 degree look like 0.018).
inline double misorientationDeg(const Mat33& a, const Mat33& b, const crystalStructure& lattice)
{
    Mat33 at = a;
    MatrixTranspose33(at);
    Mat33 m; // a^T b
    MatrixMultiply33(at, b, m);
    double best = 180.0;
    for (const Mat33& S : properLaueRotations(lattice)) {
        Mat33 st = S;
        MatrixTranspose33(st);
        Mat33 d; // S^T a^T b
        MatrixMultiply33(st, m, d);
        const double cosine = (d[0][0] + d[1][1] + d[2][2] - 1.0) / 2.0;
        const Vec3 axis = {d[2][1] - d[1][2], d[0][2] - d[2][0], d[1][0] - d[0][1]};
        const double sine = std::sqrt(dot3(axis, axis)) / 2.0;
        best = std::min(best, std::atan2(sine, cosine) * 180.0 / M_PI);
    }
    return best;
}

// Whether the found hkl of a spot (in the found orientation) is the truth's hkl (in the truth's
// orientation), up to symmetry and harmonics: the truth's lab G, taken back into the found crystal
// frame, must point along the found hkl.
inline bool sameReflection(const Mat33& foundR, const std::array<int, 3>& foundHkl, const Mat33& truthR, const std::array<int, 3>& truthHkl,
                           const crystalStructure& lattice, double cosTolerance = 1.0 - 1e-6)
{
    Vec3 G;
    MatrixMultiply31(lattice.recip, {double(truthHkl[0]), double(truthHkl[1]), double(truthHkl[2])}, G);
    MatrixMultiply31(truthR, G, G);
    Mat33 back = foundR;
    MatrixTranspose33(back);
    MatrixMultiply31(back, G, G); // the truth's G in the found crystal frame
    Vec3 found;
    MatrixMultiply31(lattice.recip, {double(foundHkl[0]), double(foundHkl[1]), double(foundHkl[2])}, found);
    normalize3(G);
    normalize3(found);
    return dot3(G, found) > cosTolerance;
}

// The small hkl (indices up to 3) whose reflection in grain R lies closest to the scattering vector
// of the detector centre at twoThetaDeg from the beam (turned toward +y): the preferred hkl a user
// gives the programs.
inline std::array<int, 3> centreHkl(const crystalStructure& lattice, const Mat33& R, double twoThetaDeg)
{
    const double t = twoThetaDeg * M_PI / 180.0;
    Vec3 centre = {0.0, std::sin(t), std::cos(t) - 1.0}; // k_out - k_in
    normalize3(centre);
    std::array<int, 3> best{};
    double bestCos = -2.0;
    for (int h = -3; h <= 3; ++h)
        for (int k = -3; k <= 3; ++k)
            for (int l = -3; l <= 3; ++l) {
                if (gcf(h, k, l) != 1)
                    continue;
                Vec3 G;
                MatrixMultiply31(lattice.recip, {double(h), double(k), double(l)}, G);
                MatrixMultiply31(R, G, G);
                normalize3(G);
                if (dot3(G, centre) > bestCos) {
                    bestCos = dot3(G, centre);
                    best = {h, k, l};
                }
            }
    return best;
}

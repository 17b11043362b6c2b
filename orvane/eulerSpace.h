#pragma once

// The Euler-space accumulator of orvane's search: a grid of counts over the Euler angles that the
// candidate orientations vote in, its zoom, its fill and the four ways of finding its peak.

#include "orvane/EulerTestFaster.h"

#include "crystal/mathUtil.h"

#include <cstddef>
#include <span>
#include <vector>

// A grid of counts over the Euler angles (alpha, beta, gamma): cell (i, j, k) stands for the
// angles DimStart + (i, j, k) * DimDelta and collects the candidates within half a cell of them.
struct EulerSpace {
    long N1 = 0; // cells along alpha
    long N2 = 0; // along beta
    long N3 = 0; // along gamma
    Vec3 DimStart{};      // angle of cell 0 per axis, radians
    Vec3 DimDelta{};      // cell width per axis, radians
    std::vector<long> space; // N1 x N2 x N3 counts, [alpha cell][beta cell][gamma cell]

    long& at(long i, long j, long k) { return space[std::size_t((i * N2 + j) * N3 + k)]; }
    long at(long i, long j, long k) const { return space[std::size_t((i * N2 + j) * N3 + k)]; }
};

// Narrows every cell by mag and centres the grid on centre (radians). 0 done; 1, with a message and
// the grid unchanged, for a centre outside the grid.
int magnifyEulerSpace(EulerSpace& grid, const Vec3& centre, double mag);

// Clears the counts and counts every candidate not withdrawn. Returns 0.
long EulerSpaceFromSpotsFast(EulerSpace& grid, std::span<const EulerCandidate> AllEulerAngles);

// The peak position (radians) into centre by type: 1 the densest cell, 2 the centre of mass of the
// grid, 3 that of a box about the densest cell, 4 that of the peak's core. Returns the largest
// count, or 1 with a message for a grid without counts or another type.
long PeakInHough(EulerSpace& grid, Vec3& centre, int type);

// The largest count and its cell (the first in index order of equal ones); each output may be
// null. 0, with a message, for a grid without counts.
long FindMaxIn3d(const EulerSpace& grid, long* i, long* j, long* k);

// centre := the count-weighted centre (radians) of the grid (halfWidth < 0) or of the box of
// halfWidth cells about the cell given in centre as indices.
void vectorCOM(const EulerSpace& grid, Vec3& centre, double halfWidth);

// The largest count on the six faces of the cube of half-width h about cell (i, j, k), clipped to
// the grid.
long maxOnCubeFace(const EulerSpace& grid, long i, long j, long k, long h);

// The smallest dot product of two of the unit vectors v; 1 for fewer than two.
double dotOfBiggestAngle(std::span<const Vec3> v);

#pragma once

// orvane's search and run: the Euler-space accumulator and its peak, the search loop that finds
// the grains of one pattern, the matching of spots to hkl, and the run driver with its report and
// index file.

#include "orvane/EulerTestFaster.h"

#include "crystal/lattice.h"
#include "crystal/mathUtil.h"
#include "crystal/readFiles.h"

#include <array>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// ---- Euler-space accumulator and peak search ----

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

// ---- Spot matching and pattern clean-up ----

// The allowed hkl whose direction M.hkl lies closest to Ghat, within angleTolerance and with |G|
// below the limit that keVmax sets at Ghat's Bragg angle; M = EulerMatrix(alpha, beta, gamma).recip.
// Returns the angle (radians) between them, or NaN when none qualifies (hkl then 0 0 0, or
// untouched for a spot that cannot diffract).
double FromGvecFindBestHKL(const Vec3& Ghat, const crystalStructure& lattice, const Mat33& M, std::array<int, 3>& hkl, double keVmax,
                           double angleTolerance);

// hkl := its lowest allowed order; keV and intens: the energy and calculated intensity of that
// reflection seen along Ghat.
void reflectionProperties(const Vec3& Ghat, std::array<int, 3>& hkl, const crystalStructure& lattice, double& keV, double& intens);

// Removes entries of equal hkl, keeping of each pair the one with the smaller error (the later one
// of equal errors). Returns Ni after the first removal, or Ni when nothing was removed.
long removeDuplicatesFromPattern(patternStructure& pattern);

// The sum of the intensities times Ni^2, or Ni when the sum is not above 0.
double goodNessOfPattern(const patternStructure& pattern);

// The entries in ascending |recip.hkl|, equal lengths in their order; prints them on fout.
// 0, or 1 with a message and the order unchanged when the work records cannot be made.
int reSortPattern(patternStructure& pattern);

// hkl divided by its greatest common factor.
void lowestOrderHKLint(std::array<int, 3>& hkl);

// ---- Pattern search ----

using fitPatterns = std::array<patternStructure, MAX_GRAINS_PER_PATTERN>;

// Finds up to MAX_GRAINS_PER_PATTERN grains in the measured unit vectors GhatSpots with an
// accumulator of 2 size x size x 2 size cells: fitPattern[0 .. Nfound-1], ranked by goodness.
// 0 on success (also when no reflection can be calculated, leaving Nfound as it was); 1 for an
// illegal size, no spot, a single spot, a keVmaxTest whose matching box cannot be sized, or a
// failed allocation; the negative result of a dot list that cannot be made.
int OrientFast(long size, const std::array<int, 3>& hkl0, const crystalStructure& lattice, std::span<const Vec3> GhatSpots, long& Nfound,
               double keVmaxCalc, double keVmaxTest, double angleTolerance, double cone, fitPatterns& fitPattern);

// ---- Index file ----

// What the index file records of one run.
struct indexFileRun {
    std::string peakFile;
    double keVmaxCalc = 0.0, keVmaxTest = 0.0; // keV
    double angleTolerance = 0.0, cone = 0.0;   // radians
    std::array<int, 3> hkl0 = {0, 0, 1};
    long Nfound = 0, Nindexed = 0, Ndata = 0;
    double seconds = 0.0;             // processor time of the search and the refinement
    std::string_view headerBuf;       // the peak file's "$" header lines, empty after a plain file
    std::span<const patternStructure> patterns; // the grains, ranked by goodness
    std::span<const double> stdDevErr;          // their rms angular errors, radians
};

// Writes the index file on an open stream (left open).
void writeIndexFile(std::FILE* file, const indexFileRun& run);

// ---- Run driver ----

// The index of the measured unit vector closest to the direction of M.hkl (the first of equal
// ones), or -1 when none is closer than the opposite direction.
long FindClosestMeasuredG(const Mat33& M, const std::array<int, 3>& hkl, std::span<const Vec3> G);

// One indexing run: reads the peak file fname (tagged, or else plain), searches for grains,
// refines them, reports on fout and writes the index file out. Angles in radians. Returns 0, 1 on
// an error, the search's own failure result, or the status of the last refinement (its iteration
// limit counted as 0); an index file that cannot be opened ends the process with status 1.
int testOrientFast(const std::string& fname, const std::string& out, double keVmaxCalc, double keVmaxTest, double angleTolerance,
                   const std::array<int, 3>& hkl0, double cone, long maxData);

#pragma once

// orvane's search and run: the search loop that finds the grains of one pattern in the
// Euler-space accumulator (eulerSpace.h), the matching of spots to hkl, and the run driver with
// its report and index file.

#include "orvane/EulerTestFaster.h"
#include "orvane/eulerSpace.h"

#include "crystal/lattice.h"
#include "crystal/mathUtil.h"
#include "crystal/readFiles.h"

#include <array>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
// an error (an index file that cannot be written among them), the search's own failure result, or
// the status of the last refinement (its iteration limit counted as 0); an index file that cannot
// be opened ends the process with status 1.
int testOrientFast(const std::string& fname, const std::string& out, double keVmaxCalc, double keVmaxTest, double angleTolerance,
                   const std::array<int, 3>& hkl0, double cone, long maxData);

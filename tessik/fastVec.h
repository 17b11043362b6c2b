#pragma once

// The run driver, grain loop and pair search of the pair-based indexer, with the vector kernels
// and the floating-point mode that the search runs in.

#include "crystal/lattice.h"
#include "crystal/mathUtil.h"
#include "crystal/readFiles.h"
#include "tessik/tessik_Misc.h"

#include <array>
#include <cfenv>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

// ---- Vector kernels (double precision, unit stride) ----

// The largest element that is a number; -infinity when there is none.
double vDSP_maxvD(std::span<const double> a);
// The largest element that is a number and its index, the lowest of equal ones; NaN never wins.
// False, with max -infinity and index a.size(), when no element is a number (no match).
bool vDSP_maxviD(std::span<const double> a, double& max, std::size_t& index);
// Every element set to 0.
void vDSP_vclrD(std::span<double> a);
// d[m] = a[m] b + c[m] for every m, NaN kept also for b = 0; c and d may be the same vector.
void vDSP_vsmaD(std::span<const double> a, double b, std::span<const double> c, std::span<double> d);
// Sum of a[m] b[m] in index order.
double dotprD(std::span<const double> a, std::span<const double> b);

// ---- Floating-point mode ----

// Installs next and returns the environment in force before; a failure of either the read or the
// switch ends the process with status 1 after its message.
std::fenv_t SetMathEnvironment(std::fenv_t next);
// The default environment (round to nearest, exceptions masked, no flags) with denormal results
// flushed to zero and denormal operands taken as zero.
std::fenv_t denormalsFlushedEnvironment();

// Runs its scope with denormals flushed to zero and restores the previous mode on every way out.
class denormalsFlushedScope {
public:
    denormalsFlushedScope() : previous_(SetMathEnvironment(denormalsFlushedEnvironment())) {}
    ~denormalsFlushedScope() { SetMathEnvironment(previous_); }
    denormalsFlushedScope(const denormalsFlushedScope&) = delete;
    denormalsFlushedScope& operator=(const denormalsFlushedScope&) = delete;

private:
    std::fenv_t previous_;
};

// ---- Pair search ----

// indexOneGrain result when memory ran out (after the message): no grain can be told from it.
inline constexpr double pairSearchFailed = -1.0;

// The rotation R (lab G = R.Gmhat) that best explains the measured spots: every ordered pair of
// spots matched with every ordered pair of table reflections of the same angle within tol
// (radians) gives a candidate, scored by the spots it turns within tol of an unclaimed table
// direction, each weighted by its intensity and the relative length of that reflection. Among
// equal scores the first candidate wins (spots i, then j, then table pairs by angle, j, k).
// Returns the best score, writing R only when it is above 0; 0 when no candidate scored;
// pairSearchFailed.
double indexOneGrain(double tol, std::span<const Vec3> Qhat, std::span<const double> intens, std::span<const Vec3> Gmhat,
                     std::span<const double> GmLen, Mat33& R);
// The two forms of the search, with identical results: the straightforward one, which scores every
// candidate against the whole table with the vector kernels, and the fast one. indexOneGrain is
// the fast one unless LAUE_REFERENCE_SEARCH is defined.
double indexOneGrainReference(double tol, std::span<const Vec3> Qhat, std::span<const double> intens, std::span<const Vec3> Gmhat,
                              std::span<const double> GmLen, Mat33& R);
double indexOneGrainFast(double tol, std::span<const Vec3> Qhat, std::span<const double> intens, std::span<const Vec3> Gmhat,
                         std::span<const double> GmLen, Mat33& R);

// ---- Grain loop ----

// Divides the calculated intensities of a grain's reflections by the largest of them (all of them
// 0 stay 0) and returns the grain's goodness: S n^2 with S their sum when S > 0, else n.
double normaliseGrainIntensities(std::vector<double>& intens);

// Finds up to MAX_GRAINS_PER_PATTERN grains in the measured spots, one per pass, each pass
// searching the spots that no pass has taken; patterns[0 .. Nfound-1] are filled and sorted by
// goodness, highest first. 0 when the search ran (also when it found nothing); 1 without spots or
// when memory ran out.
int OrientFast(double keVmaxCalc, double keVmaxTest, double angleTolerance, const hklInt& hkl0, double cone, const crystalStructure& lattice,
               std::span<const Vec3> QhatSpots, std::span<const double> intensSpots, long& Nfound,
               std::array<patternStructure, MAX_GRAINS_PER_PATTERN>& patterns);

// ---- Run driver ----

// The index of the vector of Q closest in direction to M.hkl (largest dot product above -1, the
// first of equal ones); -1 when there is none.
long FindClosestMeasuredQ(const Mat33& M, const hklInt& hkl, std::span<const Vec3> Q);

// One whole indexing run: reads the peak file, finds and refines the grains and writes the index
// file out. Angles in radians, energies in keV. 0 after a clean run, 1 after an error (an index
// file that cannot be written among them), the search's result when it fails, or the status of the
// last refinement (its iteration limit counted as 0); an index file that cannot be opened ends the
// process with status 1.
int testOrientFast(const std::string& fname, const std::string& out, double keVmaxCalc, double keVmaxTest, double angleTolerance,
                   const std::array<int, 3>& hkl0, double cone, long maxData);

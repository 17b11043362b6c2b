#pragma once

// The tables that orvane's search builds once per pattern: the data's Bragg-angle range and
// detector-centre direction, the calculated reflection list, the sorted dot products of all pairs
// of measured spots, and the candidate orientations of every pair of pairs of equal angle.

#include "crystal/lattice.h"
#include "crystal/mathUtil.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <vector>

// Processor seconds since a mark of the C clock.
inline double processorSecondsSince(std::clock_t mark)
{
    return double(std::clock() - mark) / CLOCKS_PER_SEC;
}

bool isFinite(const Mat33& m);

// The hkl box of every reflection with |G| <= Gmax: |h| <= ceil(Gmax |a| / 2 pi), likewise k and l.
// False for a bound that no int holds (Gmax or a cell edge not finite, Gmax below 0, too large) and
// for a box too large to walk (hklBoxWalkable).
bool hklBoxBounds(const crystalStructure& lattice, double Gmax, std::array<long, 3>& bound);

// ---- Reflection list and data geometry ----

// Smallest and largest Bragg angle (radians) of the unit scattering vectors G; 22 to 67 degrees
// when they do not span a range.
void FindMeasuredThetaRange(std::span<const Vec3> G, double& thetaMin, double& thetaMax);

// The unit scattering vector whose reflected beam points along the mean reflected beam of G when
// that beam leaves forward (its unit z above 0.02); otherwise, and without spots, the y axis.
void GvectorToDetectorCenter(std::span<const Vec3> G, Vec3& qdhat);

// The calculated reflections, in the crystal frame, that with hkl0 turned onto qdhat are allowed,
// can diffract, reflect within cone of the beam of hkl0 and whose |G| reflects 4 keV at thetaMin
// up to keVmax at thetaMax; ascending by |G|, the shortest of each direction kept. The three lists
// must be empty on entry (otherwise nothing happens and the result is 1). 0 when the list is
// made, also when no reflection qualifies (Nm = 0); 1, with Nm = 0 and empty lists, for a box too
// large to walk or memory that ran out (each with a message, but for the sort's records).
int MakeAllPossibleGvectors(long& Nm, std::vector<Vec3>& Gmhat, std::vector<double>& GmLen, std::vector<std::array<int, 3>>& hklm,
                            const std::array<int, 3>& hkl0, const crystalStructure& lattice, double cone, double keVmax, double thetaMax,
                            double thetaMin, const Vec3& qdhat);

// "(h k l)" of the highest reflection of a cubic cell reachable at keV and thetaMax.
std::string HighestReachableHKL(const crystalStructure& lattice, double keV, double thetaMax);

// The box of the unit vectors: x lower, x upper, y lower, y upper, z lower, z upper, widened by 5%.
void SetGhatRangeFromDataSpots(std::span<const Vec3> G, std::array<double, 6>& range);

// ---- Dot list and Euler-angle candidates ----

// One ordered pair of distinct measured spots: dot = G[j].G[i].
struct dotListEntry {
    double dot = 0.0;
    std::int32_t i = 0;
    std::int32_t j = 0;
};

// dotList (empty on entry) := all N(N-1) ordered pairs of G, ascending by dot (pairs of equal dot
// in loop order). Returns the count, or -1 with a message.
long MakeDotList(std::span<const Vec3> G, std::vector<dotListEntry>& dotList);

// The index of the first entry from start on whose dot lies in [dot - tol, dot + tol]; -1 when the
// first entry not below the window lies above it, -2 when the entry at start does, -3 when the
// whole list lies below the window, -4 when start is past the end.
long foundDotInList(std::span<const dotListEntry> dotList, long start, double dot, double tol);

// R with R.B0 = A0' and R.B1 in the plane of A0' and A1', where A0' and A1' are A0 and A1 turned
// toward each other by half the difference of the pairs' angles; Em = EulerMatrix(atan2(B0y, B0x),
// acos(B0z), 0), which turns B0 onto +z.
void vecPairs2rotation(const Vec3& A0, const Vec3& A1, const Vec3& B0, const Vec3& B1, const Mat33& Em, Mat33& R);

// A candidate orientation: reflections m1 < m2 of the reflection list seen as spots i and j.
// A negative j marks a candidate withdrawn by the search.
struct EulerCandidate {
    std::int32_t m1 = 0;
    std::int32_t m2 = 0;
    std::int32_t i = 0;
    std::int32_t j = 0;
    double alpha = 0.0;
    double beta = 0.0;
    double gamma = 0.0;
};

// Half-open ranges [low, high) of the three Euler angles (radians).
struct EulerAngleRanges {
    double alphaLow, alphaHigh;
    double betaLow, betaHigh;
    double gammaLow, gammaHigh;
};

// The ranges of the search: alpha in [-(pi + 0.01), pi + 0.01), beta in [-0.01, pi + 0.01),
// gamma in [-0.01, 2 pi + 0.01).
inline constexpr EulerAngleRanges searchRanges = {-3.151592653589793, 3.151592653589793, -0.01, 3.151592653589793, -0.01, 6.293185307179586};

// AllEulerAngles (empty on entry) := the orientations that carry a pair of reflections of Gmhat
// onto a measured pair of the same angle within angleTolerance, inside the ranges; Neuler their
// count. 0 success; 1, with a message and an empty list, when the list cannot be made.
int MakeListOfAllEulerAngles(std::span<const Vec3> GhatSpots, std::span<const dotListEntry> dotList, std::span<const Vec3> Gmhat,
                             std::vector<EulerCandidate>& AllEulerAngles, double angleTolerance, double minDot, const EulerAngleRanges& ranges,
                             long& Neuler);

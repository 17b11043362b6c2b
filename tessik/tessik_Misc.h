#pragma once

// The reflection table of the pair search, and the rotation that carries one pair of directions
// onto another.

#include "crystal/lattice.h"
#include "crystal/mathUtil.h"

#include <array>
#include <vector>

using hklInt = std::array<int, 3>;

// MakeAllPossibleGvectors result when memory ran out or the box of hkl is too large to walk (a
// message names what failed); the three lists are then empty.
inline constexpr long reflectionTableFailed = -1;

// Every allowed reflection within cone (radians) of hkl0 whose |G| lies between the |G| that 4 keV
// reach at a Bragg angle of 22.5 degrees and the one that keVmax reaches at 67.5 degrees, the
// shortest of each direction, ascending by |G| (equal lengths in the order of generation: l, then
// k, then h ascending). Gmhat holds the unit vectors (crystal frame), GmLen |G|, hklm the triples
// as generated. The lists must be empty on entry. Returns their length Nm: 0 when nothing
// qualifies, the lists were not empty, or the crystal has no usable cell; reflectionTableFailed.
long MakeAllPossibleGvectors(std::vector<Vec3>& Gmhat, std::vector<double>& GmLen, std::vector<hklInt>& hklm, const hklInt& hkl0, double cone,
                             double keVmax, const crystalStructure& lattice);

// Energy (keV) and estimated intensity of the reflection hkl seen along the unit lab direction.
void reflectionProperties(const Vec3& direction, const hklInt& hkl, const crystalStructure& lattice, double& keV, double& intens);

// The rotation R that carries g0 (crystal frame) onto q0 (lab frame) and turns g1 into the plane
// of q0 and q1, on the side of q1. 0 when R was built; 1, with R not written, when either pair is
// perpendicular within 1e-9.
int rotationFrom2VecPairs(const Vec3& g0, const Vec3& g1, const Vec3& q0, const Vec3& q1, Mat33& R);

// ---- The parts of rotationFrom2VecPairs, for a search that builds each of them once ----

// Whether a pair of unit vectors counts as perpendicular, which leaves the turn undefined.
bool perpendicularPair(const Vec3& a, const Vec3& b);
// The turn that brings v onto +z (for v along -z its elements are NaN).
Mat33 turnOntoZ(const Vec3& v);
// The azimuth of w once the turn has brought the first vector of its pair onto +z.
double azimuthAfterTurn(const Mat33& turn, const Vec3& w);
// R = MQ^T . Rz(azimuthQ - azimuthG) . MG.
void rotationFromTurns(const Mat33& MQ, double azimuthQ, const Mat33& MG, double azimuthG, Mat33& R);

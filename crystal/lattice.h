#pragma once

#include "crystal/buildVariant.h"
#include "crystal/mathUtil.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

// ---- Space groups and symmetry operations ----

// The numeric operations of one space group: operation k maps a fractional position p to
// equivXYZM[k].p + equivXYZB[k]. N > 0 exactly when both arrays hold N entries, and then SG is
// in 1..230; an empty structure has SG 0, N 0 and no entries.
struct equivOpsStructure {
    int SG = 0;
    int N = 0;
    std::vector<Mat33> equivXYZM;
    std::vector<Vec3> equivXYZB;
};

// Hermann-Mauguin symbol of group 1..230 ("Fm-3m", "R3:H"); empty for any other number.
std::string symmetryString(int SpaceGroup);
// line := the group's operation text, "x,y,z;-x,-y,-z" for group 2; returns the number of operations.
// Any other number empties line and returns 0.
int setSymLine(int SpaceGroup, std::string& line);
// Fills equiv with the group's operations, replacing what it held; 0 for a number outside 1..230.
int SetSymOpsForSpaceGroup(int SpaceGroup, equivOpsStructure& equiv);
// Parses one operation such as "-x+y,-x,z+2/3": row i of m and b[i] from component i. 0 success, 1 failure.
int make1MatrixAndVecFromSymLine(std::string_view op, Mat33& m, Vec3& b);
// Parses one component such as "-x+y" or "z+5/6". 0 success, 1 failure.
int ParseOneSymEquation(std::string_view expr, double& mx, double& my, double& mz, double& b);
// Sizes both arrays for equiv.N operations, zero-filled. Returns 0.
int allocateEquivAtomOps(equivOpsStructure& equiv);
equivOpsStructure& freeEquivOpsStructure(equivOpsStructure& equiv);

// ---- Crystal structure ----

struct atomType {
    std::string label; // at most 59 characters, element symbol first ("Si1")
    int Z = 0;         // atomic number from the label, 0 when it names no element
    double x = 0.0, y = 0.0, z = 0.0;
    double occ = 0.0;
    double Debye = 0.0;
};

struct atomPosition {
    long type = 0; // index into atomTypes
    int Z = 0;
    double x = 0.0, y = 0.0, z = 0.0; // fractional, each in [0, 1) for a conventional cell
    double occ = 0.0;
    double Debye = 0.0;
};

// One crystal. Counts equal the sizes of their arrays. direct, recip, Vc, equiv, atom, Natoms and
// density are derived by UpdateInternalsOfCrystalStructure. The Cartesian frame has c along +z and
// b in the y-z plane; recip carries 2 pi, so G = recip.(h k l) and |G| = 2 pi / d.
struct crystalStructure {
    std::string desc; // at most 255 characters
    double a = 0.0, b = 0.0, c = 0.0;
    double alpha = 0.0, beta = 0.0, gamma = 0.0; // radians
    double lengthUnit = 1e9;                      // length units per metre
    int SpaceGroup = 0;
    Mat33 direct{};
    Mat33 recip{};
    double Vc = 0.0;
    double density = 0.0; // g/cm^3, NaN when it cannot be computed
    double alphaT = 0.0;  // linear thermal expansion per degree C
    unsigned long Ntypes = 0;
    std::vector<atomType> atomTypes;
    unsigned long Natoms = 0;
    std::vector<atomPosition> atom;
    equivOpsStructure equiv;
    int Unconventional = 0; // nonzero: atom positions are transformed by T
    Mat33 T = identity33;
};

extern const char* const latticeNames[7];

void InitCleanCrystalStructure(crystalStructure& lattice);
void freeCrystalStructure(crystalStructure& lattice);
void copyCrystalStructure(crystalStructure& dest, const crystalStructure& src);
// direct, Vc and recip from the lattice constants. 1, with zero matrices and volume, when the
// constants form no cell (a length not finite and positive, angles that close no cell, or a
// volume or lattice that is not a finite number, as 1e-200 or 1e200 angstrom give).
int setDirectRecip(crystalStructure& lattice);
// 0 triclinic ... 6 cubic, the order of latticeNames; -1 outside 1..230.
int latticeSystem(int SpaceGroup);
#ifdef CRYSTAL_TESSIK
double dSpacing(const crystalStructure& lattice, double h, double k, double l, double T = std::numeric_limits<double>::quiet_NaN());
#else
double dSpacing(const crystalStructure& lattice, double h, double k, double l, double T);
#endif
long multiplicityOfAtomType(long type, const crystalStructure& lattice);
int atomicNumber(std::string_view symbol);
void print_crystalStructure(std::FILE* file, const crystalStructure& lattice);

// ---- Derived members ----

int UpdateInternalsOfCrystalStructure(crystalStructure& lattice);
int setAtomXYZs(crystalStructure& lattice);
#ifdef CRYSTAL_TESSIK
long positionsOfOneAtomType(const atomType& type, const equivOpsStructure& equiv, std::vector<Vec3>& xyz);
#else
long positionsOfOneAtomType(const crystalStructure& lattice, const atomType& type, const equivOpsStructure& equiv, std::vector<Vec3>& xyz);
#endif
double densityOfCrystalStructure(const crystalStructure& lattice);
int ForceLatticeToStructure(crystalStructure& lattice);

// ---- Structure factor ----

using hklTriple = std::array<long, 3>;

// Structure factor of hkl; returns Natoms, or 0 (with NaN parts) when the structure cannot be used
// (no group, no atoms, or Natoms not the size of atom).
long Fstruct(const crystalStructure& lattice, long h, long k, long l, double& Fre, double& Fim);
long allowedHKL(const crystalStructure& lattice, long h, long k, long l);
void lowestOrderHKL(hklTriple& hkl);
void lowestAllowedHKL(hklTriple& hkl, const crystalStructure& lattice);

// The largest box of hkl triples that a search walks: at about ten nanoseconds a triple, some
// twenty seconds. Only an energy or a cell far beyond those of a Laue experiment asks for more (a
// 25 A cell at 30 keV asks for 1.4e7).
inline constexpr std::uint64_t maxHklBoxTriples = std::uint64_t(1) << 31;

// The triples (2h+1)(2k+1)(2l+1) of the box |h| <= bound[0], |k| <= bound[1], |l| <= bound[2]
// (bounds of at least 0), counted in 64 bits; the largest 64-bit value when they do not fit.
std::uint64_t hklBoxTriples(const hklTriple& bound);

// Whether a search may walk that box: it holds at most maxHklBoxTriples triples.
inline bool hklBoxWalkable(const hklTriple& bound)
{
    return hklBoxTriples(bound) <= maxHklBoxTriples;
}

// The refusal of a box beyond that, on standard error: the energy that asked for it and the
// function (with its parentheses) that refuses it.
void reportUnwalkableHklBox(double keVmax, const char* function);

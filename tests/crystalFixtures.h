/*
 * Builds crystal records for the tests from a space group, cell constants and atom sites. The
 * cubic and hexagonal helpers fill in the repeated lengths and fixed angles and pass on to
 * makeCrystal, which clears a record, sets its inputs and then derives the lattice and atoms. The
 * named crystals return a new record on each call, so a test may alter its own freely.
 */
#pragma once

#include "crystal/lattice.h"

#include <cmath>
#include <string>
#include <vector>

// Small crystal structures with well-known properties, built the way the peak reader builds them:
// lengths in angstrom, angles given in degrees, internals derived.
struct atomSite {
    std::string label;
    double x, y, z;
    double occ = 1.0;
};

inline crystalStructure makeCrystal(int SpaceGroup, Vec3 lengths, Vec3 anglesDeg, const std::vector<atomSite>& sites)
{
    crystalStructure lattice;
    InitCleanCrystalStructure(lattice);
    // Units per metre, here angstrom. It has to follow the clearing, which resets the value to 1e9
    // (nanometres).
    lattice.lengthUnit = 1e10;
    lattice.SpaceGroup = SpaceGroup;
    lattice.a = lengths[0];
    lattice.b = lengths[1];
    lattice.c = lengths[2];
    lattice.alpha = anglesDeg[0] * M_PI / 180.0;
    lattice.beta = anglesDeg[1] * M_PI / 180.0;
    lattice.gamma = anglesDeg[2] * M_PI / 180.0;
    for (const atomSite& s : sites)
        lattice.atomTypes.push_back({s.label, atomicNumber(s.label), s.x, s.y, s.z, s.occ, 0.0});
    // The count must agree with the list before the derivation below uses the record.
    lattice.Ntypes = lattice.atomTypes.size();
    // The status is dropped: constants that form no cell still yield a record, with zero matrices
    // and volume. Space group 0 ends the process here.
    UpdateInternalsOfCrystalStructure(lattice);
    return lattice;
}

inline crystalStructure cubicCrystal(int SpaceGroup, double a, const std::vector<atomSite>& sites)
{
    return makeCrystal(SpaceGroup, {a, a, a}, {90, 90, 90}, sites);
}

inline crystalStructure hexagonalCrystal(int SpaceGroup, double a, double c, const std::vector<atomSite>& sites)
{
    return makeCrystal(SpaceGroup, {a, a, c}, {90, 90, 120}, sites);
}

inline crystalStructure aluminium() { return cubicCrystal(225, 4.05, {{"Al", 0, 0, 0}}); }
inline crystalStructure silicon() { return cubicCrystal(227, 5.43102, {{"Si", 0, 0, 0}}); }
inline crystalStructure galliumArsenide() { return cubicCrystal(216, 5.65325, {{"Ga", 0, 0, 0}, {"As", 0.25, 0.25, 0.25}}); }
inline crystalStructure corundum()
{
    return hexagonalCrystal(167, 4.7602, 12.9933, {{"Al", 0, 0, 0.35216}, {"O", 0.30624, 0, 0.25}});
}

#pragma once

// Directions on the unit sphere binned for neighbour look-ups: the sphere is cut into the cells of
// a cube's faces (gnomonic projection, so a direction's cell follows from two divisions), and each
// cell lists every direction that lies within the index's radius of some point of the cell.

#include "crystal/mathUtil.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct sphereIndexEntry {
    Vec3 direction;
    std::uint32_t index; // into the directions the index was built from
};

struct sphereIndex {
    int cellsPerEdge = 0;                    // of one face; 0 when nothing was built
    std::vector<std::uint32_t> cellStart;    // entries of cell c: [cellStart[c], cellStart[c + 1])
    std::vector<sphereIndexEntry> entries;   // per cell in ascending index
};

inline constexpr std::size_t noCell = std::size_t(-1);

// Builds the index of unit directions for look-ups within radius (radians, at least 1e-6); the
// cells are about as wide as the radius, but no narrower than a fixed floor. False, with the
// index left empty, when the directions are not all unit vectors.
bool buildSphereIndex(std::span<const Vec3> directions, double radius, sphereIndex& index);
// The cell that holds the direction of v (any length); noCell for a vector that is not finite or
// is zero.
std::size_t cellOfDirection(const sphereIndex& index, const Vec3& v);
// Every direction within the radius of the direction of v lies in the cell's list (others may too).
std::span<const sphereIndexEntry> entriesOfCell(const sphereIndex& index, std::size_t cell);

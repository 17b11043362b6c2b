#pragma once

// Directions on the unit sphere binned for neighbour look-ups: the sphere is cut into the cells of
// a cube's faces (gnomonic projection, so a direction's cell follows from two divisions), and each
// cell lists every direction that lies within the index's radius of some point of the cell.

#include "crystal/mathUtil.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <cstdint>
#include <span>
#include <vector>

struct sphereIndexEntry {
    Vec3 direction;
    std::uint32_t index; // into the directions the index was built from
};

struct sphereIndex {
    int cellsPerEdge = 0;                    // of one face; 0 when nothing was built
    double halfCellsPerEdge = 0.0;
    std::vector<std::uint32_t> cellStart;    // entries of cell c: [cellStart[c], cellStart[c + 1])
    std::vector<std::uint64_t> occupied;     // bit c: cell c lists an entry (small enough to stay in cache)
    std::vector<sphereIndexEntry> entries;   // per cell in ascending index
};

inline constexpr std::size_t noCell = std::size_t(-1);

// Builds the index of unit directions for look-ups within radius (radians, at least 1e-6); the
// cells are about as wide as the radius, but neither narrower than a fixed floor nor more than
// about a quarter of the pairs of directions. False, with the index left empty, when the
// directions are not all unit vectors.
bool buildSphereIndex(std::span<const Vec3> directions, double radius, sphereIndex& index);
// The cell that holds the direction of v (any length); noCell for a vector that is not finite or
// is zero. Inline: the pair search looks up every spot of every candidate.
inline std::size_t cellOfDirection(const sphereIndex& index, const Vec3& v)
{
    // The face of the largest component (the first of equal ones), chosen without branches: the
    // faces of successive look-ups are random and would defeat branch prediction.
    const double ax = std::fabs(v[0]), ay = std::fabs(v[1]), az = std::fabs(v[2]);
    const bool xOverY = ax >= ay;
    const double largestXY = xOverY ? ax : ay;
    const bool zLargest = az > largestXY;
    const int axis = zLargest ? 2 : (xOverY ? 0 : 1);
    const double largest = zLargest ? az : largestXY;
    // Fails for a component that is NaN or infinite, and for the zero vector.
    if (!(ax + ay + az <= std::numeric_limits<double>::max() && largest > 0.0))
        return noCell;
    static constexpr int next[3] = {1, 2, 0}, afterNext[3] = {2, 0, 1};
    const int G = index.cellsPerEdge;
    const double scale = index.halfCellsPerEdge / largest;
    const auto cellAlong = [&](double x) { return std::clamp(int(x * scale + index.halfCellsPerEdge), 0, G - 1); };
    const int face = 2 * axis + (v[axis] < 0.0 ? 1 : 0);
    return (std::size_t(face) * std::size_t(G) + std::size_t(cellAlong(v[next[axis]]))) * std::size_t(G) + std::size_t(cellAlong(v[afterNext[axis]]));
}

// Every direction within the radius of the direction of v lies in the cell's list (others may too).
inline std::span<const sphereIndexEntry> entriesOfCell(const sphereIndex& index, std::size_t cell)
{
    if (!(index.occupied[cell / 64] >> (cell % 64) & 1))
        return {};
    const sphereIndexEntry* entries = index.entries.data();
    return {entries + index.cellStart[cell], entries + index.cellStart[cell + 1]};
}

#pragma once

// The accumulator's own rules that the search loop and the fast search use beside it: which cell
// counts a candidate, the frame of every fill (the grid's range printed, the counts cleared, the
// time of a long fill), and the axes of a zoomed grid. The fast search counts its candidates by
// the same rules, so that its fills give the same counts as EulerSpaceFromSpotsFast.

#include "orvane/EulerTestFaster.h"
#include "orvane/eulerSpace.h"

#include "crystal/mathUtil.h"
#include "crystal/readFiles.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <ctime>

namespace eulerSpaceFill {

// The cells of the grid along an axis (0 alpha, 1 beta, 2 gamma).
inline long cellsAlong(const EulerSpace& grid, int axis)
{
    return axis == 0 ? grid.N1 : axis == 1 ? grid.N2 : grid.N3;
}

// The cell nearest to an angle, as a double (halves away from zero).
inline double nearestCellOf(const EulerSpace& grid, int axis, double angle)
{
    const std::size_t a = std::size_t(axis);
    return std::round((angle - grid.DimStart[a]) / grid.DimDelta[a]);
}

// Three angles in degrees, for the messages.
Vec3 inDegrees(const Vec3& angles);

// The axes of the grid narrowed by mag and centred on centre: N/2 cells of the new width on either side.
void zoomedAxes(const EulerSpace& grid, const Vec3& centre, double mag, Vec3& start, Vec3& delta);

// The cell nearest to a candidate's angles as an index of the counts, or -1 when it has none.
inline long cellOfCandidate(const EulerSpace& grid, const Vec3& upper, const EulerCandidate& e)
{
    // gamma has no range test: its cell index alone keeps it on the grid.
    if (!(grid.DimStart[0] <= e.alpha && e.alpha < upper[0] && grid.DimStart[1] <= e.beta && e.beta < upper[1]))
        return -1;
    const double i = nearestCellOf(grid, 0, e.alpha);
    const double j = nearestCellOf(grid, 1, e.beta);
    const double k = nearestCellOf(grid, 2, e.gamma);
    if (!(i >= 0.0 && i < double(grid.N1) && j >= 0.0 && j < double(grid.N2) && k >= 0.0 && k < double(grid.N3)))
        return -1;
    return (long(i) * grid.N2 + long(j)) * grid.N3 + long(k);
}

// Clears the counts, prints the grid and has countAll(upper) count the candidates not withdrawn;
// upper holds the upper end of each axis.
template <typename CountAll>
long fillEulerSpace(EulerSpace& grid, CountAll countAll)
{
    const std::clock_t start = std::clock();
    Vec3 upper;
    for (int axis = 0; axis < 3; ++axis) {
        const std::size_t a = std::size_t(axis);
        upper[a] = grid.DimStart[a] + double(cellsAlong(grid, axis)) * grid.DimDelta[a];
    }
    std::fill(grid.space.begin(), grid.space.end(), 0L);

    const Vec3 startDeg = inDegrees(grid.DimStart), upperDeg = inDegrees(upper), deltaDeg = inDegrees(grid.DimDelta);
    std::fprintf(fout, "$$$Range of EulerSpace[%.2f,%.2f)[%.2f,%.2f)[%.2f,%.2f)(deg)\n", startDeg[0], upperDeg[0], startDeg[1], upperDeg[1], startDeg[2],
                 upperDeg[2]);
    std::fprintf(fout, "   Range of EulerSpace[%.4f,%.4f)[%.4f,%.4f)[%.4f,%.4f)rad\n", grid.DimStart[0], upper[0], grid.DimStart[1], upper[1],
                 grid.DimStart[2], upper[2]);
    std::fprintf(fout, "   DimDelta's = (%.4f, %.4f, %.4f)(deg)   or   %.6f, %.6f, %.6f)rad\n", deltaDeg[0], deltaDeg[1], deltaDeg[2], grid.DimDelta[0],
                 grid.DimDelta[1], grid.DimDelta[2]);

    countAll(upper);

    const double seconds = processorSecondsSince(start);
    if (seconds > 0.5)
        std::fprintf(fout, "filling EulerSpace takes %s  =  (%.2f sec)\n", num2sexigesmal(seconds, 0).c_str(), seconds);
    return 0;
}

} // namespace eulerSpaceFill

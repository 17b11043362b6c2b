/*
 * Picks one orientation out of many candidates by voting: each candidate adds a count to the grid
 * cell nearest its three Euler angles, and the cell where the counts pile up marks the answer.
 * EulerSpaceFromSpotsFast casts the votes, PeakInHough then reads the counts and returns a centre
 * in radians, and magnifyEulerSpace narrows the axes about such a centre. All three share one
 * EulerSpace, where index n along an axis stands for the angle DimStart + n * DimDelta. Magnifying
 * changes the axes but not the counts, so the grid has to be filled again before the next peak
 * search.
 */
#include "orvane/eulerSpace.h"

#include "orvane/eulerSpaceFill.h"

#include "crystal/mathUtil.h"
#include "crystal/readFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

using namespace eulerSpaceFill;

namespace {

constexpr double toDegrees = 180.0 / M_PI;

// The nearest cell for printing; -1 for an angle that is not a number (an empty centre of mass).
long printedCellOf(const EulerSpace& grid, int axis, double angle)
{
    const double cell = nearestCellOf(grid, axis, angle);
    // The comparison is false for NaN and infinity as well, whose conversion to long would be
    // undefined.
    return std::fabs(cell) < 1e18 ? long(cell) : -1;
}

// The format must take three doubles and then three longs, in that order; it arrives as a
// variable, so the compiler may not check it against the arguments.
void printCentreOfMass(const char* format, const EulerSpace& grid, const Vec3& centre)
{
    const Vec3 deg = inDegrees(centre);
    std::fprintf(fout, format, deg[0], deg[1], deg[2], printedCellOf(grid, 0, centre[0]), printedCellOf(grid, 1, centre[1]),
                 printedCellOf(grid, 2, centre[2]));
}

// Counts one candidate in the cell nearest to its angles, when it has one.
void countCandidate(EulerSpace& grid, const Vec3& upper, const EulerCandidate& e)
{
    // Withdrawn candidates stay in the list, so each new fill has to skip them here.
    if (e.j < 0)
        return;
    const long cell = cellOfCandidate(grid, upper, e);
    if (cell >= 0)
        ++grid.space[std::size_t(cell)];
}

// The box of vectorCOM along one axis: [rnd(c - h), rnd(c + h)] within the grid.
void boxAlong(long cells, double c, double h, long& low, long& high)
{
    // Clamping keeps the box inside the grid: c = 1 and h = 2 give 0 to 3, not -1 to 3.
    low = long(std::fmax(std::round(c - h), 0.0));
    high = long(std::fmin(std::round(c + h), double(cells - 1)));
}

// The grown cube about the peak: from half-width 2 outward while the faces neither rise nor fall
// below a tenth of the peak, short of a third of the smallest grid dimension.
long peakCoreHalfWidth(const EulerSpace& grid, long i, long j, long k, long max)
{
    // The limit bounds the growth: a smallest dimension of 30 gives 10, so h stops at 8 at the
    // latest.
    const long limit = std::min({grid.N1, grid.N2, grid.N3}) / 3;
    long previous = max;
    long h = 1;
    while (true) {
        ++h;
        const long face = maxOnCubeFace(grid, i, j, k, h + 1);
        // The face tested lies one cell outside h, so h grows only once that face has passed. With
        // a peak of 100 and faces of 60, 30 and 8 at half-widths 3, 4 and 5, the result is 4. The
        // tenth is an integer division, so for a peak below 10 it is 0 and that test never ends
        // the growth.
        if (!(h + 2 < limit && face <= previous && face >= max / 10))
            break;
        previous = face;
    }
    return h;
}

// The box of PeakInHough type 3: the smallest core that type 4 takes.
constexpr long comBoxHalfWidth = 2;

} // namespace

namespace eulerSpaceFill {

Vec3 inDegrees(const Vec3& angles)
{
    return {angles[0] * toDegrees, angles[1] * toDegrees, angles[2] * toDegrees};
}

// Keeps the number of cells and divides their step by mag, so the centre lands on index cells / 2.
// With 100 cells of 0.02 rad and mag 4, the step becomes 0.005 and the start lies 0.25 rad below
// the centre. The outputs may be the grid's own axes, as in magnifyEulerSpace, because each old
// step is read before it is overwritten.
void zoomedAxes(const EulerSpace& grid, const Vec3& centre, double mag, Vec3& start, Vec3& delta)
{
    for (int axis = 0; axis < 3; ++axis) {
        const std::size_t a = std::size_t(axis);
        delta[a] = grid.DimDelta[a] / mag;
        start[a] = centre[a] - delta[a] * double(cellsAlong(grid, axis)) / 2.0;
    }
}

} // namespace eulerSpaceFill

// ---- Euler-space accumulator and peak search ----

int magnifyEulerSpace(EulerSpace& grid, const Vec3& centre, double mag)
{
    for (int axis = 0; axis < 3; ++axis) {
        const std::size_t a = std::size_t(axis);
        const double upper = grid.DimStart[a] + double(cellsAlong(grid, axis)) * grid.DimDelta[a];
        // Written as a negated test so that a NaN centre, as an empty centre of mass gives, is
        // refused too. All axes are checked before any is changed, so a refusal leaves the grid as
        // it was.
        if (!(grid.DimStart[a] <= centre[a] && centre[a] <= upper)) {
            std::fprintf(stderr, "Cannot magnify about a point outside of main region\n");
            return 1;
        }
    }
    const Vec3 deg = inDegrees(centre);
    std::fprintf(fout, "\n");
    std::fprintf(fout, "centered about (%.2f, %.2f, %.2f)(deg)  or  (%.4f, %.4f, %.4f)rad\n", deg[0], deg[1], deg[2], centre[0], centre[1], centre[2]);
    zoomedAxes(grid, centre, mag, grid.DimStart, grid.DimDelta);
    return 0;
}

// The loop runs inside fillEulerSpace, which supplies the upper bounds that cellOfCandidate needs
// and whose result is passed on.
long EulerSpaceFromSpotsFast(EulerSpace& grid, std::span<const EulerCandidate> AllEulerAngles)
{
    return fillEulerSpace(grid, [&](const Vec3& upper) {
        for (const EulerCandidate& e : AllEulerAngles)
            countCandidate(grid, upper, e);
    });
}

long FindMaxIn3d(const EulerSpace& grid, long* i, long* j, long* k)
{
    if (grid.space.empty()) {
        std::fprintf(stderr, "the 3-d array does not exist in FindMaxIn3d()\n");
        return 0;
    }
    long best = grid.space[0];
    long bi = 0, bj = 0, bk = 0;
    for (long a = 0; a < grid.N1; ++a)
        for (long b = 0; b < grid.N2; ++b)
            for (long c = 0; c < grid.N3; ++c) {
                // The strict comparison keeps the first of several equal maxima in loop order,
                // which makes the choice repeatable.
                if (grid.at(a, b, c) > best) {
                    best = grid.at(a, b, c);
                    bi = a;
                    bj = b;
                    bk = c;
                }
            }
    if (i)
        *i = bi;
    if (j)
        *j = bj;
    if (k)
        *k = bk;
    return best;
}

// On entry centre holds cell indices, on return angles in radians. A negative halfWidth takes the
// whole grid and ignores the incoming centre.
void vectorCOM(const EulerSpace& grid, Vec3& centre, double halfWidth)
{
    long low[3] = {0, 0, 0};
    long high[3] = {grid.N1 - 1, grid.N2 - 1, grid.N3 - 1};
    if (halfWidth >= 0.0) {
        const double h = std::round(halfWidth);
        for (int axis = 0; axis < 3; ++axis)
            boxAlong(cellsAlong(grid, axis), centre[std::size_t(axis)], h, low[axis], high[axis]);
    }
    double S = 0.0, Sa = 0.0, Sb = 0.0, Sg = 0.0;
    for (long i = low[0]; i <= high[0]; ++i)
        for (long j = low[1]; j <= high[1]; ++j)
            for (long k = low[2]; k <= high[2]; ++k) {
                const double count = double(grid.at(i, j, k));
                S += count;
                // The sums weight each index by its count: counts of 1 and 3 at i = 10 and 11 give
                // 43 / 4 = 10.75, so the centre can fall between cells.
                Sa += double(i) * count;
                Sb += double(j) * count;
                Sg += double(k) * count;
            }
    // An empty box leaves 0/0: the centre is then not a number, and the search rejects it.
    centre = {grid.DimStart[0] + (Sa / S) * grid.DimDelta[0], grid.DimStart[1] + (Sb / S) * grid.DimDelta[1],
              grid.DimStart[2] + (Sg / S) * grid.DimDelta[2]};
}

// Takes the largest count on the six faces of the cube of half-width h, one pair of opposite faces
// per loop. A face that would lie outside the grid is moved to the grid's boundary plane. Edges
// are visited more than once, which does not alter a maximum.
long maxOnCubeFace(const EulerSpace& grid, long i, long j, long k, long h)
{
    const long lo[3] = {std::max(i - h, 0L), std::max(j - h, 0L), std::max(k - h, 0L)};
    const long hi[3] = {std::min(i + h, grid.N1 - 1), std::min(j + h, grid.N2 - 1), std::min(k + h, grid.N3 - 1)};
    long best = 0;
    for (long a = lo[0]; a <= hi[0]; ++a)
        for (long b = lo[1]; b <= hi[1]; ++b)
            best = std::max({best, grid.at(a, b, lo[2]), grid.at(a, b, hi[2])});
    for (long a = lo[0]; a <= hi[0]; ++a)
        for (long c = lo[2]; c <= hi[2]; ++c)
            best = std::max({best, grid.at(a, lo[1], c), grid.at(a, hi[1], c)});
    for (long b = lo[1]; b <= hi[1]; ++b)
        for (long c = lo[2]; c <= hi[2]; ++c)
            best = std::max({best, grid.at(lo[0], b, c), grid.at(hi[0], b, c)});
    return best;
}

// Type 1 returns the angles of the fullest cell, 2 the centre of mass of the whole grid, 3 that of
// a small fixed box about the peak, and 4 that of a box grown to fit the peak. The result is the
// highest single count, even where the centre is an average.
long PeakInHough(EulerSpace& grid, Vec3& centre, int type)
{
    const std::clock_t start = std::clock();
    if (grid.space.empty()) {
        std::fprintf(stderr, "the 3-d Hough Transformed space does not exist in PeakInHough()\n");
        // NaN keeps a stale centre from passing for a result; magnifyEulerSpace refuses it.
        centre.fill(std::numeric_limits<double>::quiet_NaN());
        return 1;
    }
    if (type < 1 || type > 4) {
        std::fprintf(stderr, "type must be 1, 2, 3, or 4 in PeakInHough()\n");
        return 1;
    }
    long i = 0, j = 0, k = 0;
    long max = 0;
    switch (type) {
    case 1: {
        max = FindMaxIn3d(grid, &i, &j, &k);
        centre = {grid.DimStart[0] + double(i) * grid.DimDelta[0], grid.DimStart[1] + double(j) * grid.DimDelta[1],
                  grid.DimStart[2] + double(k) * grid.DimDelta[2]};
        const Vec3 deg = inDegrees(centre);
        std::fprintf(fout, "max at (%.2f)(%.2f)(%.2f)  or   [%ld][%ld][%ld] = %ld\n", deg[0], deg[1], deg[2], i, j, k, max);
        break;
    }
    case 2:
        vectorCOM(grid, centre, -1.0);
        max = FindMaxIn3d(grid, nullptr, nullptr, nullptr);
        printCentreOfMass("Center of Mass in Hough transform is at (%.2f)(%.2f)(%.2f)  or   [%ld][%ld][%ld]\n", grid, centre);
        break;
    case 3: {
        max = FindMaxIn3d(grid, &i, &j, &k);
        // vectorCOM expects the peak as cell indices here and replaces them with angles.
        centre = {double(i), double(j), double(k)};
        vectorCOM(grid, centre, double(comBoxHalfWidth));
        const Vec3 deg = inDegrees(centre);
        std::fprintf(fout, "Center of Mas over ±%ld around peak in Hough transform is at (%.2f)(%.2f)(%.2f)  or   [%ld][%ld][%ld]\n", comBoxHalfWidth,
                     deg[0], deg[1], deg[2], printedCellOf(grid, 0, centre[0]), printedCellOf(grid, 1, centre[1]), printedCellOf(grid, 2, centre[2]));
        break;
    }
    case 4: {
        max = FindMaxIn3d(grid, &i, &j, &k);
        const long h = peakCoreHalfWidth(grid, i, j, k, max);
        centre = {double(i), double(j), double(k)};
        vectorCOM(grid, centre, double(h));
        printCentreOfMass("Center of Mass arond peakish part of peak in Hough transform is at (%.2f)(%.2f)(%.2f)  or   [%ld][%ld][%ld]\n", grid, centre);
        break;
    }
    }
    const double seconds = processorSecondsSince(start);
    if (seconds > 0.5)
        std::fprintf(fout, "filling Peak in Hough Space takes %s  =  (%.2f sec)\n", num2sexigesmal(seconds, 0).c_str(), seconds);
    return max;
}

// For unit vectors the smallest dot product belongs to the widest angle: products of 0.9, 0.5 and
// -0.2 give -0.2, about 101.5 degrees. Fewer than two vectors give 1, an angle of zero.
double dotOfBiggestAngle(std::span<const Vec3> v)
{
    double smallest = 1.0;
    for (std::size_t a = 0; a < v.size(); ++a)
        for (std::size_t b = a + 1; b < v.size(); ++b)
            smallest = std::min(smallest, dot3(v[a], v[b]));
    return smallest;
}

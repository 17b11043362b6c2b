// The fast form of the pattern search's candidates (searchCandidates.h). It counts the same
// candidates in the same cells as the straightforward form, and differs only in what it can skip
// without changing a count:
// - the candidates are kept compactly, their angles rounded (compactCandidates.h); a fill decides
//   the cell of a candidate by tables of the outcomes of its rounded angles, and recomputes its
//   exact angles only where the rounding leaves the cell open;
// - the grid of the whole range, which the search of every grain fills first, is counted from an
//   index of the candidates by cell, made once;
// - the first zoom counts only the candidates that may lie in its box, the narrower ones only the
//   few near the peak, with their exact angles;
// - a matched spot withdraws the measured pairs that use it, and with them their candidates.

#include "orvane/searchCandidates.h"

#include "orvane/eulerSpaceFill.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <ranges>
#include <utility>
#include <vector>

using namespace eulerSpaceFill;

namespace fastSearch {

int makeSearchCandidates(std::span<const Vec3> GhatSpots, std::span<const dotListEntry> dotList, std::span<const Vec3> Gmhat, double angleTolerance,
                         double minDot, searchCandidates& candidates, long& Neuler)
{
    candidates.GhatSpots = GhatSpots;
    candidates.dotList = dotList;
    candidates.Gmhat = Gmhat;
    if (makeCompactCandidates(GhatSpots, dotList, Gmhat, angleTolerance, minDot, candidates.compact, Neuler) != 0)
        return 1;
    try {
        candidates.pairWithdrawn.assign(dotList.size(), 0);
    } catch (const std::exception&) {
        std::fprintf(stderr, "could not allocate space for AllEulerAngles in MakeListOfAllEulerAngles()\n");
        return 1;
    }
    return 0;
}

namespace {

// Where an angle is counted along one axis, as countCandidate decides it: its cell, or below or
// above the grid. Along the angle the outcomes ascend (below, the cells, above), so an interval of
// angles whose two ends have one outcome has it throughout.
constexpr long belowGrid = -1, aboveGrid = -2, undecided = -3;

long outcomeAlong(const EulerSpace& grid, const Vec3& upper, int axis, double angle)
{
    const std::size_t a = std::size_t(axis);
    if (axis < 2 && angle < grid.DimStart[a])
        return belowGrid;
    if (axis < 2 && !(angle < upper[a]))
        return aboveGrid;
    const double cell = nearestCellOf(grid, axis, angle);
    if (cell < 0.0)
        return belowGrid;
    return cell < double(cellsAlong(grid, axis)) ? long(cell) : aboveGrid;
}

// For every rounded angle of one axis, the outcome of the exact angles it may stand for, or
// undecided when they have more than one (cells fit 16 bits: a grid has at most 398 along an axis).
using outcomeTable = std::vector<std::int16_t>;

void makeOutcomeTable(const EulerSpace& grid, const Vec3& upper, int axis, outcomeTable& table)
{
    const std::size_t x = std::size_t(axis);
    const auto roundedOf = [&](double angle) { return (angle - compactAngleLow[x]) / compactAngleStep; };
    const auto angleOf = [&](long u) { return compactAngleLow[x] + double(u) * compactAngleStep; };
    // A cell beyond the grid on either side, and the error, hold every rounded angle whose outcome
    // is not simply below or above.
    const double margin = grid.DimDelta[x] + candidateAngleError;
    const long size = long(UINT16_MAX) + 1;
    const long first = std::clamp(long(std::floor(roundedOf(grid.DimStart[x] - margin))) - 1, 1L, size - 1);
    const long last = std::clamp(long(std::ceil(roundedOf(upper[x] + margin))) + 1, first, size - 1);
    table.resize(std::size_t(size));
    std::fill(table.begin(), table.begin() + first, std::int16_t(belowGrid));
    std::fill(table.begin() + last, table.end(), std::int16_t(aboveGrid));
    // The error is one step: the exact angles of u lie between the rounded angles u - 1 and u + 1.
    long before = outcomeAlong(grid, upper, axis, angleOf(first - 1));
    long at = outcomeAlong(grid, upper, axis, angleOf(first));
    for (long u = first; u < last; ++u) {
        const long after = outcomeAlong(grid, upper, axis, angleOf(u + 1));
        table[std::size_t(u)] = std::int16_t(before == after ? before : undecided);
        before = at;
        at = after;
    }
}

// The outcomes of every rounded angle on each axis of a grid.
using outcomeTables = std::array<outcomeTable, 3>;

outcomeTables outcomeTablesOf(const EulerSpace& grid, const Vec3& upper)
{
    outcomeTables outcomes;
    for (int axis = 0; axis < 3; ++axis)
        makeOutcomeTable(grid, upper, axis, outcomes[std::size_t(axis)]);
    return outcomes;
}

// The cell of candidate n as countCandidate decides it (an index of the counts), or -1 for none:
// by its rounded angles where they decide it, by its exact angles elsewhere.
long cellOfRounded(const EulerSpace& grid, const Vec3& upper, const outcomeTables& outcomes, const searchCandidates& candidates, std::size_t n)
{
    const std::array<std::uint16_t, 3>& u = candidates.compact.angles[n];
    const long i = outcomes[0][u[0]], j = outcomes[1][u[1]], k = outcomes[2][u[2]];
    // Off the grid along one axis is off the grid, whatever the others say.
    if (i == belowGrid || i == aboveGrid || j == belowGrid || j == aboveGrid || k == belowGrid || k == aboveGrid)
        return -1;
    if (i == undecided || j == undecided || k == undecided)
        return cellOfCandidate(grid, upper, candidates.exact(n));
    return (i * grid.N2 + j) * grid.N3 + k;
}

// Counts the candidates of indices that are not withdrawn. The cells of a batch are found first
// and fetched ahead, since the grid is larger than the cache and the candidates fall all over it.
template <typename Indices>
void countRoundedCandidates(EulerSpace& grid, const Vec3& upper, const searchCandidates& candidates, const Indices& indices)
{
    const outcomeTables outcomes = outcomeTablesOf(grid, upper);
    constexpr std::size_t batch = 64;
    std::array<long*, batch> cells;
    std::size_t found = 0;
    const auto countBatch = [&] {
        for (std::size_t c = 0; c < found; ++c)
            ++*cells[c];
        found = 0;
    };
    for (const std::size_t n : indices) {
        if (candidates.withdrawn(n))
            continue;
        const long cell = cellOfRounded(grid, upper, outcomes, candidates, n);
        if (cell < 0)
            continue;
        cells[found] = &grid.space[std::size_t(cell)];
        __builtin_prefetch(cells[found], 1);
        if (++found == batch)
            countBatch();
    }
    countBatch();
}

// The cell of each candidate on the grid, as countCandidate decides it (the linear index of
// EulerSpace::at), or -1 for none.
std::vector<std::int32_t> cellsOfCandidates(const EulerSpace& grid, const Vec3& upper, const searchCandidates& candidates)
{
    const outcomeTables outcomes = outcomeTablesOf(grid, upper);
    std::vector<std::int32_t> cell(candidates.compact.angles.size());
    for (std::size_t n = 0; n < cell.size(); ++n)
        cell[n] = std::int32_t(cellOfRounded(grid, upper, outcomes, candidates, n));
    return cell;
}

void makeCellIndex(const EulerSpace& grid, const Vec3& upper, searchCandidates& candidates)
{
    cellIndex& index = candidates.byCell;
    const std::vector<std::int32_t> cell = cellsOfCandidates(grid, upper, candidates);
    const std::size_t cells = grid.space.size();
    index = {};
    // start[c + 1] counts the members of cell c, then (summed) gives where cell c + 1 begins,
    // then, advanced by the placing, where cell c ends.
    index.start.assign(cells + 2, 0);
    for (const std::int32_t c : cell) {
        if (c >= 0)
            ++index.start[std::size_t(c) + 2];
    }
    for (std::size_t c = 2; c < index.start.size(); ++c)
        index.start[c] += index.start[c - 1];
    const std::size_t placed = index.start.back();
    index.members.resize(placed);
    index.memberPairs.resize(placed);
    for (std::size_t n = 0; n < cell.size(); ++n) {
        if (cell[n] < 0) {
            index.offGrid.push_back(std::uint32_t(n));
            continue;
        }
        const std::uint32_t at = index.start[std::size_t(cell[n]) + 1]++;
        index.members[at] = std::uint32_t(n);
        index.memberPairs[at] = candidates.compact.pair[n];
    }
    index.start.pop_back();
    index.DimStart = grid.DimStart;
    index.DimDelta = grid.DimDelta;
    index.cells = {grid.N1, grid.N2, grid.N3};
}

// The counts of the grid of the index: the members of each cell not withdrawn.
void countIndexedCandidates(EulerSpace& grid, const searchCandidates& candidates)
{
    const cellIndex& index = candidates.byCell;
    for (std::size_t c = 0; c + 1 < index.start.size(); ++c) {
        long count = 0;
        for (std::uint32_t m = index.start[c]; m < index.start[c + 1]; ++m)
            count += candidates.pairWithdrawn[index.memberPairs[m]] == 0;
        grid.space[c] = count;
    }
}

// The angles that can count in a grid: within one cell beyond its range on every axis, which
// holds every angle that rounds onto it.
angleBox boxOfGrid(const EulerSpace& grid)
{
    angleBox box;
    for (int axis = 0; axis < 3; ++axis) {
        const std::size_t a = std::size_t(axis);
        box.low[a] = grid.DimStart[a] - grid.DimDelta[a];
        box.high[a] = grid.DimStart[a] + double(cellsAlong(grid, axis) + 1) * grid.DimDelta[a];
    }
    return box;
}

bool insideBox(const angleBox& box, const EulerCandidate& e)
{
    return box.low[0] <= e.alpha && e.alpha <= box.high[0] && box.low[1] <= e.beta && e.beta <= box.high[1] && box.low[2] <= e.gamma &&
           e.gamma <= box.high[2];
}

// The rounded angles that may stand for exact ones inside a box, per axis [low, high].
struct roundedBox {
    std::array<long, 3> low, high;
};

roundedBox roundedBoxOf(const angleBox& box)
{
    roundedBox r;
    for (std::size_t x = 0; x < 3; ++x) {
        // One step more on either side covers the rounding of the bounds themselves.
        r.low[x] = long(std::floor((box.low[x] - candidateAngleError - compactAngleLow[x]) / compactAngleStep)) - 1;
        r.high[x] = long(std::ceil((box.high[x] + candidateAngleError - compactAngleLow[x]) / compactAngleStep)) + 1;
    }
    return r;
}

bool mayBeInsideBox(const roundedBox& box, const std::array<std::uint16_t, 3>& u)
{
    return box.low[0] <= u[0] && u[0] <= box.high[0] && box.low[1] <= u[1] && u[1] <= box.high[1] && box.low[2] <= u[2] && u[2] <= box.high[2];
}

bool boxWithin(const angleBox& inner, const angleBox& outer)
{
    for (std::size_t a = 0; a < 3; ++a) {
        if (!(outer.low[a] <= inner.low[a] && inner.high[a] <= outer.high[a]))
            return false;
    }
    return true;
}

// Appends the candidates of from that may lie inside the box and are not withdrawn.
template <typename Indices>
void pickRounded(const searchCandidates& all, const Indices& from, const angleBox& box, std::vector<std::uint32_t>& picked)
{
    const roundedBox rounded = roundedBoxOf(box);
    for (const std::size_t n : from) {
        if (mayBeInsideBox(rounded, all.compact.angles[n]) && !all.withdrawn(n))
            picked.push_back(std::uint32_t(n));
    }
}

// The cells of the index along one axis whose angles may reach into [low, high]: an angle counts
// in the cell within half a width of it, and a hundredth of a width more covers the rounding.
std::pair<long, long> indexedCellsAlong(const cellIndex& index, std::size_t axis, double low, double high)
{
    const double from = (low - index.DimStart[axis]) / index.DimDelta[axis] - 0.51;
    const double to = (high - index.DimStart[axis]) / index.DimDelta[axis] + 0.51;
    const long last = index.cells[axis] - 1;
    if (!(to >= 0.0 && from <= double(last)))
        return {1, 0};
    return {std::max(0L, long(std::floor(from))), std::min(last, long(std::ceil(to)))};
}

// Appends the same candidates as pickRounded over all of them, from the cells of the index near
// the box and those of no cell.
void pickRoundedByCell(const searchCandidates& all, const angleBox& box, std::vector<std::uint32_t>& picked)
{
    const cellIndex& index = all.byCell;
    const roundedBox rounded = roundedBoxOf(box);
    const auto [i0, i1] = indexedCellsAlong(index, 0, box.low[0], box.high[0]);
    const auto [j0, j1] = indexedCellsAlong(index, 1, box.low[1], box.high[1]);
    const auto [k0, k1] = indexedCellsAlong(index, 2, box.low[2], box.high[2]);
    for (long i = i0; i <= i1; ++i)
        for (long j = j0; j <= j1; ++j) {
            const std::size_t row = std::size_t((i * index.cells[1] + j) * index.cells[2]);
            for (std::uint32_t m = index.start[row + std::size_t(k0)]; k0 <= k1 && m < index.start[row + std::size_t(k1) + 1]; ++m) {
                const std::uint32_t n = index.members[m];
                if (mayBeInsideBox(rounded, all.compact.angles[n]) && !all.pairWithdrawn[index.memberPairs[m]])
                    picked.push_back(n);
            }
        }
    pickRounded(all, index.offGrid, box, picked);
}

} // namespace

void zoomCandidates::fill(EulerSpace& grid)
{
    if (exactPicked_)
        EulerSpaceFromSpotsFast(grid, near_.inside);
    else if (!firstPicked_ && !fromAllOnly_)
        fillWholeRange(grid);
    else
        fillFromAll(grid); // the first zoom's grid is the one its candidates were picked for
}

void zoomCandidates::fillFromAll(EulerSpace& grid)
{
    if (firstPicked_ && boxWithin(boxOfGrid(grid), first_.box))
        fillEulerSpace(grid, [&](const Vec3& upper) { countRoundedCandidates(grid, upper, all_, first_.indices); });
    else
        fillEulerSpace(grid, [&](const Vec3& upper) { countRoundedCandidates(grid, upper, all_, everyCandidate()); });
}

// The picks only save time: without the memory for them, every fill counts all candidates.
void zoomCandidates::pickFor(const EulerSpace& next)
{
    if (fromAllOnly_)
        return;
    try {
        pickNext(boxOfGrid(next));
    } catch (const std::bad_alloc&) {
        fromAllOnly_ = true;
        firstPicked_ = exactPicked_ = false;
        first_ = {};
        near_ = {};
    }
}

std::ranges::iota_view<std::size_t, std::size_t> zoomCandidates::everyCandidate() const
{
    return {0, all_.compact.angles.size()};
}

// The first fill of a grain covers the whole range, the same grid for every grain: it is
// counted from the index of its cells, made at its first fill (when there is memory for it).
// The index takes 8 bytes a candidate beside their 10, so a list so long that memory matters
// more than the time of the fills goes without.
void zoomCandidates::fillWholeRange(EulerSpace& grid)
{
    constexpr std::size_t largestIndexed = std::size_t(1) << 25;
    fillEulerSpace(grid, [&](const Vec3& upper) {
        if (!all_.byCell.isFor(grid) && all_.compact.angles.size() <= largestIndexed) {
            try {
                makeCellIndex(grid, upper, all_);
            } catch (const std::bad_alloc&) {
                all_.byCell = {};
            }
        }
        if (all_.byCell.isFor(grid))
            countIndexedCandidates(grid, all_);
        else
            countRoundedCandidates(grid, upper, all_, everyCandidate());
    });
}

void zoomCandidates::pickNext(const angleBox& box)
{
    if (!firstPicked_ || !boxWithin(box, first_.box)) {
        first_.indices.clear();
        if (all_.byCell.start.empty())
            pickRounded(all_, everyCandidate(), box, first_.indices);
        else
            pickRoundedByCell(all_, box, first_.indices);
        first_.box = box;
        firstPicked_ = true;
        exactPicked_ = false;
    } else if (exactPicked_ && boxWithin(box, near_.box)) {
        std::erase_if(near_.inside, [&](const EulerCandidate& c) { return !insideBox(box, c); });
        near_.box = box;
    } else {
        pickExact(box);
    }
}

void zoomCandidates::pickExact(const angleBox& box)
{
    std::vector<std::uint32_t> maybe;
    pickRounded(all_, first_.indices, box, maybe);
    near_.inside.clear();
    for (const std::uint32_t n : maybe) {
        const EulerCandidate c = all_.exact(n);
        if (insideBox(box, c))
            near_.inside.push_back(c);
    }
    near_.box = box;
    exactPicked_ = true;
}

long withdrawCandidatesOf(searchCandidates& candidates, std::int32_t q)
{
    long withdrawn = 0;
    for (std::size_t e = 0; e < candidates.dotList.size(); ++e) {
        const dotListEntry& pair = candidates.dotList[e];
        if ((pair.i == q || pair.j == q) && !candidates.pairWithdrawn[e]) {
            candidates.pairWithdrawn[e] = 1;
            withdrawn += long(candidates.compact.perPair[e]);
        }
    }
    return withdrawn;
}

} // namespace fastSearch

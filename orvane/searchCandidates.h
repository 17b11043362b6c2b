#pragma once

// The candidates of the pattern search, and what each fill of the accumulator counts of them, in
// two forms with identical results. The straightforward one (searchCandidatesReference.cpp) keeps
// the list of MakeListOfAllEulerAngles and counts all of it at every fill; the fast one
// (searchCandidatesFast.cpp) keeps the candidates compactly (compactCandidates.h), counts the
// grid of the whole range from an index of their cells and each zoom from the candidates picked
// for its box. The search loop calls the form that the build selects, the fast one unless
// LAUE_REFERENCE_SEARCH is defined, by the same four names:
// - makeSearchCandidates: the candidates of a pattern; 0, or 1 after the message;
// - zoomCandidates, made for each grain from the candidates: fill(grid) counts them in the next
//   grid of the zoom, fillFromAll(grid) in a grid that the zoom goes back to, and pickFor(next)
//   readies the fill of the grid next before the zoom narrows to it;
// - withdrawCandidatesOf(candidates, q): withdraws every candidate that uses spot q and returns
//   how many were still in the vote.

#include "orvane/EulerTestFaster.h"
#include "orvane/compactCandidates.h"
#include "orvane/eulerSpace.h"

#include "crystal/mathUtil.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ranges>
#include <span>
#include <vector>

namespace referenceSearch {

using searchCandidates = std::vector<EulerCandidate>;

int makeSearchCandidates(std::span<const Vec3> GhatSpots, std::span<const dotListEntry> dotList, std::span<const Vec3> Gmhat, double angleTolerance,
                         double minDot, searchCandidates& candidates, long& Neuler);

// Every fill counts every candidate.
struct zoomCandidates {
    const searchCandidates& all;

    void fill(EulerSpace& grid) const { EulerSpaceFromSpotsFast(grid, all); }
    void fillFromAll(EulerSpace& grid) const { EulerSpaceFromSpotsFast(grid, all); }
    void pickFor(const EulerSpace&) {}
};

// Withdraws every candidate that uses spot q; returns how many were still in the vote.
long withdrawCandidatesOf(searchCandidates& AllEulerAngles, std::int32_t q);

} // namespace referenceSearch

namespace fastSearch {

// The candidates by the cell that they count in on one grid (the grid of the whole range, which
// the search of every grain fills first), each with its dot-list entry, and those of no cell.
struct cellIndex {
    Vec3 DimStart{}, DimDelta{};
    std::array<long, 3> cells{};
    std::vector<std::uint32_t> start;       // of each cell's members, and one past the last
    std::vector<std::uint32_t> members;     // candidate indices, cell by cell
    std::vector<std::uint32_t> memberPairs; // their dot-list entries
    std::vector<std::uint32_t> offGrid;     // the candidates of no cell

    bool isFor(const EulerSpace& grid) const
    {
        return !start.empty() && grid.DimStart == DimStart && grid.DimDelta == DimDelta && cells == std::array<long, 3>{grid.N1, grid.N2, grid.N3};
    }
};

// The candidates in compact form, with what recomputes their exact angles, and which measured
// pairs are withdrawn: a candidate is withdrawn with either spot of its pair.
struct searchCandidates {
    std::span<const Vec3> GhatSpots;
    std::span<const dotListEntry> dotList;
    std::span<const Vec3> Gmhat;
    compactCandidates compact;
    std::vector<std::uint8_t> pairWithdrawn; // per dot-list entry
    cellIndex byCell; // made at the first fill of the whole range

    bool withdrawn(std::size_t n) const { return pairWithdrawn[compact.pair[n]] != 0; }
    EulerCandidate exact(std::size_t n) const { return exactCandidate(compact, GhatSpots, dotList, Gmhat, n); }
};

int makeSearchCandidates(std::span<const Vec3> GhatSpots, std::span<const dotListEntry> dotList, std::span<const Vec3> Gmhat, double angleTolerance,
                         double minDot, searchCandidates& candidates, long& Neuler);

// A box of Euler angles, [low, high] along each axis.
struct angleBox {
    Vec3 low, high;
};

// The candidates that may lie inside a box, by their rounded angles.
struct roundedCandidates {
    angleBox box;
    std::vector<std::uint32_t> indices;
};

// The candidates inside a box, with their exact angles.
struct exactCandidates {
    angleBox box;
    std::vector<EulerCandidate> inside;
};

// The candidates of each fill. The grid of the whole range counts all candidates, from the index
// of its cells. The first zoom counts those that may lie in its box, picked once by their rounded
// angles, which still decide most of its cells. The narrower zooms count only the few near the
// peak with their exact angles, picked from the first zoom's candidates and then from those of the
// zoom before. The grid of an undone zoom counts the first zoom's candidates when it lies within
// their box, and all candidates by their rounded angles otherwise.
class zoomCandidates {
public:
    explicit zoomCandidates(searchCandidates& all) : all_(all) {}

    void fill(EulerSpace& grid);
    void fillFromAll(EulerSpace& grid);
    void pickFor(const EulerSpace& next);

private:
    std::ranges::iota_view<std::size_t, std::size_t> everyCandidate() const;
    void fillWholeRange(EulerSpace& grid);
    void pickNext(const angleBox& box);
    void pickExact(const angleBox& box);

    searchCandidates& all_;
    roundedCandidates first_; // for the first zoom
    exactCandidates near_;    // for the narrower ones
    bool firstPicked_ = false, exactPicked_ = false, fromAllOnly_ = false;
};

// Withdraws every candidate that uses spot q; returns how many were still in the vote.
long withdrawCandidatesOf(searchCandidates& candidates, std::int32_t q);

} // namespace fastSearch

// The form that the search loop calls.
#ifdef LAUE_REFERENCE_SEARCH
namespace searchForm = referenceSearch;
#else
namespace searchForm = fastSearch;
#endif
using searchForm::makeSearchCandidates;
using searchForm::searchCandidates;
using searchForm::withdrawCandidatesOf;
using searchForm::zoomCandidates;

// The straightforward form of the pattern search's candidates (searchCandidates.h): the list of
// MakeListOfAllEulerAngles, all of it counted at every fill, and a spot withdrawn by a scan of the
// whole list. The fast form must give exactly its counts.

#include "orvane/searchCandidates.h"

#include <cstdint>

namespace referenceSearch {

int makeSearchCandidates(std::span<const Vec3> GhatSpots, std::span<const dotListEntry> dotList, std::span<const Vec3> Gmhat, double angleTolerance,
                         double minDot, searchCandidates& candidates, long& Neuler)
{
    return MakeListOfAllEulerAngles(GhatSpots, dotList, Gmhat, candidates, angleTolerance, minDot, searchRanges, Neuler);
}

long withdrawCandidatesOf(searchCandidates& AllEulerAngles, std::int32_t q)
{
    long withdrawn = 0;
    for (EulerCandidate& e : AllEulerAngles) {
        if (e.i == q || e.j == q) {
            e.i = e.j = -1;
            ++withdrawn;
        }
    }
    return withdrawn;
}

} // namespace referenceSearch

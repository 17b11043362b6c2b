#pragma once

// The walk of a spot's box of hkl for the allowed triple closest to its direction, the heart of
// FromGvecFindBestHKL, in two forms with identical results: the straightforward one asks every
// triple of the box, the fast one only the rows that pass near the spot's ray. The spot matching
// calls the form that the build selects, the fast one unless LAUE_REFERENCE_SEARCH is defined.

#include "crystal/lattice.h"
#include "crystal/mathUtil.h"

#include <array>

// Over |h|, |k|, |l| <= bound, l outermost and h innermost: the allowed triple whose direction
// M.hkl has the largest cosine with the unit vector Ghat above best, with |M.hkl| < Gmax, into
// best and hkl (the first of equal cosines; both left alone when none beats best).
namespace referenceSearch {
void searchMatchingBox(const crystalStructure& lattice, const Mat33& M, const Vec3& Ghat, double Gmax, double angleTolerance,
                       const std::array<long, 3>& bound, double& best, std::array<int, 3>& hkl);
}

namespace fastSearch {
void searchMatchingBox(const crystalStructure& lattice, const Mat33& M, const Vec3& Ghat, double Gmax, double angleTolerance,
                       const std::array<long, 3>& bound, double& best, std::array<int, 3>& hkl);
}

#ifdef LAUE_REFERENCE_SEARCH
using referenceSearch::searchMatchingBox;
#else
using fastSearch::searchMatchingBox;
#endif

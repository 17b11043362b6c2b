#pragma once

#include "crystal/mathUtil.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <ranges>
#include <span>
#include <vector>

// Three-way comparisons of sort keys: -1, 0 or 1. compareDouble orders ascending,
// compare_double_reverse descending; both hold a NaN key equal to everything.
int compareDouble(double a, double b);
int compare_double_reverse(double a, double b);
// Orders longs descending.
int compareLongReverse(long a, long b);

namespace listDetail {
// "Equal to everything" is no strict weak ordering, so a sort could misbehave on NaN keys;
// they go after every number instead, which leaves the order of all other keys as it was.
template <int (*compare)(double, double)>
struct NumbersFirst {
    bool operator()(double a, double b) const
    {
        if (std::isnan(a))
            return false;
        if (std::isnan(b))
            return true;
        return compare(a, b) < 0;
    }
};

// Marks every row that an earlier row matches (sum of absolute differences below 1e-5): each row
// marks only its first later match. False, after a message naming the caller, when the marks
// cannot be allocated.
bool markParallelRows(std::span<const Vec3> vec, std::vector<unsigned char>& marked, const char* caller);

// Each companion must hold an element for every row, or compacting it would run past its end.
// False, after a message naming the caller, when one is shorter.
bool companionsCoverRows(std::size_t rows, std::initializer_list<std::size_t> companionSizes, const char* caller);

template <typename... Companions>
long compactUnmarked(std::span<Vec3> vec, const std::vector<unsigned char>& marked, Companions&... companions)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < vec.size(); ++i) {
        if (marked[i])
            continue;
        if (kept != i) {
            vec[kept] = vec[i];
            ((companions[kept] = companions[i]), ...);
        }
        ++kept;
    }
    return static_cast<long>(kept);
}
} // namespace listDetail

// Stable sorts of records by a double key (projection), in the orders of compareDouble and
// compare_double_reverse; equal keys keep their input order, NaN keys come last.
template <std::ranges::random_access_range Records, typename Key>
void sortAscendingByKey(Records&& records, Key key)
{
    std::ranges::stable_sort(records, listDetail::NumbersFirst<compareDouble>{}, key);
}

template <std::ranges::random_access_range Records, typename Key>
void sortDescendingByKey(Records&& records, Key key)
{
    std::ranges::stable_sort(records, listDetail::NumbersFirst<compare_double_reverse>{}, key);
}

// Drops every later row of vec that points the same way as an earlier one, and the element at
// the same index of every companion (arrays parallel to vec, at least as long). Of a run of equal
// rows the first stays, so a list sorted by length keeps the shortest of each direction.
// Returns the number of rows left; the arrays keep their storage, the caller shrinks them.
// A companion shorter than vec is refused with a message: 0, nothing changed.
template <typename... Companions>
long RemoveDuplicateTripletsPlus(std::span<Vec3> vec, Companions&&... companions)
{
    if (!listDetail::companionsCoverRows(vec.size(), {std::size(companions)...}, "RemoveDuplicateTripletsPlus"))
        return 0;
    std::vector<unsigned char> marked;
    if (!listDetail::markParallelRows(vec, marked, "RemoveDuplicateTripletsPlus"))
        return 0;
    return listDetail::compactUnmarked(vec, marked, companions...);
}

// The same removal with at most one companion of doubles (none when values is empty; a non-empty
// one shorter than vec is refused like a short companion above).
long RemoveDuplicateTriplets(std::span<Vec3> vec, std::span<double> values);

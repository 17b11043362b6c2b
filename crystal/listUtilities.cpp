#include "crystal/listUtilities.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

int compareDouble(double a, double b)
{
    if (a < b)
        return -1;
    if (a > b)
        return 1;
    return 0;
}

int compare_double_reverse(double a, double b)
{
    return -compareDouble(a, b);
}

int compareLongReverse(long a, long b)
{
    if (a > b)
        return -1;
    if (a < b)
        return 1;
    return 0;
}

namespace listDetail {
namespace {
constexpr double parallelLimit = 1e-5;

// The first row after i that matches it, or vec.size(). A match differs from row i by less than
// the limit in x alone (the first term of the sum), so only the rows next to i in x order need the
// full test; that order holds the rows of finite x, which alone can match.
std::size_t firstLaterMatch(std::span<const Vec3> vec, std::span<const std::size_t> byX, std::size_t at, std::size_t i)
{
    std::size_t first = vec.size();
    const auto consider = [&](std::size_t j) {
        if (std::fabs(vec[i][0] - vec[j][0]) >= parallelLimit)
            return false;
        if (j > i && j < first && diff3(vec[i], vec[j]) < parallelLimit)
            first = j;
        return true;
    };
    for (std::size_t k = at + 1; k < byX.size(); ++k) {
        if (!consider(byX[k]))
            break;
    }
    for (std::size_t k = at; k-- > 0;) {
        if (!consider(byX[k]))
            break;
    }
    return first;
}
} // namespace

bool markParallelRows(std::span<const Vec3> vec, std::vector<unsigned char>& marked, const char* caller)
{
    std::vector<std::size_t> byX, at;
    try {
        marked.assign(vec.size(), 0);
        byX.reserve(vec.size());
        at.assign(vec.size(), 0);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, " cannot allocate space for 'dups' in %s()\n", caller);
        return false;
    }
    for (std::size_t i = 0; i < vec.size(); ++i) {
        if (std::isfinite(vec[i][0]))
            byX.push_back(i);
    }
    std::ranges::sort(byX, [&](std::size_t a, std::size_t b) { return vec[a][0] < vec[b][0] || (vec[a][0] == vec[b][0] && a < b); });
    for (std::size_t k = 0; k < byX.size(); ++k)
        at[byX[k]] = k;
    // Each row marks only its first later match; the marks do not change what a row matches.
    for (const std::size_t i : byX) {
        const std::size_t j = firstLaterMatch(vec, byX, at[i], i);
        if (j < vec.size())
            marked[j] = 1;
    }
    return true;
}

bool companionsCoverRows(std::size_t rows, std::initializer_list<std::size_t> companionSizes, const char* caller)
{
    if (std::ranges::all_of(companionSizes, [&](std::size_t size) { return size >= rows; }))
        return true;
    std::fprintf(stderr, " a companion array is shorter than 'vec[][3]' in %s()\n", caller);
    return false;
}
} // namespace listDetail

long RemoveDuplicateTriplets(std::span<Vec3> vec, std::span<double> values)
{
    if (!values.empty() && !listDetail::companionsCoverRows(vec.size(), {values.size()}, "RemoveDuplicateTriplets"))
        return 0;
    std::vector<unsigned char> marked;
    if (!listDetail::markParallelRows(vec, marked, "RemoveDuplicateTriplets"))
        return 0;
    if (values.empty())
        return listDetail::compactUnmarked(vec, marked);
    return listDetail::compactUnmarked(vec, marked, values);
}

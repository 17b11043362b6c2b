#include "crystal/listUtilities.h"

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
bool markParallelRows(std::span<const Vec3> vec, std::vector<unsigned char>& marked, const char* caller)
{
    try {
        marked.assign(vec.size(), 0);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, " cannot allocate space for 'dups' in %s()\n", caller);
        return false;
    }
    for (std::size_t i = 0; i < vec.size(); ++i) {
        for (std::size_t j = i + 1; j < vec.size(); ++j) {
            if (diff3(vec[i], vec[j]) < 1e-5) {
                marked[j] = 1;
                break;
            }
        }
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

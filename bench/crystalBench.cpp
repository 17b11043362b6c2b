// Speed of the library functions that the searches call most: the allowed-reflection test over a
// box of hkl, the removal of parallel reflections, deriving and copying a crystal, and reading a
// peak file.
#include "crystal/lattice.h"
#include "crystal/listUtilities.h"
#include "crystal/readFiles.h"
#include "crystalFixtures.h"

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

namespace {

// Each index runs from -8 to 8, which is 17 values, so one box holds 17 * 17 * 17 = 4913 triples.
constexpr long hklBox = 8;

// allowedHKL yields 0 or 1, so the sum counts the allowed triples. Handing that sum to
// DoNotOptimize keeps the compiler from dropping the loops whose result nobody else reads.
void allowedOverBox(benchmark::State& state, const crystalStructure& lattice)
{
    for (auto _ : state) {
        long allowed = 0;
        for (long h = -hklBox; h <= hklBox; ++h)
            for (long k = -hklBox; k <= hklBox; ++k)
                for (long l = -hklBox; l <= hklBox; ++l)
                    allowed += allowedHKL(lattice, h, k, l);
        benchmark::DoNotOptimize(allowed);
    }
    const long perBox = (2 * hklBox + 1) * (2 * hklBox + 1) * (2 * hklBox + 1);
    // Counting triples instead of boxes makes the reported rate one of single allowedHKL calls.
    state.SetItemsProcessed(state.iterations() * perBox);
}

void BM_allowedHKL_silicon(benchmark::State& state)
{
    allowedOverBox(state, silicon());
}
BENCHMARK(BM_allowedHKL_silicon);

void BM_allowedHKL_corundum(benchmark::State& state)
{
    allowedOverBox(state, corundum());
}
BENCHMARK(BM_allowedHKL_corundum);

// The calculated-reflection list as the searches build it: every hkl of the box, sorted by |G|,
// then the longer of each parallel family dropped.
void BM_RemoveDuplicateTripletsPlus(benchmark::State& state)
{
    const crystalStructure lattice = silicon();
    struct reflection {
        double length;
        Vec3 unit;
        std::array<int, 3> hkl;
    };
    std::vector<reflection> box;
    for (int h = -hklBox; h <= hklBox; ++h)
        for (int k = -hklBox; k <= hklBox; ++k)
            for (int l = -hklBox; l <= hklBox; ++l) {
                // 000 has zero length and no direction to normalise; without it the box holds 4912
                // reflections.
                if (h == 0 && k == 0 && l == 0)
                    continue;
                Vec3 g;
                MatrixMultiply31(lattice.recip, {double(h), double(k), double(l)}, g);
                const double length = normalize3(g);
                box.push_back({length, g, {h, k, l}});
            }
    sortAscendingByKey(box, &reflection::length);
    for (auto _ : state) {
        // The three lists are refilled from box in each pass, so each call starts from the full
        // sorted set. The time of this copying is part of the measurement, while building and
        // sorting box is not.
        std::vector<Vec3> unit;
        std::vector<double> length;
        std::vector<std::array<int, 3>> hkl;
        for (const reflection& r : box) {
            unit.push_back(r.unit);
            length.push_back(r.length);
            hkl.push_back(r.hkl);
        }
        benchmark::DoNotOptimize(RemoveDuplicateTripletsPlus(unit, length, hkl));
    }
    state.SetItemsProcessed(state.iterations() * long(box.size()));
}
BENCHMARK(BM_RemoveDuplicateTripletsPlus)->Unit(benchmark::kMillisecond);

void BM_UpdateInternals_corundum(benchmark::State& state)
{
    // Not const, because the update rewrites the derived members. The constants, space group and
    // atom types stay as they are, so each pass repeats the same work.
    crystalStructure lattice = corundum();
    for (auto _ : state)
        benchmark::DoNotOptimize(UpdateInternalsOfCrystalStructure(lattice));
}
BENCHMARK(BM_UpdateInternals_corundum)->Unit(benchmark::kMicrosecond);

void BM_copyCrystalStructure(benchmark::State& state)
{
    const crystalStructure src = corundum();
    // Declared outside the loop, so from the second pass on the copy goes into a record that is
    // already filled.
    crystalStructure dest;
    for (auto _ : state) {
        copyCrystalStructure(dest, src);
        benchmark::DoNotOptimize(dest.Natoms);
    }
}
BENCHMARK(BM_copyCrystalStructure)->Unit(benchmark::kMicrosecond);

void BM_readDataFromZav_example(benchmark::State& state)
{
    for (auto _ : state) {
        // A new pattern and header for each pass keep one read from building on the last; their
        // construction and destruction count in the time.
        patternStructure pattern;
        std::string header;
        benchmark::DoNotOptimize(readDataFromZav(EXAMPLE_PEAK_FILE, pattern, 1000, header));
    }
}
BENCHMARK(BM_readDataFromZav_example)->Unit(benchmark::kMicrosecond);

} // namespace

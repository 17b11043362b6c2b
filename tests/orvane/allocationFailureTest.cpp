// Failed allocations, made to happen: this test program replaces the global operator new with one
// that refuses any block above a cap while an allocationCap guard lives.

#include "orvane/EulerTestFaster.h"
#include "orvane/fast.h"

#include "crystalFixtures.h"
#include "laueSimulator.h"
#include "orvaneTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {
// The cap is process-wide, so while a guard lives it also binds the test framework's own
// allocations. No size exceeds SIZE_MAX, so the initial value lets every request through to
// malloc.
std::size_t largestAllowedBlock = SIZE_MAX;
}

namespace {
void* capped(std::size_t size) noexcept
{
    // A request of exactly the cap still passes; only a larger one is refused. A zero-byte request
    // asks malloc for one byte, because malloc(0) may return null and that would look like a
    // refusal.
    return size > largestAllowedBlock ? nullptr : std::malloc(size == 0 ? 1 : size);
}

// The throwing forms of operator new may not return null, so a refusal becomes std::bad_alloc, the
// same failure a standard container meets when memory runs out.
void* cappedOrThrow(std::size_t size)
{
    if (void* block = capped(size))
        return block;
    throw std::bad_alloc();
}
} // namespace

// Every form of the global operators, so that no block crosses to the sanitizer's own; out of
// line, so that the compiler does not pair an inlined malloc with a delete.
[[gnu::noinline]] void* operator new(std::size_t size) { return cappedOrThrow(size); }
[[gnu::noinline]] void* operator new[](std::size_t size) { return cappedOrThrow(size); }
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return capped(size); }
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return capped(size); }
// Every block from the operators above comes from std::malloc, so each form of delete must hand it
// to std::free, which also accepts null.
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete[](void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

constexpr double degrees = M_PI / 180.0;

// Lowers the cap for the length of a scope. The destructor restores SIZE_MAX rather than the
// earlier cap, so guards do not nest: the end of an inner one would lift the outer one too.
struct allocationCap {
    explicit allocationCap(std::size_t bytes) { largestAllowedBlock = bytes; }
    ~allocationCap() { largestAllowedBlock = SIZE_MAX; }
    // A copy would lift the cap when it is destroyed, while the original guard is still alive.
    allocationCap(const allocationCap&) = delete;
    allocationCap& operator=(const allocationCap&) = delete;
};

// A unit vector halfway between +y and -z, since 0.5 + 0.5 = 1.
const Vec3 towardDetector = {0.0, std::sqrt(0.5), -std::sqrt(0.5)};

// Receives the outputs of MakeAllPossibleGvectors. Nm starts at -1 so that a reported count of 0
// can be told from a count that was never set.
struct reflectionList {
    long Nm = -1;
    std::vector<Vec3> Gmhat;
    std::vector<double> GmLen;
    std::vector<std::array<int, 3>> hklm;
};

// Builds the list without a cap, for tests that need a complete one as input. The cone is in
// radians, and whatever is printed on the way is captured and dropped.
reflectionList siliconList(double cone)
{
    reflectionList list;
    foutCapture capture;
    testing::internal::CaptureStdout();
    MakeAllPossibleGvectors(list.Nm, list.Gmhat, list.GmLen, list.hklm, {0, 0, 1}, silicon(), cone, 16, 60 * degrees, 25 * degrees, towardDetector);
    testing::internal::GetCapturedStdout();
    return list;
}

std::vector<Vec3> siliconSpots()
{
    laueExperiment experiment;
    experiment.lattice = silicon();
    Mat33 R;
    EulerMatrix(0.4, 1.1, -0.7, R);
    experiment.grains = {R};
    experiment.maxSpots = 60;
    std::vector<Vec3> spots;
    for (const simulatedSpot& s : simulateLaue(experiment))
        spots.push_back(s.Ghat);
    return spots;
}

} // namespace

// The list grows with the reflections that pass; the whole search box (here a 20 A cell at 16 keV,
// 91^3 triples, 18 MB) is never taken at once.
TEST(AllocationFailure, ReflectionListIsNotSizedToTheSearchBox)
{
    // The crystal and the captures are set up before the cap, so that only the call under test
    // runs under it.
    const crystalStructure large = cubicCrystal(225, 20.0, {{"Cu", 0, 0, 0}});
    reflectionList list;
    foutCapture capture;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        // The cap of 1,048,576 bytes lies far below the 91^3 * 24 = 18,085,704 bytes of the whole
        // box, so taking the box in one block would fail and print a message.
        const allocationCap cap(1 << 20);
        MakeAllPossibleGvectors(list.Nm, list.Gmhat, list.GmLen, list.hklm, {1, 1, 1}, large, 5 * degrees, 16, 60 * degrees, 25 * degrees, towardDetector);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::GetCapturedStdout();
    EXPECT_GT(list.Nm, 0);
}

TEST(AllocationFailure, ReflectionListThatCannotGrow)
{
    const crystalStructure si = silicon();
    reflectionList list;
    foutCapture capture;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        // At 24 bytes an entry, 256 bytes hold at most ten, so the list is refused room early in
        // its growth.
        const allocationCap cap(256);
        MakeAllPossibleGvectors(list.Nm, list.Gmhat, list.GmLen, list.hklm, {0, 0, 1}, si, 72 * degrees, 16, 60 * degrees, 25 * degrees,
                                towardDetector);
    }
    testing::internal::GetCapturedStdout();
    // The box of 13 on each side of 0: 27^3 entries of 24 bytes.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "could not allocate space (472392 bytes) for Gmhat in MakeAllPossibleGvectors()\n");
    // The count moves from -1 to 0 and the vectors are emptied together, so a caller never sees a
    // partly filled list.
    EXPECT_EQ(list.Nm, 0);
    EXPECT_TRUE(list.Gmhat.empty() && list.GmLen.empty() && list.hklm.empty());
}

// A candidate list that cannot be made, or cannot grow, ends with a message and status 1.
TEST(AllocationFailure, CandidateList)
{
    const reflectionList list = siliconList(72 * degrees);
    const std::vector<Vec3> spots = siliconSpots();
    std::vector<dotListEntry> dotList;
    {
        foutCapture capture;
        ASSERT_GT(MakeDotList(spots, dotList), 0);
    }
    long Neuler = -1;
    std::vector<EulerCandidate> all;
    {
        foutCapture capture;
        // This run without a cap supplies the full size from which the second cap below is
        // derived. The dot list ascends, so its first entry holds the smallest dot.
        ASSERT_EQ(MakeListOfAllEulerAngles(spots, dotList, list.Gmhat, all, 0.1 * degrees, dotList[0].dot, searchRanges, Neuler), 0);
    }
    // Each candidate holds at least three doubles, so more than 10000 of them need over 240,000
    // bytes, well above the smaller cap of 100,000.
    ASSERT_GT(all.size(), 10000u) << "the list must outgrow its first allocation";

    // The first cap stops the list early in its growth. The second is one byte short of the
    // finished list, so no single block can hold all of it and the failure comes late.
    for (const std::size_t cap : {std::size_t(100000), all.size() * sizeof(EulerCandidate) - 1}) {
        std::vector<EulerCandidate> candidates;
        Neuler = -1;
        foutCapture capture;
        testing::internal::CaptureStderr();
        // Declared outside the inner block so that the checks, which may allocate, run after the
        // cap is lifted.
        int status;
        {
            const allocationCap limit(cap);
            status = MakeListOfAllEulerAngles(spots, dotList, list.Gmhat, candidates, 0.1 * degrees, dotList[0].dot, searchRanges, Neuler);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "could not allocate space for AllEulerAngles in MakeListOfAllEulerAngles()\n") << cap;
        EXPECT_EQ(status, 1) << cap;
        EXPECT_EQ(Neuler, 0) << cap;
        EXPECT_TRUE(candidates.empty()) << cap;
    }
}

// The accumulator of 82 x 41 x 82 counts (2.2 MB) is the largest block of a small search.
TEST(AllocationFailure, Accumulator)
{
    const std::vector<Vec3> spots = siliconSpots();
    const crystalStructure si = silicon();
    fitPatterns grains;
    long Nfound = -1;
    foutCapture capture;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status;
    {
        // With 8-byte counts the accumulator takes 82 * 41 * 82 * 8 = 2,205,472 bytes, just over
        // the cap, while the smaller blocks needed before it still fit.
        const allocationCap cap(2000000);
        status = OrientFast(41, {0, 0, 1}, si, spots, Nfound, 12.0, 22.63, 0.1 * degrees, 72 * degrees, grains);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "could not allocate space for EulerSpace in OrientFast()\n");
    EXPECT_EQ(status, 1);
    // The caller's value survives: this failure leaves Nfound unassigned, unlike Neuler in the
    // test above, which is set to 0.
    EXPECT_EQ(Nfound, -1);
}

TEST(AllocationFailure, SortRecordsOfAGrain)
{
    patternStructure grain;
    grain.Ni = 2;
    grain.hkl = {{2, 2, 0}, {1, 1, 1}};
    grain.Ghat = {{0, 0, -1}, {0, 1, 0}};
    grain.intens = {1, 2};
    grain.err = {0, 0};
    grain.lattice = silicon();
    testing::internal::CaptureStderr();
    int status;
    {
        // A cap of 0 refuses every request of one byte or more, so the first real allocation in
        // reSortPattern fails. The grain is therefore filled beforehand.
        const allocationCap cap(0);
        status = reSortPattern(grain);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to allocate space for sort9 in OrientFast()\n");
    EXPECT_EQ(status, 1);
    // The reflections keep their given order, so a failed sort leaves them as they were.
    EXPECT_EQ(grain.hkl, (std::vector<std::array<int, 3>>{{2, 2, 0}, {1, 1, 1}}));
}

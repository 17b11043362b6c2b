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
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {
std::size_t largestAllowedBlock = SIZE_MAX;
// While armed, the allocation that brings the count below 0 fails, whatever its size.
long allocationsBeforeFailure = -1;
}

namespace {
void* capped(std::size_t size) noexcept
{
    if (allocationsBeforeFailure >= 0 && allocationsBeforeFailure-- == 0)
        return nullptr;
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

// With k of 0 or more, the allocation after the first k fails while the guard lives; failed()
// tells whether it came. A k below 0 fails nothing.
struct failingAllocation {
    explicit failingAllocation(long k) : armed_(k >= 0) { allocationsBeforeFailure = k; }
    ~failingAllocation() { allocationsBeforeFailure = -1; }
    failingAllocation(const failingAllocation&) = delete;
    failingAllocation& operator=(const failingAllocation&) = delete;
    bool failed() const { return armed_ && allocationsBeforeFailure < 0; }

private:
    bool armed_;
};

// A unit vector halfway between +y and -z, since 0.5 + 0.5 = 1.
const Vec3 towardDetector = {0.0, std::sqrt(0.5), -std::sqrt(0.5)};

struct reflectionList {
    int status = -1;
    long Nm = -1;
    std::vector<Vec3> Gmhat;
    std::vector<double> GmLen;
    std::vector<std::array<int, 3>> hklm;
    bool failed = false; // an allocation was made to fail
    std::string errors;  // standard error
};

// The reflection list of silicon within the cone; the allocation after the first failAfter fails
// (none when it is below 0).
reflectionList siliconList(double cone, long failAfter = -1)
{
    reflectionList list;
    const crystalStructure si = silicon();
    foutCapture capture;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        const failingAllocation failing(failAfter);
        list.status = MakeAllPossibleGvectors(list.Nm, list.Gmhat, list.GmLen, list.hklm, {0, 0, 1}, si, cone, 16, 60 * degrees, 25 * degrees,
                                              towardDetector);
        list.failed = failing.failed();
    }
    testing::internal::GetCapturedStdout();
    list.errors = testing::internal::GetCapturedStderr();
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
        const allocationCap cap(256);
        list.status = MakeAllPossibleGvectors(list.Nm, list.Gmhat, list.GmLen, list.hklm, {0, 0, 1}, si, 72 * degrees, 16, 60 * degrees, 25 * degrees,
                                              towardDetector);
    }
    testing::internal::GetCapturedStdout();
    // The box of 13 on each side of 0: 27^3 entries of 24 bytes.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "could not allocate space (472392 bytes) for Gmhat in MakeAllPossibleGvectors()\n");
    EXPECT_EQ(list.status, 1);
    EXPECT_EQ(list.Nm, 0);
    EXPECT_TRUE(list.Gmhat.empty() && list.GmLen.empty() && list.hklm.empty());
}

// Every allocation of the list fails in turn. The list then fails whole (1, nothing kept, the
// message of what failed: each list, the sort's records, which have none, and the duplicate
// removal), or comes out as without the failure where it cost only a shrink or the sort's buffer;
// never a shorter list that counts as made.
TEST(AllocationFailure, ReflectionListFailsWholeOrComesOutWhole)
{
    const reflectionList full = siliconList(72 * degrees);
    ASSERT_EQ(full.status, 0);
    ASSERT_GT(full.Nm, 60);
    std::set<std::string> messages;
    for (long k = 0;; ++k) {
        const reflectionList list = siliconList(72 * degrees, k);
        if (!list.failed) {
            EXPECT_EQ(list.status, 0);
            EXPECT_EQ(list.hklm, full.hklm);
            break;
        }
        if (list.status == 0) {
            EXPECT_EQ(list.hklm, full.hklm) << "allocation " << k;
            EXPECT_EQ(list.errors, "") << "allocation " << k;
            continue;
        }
        EXPECT_EQ(list.status, 1) << "allocation " << k;
        EXPECT_EQ(list.Nm, 0) << "allocation " << k;
        EXPECT_TRUE(list.Gmhat.empty() && list.GmLen.empty() && list.hklm.empty()) << "allocation " << k;
        messages.insert(list.errors);
    }
    EXPECT_EQ(messages, (std::set<std::string>{"", "could not allocate space (472392 bytes) for Gmhat in MakeAllPossibleGvectors()\n",
                                               "could not allocate space for GmLen in MakeAllPossibleGvectors()\n",
                                               "could not allocate space for hklm in MakeAllPossibleGvectors()\n",
                                               " cannot allocate space for 'dups' in RemoveDuplicateTripletsPlus()\n"}));
}

// What a search left: its status, and each grain's Euler angles and set of hkl.
std::string searchResultText(int status, long Nfound, const fitPatterns& grains)
{
    std::string text = "status " + std::to_string(status) + ", " + std::to_string(Nfound) + " grains";
    for (long i = 0; i < Nfound; ++i) {
        const patternStructure& grain = grains[std::size_t(i)];
        char angles[96];
        std::snprintf(angles, sizeof angles, "\n%.17g %.17g %.17g:", grain.EulerAngles[0], grain.EulerAngles[1], grain.EulerAngles[2]);
        text += angles;
        std::vector<std::array<int, 3>> hkl = grain.hkl;
        std::ranges::sort(hkl);
        for (const std::array<int, 3>& h : hkl)
            text += " " + std::to_string(h[0]) + "," + std::to_string(h[1]) + "," + std::to_string(h[2]);
    }
    return text;
}

// The search of 12 spots of one silicon grain, in a child process whose printed lines are thrown
// away, with the allocation after the first failAfter failing. The text of searchResultText, then
// "failed" when the failure came; or "exit N" when the child ended otherwise (a crystal copy that
// fails ends the process with 1).
std::string searchInChild(const std::vector<Vec3>& spots, long failAfter)
{
    int channel[2];
    if (pipe(channel) != 0)
        return "no pipe";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        fout = stdout;
        const crystalStructure si = silicon();
        fitPatterns grains;
        long Nfound = -1;
        int status;
        bool failed;
        {
            const failingAllocation failing(failAfter);
            status = OrientFast(41, {0, 0, 1}, si, spots, Nfound, 12.0, 22.63, 0.1 * degrees, 72 * degrees, grains);
            failed = failing.failed();
        }
        const std::string text = (failed ? "failed " : "") + searchResultText(status, Nfound, grains);
        const bool written = write(channel[1], text.data(), text.size()) == ssize_t(text.size());
        _exit(written ? 0 : 2);
    }
    close(channel[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(channel[0], buf, sizeof buf)) > 0)
        text.append(buf, std::size_t(n));
    close(channel[0]);
    int wait = 0;
    waitpid(child, &wait, 0);
    if (!WIFEXITED(wait) || WEXITSTATUS(wait) != 0)
        return "exit " + std::to_string(WIFEXITED(wait) ? WEXITSTATUS(wait) : -1);
    return text;
}

// Every allocation of a search fails in turn. The search then fails (1, or -1 from the dot list),
// ends the process with 1 (the crystal copy of a grain), or finds the very grains that it finds
// without the failure (a failure that cost only a shortcut's memory, or the order of a grain's
// spots); it never succeeds with what a failure left, such as a list that is empty.
TEST(AllocationFailure, SearchFailsOrFindsTheSameGrains)
{
    std::vector<Vec3> spots = siliconSpots();
    spots.resize(12);
    const std::string full = searchInChild(spots, -1);
    ASSERT_EQ(full.find("status 0, 1 grains\n"), 0u) << full;
    int failures = 0;
    for (long k = 0;; ++k) {
        const std::string text = searchInChild(spots, k);
        if (text == "exit 1") { // the crystal copy of a grain
            ++failures;
            continue;
        }
        if (!text.starts_with("failed ")) {
            EXPECT_EQ(text, full) << "allocation " << k;
            break;
        }
        const std::string outcome = text.substr(7);
        if (outcome.starts_with("status 1,") || outcome.starts_with("status -1,")) {
            ++failures;
            continue;
        }
        EXPECT_EQ(outcome, full) << "allocation " << k;
    }
    EXPECT_GE(failures, 10);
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

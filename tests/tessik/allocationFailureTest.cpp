// Memory that runs out inside the search is reported and told apart from "no grain"; the
// floating-point mode is restored all the same. Every allocation of the call fails in turn.

#include "crystalFixtures.h"
#include "tessik/fastVec.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {
// While armed, the allocation that brings the count to 0 fails.
long allocationsBeforeFailure = -1;
} // namespace

namespace {
void* allocate(std::size_t size)
{
    if (allocationsBeforeFailure >= 0 && allocationsBeforeFailure-- == 0)
        throw std::bad_alloc();
    if (void* p = std::malloc(size > 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* allocateOrNull(std::size_t size) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
} // namespace

// Every form that a program may call, so that all memory comes from malloc and returns to free.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

constexpr double degrees = M_PI / 180.0;

double halfOfSmallest()
{
    volatile double smallest = DBL_MIN;
    volatile double half = smallest / 2.0;
    return half;
}

using searchFunction = double (*)(double, std::span<const Vec3>, std::span<const double>, std::span<const Vec3>, std::span<const double>, Mat33&);

TEST(AllocationFailure, PairSearchReportsItAndRestoresTheMode)
{
    std::vector<Vec3> Gmhat;
    std::vector<double> GmLen;
    std::vector<hklInt> hklm;
    MakeAllPossibleGvectors(Gmhat, GmLen, hklm, {0, 0, 1}, 1.2, 8.0, silicon());
    std::mt19937_64 engine(2);
    std::vector<Vec3> Qhat;
    std::vector<double> intens;
    Mat33 turn;
    EulerMatrix(0.1, 0.2, 0.3, turn);
    for (std::size_t m = 0; m < Gmhat.size() && Qhat.size() < 6; m += 3) {
        Vec3 q;
        MatrixMultiply31(turn, Gmhat[m], q);
        Qhat.push_back(q);
        intens.push_back(double(m + 1));
    }
    for (searchFunction search : {indexOneGrainReference, indexOneGrainFast}) {
        Mat33 expectedR;
        const double expected = search(0.1 * degrees, Qhat, intens, Gmhat, GmLen, expectedR);
        ASSERT_GT(expected, 0.0);
        int failures = 0;
        for (long k = 0;; ++k) {
            Mat33 R = identity33;
            testing::internal::CaptureStderr();
            allocationsBeforeFailure = k;
            const double score = search(0.1 * degrees, Qhat, intens, Gmhat, GmLen, R);
            const bool failed = allocationsBeforeFailure < 0;
            allocationsBeforeFailure = -1;
            const std::string messages = testing::internal::GetCapturedStderr();
            EXPECT_GT(halfOfSmallest(), 0.0) << "allocation " << k;
            // Some allocations may fail harmlessly (a shrink, a sort's buffer): the search then
            // gives its full result.
            if (score != pairSearchFailed) {
                EXPECT_EQ(score, expected) << "allocation " << k;
                EXPECT_EQ(R, expectedR) << "allocation " << k;
                if (!failed)
                    break;
                continue;
            }
            ++failures;
            EXPECT_EQ(R, identity33) << "allocation " << k;
            EXPECT_NE(messages.find("Unable to allocate space for "), std::string::npos) << messages;
            EXPECT_NE(messages.find(" in indexOneGrain()\n"), std::string::npos) << messages;
        }
        EXPECT_GE(failures, 5);
    }
}

TEST(AllocationFailure, ReflectionTableReportsIt)
{
    const crystalStructure si = silicon();
    int failures = 0;
    for (long k = 0;; ++k) {
        std::vector<Vec3> Gmhat;
        std::vector<double> GmLen;
        std::vector<hklInt> hklm;
        testing::internal::CaptureStderr();
        allocationsBeforeFailure = k;
        const long Nm = MakeAllPossibleGvectors(Gmhat, GmLen, hklm, {0, 0, 1}, 1.2, 12.0, si);
        const bool failed = allocationsBeforeFailure < 0;
        allocationsBeforeFailure = -1;
        const std::string messages = testing::internal::GetCapturedStderr();
        if (Nm != reflectionTableFailed) {
            EXPECT_GT(Nm, 0);
            if (!failed)
                break;
            continue;
        }
        ++failures;
        EXPECT_TRUE(Gmhat.empty() && GmLen.empty() && hklm.empty());
        EXPECT_NE(messages.find("allocate space"), std::string::npos) << messages;
    }
    EXPECT_GE(failures, 3);
}

} // namespace

namespace {

// Memory that runs out anywhere in the grain loop ends it with 1, never with a silent "no grain";
// a copy of the crystal that fails ends the process with 1. Each failure runs in a child process.
TEST(AllocationFailure, GrainLoopEndsWithStatusOne)
{
    const crystalStructure si = silicon();
    std::vector<Vec3> Gmhat;
    std::vector<double> GmLen;
    std::vector<hklInt> hklm;
    MakeAllPossibleGvectors(Gmhat, GmLen, hklm, {0, 0, 1}, 1.2, 8.0, si);
    Mat33 turn;
    EulerMatrix(0.1, 0.2, 0.3, turn);
    std::vector<Vec3> Qhat;
    std::vector<double> intens;
    for (std::size_t m = 0; m < Gmhat.size() && Qhat.size() < 6; m += 3) {
        Vec3 q;
        MatrixMultiply31(turn, Gmhat[m], q);
        Qhat.push_back(q);
        intens.push_back(double(m + 1));
    }
    std::array<patternStructure, MAX_GRAINS_PER_PATTERN> expected;
    long expectedFound = 0;
    ASSERT_EQ(OrientFast(8.0, 10.0, 0.1 * degrees, {0, 0, 1}, 1.2, si, Qhat, intens, expectedFound, expected), 0);
    ASSERT_EQ(expectedFound, 1);
    // Child exit codes: 1 the run ended with status 1, 2 it succeeded as without the failure, 3 it
    // succeeded differently, 4 no allocation failed (the last one was passed).
    int failures = 0;
    for (long k = 0;; ++k) {
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::freopen("/dev/null", "w", stderr);
            std::array<patternStructure, MAX_GRAINS_PER_PATTERN> found;
            long Nfound = 0;
            allocationsBeforeFailure = k;
            const int status = OrientFast(8.0, 10.0, 0.1 * degrees, {0, 0, 1}, 1.2, si, Qhat, intens, Nfound, found);
            const bool failed = allocationsBeforeFailure < 0;
            allocationsBeforeFailure = -1;
            if (!failed)
                std::_Exit(4);
            if (status != 0)
                std::_Exit(status == 1 ? 1 : 3);
            std::_Exit(Nfound == expectedFound && found[0].rotation_matrix == expected[0].rotation_matrix ? 2 : 3);
        }
        int wstatus;
        waitpid(child, &wstatus, 0);
        ASSERT_TRUE(WIFEXITED(wstatus)) << "allocation " << k;
        const int code = WEXITSTATUS(wstatus);
        if (code == 4)
            break;
        EXPECT_TRUE(code == 1 || code == 2) << "allocation " << k << ", code " << code;
        failures += code == 1;
    }
    EXPECT_GE(failures, 10);
}

} // namespace

// The fast search keeps its candidates rounded and recomputes the exact ones where a cell depends
// on them: the rounded angles must stay within the error the fills allow for, and the recomputed
// candidates must be those of the straightforward list, bit for bit.

#include "orvane/EulerTestFaster.h"
#include "orvane/compactCandidates.h"

#include "crystalFixtures.h"
#include "orvaneTestSupport.h"
#include "simulatedPatterns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Measures the float arctangent against the library's, then builds one candidate list twice and
// compares the two. Each case simulates spots, takes the angle range and detector direction from
// them to calculate the reflections, and gives both list builders the same inputs. Entry n is held
// against entry n, so the order of the candidates counts as well as their values.
constexpr double degrees = M_PI / 180.0;

TEST(approximateAtan2, WithinItsBoundAllAround)
{
    double worst = 0.0;
    for (int k = 0; k <= 200000; ++k) {
        // Both ends of the turn are included: sin(-M_PI) and sin(M_PI) are tiny but not zero, and
        // their signs survive the cast to float, so the two functions must agree on -pi or +pi
        // there; a lost sign would show as an error of 2 pi.
        const double t = -M_PI + 2.0 * M_PI * k / 200000.0;
        for (double r : {1e-3, 1.0, 7.5}) {
            const double y = r * std::sin(t), x = r * std::cos(t);
            worst = std::max(worst, std::fabs(double(approximateAtan2(float(y), float(x))) - std::atan2(y, x)));
        }
    }
    EXPECT_LT(worst, 1.5e-5);
    // The radii above never reach the origin, where y / x would be 0 / 0.
    EXPECT_EQ(approximateAtan2(0.0f, 0.0f), 0.0f);
}

struct compactCase {
    const char* name;
    laueExperiment experiment;
    std::array<int, 3> hkl0;
    double keVmax;
};

// Stricter than ==, which takes 0.0 and -0.0 as equal.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(makeCompactCandidates, SameCandidatesAsTheStraightforwardList)
{
    const crystalStructure monoclinic = makeCrystal(14, {5.2, 6.1, 7.3}, {90, 125, 90}, {{"Fe", 0.12, 0.23, 0.31}});
    const std::vector<compactCase> cases = {
        {"Si, 2 grains", strongest(experimentOf(silicon(), generalGrains(2)), 40), {0, 0, 1}, 16.0},
        {"monoclinic", strongest(experimentOf(monoclinic, generalGrains(1)), 30), {0, 0, 1}, 12.0},
    };
    for (const compactCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Vec3> spots = GhatOf(simulateLaue(c.experiment));
        foutCapture capture;
        testing::internal::CaptureStdout();
        std::vector<dotListEntry> dotList;
        ASSERT_GT(MakeDotList(spots, dotList), 0);
        double thetaMin, thetaMax;
        FindMeasuredThetaRange(spots, thetaMin, thetaMax);
        Vec3 qdhat;
        GvectorToDetectorCenter(spots, qdhat);
        long Nm = 0;
        // Fresh for each case, because MakeAllPossibleGvectors leaves lists alone that are not
        // empty on entry.
        std::vector<Vec3> Gmhat;
        std::vector<double> GmLen;
        std::vector<std::array<int, 3>> hklm;
        // thetaMax goes before thetaMin here, the reverse of FindMeasuredThetaRange; both are
        // doubles, so the compiler would not notice a swap.
        MakeAllPossibleGvectors(Nm, Gmhat, GmLen, hklm, c.hkl0, c.experiment.lattice, 72 * degrees, c.keVmax, thetaMax, thetaMin, qdhat);
        testing::internal::GetCapturedStdout();
        ASSERT_GT(Nm, 10);

        std::vector<EulerCandidate> list;
        long Nlist = 0, Ncompact = 0;
        ASSERT_EQ(MakeListOfAllEulerAngles(spots, dotList, Gmhat, list, 0.1 * degrees, dotList.front().dot, searchRanges, Nlist), 0);
        compactCandidates compact;
        ASSERT_EQ(makeCompactCandidates(spots, dotList, Gmhat, 0.1 * degrees, dotList.front().dot, compact, Ncompact), 0);
        // Equal lengths make the index n below valid in both lists.
        ASSERT_EQ(Ncompact, Nlist);
        ASSERT_GT(Nlist, 1000);

        double worst = 0.0;
        long mismatches = 0;
        for (std::size_t n = 0; n < list.size(); ++n) {
            const EulerCandidate e = exactCandidate(compact, spots, dotList, Gmhat, n);
            const EulerCandidate& l = list[n];
            if (e.m1 != l.m1 || e.m2 != l.m2 || e.i != l.i || e.j != l.j || !sameBits(e.alpha, l.alpha) || !sameBits(e.beta, l.beta) ||
                !sameBits(e.gamma, l.gamma))
                ++mismatches;
            const Vec3 rounded = approximateAngles(compact, n);
            // Plain differences with no wrapping: an angle rounded across a full turn would count
            // as about 2 pi and fail.
            worst = std::max({worst, std::fabs(rounded[0] - l.alpha), std::fabs(rounded[1] - l.beta), std::fabs(rounded[2] - l.gamma)});
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_LT(worst, candidateAngleError);
        long perPair = 0;
        // The counts kept per pair must add up to the whole list.
        for (std::uint32_t count : compact.perPair)
            perPair += count;
        EXPECT_EQ(perPair, Nlist);
    }
}

} // namespace

// The spot sets of the pair search may leave out only spots that no candidate anchored there can
// explain: every spot that a candidate turns within tol of some table direction is in both sets.

#include "crystalFixtures.h"
#include "matrixHelpers.h"
#include "tessik/anchoredSpots.h"
#include "tessik/tessik_Misc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr double degrees = M_PI / 180.0;

bool holds(std::span<const std::uint64_t> set, std::size_t q)
{
    // Bit q sits in word q / 64 at place q % 64, so spot 70 is bit 6 of word 1. The shift binds
    // tighter than the &, which keeps only the lowest bit of the shifted word.
    return set[q / 64] >> (q % 64) & 1;
}

// The lists go in pairs: turnQ[i] belongs to Qhat[i] and turnG[m] to Gmhat[m]. Whoever changes a
// direction afterwards has to compute its turn anew.
struct spotCase {
    std::vector<Vec3> Qhat, Gmhat;
    std::vector<Mat33> turnQ, turnG;
};

// The spots of two grains made from the table with some noise, and random spurious ones.
spotCase siliconCase(std::mt19937_64& engine, double noiseDeg)
{
    spotCase c;
    std::vector<double> GmLen;
    std::vector<hklInt> hklm;
    MakeAllPossibleGvectors(c.Gmhat, GmLen, hklm, {0, 0, 1}, 72.0 * degrees, 9.0, silicon());
    std::normal_distribution<double> noise(0.0, noiseDeg * degrees);
    for (const Vec3& axis : {Vec3{1, 2, 3}, Vec3{-2, 1, 0.5}}) {
        Mat33 grain;
        rotationMatAboutAxis(axis, 0.7, grain);
        // The limit of 45 counts the spots of both grains together, and every second table
        // direction is taken.
        for (std::size_t m = 0; m < c.Gmhat.size() && c.Qhat.size() < 45; m += 2) {
            Mat33 jitter;
            rotationMatAboutAxis(randomUnit(engine), noise(engine), jitter);
            c.Qhat.push_back(turned(jitter, turned(grain, c.Gmhat[m])));
        }
    }
    // At most 45 spots come from the grains, so at least ten of the 55 are random.
    while (c.Qhat.size() < 55)
        c.Qhat.push_back(randomUnit(engine));
    std::ranges::transform(c.Qhat, std::back_inserter(c.turnQ), turnOntoZ);
    std::ranges::transform(c.Gmhat, std::back_inserter(c.turnG), turnOntoZ);
    return c;
}

double angleBetween(const Vec3& a, const Vec3& b)
{
    // Rounding can bring the product of two unit vectors just above 1, where acos gives NaN. A NaN
    // angle would slip through the "> tol" test below, because comparisons with NaN are false.
    return std::acos(std::clamp(dot3(a, b), -1.0, 1.0));
}

TEST(AnchoredSpots, EverySpotThatACandidateExplainsIsInBothSets)
{
    std::mt19937_64 engine(8);
    // The noise has a standard deviation of a third of the tolerance, so the spots of a grain
    // mostly stay within tol of their table directions.
    for (const double tolDeg : {0.02, 0.1, 0.5}) {
        const double tol = tolDeg * degrees, cosTol = std::cos(tol);
        const spotCase c = siliconCase(engine, tolDeg / 3.0);
        anchoredSpots sets(tol, c.Qhat, c.Gmhat, c.turnQ, c.turnG);
        std::vector<std::vector<double>> tableAngle(c.Gmhat.size());
        for (std::size_t m0 = 0; m0 < c.Gmhat.size(); ++m0)
            for (const Vec3& g : c.Gmhat)
                tableAngle[m0].push_back(angleBetween(c.Gmhat[m0], g));
        std::size_t candidates = 0, explained = 0, passed = 0, spots = 0;
        // The first spot of a pair is 0, 7, ... 49, eight of the 55; the second runs over all of
        // them.
        for (std::size_t i = 0; i < c.Qhat.size(); i += 7)
            for (std::size_t j = 0; j < c.Qhat.size(); ++j) {
                if (j == i || perpendicularPair(c.Qhat[i], c.Qhat[j]))
                    continue;
                const double a = angleBetween(c.Qhat[i], c.Qhat[j]);
                for (std::size_t m0 = 0; m0 < c.Gmhat.size(); ++m0)
                    for (std::size_t m1 = 0; m1 < c.Gmhat.size(); ++m1) {
                        // A table pair is a candidate only if its angle agrees with that of the
                        // spots: at 0.1 degrees, spots 35.3 degrees apart take table pairs from
                        // 35.2 to 35.4.
                        if (m1 == m0 || perpendicularPair(c.Gmhat[m0], c.Gmhat[m1]) || std::fabs(tableAngle[m0][m1] - a) > tol)
                            continue;
                        Mat33 R;
                        // The turns bring spot i and direction m0 to a common axis, and the
                        // azimuths of j and m1 fix the angle about it. Since the two pair angles
                        // may differ by up to tol, only one end can fit exactly: hence the exact
                        // set for (i, m0) and the within set for (j, m1).
                        rotationFromTurns(c.turnQ[i], azimuthAfterTurn(c.turnQ[i], c.Qhat[j]), c.turnG[m0], azimuthAfterTurn(c.turnG[m0], c.Gmhat[m1]), R);
                        const Mat33 Rt = transposed(R);
                        const auto setA = sets.spotsOf(anchoredSpots::exact, i, m0);
                        const auto setB = sets.spotsOf(anchoredSpots::within, j, m1);
                        ++candidates;
                        for (std::size_t q = 0; q < c.Qhat.size(); ++q) {
                            // The transpose undoes the rotation, so each spot is turned back once
                            // and compared with the unturned table.
                            const Vec3 v = turned(Rt, c.Qhat[q]);
                            // The cosine falls as the angle grows, so a product of at least cosTol
                            // means an angle of at most tol.
                            const bool near = std::ranges::any_of(c.Gmhat, [&](const Vec3& g) { return dot3(g, v) >= cosTol; });
                            explained += near;
                            passed += holds(setA, q) && holds(setB, q);
                            ++spots;
                            // The check goes one way: a set may hold spots that nothing explains,
                            // but must not lack one that is explained.
                            if (near) {
                                ASSERT_TRUE(holds(setA, q)) << "tol " << tolDeg << " spot " << q;
                                ASSERT_TRUE(holds(setB, q)) << "tol " << tolDeg << " spot " << q;
                            }
                        }
                    }
            }
        EXPECT_GT(candidates, 1000u) << tolDeg;
        // The anchored pair itself accounts for about two explained spots, so an average above
        // three needs further spots to fit.
        EXPECT_GT(explained, candidates * 3) << tolDeg; // the candidates of the grains explain many spots
        EXPECT_LT(passed, spots / 2) << tolDeg; // and the sets leave out most of the others
    }
}

TEST(AnchoredSpots, EverySpotWithoutAUsableFilter)
{
    std::mt19937_64 engine(3);
    spotCase c = siliconCase(engine, 0.0);
    // True only if both kinds of set hold every spot. The lambda sees c by reference, so it
    // follows the later changes to the spots.
    const auto full = [&](anchoredSpots& sets, std::size_t spot) {
        for (std::size_t q = 0; q < c.Qhat.size(); ++q) {
            if (!holds(sets.spotsOf(anchoredSpots::exact, spot, 7), q) || !holds(sets.spotsOf(anchoredSpots::within, spot, 2), q))
                return false;
        }
        return true;
    };
    // A spot along -z has no turn onto +z (its axis is 0/0): only its own sets are full.
    c.Qhat[5] = {0.0, 0.0, -1.0};
    // The turn was computed from the former spot 5 and has to follow the new direction.
    c.turnQ[5] = turnOntoZ(c.Qhat[5]);
    anchoredSpots narrow(0.1 * degrees, c.Qhat, c.Gmhat, c.turnQ, c.turnG);
    EXPECT_FALSE(full(narrow, 9));
    EXPECT_TRUE(full(narrow, 5));
    // At 6 degrees even the ordinary spot 9, filtered at 0.1 degrees above, gets full sets.
    anchoredSpots wide(6.0 * degrees, c.Qhat, c.Gmhat, c.turnQ, c.turnG);
    EXPECT_TRUE(full(wide, 9));
    // A spot that is not of unit length fills the sets of spot 9 too, whereas the spot along -z
    // affected only its own.
    c.Qhat[30] = {0.0, 0.0, 1.001};
    anchoredSpots longSpot(0.1 * degrees, c.Qhat, c.Gmhat, c.turnQ, c.turnG);
    EXPECT_TRUE(full(longSpot, 9));
}

} // namespace

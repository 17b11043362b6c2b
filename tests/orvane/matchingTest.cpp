/*
 * Checks the steps that give measured spots their reflections and tidy up a grain afterwards.
 * FromGvecFindBestHKL is compared with bruteForceMatch, a slow search through a complete box of
 * indices, and then tried on skew cells and on input that can match nothing. The later tests build
 * small patterns with patternOf and follow how entries are removed, sorted and rated; the parallel
 * arrays of a pattern have to stay in step through this. The random cases use a fixed seed, so a
 * failure can be repeated.
 */
#include "orvane/fast.h"

#include "matrixHelpers.h"
#include "orvaneTestSupport.h"
#include "simulatedPatterns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double hc = 12.3984187;

// The result is not normalized, so its length is |G|. The matrix may be the bare reciprocal
// lattice or one that is already rotated.
Vec3 Gof(const Mat33& M, const std::array<int, 3>& hkl)
{
    Vec3 G;
    MatrixMultiply31(M, {double(hkl[0]), double(hkl[1]), double(hkl[2])}, G);
    return G;
}

// The lattice is applied first and the rotation second, so the columns of the result are the
// rotated reciprocal axes, and its product with hkl is G in the beam frame.
Mat33 orientationMatrix(const Mat33& R, const crystalStructure& lattice)
{
    Mat33 M;
    MatrixMultiply33(R, lattice.recip, M);
    return M;
}

// With no match the angle is NaN and hkl is (0 0 0), the convention of the function under test.
struct bestMatch {
    double angle;
    std::array<int, 3> hkl;
};

// Every triple of the box that reaches |G| <= Gmax along each cell edge: the closest allowed
// direction below the energy limit wins, the first of equal ones staying.
bestMatch bruteForceMatch(const Vec3& Ghat, const crystalStructure& lattice, const Mat33& M, double keVmax, double tolerance)
{
    // Solves the energy hc |G| / (4 pi sinTheta) for |G|, with -Ghat[2] as the sine of theta.
    const double Gmax = keVmax * 4.0 * M_PI * (-Ghat[2]) / hc;
    // h equals the dot product of G and the cell edge a, divided by 2 pi, so |h| cannot exceed |G|
    // a / (2 pi), whatever the angles of the cell. For silicon and Gmax = 5 this is 4.32, rounded
    // up to 5.
    const int hmax = int(std::ceil(Gmax * lattice.a / (2 * M_PI)));
    const int kmax = int(std::ceil(Gmax * lattice.b / (2 * M_PI)));
    const int lmax = int(std::ceil(Gmax * lattice.c / (2 * M_PI)));
    // Starting from the cosine of the tolerance makes directions outside it lose from the outset.
    // If the tolerance is NaN, the comparison fails for each triple and nothing matches.
    double best = std::cos(tolerance);
    std::array<int, 3> hkl = {0, 0, 0};
    // The nesting, l outermost and h innermost, settles ties: with a strict comparison the first
    // of equal cosines stays. Another order could return a different harmonic of the same
    // direction.
    for (int l = -lmax; l <= lmax; ++l)
        for (int k = -kmax; k <= kmax; ++k)
            for (int h = -hmax; h <= hmax; ++h) {
                Vec3 G = Gof(M, {h, k, l});
                // normalize3 returns the length and leaves a unit vector, so g is compared with
                // Gmax and c is a cosine.
                const double g = normalize3(G);
                const double c = dot3(Ghat, G);
                if (c > best && g < Gmax && allowedHKL(lattice, h, k, l)) {
                    best = c;
                    hkl = {h, k, l};
                }
            }
    if (hkl == std::array<int, 3>{0, 0, 0})
        return {std::numeric_limits<double>::quiet_NaN(), hkl};
    // Rounding can push the cosine slightly above 1, where acos gives NaN, the sign of no match;
    // such a direct hit has angle 0.
    return {best >= 1.0 ? 0.0 : std::acos(best), hkl};
}

// The three vectors must have equal length. The directions are made up from the position and do
// not belong to the hkl, but they differ from one another, so a test can see whether a direction
// moved along with its entry.
patternStructure patternOf(const std::vector<std::array<int, 3>>& hkl, const std::vector<double>& intens, const std::vector<double>& err)
{
    patternStructure p;
    p.Ni = long(hkl.size());
    p.hkl = hkl;
    p.intens = intens;
    p.err = err;
    for (std::size_t i = 0; i < hkl.size(); ++i)
        p.Ghat.push_back(unit({double(i), 1.0, -1.0}));
    p.lattice = silicon();
    return p;
}

} // namespace

// ---- FromGvecFindBestHKL ----

// Spots along reflections (where harmonics tie), beside them and between them, in four crystals:
// the same hkl and the same angle, to the bit, as the whole box gives.
TEST(FromGvecFindBestHKL, EqualsTheWholeBox)
{
    const crystalStructure crystals[] = {silicon(), corundum(), forsterite(),
                                         makeCrystal(14, {5.2, 6.1, 7.3}, {90, 125, 90}, {{"Fe", 0.12, 0.23, 0.31}})};
    std::mt19937_64 engine(4242);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> gauss;
    int matched = 0;
    for (const crystalStructure& lattice : crystals) {
        for (int n = 0; n < 40; ++n) {
            Mat33 R;
            rotationMatAboutAxis(unit({gauss(engine), gauss(engine), gauss(engine)}), 3.1 * u(engine), R);
            const Mat33 M = orientationMatrix(R, lattice);
            const double keVmax = 8.0 + 10.0 * u(engine);
            const double tolerance = (0.02 + 1.5 * u(engine)) * degrees;
            // A low-order allowed reflection that can diffract, and a spot along it, near it or
            // further off.
            std::array<int, 3> near;
            Vec3 Ghat;
            // Rounding the random numbers toward zero favours low orders. The zero triple is
            // tested first, so unit is not asked to normalize a zero vector; the last condition
            // keeps directions with sinTheta above 0.1.
            do {
                near = {int(gauss(engine) * 2), int(gauss(engine) * 2), int(gauss(engine) * 2)};
                Ghat = Gof(M, near);
            } while (near == std::array<int, 3>{0, 0, 0} || !allowedHKL(lattice, near[0], near[1], near[2]) || !(unit(Ghat)[2] < -0.1));
            Ghat = unit(Ghat);
            // A third of the spots stay exactly along the reflection. The others are shifted by
            // random steps of half the tolerance or of three times the tolerance, so near matches
            // and misses both occur.
            if (n % 3 != 0) {
                const double off = (n % 3 == 1 ? 0.5 : 3.0) * tolerance;
                Ghat = unit({Ghat[0] + off * gauss(engine), Ghat[1] + off * gauss(engine), Ghat[2] + off * gauss(engine)});
            }
            // A value that the search has to overwrite: with no match it must become (0 0 0).
            std::array<int, 3> hkl = {9, 9, 9};
            const double angle = FromGvecFindBestHKL(Ghat, lattice, M, hkl, keVmax, tolerance);
            const bestMatch expected = bruteForceMatch(Ghat, lattice, M, keVmax, tolerance);
            EXPECT_EQ(hkl, expected.hkl) << lattice.SpaceGroup << " case " << n;
            if (std::isnan(expected.angle)) {
                EXPECT_TRUE(std::isnan(angle));
            } else {
                // Exact equality is intended: both sides have to do the same arithmetic in the
                // same order.
                EXPECT_EQ(angle, expected.angle) << lattice.SpaceGroup << " case " << n;
                ++matched;
            }
        }
    }
    // Guards against a test that passes on misses alone: more than half of the 160 cases have to
    // find a reflection.
    EXPECT_GT(matched, 80);
}

// In a skew cell a reflection below the limit can lie beyond Gmax / |a*| along a*; it is found.
TEST(FromGvecFindBestHKL, SkewCellsReachBeyondTheReciprocalColumns)
{
    const crystalStructure crystals[] = {corundum(), makeCrystal(14, {5.2, 6.1, 7.3}, {90, 125, 90}, {{"Fe", 0.12, 0.23, 0.31}})};
    for (const crystalStructure& lattice : crystals) {
        // A turn that sends the reflection down the beam's side, so that it can diffract.
        const Mat33 R = eulerRotation(10, 120, 30);
        const Mat33 M = orientationMatrix(R, lattice);
        double columnLength[3];
        // The lengths of the reciprocal axes; dividing Gmax by them gives the tempting limit on
        // the indices that is too small when the axes are not at right angles.
        for (int c = 0; c < 3; ++c)
            columnLength[c] = std::sqrt(M[0][c] * M[0][c] + M[1][c] * M[1][c] + M[2][c] * M[2][c]);
        int found = 0;
        for (int h = -7; h <= 7; ++h)
            for (int k = -7; k <= 7; ++k)
                for (int l = -7; l <= 7; ++l) {
                    const std::array<int, 3> hkl = {h, k, l};
                    // With no common factor, the triple is the lowest order along its direction,
                    // so the expected answer is unambiguous.
                    if (gcf(h, k, l) != 1 || !allowedHKL(lattice, h, k, l))
                        continue;
                    Vec3 Ghat = Gof(M, hkl);
                    const double Glen = normalize3(Ghat);
                    if (!(Ghat[2] < -0.2))
                        continue;
                    // The limit lies 0.1 percent above the reflection itself, so its second order,
                    // at twice the length, is out of reach.
                    const double Gmax = 1.001 * Glen;
                    const bool beyond = std::abs(h) > int(Gmax / columnLength[0]) || std::abs(k) > int(Gmax / columnLength[1]) ||
                                        std::abs(l) > int(Gmax / columnLength[2]);
                    if (!beyond)
                        continue;
                    // The inverse of the step from energy to Gmax, so the search arrives at the
                    // same limit on |G|.
                    const double keVmax = Gmax * hc / (4.0 * M_PI * -Ghat[2]);
                    std::array<int, 3> match;
                    EXPECT_LT(FromGvecFindBestHKL(Ghat, lattice, M, match, keVmax, 0.01 * degrees), 1e-6) << h << " " << k << " " << l;
                    EXPECT_EQ(match, hkl);
                    ++found;
                }
        // Without a reflection beyond the simple limit the loop would have checked nothing.
        EXPECT_GT(found, 0) << lattice.SpaceGroup;
    }
}

TEST(FromGvecFindBestHKL, SpotsThatMatchNothing)
{
    const crystalStructure si = silicon();
    const Mat33 M = orientationMatrix(eulerRotation(10, 20, 30), si);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Mat33 nanM = M;
    nanM[1][1] = nan;
    struct Case {
        const char* name;
        Vec3 Ghat;
        Mat33 M;
        double keVmax, tolerance;
        std::array<int, 3> hklAfter; // 7 7 7: untouched
    };
    const Vec3 down = unit({0.1, 0.6, -0.7});
    // The value left in hkl tells how far the call came. Where no finite, positive limit on |G|
    // exists, because z is not negative or the energy is NaN or infinite, the triple is untouched;
    // where the search ran but nothing qualified, it is (0 0 0).
    const Case cases[] = {
        {"spot along the beam's side", unit({0.1, 0.6, 0.7}), M, 20, 0.1 * degrees, {7, 7, 7}},
        {"spot across the beam", {0, 1, 0}, M, 20, 0.1 * degrees, {7, 7, 7}},
        {"energy not a number", down, M, nan, 0.1 * degrees, {7, 7, 7}},
        {"infinite energy", down, M, inf, 0.1 * degrees, {7, 7, 7}},
        {"orientation not a number", down, nanM, 20, 0.1 * degrees, {0, 0, 0}},
        {"tolerance not a number", down, M, 20, nan, {0, 0, 0}},
        {"no reflection that close", down, M, 20, 1e-9, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::array<int, 3> hkl = {7, 7, 7};
        EXPECT_TRUE(std::isnan(FromGvecFindBestHKL(c.Ghat, si, c.M, hkl, c.keVmax, c.tolerance))) << c.name;
        EXPECT_EQ(hkl, c.hklAfter) << c.name;
    }
}

// ---- reflectionProperties ----

TEST(ReflectionProperties, LowestAllowedOrderEnergyAndIntensity)
{
    const crystalStructure si = silicon();
    const Vec3 Ghat = unit({0.2, 0.5, -0.6});
    struct Case {
        std::array<int, 3> hkl, lowest;
    };
    // Reduction stops at the lowest allowed order: (4 0 0) and (2 2 0) stay because silicon
    // forbids the orders below them, and (-8 0 0) becomes (-4 0 0) with its sign kept.
    const Case cases[] = {{{3, 3, 3}, {1, 1, 1}}, {{4, 0, 0}, {4, 0, 0}}, {{-8, 0, 0}, {-4, 0, 0}}, {{2, 2, 0}, {2, 2, 0}}};
    for (const Case& c : cases) {
        std::array<int, 3> hkl = c.hkl;
        double keV, intens;
        reflectionProperties(Ghat, hkl, si, keV, intens);
        EXPECT_EQ(hkl, c.lowest);
        const Vec3 G = Gof(si.recip, c.lowest);
        const double Glen = std::sqrt(dot3(G, G));
        // The squares of (0.2, 0.5, -0.6) add up to 0.65, so the sine of theta is 0.6 /
        // sqrt(0.65), about 0.744.
        const double lambda = 4 * M_PI * 0.6 / std::sqrt(0.65) / Glen;
        EXPECT_NEAR(keV, hc / lambda, 1e-12 * keV);
        double Fre, Fim;
        // The structure factor is taken at the reduced order; the intensity of the order passed in
        // would differ.
        Fstruct(si, c.lowest[0], c.lowest[1], c.lowest[2], Fre, Fim);
        const double f = 0.18 + 0.7 * std::exp(-0.027 * Glen * Glen);
        EXPECT_NEAR(intens, 8 * M_PI * M_PI * f * f * (Fre * Fre + Fim * Fim) * lambda * lambda / (Glen * Glen), 1e-10 * intens);
    }
}

// ---- Clean-up of a grain ----

TEST(RemoveDuplicatesFromPattern, KeepsTheSmallerErrorOfEachHkl)
{
    patternStructure p = patternOf({{1, 1, 1}, {2, 2, 0}, {1, 1, 1}, {2, 2, 0}, {3, 1, 1}, {2, 2, 0}}, {1, 2, 3, 4, 5, 6},
                                   {0.3, 0.2, 0.1, 0.2, 0.5, 0.1});
    // Kept before the call, because the last entry moves from position 5 to position 2 and its
    // direction has to move with it.
    const Vec3 lastGhat = p.Ghat[5];
    // The return value is not the number of entries left: it is 5 here, while Ni becomes 3.
    EXPECT_EQ(removeDuplicatesFromPattern(p), 5);
    // (1 1 1): the later entry has the smaller error; (2 2 0): of equal errors the earlier goes,
    // then the last one is smaller still.
    ASSERT_EQ(p.Ni, 3);
    EXPECT_EQ(p.hkl, (std::vector<std::array<int, 3>>{{1, 1, 1}, {3, 1, 1}, {2, 2, 0}}));
    EXPECT_EQ(p.intens, (std::vector<double>{3, 5, 6}));
    EXPECT_EQ(p.err, (std::vector<double>{0.1, 0.5, 0.1}));
    EXPECT_EQ(p.Ghat.size(), 3u);
    EXPECT_EQ(p.Ghat[2], lastGhat);

    patternStructure single = patternOf({{1, 1, 1}}, {1}, {0});
    EXPECT_EQ(removeDuplicatesFromPattern(single), 1);
}

TEST(GoodNessOfPattern, IntensitiesTimesCountSquared)
{
    // The intensities add up to 2, times 4 squared.
    EXPECT_EQ(goodNessOfPattern(patternOf({{1, 1, 1}, {2, 2, 0}, {3, 1, 1}, {4, 0, 0}}, {1, 0.5, 0.25, 0.25}, {0, 0, 0, 0})), 32.0);
    // With zero intensities the product would be 0; the expected value is 3, the number of
    // reflections.
    EXPECT_EQ(goodNessOfPattern(patternOf({{1, 1, 1}, {2, 2, 0}, {3, 1, 1}}, {0, 0, 0}, {0, 0, 0})), 3.0);
}

TEST(ReSortPattern, AscendingLengthOfG)
{
    patternStructure p = patternOf({{4, 0, 0}, {1, 1, 1}, {2, 2, 0}, {0, 0, 4}}, {1, 2, 3, 4}, {0.1, 0.2, 0.3, 0.4});
    const std::vector<Vec3> Ghat = p.Ghat;
    foutCapture capture;
    EXPECT_EQ(reSortPattern(p), 0);
    EXPECT_EQ(p.hkl, (std::vector<std::array<int, 3>>{{1, 1, 1}, {2, 2, 0}, {4, 0, 0}, {0, 0, 4}})); // equal lengths keep their order
    EXPECT_EQ(p.intens, (std::vector<double>{2, 3, 1, 4}));
    EXPECT_EQ(p.err, (std::vector<double>{0.2, 0.3, 0.1, 0.4}));
    // The direction has to follow its hkl: (1 1 1) came from position 1.
    EXPECT_EQ(p.Ghat[0], Ghat[1]);
    // The lengths are 2 pi sqrt(h h + k k + l l) / 5.43102, so sqrt(3) gives 2.00382 and 4 gives
    // 4.62763.
    EXPECT_EQ(capture.text(), " 0   hkl = (  1   1   1)   glen = 2.00382\n"
                              " 1   hkl = (  2   2   0)   glen = 3.27223\n"
                              " 2   hkl = (  4   0   0)   glen = 4.62763\n"
                              " 3   hkl = (  0   0   4)   glen = 4.62763\n");
}

TEST(LowestOrderHKLint, DividesByTheCommonFactor)
{
    struct Case {
        std::array<int, 3> hkl, lowest;
    };
    // Signs are kept, and (0 0 0), whose common factor gives nothing to divide by, stays. Unlike
    // reflectionProperties, this takes no crystal and does not ask whether the result is allowed:
    // (0 -9 0) goes down to (0 -1 0).
    const Case cases[] = {{{2, 4, -6}, {1, 2, -3}}, {{0, 0, 0}, {0, 0, 0}}, {{0, -9, 0}, {0, -1, 0}}, {{3, 5, 7}, {3, 5, 7}}};
    for (const Case& c : cases) {
        std::array<int, 3> hkl = c.hkl;
        lowestOrderHKLint(hkl);
        EXPECT_EQ(hkl, c.lowest);
    }
}

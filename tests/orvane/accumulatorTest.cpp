#include "orvane/fast.h"

#include "orvaneTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

EulerSpace makeGrid(long n1, long n2, long n3, Vec3 start = {0, 0, 0}, Vec3 delta = {1, 1, 1})
{
    EulerSpace grid;
    grid.N1 = n1;
    grid.N2 = n2;
    grid.N3 = n3;
    grid.DimStart = start;
    grid.DimDelta = delta;
    grid.space.assign(std::size_t(n1 * n2 * n3), 0);
    return grid;
}

EulerCandidate at(double alpha, double beta, double gamma)
{
    return {0, 1, 0, 1, alpha, beta, gamma};
}

long total(const EulerSpace& grid)
{
    long sum = 0;
    for (long c : grid.space)
        sum += c;
    return sum;
}

// A peak of height s(0) at cell (15, 15, 15) of a 30-cube, every cell at Chebyshev distance d
// holding s(d); the cell at distance probe on the low alpha side holds one count less, so the
// centre of mass leaves the peak exactly when the core reaches that far.
EulerSpace shells(const std::vector<long>& s, long probe)
{
    EulerSpace grid = makeGrid(30, 30, 30);
    for (long i = 0; i < 30; ++i)
        for (long j = 0; j < 30; ++j)
            for (long k = 0; k < 30; ++k) {
                const long d = std::max({std::labs(i - 15), std::labs(j - 15), std::labs(k - 15)});
                grid.at(i, j, k) = d < long(s.size()) ? s[std::size_t(d)] : 0;
            }
    grid.at(15 - probe, 15, 15) -= 1;
    return grid;
}

// The search's zoom: factor 1, then 10, until the widest cell is at most 2.5e-5 rad.
int zoomOnto(EulerSpace& grid, const std::vector<EulerCandidate>& candidates, Vec3& centre)
{
    int fills = 0;
    double factor = 1.0, dEuler = 0.0;
    do {
        magnifyEulerSpace(grid, centre, factor);
        EulerSpaceFromSpotsFast(grid, candidates);
        ++fills;
        if (PeakInHough(grid, centre, 1) < 2)
            break;
        dEuler = std::max({grid.DimDelta[0], grid.DimDelta[1], grid.DimDelta[2]});
        factor = 10.0;
    } while (dEuler > 2.5e-5);
    PeakInHough(grid, centre, 4);
    return fills;
}

} // namespace

// ---- Fill ----

TEST(EulerSpaceFromSpotsFast, CellsCollectTheirNearestAngles)
{
    EulerSpace grid = makeGrid(4, 4, 4, {-1, -1, -1}, {0.5, 0.5, 0.5}); // [-1, 1) on every axis
    struct Case {
        const char* name;
        EulerCandidate candidate;
        long i, j, k; // the cell counted, or i = -1 for none
    };
    const Case cases[] = {
        {"at the start", at(-1, -1, -1), 0, 0, 0},
        {"just below half a cell", at(-0.7500001, -1, -1), 0, 0, 0},
        {"half a cell rounds up", at(-0.75, -1, -1), 1, 0, 0},
        {"last half cell of alpha", at(0.76, 0, 0), -1, 0, 0},
        {"below the start of alpha", at(-1.0001, 0, 0), -1, 0, 0},
        {"beyond the range of beta", at(0, 1.0, 0), -1, 0, 0},
        {"gamma just below the start", at(0, 0, -1.2), 2, 2, 0},
        {"gamma half a cell below", at(0, 0, -1.25), -1, 0, 0}, // rounds away from zero, to cell -1
        {"gamma further below", at(0, 0, -1.26), -1, 0, 0},
        {"gamma in its last half cell", at(0, 0, 0.8), -1, 0, 0},
    };
    for (const Case& c : cases) {
        foutCapture capture;
        EXPECT_EQ(EulerSpaceFromSpotsFast(grid, std::vector<EulerCandidate>{c.candidate}), 0);
        if (c.i < 0) {
            EXPECT_EQ(total(grid), 0) << c.name;
        } else {
            EXPECT_EQ(total(grid), 1) << c.name;
            EXPECT_EQ(grid.at(c.i, c.j, c.k), 1) << c.name;
        }
    }
}

TEST(EulerSpaceFromSpotsFast, ClearsAndSkipsWithdrawnCandidates)
{
    EulerSpace grid = makeGrid(4, 4, 4, {-1, -1, -1}, {0.5, 0.5, 0.5});
    grid.at(3, 3, 3) = 7;
    EulerCandidate withdrawn = at(0, 0, 0);
    withdrawn.i = withdrawn.j = -1;
    foutCapture capture;
    EulerSpaceFromSpotsFast(grid, std::vector<EulerCandidate>{withdrawn, at(0, 0, 0), at(0, 0, 0)});
    EXPECT_EQ(total(grid), 2);
    EXPECT_EQ(grid.at(2, 2, 2), 2);
    EXPECT_EQ(capture.text(), "$$$Range of EulerSpace[-57.30,57.30)[-57.30,57.30)[-57.30,57.30)(deg)\n"
                              "   Range of EulerSpace[-1.0000,1.0000)[-1.0000,1.0000)[-1.0000,1.0000)rad\n"
                              "   DimDelta's = (28.6479, 28.6479, 28.6479)(deg)   or   0.500000, 0.500000, 0.500000)rad\n");
}

// ---- Zoom ----

TEST(MagnifyEulerSpace, CentresTheNarrowedGrid)
{
    EulerSpace grid = makeGrid(4, 3, 4, {0, 0, 0}, {1, 1, 1});
    foutCapture capture;
    ASSERT_EQ(magnifyEulerSpace(grid, {4, 3, 1}, 2.0), 0); // the upper ends are inside
    EXPECT_EQ(capture.text(), "\ncentered about (229.18, 171.89, 57.30)(deg)  or  (4.0000, 3.0000, 1.0000)rad\n");
    EXPECT_EQ(grid.DimDelta, (Vec3{0.5, 0.5, 0.5}));
    EXPECT_EQ(grid.DimStart, (Vec3{3.0, 2.25, 0.0})); // N/2 cells below the centre, 1.5 cells for N = 3
    ASSERT_EQ(magnifyEulerSpace(grid, {4, 3, 1}, 0.5), 0); // a factor below 1 widens
    EXPECT_EQ(grid.DimDelta, (Vec3{1, 1, 1}));
}

TEST(MagnifyEulerSpace, RefusesACentreOutsideTheGrid)
{
    for (const Vec3& centre : {Vec3{4.0000001, 1, 1}, Vec3{1, -1e-9, 1}, Vec3{1, 1, std::nan("")}}) {
        EulerSpace grid = makeGrid(4, 4, 4);
        testing::internal::CaptureStderr();
        EXPECT_EQ(magnifyEulerSpace(grid, centre, 10.0), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot magnify about a point outside of main region\n");
        EXPECT_EQ(grid.DimDelta, (Vec3{1, 1, 1}));
        EXPECT_EQ(grid.DimStart, (Vec3{0, 0, 0}));
    }
}

// Five fills (factors 1, 10, 10, 10, 10) close in on a cluster of identical candidates among a
// scatter of others.
TEST(MagnifyEulerSpace, FiveFillsLandOnAnExactCluster)
{
    const Vec3 cluster = {-1.234567, 0.7654321, 4.1234567};
    std::vector<EulerCandidate> candidates(30, at(cluster[0], cluster[1], cluster[2]));
    std::mt19937_64 engine(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int n = 0; n < 2000; ++n)
        candidates.push_back(at(-3.1 + 6.2 * u(engine), 3.1 * u(engine), 6.2 * u(engine)));

    EulerSpace grid = makeGrid(82, 41, 82, {-3.151592653589793, -0.01, -0.01},
                               {2 * 3.151592653589793 / 82, 3.161592653589793 / 41, 6.303185307179586 / 82});
    Vec3 centre = {0, M_PI / 2, M_PI};
    foutCapture capture;
    EXPECT_EQ(zoomOnto(grid, candidates, centre), 5);
    EXPECT_LT(std::max({grid.DimDelta[0], grid.DimDelta[1], grid.DimDelta[2]}), 1e-5);
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(centre[std::size_t(a)], cluster[std::size_t(a)], 1e-5);
}

// ---- Largest cell, faces, centre of mass ----

TEST(FindMaxIn3d, FirstOfEqualMaximaInIndexOrder)
{
    EulerSpace grid = makeGrid(3, 3, 3);
    long i = -1, j = -1, k = -1;
    EXPECT_EQ(FindMaxIn3d(grid, &i, &j, &k), 0);
    EXPECT_EQ(i + j + k, 0);
    grid.at(2, 0, 0) = 5;
    grid.at(1, 2, 2) = 5;
    grid.at(1, 2, 1) = 5;
    EXPECT_EQ(FindMaxIn3d(grid, &i, &j, &k), 5);
    EXPECT_EQ((std::array<long, 3>{i, j, k}), (std::array<long, 3>{1, 2, 1}));
    EXPECT_EQ(FindMaxIn3d(grid, nullptr, nullptr, nullptr), 5);

    EulerSpace none;
    testing::internal::CaptureStderr();
    EXPECT_EQ(FindMaxIn3d(none, &i, &j, &k), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "the 3-d array does not exist in FindMaxIn3d()\n");
}

TEST(MaxOnCubeFace, FacesOfTheClippedCube)
{
    EulerSpace grid = makeGrid(5, 5, 5);
    grid.at(2, 2, 2) = 9; // inside the cubes below, never on their faces
    grid.at(0, 1, 3) = 4; // on the low alpha face of the cube about (0, 0, 0), clipped to 0..3
    grid.at(1, 1, 1) = 2;
    EXPECT_EQ(maxOnCubeFace(grid, 2, 2, 2, 1), 2);
    EXPECT_EQ(maxOnCubeFace(grid, 0, 0, 0, 3), 4);
    EXPECT_EQ(maxOnCubeFace(grid, 2, 2, 2, 2), 4);
    EXPECT_EQ(maxOnCubeFace(grid, 4, 4, 4, 1), 0);
    EXPECT_EQ(maxOnCubeFace(grid, 2, 2, 2, 0), 9); // a cube of one cell is its own face
}

TEST(VectorCOM, WeightedCentreOfGridOrBox)
{
    EulerSpace grid = makeGrid(5, 5, 5, {1, 2, 3}, {0.1, 0.2, 0.3});
    grid.at(1, 1, 1) = 1;
    grid.at(3, 1, 1) = 3;
    grid.at(4, 4, 4) = 4;
    Vec3 centre = {2, 1, 1};
    vectorCOM(grid, centre, 1.0); // cells 1..3: (1*1 + 3*3) / 4 = 2.5 along alpha
    EXPECT_DOUBLE_EQ(centre[0], 1 + 2.5 * 0.1);
    EXPECT_DOUBLE_EQ(centre[1], 2 + 1 * 0.2);
    EXPECT_DOUBLE_EQ(centre[2], 3 + 1 * 0.3);
    vectorCOM(grid, centre, -1.0);
    EXPECT_DOUBLE_EQ(centre[0], 1 + (1 + 9 + 16) / 8.0 * 0.1);
    centre = {0, 4, 0};
    vectorCOM(grid, centre, 0.4); // the single cell (0, 4, 0), empty
    EXPECT_TRUE(std::isnan(centre[0]) && std::isnan(centre[1]) && std::isnan(centre[2]));
}

// ---- Peak ----

TEST(PeakInHough, DensestCell)
{
    EulerSpace grid = makeGrid(4, 4, 4, {0, 0, 0}, {0.1, 0.1, 0.1});
    grid.at(1, 2, 3) = 6;
    Vec3 centre;
    foutCapture capture;
    EXPECT_EQ(PeakInHough(grid, centre, 1), 6);
    EXPECT_DOUBLE_EQ(centre[0], 0.1);
    EXPECT_DOUBLE_EQ(centre[1], 0.2);
    EXPECT_DOUBLE_EQ(centre[2], 0.1 * 3);
    EXPECT_EQ(capture.text(), "max at (5.73)(11.46)(17.19)  or   [1][2][3] = 6\n");
}

TEST(PeakInHough, CentresOfMassOfGridAndBox)
{
    EulerSpace grid = makeGrid(9, 9, 9, {0, 0, 0}, {0.1, 0.1, 0.1});
    grid.at(4, 4, 4) = 4;
    grid.at(5, 4, 4) = 4;
    grid.at(0, 0, 0) = 8;
    Vec3 centre;
    foutCapture capture;
    EXPECT_EQ(PeakInHough(grid, centre, 2), 8);
    EXPECT_DOUBLE_EQ(centre[0], 0.1 * 9 / 4);
    EXPECT_EQ(PeakInHough(grid, centre, 3), 8); // the box of 2 cells about (0, 0, 0) holds only it
    EXPECT_EQ(centre, (Vec3{0, 0, 0}));
    EXPECT_EQ(capture.text(), "Center of Mass in Hough transform is at (12.89)(11.46)(11.46)  or   [2][2][2]\n"
                              "Center of Mas over ±2 around peak in Hough transform is at (0.00)(0.00)(0.00)  or   [0][0][0]\n");
}

// The core grows from half-width 2 while the next shell neither rises nor falls below a tenth of
// the peak, and stops two short of a third of the smallest dimension (30 / 3 = 10).
TEST(PeakInHough, CoreOfThePeak)
{
    struct Case {
        const char* name;
        std::vector<long> s; // shell counts by distance
        long h;              // the core's half-width
    };
    const Case cases[] = {
        {"falling steadily", {100, 90, 80, 70, 60, 50, 40, 30, 20, 10}, 8},
        {"below a tenth", {100, 50, 50, 50, 50, 5, 5}, 4},
        {"rising shell", {100, 60, 60, 40, 50, 50}, 3},
        {"peak below ten", {9, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, 8},
        {"smallest core", {100, 50, 50, 1, 1}, 2},
    };
    for (const Case& c : cases) {
        for (const long probe : {c.h, c.h + 1}) {
            EulerSpace grid = shells(c.s, probe);
            Vec3 centre;
            foutCapture capture;
            EXPECT_EQ(PeakInHough(grid, centre, 4), c.s[0]) << c.name;
            if (probe <= c.h) {
                EXPECT_GT(centre[0], 15.0) << c.name;
            } else {
                EXPECT_EQ(centre[0], 15.0) << c.name;
            }
            EXPECT_EQ(centre[1], 15.0) << c.name;
        }
    }
}

// A grid without counts has no centre of mass: the printed cells are -1, not a converted NaN.
TEST(PeakInHough, EmptyGridHasNoCentre)
{
    EulerSpace grid = makeGrid(6, 6, 6);
    Vec3 centre;
    foutCapture capture;
    EXPECT_EQ(PeakInHough(grid, centre, 4), 0);
    EXPECT_TRUE(std::isnan(centre[0]));
    // 0 / 0 is the negative default NaN of the processor.
    EXPECT_EQ(capture.text(), "Center of Mass arond peakish part of peak in Hough transform is at (-nan)(-nan)(-nan)  or   [-1][-1][-1]\n");
}

TEST(PeakInHough, Refusals)
{
    EulerSpace grid = makeGrid(3, 3, 3);
    Vec3 centre = {1, 2, 3};
    testing::internal::CaptureStderr();
    EXPECT_EQ(PeakInHough(grid, centre, 5), 1);
    EXPECT_EQ(PeakInHough(grid, centre, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "type must be 1, 2, 3, or 4 in PeakInHough()\ntype must be 1, 2, 3, or 4 in PeakInHough()\n");
    EXPECT_EQ(centre, (Vec3{1, 2, 3}));
    EulerSpace none;
    testing::internal::CaptureStderr();
    EXPECT_EQ(PeakInHough(none, centre, 1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "the 3-d Hough Transformed space does not exist in PeakInHough()\n");
    EXPECT_TRUE(std::isnan(centre[0]) && std::isnan(centre[1]) && std::isnan(centre[2]));
}

TEST(DotOfBiggestAngle, SmallestPairDot)
{
    EXPECT_EQ(dotOfBiggestAngle(std::vector<Vec3>{{0, 0, 1}}), 1.0);
    EXPECT_EQ(dotOfBiggestAngle(std::vector<Vec3>{{0, 0, 1}, {0, 1, 0}, {0, 0.6, -0.8}}), -0.8);
}

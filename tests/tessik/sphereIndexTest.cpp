// The sphere index must list, in the cell of a direction, every indexed direction within its
// radius: at the poles, on the edges and corners of the cube faces and anywhere else.

#include "matrixHelpers.h"
#include "tessik/sphereIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// v turned by angle about a random axis across it.
Vec3 tilted(const Vec3& v, double angle, std::mt19937_64& engine)
{
    Vec3 across;
    cross(v, randomUnit(engine), across);
    normalize3(across);
    Mat33 r;
    rotationMatAboutAxis(across, angle, r);
    Vec3 out;
    MatrixMultiply31(r, v, out);
    return out;
}

TEST(SphereIndex, CellListsHoldEveryDirectionWithinTheRadius)
{
    std::mt19937_64 engine(5);
    std::vector<Vec3> directions;
    // Poles, face centres, edges and corners of the cube, then random directions.
    for (const Vec3& d : std::vector<Vec3>{{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0, -1, 0}, {1, 1, 0}, {-1, 0, 1}, {1, 1, 1}, {-1, 1, -1}, {1e-9, 1, 1}})
        directions.push_back(unit(d));
    while (directions.size() < 400)
        directions.push_back(randomUnit(engine));

    for (const double radius : {1e-6, 1.75e-3, 0.02, 0.09}) {
        sphereIndex index;
        ASSERT_TRUE(buildSphereIndex(directions, radius, index));
        std::uniform_real_distribution<double> within(0.0, radius);
        for (int t = 0; t < 4000; ++t) {
            const Vec3& near = directions[std::size_t(t) % directions.size()];
            const Vec3 v = tilted(near, within(engine), engine);
            const std::size_t cell = cellOfDirection(index, v);
            ASSERT_NE(cell, noCell);
            const auto entries = entriesOfCell(index, cell);
            ASSERT_TRUE(std::ranges::is_sorted(entries, {}, &sphereIndexEntry::index));
            for (std::size_t m = 0; m < directions.size(); ++m) {
                if (std::acos(std::min(1.0, dot3(directions[m], v))) > radius * (1.0 - 1e-9))
                    continue;
                const bool listed = std::ranges::any_of(entries, [&](const sphereIndexEntry& e) { return e.index == m && e.direction == directions[m]; });
                ASSERT_TRUE(listed) << "radius " << radius << " direction " << m;
            }
        }
    }
}

TEST(SphereIndex, VectorsOfAnyLengthAndUnusableOnes)
{
    const std::vector<Vec3> directions = {unit({1, 2, 3})};
    sphereIndex index;
    ASSERT_TRUE(buildSphereIndex(directions, 1e-3, index));
    EXPECT_EQ(cellOfDirection(index, {2, 4, 6}), cellOfDirection(index, directions[0]));
    EXPECT_EQ(cellOfDirection(index, {0, 0, 0}), noCell);
    EXPECT_EQ(cellOfDirection(index, {std::nan(""), 0, 1}), noCell);
    EXPECT_EQ(cellOfDirection(index, {INFINITY, 0, 1}), noCell);
    EXPECT_FALSE(buildSphereIndex(std::vector<Vec3>{{1, 2, 3}}, 1e-3, index));
}

} // namespace

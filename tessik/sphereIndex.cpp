#include "tessik/sphereIndex.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Cells no narrower than 2/128 of a face edge (about 0.9 degrees at the face centre): finer ones
// would multiply the cells without shortening the lists much. Nor more cells than about a quarter
// of the pairs of directions: the pair search builds its index anew for every grain, and its
// look-ups grow about as the pairs do, so that a small table is served best by a coarse index.
constexpr int maxCellsPerEdge = 128;
// Absorbs the rounding of every angle computed below; lists may only grow by it.
constexpr double angleMargin = 1e-6;
// Unit vectors from a normalisation are within a few 1e-16 of length 1.
constexpr double unitTolerance = 1e-13;

int cellsPerEdgeFor(double radius, std::size_t directions)
{
    const double most = std::clamp(std::ceil(double(directions) / 7.0), 1.0, double(maxCellsPerEdge));
    return int(std::clamp(std::ceil(1.0 / radius), 1.0, most));
}

// Face 2 axis + (0 for +, 1 for -); on it the direction (sign along axis, u and w along the next
// two axes) for face coordinates u and w in [-1, 1].
Vec3 faceDirection(int face, double u, double w)
{
    const int axis = face / 2;
    Vec3 d;
    d[axis] = face % 2 ? -1.0 : 1.0;
    d[(axis + 1) % 3] = u;
    d[(axis + 2) % 3] = w;
    normalize3(d);
    return d;
}

double angleBetween(const Vec3& a, const Vec3& b)
{
    return std::acos(std::clamp(dot3(a, b), -1.0, 1.0));
}

double polarAngle(const Vec3& v)
{
    return std::acos(std::clamp(v[2], -1.0, 1.0));
}

struct cellShape {
    Vec3 centre;
    double reachCosine; // a direction whose cosine with the centre is below it is out of reach
    double polar;       // polar angle of the centre
};

// The centre of every cell and the cosine of the angle within which a direction can lie within
// radius of the cell: the farthest corner (cells are convex, their edges great circles) plus radius.
std::vector<cellShape> cellShapes(int G, double radius, double& widest)
{
    std::vector<cellShape> shapes;
    shapes.reserve(std::size_t(6 * G * G));
    const double width = 2.0 / G;
    widest = 0.0;
    for (int face = 0; face < 6; ++face)
        for (int i = 0; i < G; ++i)
            for (int j = 0; j < G; ++j) {
                const double u0 = -1.0 + i * width, u1 = -1.0 + (i + 1) * width;
                const double w0 = -1.0 + j * width, w1 = -1.0 + (j + 1) * width;
                const Vec3 centre = faceDirection(face, (u0 + u1) / 2.0, (w0 + w1) / 2.0);
                double circumradius = 0.0;
                for (double u : {u0, u1})
                    for (double w : {w0, w1})
                        circumradius = std::max(circumradius, angleBetween(centre, faceDirection(face, u, w)));
                const double reach = circumradius + radius + angleMargin;
                widest = std::max(widest, reach);
                shapes.push_back({centre, reach >= M_PI ? -2.0 : std::cos(reach), polarAngle(centre)});
            }
    return shapes;
}

} // namespace

bool buildSphereIndex(std::span<const Vec3> directions, double radius, sphereIndex& index)
{
    index = {};
    if (!std::ranges::all_of(directions, [](const Vec3& d) { return std::fabs(dot3(d, d) - 1.0) <= unitTolerance; }))
        return false;
    const int G = cellsPerEdgeFor(std::max(radius, 1e-6), directions.size());
    double widest;
    const std::vector<cellShape> shapes = cellShapes(G, radius, widest);

    // Cells ordered by the polar angle of their centre: a direction can only reach the cells whose
    // polar angle differs from its own by at most the widest reach.
    std::vector<std::uint32_t> byPolar(shapes.size());
    std::iota(byPolar.begin(), byPolar.end(), 0u);
    std::ranges::sort(byPolar, {}, [&](std::uint32_t c) { return shapes[c].polar; });
    std::vector<double> polars(byPolar.size());
    std::ranges::transform(byPolar, polars.begin(), [&](std::uint32_t c) { return shapes[c].polar; });

    // (cell, direction) for every direction in reach of a cell, directions in ascending order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> members;
    for (std::uint32_t m = 0; m < directions.size(); ++m) {
        const Vec3& d = directions[m];
        const double polar = polarAngle(d);
        const auto first = std::lower_bound(polars.begin(), polars.end(), polar - widest - angleMargin);
        const auto last = std::upper_bound(first, polars.end(), polar + widest + angleMargin);
        for (auto at = first; at != last; ++at) {
            const std::uint32_t c = byPolar[std::size_t(at - polars.begin())];
            if (dot3(d, shapes[c].centre) >= shapes[c].reachCosine)
                members.emplace_back(c, m);
        }
    }
    std::ranges::stable_sort(members, {}, &std::pair<std::uint32_t, std::uint32_t>::first);

    index.cellsPerEdge = G;
    index.halfCellsPerEdge = 0.5 * G;
    index.cellStart.assign(shapes.size() + 1, 0);
    for (const auto& [cell, m] : members)
        ++index.cellStart[cell + 1];
    std::partial_sum(index.cellStart.begin(), index.cellStart.end(), index.cellStart.begin());
    index.occupied.assign(shapes.size() / 64 + 1, 0);
    for (const auto& [cell, m] : members)
        index.occupied[cell / 64] |= std::uint64_t(1) << (cell % 64);
    index.entries.reserve(members.size());
    for (const auto& [cell, m] : members)
        index.entries.push_back({directions[m], m});
    return true;
}

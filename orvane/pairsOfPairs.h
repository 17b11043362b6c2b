#pragma once

// What the two candidate lists (MakeListOfAllEulerAngles, and the compact one of the fast search)
// share, so that both find the same pairs of pairs in the same order and compute the exact angles
// of a candidate with the same operations: the walk over the pairs of reflections and their
// measured pairs of equal angle, and the parts of the rotation that each pair fixes on its own.

#include "orvane/EulerTestFaster.h"

#include "crystal/mathUtil.h"

#include <cmath>
#include <cstdint>
#include <ctime>
#include <span>
#include <vector>

namespace pairsOfPairs {

// At the tenth reflection, the expected end of the list when it is far off.
void printProgressEstimate(std::clock_t start, long Nm);

// The turn of a reflection onto +z, shared by all its partners.
void turnOntoZ(const Vec3& g, Mat33& E);

// ---- Rotation from two vector pairs, in the parts that a measured pair and a calculated pair
// fix on their own, so that the candidate list computes each part once ----

// A measured pair: its cosine, 1 - cosine^2, and the unit vectors from each spot toward the other,
// across it.
struct measuredPairGeometry {
    double c0;
    double sin2;
    Vec3 toA1, toA0;
};

measuredPairGeometry measuredPairOf(const Vec3& A0, const Vec3& A1);

// A calculated pair: its cosine, 1 - cosine^2, and the azimuth about z of B1 once Em has turned
// B0 onto z.
struct calculatedPairGeometry {
    double c1;
    double sin2;
    double azimuth;
};

calculatedPairGeometry calculatedPairOf(const Vec3& B0, const Vec3& B1, const Mat33& Em);

// ---- Pairs of reflections and their measured pairs ----

// A pair of reflections of cosine c that can match a measured pair: not wider than any measured
// pair, and not (anti)parallel within 0.1 degree, which fixes no turn about the first.
inline bool reflectionPairCanMatch(double c, double minDot)
{
    static const double cosLim = std::cos(0.0017453292519943296);
    return !(c < minDot || std::fabs(c) > cosLim);
}

// The dot-list entries (ascending) of the window of a pair of reflections of cosine c and angle
// pairAngle whose angles match within the tolerance.
void matchingEntries(std::span<const dotListEntry> dotList, std::span<const double> dotAngle, double c, double pairAngle, double tol,
                     std::vector<std::uint32_t>& entries);

// Calls startRow(m1) for every reflection of the list, then visit(m1, m2, c) for every later one
// m2 whose pair with it can match a measured pair, c their cosine.
template <typename StartRow, typename Visit>
void forEachReflectionPair(std::span<const Vec3> Gmhat, double minDot, StartRow startRow, Visit visit)
{
    const long Nm = long(Gmhat.size());
    for (long m1 = 0; m1 < Nm; ++m1) {
        startRow(m1);
        for (long m2 = m1 + 1; m2 < Nm; ++m2) {
            const double c = dot3(Gmhat[std::size_t(m1)], Gmhat[std::size_t(m2)]);
            if (reflectionPairCanMatch(c, minDot))
                visit(m1, m2, c);
        }
    }
}

// Calls visit(m1, m2, Em, calculated, entries) for every pair of reflections m1 < m2 with the
// measured pairs (dot-list entries, ascending) of the same angle within angleTolerance, in the
// order of the candidate list; with a clock mark, prints the progress estimate at the tenth
// reflection. dotAngle holds each entry's angle.
template <typename Visit>
void forEachPairOfPairs(std::span<const dotListEntry> dotList, std::span<const double> dotAngle, std::span<const Vec3> Gmhat, double angleTolerance,
                        double minDot, const std::clock_t* progressFrom, Visit visit)
{
    const long Nm = long(Gmhat.size());
    std::vector<std::uint32_t> entries;
    Mat33 Em;
    forEachReflectionPair(
        Gmhat, minDot,
        [&](long m1) {
            if (m1 == 10 && progressFrom)
                printProgressEstimate(*progressFrom, Nm);
            turnOntoZ(Gmhat[std::size_t(m1)], Em);
        },
        [&](long m1, long m2, double c) {
            matchingEntries(dotList, dotAngle, c, std::acos(c), angleTolerance, entries);
            if (!entries.empty())
                visit(m1, m2, Em, calculatedPairOf(Gmhat[std::size_t(m1)], Gmhat[std::size_t(m2)], Em), std::span<const std::uint32_t>(entries));
        });
}

// The angle and the geometry of each measured pair of the dot list, computed once for all the
// pairs of reflections they meet.
struct pairTables {
    std::vector<double> dotAngle;
    std::vector<measuredPairGeometry> measured;
};

pairTables pairTablesOf(std::span<const Vec3> GhatSpots, std::span<const dotListEntry> dotList);

// The Euler angles of the candidate of a measured pair and a pair of reflections.
Vec3 exactAngles(std::span<const Vec3> GhatSpots, const dotListEntry& pair, const measuredPairGeometry& measured, const calculatedPairGeometry& calculated,
                 const Mat33& Em);

bool insideRanges(const EulerAngleRanges& r, const Vec3& a);

// The time line and the failure message that both lists print.
void printCandidateListTime(std::clock_t start, long Neuler);

void reportCandidateListFailure();

} // namespace pairsOfPairs

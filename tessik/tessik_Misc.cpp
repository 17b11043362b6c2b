/*
 * Builds the list of reflections that a pair search can draw on and the rotation that maps one
 * pair of directions onto another. For the list, an energy limit becomes a range of |G|, that
 * range becomes a box of hkl, and the triples that pass the tests are sorted and then thinned to
 * one per direction. Gmhat, GmLen and hklm are parallel throughout: entry i of each belongs to the
 * same reflection, so every step must change all three alike. The rotation is put together from
 * two turns onto +z and a difference of azimuths, which a caller may compute once and combine many
 * times.
 */
#include "tessik/tessik_Misc.h"

#include "crystal/listUtilities.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <span>

namespace {

constexpr double hc = 12.3984187; // keV angstrom

// The |G| that photons of keV reach at the Bragg angle theta.
double GlengthAt(double keV, double theta)
{
    // Bragg's law with |G| = 4 pi sin(theta) / lambda and lambda = hc / keV. At 30 keV and 67.5
    // degrees this is 11.61 * 30 / 12.398, about 28.1 per angstrom.
    return 4.0 * M_PI * std::sin(theta) * keV / hc;
}

double columnLength(const Mat33& m, int col)
{
    return std::sqrt(m[0][col] * m[0][col] + m[1][col] * m[1][col] + m[2][col] * m[2][col]);
}

// Since h = a.G / 2 pi, every reflection with |G| <= Gmax has |h| <= |a| Gmax / 2 pi; a bound
// from |a*| alone misses some of a cell whose axes are not orthogonal. Nothing when an edge
// length is not finite and positive.
bool indexBounds(const crystalStructure& lattice, double Gmax, std::array<double, 3>& bounds)
{
    for (int axis = 0; axis < 3; ++axis) {
        const double edge = columnLength(lattice.direct, axis);
        // Written as a negated test so that a NaN length, which fails every comparison, is refused
        // as well.
        if (!(edge > 0.0 && std::isfinite(edge)))
            return false;
        // Rounding up keeps the outermost index inside the box: Gmax 28.1 and an edge of 4
        // angstrom give 17.9, hence 18.
        bounds[axis] = std::ceil(Gmax * edge / (2.0 * M_PI));
    }
    return true;
}

// One reflection as a unit, so that the sort cannot separate a length from its direction and
// triple.
struct tableEntry {
    double length;
    Vec3 direction;
    hklInt hkl;
};

void releaseTable(std::vector<Vec3>& Gmhat, std::vector<double>& GmLen, std::vector<hklInt>& hklm)
{
    Gmhat = {};
    GmLen = {};
    hklm = {};
}

// The unsorted entries of the box; false, after the message, when memory ran out.
bool enumerateBox(const crystalStructure& lattice, const std::array<long, 3>& bounds, const Vec3& g0, double cosCone, double Gmin, double Gmax,
                  std::vector<Vec3>& Gmhat, std::vector<double>& GmLen, std::vector<hklInt>& hklm)
{
    // Only a starting size: a box of 37 * 37 * 37 = 50653 triples reserves 2000 entries, and
    // push_back grows the lists beyond that.
    const std::size_t capacity = std::size_t(std::min<std::uint64_t>(hklBoxTriples(bounds), 2000));
    try {
        Gmhat.reserve(capacity);
    } catch (const std::exception&) {
        std::fprintf(stderr, "could not allocate space (%ld bytes) for Gmhat in MakeAllPossibleGvectors()\n", long(capacity * sizeof(Vec3)));
        return false;
    }
    try {
        GmLen.reserve(capacity);
    } catch (const std::exception&) {
        std::fprintf(stderr, "could not allocate space for GmLen in MakeAllPossibleGvectors()\n");
        return false;
    }
    try {
        hklm.reserve(capacity);
    } catch (const std::exception&) {
        std::fprintf(stderr, "could not allocate space for hklm in MakeAllPossibleGvectors()\n");
        return false;
    }
    try {
        for (long l = -bounds[2]; l <= bounds[2]; ++l)
            for (long k = -bounds[1]; k <= bounds[1]; ++k)
                for (long h = -bounds[0]; h <= bounds[0]; ++h) {
                    // The cheap geometric tests first; they exclude the same triples in any order.
                    Vec3 G;
                    MatrixMultiply31(lattice.recip, {double(h), double(k), double(l)}, G);
                    const double length = normalize3(G);
                    // G is a unit vector by now, so its product with g0 is the cosine of the angle
                    // between them, and a smaller cosine means outside the cone. The triple 0 0 0
                    // drops out because its length lies below Gmin.
                    if (length < Gmin || length > Gmax || dot3(g0, G) < cosCone || !allowedHKL(lattice, h, k, l))
                        continue;
                    Gmhat.push_back(G);
                    GmLen.push_back(length);
                    // The narrowing to int loses nothing, since the caller has refused bounds
                    // above INT_MAX.
                    hklm.push_back({int(h), int(k), int(l)});
                }
    } catch (const std::exception&) {
        std::fprintf(stderr, "Unable to re-allocate space for Gmhat[][3], Gmhat[][3] or hklm\n");
        return false;
    }
    return true;
}

// Ascending by length; equal lengths keep the order of generation.
bool sortByLength(std::vector<Vec3>& Gmhat, std::vector<double>& GmLen, std::vector<hklInt>& hklm)
{
    std::vector<tableEntry> entries;
    try {
        entries.resize(Gmhat.size());
    } catch (const std::exception&) {
        std::fprintf(stderr, "could not allocate space for the sort of the reflections in MakeAllPossibleGvectors()\n");
        return false;
    }
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i] = {GmLen[i], Gmhat[i], hklm[i]};
    sortAscendingByKey(entries, &tableEntry::length);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        GmLen[i] = entries[i].length;
        Gmhat[i] = entries[i].direction;
        hklm[i] = entries[i].hkl;
    }
    return true;
}

template <typename T>
void shrinkTo(std::vector<T>& list, std::size_t n)
{
    list.resize(n);
    list.shrink_to_fit();
}

} // namespace

long MakeAllPossibleGvectors(std::vector<Vec3>& Gmhat, std::vector<double>& GmLen, std::vector<hklInt>& hklm, const hklInt& hkl0, double cone,
                             double keVmax, const crystalStructure& lattice)
{
    if (!Gmhat.empty() || !GmLen.empty() || !hklm.empty()) {
        std::fprintf(stderr, "Gmhat, GmLen, & hklm must be NULL (unallocated space) on entry to MakeAllPossibleGvectors()\n");
        return 0;
    }
    // A cone of pi gives -1, which leaves the direction practically unrestricted.
    const double cosCone = std::cos(cone);
    Vec3 g0;
    MatrixMultiply31(lattice.recip, {double(hkl0[0]), double(hkl0[1]), double(hkl0[2])}, g0);
    normalize3(g0);
    const double Gmax = GlengthAt(keVmax, 3.0 * M_PI / 8.0);
    // Gmin is about 1.55 per angstrom whatever keVmax is. Below a keVmax of about 1.66 keV, Gmax
    // falls under it and the table comes out empty.
    const double Gmin = GlengthAt(4.0, M_PI / 8.0);

    std::array<double, 3> reach;
    if (!(Gmax > 0.0 && std::isfinite(Gmax)) || !indexBounds(lattice, Gmax, reach))
        return 0;
    // Tested while the bounds are still doubles, because converting a value that long cannot hold
    // is undefined.
    if (std::ranges::any_of(reach, [](double bound) { return bound > double(INT_MAX); })) {
        std::fprintf(stderr, "the index bounds %g, %g, %g exceed the range of hkl in MakeAllPossibleGvectors()\n", reach[0], reach[1], reach[2]);
        return reflectionTableFailed;
    }
    const std::array<long, 3> bounds = {long(reach[0]), long(reach[1]), long(reach[2])};
    if (!hklBoxWalkable(bounds)) {
        reportUnwalkableHklBox(keVmax, "MakeAllPossibleGvectors()");
        return reflectionTableFailed;
    }

    // The sort runs only after a complete enumeration. Either failure can leave the lists partly
    // filled, so they are emptied to keep the promise made for reflectionTableFailed.
    if (!enumerateBox(lattice, bounds, g0, cosCone, Gmin, Gmax, Gmhat, GmLen, hklm) || !sortByLength(Gmhat, GmLen, hklm)) {
        releaseTable(Gmhat, GmLen, hklm);
        return reflectionTableFailed;
    }
    const long found = long(Gmhat.size());
    // Comes after the sort, so that along one direction the shortest reflection stands first, such
    // as 1 1 1 ahead of 2 2 2.
    const long Nm = RemoveDuplicateTripletsPlus(std::span<Vec3>(Gmhat), GmLen, hklm);
    if (found > 0 && Nm == 0) { // a list that held an entry keeps one: the removal ran out of memory
        releaseTable(Gmhat, GmLen, hklm);
        return reflectionTableFailed;
    }
    shrinkTo(Gmhat, std::size_t(Nm));
    shrinkTo(GmLen, std::size_t(Nm));
    shrinkTo(hklm, std::size_t(Nm));
    return Nm;
}

void reflectionProperties(const Vec3& direction, const hklInt& hkl, const crystalStructure& lattice, double& keV, double& intens)
{
    // Energy and intensity are computed from the triple that lowestAllowedHKL leaves here, not
    // from hkl itself.
    hklTriple lowest = {hkl[0], hkl[1], hkl[2]};
    lowestAllowedHKL(lowest, lattice);
    Vec3 G;
    MatrixMultiply31(lattice.recip, {double(lowest[0]), double(lowest[1]), double(lowest[2])}, G);
    const double Glength = std::sqrt(dot3(G, G));
    // The sine of the arcsine, so that a component outside [-1, 1] gives NaN.
    const double sinTheta = std::sin(std::asin(-direction[2]));
    // GlengthAt solved for the energy, with the beam along +z so that sin(theta) = -z. For z =
    // -0.5 and |G| = 4 this gives 4 * 12.398 / 6.283, about 7.9 keV.
    keV = Glength * hc / (4.0 * M_PI * sinTheta);
    // A smooth fall with |G| from 6.2 at zero towards 1.2, the same for every element, which makes
    // the intensity an estimate.
    const double formFactor = 5.0 * std::exp(-3.0 * Glength * Glength) + 1.2;
    double Fre, Fim;
    Fstruct(lattice, lowest[0], lowest[1], lowest[2], Fre, Fim);
    const double F = std::sqrt(Fre * Fre + Fim * Fim);
    const double amplitude = formFactor * F * 2.0 * M_PI / Glength / keV;
    intens = amplitude * amplitude;
}

bool perpendicularPair(const Vec3& a, const Vec3& b)
{
    return std::fabs(dot3(a, b)) < 1e-9;
}

Mat33 turnOntoZ(const Vec3& v)
{
    Mat33 turn;
    // The axis is v x z, perpendicular to both, and atan2 of the parts across and along z gives
    // the angle between v and z for any length of v. For v along x that is 90 degrees about -y.
    rotationMatAboutAxis({v[1], -v[0], 0.0}, std::atan2(std::sqrt(v[0] * v[0] + v[1] * v[1]), v[2]), turn);
    return turn;
}

double azimuthAfterTurn(const Mat33& turn, const Vec3& w)
{
    Vec3 turned;
    MatrixMultiply31(turn, w, turned);
    return std::atan2(turned[1], turned[0]);
}

void rotationFromTurns(const Mat33& MQ, double azimuthQ, const Mat33& MG, double azimuthG, Mat33& R)
{
    // With g1 at azimuth 20 degrees and q1 at 50, a turn of 30 about z brings both into the same
    // half-plane through z.
    const double phi = azimuthQ - azimuthG;
    const double c = std::cos(phi), s = std::sin(phi);
    // Rz(phi).MG, the turn about z written out.
    Mat33 turned;
    for (int col = 0; col < 3; ++col) {
        turned[0][col] = c * MG[0][col] - s * MG[1][col];
        turned[1][col] = s * MG[0][col] + c * MG[1][col];
        turned[2][col] = MG[2][col];
    }
    // MatrixTranspose33 works in place, so a copy is transposed and the caller's MQ stays usable
    // for further pairs. The transpose of a rotation is its inverse and takes +z back to q0.
    Mat33 MQt = MQ;
    MatrixTranspose33(MQt);
    MatrixMultiply33(MQt, turned, R);
}

int rotationFrom2VecPairs(const Vec3& g0, const Vec3& g1, const Vec3& q0, const Vec3& q1, Mat33& R)
{
    if (perpendicularPair(g0, g1) || perpendicularPair(q0, q1))
        return 1;
    const Mat33 MQ = turnOntoZ(q0);
    const Mat33 MG = turnOntoZ(g0);
    // The angles within the two pairs need not agree. The first pair is matched exactly and the
    // whole difference falls on the second: 30 degrees against 30.1 leaves the turned g1 0.1
    // degrees from q1, within the plane of q0 and q1.
    rotationFromTurns(MQ, azimuthAfterTurn(MQ, q1), MG, azimuthAfterTurn(MG, g1), R);
    return 0;
}

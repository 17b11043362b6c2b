/*
 * Derives a crystal's cell, atoms and density from its lattice constants, space group and atom
 * types, then uses them for d-spacings, structure factors and allowed reflections.
 * UpdateInternalsOfCrystalStructure fixes the order: lattices and volume, then symmetry
 * operations, then atom positions, then density, since the later steps read what the earlier ones
 * stored in the record. ForceLatticeToStructure first bends the constants to the symmetry of the
 * space group and then runs that chain. A cell that cannot exist is cleared and reported through a
 * status, whereas missing symmetry operations or a caught allocation failure end the process.
 * Fstruct and allowedHKL read the finished record and leave it unchanged.
 */
#include "crystal/lattice.h"
#include "crystal/latticeTables.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <numeric>
#include <optional>

using latticeTables::knownSpaceGroup;

namespace {

// The symbol of atomic number Z is the Z-th, each followed by ";".
constexpr std::string_view elementSymbols =
    "H;He;Li;Be;B;C;N;O;F;Ne;Na;Mg;Al;Si;P;S;Cl;Ar;K;Ca;Sc;Ti;V;Cr;Mn;Fe;Co;Ni;Cu;Zn;Ga;Ge;As;Se;Br;Kr;"
    "Rb;Sr;Y;Zr;Nb;Mo;Tc;Ru;Rh;Pd;Ag;Cd;In;Sn;Sb;Te;I;Xe;Cs;Ba;La;Ce;Pr;Nd;Pm;Sm;Eu;Gd;Tb;Dy;Ho;Er;Tm;Yb;"
    "Lu;Hf;Ta;W;Re;Os;Ir;Pt;Au;Hg;Tl;Pb;Bi;Po;At;Rn;Fr;Ra;Ac;Th;Pa;U;Np;Pu;Am;Cm;Bk;Cf;Es;Fm;Md;No;Lr;"
    "Rf;Db;Sg;Bh;Hs;Mt;Ds;";

// Standard atomic weights (IUPAC 2001) in g/mol, entry Z-1; elements without one carry the
// mass number of a long-lived isotope.
constexpr double atomicMass[109] = {
    1.00794, 4.002602, 6.941, 9.012182, 10.811, 12.0107, 14.0067, 15.9994, 18.9984032, 20.1797,
    22.989770, 24.3050, 26.981538, 28.0855, 30.973761, 32.065, 35.453, 39.948, 39.0983, 40.078,
    44.955910, 47.867, 50.9415, 51.9961, 54.938049, 55.845, 58.933200, 58.6934, 63.546, 65.409,
    69.723, 72.64, 74.92160, 78.96, 79.904, 83.798, 85.4678, 87.62, 88.90585, 91.224,
    92.90638, 95.94, 98, 101.07, 102.90550, 106.42, 107.8682, 112.411, 114.818, 118.710,
    121.760, 127.60, 126.90447, 131.293, 132.90545, 137.327, 138.9055, 140.116, 140.90765, 144.24,
    145, 150.36, 151.964, 157.25, 158.92534, 162.500, 164.93032, 167.259, 168.93421, 173.04,
    174.967, 178.49, 180.9479, 183.84, 186.207, 190.23, 192.217, 195.078, 196.96655, 200.59,
    204.3833, 207.2, 208.98038, 209, 210, 222, 223, 226, 227, 232.0381,
    231.03588, 238.02891, 237, 244, 243, 247, 247, 251, 252, 257,
    258, 259, 262, 261, 262, 266, 264, 277, 268,
};

// The two values differ by about 8 parts in 10^8, which matters when densities of the two builds
// are compared to full precision.
constexpr double avogadro = forTessik ? 6.02214179e23 : 6.02214129e23;
// Smallest |F|^2 per atom squared that counts as a reflection.
constexpr double allowedIntensity = forTessik ? 0.01 : 1e-4;

// copyCrystalStructure cuts the description and the type labels to these lengths, so a copy can be
// shorter than its source.
constexpr std::size_t maxDescLength = 255;
constexpr std::size_t maxLabelLength = 59;
// The closing note of print_crystalStructure spells out this 50 in its text, so the two must
// change together.
constexpr std::size_t printedRows = 50;

// True when loops up to equiv.N may index both arrays. N >= 1 is tested before the casts, so a
// negative count is never turned into a huge unsigned size.
bool holdsOperations(const equivOpsStructure& equiv)
{
    return knownSpaceGroup(equiv.SG) && equiv.N >= 1 && equiv.equivXYZM.size() == std::size_t(equiv.N)
        && equiv.equivXYZB.size() == std::size_t(equiv.N);
}

// NaN fails the comparison with 0, so it is refused together with zero, negative and infinite
// lengths.
bool edgesFinitePositive(const crystalStructure& lattice)
{
    const auto ok = [](double length) { return length > 0.0 && std::isfinite(length); };
    return ok(lattice.a) && ok(lattice.b) && ok(lattice.c);
}

bool allFinite(const Mat33& m)
{
    return std::all_of(m.begin(), m.end(), [](const Vec3& row) { return std::all_of(row.begin(), row.end(), [](double v) { return std::isfinite(v); }); });
}

// A cell that the constants do not form: no lattice and no volume.
void clearCell(crystalStructure& lattice)
{
    lattice.direct = {};
    lattice.recip = {};
    // A volume of 0 also makes densityOfCrystalStructure return NaN instead of a number from an
    // old cell.
    lattice.Vc = 0.0;
}

// Sum of the angle deviations from alpha = beta = 90 and gamma = 120 degrees, in radians.
double offHexagonalAxes(const crystalStructure& lattice)
{
    // Callers compare the sum with a small tolerance. A right-angled cell gives pi/6, about 0.52,
    // and is clearly not hexagonal; a NaN angle gives NaN, which fails the comparison as well.
    return std::fabs(M_PI / 2.0 - lattice.alpha) + std::fabs(M_PI / 2.0 - lattice.beta)
        + std::fabs(2.0 * M_PI / 3.0 - lattice.gamma);
}

// The format must hold exactly one %ld, because count is passed as a long.
[[noreturn]] void exitAfter(const char* format, long count)
{
    std::fprintf(stderr, format, count);
    std::exit(1);
}

// The format receives the number of elements that could not be copied. A failed copy does not
// return to the caller, so code after the call can rely on dest being complete.
template <typename T>
void assignOrExit(std::vector<T>& dest, const std::vector<T>& src, const char* format)
{
    try {
        dest = src;
    } catch (const std::bad_alloc&) {
        exitAfter(format, long(src.size()));
    }
}

void cutTo(std::string& text, std::size_t length)
{
    if (text.size() > length)
        text.resize(length);
}

// Brings a fractional coordinate into [0, 1). For -0.25 the floor is -1, w is 0.75 and the result
// 0.75; for 2.25 w is 4.25 and the result 0.25. For -1e-17, w rounds to exactly 1 and the result
// is 0, where v - floor(v) would have given 1.
double reduceIntoCell(double v)
{
    // Adding |floor(v)| first means that a value a rounding error below a whole number comes
    // out as 0, never as 1.
    const double w = v + std::fabs(std::floor(v));
    return w - std::floor(w);
}

// p - q brought to the nearest lattice translation: images either side of a cell edge are as
// close as they are in the crystal.
Vec3 wrappedDifference(const Vec3& p, const Vec3& q)
{
    // Coordinates 0.999 and 0.001 differ by 0.998; less the rounded value 1 that leaves -0.002, so
    // the two count as neighbours across the cell edge.
    Vec3 d;
    for (int i = 0; i < 3; ++i)
        d[i] = (p[i] - q[i]) - std::round(p[i] - q[i]);
    return d;
}

// The distinct images of one atom type under the group's operations, in operation order;
// sameSite judges the wrapped difference of two images.
template <typename SameSite>
long distinctImages(const atomType& type, const equivOpsStructure& equiv, std::vector<Vec3>& xyz, SameSite sameSite)
{
    if (!holdsOperations(equiv)) {
        std::fprintf(stderr, "the equivOpsStructure is wrong in positionsOfOneAtomType(SG=%d, eqiv.N=%d)\n", equiv.SG, equiv.N);
        std::exit(1);
    }
    // Clearing keeps the capacity, so the space setAtomXYZs reserves once serves all atom types in
    // turn.
    xyz.clear();
    const Vec3 site = {type.x, type.y, type.z};
    for (int k = 0; k < equiv.N; ++k) {
        Vec3 p;
        MatrixMultiply31(equiv.equivXYZM[std::size_t(k)], site, p);
        // The translation is added after the rotation and the sum is then reduced, so the stored
        // coordinates lie in the cell before they are compared.
        for (int i = 0; i < 3; ++i)
            p[i] = reduceIntoCell(p[i] + equiv.equivXYZB[std::size_t(k)][i]);
        // An image is compared with those already kept, so the first of a group of coinciding
        // images survives and the order of the operations decides which coordinates are stored. A
        // site at the origin under operations without translation yields one position however many
        // operations there are.
        if (std::none_of(xyz.begin(), xyz.end(), [&](const Vec3& kept) { return sameSite(wrappedDifference(p, kept)); }))
            xyz.push_back(p);
    }
    return long(xyz.size());
}

// Whether a sum of indices is odd, or not a multiple of 3, from the remainders of its terms:
// indices near the limits of a long would overflow the sum itself.
bool oddSum(std::initializer_list<long> indices)
{
    // The remainder of a negative odd number is -1, hence the test against 0 rather than 1. For -3
    // and 2 one term is odd, so the sum is odd.
    long odd = 0;
    for (long index : indices)
        odd += index % 2 != 0;
    return odd % 2 != 0;
}

// Tests plus1 + plus2 - minus. The remainders lie between -2 and 2, so their sum stays within 6 of
// zero and cannot overflow.
bool notMultipleOf3(long plus1, long plus2, long minus)
{
    return (plus1 % 3 + plus2 % 3 - minus % 3) % 3 != 0;
}

// Decides from the first letter of the space group symbol whether lattice centring alone cancels
// the reflection. SpaceGroup must already be known to be valid, as it indexes the table directly;
// Fstruct checks it before calling.
bool extinctByCentring(const crystalStructure& lattice, long h, long k, long l)
{
    switch (latticeTables::symbols[std::size_t(lattice.SpaceGroup - 1)][0]) {
    case 'F':
        // Two sums are enough: if h+k and k+l are both even, all three indices share one parity. 1
        // 1 1 passes, while 2 1 1 has h+k = 3 and is extinct.
        return oddSum({h, k}) || oddSum({k, l});
    case 'I':
        return oddSum({h, k, l});
    case 'C':
        return oddSum({h, k});
    case 'A':
        return oddSum({k, l});
    // On rhombohedral axes the cell is primitive, so the angle test fails and nothing is extinct
    // here. On hexagonal axes 1 0 1 passes because -h+k+l = 0, whereas 1 0 0 gives -1 and 1,
    // neither a multiple of 3, and is extinct.
    case 'R':
        // Rhombohedral centring on hexagonal axes; obverse (-h+k+l) and reverse (h-k+l) settings
        // both accepted.
        return offHexagonalAxes(lattice) < 1e-5 && notMultipleOf3(k, l, h) && notMultipleOf3(h, l, k);
    default:
        return false;
    }
}

// |v| without overflow: the magnitude of LONG_MIN is no long.
unsigned long magnitude(long v)
{
    // Negating in unsigned arithmetic is defined for every value, whereas -LONG_MIN would
    // overflow.
    return v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
}

// i.v when it fits a long.
std::optional<long> multiple(long v, long i)
{
    // The builtin reports overflow instead of running into the undefined behaviour of a signed
    // multiplication.
    long product;
    if (__builtin_mul_overflow(v, i, &product))
        return std::nullopt;
    return product;
}

// The rows of a list that the summary shows: at most 50, and never beyond the array, whatever its
// count says.
template <typename T>
std::size_t listedRows(unsigned long count, const std::vector<T>& rows)
{
    return std::min({std::size_t(count), rows.size(), printedRows});
}

// Lengths are divided by the units per nanometre and reciprocal lengths multiplied by them. With
// 10 units per nanometre a direct component of 5.43 prints as 0.543. The matrices hold the lattice
// vectors as columns, so printing them row by row puts each vector under its heading.
void printDerivedLattices(std::FILE* file, const crystalStructure& lattice, double unitsPerNm)
{
    const Mat33& d = lattice.direct;
    const Mat33& r = lattice.recip;
    const double u = unitsPerNm;
    std::fprintf(file, "\n");
    std::fprintf(file, "                a               b               c   (nm)\n");
    std::fprintf(file, "direct     %+10.7f      %+10.7f      %+10.7f\n", d[0][0] / u, d[0][1] / u, d[0][2] / u);
    std::fprintf(file, "lattice    %+10.7f      %+10.7f      %+10.7f\n", d[1][0] / u, d[1][1] / u, d[1][2] / u);
    std::fprintf(file, "           %+10.7f      %+10.7f      %+10.7f\n", d[2][0] / u, d[2][1] / u, d[2][2] / u);
    std::fprintf(file, "\n                a*              b*              c*  (1/nm)\n");
    std::fprintf(file, "recip     %+10.6f       %+10.6f      %+10.6f\n", r[0][0] * u, r[0][1] * u, r[0][2] * u);
    std::fprintf(file, "lattice   %+10.6f       %+10.6f      %+10.6f\n", r[1][0] * u, r[1][1] * u, r[1][2] * u);
    std::fprintf(file, "          %+10.6f       %+10.6f      %+10.6f\n", r[2][0] * u, r[2][1] * u, r[2][2] * u);
}

} // namespace

// Indexed by the result of latticeSystem, which is -1 for an unknown space group and must be
// checked first.
const char* const latticeNames[7] = {"Triclinic", "Monoclinic", "Orthorhombic", "Tetragonal", "Trigonal", "Hexagonal", "Cubic"};

// ---- The record ----

void InitCleanCrystalStructure(crystalStructure& lattice)
{
    lattice = crystalStructure{};
}

// The record stays usable: it returns to its default state and can be filled again.
void freeCrystalStructure(crystalStructure& lattice)
{
    // The containers release what the record owns; the record is left cleared.
    InitCleanCrystalStructure(lattice);
}

// Makes dest an independent copy with its own arrays. The operations are taken over only when they
// are consistent; otherwise dest keeps what freeEquivOpsStructure leaves behind.
void copyCrystalStructure(crystalStructure& dest, const crystalStructure& src)
{
    // Copying a record onto itself would otherwise free its operations below before they are read.
    if (&dest == &src)
        return;
    assignOrExit(dest.atomTypes, src.atomTypes, "unable to allocate space for %ld atom types in copyCrystalStructure\n");
    for (atomType& type : dest.atomTypes)
        cutTo(type.label, maxLabelLength);
    dest.Ntypes = src.Ntypes;
    assignOrExit(dest.atom, src.atom, "unable to allocate space for %ld atoms in copyCrystalStructure\n");
    dest.Natoms = src.Natoms;
    freeEquivOpsStructure(dest.equiv);
    if (holdsOperations(src.equiv)) {
        // allocateEquivAtomOps receives just the structure, so the group and count are set
        // beforehand. The copies then write through begin() and need arrays that are already long
        // enough.
        dest.equiv.SG = src.equiv.SG;
        dest.equiv.N = src.equiv.N;
        allocateEquivAtomOps(dest.equiv);
        std::copy(src.equiv.equivXYZM.begin(), src.equiv.equivXYZM.end(), dest.equiv.equivXYZM.begin());
        std::copy(src.equiv.equivXYZB.begin(), src.equiv.equivXYZB.end(), dest.equiv.equivXYZB.begin());
    }
    dest.desc = src.desc;
    cutTo(dest.desc, maxDescLength);
    dest.a = src.a;
    dest.b = src.b;
    dest.c = src.c;
    dest.alpha = src.alpha;
    dest.beta = src.beta;
    dest.gamma = src.gamma;
    dest.lengthUnit = src.lengthUnit;
    dest.SpaceGroup = src.SpaceGroup;
    // Derived values are copied as they stand and not recomputed, so a source whose constants
    // changed since its last update hands on the old lattices.
    dest.direct = src.direct;
    dest.recip = src.recip;
    dest.Vc = src.Vc;
    dest.density = src.density;
    dest.alphaT = src.alphaT;
    dest.Unconventional = src.Unconventional;
    dest.T = src.T;
}

// Computes volume, direct and reciprocal lattice from the edges and the angles in radians. Returns
// 0, or 1 with all three cleared when the constants form no usable cell.
int setDirectRecip(crystalStructure& lattice)
{
    const auto cosine = [](double angle) {
        const double c = std::cos(angle);
        return std::fabs(c) < 1e-14 ? 0.0 : c; // right angles give exact zeros
    };
    const double ca = cosine(lattice.alpha), cb = cosine(lattice.beta), cg = cosine(lattice.gamma);
    const double sa = std::sin(lattice.alpha);
    // This is the squared volume of a cell with unit edges. Angles of 60, 60 and 150 degrees give
    // 1 - 0.25 - 0.25 - 0.75 - 0.433 = -0.683, so no cell closes, although each angle alone is
    // possible.
    const double v2 = 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg;
    // Anything else would hand NaN or infinite lattices to every later step.
    if (!(edgesFinitePositive(lattice) && v2 > 0.0)) {
        clearCell(lattice);
        return 1;
    }
    const double v = std::sqrt(v2);
    const double a = lattice.a, b = lattice.b, c = lattice.c;
    lattice.Vc = a * b * c * v;
    // The columns are the vectors a, b and c, with c along z and b in the y-z plane. Code that
    // reads a row as a lattice vector would get wrong results for oblique cells.
    lattice.direct = {{{a * v / sa, 0.0, 0.0}, {a * (cg - ca * cb) / sa, b * sa, 0.0}, {a * cb, b * ca, c}}};

    const Mat33& d = lattice.direct;
    const Vec3 edges[3] = {{d[0][0], d[1][0], d[2][0]}, {d[0][1], d[1][1], d[2][1]}, {d[0][2], d[1][2], d[2][2]}};
    const double scale = 2.0 * M_PI / lattice.Vc;
    // The cyclic indices give b x c, c x a and a x b, stored as columns. The scale includes 2 pi,
    // so a cubic cell of edge 4 has a volume of 64 and reciprocal vectors of length 2 pi / 64 * 16
    // = 1.571.
    for (int j = 0; j < 3; ++j) {
        Vec3 normal;
        cross(edges[(j + 1) % 3], edges[(j + 2) % 3], normal);
        for (int i = 0; i < 3; ++i)
            lattice.recip[i][j] = scale * normal[i];
    }
    // Finite lengths can still give a volume that underflows to 0 or overflows (1e-200 or 1e200
    // angstrom), and with it a reciprocal lattice of NaN or infinities.
    if (!(lattice.Vc > 0.0 && std::isfinite(lattice.Vc) && allFinite(lattice.direct) && allFinite(lattice.recip))) {
        clearCell(lattice);
        return 1;
    }
    return 0;
}

// Returns 0 to 6 in the order of latticeNames, or -1. Group 166 passes 2, 15, 74 and 142 and stops
// at 167, index 4, Trigonal.
int latticeSystem(int SpaceGroup)
{
    constexpr int lastOfSystem[] = {2, 15, 74, 142, 167, 194, 230};
    if (!knownSpaceGroup(SpaceGroup))
        return -1;
    return int(std::find_if(std::begin(lastOfSystem), std::end(lastOfSystem), [&](int last) { return SpaceGroup <= last; })
               - std::begin(lastOfSystem));
}

// The indices are doubles, so fractional hkl work too. For 0 0 0, or a cleared reciprocal lattice,
// the vector has no length and the result is infinite.
double dSpacing(const crystalStructure& lattice, double h, double k, double l, double T)
{
    Vec3 g;
    MatrixMultiply31(lattice.recip, {h, k, l}, g);
    double d = 2.0 * M_PI / std::sqrt(dot3(g, g));
    // The correction is relative to 22.5 degrees and is skipped for a coefficient of 0.1 or more
    // in size, or a temperature not above absolute zero. A coefficient of 2.6e-6 at 122.5 degrees
    // stretches d by the factor 1.00026.
    if (std::fabs(lattice.alphaT) < 0.1 && T > -273.15)
        d *= 1.0 + lattice.alphaT * (T - 22.5);
    return d;
}

// Counts the atoms that setAtomXYZs generated for this zero-based type index, so the atom list
// must be current. The implicit atom of a structure without types cannot be asked for, since
// Ntypes is then 0 and the answer is -1.
long multiplicityOfAtomType(long type, const crystalStructure& lattice)
{
    if (type < 0 || type >= long(lattice.Ntypes))
        return -1;
    return long(std::count_if(lattice.atom.begin(), lattice.atom.end(), [&](const atomPosition& p) { return p.type == type; }));
}

int atomicNumber(std::string_view symbol)
{
    // Text after a NUL is ignored, so a fixed-size character field can be passed whole.
    symbol = symbol.substr(0, symbol.find('\0'));
    if (symbol.empty())
        return 0;
    // "fe", "FE" and "Fe3+" are all iron; "CO" is cobalt. The ";" stops a one-letter key from
    // matching the first letter of a two-letter symbol.
    std::string key(1, char(std::toupper(static_cast<unsigned char>(symbol[0]))));
    if (symbol.size() > 1 && std::isalpha(static_cast<unsigned char>(symbol[1])))
        key += char(std::tolower(static_cast<unsigned char>(symbol[1])));
    key += ';';
    const std::size_t at = elementSymbols.find(key);
    if (at == std::string_view::npos)
        return 0;
    // The separators before the match number the elements before it: "Be;" has three in front and
    // gives 4. A key starts with a capital, so it cannot match in the middle of a symbol, such as
    // "C;" inside "Sc;".
    return 1 + int(std::count(elementSymbols.begin(), elementSymbols.begin() + long(at), ';'));
}

void print_crystalStructure(std::FILE* file, const crystalStructure& lattice)
{
    // lengthUnit is the number of length units per metre: 1e10 gives 10 per nanometre, and a
    // volume of 160 is then printed as 0.16 nm^3.
    const double u = lattice.lengthUnit / 1e9; // length units per nanometre
    // Optional columns appear as soon as one type needs them. The atom table below uses the same
    // flags, so its headings and rows must test them alike.
    const bool occColumn = std::any_of(lattice.atomTypes.begin(), lattice.atomTypes.end(), [](const atomType& t) { return !(t.occ == 1.0); });
    const bool debyeColumn = std::any_of(lattice.atomTypes.begin(), lattice.atomTypes.end(), [](const atomType& t) { return t.Debye > 0.0; });
    const bool typeColumn = lattice.Ntypes > 1;

    if (!lattice.desc.empty())
        std::fprintf(file, "'%s'   \t", lattice.desc.c_str());
    else
        std::fprintf(file, "\t\t\t");
    std::fprintf(file, "Space Group = %d   %s       Vc = %g (nm^3)", lattice.SpaceGroup, symmetryString(lattice.SpaceGroup).c_str(), lattice.Vc / (u * u * u));
    if (lattice.density > 0.0)
        std::fprintf(file, "       density = %g (g/cm^3)", lattice.density);
    if (!(lattice.alphaT <= 0.0))
        std::fprintf(file, "     coefficient of thermal expansion is %g\n", lattice.alphaT);
    else
        std::fprintf(file, "\n");
    const double deg = 180.0 / M_PI;
    std::fprintf(file, "lattice constants  { %.15gnm, %.15gnm, %.15gnm,   %.15g\u00b0, %.15g\u00b0, %.15g\u00b0 }\n", lattice.a / u, lattice.b / u,
                 lattice.c / u, lattice.alpha * deg, lattice.beta * deg, lattice.gamma * deg);

    if (lattice.Ntypes > 0) {
        std::fprintf(file, "\natom types:\n         Z        x         y         z     mult");
        std::fprintf(file, "%s%s\n", occColumn ? "     occ" : "", debyeColumn ? "      Debye" : "");
        for (std::size_t k = 0; k < listedRows(lattice.Ntypes, lattice.atomTypes); ++k) {
            const atomType& t = lattice.atomTypes[k];
            std::fprintf(file, "%5s  %3d    (%.5f   %.5f   %.5f)  %2ld", t.label.c_str(), t.Z, t.x, t.y, t.z, multiplicityOfAtomType(long(k), lattice));
            if (occColumn)
                std::fprintf(file, "     %5.3f", t.occ);
            if (debyeColumn)
                std::fprintf(file, "       %g", t.Debye);
            std::fprintf(file, "\n");
        }
    } else {
        std::fprintf(file, "No Atoms Defined\n");
    }

    if constexpr (forTessik)
        std::fprintf(file, "\nactual atoms are:\n  Z        x         y         z    ");
    else
        std::fprintf(file, "\nthere are %lu actual atoms, they are:\n  Z        x         y         z    ", lattice.Natoms);
    std::fprintf(file, "%s%s%s\n", occColumn ? "      occ" : "", typeColumn ? "     type" : "", debyeColumn ? "    Debye" : "");
    for (std::size_t j = 0; j < listedRows(lattice.Natoms, lattice.atom); ++j) {
        const atomPosition& p = lattice.atom[j];
        std::fprintf(file, "%3d    (%.5f   %.5f   %.5f)", p.Z, p.x, p.y, p.z);
        if (occColumn)
            std::fprintf(file, "     %5.3f", p.occ);
        if (typeColumn)
            std::fprintf(file, "      %ld", p.type);
        if (debyeColumn)
            std::fprintf(file, "       %g", p.Debye);
        std::fprintf(file, "\n");
    }
    if (!forTessik && lattice.Natoms > printedRows)
        std::fprintf(file, "     ... only showing the first 50\n");

    if (lattice.Unconventional) {
        const Mat33& t = lattice.T;
        std::fprintf(file, "\rusing an Uncoventional Cell, the transform is:\n");
        std::fprintf(file, "\t\t%+6.3f\t\t%+6.3f\t\t%+6.3f\n", t[0][0], t[0][1], t[0][2]);
        std::fprintf(file, "\tT =\t%+6.3f\t\t%+6.3f\t\t%+6.3f\n", t[1][0], t[1][1], t[1][2]);
        std::fprintf(file, "\t\t%+6.3f\t\t%+6.3f\t\t%+6.3f\n", t[2][0], t[2][1], t[2][2]);
    }
    printDerivedLattices(file, lattice, u);
}

// ---- Derived members ----

int UpdateInternalsOfCrystalStructure(crystalStructure& lattice)
{
    // The status is held back while the remaining steps run, so a refused cell still gets
    // operations and atoms, but a volume of 0 and a NaN density. Changing the order breaks the
    // chain: setAtomXYZs exits unless the operations match the space group, and the density needs
    // the volume and the atoms.
    const int cellStatus = setDirectRecip(lattice);
    SetSymOpsForSpaceGroup(lattice.SpaceGroup, lattice.equiv);
    setAtomXYZs(lattice);
    lattice.density = densityOfCrystalStructure(lattice);
    return cellStatus;
}

#ifdef CRYSTAL_TESSIK
long positionsOfOneAtomType(const atomType& type, const equivOpsStructure& equiv, std::vector<Vec3>& xyz)
{
    // Here the fractional differences along the three axes are summed, so the tolerance does not
    // depend on the size of the cell.
    return distinctImages(type, equiv, xyz, [](const Vec3& d) { return std::fabs(d[0]) + std::fabs(d[1]) + std::fabs(d[2]) < 0.001; });
}
#else
long positionsOfOneAtomType(const crystalStructure& lattice, const atomType& type, const equivOpsStructure& equiv, std::vector<Vec3>& xyz)
{
    // Images closer than 0.1 length units along every cell edge are one site.
    const Vec3 tolerance = {0.1 / lattice.a, 0.1 / lattice.b, 0.1 / lattice.c};
    // With an edge of 5 units the tolerance is 0.02, so images at 0.995 and 0.005, which are 0.01
    // apart after wrapping, merge into one site.
    return distinctImages(type, equiv, xyz, [&](const Vec3& d) {
        return std::fabs(d[0]) < tolerance[0] && std::fabs(d[1]) < tolerance[1] && std::fabs(d[2]) < tolerance[2];
    });
}
#endif

// Rebuilds the atom list from the atom types and the operations of the space group. The operations
// must belong to the same group as the lattice, otherwise the process ends.
int setAtomXYZs(crystalStructure& lattice)
{
    const equivOpsStructure& equiv = lattice.equiv;
    if (equiv.SG != lattice.SpaceGroup || !holdsOperations(equiv)) {
        std::fprintf(stderr, "the equivOpsStructure has not been set in setAtomXYZs(SG=%d, eqiv.SG=%d, eqiv.N=%d)\n", lattice.SpaceGroup, equiv.SG,
                     equiv.N);
        std::exit(1);
    }
    // A structure without atom types still has lattice points: one implicit atom at the origin.
    static const std::vector<atomType> implicitType = {atomType{"", 0, 0.0, 0.0, 0.0, 1.0, 0.0}};
    // The implicit atom has Z = 0: Fstruct gives it weight 1, so reflections can still be judged,
    // while densityOfCrystalStructure returns NaN for it.
    const std::vector<atomType>& types = lattice.atomTypes.empty() ? implicitType : lattice.atomTypes;

    std::vector<Vec3> xyz;
    std::vector<atomPosition> atoms;
    try {
        xyz.reserve(std::size_t(equiv.N));
    } catch (const std::bad_alloc&) {
        exitAfter("unable to allocate xyz space for %ld atoms in setAtomXYZs\n", equiv.N);
    }
    try {
        // A type yields at most one atom per operation, so this bound covers the whole list and
        // push_back does not need to grow it.
        atoms.reserve(types.size() * std::size_t(equiv.N));
    } catch (const std::bad_alloc&) {
        exitAfter("unable to allocate space for %ld atoms in setAtomXYZs()\n", long(types.size()) * equiv.N);
    }
    for (std::size_t t = 0; t < types.size(); ++t) {
        const atomType& type = types[t];
#ifdef CRYSTAL_TESSIK
        positionsOfOneAtomType(type, equiv, xyz);
#else
        positionsOfOneAtomType(lattice, type, equiv, xyz);
#endif
        for (Vec3 p : xyz) {
            // The transform comes after duplicates are removed in the standard cell, so
            // transformed coordinates may lie outside [0, 1).
            if (lattice.Unconventional)
                MatrixMultiply31(lattice.T, p, p);
            atoms.push_back({long(t), type.Z, p[0], p[1], p[2], type.occ, type.Debye});
        }
    }
    lattice.atom = std::move(atoms);
    // Fstruct and densityOfCrystalStructure refuse a record whose count differs from the array
    // size, so the two are set together.
    lattice.Natoms = lattice.atom.size();
    return 0;
}

// Returns grams per cubic centimetre, or NaN without atoms, without a positive volume or with an
// element outside the mass table. Eight silicon atoms weigh 224.684 g/mol; in a cubic cell of
// 5.431 angstrom, 1.602e-22 cm^3, that gives 2.329.
double densityOfCrystalStructure(const crystalStructure& lattice)
{
    const double cmPerUnit = 100.0 / lattice.lengthUnit;
    const double volume = lattice.Vc * cmPerUnit * cmPerUnit * cmPerUnit;
    if (lattice.Natoms < 1 || lattice.Natoms != lattice.atom.size() || !(volume > 0.0))
        return std::nan("");
    double mass = 0.0;
    for (const atomPosition& p : lattice.atom) {
        // The limit is the length of atomicMass. atomicNumber can return 110 for "Ds", which has
        // no entry here.
        if (p.Z < 1 || p.Z > 109)
            return std::nan("");
        mass += atomicMass[p.Z - 1] * p.occ;
    }
    return mass / avogadro / volume;
}

// Overwrites the constants that the symmetry fixes and then updates all derived members. Returns 0
// on success and 1 otherwise; after a refused cell the constants remain as they were forced.
int ForceLatticeToStructure(crystalStructure& lattice)
{
    const int sg = lattice.SpaceGroup;
    if (!knownSpaceGroup(sg))
        return 1;
    // Groups 143 to 167 can be described on hexagonal or rhombohedral axes, and the angles given
    // decide which. Hexagonal axes keep c free; otherwise a and alpha determine the whole cell.
    const bool hexagonalAngles = offHexagonalAxes(lattice) < 1e-9;
    const auto rightAngles = [&] { lattice.alpha = lattice.beta = lattice.gamma = M_PI / 2.0; };
    const auto hexagonal = [&] {
        lattice.alpha = lattice.beta = M_PI / 2.0;
        lattice.gamma = 2.0 * M_PI / 3.0;
    };
    // The tests run from the highest groups down, so a lower bound is enough in each and their
    // order matters.
    if (sg >= 195) {
        lattice.b = lattice.c = lattice.a;
        rightAngles();
    } else if (sg >= 168) {
        lattice.b = lattice.a;
        hexagonal();
    } else if (sg >= 143) {
        lattice.b = lattice.a;
        if (hexagonalAngles) {
            hexagonal();
        } else { // rhombohedral axes
            lattice.c = lattice.a;
            lattice.beta = lattice.gamma = lattice.alpha;
        }
    } else if (sg >= 75) {
        lattice.b = lattice.a;
        rightAngles();
    } else if (sg >= 16) {
        rightAngles();
    } else if (sg >= 3) {
        // Monoclinic cells keep beta free. Groups 1 and 2 reach no branch, so their constants stay
        // as given.
        lattice.alpha = lattice.gamma = M_PI / 2.0;
    }

    // Checked after forcing, so an input value that symmetry replaces does no harm: a cubic cell
    // with a = 4 and b = 0 passes.
    if (!edgesFinitePositive(lattice)) {
        std::fprintf(stderr, "invalid, (a,b,c) = (%g,%g,%g)\n", lattice.a, lattice.b, lattice.c);
        return 1;
    }
    const auto openAngle = [](double angle) { return angle > 0.0 && angle < M_PI; };
    // Angles that each lie in (0, pi) may still close no cell; the derivation then refuses them.
    if (!(openAngle(lattice.alpha) && openAngle(lattice.beta) && openAngle(lattice.gamma))
        || UpdateInternalsOfCrystalStructure(lattice) != 0) {
        std::fprintf(stderr, "invalid, (alpha,beta,gamma) = (%g,%g,%g)\n", lattice.alpha, lattice.beta, lattice.gamma);
        return 1;
    }
    return 0;
}

// ---- Structure factor ----

long Fstruct(const crystalStructure& lattice, long h, long k, long l, double& Fre, double& Fim)
{
    // A count that disagrees with its array leaves no trustworthy sum or count.
    if (!knownSpaceGroup(lattice.SpaceGroup) || lattice.Natoms < 1 || lattice.Natoms != lattice.atom.size()) {
        // A return of 0 with NaN marks an unusable structure, whereas an extinct reflection
        // returns the atom count with a zero factor. Callers can tell the two apart by the count.
        Fre = Fim = std::nan("");
        return 0;
    }
    const long n = long(lattice.Natoms);
    Fre = Fim = 0.0;
    // The centring test is cheap and ends the work early for most extinct reflections; every
    // other extinction of the structure comes out of the sum over its atoms.
    if (extinctByCentring(lattice, h, k, l))
        return n;
    for (const atomPosition& atom : lattice.atom) {
        // The atomic number stands in for the scattering strength, scaled by occupancy and with a
        // minimum of 1 before scaling.
        const double weight = std::max(atom.Z, 1) * atom.occ;
        // Two equal atoms at 0 0 0 and 0.5 0.5 0.5 have phases 0 and pi for the reflection 1 0 0,
        // and their contributions cancel.
        const double phase = 2.0 * M_PI * (double(h) * atom.x + double(k) * atom.y + double(l) * atom.z);
        Fre += weight * std::cos(phase);
        Fim += weight * std::sin(phase);
    }
    // Cancelling terms leave rounding residue, which is turned into an exact zero.
    if (std::fabs(Fre) < 1e-8)
        Fre = 0.0;
    if (std::fabs(Fim) < 1e-8)
        Fim = 0.0;
    return n;
}

// Returns 1 or 0, comparing the intensity per atom squared with the limit of this build. With 2
// atoms and |F| = 0.15 the ratio is 0.0225 / 4 = 0.0056, which passes 1e-4 but not 0.01. An
// unusable structure has n = 0 and counts as not allowed.
long allowedHKL(const crystalStructure& lattice, long h, long k, long l)
{
    double Fre, Fim;
    const long n = Fstruct(lattice, h, k, l, Fre, Fim);
    return n > 0 && (Fre * Fre + Fim * Fim) / double(n * n) > allowedIntensity;
}

void lowestOrderHKL(hklTriple& hkl)
{
    // Dividing by the greatest common factor is what trying every divisor from the largest index
    // down comes to, at once.
    const unsigned long factor = std::gcd(std::gcd(magnitude(hkl[0]), magnitude(hkl[1])), magnitude(hkl[2]));
    // The factor is 0 for 0 0 0, which must not be divided by, and 1 for a triple already in
    // lowest terms.
    if (factor < 2)
        return;
    for (long& index : hkl) {
        // Dividing magnitudes and restoring the sign keeps the direction: -4 2 6 becomes -2 1 3.
        // With a factor of at least 2 even the magnitude of LONG_MIN fits a long again.
        const long quotient = static_cast<long>(magnitude(index) / factor);
        index = index < 0 ? -quotient : quotient;
    }
}

void lowestAllowedHKL(hklTriple& hkl, const crystalStructure& lattice)
{
    hklTriple lowest = hkl;
    lowestOrderHKL(lowest);
    // Tries the multiples of the reduced triple in rising order. In a body-centred group 3 0 0 is
    // reduced to 1 0 0, which is extinct, so 2 0 0 is tried next. If none of the 15 is allowed,
    // hkl is left at the fifteenth, so the result is not proof of an allowed reflection.
    for (long i = 1; i <= 15; ++i) {
        const std::optional<long> h = multiple(lowest[0], i), k = multiple(lowest[1], i), l = multiple(lowest[2], i);
        // Multiples beyond a long are not tried; hkl stays at the last one that was.
        if (!h || !k || !l)
            return;
        hkl = {*h, *k, *l};
        if (allowedHKL(lattice, hkl[0], hkl[1], hkl[2]))
            return;
    }
}

// Counts the triples with indices from -bound to +bound: bounds of 2, 3 and 4 give 5 * 7 * 9 =
// 315. The bounds must not be negative. On overflow the largest value is returned, so a comparison
// with a limit still finds the box too big.
std::uint64_t hklBoxTriples(const hklTriple& bound)
{
    std::uint64_t triples = 1;
    for (long b : bound) {
        // Unsigned arithmetic holds the side even for the largest long, where it comes to 2^64 -
        // 1.
        const std::uint64_t side = 2 * std::uint64_t(b) + 1;
        if (__builtin_mul_overflow(triples, side, &triples))
            return std::numeric_limits<std::uint64_t>::max();
    }
    return triples;
}

// Prints the message and returns, unlike exitAfter, so the caller has to abandon the walk itself.
void reportUnwalkableHklBox(double keVmax, const char* function)
{
    std::fprintf(stderr, "keVmax=%g keV is too large for this cell, its hkl box holds more than %llu triples in %s\n", keVmax,
                 static_cast<unsigned long long>(maxHklBoxTriples), function);
}

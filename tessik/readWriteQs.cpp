/*
 * Writes the result of an indexing run as text: a head with the run's parameters, then one block
 * per pattern with its matrices and a row for each indexed spot. Angles arrive in radians and are
 * turned into degrees as they are printed. The energy in a spot's row is not stored in the pattern
 * but worked out from the lattice and the spot's direction while the row is written. Nothing here
 * checks whether a write succeeded.
 */
#include "tessik/readWriteQs.h"

#include "tessik/mathUtil.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double hc = 12.3984187; // keV angstrom
// Multiplies an angle in radians; 0.01 becomes about 0.573 degrees.
constexpr double toDegrees = 180.0 / M_PI;
const char* const dashedLine = "// ------------------------------------------------------------\n";

// Writes the lines that occur once per file. T appears twice, in the summary line as
// num2sexigesmal formats it and under $executionTime as plain seconds.
void printHead(std::FILE* f, long Nfound, long Nindexed, long n, const char* fname, double keVmaxCalc, double keVmaxTest, double angleTolerance,
               const hklInt& hkl0, double cone, const std::string& headerBuf, double T)
{
    std::fprintf(f, "$filetype\t\t\tIndexFile\n");
    std::fprintf(f, "// Found %ld patterns, indexed %ld out of %ld spots in %s = (%.2f sec)\n", Nfound, Nindexed, n, num2sexigesmal(T, 0).c_str(), T);
    std::fprintf(f, "%s", dashedLine);
    // A null name drops the whole line, so the tag never appears with an empty value.
    if (fname)
        std::fprintf(f, "$peakFile\t\t'%s'\t\t// input data file\n", fname);
    std::fprintf(f, "$keVmaxCalc\t\t%g \t\t\t// max energy (keV) for calculated hkl\n", keVmaxCalc);
    std::fprintf(f, "$angleTolerance\t\t%g \t// how close to vectors have to be considered to have the correct angle (deg)\n", angleTolerance * toDegrees);
    std::fprintf(f, "$keVmaxTest\t\t%.2f\t\t// max energy (keV) matching a spot (for calculating Qtest[][3])\n", keVmaxTest);
    std::fprintf(f, "$hklPrefer\t\t'{%d,%d,%d}'\t// preferred hkl, this should be hkl near center of pattern\n", hkl0[0], hkl0[1], hkl0[2]);
    std::fprintf(f, "$cone\t\t%g \t\t\t\t// angle from the preferred hkl to look for acceptable hkl when calculating (deg)\n", cone * toDegrees);
    std::fprintf(f, "$NpatternsFound\t\t%ld\t\t// number of patterns found\n", Nfound);
    std::fprintf(f, "$Nindexed\t\t%ld \t\t\t// number of spots indexed\n", Nindexed);
    std::fprintf(f, "$NiData\t\t%ld \t\t\t\t// total number of data spots\n", n);
    std::fprintf(f, "$executionTime\t\t%.2f\t// execution time (sec)\n", T);
    std::fprintf(f, "%s", dashedLine);
    std::fprintf(f, "// these are parameters from header of $peakFile\n");
    // Passed as an argument and not as the format, so a percent sign in the peak file's header is
    // printed as it stands. No newline is added: the text must bring its own, or the dashed line
    // joins its last line.
    std::fprintf(f, "%s", headerBuf.c_str());
    std::fprintf(f, "%s", dashedLine);
}

// The braces hold the columns of m; the comment rows its rows, under their labels.
void printMatrix(std::FILE* f, const char* tag, long i, const Mat33& m, const char* const labels[3], const char* rowFormat)
{
    // m is indexed [row][column], so the first brace holds m[0][0], m[1][0], m[2][0]. Readers of
    // the tag therefore get the transpose of what the comment rows below it show.
    std::fprintf(f, "$%s%ld\t\t{{%.7f,%.7f,%.7f}{%.7f,%.7f,%.7f}{%.7f,%.7f,%.7f}}\n", tag, i, m[0][0], m[1][0], m[2][0], m[0][1], m[1][1], m[2][1],
                 m[0][2], m[1][2], m[2][2]);
    for (int row = 0; row < 3; ++row) {
        std::fprintf(f, "%s", labels[row]);
        // The caller's format must take exactly three doubles and end the line itself.
        std::fprintf(f, rowFormat, m[row][0], m[row][1], m[row][2]);
    }
}

// The unit axis of R times its angle, in degrees; the identity has no axis and gets 0.
Vec3 rotationVectorDegrees(const Mat33& R)
{
    Vec3 u;
    const double angle = axisOfMatrix(R, u);
    const Vec3 v = {u[0] * angle, u[1] * angle, u[2] * angle};
    // One component that is NaN or infinite discards the whole vector, so the file gets numbers
    // that can be read back.
    if (!std::ranges::all_of(v, [](double x) { return std::isfinite(x); }))
        return {0.0, 0.0, 0.0};
    return v;
}

// Prints one spot. The indices shown are those lowestAllowedHKL leaves in the local copy, which
// can differ from the stored ones, and the energy belongs to the indices shown.
void printRow(std::FILE* f, long j, const Vec3& Qhat, const hklInt& storedHkl, double intens, double err, const crystalStructure& lattice)
{
    hklTriple hkl = {storedHkl[0], storedHkl[1], storedHkl[2]};
    lowestAllowedHKL(hkl, lattice);
    Vec3 G;
    MatrixMultiply31(lattice.recip, {double(hkl[0]), double(hkl[1]), double(hkl[2])}, G);
    // The sine of the Bragg angle is minus the z component of the unit vector. With Qhat[2] =
    // -0.5, theta is 30 degrees, and |G| = 5 per angstrom gives 12.398 * 5 / (4 pi * 0.5), about
    // 9.87 keV.
    const double theta = std::asin(-Qhat[2]);
    const double keV = hc * std::sqrt(dot3(G, G)) / (4.0 * M_PI * std::sin(theta));
    std::fprintf(f, "    [%3ld]   (% 10.7f % 10.7f % 10.7f)     (%3ld %3ld %3ld)    %6.4f,    %7.4f,   %9.5f\n", j, Qhat[0], Qhat[1], Qhat[2], hkl[0], hkl[1],
                 hkl[2], intens, keV, err * toDegrees);
}

// Writes the block of pattern i. The number is appended to each tag, which keeps the tags of
// different patterns apart in one file.
void printPattern(std::FILE* f, long i, const patternStructure& pattern, double stdDevErr)
{
    static const char* const rotationLabels[3] = {"//   rotation matrix     ", "//   column vectors      ", "//                       "};
    static const char* const recipLabels[3] = {"//   reciprocal matrix   ", "//   column vectors      ", "//                       "};
    const Mat33& R = pattern.rotation_matrix;
    std::fprintf(f, "\n$pattern%ld \n", i);
    std::fprintf(f, "$goodness%ld\t\t%g\t\t\t\t\t\t// goodness of the this pattern\n", i, pattern.goodness);
    std::fprintf(f, "$rms_error%ld\t\t%.3g\t\t\t\t\t// rms error of (measured-predicted) (deg)\n", i, stdDevErr * toDegrees);
    printMatrix(f, "rotation_matrix", i, R, rotationLabels, "%8.5f     %8.5f     %8.5f\n");
    const Vec3 v = rotationVectorDegrees(R);
    std::fprintf(f, "$rotationVector%ld {%13.8f,%13.8f,%13.8f}\t// Rotation vector for this pattern (deg)\n", i, v[0], v[1], v[2]);
    // In 1/nm whatever the length unit of the crystal.
    Mat33 B;
    // R is applied on the left, so the columns of B are the reciprocal lattice vectors of the
    // crystal as it is turned in this pattern.
    MatrixMultiply33(R, pattern.lattice.recip, B);
    // lengthUnit counts units per metre: 1e10 for angstrom gives a factor of 10, 1e9 for nanometre
    // gives 1.
    const double perNm = pattern.lattice.lengthUnit / 1e9;
    for (Vec3& row : B)
        for (double& x : row)
            x *= perNm;
    printMatrix(f, "recip_lattice", i, B, recipLabels, "%9.5f     %9.5f     %9.5f\n");
    std::fprintf(f, "//\n$array%ld\t%3d %4ld             Q^                         (hkl)       intens      E(keV)      err(deg)\n", i, 10, long(pattern.Ni));
    for (unsigned long j = 0; j < pattern.Ni; ++j)
        printRow(f, long(j), pattern.Qhat[j], pattern.hkl[j], pattern.intens[j], pattern.err[j], pattern.lattice);
}

} // namespace

// Both spans must hold at least Nfound entries, in the same order, since they are indexed without
// a check. With Nfound at 0 only the head is written.
void printOutput(std::FILE* f, long Nfound, std::span<const patternStructure> patterns, std::span<const double> stdDevErr, long Nindexed, long n,
                 const char* fname, double keVmaxCalc, double keVmaxTest, double angleTolerance, const hklInt& hkl0, double cone,
                 const std::string& headerBuf, double T)
{
    printHead(f, Nfound, Nindexed, n, fname, keVmaxCalc, keVmaxTest, angleTolerance, hkl0, cone, headerBuf, T);
    for (long i = 0; i < Nfound; ++i)
        printPattern(f, i, patterns[std::size_t(i)], stdDevErr[std::size_t(i)]);
}

#include "crystal/lattice.h"
#include "crystal/latticeTables.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

using latticeTables::knownSpaceGroup;

namespace {

// The decimal integer at the start of text as atoi reads it (leading blanks, one sign, digits up
// to the first other character, 0 without digits), but held at the int limits instead of
// overflowing.
int leadingInteger(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long magnitude = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        magnitude = std::min(magnitude * 10 + (text[i] - '0'), static_cast<long long>(INT_MAX) + 1);
    if (negative)
        return static_cast<int>(-magnitude);
    return static_cast<int>(std::min(magnitude, static_cast<long long>(INT_MAX)));
}

// The piece of text from start up to the next separator or the end; start moves past the
// separator, so it exceeds text.size() once the last piece has been taken.
std::string_view nextPiece(std::string_view text, std::size_t& start, char separator)
{
    const std::size_t end = std::min(text.find(separator, start), text.size());
    const std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    return piece;
}

// The translation at the start of text: a one-digit numerator, "/" and the denominator, with the
// sign read before it. Refused when the quotient is no finite number: 0/0, and n/0 as well, would
// place an atom nowhere in the cell.
bool readTranslation(std::string_view text, double sign, double& b)
{
    if (text.size() < 2 || text[1] != '/')
        return false;
    const double translation = sign * leadingInteger(text) / leadingInteger(text.substr(2));
    if (!std::isfinite(translation))
        return false;
    b = translation;
    return true;
}

} // namespace

std::string symmetryString(int SpaceGroup)
{
    if (!knownSpaceGroup(SpaceGroup))
        return {};
    return std::string(latticeTables::symbols[SpaceGroup - 1]);
}

int setSymLine(int SpaceGroup, std::string& line)
{
    if (!knownSpaceGroup(SpaceGroup)) {
        line.clear();
        return 0;
    }
    try {
        line = latticeTables::symLines[SpaceGroup - 1];
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "unable to allocate space for symLines[%d] in setSymLine()\n", SpaceGroup);
        std::exit(1);
    }
    return 1 + static_cast<int>(std::count(line.begin(), line.end(), ';'));
}

int SetSymOpsForSpaceGroup(int SpaceGroup, equivOpsStructure& equiv)
{
    freeEquivOpsStructure(equiv);
    if (!knownSpaceGroup(SpaceGroup)) {
        std::fprintf(stderr, "Bad Space Group = %d, in SetSymOpsForSpaceGroup()", SpaceGroup);
        return 0;
    }
    std::string line;
    equiv.N = setSymLine(SpaceGroup, line);
    equiv.SG = SpaceGroup;
    allocateEquivAtomOps(equiv);

    std::size_t start = 0;
    for (int k = 0; k < equiv.N; ++k) {
        if (make1MatrixAndVecFromSymLine(nextPiece(line, start, ';'), equiv.equivXYZM[k], equiv.equivXYZB[k])) {
            std::fprintf(stderr, "error making symmetry matricies in SetSymOpsForSpaceGroup()\n");
            std::exit(1);
        }
    }
    return equiv.N;
}

int make1MatrixAndVecFromSymLine(std::string_view op, Mat33& m, Vec3& b)
{
    constexpr std::size_t maxOperationLength = 255;
    const std::string_view text = op.substr(0, maxOperationLength);
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        // Each of x, y and z needs its image; with fewer components the text is no operation.
        if (start > text.size())
            return 1;
        if (ParseOneSymEquation(nextPiece(text, start, ','), m[i][0], m[i][1], m[i][2], b[i]))
            return 1;
    }
    return 0;
}

int ParseOneSymEquation(std::string_view expr, double& mx, double& my, double& mz, double& b)
{
    mx = my = mz = b = 0.0;
    double sign = 1.0;
    for (std::size_t i = 0; i < expr.size(); ++i) {
        switch (expr[i]) {
        case '+': sign = 1.0; break;
        case '-': sign = -1.0; break;
        // A letter takes the sign before it; a repeated letter replaces its coefficient, it
        // never adds to it.
        case 'x': mx = sign; sign = 1.0; break;
        case 'y': my = sign; sign = 1.0; break;
        case 'z': mz = sign; sign = 1.0; break;
        default:
            // The translation closes the component; nothing after it is read.
            if (readTranslation(expr.substr(i), sign, b))
                return 0;
            std::fprintf(stderr, "error on expression = %.*s\n", static_cast<int>(expr.size()), expr.data());
            return 1;
        }
    }
    return 0;
}

int allocateEquivAtomOps(equivOpsStructure& equiv)
{
    const std::size_t n = equiv.N > 0 ? static_cast<std::size_t>(equiv.N) : 0;
    try {
        equiv.equivXYZM.assign(n, Mat33{});
        equiv.equivXYZB.assign(n, Vec3{});
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "unable to allocate space for equivXYZM and equivXYZB in allocateEquivAtomOps()\n");
        std::exit(1);
    }
    return 0;
}

equivOpsStructure& freeEquivOpsStructure(equivOpsStructure& equiv)
{
    equiv = equivOpsStructure{};
    return equiv;
}

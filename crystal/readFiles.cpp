#include "crystal/readFiles.h"

#include "crystal/checkFileType.h"
#include "crystal/textRules.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---- Tag lookup ----

namespace {

constexpr std::size_t maxTagNameLength = 120;
// A value must begin within this reach: in a file, columns of the line counted from the "$"; in a
// text, blanks skipped after the name.
constexpr std::size_t valueReach = 500;
// Parameter files were read with fgets into a fixed line buffer; a longer line arrives as several.
constexpr std::size_t filePieceLength = 510;

// "$" and the name; nothing for a name that no tag line can carry.
std::optional<std::string> tagPattern(std::string_view tagName)
{
    tagName = cText(tagName);
    if (tagName.empty() || tagName.size() > maxTagNameLength || std::ranges::any_of(tagName, isBlankOrControl))
        return std::nullopt;
    return "$" + std::string(tagName);
}

// The name must end where the pattern does, or "$hkl" would be found in "$hklPrefer".
bool nameEndsAt(std::string_view text, std::size_t end)
{
    return end == text.size() || isBlankOrControl(text[end]);
}

// The value after a tag name ending at nameEnd; empty when no character above a blank follows
// within maxSkipped characters on the same line.
std::string tagValue(std::string_view text, std::size_t nameEnd, std::size_t maxSkipped, std::size_t valueLen)
{
    const std::size_t reach = std::min(text.size(), nameEnd + maxSkipped);
    std::size_t start = nameEnd;
    while (start < reach && text[start] != '\n' && isBlankOrControl(text[start]))
        ++start;
    if (start == reach || text[start] == '\n')
        return {};
    // The caller's buffer keeps one place for the terminator; the comment is cut only from what
    // fitted, so a "//" split by that limit stays.
    std::string_view value = text.substr(start, std::max<std::size_t>(valueLen, 1) - 1);
    value = value.substr(0, value.find('\n'));
    value = value.substr(0, value.find("//"));
    while (!value.empty() && isBlankOrControl(value.back()))
        value.remove_suffix(1);
    return std::string(value);
}

} // namespace

int strFromTagFile(std::string_view fileText, std::string_view tagName, std::string& value, std::size_t valueLen, std::size_t* next)
{
    const std::optional<std::string> pattern = tagPattern(tagName);
    if (!pattern)
        return 1;
    std::size_t at = 0;
    while (at < fileText.size()) {
        const std::string_view line = cText(nextLinePiece(fileText, at, filePieceLength));
        if (line.starts_with(*pattern) && nameEndsAt(line, pattern->size())) {
            value = tagValue(line, pattern->size(), valueReach - pattern->size(), valueLen);
            if (next)
                *next = at;
            return 0;
        }
    }
    value.clear();
    if (next)
        *next = fileText.size();
    return 1;
}

int strFromTagBuf(std::string_view buffer, std::string_view tagName, std::string& value, std::size_t valueLen)
{
    const std::optional<std::string> pattern = tagPattern(tagName);
    if (!pattern)
        return 1;
    const std::string_view text = cText(buffer);
    for (std::size_t at = text.find(*pattern); at != std::string_view::npos; at = text.find(*pattern, at + 1)) {
        const bool startsLine = at == 0 || text[at - 1] == '\n';
        const std::size_t nameEnd = at + pattern->size();
        if (startsLine && nameEndsAt(text, nameEnd)) {
            value = tagValue(text, nameEnd, valueReach, valueLen);
            return 0;
        }
    }
    return 1;
}

// ---- Input files ----

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

} // namespace

const char* readInputFile(const std::string& path, std::string& text)
{
    const FileHandle file(std::fopen(path.c_str(), "r"));
    if (!file)
        return "Can't open file '%s'\n";
    text.clear();
    // The text never holds more than the limit: the chunk that would pass it refuses the file, so
    // an endless input ends at once.
    static_assert(maxInputBytes == std::size_t(64) << 20, "the message names the limit");
    std::array<char, 1 << 16> chunk;
    std::size_t nRead;
    do {
        nRead = std::fread(chunk.data(), 1, chunk.size(), file.get());
        if (text.size() + nRead > maxInputBytes)
            return "file '%s' is larger than 64 MiB, far beyond any peak or parameter file\n";
        try {
            text.append(chunk.data(), nRead);
        } catch (const std::bad_alloc&) {
            return "unable to allocate space to read file '%s'\n";
        }
    } while (nRead == chunk.size());
    if (std::ferror(file.get()))
        return "Can't read file '%s'\n";
    return nullptr;
}

// ---- Peak files ----

std::FILE* fout = stdout;

namespace {

// The whole peak file; a file that cannot be had ends the process.
std::string peakFileText(const std::string& path)
{
    std::string text;
    if (const char* failure = readInputFile(path, text)) {
        std::fprintf(stderr, failure, path.c_str());
        std::exit(1);
    }
    return text;
}

// A peak file's text, read line by line from at.
struct textLines {
    std::string_view text;
    std::size_t at = 0;
};

// The first maxChars characters of the next line, as a piece read by fgets, ending after a
// newline; false at the end of the text. The rest of a longer line is skipped, and so is the rest
// of a line after a zero byte, which ends the text: the kept piece then still ends in a newline,
// so that it is not glued onto the line after it and the tail is not taken for a line of its own.
// A line whose first byte is zero gives an empty piece.
bool readLineStart(textLines& file, std::size_t maxChars, std::string& line)
{
    if (file.at == file.text.size()) {
        line.clear();
        return false;
    }
    const std::string_view whole = nextLinePiece(file.text, file.at, std::string_view::npos);
    const std::size_t kept = std::min(whole.find('\0'), maxChars);
    line = whole.substr(0, kept);
    if (kept > 0 && kept < whole.size())
        line += '\n';
    return true;
}

void setReaderDefaults(patternStructure& pattern)
{
    pattern.goodness = 0.0;
#ifdef CRYSTAL_TESSIK
    for (Vec3& row : pattern.rotation_matrix)
        row.fill(std::numeric_limits<double>::quiet_NaN());
#else
    pattern.EulerAngles = {100.0, 100.0, 100.0};
#endif
    pattern.Ni = 0;
    pattern.hkl.clear();
    unitVectorsOf(pattern).clear();
    pattern.intens.clear();
    pattern.err.clear();
}

void releaseSpots(patternStructure& pattern)
{
    unitVectorsOf(pattern) = {};
    pattern.intens = {};
}

// q divided by its length; false for a vector that is not finite or is the zero vector. A squared
// length outside the normal range (overflowed, or underflowed into subnormals that have lost
// digits) is taken after scaling by the largest component, so that the result is a unit vector.
bool toUnitVector(Vec3& q)
{
    if (!std::all_of(q.begin(), q.end(), [](double v) { return std::isfinite(v); }))
        return false;
    const double largest = std::max({std::fabs(q[0]), std::fabs(q[1]), std::fabs(q[2])});
    if (largest == 0.0)
        return false;
    if (!std::isnormal(dot3(q, q))) {
        for (double& v : q)
            v /= largest;
    }
    normalize3(q);
    return true;
}

// Appends one spot. The arrays grow with the spot lines read, so memory follows the file and not
// the count it declares or maxData; false, after the message of the array, when memory runs out.
bool appendSpot(patternStructure& pattern, const Vec3& unit, double intensity)
{
    try {
        pattern.intens.push_back(intensity);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "unable to allocate space for 'dataPattern->intens'\n");
        return false;
    }
    try {
        unitVectorsOf(pattern).push_back(unit);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, forTessik ? "unable to allocate space for 'dataPattern->Qhat'\n" : "unable to allocate space for 'dataPattern->Ghat'\n");
        return false;
    }
    return true;
}

constexpr double defaultLatticeConstant = forTessik ? 5.43102088 : 4.05;

bool namesPeaksFile(const std::string& line)
{
#ifdef CRYSTAL_TESSIK
    return checkFileType(line, "PeaksFile") == 1;
#else
    return checkFileTypeLine(line, "PeaksFile") == 1;
#endif
}

bool isDataTagLine(const std::string& piece)
{
    return piece.find("N_Ghat+Intens") != std::string::npos || (forTessik && piece.find("N_Qhat+Intens") != std::string::npos);
}

// The "$" lines between the type line and the data tag line.
std::string readHeader(textLines& file)
{
    std::string header;
    std::string piece;
    for (std::size_t maxChars = 249; readLineStart(file, maxChars, piece); maxChars = 499) {
        if (piece.empty() || isDataTagLine(piece))
            break;
        if (piece[0] == '$')
            header += piece;
    }
    std::replace(header.begin(), header.end(), '\r', '\n');
    return header;
}

// Length units per metre from the "$lengthUnit" value; 0 for a value that names no unit.
double lengthUnitOf(const std::string& value)
{
    if (value == "nm")
        return 1e9;
    if (value.starts_with("Ang"))
        return 1e10;
    if (value.starts_with("micron") || (forTessik && value.starts_with("micrometer")))
        return 1e6;
    return 0.0;
}

enum class latticeTag { absent, valid, refused };

// The lattice constants in angstrom and radians. A refused value fails the whole read, which
// clears the crystal, so the record itself can hold the candidate cell while it is checked.
latticeTag readLatticeParameters(const std::string& header, const std::string& path, crystalStructure& xtal)
{
    std::string value;
    if (strFromTagBuf(header, "latticeParameters", value, 500) != 0) {
        std::fprintf(stderr, "Can't find tag for lattice parameters in file '%s', default to Aluminum\n", path.c_str());
        xtal.lengthUnit = 1e10;
        return latticeTag::absent;
    }
    double p[6];
    if (std::sscanf(value.c_str(), "{%lg, %lg, %lg, %lg, %lg, %lg}", &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]) < 6) {
        std::fprintf(stderr, "Unable to read 6 values from $latticeParameters in file '%s'\n", path.c_str());
        return latticeTag::refused;
    }
    const double toAngstrom = 1e10 / xtal.lengthUnit;
    xtal.lengthUnit = 1e10;
    xtal.a = toAngstrom * p[0];
    xtal.b = toAngstrom * p[1];
    xtal.c = toAngstrom * p[2];
    xtal.alpha = p[3] * M_PI / 180.0;
    xtal.beta = p[4] * M_PI / 180.0;
    xtal.gamma = p[5] * M_PI / 180.0;
    // NaN and infinite values, and angles that close no cell, are as invalid as a negative length.
    const bool inRange = std::all_of(p, p + 6, [](double v) { return v > 0.0 && std::isfinite(v); }) && p[3] < 180.0 && p[4] < 180.0
        && p[5] < 180.0;
    if (!inRange || setDirectRecip(xtal) != 0) {
        std::fprintf(stderr, "Invalid lattice parameters in file '%s'\n", path.c_str());
        std::fprintf(stderr, "Lattice Parameters %g, %g, %g, %g, %g, %g invalid\n", p[0], p[1], p[2], p[3], p[4], p[5]);
        return latticeTag::refused;
    }
    return latticeTag::valid;
}

// "$AtomDesctiption1", 2, ... up to the first index that is missing or unreadable.
void readAtomTypes(const std::string& header, crystalStructure& xtal)
{
    std::string value;
    for (int n = 1;; ++n) {
        if (strFromTagBuf(header, "AtomDesctiption" + std::to_string(n), value, 500) != 0)
            break;
        // The label has room for the whole value, then keeps its first 59 characters.
        char label[500];
        atomType type;
        if (std::sscanf(value.c_str(), "{%499s  %lg %lg %lg %lg}", label, &type.x, &type.y, &type.z, &type.occ) != 5)
            break;
        // A coordinate or occupancy that is no finite number places no atom: the list ends here.
        if (!std::isfinite(type.x) || !std::isfinite(type.y) || !std::isfinite(type.z) || !std::isfinite(type.occ))
            break;
        type.label.assign(label, std::min<std::size_t>(std::strlen(label), 59));
        type.Z = atomicNumber(type.label);
        xtal.atomTypes.push_back(std::move(type));
    }
    xtal.Ntypes = xtal.atomTypes.size();
}

// The group number that the value begins with, or 0 when it begins with none in 1..230.
int spaceGroupOf(const std::string& value)
{
    errno = 0;
    char* end = nullptr;
    const long group = std::strtol(value.c_str(), &end, 10);
    if (end == value.c_str() || errno == ERANGE || group < 1 || group > 230)
        return 0;
    return int(group);
}

void readSpaceGroup(const std::string& header, const std::string& path, crystalStructure& xtal)
{
    std::string value;
    if (strFromTagBuf(header, "SpaceGroup", value, 250) != 0 && strFromTagBuf(header, "latticeStructure", value, 250) != 0) {
        std::fprintf(stderr, "Can't find tag for SpaceGroup in file '%s', default to FCC\n", path.c_str());
        return;
    }
    if (const int group = spaceGroupOf(value))
        xtal.SpaceGroup = group;
    else
        std::fprintf(stderr, "in file '%s', $SpaceGroup is '%s', it must be number in range [1,230], defaulting to FCC\n", path.c_str(), value.c_str());
}

// The spot count of the data tag line; the file is left at the first spot line.
std::optional<long> readSpotCount(textLines& file, const std::string& path)
{
    std::string value;
    bool found = forTessik && strFromTagFile(file.text, "N_Qhat+Intens", value, 250, &file.at) == 0;
    found = found || strFromTagFile(file.text, "N_Ghat+Intens", value, 250, &file.at) == 0;
    if (!found) {
        std::fprintf(stderr, "Can't find tag for peak data in file '%s'\n", path.c_str());
        return std::nullopt;
    }
    char* end = nullptr;
    const long count = std::strtol(value.c_str(), &end, 10); // saturates instead of overflowing
    if (end == value.c_str())
        return std::nullopt;
    return count;
}

// A spot line "qx, qy, qz, intensity": its unit vector and intensity; false when the line holds
// no usable spot.
bool parseSpot(const std::string& line, Vec3& unit, double& intensity)
{
    if (std::sscanf(line.c_str(), "%lg,   %lg,\t%lg,\t%lg", &unit[0], &unit[1], &unit[2], &intensity) != 4)
        return false;
    return toUnitVector(unit) && std::isfinite(intensity);
}

// Steps after the type line; nothing when the read fails.
std::optional<long> readTaggedPeakFile(textLines& file, const std::string& path, patternStructure& pattern, maxDataCount maxData, std::string& headerBuf)
{
    std::string line;
    if (!readLineStart(file, 499, line) || !namesPeaksFile(line))
        return std::nullopt;
    headerBuf = readHeader(file);

    crystalStructure& xtal = pattern.lattice;
    xtal.lengthUnit = 1e10;
    std::string unitValue;
    if (strFromTagBuf(headerBuf, "lengthUnit", unitValue, 500) == 0) {
        xtal.lengthUnit = lengthUnitOf(unitValue);
        if (xtal.lengthUnit == 0.0) {
            std::fprintf(stderr, "ERROR, invalid $lengthUnit = '%s',  in readDataFromZav()\n", unitValue.c_str());
            return std::nullopt;
        }
    }
    switch (readLatticeParameters(headerBuf, path, xtal)) {
    case latticeTag::refused:
        return std::nullopt;
    case latticeTag::valid:
        readAtomTypes(headerBuf, xtal);
        break;
    case latticeTag::absent:
        break;
    }
    readSpaceGroup(headerBuf, path, xtal);

    const std::optional<long> count = readSpotCount(file, path);
    if (!count)
        return std::nullopt;
    // A count of 0 or below reads no spots; in tessik the count is compared as an unsigned number,
    // so a negative one reads maxData lines.
    const std::size_t spots = forTessik ? std::min<std::size_t>(static_cast<unsigned long>(*count), std::size_t(maxData))
                                        : std::size_t(std::clamp<long>(*count, 0, long(maxData)));
    double intensitySum = 0.0;
    for (std::size_t i = 0; i < spots; ++i) {
        Vec3 unit;
        double intensity;
        if (!readLineStart(file, 249, line) || !parseSpot(line, unit, intensity) || !appendSpot(pattern, unit, intensity))
            return std::nullopt;
        intensitySum += intensity;
    }
    pattern.Ni = decltype(pattern.Ni)(spots);
    pattern.goodness = intensitySum > 0.0 ? intensitySum * double(spots) * double(spots) : double(spots);
    UpdateInternalsOfCrystalStructure(xtal);
    return long(spots);
}

// The defaults of the tagged reader, then its checks before the file is read; false when it reads
// nothing.
bool beginTaggedRead(patternStructure& pattern, maxDataCount maxData, const std::string& headerBuf)
{
    setReaderDefaults(pattern);
    crystalStructure& xtal = pattern.lattice;
    InitCleanCrystalStructure(xtal);
    xtal.a = xtal.b = xtal.c = defaultLatticeConstant;
    xtal.alpha = xtal.beta = xtal.gamma = M_PI / 2.0;
    xtal.lengthUnit = 1e10;
    xtal.SpaceGroup = 225;
    if (maxData < 1)
        return false;
    if (!headerBuf.empty()) {
        std::fprintf(stderr, "headerBuf[] is not NULL, already has space\n");
        return false;
    }
    return true;
}

long readTaggedText(std::string_view text, const std::string& path, patternStructure& pattern, maxDataCount maxData, std::string& headerBuf)
{
    textLines file{text};
    const std::optional<long> spots = readTaggedPeakFile(file, path, pattern, maxData, headerBuf);
    if (!spots) {
        // Whatever failed, the driver tries the plain layout next, with a clean record.
        headerBuf = {};
        releaseSpots(pattern);
        freeCrystalStructure(pattern.lattice);
        return 0;
    }
    return *spots;
}

// The defaults and the notice of the plain reader; false when it reads nothing.
bool beginPlainRead(patternStructure& pattern, maxDataCount maxData)
{
    setReaderDefaults(pattern);
    if (maxData < 1)
        return false;
    std::fprintf(fout, "reading data fom a 'Pelko' style file, so a lot of parameters are defaulted\n");
    return true;
}

long readPlainText(std::string_view text, patternStructure& pattern, maxDataCount maxData)
{
    textLines file{text};
    std::string line;
    for (int i = 0; i < 4; ++i)
        readLineStart(file, 249, line);

    std::size_t n = 0;
    while (n < std::size_t(maxData) && readLineStart(file, 249, line)) {
        double v[8];
        if (std::sscanf(line.c_str(), "%lg %lg %lg %lg %lg %lg %lg %lg", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) != 8)
            break;
        // The file's frame maps onto the beam frame as (x, z, -y).
        Vec3 q = {v[5], v[7], -v[6]};
        if (!toUnitVector(q))
            continue;
        if (!appendSpot(pattern, q, 0.0)) {
            releaseSpots(pattern);
            return 0;
        }
        ++n;
    }
    pattern.Ni = decltype(pattern.Ni)(n);
    pattern.goodness = double(n);
    return long(n);
}

} // namespace

long readDataFromZav(const std::string& path, patternStructure& pattern, maxDataCount maxData, std::string& headerBuf)
{
    if (!beginTaggedRead(pattern, maxData, headerBuf))
        return 0;
    return readTaggedText(peakFileText(path), path, pattern, maxData, headerBuf);
}

long readDataFromPelko(const std::string& path, patternStructure& pattern, maxDataCount maxData)
{
    if (!beginPlainRead(pattern, maxData))
        return 0;
    return readPlainText(peakFileText(path), pattern, maxData);
}

long readPeakFile(const std::string& path, patternStructure& pattern, maxDataCount maxData, std::string& headerBuf)
{
    // Read when a reader first needs it, and only once: a pipe cannot be read again.
    std::optional<std::string> text;
    const auto fileText = [&]() -> const std::string& {
        if (!text)
            text = peakFileText(path);
        return *text;
    };
    if (beginTaggedRead(pattern, maxData, headerBuf)) {
        const long n = readTaggedText(fileText(), path, pattern, maxData, headerBuf);
        if (n > 0)
            return n;
    }
    headerBuf.clear();
    InitCleanCrystalStructure(pattern.lattice);
    if (!beginPlainRead(pattern, maxData))
        return 0;
    return readPlainText(fileText(), pattern, maxData);
}

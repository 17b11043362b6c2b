#pragma once

#include "crystal/buildVariant.h"
#include "crystal/lattice.h"
#include "crystal/mathUtil.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Progress and report text of the process: standard output unless the program sets it
// (the null device in a quiet run).
extern std::FILE* fout;

// ---- Input files ----

// Every input is read whole, once, and parsed from memory, so that a pipe reads like the file it
// carries. No peak file (a few thousand spot lines of about 60 bytes) or parameter file (a dozen
// lines) comes near this size; a larger input, such as an endless device, is refused.
inline constexpr std::size_t maxInputBytes = std::size_t(64) << 20;

// Reads the whole file at path into text. nullptr on success; otherwise the format of the
// failure's message, which takes the path: the file cannot be opened, holds more than
// maxInputBytes, cannot be read, or finds no memory.
const char* readInputFile(const std::string& path, std::string& text);

// ---- Tag lookup ----

// Value of the first line of a file's text that begins with "$" and tagName. The text is taken as
// fgets reads the file: in pieces of at most 510 characters, each a line of its own, whose text a
// zero byte ends. value holds at most valueLen - 1 characters. 0 found (value possibly empty);
// 1 when the name is refused (value and next unchanged) or no line matches (value empty). next,
// when given, receives where the file would stand afterwards: the start of the piece after the
// tag line, or the end of the text.
int strFromTagFile(std::string_view fileText, std::string_view tagName, std::string& value, std::size_t valueLen, std::size_t* next = nullptr);
// The same lookup in a text held in memory; 1 leaves value unchanged.
int strFromTagBuf(std::string_view buffer, std::string_view tagName, std::string& value, std::size_t valueLen);

// ---- The pattern record ----

inline constexpr int MAX_GRAINS_PER_PATTERN = 20;

// One Laue pattern, measured or found. goodness stays first: patterns are ranked by it.
struct patternStructure {
    double goodness = 0.0;
#ifdef CRYSTAL_TESSIK
    Mat33 rotation_matrix{}; // lab G = R.recip.hkl; NaN everywhere when not set
    unsigned long Ni = 0;
#else
    Vec3 EulerAngles{}; // alpha, beta, gamma (radians); 100 each when not set
    long Ni = 0;
#endif
    std::vector<std::array<int, 3>> hkl;
#ifdef CRYSTAL_TESSIK
    std::vector<Vec3> Qhat;
#else
    std::vector<Vec3> Ghat;
#endif
    std::vector<double> intens;
    std::vector<double> err; // radians
    crystalStructure lattice;
};

// The measured unit vectors of a pattern (const or not), whichever name the build gives them.
template <typename Pattern>
auto& unitVectorsOf(Pattern& pattern)
{
#ifdef CRYSTAL_TESSIK
    return pattern.Qhat;
#else
    return pattern.Ghat;
#endif
}

// ---- Peak files ----

#ifdef CRYSTAL_TESSIK
using maxDataCount = unsigned long;
#else
using maxDataCount = long;
#endif

// Reads a tagged peak file: the spots and the crystal structure (internals derived), and the "$"
// header lines into headerBuf, which must be empty on entry. Returns the number of spots, 0 when
// the file is not a tagged peak file or the read fails.
long readDataFromZav(const std::string& path, patternStructure& pattern, maxDataCount maxData, std::string& headerBuf);
// Reads the plain layout (four header lines, then eight numbers per spot); the crystal structure
// is left as it was.
long readDataFromPelko(const std::string& path, patternStructure& pattern, maxDataCount maxData);
// The tagged layout first, then, when it gives no spots, the plain one, both from one read of the
// file. A tagged file whose count is 0 leaves its header and its crystal behind, so both are
// cleared before the plain read: a plain-layout run has no header and no crystal. Returns the
// number of spots. A file that cannot be opened, is larger than maxInputBytes or cannot be read
// ends the process with status 1 after its message, as in both readers.
long readPeakFile(const std::string& path, patternStructure& pattern, maxDataCount maxData, std::string& headerBuf);

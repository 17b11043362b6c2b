#include "crystal/runParameters.h"

#include "crystal/checkFileType.h"
#include "crystal/readFiles.h"
#include "crystal/textRules.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

// Every name (the folder included, and the derived output name) must fit the names the run keeps.
constexpr const char* nameTooLong = "%s name '%s' is longer than 255 characters\n";

const char* cString(const char* text)
{
    return text;
}

const char* cString(const std::string& text)
{
    return text.c_str();
}

// A refused command line: the message (a format filled with the texts), then the help table; the
// status ends the run.
template <typename... Texts>
int refuse(helpTable help, const char* format, const Texts&... texts)
{
    if constexpr (sizeof...(texts) == 0)
        std::fputs(format, stderr);
    else
        std::fprintf(stderr, format, cString(texts)...);
    printHelp(help);
    return 1;
}

// The folder rule: a name that begins with "/" stands as given, any other has the folder in force
// at this moment written in front of it, with no separator added.
int setName(std::string& name, const std::string& given, const runParameters& run, const std::string& source, helpTable help)
{
    std::string full = given.starts_with('/') ? given : run.defaultFolder + given;
    if (full.size() > maxNameLength)
        return refuse(help, nameTooLong, source, full);
    name = std::move(full);
    return 0;
}

// ---- Numbers ----

// A number at the start of a switch's argument, as "%lg" reads it; what follows is ignored ("20keV"
// is 20). Nothing when no number begins it or the number is not finite.
std::optional<double> switchNumber(const char* text)
{
    double value;
    if (std::sscanf(text, "%lg", &value) != 1 || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Degrees to radians; a negative angle counts as positive.
double radiansOf(double degrees)
{
    return std::fabs(degrees * M_PI / 180.0);
}

// An angle (degrees) is refused like a number that is not finite when its radians are not: an
// angle that overflows in the conversion. Finite radians come back finite in degrees for the index
// file, since they are the degrees times pi / 180.
std::optional<double> convertibleAngle(std::optional<double> degrees)
{
    if (degrees && !std::isfinite(radiansOf(*degrees)))
        return std::nullopt;
    return degrees;
}

std::optional<double> switchAngle(const char* text)
{
    return convertibleAngle(switchNumber(text));
}

// An integer at the start of text, as "%d" and "%ld" read it (blanks, a sign, decimal digits), with
// end left after it. Nothing when no integer begins the text or it lies beyond the range of Int.
template <typename Int>
std::optional<Int> leadingInteger(const char* text, const char** end = nullptr)
{
    char* after;
    errno = 0;
    const long value = std::strtol(text, &after, 10);
    if (after == text || errno == ERANGE || value < std::numeric_limits<Int>::min() || value > std::numeric_limits<Int>::max())
        return std::nullopt;
    if (end)
        *end = after;
    return static_cast<Int>(value);
}

// A tag's value as a number: strtod (in tessik strtof, so the value passes through single
// precision), with no test of the text, so a value that begins with no number is 0. Nothing for a
// number that is not finite.
std::optional<double> tagNumber(const std::string& value)
{
    const double number = forTessik ? double(std::strtof(value.c_str(), nullptr)) : std::strtod(value.c_str(), nullptr);
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

std::optional<double> tagAngle(const std::string& value)
{
    return convertibleAngle(tagNumber(value));
}

// number truncated toward zero; nothing beyond the range of Int, whose limits are -2^n and 2^n - 1.
template <typename Int>
std::optional<Int> truncated(double number)
{
    const double whole = std::trunc(number);
    constexpr double lowest = double(std::numeric_limits<Int>::min());
    if (!(whole >= lowest && whole < -lowest))
        return std::nullopt;
    return static_cast<Int>(whole);
}

// ---- Switches ----

// The action of a switch on its values (argv[i + 1] on); 0 or the status that ends the run.
using switchAction = int (*)(runParameters& run, const char* const* values, helpTable help);

struct switchRule {
    std::string_view name; // matched on the first two characters of an argument
    int nValues;
    const char* missing; // the message when fewer values follow
    switchAction act;
};

int readNumber(double& target, const char* text, const char* refusal, helpTable help, std::optional<double> (*read)(const char*) = switchNumber)
{
    const std::optional<double> number = read(text);
    if (!number)
        return refuse(help, refusal, text);
    target = *number;
    return 0;
}

// The name of -f or -o, read by the folder rule; an empty argument names nothing.
int readSwitchName(std::string& name, const char* text, runParameters& run, const char* source, const char* refusal, helpTable help)
{
    if (*text == '\0')
        return refuse(help, refusal, text);
    return setName(name, text, run, source, help);
}

const switchRule switches[] = {
    {"-i", 1, "-i not follwed by a argument with the input file name \n",
     [](runParameters& run, const char* const* values, helpTable help) {
         if (*values[0] == '\0')
             return refuse(help, "-i cannot read name of input file from argv[i]='%s'\n", values[0]);
         return readParameterFile(values[0], help, run);
     }},
    {"-f", 1, "-f not follwed by a argument with the peak file name \n",
     [](runParameters& run, const char* const* values, helpTable help) {
         return readSwitchName(run.fname, values[0], run, "-f", "-f cannot read name of data file from argv[i]='%s'\n", help);
     }},
    {"-o", 1, "-o not follwed by a argument with the output file name \n",
     [](runParameters& run, const char* const* values, helpTable help) {
         return readSwitchName(run.out, values[0], run, "-o", "-o cannot read name of output file from argv[i]='%s'\n", help);
     }},
    {"-k", 1, "-k not follwed by a argument with the energy\n",
     [](runParameters& run, const char* const* values, helpTable help) {
         return readNumber(run.keVmaxCalc, values[0], "-k cannot interpret argv[i]='%s' as a number\n", help);
     }},
    {"-t", 1, "-t not follwed by a argument with the energy\n",
     [](runParameters& run, const char* const* values, helpTable help) {
         return readNumber(run.keVmaxTest, values[0], "-t cannot interpret argv[i]='%s' as a number\n", help);
     }},
    {"-a", 1, "-a not follwed by a argument with the angleTolerance\n",
     [](runParameters& run, const char* const* values, helpTable help) {
         return readNumber(run.angleTolerance, values[0], "-a cannot interpret argv[i]='%s' as a number\n", help, switchAngle);
     }},
    {"-c", 1, "-c not follwed by a argument with the cone angle\n",
     [](runParameters& run, const char* const* values, helpTable help) {
         return readNumber(run.cone, values[0], "-c cannot interpret argv[i]='%s' as a number\n", help, switchAngle);
     }},
    {"-h", 3, "-h not follwed by 3 arguments with the preferred central hkl\n",
     [](runParameters& run, const char* const* values, helpTable help) {
         const char* const refusals[3] = {"-h h cannot interpret argv[i]='%s' as a number\n", "-h k cannot interpret argv[i]='%s' as a number\n",
                                          "-h l cannot interpret argv[i]='%s' as a number\n"};
         for (int m = 0; m < 3; ++m) {
             const std::optional<int> index = leadingInteger<int>(values[m]);
             if (!index)
                 return refuse(help, refusals[m], values[m]);
             run.hkl0[std::size_t(m)] = *index;
         }
         return 0;
     }},
    {"-n", 1, "-n not follwed by a argument with the max number of data points\n",
     [](runParameters& run, const char* const* values, helpTable help) {
         const std::optional<long> count = leadingInteger<long>(values[0]);
         if (!count)
             return refuse(help, "-n cannot interpret argv[i]='%s' as a number\n", values[0]);
         run.maxData = *count;
         return 0;
     }},
    {"-q", 0, "",
     [](runParameters& run, const char* const*, helpTable) {
         run.quiet = 1;
         return 0;
     }},
    {"-Q", 0, "",
     [](runParameters& run, const char* const*, helpTable) {
         run.quiet = 0;
         return 0;
     }},
};

// ---- Parameter file ----

// orvane: some line holds "$OrvaneInputFile"; tessik: the first line (up to 249 characters) names
// the type tessikInputFile.
bool isParameterFile(std::string_view text)
{
#ifdef CRYSTAL_TESSIK
    std::size_t at = 0;
    return checkFileType(nextLinePiece(text, at, 249), "tessikInputFile") != 0;
#else
    std::string value;
    return strFromTagFile(text, "OrvaneInputFile", value, 250) == 0;
#endif
}

// One tag of the parameter file: its value, or nothing when the tag is absent (the parameter then
// keeps what it had).
std::optional<std::string> tagValue(std::string_view fileText, const char* tag)
{
    std::string value;
    if (strFromTagFile(fileText, tag, value, 250) != 0)
        return std::nullopt;
    return value;
}

// A numeric tag: its value converted, or refused with the tag's message when the conversion gives
// nothing (a number that is not finite, an integer beyond its type).
template <typename T, typename Convert>
int readNumericTag(std::string_view fileText, const char* tag, T& target, Convert convert, helpTable help)
{
    const std::optional<std::string> value = tagValue(fileText, tag);
    if (!value)
        return 0;
    const std::optional<T> converted = convert(*value);
    if (!converted)
        return refuse(help, "$%s cannot interpret '%s' as a number\n", tag, *value);
    target = *converted;
    return 0;
}

// The tag's number truncated toward zero; tessik counts "$maxData" by its magnitude ("-300" is 300).
std::optional<int> tagQuiet(const std::string& value)
{
    const std::optional<double> number = tagNumber(value);
    return number ? truncated<int>(*number) : std::nullopt;
}

std::optional<long> tagMaxData(const std::string& value)
{
    const std::optional<double> number = tagNumber(value);
    return number ? truncated<long>(forTessik ? std::fabs(*number) : *number) : std::nullopt;
}

int readFolderTag(std::string_view fileText, runParameters& run, helpTable help)
{
    const std::optional<std::string> value = tagValue(fileText, "defaultFolder");
    if (!value)
        return 0;
    if (value->empty())
        return refuse(help, "$defaultFolder cannot read name of default folder from '%s'\n", *value);
    run.defaultFolder = *value;
    return 0;
}

// "$inFile" or "$outFile", read by the folder rule with the folder of this file already in force.
int readNameTag(std::string_view fileText, const char* tag, std::string& name, runParameters& run, const char* refusal, helpTable help)
{
    const std::optional<std::string> value = tagValue(fileText, tag);
    if (!value)
        return 0;
    if (value->empty())
        return refuse(help, refusal, *value);
    return setName(name, *value, run, "$" + std::string(tag), help);
}

// Three integers at the start of the value, as "%d %d %d" reads them; anything after is ignored.
int readHklTag(std::string_view fileText, runParameters& run, helpTable help)
{
    const std::optional<std::string> value = tagValue(fileText, "hkl");
    if (!value)
        return 0;
    std::array<int, 3> hkl;
    const char* text = value->c_str();
    for (int& index : hkl) {
        const std::optional<int> read = leadingInteger<int>(text, &text);
        if (!read)
            return refuse(help, "$hkl cannot interpret '%s' as a three numbers\n", *value);
        index = *read;
    }
    run.hkl0 = hkl;
    return 0;
}

// The tags in their fixed order, whatever their order in the file; the first refusal ends the run.
int readTags(std::string_view fileText, runParameters& run, helpTable help)
{
    return readNumericTag(fileText, "keVmaxCalc", run.keVmaxCalc, tagNumber, help)
        || readNumericTag(fileText, "keVmaxTest", run.keVmaxTest, tagNumber, help) || readNumericTag(fileText, "quiet", run.quiet, tagQuiet, help)
        || readNumericTag(fileText, "cone", run.cone, tagAngle, help)
        || readNumericTag(fileText, "angleTolerance", run.angleTolerance, tagAngle, help)
        || readNumericTag(fileText, "maxData", run.maxData, tagMaxData, help) || readFolderTag(fileText, run, help)
        || readNameTag(fileText, "inFile", run.fname, run, "$inFile cannot read name of data file from '%s'\n", help)
        || readNameTag(fileText, "outFile", run.out, run, "$outFile cannot read name of output file from '%s'\n", help)
        || readHklTag(fileText, run, help);
}

// ---- After the last argument ----

// The index file named after the peak file: ".../W7_Peaks.txt..." gives ".../W7_Index.txt";
// ".../xyTOkq_Si.txt" gives the folder in force and "Si.txt". Nothing for a name with neither mark.
std::optional<std::string> nameAfterPeakFile(const runParameters& run)
{
    if (const std::size_t at = run.fname.find("Peaks.txt"); at != std::string::npos)
        return run.fname.substr(0, at) + "Index.txt";
    constexpr std::string_view prefix = "xyTOkq_";
    if (const std::size_t at = run.fname.find(prefix); at != std::string::npos) {
        const std::string stem = run.fname.substr(at + prefix.size());
        return run.defaultFolder + stem.substr(0, stem.find('.')) + ".txt";
    }
    return std::nullopt;
}

// orvane names the index file after a peak file that qualifies, whatever name it was given; tessik
// only when it was given no name of more than one character, and "tessikOut.txt" when neither names it.
int settleOutputName(runParameters& run, helpTable help)
{
    if (!forTessik || run.out.size() <= 1) {
        if (const std::optional<std::string> derived = nameAfterPeakFile(run)) {
            if (derived->size() > maxNameLength)
                return refuse(help, nameTooLong, "derived output file", *derived);
            run.out = *derived;
        }
    }
    if (forTessik && run.out.empty())
        run.out = "tessikOut.txt";
    return 0;
}

} // namespace

void printHelp(helpTable help)
{
    for (const char* line : help) {
        if (*line == '\0')
            return;
        std::fprintf(stderr, "%s\n", line);
    }
}

int readCommandLine(int argc, const char* const argv[], helpTable help, runParameters& run)
{
    if (argc < 2) {
        printHelp(help);
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view start = std::string_view(argv[i]).substr(0, 2);
        const switchRule* rule = std::find_if(std::begin(switches), std::end(switches), [&](const switchRule& r) { return r.name == start; });
        // A bare file name is no switch either.
        if (rule == std::end(switches)) {
            printHelp(help);
            return 1;
        }
        if (argc - 1 - i < rule->nValues)
            return refuse(help, rule->missing);
        if (rule->act(run, argv + i + 1, help) != 0)
            return 1;
        i += rule->nValues;
    }
    return 0;
}

int readParameterFile(const std::string& name, helpTable help, runParameters& run)
{
    std::string path;
    if (setName(path, name, run, "-i", help) != 0)
        return 1;
    std::string text;
    if (const char* failure = readInputFile(path, text))
        return refuse(help, failure, path);
    if (!isParameterFile(text))
        return refuse(help, forTessik ? "file '%s' is not an tessik input file\n" : "file '%s' is not an Orvane input file\n", path);
    return readTags(text, run, help);
}

int settleRunParameters(runParameters& run, helpTable help)
{
    fout = stdout;
    if (run.quiet) {
        std::FILE* nullDevice = std::fopen("/dev/null", "w");
        if (!nullDevice) {
            std::fprintf(stderr, "unable to open '/dev/null' for fout\n");
            return 1;
        }
        fout = nullDevice;
    }
    if (run.keVmaxCalc < 4.0)
        run.keVmaxCalc = 16.0;
    if (run.keVmaxTest < 4.0)
        run.keVmaxTest = std::sqrt(2.0) * run.keVmaxCalc;
    if (settleOutputName(run, help) != 0)
        return 1;
    run.angleTolerance = radiansOf(run.angleTolerance);
    run.cone = radiansOf(run.cone);
    return 0;
}

int checkRunFileNames(const std::string& fname, const std::string& out)
{
    if (fname.empty()) {
        std::fprintf(stderr, "no input file name given\n");
        return 1;
    }
    if (out.empty()) {
        std::fprintf(stderr, "no output file name given\n");
        return 1;
    }
    return 0;
}

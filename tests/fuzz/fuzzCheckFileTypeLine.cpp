#include "crystal/buildVariant.h"
#include "crystal/checkFileType.h"
#include "fuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The type-line test of each build: checkFileTypeLine in orvane's, checkFileType on a line in tessik's.
int namesType(std::string_view line, std::string_view typeList)
{
#ifdef CRYSTAL_TESSIK
    return checkFileType(line, typeList);
#else
    return checkFileTypeLine(line, typeList);
#endif
}

// The names of the list that a line can name: split at "," (and in tessik at ";", empty names
// dropped), as many as the build takes; orvane compares at most 127 characters of each.
std::vector<std::string> listedNames(std::string_view typeList)
{
    typeList = typeList.substr(0, typeList.find('\0'));
    constexpr std::size_t maxNames = forTessik ? 100 : 128;
    const std::string_view separators = forTessik ? ",;" : ",";
    std::vector<std::string> names;
    for (std::size_t begin = 0; begin <= typeList.size() && names.size() < maxNames;) {
        const std::size_t end = std::min(typeList.find_first_of(separators, begin), typeList.size());
        const std::string_view name = typeList.substr(begin, end - begin);
        if (!(forTessik && name.empty()))
            names.emplace_back(forTessik ? name : name.substr(0, 127));
        begin = end + 1;
    }
    return names;
}

// A name that a type line can carry: no blank, control character, separator or comment in it.
bool writable(const std::string& name)
{
    return !name.empty() && name.size() <= 100 && name.find("//") == std::string::npos
        && std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) <= 32 || c == ',' || c == ';'; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string typeList = input.ConsumeRandomLengthString(2000);
    const std::string line = input.ConsumeRemainingBytesAsString();
    const int result = namesType(line, typeList);
    require(result == 0 || result == 1);
    const std::vector<std::string> names = listedNames(typeList);
    if (result == 1) {
        // Only a line that begins with "$" can name a type, and it names one of the list (in
        // orvane possibly an empty one, between two commas, named by a "$" before a comma).
        const std::string_view text = std::string_view(line).substr(0, line.find('\0'));
        require(text.starts_with('$'));
        require(std::any_of(names.begin(), names.end(), [&](const std::string& name) { return text.find(name) != std::string_view::npos; }));
    }
    // Both forms of a type line name the first listed name that a line can carry (in tessik a
    // name beyond 250 characters spoils the whole list).
    const auto firstWritable = std::find_if(names.begin(), names.end(), writable);
    const bool tooLong = forTessik && std::any_of(names.begin(), names.end(), [](const std::string& name) { return name.size() > 250; });
    if (firstWritable != names.end() && !tooLong) {
        require(namesType("$" + *firstWritable, typeList) == 1);
        require(namesType("$filetype\t" + *firstWritable + "\t// a comment", typeList) == 1);
        require(namesType("$filetype " + *firstWritable + "\r\n", typeList) == 1);
    }
#ifndef CRYSTAL_TESSIK
    // Only the first line counts, up to its line end.
    const std::size_t lineEnd = line.find_first_of("\r\n");
    if (lineEnd != std::string::npos && lineEnd < 1000)
        require(namesType(line.substr(0, lineEnd + 1), typeList) == result);
#endif
    return 0;
}

#include "crystal/checkFileType.h"
#include "crystal/textRules.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#ifndef CRYSTAL_TESSIK
#include <array>
#include <cstdio>
#endif

namespace {

// The pieces between any of the separators, empty pieces included.
std::vector<std::string_view> splitAt(std::string_view text, std::string_view separators)
{
    std::vector<std::string_view> pieces;
    for (std::size_t begin = 0;;) {
        const std::size_t end = text.find_first_of(separators, begin);
        pieces.push_back(text.substr(begin, end - begin));
        if (end == std::string_view::npos)
            return pieces;
        begin = end + 1;
    }
}

} // namespace

#ifdef CRYSTAL_TESSIK

namespace {

constexpr std::size_t maxTypeNames = 100;
constexpr std::size_t maxTypeNameLength = 250;
constexpr std::string_view fileTypeTag = "$filetype";

// A "$filetype" line separates its types by ";", written also as ",".
bool isBlankOrTypeSeparator(char c)
{
    return c == ';' || c == ',' || isBlankOrControl(c);
}

bool namesTypeDirectly(std::string_view line, std::string_view name)
{
    const std::string_view afterDollar = line.substr(1);
    return afterDollar.starts_with(name) && (afterDollar.size() == name.size() || isBlankOrControl(afterDollar[name.size()]));
}

// The pieces of a "$filetype" line after its tag, without comment and surrounding separators;
// blanks inside stay, so "PeaksFile; IndexFile" names " IndexFile". None when nothing follows.
std::vector<std::string_view> fileTypePieces(std::string_view line)
{
    std::string_view rest = line.substr(fileTypeTag.size());
    const auto first = std::ranges::find_if_not(rest, isBlankOrTypeSeparator);
    if (first == rest.end())
        return {};
    rest.remove_prefix(static_cast<std::size_t>(first - rest.begin()));
    rest = rest.substr(0, rest.find("//"));
    while (!rest.empty() && isBlankOrTypeSeparator(rest.back()))
        rest.remove_suffix(1);
    return splitAt(rest, ";,");
}

} // namespace

int checkFileType(std::string_view line, std::string_view typeList)
{
    line = cText(line);
    std::vector<std::string_view> names = splitAt(cText(typeList), ",;");
    std::erase(names, std::string_view{});
    // No caller passes more than one name; further names beyond the limit are ignored.
    if (names.size() > maxTypeNames)
        names.resize(maxTypeNames);
    const bool nameTooLong = std::ranges::any_of(names, [](std::string_view name) { return name.size() > maxTypeNameLength; });
    if (names.empty() || nameTooLong || !line.starts_with('$'))
        return 0;
    if (std::ranges::any_of(names, [line](std::string_view name) { return namesTypeDirectly(line, name); }))
        return 1;
    if (!line.starts_with(fileTypeTag))
        return 0;
    for (std::string_view piece : fileTypePieces(line))
        if (std::ranges::find(names, piece.substr(0, maxTypeNameLength)) != names.end())
            return 1;
    return 0;
}

#else

namespace {

constexpr std::size_t maxTypeLength = 127;
constexpr std::size_t maxTypes = 128;
constexpr std::size_t maxLineCopy = 1022;
constexpr std::size_t maxFileHead = 2046;

// The items are the exact texts between commas, so "A, B" names " B", which no word can equal.
std::vector<std::string_view> typeItems(std::string_view typeList)
{
    std::vector<std::string_view> items = splitAt(typeList, ",");
    if (items.size() > maxTypes)
        items.resize(maxTypes);
    for (std::string_view& item : items)
        item = item.substr(0, maxTypeLength);
    return items;
}

// The words of the line before its end or comment; commas and semicolons separate like blanks.
std::vector<std::string_view> lineWords(std::string_view line)
{
    std::string_view head = line.substr(0, maxLineCopy);
    head = head.substr(0, head.find_first_of("\r\n"));
    head = head.substr(0, head.find("//"));
    std::vector<std::string_view> words = splitAt(head, " \t,;");
    std::erase(words, std::string_view{});
    return words;
}

} // namespace

int checkFileTypeLine(std::string_view line, std::string_view typeList)
{
    line = cText(line);
    typeList = cText(typeList);
    if (typeList.empty() || line.size() < 2 || line[0] != '$')
        return 0;
    const std::vector<std::string_view> words = lineWords(line);
    if (words.empty())
        return 0;
    const std::vector<std::string_view> items = typeItems(typeList);
    const auto isItem = [&items](std::string_view word) { return std::ranges::find(items, word) != items.end(); };
    const std::string_view type = words.front().substr(1);
    if (isItem(type))
        return 1;
    if (type != "filetype")
        return 0;
    return std::any_of(words.begin() + 1, words.end(), isItem) ? 1 : 0;
}

int checkFileType(const std::string& path, std::string_view typeList)
{
    if (cText(path).empty())
        return 0;
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return 0;
    std::array<char, maxFileHead> head;
    const std::size_t nRead = std::fread(head.data(), 1, head.size(), file);
    std::fclose(file);
    return checkFileTypeLine(std::string_view(head.data(), nRead), typeList);
}

#endif

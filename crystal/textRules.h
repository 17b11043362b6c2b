#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

// The tag and file-type syntax comes from zero-terminated C strings: a zero byte ends any text.
inline std::string_view cText(std::string_view text)
{
    return text.substr(0, text.find('\0'));
}

// Codes 0 to 32: blanks, line ends and other control characters. Bytes above 127 belong to UTF-8
// names and paths, so they must count as ordinary characters, which needs an unsigned comparison.
inline bool isBlankOrControl(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

// The next piece of a file's text from at, as fgets with room for maxChars characters reads it:
// up to and including a newline, at most maxChars characters (zero bytes included); at moves past
// it. Empty at the end of the text.
inline std::string_view nextLinePiece(std::string_view text, std::size_t& at, std::size_t maxChars)
{
    const std::string_view rest = text.substr(at);
    const std::size_t newline = rest.find('\n');
    const std::size_t length = std::min(newline == std::string_view::npos ? rest.size() : newline + 1, maxChars);
    at += length;
    return rest.substr(0, length);
}

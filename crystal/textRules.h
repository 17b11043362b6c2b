#pragma once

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

/*
 * Looks up a fuzzed tag name in fuzzed text with strFromTagBuf and checks both outcomes: status 1
 * must leave the caller's value alone, status 0 must deliver a trimmed piece of the text that is
 * shorter than the given length.
 */
#include "crystal/readFiles.h"
#include "fuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool isBlankOrControl(char c)
{
    // Where char is signed, bytes from 128 up are negative and would count as blanks without the
    // cast; 0xA0, for example, would be -96 instead of 160.
    return static_cast<unsigned char>(c) <= 32;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    // Starts at 1 because no string is shorter than 0, which the size check below would demand.
    const auto valueLen = input.ConsumeIntegralInRange<std::size_t>(1, 600);
    const std::string tagName = input.ConsumeRandomLengthString(130);
    const std::string text = input.ConsumeRemainingBytesAsString();

    const std::string before = "unchanged";
    std::string value = before;
    const int result = strFromTagBuf(text, tagName, value, valueLen);
    require(result == 0 || result == 1);
    if (result == 1) {
        require(value == before);
        return 0;
    }
    // A found value fits the caller's buffer, is one trimmed piece of one line of the text, and
    // carries no comment.
    require(value.size() < valueLen);
    require(std::string_view(text).find(value) != std::string_view::npos);
    require(value.find('\n') == std::string::npos);
    require(value.find("//") == std::string::npos);
    require(value.empty() || (!isBlankOrControl(value.front()) && !isBlankOrControl(value.back())));
    return 0;
}

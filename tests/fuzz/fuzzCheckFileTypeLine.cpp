#include "crystal/checkFileType.h"
#include "fuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The type-line test of each build: checkFileTypeLine in orvane's, checkFileType on a line in tessik's.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string typeList = input.ConsumeRandomLengthString(2000);
    const std::string line = input.ConsumeRemainingBytesAsString();
#ifdef CRYSTAL_TESSIK
    const int result = checkFileType(line, typeList);
#else
    const int result = checkFileTypeLine(line, typeList);
#endif
    require(result == 0 || result == 1);
    // Only a line that begins with "$" can name a type.
    require(result == 0 || line.starts_with('$'));
    return 0;
}

#include "crystal/readFiles.h"
#include "crystal/runParameters.h"
#include "fuzzCheck.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

// The parameter file of each build, read as -i reads it, then settled as after the last argument.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = "/tmp/fuzzReadParameterFile_" + std::to_string(getpid()) + ".txt";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    require(file != nullptr);
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    static const char* const help[] = {"help", ""};
    runParameters run;
    const int status = readParameterFile(path, help, run);
    require(status == 0 || status == 1);
    if (status == 1)
        return 0;
    // What a read lets through is sound: names that fit, finite numbers, a count in tessik's sense.
    require(run.fname.size() <= maxNameLength && run.out.size() <= maxNameLength);
    require(!run.fname.empty());
    for (double value : {run.keVmaxCalc, run.keVmaxTest, run.angleTolerance, run.cone})
        require(std::isfinite(value));
    if (forTessik)
        require(run.maxData >= 0);

    const int settled = settleRunParameters(run, help);
    require(settled == 0 || settled == 1);
    if (fout != stdout)
        std::fclose(fout);
    fout = stdout;
    if (settled == 1)
        return 0;
    require(!run.out.empty() && run.out.size() <= maxNameLength);
    require(run.keVmaxCalc >= 4.0 && run.keVmaxTest >= 4.0);
    require(run.angleTolerance >= 0.0 && run.cone >= 0.0 && std::isfinite(run.angleTolerance) && std::isfinite(run.cone));
    return 0;
}

/*
 * Writes fuzzed text to a file, reads it with readDataFromZav under a fuzzed limit of 0 to 300
 * spots, and checks the result. Three outcomes are told apart in order: a limit of 0, a failed
 * read, marked by space group 0, and a read that must have left a complete crystal and unit
 * directions.
 */
#include "crystal/readFiles.h"
#include "fuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

bool finite(const Mat33& m)
{
    for (const Vec3& row : m)
        for (double v : row)
            if (!std::isfinite(v))
                return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const auto maxData = input.ConsumeIntegralInRange<long>(0, 300);
    const std::string text = input.ConsumeRemainingBytesAsString();
    // Built once per process; the process number keeps fuzzers running side by side from
    // overwriting each other's input.
    static const std::string path = "/tmp/fuzzReadDataFromZav_" + std::to_string(getpid()) + ".txt";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    require(file != nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);

    patternStructure pattern;
    std::string header;
    const long n = readDataFromZav(path, pattern, maxDataCount(maxData), header);
    require(n >= 0 && n <= maxData);
    require(long(pattern.Ni) == n);
    const crystalStructure& xtal = pattern.lattice;
    // This has to be handled before the checks below: the group is 225, not 0, yet no cell volume
    // has been derived, so the later demand for Vc > 0 would fail.
    if (maxData == 0) {
        // nothing is read; the crystal keeps its defaults without derived internals
        require(n == 0 && header.empty() && xtal.SpaceGroup == 225 && xtal.Natoms == 0);
        return 0;
    }
    if (xtal.SpaceGroup == 0) {
        // a failed read leaves nothing behind
        require(n == 0 && header.empty());
        require(unitVectorsOf(pattern).empty() && pattern.intens.empty());
        require(xtal.Natoms == 0 && xtal.Ntypes == 0 && xtal.equiv.N == 0);
        return 0;
    }
    // A sound crystal without a single accepted spot is a legal result.
    if (n == 0)
        require(unitVectorsOf(pattern).empty() && pattern.intens.empty());
    // A read that got this far has a usable crystal: no NaN lattice, a known group, atoms.
    require(xtal.SpaceGroup >= 1 && xtal.SpaceGroup <= 230);
    require(xtal.lengthUnit == 1e10);
    require(finite(xtal.direct) && finite(xtal.recip) && xtal.Vc > 0.0);
    require(xtal.Natoms >= xtal.Ntypes && xtal.atom.size() == xtal.Natoms && xtal.atomTypes.size() == xtal.Ntypes);
    for (const atomType& type : xtal.atomTypes)
        require(type.label.size() <= 59 && std::isfinite(type.x) && std::isfinite(type.y) && std::isfinite(type.z) && std::isfinite(type.occ));
    // The range is half open: a coordinate of 1.0 is the same site as 0.0 and has to be stored as
    // 0.0.
    for (const atomPosition& atom : xtal.atom)
        require(atom.x >= 0.0 && atom.x < 1.0 && atom.y >= 0.0 && atom.y < 1.0 && atom.z >= 0.0 && atom.z < 1.0);
    require(header.find('\r') == std::string::npos);
    for (long i = 0; i < n; ++i) {
        const Vec3& v = unitVectorsOf(pattern)[std::size_t(i)];
        // The bound applies to the squared length, so the length itself may be off by about 5e-13.
        require(std::fabs(dot3(v, v) - 1.0) < 1e-12);
        require(std::isfinite(pattern.intens[std::size_t(i)]));
    }
    return 0;
}

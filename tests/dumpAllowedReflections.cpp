// Prints, for every space group, which reflections of a small hkl box are allowed for a crystal
// of one atom type on a general position, for two such positions:
//   group h k l allowedAtFirstSite allowedAtSecondSite
// checkExtinctionsAgainstGemmi.py compares the list with gemmi's systematic absences.
#include "crystal/lattice.h"
#include "crystalFixtures.h"

#include <cstdio>

namespace {

// Cell constants that suit each lattice system (R groups on hexagonal axes).
crystalStructure crystalOfGroup(int group, const atomSite& site)
{
    switch (latticeSystem(group)) {
    case 0:
        return makeCrystal(group, {5.1, 6.2, 7.3}, {81, 95, 103}, {site});
    case 1:
        return makeCrystal(group, {5.1, 6.2, 7.3}, {90, 103, 90}, {site});
    case 2:
        return makeCrystal(group, {5.1, 6.2, 7.3}, {90, 90, 90}, {site});
    case 3:
        return makeCrystal(group, {5.1, 5.1, 7.3}, {90, 90, 90}, {site});
    case 4:
    case 5:
        return hexagonalCrystal(group, 5.1, 7.3, {site});
    default:
        return cubicCrystal(group, 5.1, {site});
    }
}

} // namespace

int main()
{
    const atomSite sites[2] = {{"Cu", 0.0503, 0.2013, 0.4003}, {"Cu", 0.1503, 0.4513, 0.2993}};
    constexpr long box = 3;
    for (int group = 1; group <= 230; ++group) {
        const crystalStructure first = crystalOfGroup(group, sites[0]);
        const crystalStructure second = crystalOfGroup(group, sites[1]);
        if (first.Natoms != unsigned(first.equiv.N) || second.Natoms != unsigned(second.equiv.N)) {
            std::fprintf(stderr, "group %d: a test site is not a general position\n", group);
            return 1;
        }
        for (long h = -box; h <= box; ++h)
            for (long k = -box; k <= box; ++k)
                for (long l = -box; l <= box; ++l)
                    std::printf("%d %ld %ld %ld %ld %ld\n", group, h, k, l, allowedHKL(first, h, k, l), allowedHKL(second, h, k, l));
    }
    return 0;
}

// Prints the parsed operations of every space group for the cross-check against spglib: per group
// a line "group symbol N", then one line per operation with the nine rotation entries by rows and
// the three translation components.
#include "crystal/lattice.h"

#include <cstdio>

int main()
{
    for (int group = 1; group <= 230; ++group) {
        equivOpsStructure equiv;
        SetSymOpsForSpaceGroup(group, equiv);
        std::printf("%d %s %d\n", group, symmetryString(group).c_str(), equiv.N);
        for (int k = 0; k < equiv.N; ++k) {
            for (const Vec3& row : equiv.equivXYZM[k])
                std::printf("%g %g %g ", row[0], row[1], row[2]);
            const Vec3& t = equiv.equivXYZB[k];
            std::printf("%.17g %.17g %.17g\n", t[0], t[1], t[2]);
        }
    }
    return 0;
}

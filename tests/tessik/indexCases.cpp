// Indexes the comparison cases into the folder given (peak files <name>Peaks.txt, index files
// <name>Index.txt). Built once with the fast and once with the straightforward pair search, whose
// index files must be the same byte for byte but for the processor times.

#include "tessikCases.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    int failed = 0;
    for (const tessikCase& c : comparisonCases()) {
        const int status = runTessik(c, simulateLaue(c.experiment), folder + "/" + c.name + "Peaks.txt", folder + "/" + c.name + "Index.txt");
        if (status != 0) {
            std::fprintf(stderr, "%s: status %d\n", c.name.c_str(), status);
            failed = 1;
        }
    }
    return failed;
}

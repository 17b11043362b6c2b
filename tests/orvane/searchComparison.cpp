// Indexes a set of simulated patterns of about 30 spots (several crystals, grains and detector
// angles) with the search it is linked with, writing <case>Index.txt into the folder named by its
// argument; built once with the fast search and once with its straightforward reference form,
// whose index files must be byte-identical but for the run times.

#include "orvane/fast.h"

#include "simulatedPatterns.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct comparisonCase {
    const char* name;
    laueExperiment experiment;
    orvaneParameters parameters = {};
};

std::vector<comparisonCase> cases()
{
    const crystalStructure monoclinic = makeCrystal(14, {5.2, 6.1, 7.3}, {90, 125, 90}, {{"Fe", 0.12, 0.23, 0.31}});
    return {
        {"Si1", strongest(experimentOf(silicon(), generalGrains(1)), 30)},
        {"Si2", strongest(experimentOf(silicon(), generalGrains(2)), 30)},
        {"Si3Noisy", strongest(noisy(experimentOf(silicon(), generalGrains(3)), 3), 30)},
        {"SiAt40", strongest(withDetectorAt(experimentOf(silicon(), generalGrains(1)), 40.0, 30.0), 30), {16.0, 31.0}},
        {"SiAt140", strongest(withDetectorAt(experimentOf(silicon(), generalGrains(2)), 140.0, 20.0), 30)},
        {"GaAs2", strongest(experimentOf(galliumArsenide(), generalGrains(2)), 30)},
        {"Al2O3", strongest(experimentOf(corundum(), generalGrains(1)), 30), {14.0, 14.0}},
        {"forsterite", strongest(experimentOf(forsterite(), generalGrains(1)), 30), {10.0, 12.0}},
        {"monoclinic", strongest(experimentOf(monoclinic, generalGrains(1)), 30), {12.0, 18.0}},
        // The crystal axes along the lab's: the candidates crowd the pole of beta, where the fast
        // search takes their exact angles from the start.
        {"SiAtThePole", strongest(experimentOf(silicon(), {eulerRotation(0.0, 0.0, 0.0)}), 30)},
    };
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s folder\n", argv[0]);
        return 2;
    }
    std::filesystem::create_directories(argv[1]);
    // Names relative to the folder, so that both builds write the same $peakFile line.
    std::filesystem::current_path(argv[1]);
    fout = std::fopen("/dev/null", "w");
    if (!fout)
        return 2;
    int failures = 0;
    for (const comparisonCase& c : cases()) {
        const std::string peaks = std::string(c.name) + "Peaks.txt";
        if (!writePeakFile(peaks, c.experiment.lattice, simulateLaue(c.experiment)))
            return 2;
        const orvaneParameters& p = c.parameters;
        const int status = testOrientFast(peaks, std::string(c.name) + "Index.txt", p.keVmaxCalc, p.keVmaxTest, p.angleTolerance, p.hkl0, p.cone, p.maxData);
        if (status != 0) {
            std::fprintf(stderr, "%s: status %d\n", c.name, status);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

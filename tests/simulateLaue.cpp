// Command-line front end of the Laue-pattern simulator: writes a tagged peak file and its truth.

#include "laueSimulator.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// The defaults in parentheses are typed by hand. Those for the lattice, the space group and the
// two paths repeat the initial values in commandLine, and the silicon atom repeats the one in
// buildCrystal, so a change there has to be made here too.
const char* const usage =
    "usage: simulateLaue [options] (--euler ... | --rotvec ...)...\n"
    "  --lattice a,b,c,alpha,beta,gamma  lattice constants in angstrom and degrees (5.43102,5.43102,5.43102,90,90,90)\n"
    "  --spacegroup N                    space group 1..230 (227)\n"
    "  --atom label,x,y,z,occupancy      one atom type in fractional coordinates; repeat for more (Si,0,0,0,1)\n"
    "  --euler alpha,beta,gamma          one grain, R = EulerMatrix of the angles in degrees; repeat for more\n"
    "  --rotvec x,y,z                    one grain, R turns about the vector by its length in degrees; repeat for more\n"
    "  --keV min,max                     energy range (7,30)\n"
    "  --detector distance,width,height  flat detector, in mm (500,400,400)\n"
    "  --twotheta degrees                angle from the beam to the detector centre, turned toward +y (90)\n"
    "  --limit fraction                  grain spots fainter than this fraction of the strongest are not found (0)\n"
    "  --noise degrees                   rms angular error of the scattering vectors (0)\n"
    "  --maxspots N                      keep only the N strongest grain spots (0: all)\n"
    "  --spurious N                      spots that belong to no grain (0)\n"
    "  --seed N                          seed of the noise and the spurious spots (1)\n"
    "  --peaks path                      peak file to write (simulatedPeaks.txt)\n"
    "  --truth path                      truth file to write (simulatedTruth.txt)\n"
    "Incident beam along +z; lab G = R.recip.hkl.\n";

constexpr double degrees = M_PI / 180.0;

// The lattice options wait here until buildCrystal puts them together; the options for grains,
// detector and spots go straight into experiment.
struct commandLine {
    std::vector<double> latticeConstants = {5.43102, 5.43102, 5.43102, 90.0, 90.0, 90.0};
    int spaceGroup = 227;
    // Empty means the default atom, which buildCrystal fills in. Starting with silicon here would
    // add the atoms of --atom to it instead of replacing it.
    std::vector<atomType> atoms;
    laueExperiment experiment;
    std::string peaksPath = "simulatedPeaks.txt";
    std::string truthPath = "simulatedTruth.txt";
};

// Exactly n finite numbers separated by commas.
bool parseNumbers(const char* text, std::size_t n, std::vector<double>& numbers)
{
    numbers.clear();
    // After each number p stands on its comma, and ++p steps over it. For "7,30" with n = 2,
    // strtod reads 7, the loop skips the comma, reads 30 and stops at the end with two numbers.
    // "7,30," fails, since no number follows the last comma.
    for (const char* p = text;; ++p) {
        char* end;
        const double x = std::strtod(p, &end);
        // strtod also accepts "nan" and "inf" and turns "1e999" into infinity; none of these may
        // reach the simulation.
        if (end == p || !std::isfinite(x))
            return false;
        numbers.push_back(x);
        p = end;
        if (*p != ',')
            return *p == '\0' && numbers.size() == n;
    }
}

// A whole decimal number from 0 to max, with nothing after it; callers that need at least 1 check
// that themselves.
bool parseCount(const char* text, unsigned long long max, unsigned long long& value)
{
    char* end;
    value = std::strtoull(text, &end, 10);
    // strtoull accepts a minus sign and wraps the value around, so "-1" would come back as the
    // largest number. The first character is therefore checked separately.
    return end != text && *end == '\0' && text[0] != '-' && value <= max;
}

// "label,x,y,z,occupancy"
bool parseAtom(const char* text, atomType& atom)
{
    const char* comma = std::strchr(text, ',');
    std::vector<double> numbers;
    // The label must have at least one character, and exactly four numbers must follow it. atom is
    // filled in only after this, so a refused text leaves it unchanged.
    if (!comma || comma == text || !parseNumbers(comma + 1, 4, numbers))
        return false;
    atom.label.assign(text, comma);
    atom.Z = atomicNumber(atom.label);
    atom.x = numbers[0];
    atom.y = numbers[1];
    atom.z = numbers[2];
    atom.occ = numbers[3];
    return true;
}

bool parseGrain(const std::string& option, const char* text, std::vector<Mat33>& grains)
{
    std::vector<double> v;
    if (!parseNumbers(text, 3, v))
        return false;
    // For --rotvec the length of the vector is the angle, and NaN is passed where a separate angle
    // would go. Scaling the components scales the length: 0,0,90 becomes a vector of length pi/2
    // along z.
    Mat33 R;
    if (option == "--euler")
        EulerMatrix(v[0] * degrees, v[1] * degrees, v[2] * degrees, R);
    else
        rotationMatAboutAxis({v[0] * degrees, v[1] * degrees, v[2] * degrees}, std::numeric_limits<double>::quiet_NaN(), R);
    grains.push_back(R);
    return true;
}

// False stands for an unknown option as well as a bad value. line may then be partly changed,
// since --lattice parses directly into its vector, so the caller must not go on with it.
bool parseOption(const std::string& option, const char* value, commandLine& line)
{
    laueExperiment& experiment = line.experiment;
    std::vector<double> v;
    unsigned long long count;
    if (option == "--lattice")
        return parseNumbers(value, 6, line.latticeConstants);
    if (option == "--spacegroup") {
        if (!parseCount(value, 230, count) || count < 1)
            return false;
        line.spaceGroup = int(count);
        return true;
    }
    if (option == "--atom") {
        atomType atom;
        if (!parseAtom(value, atom))
            return false;
        line.atoms.push_back(atom);
        return true;
    }
    // Both kinds of grain go into one list, so they can be mixed and keep the order of the command
    // line.
    if (option == "--euler" || option == "--rotvec")
        return parseGrain(option, value, experiment.grains);
    if (option == "--keV") {
        // The range must start above 0 and have some width: "30,7" and "7,7" are both refused.
        if (!parseNumbers(value, 2, v) || v[0] <= 0.0 || v[1] <= v[0])
            return false;
        experiment.keVmin = v[0];
        experiment.keVmax = v[1];
        return true;
    }
    if (option == "--detector") {
        if (!parseNumbers(value, 3, v) || v[0] <= 0.0 || v[1] <= 0.0 || v[2] <= 0.0)
            return false;
        experiment.detector.distance = v[0];
        experiment.detector.width = v[1];
        experiment.detector.height = v[2];
        return true;
    }
    if (option == "--twotheta") {
        // Both ends are allowed, 0 being straight along the beam and 180 straight back.
        if (!parseNumbers(value, 1, v) || v[0] < 0.0 || v[0] > 180.0)
            return false;
        experiment.detector.twoTheta = v[0];
        return true;
    }
    if (option == "--maxspots") {
        if (!parseCount(value, 1000000, count))
            return false;
        experiment.maxSpots = count;
        return true;
    }
    if (option == "--limit") {
        // 0 is allowed and drops nothing; 1 is not.
        if (!parseNumbers(value, 1, v) || v[0] < 0.0 || v[0] >= 1.0)
            return false;
        experiment.detectionLimit = v[0];
        return true;
    }
    if (option == "--noise") {
        if (!parseNumbers(value, 1, v) || v[0] < 0.0)
            return false;
        experiment.angleNoiseDeg = v[0];
        return true;
    }
    if (option == "--spurious") {
        // The limit also guarantees that the conversion to int below can't overflow.
        if (!parseCount(value, 100000, count))
            return false;
        experiment.nSpurious = int(count);
        return true;
    }
    if (option == "--seed") {
        if (!parseCount(value, std::numeric_limits<unsigned long long>::max(), count))
            return false;
        experiment.seed = count;
        return true;
    }
    // Paths are taken as given; one that can't be written shows up only after the simulation, when
    // main writes the files.
    if (option == "--peaks")
        line.peaksPath = value;
    else if (option == "--truth")
        line.truthPath = value;
    else
        return false;
    return true;
}

bool parseCommandLine(int argc, char** argv, commandLine& line)
{
    // Every option has exactly one value, so the arguments go in pairs and an option left without
    // one is refused. The value is taken by position, so "--euler -10,0,0" works despite its minus
    // sign.
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc || !parseOption(argv[i], argv[i + 1], line))
            return false;
    }
    // At least one grain is required, so calling the program without arguments prints the usage.
    return !line.experiment.grains.empty();
}

// The crystal as the peak reader builds it: lengths in angstrom, angles in radians, internals derived.
// false when the constants form no cell.
bool buildCrystal(const commandLine& line, crystalStructure& lattice)
{
    const std::vector<double>& p = line.latticeConstants;
    // Must come first, so that it can't undo the fields set below.
    InitCleanCrystalStructure(lattice);
    lattice.lengthUnit = 1e10;
    lattice.a = p[0];
    lattice.b = p[1];
    lattice.c = p[2];
    lattice.alpha = p[3] * degrees;
    lattice.beta = p[4] * degrees;
    lattice.gamma = p[5] * degrees;
    lattice.SpaceGroup = line.spaceGroup;
    lattice.atomTypes = line.atoms.empty() ? std::vector<atomType>{{"Si", atomicNumber("Si"), 0.0, 0.0, 0.0, 1.0, 0.0}} : line.atoms;
    lattice.Ntypes = lattice.atomTypes.size();
    // Must come last, because the derived values are computed from the constants, the space group
    // and the atoms set above.
    return UpdateInternalsOfCrystalStructure(lattice) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    commandLine line;
    if (!parseCommandLine(argc, argv, line)) {
        std::fputs(usage, stderr);
        return 1;
    }
    laueExperiment& experiment = line.experiment;
    // The crystal is built in place inside the experiment, so it has to be ready before
    // simulateLaue runs; the same lattice then goes to writePeakFile.
    if (!buildCrystal(line, experiment.lattice)) {
        std::fprintf(stderr, "the lattice constants form no cell\n");
        return 1;
    }
    const std::vector<simulatedSpot> spots = simulateLaue(experiment);
    if (!writePeakFile(line.peaksPath, experiment.lattice, spots)) {
        std::fprintf(stderr, "can't write '%s'\n", line.peaksPath.c_str());
        return 1;
    }
    // When this fails, the peak file has already been written and stays on disk, although the
    // program returns 1.
    if (!writeTruthFile(line.truthPath, experiment, spots)) {
        std::fprintf(stderr, "can't write '%s'\n", line.truthPath.c_str());
        return 1;
    }
    std::printf("'%s': %zu spots, %d of them spurious; truth in '%s'\n", line.peaksPath.c_str(), spots.size(), experiment.nSpurious,
                line.truthPath.c_str());
    return 0;
}

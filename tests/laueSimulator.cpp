#include "laueSimulator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

namespace {

// The atomic form factors and thermal motion, which the structure factor leaves out, lumped into
// one Gaussian fall-off of the amplitude with (sin theta / lambda)^2.
constexpr double falloffB = 2.0; // angstrom^2

// A smooth white-beam spectrum, 1 at its peak.
constexpr double spectrumPeakKeV = 12.0;

double spectrum(double keV)
{
    const double x = keV / spectrumPeakKeV;
    return x * x * std::exp(2.0 * (1.0 - x));
}

// Uniform and Gaussian values derived from the engine's raw output, whose sequence the standard
// fixes (unlike that of its distributions), so that one seed gives the same files everywhere.
double uniform01(std::mt19937_64& engine)
{
    return (double(engine() >> 11) + 0.5) * 0x1.0p-53; // never 0 nor 1
}

double gaussian(std::mt19937_64& engine)
{
    const double u = uniform01(engine);
    const double v = uniform01(engine);
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * M_PI * v);
}

// The reflected beam leaves along k_in - 2 (k_in . Ghat) Ghat, with k_in = +z and sin theta = -Ghat_z.
Vec3 reflectedBeam(const Vec3& Ghat)
{
    const double twoSinTheta = -2.0 * Ghat[2];
    return {twoSinTheta * Ghat[0], twoSinTheta * Ghat[1], 1.0 + twoSinTheta * Ghat[2]};
}

// The detector's frame: its normal (the beam to its centre) and the unit vector along its height;
// its width runs along x.
struct detectorFrame {
    Vec3 normal;
    Vec3 up;
};

detectorFrame frameOf(const flatDetector& detector)
{
    const double t = detector.twoTheta * M_PI / 180.0;
    // cos(pi/2) is 6e-17, not 0: drop such rests so that the quarter-turn geometries are exact.
    const auto exact = [](double x) { return std::fabs(x) < 1e-15 ? 0.0 : x; };
    const double s = exact(std::sin(t)), c = exact(std::cos(t));
    return {{0.0, s, c}, {0.0, -c, s}};
}

bool hitsDetector(const Vec3& beam, const flatDetector& detector)
{
    const detectorFrame frame = frameOf(detector);
    const double along = dot3(beam, frame.normal);
    if (along <= 0.0)
        return false;
    const double toPlane = detector.distance / along;
    return std::fabs(beam[0] * toPlane) <= 0.5 * detector.width && std::fabs(dot3(beam, frame.up) * toPlane) <= 0.5 * detector.height;
}

double structureIntensity(const crystalStructure& lattice, long h, long k, long l)
{
    double Fre, Fim;
    Fstruct(lattice, h, k, l, Fre, Fim);
    return Fre * Fre + Fim * Fim;
}

// All orders n.hkl of one direction diffract along one beam, each at n times the energy of the
// first order: the spot carries the lowest allowed order in the energy range and the intensity of
// every allowed order in it. Returns false when no order lights the spot.
bool spotOfDirection(const laueExperiment& experiment, const Mat33& rotatedRecip, const std::array<int, 3>& hkl, simulatedSpot& spot)
{
    Vec3 G;
    MatrixMultiply31(rotatedRecip, {double(hkl[0]), double(hkl[1]), double(hkl[2])}, G);
    const double Glen = std::sqrt(dot3(G, G));
    const Vec3 Ghat = {G[0] / Glen, G[1] / Glen, G[2] / Glen};
    const double sinTheta = -Ghat[2];
    if (sinTheta <= 0.0 || !hitsDetector(reflectedBeam(Ghat), experiment.detector))
        return false;
    const double firstOrderKeV = hcKeVAngstrom * Glen / (4.0 * M_PI * sinTheta);
    spot = {Ghat, 0.0, 0, {}, 0.0};
    bool lit = false;
    for (int n = std::max(1, int(std::ceil(experiment.keVmin / firstOrderKeV))); n * firstOrderKeV <= experiment.keVmax; ++n) {
        const long h = long(n) * hkl[0], k = long(n) * hkl[1], l = long(n) * hkl[2];
        if (!allowedHKL(experiment.lattice, h, k, l))
            continue;
        if (!lit) {
            spot.hkl = {int(h), int(k), int(l)};
            spot.keV = n * firstOrderKeV;
            lit = true;
        }
        const double sinThetaOverLambda = n * Glen / (4.0 * M_PI);
        spot.intens += structureIntensity(experiment.lattice, h, k, l) * spectrum(n * firstOrderKeV) *
                       std::exp(-2.0 * falloffB * sinThetaOverLambda * sinThetaOverLambda);
    }
    return lit;
}

// Every lattice direction whose first order lies within |G| <= 4 pi E_max / hc (sin theta <= 1);
// since h = a.G / 2 pi, the search box reaches |h| <= |a| Gmax / 2 pi along each axis.
std::vector<simulatedSpot> spotsOfGrain(const laueExperiment& experiment, int grain)
{
    const crystalStructure& lattice = experiment.lattice;
    Mat33 rotatedRecip;
    MatrixMultiply33(experiment.grains[grain], lattice.recip, rotatedRecip);
    const double Gmax = 4.0 * M_PI * experiment.keVmax / hcKeVAngstrom;
    const int hMax = int(lattice.a * Gmax / (2.0 * M_PI));
    const int kMax = int(lattice.b * Gmax / (2.0 * M_PI));
    const int lMax = int(lattice.c * Gmax / (2.0 * M_PI));
    std::vector<simulatedSpot> spots;
    for (int h = -hMax; h <= hMax; ++h)
        for (int k = -kMax; k <= kMax; ++k)
            for (int l = -lMax; l <= lMax; ++l) {
                simulatedSpot spot;
                if (gcf(h, k, l) == 1 && spotOfDirection(experiment, rotatedRecip, {h, k, l}, spot)) {
                    spot.grain = grain + 1;
                    spots.push_back(spot);
                }
            }
    return spots;
}

// Adding a Gaussian of sigma to each component and renormalising tilts the vector by sigma along
// each of the two directions across it, an rms angle of sigma times root 2.
void addAngularNoise(Vec3& Ghat, double rmsAngle, std::mt19937_64& engine)
{
    const double sigma = rmsAngle / std::sqrt(2.0);
    for (double& q : Ghat)
        q += sigma * gaussian(engine);
    normalize3(Ghat);
}

// A spot of no grain (dust, a stray reflection of another phase), anywhere on the detector and
// weaker than the strong grain spots.
simulatedSpot spuriousSpot(const flatDetector& detector, std::mt19937_64& engine)
{
    const detectorFrame frame = frameOf(detector);
    const double across = (uniform01(engine) - 0.5) * detector.width;
    const double up = (uniform01(engine) - 0.5) * detector.height;
    Vec3 beam;
    for (int i = 0; i < 3; ++i)
        beam[i] = detector.distance * frame.normal[i] + up * frame.up[i];
    beam[0] += across;
    normalize3(beam);
    Vec3 Ghat = {beam[0], beam[1], beam[2] - 1.0}; // along k_out - k_in
    normalize3(Ghat);
    return {Ghat, 0.1 * fullScaleIntensity * uniform01(engine), 0, {0, 0, 0}, 0.0};
}

} // namespace

std::vector<simulatedSpot> simulateLaue(const laueExperiment& experiment)
{
    std::vector<simulatedSpot> spots;
    for (int grain = 0; grain < int(experiment.grains.size()); ++grain) {
        const std::vector<simulatedSpot> ofGrain = spotsOfGrain(experiment, grain);
        spots.insert(spots.end(), ofGrain.begin(), ofGrain.end());
    }
    double strongest = 0.0;
    for (const simulatedSpot& spot : spots)
        strongest = std::max(strongest, spot.intens);
    if (strongest > 0.0) {
        for (simulatedSpot& spot : spots)
            spot.intens *= fullScaleIntensity / strongest;
    }
    std::erase_if(spots, [&](const simulatedSpot& spot) { return spot.intens < experiment.detectionLimit * fullScaleIntensity; });
    if (experiment.maxSpots > 0 && spots.size() > experiment.maxSpots) {
        std::stable_sort(spots.begin(), spots.end(), [](const simulatedSpot& a, const simulatedSpot& b) { return a.intens > b.intens; });
        spots.resize(experiment.maxSpots);
    }

    // Noise is drawn whatever its size, so the spurious spots stay put when it changes.
    std::mt19937_64 engine(experiment.seed);
    for (simulatedSpot& spot : spots)
        addAngularNoise(spot.Ghat, experiment.angleNoiseDeg * M_PI / 180.0, engine);
    for (int i = 0; i < experiment.nSpurious; ++i)
        spots.push_back(spuriousSpot(experiment.detector, engine));

    std::stable_sort(spots.begin(), spots.end(), [](const simulatedSpot& a, const simulatedSpot& b) { return a.intens > b.intens; });
    return spots;
}

bool writePeakFile(const std::string& path, const crystalStructure& lattice, const std::vector<simulatedSpot>& spots)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        return false;
    const double toDegrees = 180.0 / M_PI;
    std::fprintf(file, "$filetype\tPeaksFile\n");
    std::fprintf(file, "// simulated white-beam Laue pattern\n");
    std::fprintf(file, "$lengthUnit\tAngstrom\n");
    std::fprintf(file, "$latticeParameters\t{%.10g, %.10g, %.10g, %.10g, %.10g, %.10g}\t// a, b, c (Angstrom), alpha, beta, gamma (degrees)\n",
                 lattice.a, lattice.b, lattice.c, lattice.alpha * toDegrees, lattice.beta * toDegrees, lattice.gamma * toDegrees);
    for (std::size_t i = 0; i < lattice.atomTypes.size(); ++i) {
        const atomType& type = lattice.atomTypes[i];
        std::fprintf(file, "$AtomDesctiption%zu\t{%s  %.10g %.10g %.10g %.10g}\t// label  x y z occupancy\n", i + 1, type.label.c_str(), type.x,
                     type.y, type.z, type.occ);
    }
    std::fprintf(file, "$SpaceGroup\t%d\t// %s\n", lattice.SpaceGroup, symmetryString(lattice.SpaceGroup).c_str());
    std::fprintf(file, "$N_Ghat+Intens\t%zu\t// qx, qy, qz (unit scattering vector, beam along +z), intensity\n", spots.size());
    for (const simulatedSpot& spot : spots)
        std::fprintf(file, "%.12f, %.12f, %.12f, %.6g\n", spot.Ghat[0], spot.Ghat[1], spot.Ghat[2], spot.intens);
    return std::fclose(file) == 0;
}

bool writeTruthFile(const std::string& path, const laueExperiment& experiment, const std::vector<simulatedSpot>& spots)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        return false;
    const flatDetector& detector = experiment.detector;
    std::fprintf(file, "$filetype\tLaueTruthFile\n");
    std::fprintf(file, "// the grains and reflections behind the spots of a simulated peak file\n");
    std::fprintf(file, "$keVmin\t%.10g\n", experiment.keVmin);
    std::fprintf(file, "$keVmax\t%.10g\n", experiment.keVmax);
    std::fprintf(file, "$detector\t{%.10g, %.10g, %.10g}\t// mm: distance to its centre, width along x, height across x\n",
                 detector.distance, detector.width, detector.height);
    std::fprintf(file, "$detectorTwoTheta\t%.10g\t// degrees from the incident beam to the detector centre\n", detector.twoTheta);
    std::fprintf(file, "$maxSpots\t%zu\t// strongest grain spots kept, 0: all\n", experiment.maxSpots);
    std::fprintf(file, "$detectionLimit\t%.10g\t// faintest grain spot kept, as a fraction of the strongest\n", experiment.detectionLimit);
    std::fprintf(file, "$angleNoise\t%.10g\t// degrees, rms angle between measured and true scattering vector\n", experiment.angleNoiseDeg);
    std::fprintf(file, "$Nspurious\t%d\n", experiment.nSpurious);
    std::fprintf(file, "$seed\t%llu\n", static_cast<unsigned long long>(experiment.seed));
    std::fprintf(file, "$Ngrains\t%zu\n", experiment.grains.size());
    for (std::size_t g = 0; g < experiment.grains.size(); ++g) {
        const Mat33& R = experiment.grains[g];
        std::fprintf(file, "$R_grain%zu\t{{%.15f, %.15f, %.15f}, {%.15f, %.15f, %.15f}, {%.15f, %.15f, %.15f}}\t// rows, lab G = R.recip.hkl\n", g + 1,
                     R[0][0], R[0][1], R[0][2], R[1][0], R[1][1], R[1][2], R[2][0], R[2][1], R[2][2]);
    }
    std::fprintf(file, "$N_spots\t%zu\t// peak-file index (0 first), grain (0: spurious), h k l, energy (keV, 0: spurious)\n", spots.size());
    for (std::size_t i = 0; i < spots.size(); ++i) {
        const simulatedSpot& spot = spots[i];
        std::fprintf(file, "%zu\t%d\t%d %d %d\t%.6f%s\n", i, spot.grain, spot.hkl[0], spot.hkl[1], spot.hkl[2], spot.keV,
                     spot.grain == 0 ? "\t// spurious" : "");
    }
    return std::fclose(file) == 0;
}

#pragma once

// A white-beam Laue pattern simulator for tests: the spots that a peak search would report for
// known grains of a known crystal, with the truth (grain, hkl, energy) behind each of them.

#include "crystal/lattice.h"
#include "crystal/mathUtil.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr double hcKeVAngstrom = 12.3984187;

// A flat area detector facing the sample, centred on the scattering direction twoTheta from the
// incident beam (+z), turned about x from +z toward +y: at 90 degrees (the usual reflection
// geometry) its centre lies on +y and its edges run along x and z; near 0 it stands in
// transmission, near 180 in back reflection.
struct flatDetector {
    double distance = 500.0; // mm from the sample to the detector centre
    double width = 400.0;    // mm along x
    double height = 400.0;   // mm across x, in the plane of the beam and the centre
    double twoTheta = 90.0;  // degrees from the incident beam to the detector centre
};

struct laueExperiment {
    crystalStructure lattice;  // lengths in angstrom, internals derived
    std::vector<Mat33> grains; // per grain R, lab G = R.recip.hkl
    double keVmin = 7.0;
    double keVmax = 30.0;
    flatDetector detector;
    double detectionLimit = 0.0; // grain spots fainter than this fraction of the strongest are lost in the background
    double angleNoiseDeg = 0.0;  // rms angle between a measured and its true scattering vector
    std::size_t maxSpots = 0;    // keep only this many of the strongest grain spots; 0 keeps all
    int nSpurious = 0;           // spots that belong to no grain
    std::uint64_t seed = 1;
};

struct simulatedSpot {
    Vec3 Ghat{};          // unit scattering vector in the lab frame, as measured (noise included)
    double intens = 0.0;  // the strongest grain spot has fullScaleIntensity
    int grain = 0;        // 1, 2, ... in the order of laueExperiment::grains; 0 for a spurious spot
    std::array<int, 3> hkl{}; // lowest-order reflection of the spot with an energy in range; 0 0 0 if spurious
    double keV = 0.0;         // energy of that reflection; 0 if spurious
};

inline constexpr double fullScaleIntensity = 1000.0;

// The spots of all grains and the spurious ones, strongest first as a peak search lists them.
std::vector<simulatedSpot> simulateLaue(const laueExperiment& experiment);

// The tagged peak file of the spots, in the file's order. false when the file cannot be written.
bool writePeakFile(const std::string& path, const crystalStructure& lattice, const std::vector<simulatedSpot>& spots);
// The truth behind the peak file: the experiment, per grain R, per spot its grain, hkl and energy.
bool writeTruthFile(const std::string& path, const laueExperiment& experiment, const std::vector<simulatedSpot>& spots);

#pragma once

#include "crystal/buildVariant.h"

#include <array>
#include <cstddef>
#include <span>
#include <string>

// The parameters of one indexing run, with their defaults, as the switches and the parameter
// files of the command line leave them. Names hold at most maxNameLength characters.
struct runParameters {
    std::string fname = "xyTOkq_Si.txt";                // the peak file
    std::string out = forTessik ? "" : "orvaneOut.txt"; // the index file; tessik names it at the end
    std::string defaultFolder;                          // written before every later relative name
    double keVmaxCalc = -1.0;                           // keV; below 4 means not given
    double keVmaxTest = -1.0;
    double angleTolerance = 0.1; // degrees, radians once settled
    double cone = 72.0;          // degrees, radians once settled
    std::array<int, 3> hkl0 = {0, 0, 1};
    long maxData = 250;
    int quiet = 0;
};

inline constexpr std::size_t maxNameLength = 255;

// The program's help table: its lines up to the first empty one.
using helpTable = std::span<const char* const>;

// Prints the help table on standard error, one line each.
void printHelp(helpTable help);

// Reads the switches strictly left to right, each parameter file of -i at its place; a later value
// replaces an earlier one. 0 when the run can go on; 1 after the failure's message (none for an
// argument that is no switch) and the help table, which is the process's exit status then.
int readCommandLine(int argc, const char* const argv[], helpTable help, runParameters& run);

// Reads the parameter file that -i names (the folder rule applies to name): its type, then its
// tags in their fixed order. 0 or 1 as readCommandLine.
int readParameterFile(const std::string& name, helpTable help, runParameters& run);

// The steps after the last argument: fout (standard output, or the null device when quiet), the
// energy limits, the output name derived from the peak-file name, and the angles in radians.
// 0, or 1 after a message when the null device cannot be opened or the derived name is too long.
int settleRunParameters(runParameters& run, helpTable help);

// The run drivers' first check: 0 when both file names are given; 1 after "no input file name
// given" or "no output file name given" on standard error.
int checkRunFileNames(const std::string& fname, const std::string& out);

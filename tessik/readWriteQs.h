#pragma once

// The index file of the pair-based indexer.

#include "crystal/readFiles.h"
#include "tessik/tessik_Misc.h"

#include <cstdio>
#include <span>
#include <string>

// Writes the whole index file on f: the run's parameters (angles in radians, energies in keV), the
// peak file's header lines (none when headerBuf is empty) and one block per pattern with its rms
// error stdDevErr (radians). The "$peakFile" line only when fname is not null. T is the processor
// time of the search and refinement (seconds). The stream stays open.
void printOutput(std::FILE* f, long Nfound, std::span<const patternStructure> patterns, std::span<const double> stdDevErr, long Nindexed, long n,
                 const char* fname, double keVmaxCalc, double keVmaxTest, double angleTolerance, const hklInt& hkl0, double cone,
                 const std::string& headerBuf, double T);

/*
 * Turns the command line into one indexing run. The run settings are read first, then settled, and
 * passed one by one to testOrientFast, whose result becomes the exit status. The help table goes
 * to both preparing calls.
 */
#include "crystal/runParameters.h"
#include "tessik/fastVec.h"

// Printed after every refused command line; the empty line ends it.
static const char* const help[] = {
    "switches are:",
    "\t-k keV calc max",
    "\t-t keV test max",
    "\t-f filename with input peak data",
    "\t-o filename for output results",
    "\t-h  h k l (preferred hkl, three agruments following -h)",
    "\t-q suppress most terminal output (-Q forces output)",
    "\t-c cone angle (deg)",
    "\t-a angle tolerance (deg)",
    "\t-n max num. of spots from data file to use",
    "\t-i tagged value file with inputs, available tags are:",
    "\t\t$tessikInputFile\talways include this tag to identify the file type",
    "\t\t$keVmaxCalc\tmaximum energy to calculate (keV)  [-k]",
    "\t\t$keVmaxTest\tmaximum energy to test (keV)  [-t]",
    "\t\t$inFile\t\tname of file with input peak positions  [-f]",
    "\t\t$outFile\toutput file name  [-o]",
    "\t\t$hkl\t\tpreferred hkl, 3 space separated numbers  [-h]",
    "\t\t$quiet\t\t1 or 0  [-q or -Q]",
    "\t\t$cone\t\tcone angle from hkl(deg)  [-c]",
    "\t\t$angleTolerance angular tolerance (deg)  [-a]",
    "\t\t$maxData\tmaximum number of peaks  [-n]",
    "\t\t$defaultFolder\tdefault folder to prepend to file names",
    "",
};

int main(int argc, char* argv[])
{
    runParameters run;
    // The order matters: the settings are settled only after the command line was read with result
    // 0, and a nonzero result from either call ends the process with status 1 before any indexing.
    if (readCommandLine(argc, argv, help, run) != 0 || settleRunParameters(run, help) != 0)
        return 1;
    // testOrientFast takes radians while the switches are in degrees, so run must hold converted
    // angles by now.
    return testOrientFast(run.fname, run.out, run.keVmaxCalc, run.keVmaxTest, run.angleTolerance, run.hkl0, run.cone, run.maxData);
}

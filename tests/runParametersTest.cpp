/*
 * Checks how a command line and the tagged parameter files it names become the fields of a
 * runParameters, and how those fields are then settled into limits, radians and output names. A
 * test builds its arguments, often after writing a parameter file, passes them to readArguments
 * and compares the status, the text caught from standard error and the fields. Settling is
 * switched off where the values as read are wanted, since it replaces defaults and converts
 * angles. The same source serves two programs: forTessik picks the expected value wherever they
 * differ. The stream fout is shared by the tests, so whoever settles a run must put it back to
 * stdout.
 */
#include "crystal/readFiles.h"
#include "crystal/runParameters.h"
#include "pipeWithText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The program's own help table, which its main hands to the shared code.
const char* const help[] = {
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
    forTessik ? "\t\t$tessikInputFile\talways include this tag to identify the file type"
              : "\t\t$OrvaneInputFile\talways include this tag to identify the file type",
    "\t\t$keVmaxCalc\tmaximum energy to calculate (keV)  [-k]",
    "\t\t$keVmaxTest\tmaximum energy to test (keV)  [-t]",
    "\t\t$inFile\t\tname of file with input peak positions  [-f]",
    "\t\t$outFile\toutput file name  [-o]",
    forTessik ? "\t\t$hkl\t\tpreferred hkl, 3 space separated numbers  [-h]"
              : "\t\t$hkl\t\tpreferred hkl, 3 space separated numbers, hkl toward detector center,  [-h]",
    "\t\t$quiet\t\t1 or 0  [-q or -Q]",
    "\t\t$cone\t\tcone angle from hkl(deg)  [-c]",
    "\t\t$angleTolerance angular tolerance (deg)  [-a]",
    "\t\t$maxData\tmaximum number of peaks  [-n]",
    "\t\t$defaultFolder\tdefault folder to prepend to file names",
    "",
    "not printed: the empty line ends the table",
};

// Builds the table expected after a refusal, from the same array that is handed to the code under
// test, so a wording needs changing in one place.
std::string helpText()
{
    std::string text;
    // The count covers indices 0 to 21, from "switches are:" to "$defaultFolder". The empty line
    // at index 22 ends the table and the line behind it must not appear, so a new row in the array
    // needs a larger count here too.
    for (std::size_t i = 0; i < 22; ++i)
        text += std::string(help[i]) + "\n";
    return text;
}

// Put at the head of the parameter files because tessik looks for its type on the first line;
// orvane accepts its tag on a later line as well.
const std::string typeLine = forTessik ? "$tessikInputFile\n" : "$OrvaneInputFile\n";
// Ratio of the test energy to the calculation energy when no usable test energy is given. The
// products are compared exactly, so the digits must give the same double as the code under test.
constexpr double sqrt2 = 1.4142135623730951;

// Tests of both builds run at once: each file lies in a folder of the process and the test.
std::string testFolder()
{
    // The name holds the process and the test but not the suite, so tests of different suites in
    // this program need different names to keep their files apart. The slash at the end lets
    // callers append a file name directly, and lets the path serve as a "$defaultFolder".
    const std::string folder = testing::TempDir() + std::to_string(getpid()) + "_" + testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    // From the second call within a test this fails because the folder is already there, which is
    // harmless: the result is ignored and files written earlier stay beside the new ones.
    mkdir(folder.c_str(), 0700);
    return folder;
}

// Returns the full path, ready to follow "-i". Writing the same name again in one test replaces
// the contents, which the loops over cases rely on.
std::string writeFile(const std::string& name, const std::string& text)
{
    const std::string path = testFolder() + name;
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before the path is handed out.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Outcome of one reading: the status of the last step that ran, the parameters, and what both
// steps wrote to standard error. The tests' suite has the same name without a clash, as the test
// macro joins suite and test name into a longer class name.
struct CommandLine {
    int status = 0;
    runParameters run;
    std::string messages;
};

// The command line read, and when it passes, settled as after the last argument.
CommandLine readArguments(const std::vector<std::string>& arguments, bool settle = true)
{
    // The pointers borrow the characters of the caller's strings, which outlive the call. The
    // first entry stands for the program name, and no null pointer closes the list as it would in
    // main, so the count alone bounds it.
    std::vector<const char*> argv = {"program"};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    CommandLine line;
    // GoogleTest allows one capture of standard error at a time, so the path from here to
    // GetCapturedStderr must have no early return; a capture left open would abort the next one.
    testing::internal::CaptureStderr();
    line.status = readCommandLine(int(argv.size()), argv.data(), help, line.run);
    // Settling follows a successful reading only, so a refused line keeps the status and messages
    // of the refusal. With settle false the fields stay as read: angles in degrees and -1 for an
    // energy that was not given.
    if (line.status == 0 && settle) {
        line.status = settleRunParameters(line.run, help);
        // Settling a quiet run points fout at a newly opened null device. It is closed and stdout
        // restored here, so that neither the open file nor the silence carries over into the next
        // reading.
        if (fout != stdout)
            std::fclose(fout);
        fout = stdout;
    }
    line.messages = testing::internal::GetCapturedStderr();
    return line;
}

// Labels a failing case. The brackets keep empty arguments visible: {"-f", ""} becomes "[-f] [] ".
std::string describe(const std::vector<std::string>& arguments)
{
    std::string text;
    for (const std::string& argument : arguments)
        text += "[" + argument + "] ";
    return text;
}

TEST(CommandLine, HelpTableAndStatus1WithoutASwitch)
{
    // Besides the empty line these are unknown switches, a lone dash, an empty argument and words
    // without a dash. In "-k 20 peaks.txt" the 20 is consumed as the value of -k, and the word
    // left over is what brings the table, with no message of its own before it.
    const std::vector<std::string> lines[] = {{}, {"-x"}, {"params.txt"}, {"-k", "20", "peaks.txt"}, {"-"}, {""}, {"-q", "-z"}};
    for (const std::vector<std::string>& arguments : lines) {
        const CommandLine line = readArguments(arguments);
        EXPECT_EQ(line.status, 1) << describe(arguments);
        EXPECT_EQ(line.messages, helpText()) << describe(arguments);
    }
}

TEST(CommandLine, SwitchesMatchOnTheirFirstTwoCharacters)
{
    const std::string file = writeFile("params.txt", typeLine + "$cone 30\n");
    // Whatever follows the second character is ignored: "-n3" is -n, and its value is the next
    // argument, 7, not 3. "-help" takes three arguments, so the "-1" among them is a Miller index
    // and not a switch. The cone of 30 can come only from the file, which shows that "-input" was
    // read as -i.
    const CommandLine line = readArguments({"-input", file, "-quiet", "-help", "1", "-1", "2", "-kilo", "20", "-n3", "7"}, false);
    ASSERT_EQ(line.status, 0) << line.messages;
    EXPECT_EQ(line.run.cone, 30.0);
    EXPECT_EQ(line.run.quiet, 1);
    EXPECT_EQ(line.run.hkl0, (std::array<int, 3>{1, -1, 2}));
    EXPECT_EQ(line.run.keVmaxCalc, 20.0);
    EXPECT_EQ(line.run.maxData, 7);
    // Case counts in the second character: read as -q this would give 1.
    EXPECT_EQ(readArguments({"-Quiet"}, false).run.quiet, 0);
}

TEST(CommandLine, ValuesAsTheyAreRead)
{
    // Each row lists all the fields, so a switch that disturbed another field would show: -1, 0.1,
    // 250, {0, 0, 1} and 0 are the values before any switch. A number is taken from the start of
    // the text, so "20keV" is 20. Integers stop at the first character that is no digit, so "-n
    // 1e3" is 1 and "1.9" is 1. The lowest int is written as a difference because 2147483648 does
    // not fit an int, and its negation would be a narrowing in the braces.
    const struct { std::vector<std::string> arguments; double keVmaxCalc, angleTolerance; long maxData; std::array<int, 3> hkl0; int quiet; } cases[] = {
        {{"-k", "20keV"}, 20, 0.1, 250, {0, 0, 1}, 0},
        {{"-k", "20", "-k", "30"}, 30, 0.1, 250, {0, 0, 1}, 0}, // a later value replaces an earlier one
        {{"-k", " 1e1"}, 10, 0.1, 250, {0, 0, 1}, 0},
        {{"-a", "-0.2"}, -1, -0.2, 250, {0, 0, 1}, 0},
        {{"-n", "1e3"}, -1, 0.1, 1, {0, 0, 1}, 0},
        {{"-n", "-300"}, -1, 0.1, -300, {0, 0, 1}, 0},
        {{"-n", "9223372036854775807"}, -1, 0.1, 9223372036854775807L, {0, 0, 1}, 0},
        {{"-h", "1.9", "+2", "-2147483648"}, -1, 0.1, 250, {1, 2, -2147483647 - 1}, 0},
        {{"-q", "-Q"}, -1, 0.1, 250, {0, 0, 1}, 0},
        {{"-Q", "-q"}, -1, 0.1, 250, {0, 0, 1}, 1},
    };
    for (const auto& c : cases) {
        const CommandLine line = readArguments(c.arguments, false);
        // A refused line leaves nothing worth comparing, so the test stops here and shows the
        // message.
        ASSERT_EQ(line.status, 0) << describe(c.arguments) << line.messages;
        EXPECT_EQ(line.messages, "") << describe(c.arguments);
        EXPECT_EQ(line.run.keVmaxCalc, c.keVmaxCalc) << describe(c.arguments);
        EXPECT_EQ(line.run.angleTolerance, c.angleTolerance) << describe(c.arguments);
        EXPECT_EQ(line.run.maxData, c.maxData) << describe(c.arguments);
        EXPECT_EQ(line.run.hkl0, c.hkl0) << describe(c.arguments);
        EXPECT_EQ(line.run.quiet, c.quiet) << describe(c.arguments);
    }
}

TEST(CommandLine, RefusedSwitchesAndValues)
{
    // One slash and 255 letters make 256 characters, one more than a name may have; cutting off
    // the last one gives the longest accepted name.
    const std::string longName = "/" + std::string(255, 'n');
    // The angle limit comes from multiplying by pi before dividing by 180: 5.8e307 times pi is
    // about 1.82e308, above the largest double of about 1.80e308, although the radians themselves
    // would fit. The integers refused lie one beyond the range of int for -h and of a 64-bit long
    // for -n. Misspelled words in the messages are part of the expected text, which is compared
    // character by character.
    const struct { std::vector<std::string> arguments; std::string message; } cases[] = {
        {{"-i"}, "-i not follwed by a argument with the input file name \n"},
        {{"-i", ""}, "-i cannot read name of input file from argv[i]=''\n"},
        {{"-i", "/nonexistent/params.txt"}, "Can't open file '/nonexistent/params.txt'\n"},
        {{"-f"}, "-f not follwed by a argument with the peak file name \n"},
        {{"-f", ""}, "-f cannot read name of data file from argv[i]=''\n"},
        {{"-o"}, "-o not follwed by a argument with the output file name \n"},
        {{"-o", ""}, "-o cannot read name of output file from argv[i]=''\n"},
        {{"-k"}, "-k not follwed by a argument with the energy\n"},
        {{"-k", "-t", "30"}, "-k cannot interpret argv[i]='-t' as a number\n"}, // the value is taken whatever it looks like
        {{"-k", "keV"}, "-k cannot interpret argv[i]='keV' as a number\n"},
        {{"-t"}, "-t not follwed by a argument with the energy\n"},
        {{"-t", ""}, "-t cannot interpret argv[i]='' as a number\n"},
        {{"-a"}, "-a not follwed by a argument with the angleTolerance\n"},
        {{"-a", "x"}, "-a cannot interpret argv[i]='x' as a number\n"},
        {{"-c"}, "-c not follwed by a argument with the cone angle\n"},
        {{"-c", "deg"}, "-c cannot interpret argv[i]='deg' as a number\n"},
        {{"-h", "1", "1"}, "-h not follwed by 3 arguments with the preferred central hkl\n"},
        {{"-h", "x", "1", "1"}, "-h h cannot interpret argv[i]='x' as a number\n"},
        {{"-h", "1", "k", "1"}, "-h k cannot interpret argv[i]='k' as a number\n"},
        {{"-h", "1", "1", ""}, "-h l cannot interpret argv[i]='' as a number\n"},
        {{"-n"}, "-n not follwed by a argument with the max number of data points\n"},
        {{"-n", "many"}, "-n cannot interpret argv[i]='many' as a number\n"},
        // numbers that are not finite, and integers beyond their type
        {{"-k", "nan"}, "-k cannot interpret argv[i]='nan' as a number\n"},
        {{"-t", "inf"}, "-t cannot interpret argv[i]='inf' as a number\n"},
        {{"-a", "1e999"}, "-a cannot interpret argv[i]='1e999' as a number\n"},
        {{"-c", "-infinity"}, "-c cannot interpret argv[i]='-infinity' as a number\n"},
        // angles whose radians overflow: degrees times pi beyond the largest double
        {{"-a", "1e308"}, "-a cannot interpret argv[i]='1e308' as a number\n"},
        {{"-c", "5.8e307"}, "-c cannot interpret argv[i]='5.8e307' as a number\n"},
        {{"-c", "-1e308"}, "-c cannot interpret argv[i]='-1e308' as a number\n"},
        {{"-h", "2147483648", "1", "1"}, "-h h cannot interpret argv[i]='2147483648' as a number\n"},
        {{"-h", "1", "-2147483649", "1"}, "-h k cannot interpret argv[i]='-2147483649' as a number\n"},
        {{"-n", "9223372036854775808"}, "-n cannot interpret argv[i]='9223372036854775808' as a number\n"},
        // names beyond 255 characters
        {{"-f", longName}, "-f name '" + longName + "' is longer than 255 characters\n"},
        {{"-o", longName}, "-o name '" + longName + "' is longer than 255 characters\n"},
        {{"-i", longName}, "-i name '" + longName + "' is longer than 255 characters\n"},
    };
    for (const auto& c : cases) {
        const CommandLine line = readArguments(c.arguments);
        EXPECT_EQ(line.status, 1) << describe(c.arguments);
        // The specific message comes first and the whole table after it. Comparing the complete
        // text also shows that nothing else was written, such as a second message for a later
        // argument.
        EXPECT_EQ(line.messages, c.message + helpText()) << describe(c.arguments);
    }
    // A name of exactly 255 characters is accepted.
    EXPECT_EQ(readArguments({"-f", longName.substr(0, 255)}).status, 0);
}

TEST(CommandLine, EnergyLimitsAndAngles)
{
    // Both energies count as given from 4 keV up. Below that the calculation energy becomes 16, so
    // 3.999 gives 16 while 4 stays 4, and the test energy becomes the calculation energy times the
    // square root of 2: "-k 20 -t 3" gives about 28.28. A given test energy may lie below the
    // calculation energy, as in 25 against 30.
    const struct { std::vector<std::string> arguments; double keVmaxCalc, keVmaxTest; } cases[] = {
        {{"-q"}, 16, 16 * sqrt2},
        {{"-k", "2"}, 16, 16 * sqrt2},
        {{"-k", "4"}, 4, 4 * sqrt2},
        {{"-k", "3.999"}, 16, 16 * sqrt2},
        {{"-k", "20"}, 20, 20 * sqrt2},
        {{"-k", "20", "-t", "3"}, 20, 20 * sqrt2},
        {{"-t", "4"}, 16, 4},
        {{"-k", "30", "-t", "25"}, 30, 25},
    };
    for (const auto& c : cases) {
        const CommandLine line = readArguments(c.arguments);
        ASSERT_EQ(line.status, 0) << describe(c.arguments);
        EXPECT_EQ(line.run.keVmaxCalc, c.keVmaxCalc) << describe(c.arguments);
        EXPECT_EQ(line.run.keVmaxTest, c.keVmaxTest) << describe(c.arguments);
    }
    // A switch is needed to see the defaults, since an empty command line ends with the help
    // table; -Q leaves the default of 0 for quiet unchanged.
    const CommandLine defaults = readArguments({"-Q"});
    EXPECT_EQ(defaults.run.angleTolerance, 0.1 * M_PI / 180.0);
    EXPECT_EQ(defaults.run.cone, 72.0 * M_PI / 180.0);
    // Settling takes the magnitude of both angles, so -0.2 and 0.2 degrees give the same
    // tolerance.
    const CommandLine negative = readArguments({"-a", "-0.2", "-c", "-72"});
    EXPECT_EQ(negative.run.angleTolerance, 0.2 * M_PI / 180.0);
    EXPECT_EQ(negative.run.cone, 72.0 * M_PI / 180.0);
    // The largest angles accepted stay finite in radians, and in degrees again.
    const CommandLine huge = readArguments({"-a", "5.7e307", "-c", "-5.7e307"});
    // 5.7e307 times pi is about 1.79e308, just under the largest double, so this value passes
    // where 5.8e307 is refused.
    ASSERT_EQ(huge.status, 0) << huge.messages;
    EXPECT_EQ(huge.run.angleTolerance, 5.7e307 * M_PI / 180.0);
    EXPECT_EQ(huge.run.cone, 5.7e307 * M_PI / 180.0);
    // The factor in brackets is formed first, about 57.3, so the way back to degrees has no
    // intermediate value larger than the result of 5.7e307.
    EXPECT_TRUE(std::isfinite(huge.run.cone * (180.0 / M_PI)));
}

TEST(CommandLine, QuietRunsWriteToTheNullDevice)
{
    // Both steps are called directly here, because readArguments puts fout back to stdout before
    // it returns and the stream could no longer be examined.
    for (const auto& [arguments, quiet] : {std::pair{std::vector<std::string>{"-q"}, true}, std::pair{std::vector<std::string>{"-q", "-Q"}, false}}) {
        std::vector<const char*> argv = {"program"};
        for (const std::string& argument : arguments)
            argv.push_back(argument.c_str());
        runParameters run;
        ASSERT_EQ(readCommandLine(int(argv.size()), argv.data(), help, run), 0);
        ASSERT_EQ(settleRunParameters(run, help), 0);
        struct stat opened, nullDevice;
        ASSERT_EQ(fstat(fileno(fout), &opened), 0);
        ASSERT_EQ(stat("/dev/null", &nullDevice), 0);
        // The device number of a special file tells which device it is, so equality shows that the
        // open stream really leads to the null device and is not merely some stream other than
        // stdout.
        EXPECT_EQ(opened.st_rdev == nullDevice.st_rdev, quiet);
        EXPECT_EQ(fout != stdout, quiet);
        // Undone inside the loop, so that the second pass, which expects stdout, does not start
        // from the null device of the first.
        if (fout != stdout)
            std::fclose(fout);
        fout = stdout;
    }
}

// A peak-file name qualifies in two ways. "Peaks.txt" is replaced by "Index.txt", the part before
// it kept and the part after it dropped: "/d/W7_Peaks.txt.old" gives "/d/W7_Index.txt". Failing
// that, the text between "xyTOkq_" and the next dot gets ".txt", and the folder is lost:
// "/d/xyTOkq_run.3.dat" gives "run.txt". When a name holds both, "Peaks.txt" wins. Without -f the
// default "xyTOkq_Si.txt" applies, hence "Si.txt".
TEST(CommandLine, DerivedOutputNames)
{
    // orvane names the index file after any peak-file name that qualifies, replacing what it was
    // given; tessik only when it was given no name or a one-character one, and then uses
    // "tessikOut.txt" when the peak-file name does not qualify.
    const struct { std::vector<std::string> arguments; const char* orvane; const char* tessik; } cases[] = {
        {{"-Q"}, "Si.txt", "Si.txt"},
        {{"-o", "results.txt"}, "Si.txt", "results.txt"},
        {{"-o", "x"}, "Si.txt", "Si.txt"},
        {{"-o", "x", "-f", "run.dat"}, "x", "x"},
        {{"-f", "run.dat"}, "orvaneOut.txt", "tessikOut.txt"},
        {{"-f", "run.dat", "-o", "mine.txt"}, "mine.txt", "mine.txt"},
        {{"-f", "/d/W7_Peaks.txt.old"}, "/d/W7_Index.txt", "/d/W7_Index.txt"},
        {{"-f", "/d/W7_Peaks.txt.old", "-o", "mine.txt"}, "/d/W7_Index.txt", "mine.txt"},
        {{"-f", "/d/xyTOkq_run.3.dat"}, "run.txt", "run.txt"},
        {{"-f", "xyTOkq_abc"}, "abc.txt", "abc.txt"},
        {{"-f", "xyTOkq_Peaks.txt"}, "xyTOkq_Index.txt", "xyTOkq_Index.txt"},
        {{"-f", "/d/Peaks.txtxyTOkq_a.b"}, "/d/Index.txt", "/d/Index.txt"},
    };
    // A one-character name gives way in tessik only to a derived one: "-o x" becomes "Si.txt" with
    // the default peak file, but stays "x" with "run.dat", which does not qualify.
    for (const auto& c : cases) {
        const CommandLine line = readArguments(c.arguments);
        ASSERT_EQ(line.status, 0) << describe(c.arguments);
        EXPECT_EQ(line.run.out, forTessik ? c.tessik : c.orvane) << describe(c.arguments);
    }
}

TEST(CommandLine, DerivedNamesWithAFolder)
{
    const std::string folder = testFolder();
    const std::string file = writeFile("params.txt", typeLine + "$defaultFolder " + folder + "\n");
    // The default peak-file name takes the folder in its derived name, never in its own.
    const CommandLine fromDefault = readArguments({"-i", file});
    // The peak-file name was set before the file brought in the folder, so it stays bare; the
    // output name is derived during settling, when the folder is known.
    ASSERT_EQ(fromDefault.status, 0) << fromDefault.messages;
    EXPECT_EQ(fromDefault.run.fname, "xyTOkq_Si.txt");
    EXPECT_EQ(fromDefault.run.out, folder + "Si.txt");
    // The folder of the peak-file name itself is not kept: the folder in force takes its place.
    EXPECT_EQ(readArguments({"-i", file, "-f", "/elsewhere/xyTOkq_Ge.txt"}).run.out, folder + "Ge.txt");
    // "tessikOut.txt" has no folder in front.
    EXPECT_EQ(readArguments({"-i", file, "-f", "/run.dat"}).run.out, forTessik ? "tessikOut.txt" : "orvaneOut.txt");

    // A derived name is held to 255 characters too.
    const std::string longStem = std::string(250 - folder.size(), 's');
    // Folder and stem make 250 characters together, and ".txt" brings the derived name to 254.
    // This needs a test folder shorter than 250 characters, or the unsigned subtraction for the
    // stem would wrap. The leading slash keeps the folder off the peak-file name, which therefore
    // stays within its own limit.
    const CommandLine fits = readArguments({"-i", file, "-f", "/xyTOkq_" + longStem});
    EXPECT_EQ(fits.status, 0);
    EXPECT_EQ(fits.run.out.size(), 254u);
    // Two more letters make 256, one too many. The refusal comes from settling, after the
    // arguments themselves were accepted, and still prints the help table.
    const CommandLine tooLong = readArguments({"-i", file, "-f", "/xyTOkq_" + longStem + "ss"});
    EXPECT_EQ(tooLong.status, 1);
    EXPECT_EQ(tooLong.messages, "derived output file name '" + folder + longStem + "ss.txt' is longer than 255 characters\n" + helpText());
}

TEST(ParameterFile, TagsAndTheirValues)
{
    // Tags are separated from their values by a space or a tab, and a "//" comment behind a value
    // is not part of it. The second "$cone" is there to be ignored.
    const std::string file = writeFile("params.txt", typeLine +
                                                         "// comment lines and blank lines are passed over\n\n"
                                                         "$keVmaxCalc 22.5 // keV\n"
                                                         "$keVmaxTest\t30\n"
                                                         "$quiet 0\n"
                                                         "$cone 40\n"
                                                         "$angleTolerance 0.25\n"
                                                         "$maxData 100\n"
                                                         "$inFile /data/W1_Peaks.txt\n"
                                                         "$outFile /data/out.txt\n"
                                                         "$hkl 1 1 1 // toward the detector centre\n"
                                                         "$cone 50\n");
    const CommandLine line = readArguments({"-i", file}, false);
    ASSERT_EQ(line.status, 0) << line.messages;
    EXPECT_EQ(line.run.keVmaxCalc, 22.5);
    EXPECT_EQ(line.run.keVmaxTest, 30.0);
    EXPECT_EQ(line.run.quiet, 0);
    EXPECT_EQ(line.run.cone, 40.0); // the first line of a tag wins
    // A quarter is exact in single precision, so both expectations are the same number here; 0.1
    // in the next test is a value where they part.
    EXPECT_EQ(line.run.angleTolerance, forTessik ? double(0.25f) : 0.25);
    EXPECT_EQ(line.run.maxData, 100);
    EXPECT_EQ(line.run.fname, "/data/W1_Peaks.txt");
    EXPECT_EQ(line.run.out, "/data/out.txt");
    EXPECT_EQ(line.run.hkl0, (std::array<int, 3>{1, 1, 1}));
}

TEST(ParameterFile, NumbersOfTheTags)
{
    // Text that begins with no number reads as 0; integers are truncated toward zero; tessik reads
    // through single precision and counts the magnitude of "$maxData".
    const struct { const char* tags; double keVmaxCalc, angleTolerance; int quiet; long maxData; } cases[] = {
        {"$keVmaxCalc abc\n", 0, 0.1, 0, 250},
        {"$keVmaxCalc\n", 0, 0.1, 0, 250},
        {"$quiet 0.9\n", -1, 0.1, 0, 250},
        {"$quiet -1\n", -1, 0.1, -1, 250},
        {"$maxData 99.9\n", -1, 0.1, 0, 99},
        {"$maxData -300\n", -1, 0.1, 0, forTessik ? 300 : -300},
        {"$maxData 1e3\n", -1, 0.1, 0, 1000},
        {"$maxData\n", -1, 0.1, 0, 0},
        {"$angleTolerance 0.1\n", -1, forTessik ? double(0.1f) : 0.1, 0, 250},
        {"$angleTolerance 1e-50\n", -1, forTessik ? 0.0 : 1e-50, 0, 250},
    };
    // "$maxData 1e3" gives 1000, as a tag's integer is read as a floating-point number and then
    // truncated, whereas "-n 1e3" gives 1. A tag without a value still counts as present:
    // "$maxData" alone replaces the default 250 by 0. The value 1e-50 lies below the smallest
    // single-precision number and becomes 0 in tessik.
    for (const auto& c : cases) {
        const CommandLine line = readArguments({"-i", writeFile("params.txt", typeLine + c.tags)}, false);
        ASSERT_EQ(line.status, 0) << c.tags << line.messages;
        EXPECT_EQ(line.run.keVmaxCalc, c.keVmaxCalc) << c.tags;
        EXPECT_EQ(line.run.angleTolerance, c.angleTolerance) << c.tags;
        EXPECT_EQ(line.run.quiet, c.quiet) << c.tags;
        EXPECT_EQ(line.run.maxData, c.maxData) << c.tags;
    }
    // "$keVmaxCalc abc" is 0 and so becomes 16.
    EXPECT_EQ(readArguments({"-i", writeFile("params.txt", typeLine + "$keVmaxCalc abc\n")}).run.keVmaxCalc, 16.0);
    // The single-precision value exceeds the double nearest to 0.1 by about 1.5e-9.
    if (forTessik) {
        EXPECT_NEAR(double(0.1f) - 0.1, 1.49e-9, 1e-11);
    }
}

TEST(ParameterFile, RefusedTags)
{
    // An empty message marks a case that is accepted. The last two rows turn on single precision:
    // 1e39 exceeds its largest value of about 3.4e38, and 2147483647.9 rounds up to 2147483648,
    // one beyond int, whereas in double precision it truncates to 2147483647. A comment is removed
    // before the value is judged, so "$inFile // none" is reported as an empty name.
    const struct { const char* tags; std::string message; } cases[] = {
        {"$hkl 1,1,1\n", "$hkl cannot interpret '1,1,1' as a three numbers\n"},
        {"$hkl 1 1\n", "$hkl cannot interpret '1 1' as a three numbers\n"},
        {"$hkl\n", "$hkl cannot interpret '' as a three numbers\n"},
        {"$hkl 1 1 2147483648\n", "$hkl cannot interpret '1 1 2147483648' as a three numbers\n"},
        {"$defaultFolder\n", "$defaultFolder cannot read name of default folder from ''\n"},
        {"$inFile // none\n", "$inFile cannot read name of data file from ''\n"},
        {"$outFile\t\n", "$outFile cannot read name of output file from ''\n"},
        // numbers that are not finite, and integers beyond their type
        {"$keVmaxCalc nan\n", "$keVmaxCalc cannot interpret 'nan' as a number\n"},
        {"$keVmaxTest -inf\n", "$keVmaxTest cannot interpret '-inf' as a number\n"},
        {"$cone 1e999\n", "$cone cannot interpret '1e999' as a number\n"},
        {"$angleTolerance infinity\n", "$angleTolerance cannot interpret 'infinity' as a number\n"},
        {"$cone 1e308\n", "$cone cannot interpret '1e308' as a number\n"},
        {"$angleTolerance -6e307\n", "$angleTolerance cannot interpret '-6e307' as a number\n"},
        {"$quiet 1e10\n", "$quiet cannot interpret '1e10' as a number\n"},
        {"$quiet nan\n", "$quiet cannot interpret 'nan' as a number\n"},
        {"$maxData 1e19\n", "$maxData cannot interpret '1e19' as a number\n"},
        {"$maxData -1e19\n", "$maxData cannot interpret '-1e19' as a number\n"},
        {"$maxData inf\n", "$maxData cannot interpret 'inf' as a number\n"},
        // beyond single precision in tessik only
        {"$cone 1e39\n", forTessik ? "$cone cannot interpret '1e39' as a number\n" : ""},
        {"$quiet 2147483647.9\n", forTessik ? "$quiet cannot interpret '2147483647.9' as a number\n" : ""},
    };
    for (const auto& c : cases) {
        // A refusal ends the run although a later switch would have replaced the value.
        const CommandLine line = readArguments({"-i", writeFile("params.txt", typeLine + c.tags), "-h", "0", "0", "1", "-f", "x", "-o", "y", "-k", "20", "-c", "7"}, false);
        // Accepted cases must also leave standard error empty, so both outcomes are checked
        // through the same two comparisons.
        EXPECT_EQ(line.status, c.message.empty() ? 0 : 1) << c.tags;
        EXPECT_EQ(line.messages, c.message.empty() ? "" : c.message + helpText()) << c.tags;
    }
}

TEST(ParameterFile, FileType)
{
    // orvane: a line holding "$OrvaneInputFile" anywhere; tessik: the first line names the type.
    const struct { std::string text; bool orvane, tessik; } cases[] = {
        {"$OrvaneInputFile\n$cone 5\n", true, false},
        {"// parameters\n$cone 5\n$OrvaneInputFile // the type\n", true, false},
        {"$OrvaneInputFileX\n", false, false},
        {" $OrvaneInputFile\n", false, false},
        {"$tessikInputFile\n$cone 5\n", false, true},
        {"$filetype\ttessikInputFile\n$cone 5\n", false, true},
        {"// parameters\n$tessikInputFile\n", false, false},
        {"$cone 5\n", false, false},
        {"", false, false},
    };
    // The tag must start its line and end where the name ends: a leading space or an added X makes
    // it something else. tessik also accepts "$filetype" with the type as its value, but not a
    // comment line ahead of the type.
    for (const auto& c : cases) {
        const std::string file = writeFile("params.txt", c.text);
        const CommandLine line = readArguments({"-i", file}, false);
        const bool accepted = forTessik ? c.tessik : c.orvane;
        EXPECT_EQ(line.status, accepted ? 0 : 1) << c.text;
        const std::string refusal = forTessik ? "file '" + file + "' is not an tessik input file\n" : "file '" + file + "' is not an Orvane input file\n";
        EXPECT_EQ(line.messages, accepted ? "" : refusal + helpText()) << c.text;
        if (accepted) {
            // The default cone is 72, so 5 shows that the tags were read, including the one that
            // stands before the type line in orvane's second case.
            EXPECT_EQ(line.run.cone, 5.0) << c.text;
        }
    }
}

TEST(ParameterFile, FolderRuleAndItsTiming)
{
    const std::string folder = testFolder();
    // "$defaultFolder" after "$inFile" in the same file still applies to it; an absolute name
    // stands as given; a folder without "/" at its end is joined as it is.
    const std::string params = writeFile("params.txt", typeLine + "$inFile run_Peaks.txt\n$outFile /abs/out.txt\n$defaultFolder " + folder + "\n");
    // The folder is joined to the names once the tags of the file are known, so the order of the
    // lines within it does not matter. Between switches the order does matter, as the cases below
    // show.
    const CommandLine own = readArguments({"-i", params}, false);
    ASSERT_EQ(own.status, 0) << own.messages;
    EXPECT_EQ(own.run.fname, folder + "run_Peaks.txt");
    EXPECT_EQ(own.run.out, "/abs/out.txt");
    EXPECT_EQ(own.run.defaultFolder, folder);

    // A name set before the folder keeps it, and so does a default name; the same switch after it
    // gets the folder, and so does a later -i.
    const std::string folderOnly = writeFile("folder.txt", typeLine + "$defaultFolder /somewhere/\n");
    const CommandLine kept = readArguments({"-f", "run.txt", "-i", folderOnly}, false);
    ASSERT_EQ(kept.status, 0) << kept.messages;
    EXPECT_EQ(kept.run.fname, "run.txt");
    // Without settling, tessik's output name is still empty and is filled in later, while orvane
    // starts from a default name; neither has the folder in front.
    EXPECT_EQ(kept.run.out, forTessik ? "" : "orvaneOut.txt");
    const CommandLine after = readArguments({"-i", folderOnly, "-f", "run.txt", "-o", "o.txt"}, false);
    EXPECT_EQ(after.run.fname, "/somewhere/run.txt");
    EXPECT_EQ(after.run.out, "/somewhere/o.txt");

    writeFile("second.txt", typeLine + "$cone 9\n");
    // "second.txt" is given without its folder and can be opened only because the first file set
    // "$defaultFolder" to the test's own folder; the cone of 9 shows that it was found.
    const CommandLine relative = readArguments({"-i", params, "-i", "second.txt", "-o", "o.txt"}, false);
    ASSERT_EQ(relative.status, 0) << relative.messages;
    EXPECT_EQ(relative.run.cone, 9.0);
    EXPECT_EQ(relative.run.out, folder + "o.txt");

    // No slash is supplied between the two parts, so "/data" and "a.txt" become one name in the
    // root folder.
    const CommandLine joined = readArguments({"-i", writeFile("joined.txt", typeLine + "$defaultFolder /data\n$inFile a.txt\n")}, false);
    EXPECT_EQ(joined.run.fname, "/dataa.txt");

    // The folder counts toward the 255 characters of a name (a tag's value holds at most 249).
    const std::string longFolder = "/" + std::string(247, 'f') + "/";
    // The folder has 249 characters, the most a tag's value can hold. Seven more make 256 and are
    // refused; the six of "abcdef" below make exactly 255 and pass.
    const CommandLine tooLong = readArguments({"-i", writeFile("long.txt", typeLine + "$defaultFolder " + longFolder + "\n$inFile abcdefg\n")}, false);
    EXPECT_EQ(tooLong.status, 1);
    EXPECT_EQ(tooLong.messages, "$inFile name '" + longFolder + "abcdefg' is longer than 255 characters\n" + helpText());
    const CommandLine fits = readArguments({"-i", writeFile("long.txt", typeLine + "$defaultFolder " + longFolder + "\n$outFile abcdef\n")}, false);
    EXPECT_EQ(fits.status, 0);
    EXPECT_EQ(fits.run.out, longFolder + "abcdef");
    // The length is checked before the file is opened: the folder does not exist, yet the message
    // speaks of the length and not of a file that cannot be opened.
    const CommandLine tooLongFile = readArguments({"-i", writeFile("long.txt", typeLine + "$defaultFolder " + longFolder + "\n"), "-i", "params.txt"}, false);
    EXPECT_EQ(tooLongFile.messages, "-i name '" + longFolder + "params.txt' is longer than 255 characters\n" + helpText());
}

TEST(ParameterFile, LaterSwitchesAndFilesOverride)
{
    // Switches and files act in the order of the command line, the later one winning, unlike
    // repeated tags within one file, where the first wins.
    const std::string first = writeFile("first.txt", typeLine + "$keVmaxCalc 20\n$cone 30\n$quiet 1\n$hkl 1 1 1\n");
    const std::string second = writeFile("second.txt", typeLine + "$cone 40\n$hkl 2 2 0\n");
    const CommandLine two = readArguments({"-i", first, "-i", second}, false);
    ASSERT_EQ(two.status, 0) << two.messages;
    // A tag missing from the second file leaves its field alone, so the energy and the quiet flag
    // of the first file survive.
    EXPECT_EQ(two.run.keVmaxCalc, 20.0);
    EXPECT_EQ(two.run.cone, 40.0);
    EXPECT_EQ(two.run.hkl0, (std::array<int, 3>{2, 2, 0}));
    EXPECT_EQ(two.run.quiet, 1);

    const CommandLine switches = readArguments({"-i", first, "-k", "25", "-Q"}, false);
    EXPECT_EQ(switches.run.keVmaxCalc, 25.0);
    EXPECT_EQ(switches.run.quiet, 0);
    // The same switches placed before the file lose to it, which shows that switches have no
    // priority of their own.
    const CommandLine file = readArguments({"-k", "25", "-Q", "-i", first}, false);
    EXPECT_EQ(file.run.keVmaxCalc, 20.0);
    EXPECT_EQ(file.run.quiet, 1);
}

// The tags come from one pass over the file: a pipe gives what the file gives.
TEST(ParameterFile, APipeReadsLikeTheFile)
{
    const std::string text = typeLine + "$keVmaxCalc 20\n$cone 9\n$defaultFolder /d/\n$inFile a.txt\n$outFile b.txt\n$hkl 1 1 0\n$maxData 99\n";
    const CommandLine fromFile = readArguments({"-i", writeFile("params.txt", text)}, false);
    // The object must outlive the reading, since its destructor closes the descriptor that the
    // path refers to. The path is absolute, and its text can be taken once, so each reading would
    // need a pipe of its own.
    const pipeWithText pipe(text);
    const CommandLine fromPipe = readArguments({"-i", pipe.path}, false);
    ASSERT_EQ(fromFile.status, 0) << fromFile.messages;
    EXPECT_EQ(fromPipe.status, 0) << fromPipe.messages;
    EXPECT_EQ(fromPipe.messages, "");
    EXPECT_EQ(fromPipe.run.keVmaxCalc, fromFile.run.keVmaxCalc);
    EXPECT_EQ(fromPipe.run.cone, fromFile.run.cone);
    // Names are compared with fixed text and not with the file's run, so a mistake common to both
    // readings would show as well.
    EXPECT_EQ(fromPipe.run.defaultFolder, "/d/");
    EXPECT_EQ(fromPipe.run.fname, "/d/a.txt");
    EXPECT_EQ(fromPipe.run.out, "/d/b.txt");
    EXPECT_EQ(fromPipe.run.hkl0, (std::array<int, 3>{1, 1, 0}));
    EXPECT_EQ(fromPipe.run.maxData, 99);
}

// A file beyond the limit (an endless device is one) is refused like one that cannot be opened.
TEST(ParameterFile, InputsBeyondTheLimitAreRefused)
{
    const std::string oversized = writeFile("oversized.txt", typeLine + "$cone 9\n");
    // Grows the file with zero bytes to one byte above the limit. The valid type line and tag at
    // its start leave the size as the one reason for the refusal.
    std::filesystem::resize_file(oversized, maxInputBytes + 1);
    const CommandLine line = readArguments({"-i", oversized, "-c", "7"}, false);
    EXPECT_EQ(line.status, 1);
    EXPECT_EQ(line.messages, "file '" + oversized + "' is larger than 64 MiB, far beyond any peak or parameter file\n" + helpText());
}

} // namespace

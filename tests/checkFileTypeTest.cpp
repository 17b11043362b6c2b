/*
 * Runs the file-type checks of both builds over tables of cases, one loop per table comparing the
 * returned 0 or 1 with the row's expected value. With CRYSTAL_TESSIK defined, checkFileType takes
 * the line itself, so one table covers it. Otherwise checkFileTypeLine takes the line and
 * checkFileType takes a path, so a second table writes its contents to temporary files first. The
 * limits on name length, name count and line length are approached from both sides with strings of
 * counted length.
 */
#include "crystal/checkFileType.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#ifndef CRYSTAL_TESSIK
#include <cstdio>
#include <cstdlib>
#include <optional>
#endif

namespace {

using namespace std::string_literals;

// A row of the line tables. The description goes into the failure message, while line and typeList
// are std::string so that a row can carry a zero byte in the middle.
struct Case {
    std::string what;
    std::string line;
    std::string typeList;
    int result;
};

std::string pad(std::size_t n, char c = ' ')
{
    // The parentheses pick the constructor that takes a count and a character; braces would ask
    // for a list of characters instead.
    return std::string(n, c);
}

#ifdef CRYSTAL_TESSIK

TEST(CheckFileType, Cases)
{
    // Ends as "n0,n1,...,n99,", exactly 100 names with a trailing comma, so whatever is appended
    // becomes name 101. PeaksFile is ignored there, and 300 characters there spoil nothing,
    // although 251 characters within the first hundred names do.
    std::string hundredNames;
    for (int i = 0; i < 100; ++i)
        hundredNames += "n" + std::to_string(i) + ",";
    // The s suffix on a literal with \0 keeps the bytes after the zero; without it the string
    // would end there and the row would test plain "$Peaks". A hex escape runs on as long as hex
    // digits follow, so \xa0 may stand directly before the P of PeaksFile but could not stand
    // before a letter from A to F.
    const std::vector<Case> cases = {
        {"type after the dollar", "$PeaksFile", "PeaksFile", 1},
        {"with its line end", "$PeaksFile\r\n", "PeaksFile", 1},
        {"other words after the type", "$PeaksFile made by hand", "PeaksFile", 1},
        {"comma after the type", "$PeaksFile,x", "PeaksFile", 0},
        {"longer type", "$PeaksFileX", "PeaksFile", 0},
        {"second name of the list", "$PeaksFile", "IndexFile;PeaksFile", 1},
        {"empty names drop out", "$PeaksFile", ",;,PeaksFile;", 1},
        {"no name", "$PeaksFile", ",;", 0},
        {"empty list", "$PeaksFile", "", 0},
        {"filetype line", "$filetype PeaksFile", "PeaksFile", 1},
        {"filetype line with tabs", "$filetype\t\tIndexFile", "IndexFile", 1},
        {"second word spoils", "$filetype PeaksFile extra", "PeaksFile", 0},
        {"pieces at semicolons", "$filetype PeaksFile;IndexFile", "IndexFile", 1},
        {"pieces at commas", "$filetype PeaksFile,IndexFile", "IndexFile", 1},
        {"blank after a semicolon spoils", "$filetype PeaksFile; IndexFile", "IndexFile", 0},
        {"separators around the types", "$filetype ;, PeaksFile;;", "PeaksFile", 1},
        {"comment and line end", "$filetype PeaksFile // written by hand \r\n", "PeaksFile", 1},
        {"filetype alone", "$filetype", "PeaksFile", 0},
        {"filetype and blanks", "$filetype \t ;", "PeaksFile", 0},
        {"character after filetype not tested", "$filetypePeaksFile", "PeaksFile", 1},
        {"no dollar", "PeaksFile", "PeaksFile", 0},
        {"blank before the dollar", " $PeaksFile", "PeaksFile", 0},
        {"other letter case", "$peaksfile", "PeaksFile", 0},
        {"name of 250 characters", "$" + pad(250, 'a'), pad(250, 'a'), 1},
        {"name of 251 characters spoils the list", "$PeaksFile", "PeaksFile," + pad(251, 'a'), 0},
        {"pieces compared over 250 characters", "$filetype " + pad(260, 'a'), pad(250, 'a'), 1},
        {"names beyond the hundredth ignored", "$PeaksFile", hundredNames + "PeaksFile", 0},
        {"hundredth name counts", "$n99", hundredNames + pad(300, 'a'), 1},
        {"zero byte ends the line", "$Peaks\0File"s, "Peaks", 1},
        {"UTF-8 letter continues the type", "$caf\xc3\xa9", "caf", 0},
        {"UTF-8 type on a filetype line", "$filetype caf\xc3\xa9", "caf\xc3\xa9", 1},
        {"high byte is no blank to skip", "$filetype \xa0PeaksFile", "PeaksFile", 0},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all failing rows by their
    // description.
    for (const Case& c : cases)
        EXPECT_EQ(checkFileType(c.line, c.typeList), c.result) << c.what;
}

#else

// There is no blank after the comma on purpose of the matching rule: the row "blank after the
// comma" shows that a blank there keeps the second name from being found.
const std::string bothTypes = "IndexFile,PeaksFile";

TEST(CheckFileTypeLine, Cases)
{
    // 127 times "x," and then "A,B" put A at place 128 and B at place 129, one on either side of
    // the number of items that count.
    std::string items128;
    for (int i = 0; i < 127; ++i)
        items128 += "x,";
    items128 += "A,B";
    // Three characters longer than the 127 to which an item is cut: a word of 127 letters matches
    // the cut item, while the full 130 letters do not.
    const std::string longItem = pad(130, 'a');
    // The line limit is met exactly: "$filetype" has 9 characters and PeaksFile has 9, so 1004
    // blanks give 9 + 1004 + 9 = 1022 and the type still fits. With 1005 blanks its last letter is
    // character 1023 and is lost.
    const std::vector<Case> cases = {
        {"type after the dollar", "$PeaksFile", bothTypes, 1},
        {"filetype line", "$filetype\t\tIndexFile", bothTypes, 1},
        {"blank after the comma", "$PeaksFile", "IndexFile, PeaksFile", 0},
        {"first item still counts", "$IndexFile", "IndexFile, PeaksFile", 1},
        {"last item of one character", "$filetype x", "IndexFile,x", 1},
        {"dollar alone", "$", bothTypes, 0},
        {"empty line", "", bothTypes, 0},
        {"comment line", "//PeaksFile", bothTypes, 0},
        {"filetype alone", "$filetype", bothTypes, 0},
        {"empty list", "$PeaksFile", "", 0},
        {"filetype with several types and comment", "$filetype\tIndexFile, PeaksFile // by hand", "PeaksFile", 1},
        {"type followed by words", "$PeaksFile and more", "PeaksFile", 1},
        {"type split by a blank", "$Peaks File", "PeaksFile", 0},
        {"other letter case", "$peaksfile", "PeaksFile", 0},
        {"blank before the dollar", " $PeaksFile", "PeaksFile", 0},
        {"line end", "$PeaksFile\r\n", "PeaksFile", 1},
        {"only the first line", "$filetype IndexFile\nPeaksFile", "PeaksFile", 0},
        {"semicolon separates", "$PeaksFile;x", "PeaksFile", 1},
        {"comma after another type", "$PeaksFile,IndexFile", "IndexFile", 0},
        {"type inside the comment", "$filetype //PeaksFile", "PeaksFile", 0},
        {"items cut to 127 characters", "$" + pad(127, 'a'), longItem, 1},
        {"word longer than the cut item", "$" + longItem, longItem, 0},
        {"128th item counts", "$A", items128, 1},
        {"129th item ignored", "$B", items128, 0},
        {"type within 1022 characters", "$filetype" + pad(1004) + "PeaksFile", "PeaksFile", 1},
        {"type cut at 1022 characters", "$filetype" + pad(1005) + "PeaksFile", "PeaksFile", 0},
        {"empty item names a lone dollar", "$ PeaksFile", "A,,B", 1},
        {"zero byte ends the line", "$Peaks\0File"s, "Peaks", 1},
        {"zero byte ends the list", "$Other", "PeaksFile\0,Other"s, 0},
        {"UTF-8 type", "$filetype caf\xc3\xa9", "caf\xc3\xa9", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkFileTypeLine(c.line, c.typeList), c.result) << c.what;
}

// A file of its own for each case: other builds may run this test at the same time.
std::string writeTempFile(const std::string& content)
{
    std::string path = testing::TempDir() + "checkFileTypeXXXXXX";
    // mkstemp overwrites the six X in place and creates the file in the same step, which is why it
    // needs the writable buffer of path.
    const int descriptor = mkstemp(path.data());
    // The stream takes over the descriptor, so the fclose below closes both.
    std::FILE* file = descriptor < 0 ? nullptr : fdopen(descriptor, "wb");
    if (!file) {
        // ADD_FAILURE records the failure without ending the test; the caller still gets a path
        // and goes on with its case.
        ADD_FAILURE() << "cannot write a temporary file";
        return path;
    }
    // The length comes from the string, so zero bytes inside the content reach the file too.
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
    return path;
}

TEST(CheckFileType, Cases)
{
    // A case writes its content to a fresh file, or names a path that holds no readable file.
    struct FileCase {
        std::string what;
        // No value means that path is used as it stands; an empty string is different and produces
        // an existing file of length 0.
        std::optional<std::string> content;
        std::string path;
        int result;
    };
    const std::vector<FileCase> cases = {
        {"peak file", "$filetype PeaksFile\n$lengthUnit Angstrom\n", "", 1},
        {"index file", "$IndexFile\n", "", 1},
        {"type only on the second line", "$Other\n$PeaksFile\n", "", 0},
        {"zero byte in the first line", "$Pea\0ksFile\n"s, "", 0},
        {"empty file", "", "", 0},
        {"missing path", std::nullopt, testing::TempDir() + "no such file", 0},
        {"empty path", std::nullopt, "", 0},
        {"directory", std::nullopt, testing::TempDir(), 0},
    };
    for (const FileCase& c : cases) {
        const std::string path = c.content ? writeTempFile(*c.content) : c.path;
        EXPECT_EQ(checkFileType(path, bothTypes), c.result) << c.what;
        // Rows without content name paths that were not created here, among them the temporary
        // directory itself, so they must not be removed.
        if (c.content)
            std::remove(path.c_str());
    }
}

#endif

} // namespace

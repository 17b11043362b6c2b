/*
 * Runs two lookups of "$name value" lines, one reading a file's content from a position and one
 * searching a text buffer, through tables of cases. Both return 0 for a found tag and 1 otherwise,
 * and share most rows; each test then adds rows for the limits of its own lookup. Values start as
 * "old", which tells a value left alone from one that was emptied. Only the file test compares
 * what is left to read afterwards.
 */
#include "crystal/readFiles.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

std::string pad(std::size_t n, char c = ' ')
{
    return std::string(n, c);
}

// What a lookup finds, and what it leaves in a value that held "old" before the call; rest is
// what a file reads after the lookup.
struct Case {
    std::string what;
    std::string text;
    std::string tagName;
    // Size of the value buffer including its terminator: 5 keeps at most four characters, so
    // "abcdefghij" becomes "abcd".
    std::size_t valueLen;
    int result;
    std::string value;
    std::string rest;
};

const std::string name120(120, 'n');
const std::string name121(121, 'n');

// Both lookups find the same values; an absent tag (result 1) empties the value of the file
// lookup, as listed here, while the buffer lookup leaves it.
std::vector<Case> commonCases()
{
    // The cut to valueLen comes first, then comment removal, then trimming: with 6, "ab//cdef" is
    // cut to "ab//c" and ends as "ab", but with 5, "abc//x" is cut to "abc/", where a single slash
    // is no comment. The s suffix keeps the zero byte in a name, which a plain literal would lose.
    // Splitting "\x02" "5" stops the hex escape from taking in the digit.
    return {
        {"value before a comment", "$maxData 300 // at most\n$x 1\n", "maxData", 250, 0, "300", "$x 1\n"},
        {"tag alone", "$maxData\n$x 1\n", "maxData", 250, 0, "", "$x 1\n"},
        {"tag with only a comment", "$maxData   // none\n", "maxData", 250, 0, "", ""},
        {"absent tag", "$cone 5\n", "maxData", 250, 1, "", ""},
        {"longer name is another tag", "$hklPrefer 1 1 1\n$hkl 0 0 1\n$x\n", "hkl", 250, 0, "0 0 1", "$x\n"},
        {"only the longer name", "$hklPrefer 1 1 1\n", "hkl", 250, 1, "", ""},
        {"first line wins", "$cone 20\n$cone 30\n", "cone", 250, 0, "20", "$cone 30\n"},
        {"value cut to the buffer", "$inFile abcdefghij\n", "inFile", 5, 0, "abcd", ""},
        {"cut value loses its comment", "$inFile ab//cdef\n", "inFile", 6, 0, "ab", ""},
        {"cut value is trimmed", "$inFile ab  cdef\n", "inFile", 5, 0, "ab", ""},
        {"comment split by the cut stays", "$inFile abc//x\n", "inFile", 5, 0, "abc/", ""},
        {"buffer of one holds nothing", "$inFile abc\n", "inFile", 1, 0, "", ""},
        {"carriage return trimmed", "$cone 5 \r\n$x\r\n", "cone", 250, 0, "5", "$x\r\n"},
        {"inner blanks stay", "$hkl 0\t0  1\n", "hkl", 250, 0, "0\t0  1", ""},
        {"control character ends the name", "$cone\x01\x02" "5\n", "cone", 250, 0, "5", ""},
        {"last line without newline", "$x 1\n$cone 7", "cone", 250, 0, "7", ""},
        {"tag at the very end", "$x 1\n$cone", "cone", 250, 0, "", ""},
        {"tag not at line start", " $cone 5\nx $cone 6\n", "cone", 250, 1, "", ""},
        {"case matters", "$Cone 5\n", "cone", 250, 1, "", ""},
        {"name of 120 characters", "$" + name120 + " v\n", name120, 250, 0, "v", ""},
        {"zero byte ends the name", "$cone 5\n", "cone\0x"s, 250, 0, "5", ""},
        {"UTF-8 value keeps its last letter", "$inFile /data/caf\xc3\xa9\n", "inFile", 250, 0, "/data/caf\xc3\xa9", ""},
        {"trailing high byte is no blank", "$inFile a\xa0\n", "inFile", 250, 0, "a\xa0", ""},
        {"value may begin with a high byte", "$inFile \xc3\xa9t\xc3\xa9\n", "inFile", 250, 0, "\xc3\xa9t\xc3\xa9", ""},
        {"UTF-8 name", "$caf\xc3\xa9 1\n", "caf\xc3\xa9", 250, 0, "1", ""},
        {"high byte continues the name", "$caf\xc3\xa9 1\n", "caf", 250, 1, "", ""},
    };
}

// Refused names leave the value in both lookups, and the file is not even rewound.
std::vector<Case> refusedNames()
{
    // The texts contain the refused names literally, so a lookup without the name check could find
    // them. Because an absent tag also returns 1, the untouched "old" is what shows the refusal in
    // the file lookup.
    return {
        {"empty name", "$ 1\n", "", 250, 1, "old", ""},
        {"name cut to nothing", "$ 1\n", "\0cone"s, 250, 1, "old", ""},
        {"name with a blank", "$max Data 1\n", "max Data", 250, 1, "old", ""},
        {"name with a tab", "$max\tData 1\n", "max\tData", 250, 1, "old", ""},
        {"name of 121 characters", "$" + name121 + " v\n", name121, 250, 1, "old", ""},
        {"blank after a UTF-8 letter", "$caf\xc3\xa9 x 1\n", "caf\xc3\xa9 x", 250, 1, "old", ""},
    };
}

// The lookup starts with the file standing at its end, as after writing it, so that a found tag
// shows where the file stands afterwards; rest is what the file reads from there.
struct FileResult {
    int result;
    std::string value;
    std::string rest;
};

FileResult lookUpInFile(const std::string& content, const std::string& tagName, std::size_t valueLen)
{
    FileResult found{0, "old", ""};
    // Passed in as the starting position and overwritten with the position after the lookup. If
    // the lookup leaves it alone, it stays at the end and rest is empty.
    std::size_t next = content.size();
    found.result = strFromTagFile(content, tagName, found.value, valueLen, &next);
    found.rest = content.substr(next);
    return found;
}

TEST(StrFromTagFile, Cases)
{
    std::vector<Case> cases = commonCases();
    const std::vector<Case> refused = refusedNames();
    cases.insert(cases.end(), refused.begin(), refused.end());
    // Long lines are read in pieces of 510 characters: "$inFile " takes 8, so 502 letters are
    // found and 98 remain. Each piece counts as a line start, so a tag right after 6 + 504
    // characters is found, while one more character in front hides it. A value must begin before
    // column 500, counted from 0 and including the name; beyond that the tag is still found, but
    // empty.
    const std::vector<Case> fileOnly = {
        {"zero byte ends the line", "$cone 5\0 9\n$x\n"s, "cone", 250, 0, "5", "$x\n"},
        {"long line in pieces", "$inFile " + pad(600, 'a') + "\n$x\n", "inFile", 1000, 0, pad(502, 'a'), pad(98, 'a') + "\n$x\n"},
        {"piece that begins with the tag", "$note " + pad(504, 'x') + "$cone 9\n", "cone", 250, 0, "9", ""},
        {"piece inside a long line", "$note " + pad(505, 'x') + "-$cone 9\n", "cone", 250, 1, "", ""},
        {"value at column 499", "$cone" + pad(494) + "5\n", "cone", 250, 0, "5", ""},
        {"value at column 500", "$cone" + pad(495) + "5\n$x\n", "cone", 250, 0, "", "$x\n"},
    };
    cases.insert(cases.end(), fileOnly.begin(), fileOnly.end());

    for (const Case& c : cases) {
        const FileResult found = lookUpInFile(c.text, c.tagName, c.valueLen);
        EXPECT_EQ(found.result, c.result) << c.what;
        EXPECT_EQ(found.value, c.value) << c.what;
        EXPECT_EQ(found.rest, c.rest) << c.what;
    }
}

TEST(StrFromTagFile, RereadsFromTheStartForEveryTag)
{
    const std::string file = "$b 2\n$a 1\n";
    std::string a, b;
    // Tag a stands on the second line and b on the first, so the second call succeeds only if it
    // does not continue where the first one stopped.
    EXPECT_EQ(strFromTagFile(file, "a", a, 250), 0);
    EXPECT_EQ(strFromTagFile(file, "b", b, 250), 0);
    EXPECT_EQ(a, "1");
    EXPECT_EQ(b, "2");
}

TEST(StrFromTagBuf, Cases)
{
    std::vector<Case> cases = commonCases();
    for (Case& c : cases)
        if (c.result != 0)
            c.value = "old"; // an absent tag leaves the value as it was
    const std::vector<Case> refused = refusedNames();
    cases.insert(cases.end(), refused.begin(), refused.end());
    // Blanks are skipped only within the line, or "Angstrom" would become the value of an empty
    // $lengthUnit. At most 499 are skipped, and unlike the column limit of the file lookup this
    // does not count the name, as the row with 120 characters shows. The rest column is unused
    // here.
    const std::vector<Case> bufferOnly = {
        {"tag inside another line", "$latticeStructure 2 // not $SpaceGroup 5\n$SpaceGroup 227\n", "SpaceGroup", 250, 0, "227", ""},
        {"newline ends the blanks", "$lengthUnit  \t\nAngstrom\n", "lengthUnit", 250, 0, "", ""},
        {"carriage return then newline", "$lengthUnit\r\nAngstrom\n", "lengthUnit", 250, 0, "", ""},
        {"value ends at its newline", "$cone 5 \n6\n", "cone", 250, 0, "5", ""},
        {"zero byte ends the text", "$x 1\0\n$cone 5\n"s, "cone", 250, 1, "old", ""},
        {"499 blanks skipped", "$cone" + pad(499) + "5\n", "cone", 250, 0, "5", ""},
        {"500 blanks skipped", "$cone" + pad(500) + "5\n", "cone", 250, 0, "", ""},
        {"long name, 499 blanks", "$" + name120 + pad(499) + "5", name120, 250, 0, "5", ""},
        {"no line limit", "$x " + pad(600, 'x') + "\n$inFile " + pad(700, 'a'), "inFile", 1000, 0, pad(700, 'a'), ""},
    };
    cases.insert(cases.end(), bufferOnly.begin(), bufferOnly.end());

    for (const Case& c : cases) {
        // Set anew for each row so that no result carries over into the next.
        std::string value = "old";
        EXPECT_EQ(strFromTagBuf(c.text, c.tagName, value, c.valueLen), c.result) << c.what;
        EXPECT_EQ(value, c.value) << c.what;
    }
}

} // namespace

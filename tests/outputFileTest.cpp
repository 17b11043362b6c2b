// The index file written whole or not at all: through a temporary file beside a regular file,
// directly to a pipe or a device, every failure reported, and refusals where fopen refuses.
#include "crystal/outputFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A fresh folder for each test, so that both builds' tests can run at once.
fs::path testFolder()
{
    std::string name = (fs::path(testing::TempDir()) / "outputFileTestXXXXXX").string();
    if (!mkdtemp(name.data()))
        ADD_FAILURE() << "no folder " << name;
    return name;
}

std::string contents(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

mode_t modeOf(const fs::path& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

const std::string indexText = "$filetype\tIndexFile\n$NpatternsFound\t\t0\t\t// number of patterns found\n";

void writesIndex(std::FILE* file)
{
    std::fputs(indexText.c_str(), file);
}

// Half an index file, then the stream in error, as a full disk leaves it (reading a stream opened
// for writing fails).
void failsHalfway(std::FILE* file)
{
    std::fputs("$filetype\tIndex", file);
    std::fgetc(file);
}

struct outcome {
    int status;
    std::string out;
    std::string err;
};

outcome written(const std::string& path, const indexFileWriter& write)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    outcome o;
    o.status = writeIndexFileSafely(path, write);
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

TEST(IndexFileOutput, NewAndReplacedFilesAreWrittenWhole)
{
    const fs::path folder = testFolder();
    const std::string index = (folder / "index.txt").string();
    // A new file has the mode that fopen gives: 0666 without the bits of the mask.
    const mode_t savedMask = umask(027);
    const outcome made = written(index, writesIndex);
    umask(savedMask);
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(made.out, "writing output to file '" + index + "'\n");
    EXPECT_EQ(made.err, "");
    EXPECT_EQ(contents(index), indexText);
    EXPECT_EQ(modeOf(index), mode_t(0640));
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"index.txt"});

    // A replaced file keeps its mode.
    writeText(index, "an earlier index file\n");
    fs::permissions(index, fs::perms(0604));
    EXPECT_EQ(written(index, writesIndex).status, 0);
    EXPECT_EQ(contents(index), indexText);
    EXPECT_EQ(modeOf(index), mode_t(0604));

    // A symbolic link stays a link: the file it points to is replaced.
    fs::create_directory(folder / "results");
    const fs::path target = folder / "results" / "real.txt";
    writeText(target, "an earlier index file\n");
    fs::create_symlink("results/real.txt", folder / "link.txt");
    EXPECT_EQ(written((folder / "link.txt").string(), writesIndex).status, 0);
    EXPECT_TRUE(fs::is_symlink(folder / "link.txt"));
    EXPECT_EQ(contents(target), indexText);
    EXPECT_EQ(namesIn(folder / "results"), std::set<std::string>{"real.txt"});
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"index.txt", "link.txt", "results"}));
}

TEST(IndexFileOutput, AFailedWriteLeavesNoFileAndTheEarlierOneAsItWas)
{
    const fs::path folder = testFolder();
    const std::string earlier = (folder / "earlier.txt").string();
    writeText(earlier, "an earlier index file\n");
    const std::string fresh = (folder / "fresh.txt").string();
    for (const std::string& index : {earlier, fresh}) {
        SCOPED_TRACE(index);
        const outcome failed = written(index, failsHalfway);
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.out, "writing output to file '" + index + "'\n");
        EXPECT_EQ(failed.err, "Can't write file '" + index + "': Bad file descriptor\n");
    }
    EXPECT_EQ(contents(earlier), "an earlier index file\n");
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"earlier.txt"});
}

// What is no regular file is written as it is, and stays what it is; its failures are reported.
TEST(IndexFileOutput, PipesAndDevicesAreWrittenDirectly)
{
    const outcome full = written("/dev/full", writesIndex);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.out, "writing output to file '/dev/full'\n");
    EXPECT_EQ(full.err, "Can't write file '/dev/full': No space left on device\n");
    EXPECT_EQ(written("/dev/null", writesIndex).status, 0);

    const fs::path fifo = testFolder() / "index.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = contents(fifo); });
    const outcome piped = written(fifo.string(), writesIndex);
    reader.join();
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(received, indexText);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// Standard output sent to a file (a log appended to, say) gets the index file after what the run
// printed there: /dev/stdout, /dev/fd/N, are streams, not index files to replace.
TEST(IndexFileOutput, StreamsThatLeadToAFileGetTheIndexFileAppended)
{
    const fs::path log = testFolder() / "run.log";
    writeText(log, "an earlier run\n");
    const int fd = open(log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    struct stat before;
    ASSERT_EQ(fstat(fd, &before), 0);
    for (const std::string& name : {"/dev/fd/" + std::to_string(fd), "/proc/self/fd/" + std::to_string(fd)}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(written(name, writesIndex).status, 0);
    }
    close(fd);
    EXPECT_EQ(contents(log), "an earlier run\n" + indexText + indexText);
    struct stat after;
    ASSERT_EQ(stat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// A user without privileges, for what only the file's permissions forbid or allow.
void withoutPrivileges()
{
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
        std::_Exit(3);
}

TEST(IndexFileOutputDeathTest, WhatFopenRefusesEndsTheProcess)
{
    const fs::path folder = testFolder();
    const std::string missing = (folder / "missing" / "index.txt").string();
    EXPECT_EXIT(writeIndexFileSafely(missing, writesIndex), testing::ExitedWithCode(1), "^Can't open file '" + missing + "'\n$");
    EXPECT_EXIT(writeIndexFileSafely(folder.string(), writesIndex), testing::ExitedWithCode(1), "^Can't open file '" + folder.string() + "'\n$");

    // An index file that may not be written stays, though the folder would take its replacement.
    const fs::path readOnly = folder / "readOnly.txt";
    writeText(readOnly, "an earlier index file\n");
    fs::permissions(readOnly, fs::perms(0444));
    fs::permissions(folder, fs::perms::all);
    const auto replace = [&] {
        withoutPrivileges();
        writeIndexFileSafely(readOnly.string(), writesIndex);
        std::exit(0);
    };
    EXPECT_EXIT(replace(), testing::ExitedWithCode(1), "^Can't open file '" + readOnly.string() + "'\n$");
    EXPECT_EQ(contents(readOnly), "an earlier index file\n");
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"readOnly.txt"});
}

// A folder that takes no new file still lets an index file in it that may be written be replaced,
// as fopen does, in place.
TEST(IndexFileOutputDeathTest, AWritableFileInAClosedFolderIsWrittenInPlace)
{
    const fs::path folder = testFolder();
    const fs::path index = folder / "index.txt";
    writeText(index, "an earlier index file\n");
    fs::permissions(index, fs::perms(0666));
    fs::permissions(folder, fs::perms(0555));
    const auto replace = [&] {
        withoutPrivileges();
        std::exit(writeIndexFileSafely(index.string(), writesIndex));
    };
    EXPECT_EXIT(replace(), testing::ExitedWithCode(0), "^$");
    fs::permissions(folder, fs::perms(0755));
    EXPECT_EQ(contents(index), indexText);
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"index.txt"});
}

} // namespace

#pragma once

// Helpers of the orvane tests: the text that a call writes on fout, standard output and standard
// error, temporary files, and the masking of processor times in printed text.

#include "crystal/readFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

// fout points at a temporary file while the guard lives; text() is what was written so far.
class foutCapture {
public:
    foutCapture() : saved_(fout), file_(std::tmpfile()) { fout = file_; }
    ~foutCapture()
    {
        fout = saved_;
        std::fclose(file_);
    }
    foutCapture(const foutCapture&) = delete;
    foutCapture& operator=(const foutCapture&) = delete;

    std::string text() const
    {
        std::fflush(file_);
        std::rewind(file_);
        std::string all;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0)
            all.append(buf, n);
        return all;
    }

private:
    std::FILE* saved_;
    std::FILE* file_;
};

// fout set to another stream while the guard lives (stdout for a verbose run, or the null device).
class foutRedirect {
public:
    explicit foutRedirect(std::FILE* to) : saved_(fout) { fout = to; }
    ~foutRedirect() { fout = saved_; }
    foutRedirect(const foutRedirect&) = delete;
    foutRedirect& operator=(const foutRedirect&) = delete;

private:
    std::FILE* saved_;
};

// A path of its own for each test process and test (the "/" of a parameterized test's name
// becomes "_").
inline std::string testFilePath(const std::string& name)
{
    std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '_');
    return testing::TempDir() + "orvane_" + std::to_string(getpid()) + "_" + test + "_" + name;
}

inline std::string fileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Processor times vary from run to run: "01:02:03" and "(0.25 sec)" become fixed marks, and
// "in 0.25 sec" likewise.
inline std::string maskTimes(const std::string& text)
{
    static const std::regex clock(R"(\d+:\d\d:\d\d)");
    static const std::regex seconds(R"(\d+\.\d+ sec)");
    return std::regex_replace(std::regex_replace(text, clock, "hh:mm:ss"), seconds, "t sec");
}

// The lines that only a slow step prints (a fill or peak search above 0.5 s, an estimate of the end
// of the candidate list): the sanitizer build is slower.
inline std::string withoutSlowStepLines(const std::string& text)
{
    static const std::regex slow(R"((filling EulerSpace takes|filling Peak in Hough Space takes|this should end at)[^\n]*\n)");
    return std::regex_replace(text, slow, "");
}

// The golden texts live beside the tests; ORVANE_UPDATE_GOLDEN=1 in the environment rewrites them
// from the text at hand, for review with git diff.
inline std::string goldenText(const std::string& name)
{
    return fileText(std::string(ORVANE_GOLDEN_DIR) + "/" + name);
}

inline void expectGolden(const std::string& name, const std::string& text)
{
    if (std::getenv("ORVANE_UPDATE_GOLDEN"))
        writeText(std::string(ORVANE_GOLDEN_DIR) + "/" + name, text);
    EXPECT_EQ(text, goldenText(name)) << "golden text " << name;
}

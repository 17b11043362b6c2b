#pragma once

// A pipe that already holds a text, its writing end closed, named by its reading end in /dev/fd:
// a reader must take the text in one pass, as a pipe cannot be read again.

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

struct pipeWithText {
    int readEnd = -1;
    std::string path;
    explicit pipeWithText(const std::string& text)
    {
        int ends[2];
        // The pipe takes the whole text before anyone reads it.
        if (text.size() >= 65536 || pipe(ends) != 0) {
            ADD_FAILURE() << "no pipe for the text";
            return;
        }
        if (write(ends[1], text.data(), text.size()) != ssize_t(text.size()))
            ADD_FAILURE() << "the pipe did not take the text";
        close(ends[1]);
        readEnd = ends[0];
        path = "/dev/fd/" + std::to_string(readEnd);
    }
    ~pipeWithText()
    {
        if (readEnd >= 0)
            close(readEnd);
    }
    pipeWithText(const pipeWithText&) = delete;
    pipeWithText& operator=(const pipeWithText&) = delete;
};

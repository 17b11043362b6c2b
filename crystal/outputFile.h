#pragma once

#include <cstdio>
#include <functional>
#include <string>

// Writes the whole index file on the stream it is given, leaving it open.
using indexFileWriter = std::function<void(std::FILE*)>;

// Writes the index file out with write, after announcing "writing output to file '<out>'" on
// standard output. A regular file (its symbolic links followed) or a new name is written as a
// temporary file beside it and renamed over the name when complete, so that a failed write leaves
// no truncated file and an earlier index file as it was; a new file gets the mode that fopen would
// give it, a replaced one keeps its mode. Any other target (a pipe, a device, a terminal, a name
// under /dev or /proc such as /dev/stdout) is written directly, a stream after what it holds. Every
// write and the close are checked. 0 on success; 1 after "Can't write file
// '<out>': <reason>" on standard error. A name that cannot be opened for writing ends the process
// with status 1 after "Can't open file '<out>'", before anything is announced.
int writeIndexFileSafely(const std::string& out, const indexFileWriter& write);

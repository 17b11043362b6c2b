#pragma once

#include "crystal/buildVariant.h"

#include <string>
#include <string_view>

// typeList holds the acceptable file types separated by ",", e.g. "IndexFile,PeaksFile".
#ifdef CRYSTAL_TESSIK
// 1 when the first line of a file, given as text, names one of the types ("$PeaksFile",
// "$filetype\tPeaksFile"); the list may also be separated by ";".
int checkFileType(std::string_view line, std::string_view typeList);
#else
// 1 when the line ("$PeaksFile", "$filetype\tIndexFile") names one of the types, else 0.
int checkFileTypeLine(std::string_view line, std::string_view typeList);
// 1 when the first line of the file at path names one of the types, else 0.
int checkFileType(const std::string& path, std::string_view typeList);
#endif

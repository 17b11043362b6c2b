#pragma once

// A test-side reader of index files, independent of the writers: the head's "$" tags, and per
// pattern block its "$" tags (with the pattern number taken off the tag name) and spot rows.

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

struct indexRow {
    std::array<double, 3> unitVector{};
    std::array<int, 3> hkl{};
    double intens = 0.0;
    double keV = 0.0;
    double errDeg = 0.0;
};

struct indexPattern {
    std::map<std::string, std::string> tags; // "goodness" -> "32", "rotation_matrix" -> "{{...}}"
    std::vector<indexRow> rows;
};

struct indexFile {
    std::map<std::string, std::string> head; // tags before the first pattern, "$" stripped
    std::vector<indexPattern> patterns;
    bool ok = false; // the file could be opened and every row parsed
};

namespace indexFileDetail {
// "$rms_error2\t\t0.01 ..." -> name "rms_error2", value "0.01" (the text up to a "//" comment, trimmed).
inline void splitTagLine(const std::string& line, std::string& name, std::string& value)
{
    const std::size_t nameEnd = line.find_first_of(" \t", 1);
    name = line.substr(1, nameEnd == std::string::npos ? std::string::npos : nameEnd - 1);
    value = nameEnd == std::string::npos ? "" : line.substr(nameEnd);
    const std::size_t comment = value.find("//");
    if (comment != std::string::npos)
        value.erase(comment);
    const std::size_t first = value.find_first_not_of(" \t");
    const std::size_t last = value.find_last_not_of(" \t");
    value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
}

inline std::string withoutNumber(const std::string& name, std::size_t pattern)
{
    const std::string suffix = std::to_string(pattern);
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return name.substr(0, name.size() - suffix.size());
    return name;
}

// "    [  0]   ( 0.1234567 -0.7654321 -0.6000000)     (  1   1   1)    1.0000,     9.1234,     0.00123"
inline bool parseRow(const std::string& line, indexRow& row)
{
    long index;
    return std::sscanf(line.c_str(), " [%ld] (%lf %lf %lf) (%d %d %d) %lf, %lf, %lf", &index, &row.unitVector[0], &row.unitVector[1],
                       &row.unitVector[2], &row.hkl[0], &row.hkl[1], &row.hkl[2], &row.intens, &row.keV, &row.errDeg) == 10;
}
} // namespace indexFileDetail

inline indexFile readIndexFile(const std::string& path)
{
    indexFile file;
    std::ifstream in(path);
    if (!in)
        return file;
    file.ok = true;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("    [", 0) == 0) {
            indexRow row;
            if (file.patterns.empty() || !indexFileDetail::parseRow(line, row))
                file.ok = false;
            else
                file.patterns.back().rows.push_back(row);
            continue;
        }
        if (line.empty() || line[0] != '$')
            continue;
        std::string name, value;
        indexFileDetail::splitTagLine(line, name, value);
        if (name == "pattern" + std::to_string(file.patterns.size())) {
            file.patterns.emplace_back();
            continue;
        }
        if (file.patterns.empty())
            file.head.emplace(name, value);
        else
            file.patterns.back().tags.emplace(indexFileDetail::withoutNumber(name, file.patterns.size() - 1), value);
    }
    return file;
}

// The numbers of a value such as "{{1,2,3}{4,5,6}{7,8,9}}" or "{1.5, 2, 3}", in order.
inline std::vector<double> numbersOf(const std::string& value)
{
    std::string spaced = value;
    for (char& c : spaced) {
        if (c == '{' || c == '}' || c == ',')
            c = ' ';
    }
    std::istringstream in(spaced);
    std::vector<double> numbers;
    double x;
    while (in >> x)
        numbers.push_back(x);
    return numbers;
}

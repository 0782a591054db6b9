// The line format the test tools read and write: one "key hexvalue" pair per
// line, the value's UTF-8 bytes in hexadecimal, so that any text (line ends,
// quotes, non-ASCII) passes unchanged between Linux and Windows.
#pragma once

#include <string>
#include <utility>
#include <vector>

using SpecLines = std::vector<std::pair<std::string, std::wstring>>;

// Reads the pairs of the file at `path` (empty when it cannot be read).
SpecLines readSpecFile(const std::wstring &path);

// Appends one pair in the same format to `out`.
void appendSpecLine(std::string &out, const std::string &key, const std::wstring &value);

std::wstring widen(const std::string &utf8);
std::string narrow(const std::wstring &wide);

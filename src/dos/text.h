#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quilldex {

/// Sets `dest` to `dir` and `name` joined by a backslash, unless `dir`
/// already ends in a backslash or a forward slash. An empty `dir` gives a
/// backslash and the name: the root of the current drive.
void join_path(std::string& dest, std::string_view dir, std::string_view name);
std::string join_path(std::string_view dir, std::string_view name);

/// Sets `dest` to the characters of `source` up to the end, the first of
/// `delimiters`, or `limit` - 1 characters, whichever comes first (`limit`
/// counts the terminating zero of the record it fills, so 1 or less copies
/// nothing). Returns the offset in `source` where copying stopped.
std::size_t copy_field(std::string& dest, std::string_view source, std::string_view delimiters,
                       int limit);

/// A DOS path cut where its folder ends: the folder (empty for a bare
/// name, a separator alone for the root) and the last name.
struct SplitPath {
  std::string folder;
  std::string name;
};
SplitPath split_path(std::string_view path);

/// The text as it may be shown on a terminal: every byte below 0x20 and
/// 0x7F becomes '?', so that no name can move the cursor, clear a line or
/// retitle the window of the operator who reads the output.
std::string printable(std::string_view text);

/// Turns the letters a to z into A to Z; every other byte stays.
void upper_case_ascii(std::string& text);

}  // namespace quilldex

/*
 * Builds and splits DOS paths, cuts fields out of records and cleans text byte by byte, with no
 * state kept between calls.
 */
#include "dos/text.h"

#include <algorithm>

namespace quilldex {

void join_path(std::string& dest, std::string_view dir, std::string_view name) {
  // `name` must not view into `dest`, which is overwritten here before `name` is read.
  dest.assign(dir);
  if (dest.empty() || (dest.back() != '\\' && dest.back() != '/')) dest.push_back('\\');
  dest.append(name);
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out;
  join_path(out, dir, name);
  return out;
}

std::size_t copy_field(std::string& dest, std::string_view source, std::string_view delimiters,
                       int limit) {
  // A limit of 13 leaves 12 characters; the test keeps zero or a negative limit from wrapping to a
  // huge size.
  const std::size_t most = limit > 1 ? static_cast<std::size_t>(limit - 1) : 0;
  const std::string_view room = source.substr(0, most);
  // Each character is compared with the few delimiters in turn, not
  // looked up in them by a call of its own.
  auto is_delimiter = [&](char c) {
    return std::any_of(delimiters.begin(), delimiters.end(), [c](char d) { return c == d; });
  };
  std::size_t stop = 0;
  if (delimiters.empty()) {
    stop = room.size();
  } else {
    while (stop < room.size() && !is_delimiter(room[stop])) ++stop;
  }
  dest.assign(room.substr(0, stop));
  return stop;
}

SplitPath split_path(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) return {{}, std::string(path)};
  return {std::string(path.substr(0, cut == 0 ? 1 : cut)), std::string(path.substr(cut + 1))};
}

std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Where char is signed, bytes from 0x80 up would otherwise compare below 0x20 and become '?'.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return out;
}

void upper_case_ascii(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

}  // namespace quilldex

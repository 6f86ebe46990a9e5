/*
 * Builds paths, cuts fields and upper-cases ASCII text, mostly in strings the caller can reuse.
 */
#include "common/text.h"

namespace quilldex {

void join_path(std::string& dest, std::string_view dir, std::string_view name) {
  dest.assign(dir);
  // An empty directory gains the backslash too: "" and "A" give "\A".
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
  dest.clear();
  // The limit counts one more than is copied: 9 keeps eight characters, 1 or less none.
  const std::size_t most = limit > 1 ? static_cast<std::size_t>(limit - 1) : 0;
  std::size_t pos = 0;
  while (pos < source.size() && dest.size() < most &&
         delimiters.find(source[pos]) == std::string_view::npos) {
    dest.push_back(source[pos]);
    ++pos;
  }
  // The delimiter that ended the field is not counted.
  return pos;
}

void upper_case_ascii(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

}  // namespace quilldex

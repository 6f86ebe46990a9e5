#include "dos/text.h"

namespace quilldex {

void join_path(std::string& dest, std::string_view dir, std::string_view name) {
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
  const std::size_t most = limit > 1 ? static_cast<std::size_t>(limit - 1) : 0;
  const std::string_view room = source.substr(0, most);
  std::size_t stop = delimiters.empty() ? room.size() : room.find_first_of(delimiters);
  if (stop == std::string_view::npos) stop = room.size();
  dest.assign(room.substr(0, stop));
  return stop;
}

void upper_case_ascii(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

}  // namespace quilldex

/*
 * Splits the text into cleaned lines, which are then joined into one description.
 */
#include "dos/diz.h"

namespace quilldex {

std::vector<std::string> diz_lines(std::string_view diz) {
  std::vector<std::string> out;
  while (!diz.empty()) {
    const std::size_t nl = diz.find('\n');
    std::string_view line = diz.substr(0, nl);
    diz.remove_prefix(nl == std::string_view::npos ? diz.size() : nl + 1);
    std::string text;
    for (const char c : line) {
      // Unsigned, so that bytes from 0x80 up pass the test below even where char is signed.
      const auto byte = static_cast<unsigned char>(c);
      if (c == '\t') {
        text.push_back(' ');
      } else if (byte >= 0x20 && byte != 0x7F) {
        text.push_back(c);
      }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // A line that held only blanks or a CR is empty by now.
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

std::string description_from_diz(std::string_view diz) {
  std::string out;
  for (const std::string& line : diz_lines(diz)) {
    if (!out.empty()) out.push_back(' ');
    out += line;
  }
  // Only the first line's indent goes: " A" and "  B" give "A   B".
  const std::size_t start = out.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : out.substr(start);
}

}  // namespace quilldex

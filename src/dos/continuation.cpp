/*
 * Tells a continuation line by its first byte, then strips its marker and cleans what is left.
 */
#include "dos/continuation.h"

#include "dos/names.h"

namespace quilldex {

std::optional<std::string> continuation_text(std::string_view line) {
  if (line.empty() || (line.front() != ' ' && line.front() != '\t' && line.front() != '|')) {
    return std::nullopt;
  }
  const std::size_t start = line.find_first_not_of(" \t");
  line.remove_prefix(start == std::string_view::npos ? line.size() : start);
  // Only one marker goes: " | + A" gives "+ A".
  if (!line.empty() && (line.front() == '|' || line.front() == '+')) {
    line.remove_prefix(1);
    if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  }
  std::string text(line);
  for (char& c : text) {
    if (c == '\r' || c == '\n' || c == '\0' || c == kCtrlZ) c = ' ';
  }
  // Trimmed after the replacement, so a CR that ended the line goes too.
  const std::size_t end = text.find_last_not_of(' ');
  text.resize(end == std::string::npos ? 0 : end + 1);
  return text;
}

}  // namespace quilldex

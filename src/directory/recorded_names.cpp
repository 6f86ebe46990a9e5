#include "directory/recorded_names.h"

#include <algorithm>
#include <string>

#include "dos/names.h"

namespace quilldex {

namespace {

constexpr std::size_t kBlock = std::size_t{256} * 1024;
// The FMS record's name field: its 13th column is always a blank.
constexpr std::size_t kFmsNameColumns = 12;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// One line, its line end taken off.
void name_of_line(std::string_view line, bool fms,
                  const std::function<void(std::string_view)>& take) {
  while (!line.empty() && line.front() == kCtrlZ) line.remove_prefix(1);
  if (line.empty() || is_blank(line.front()) || line.front() == '\r') return;
  if (fms && line.size() > kFmsNameColumns) line = line.substr(0, kFmsNameColumns);
  std::size_t end = 0;
  while (end < line.size() && !is_blank(line[end]) && line[end] != '\r') ++end;
  take(line.substr(0, end));
}

}  // namespace

bool read_recorded_names(File& file, bool fms, const std::function<void(std::string_view)>& take) {
  std::string block(kBlock, '\0');
  std::string carry;  // a line that goes on into the next block
  for (std::int64_t at = 0;;) {
    const std::int64_t got = file.read_at(at, block.data(), block.size());
    if (got < 0) return false;
    if (got == 0) break;
    at += got;
    const std::string_view bytes(block.data(), static_cast<std::size_t>(got));
    for (std::size_t start = 0; start < bytes.size();) {
      const std::size_t end = bytes.find('\n', start);
      if (end == std::string_view::npos) {
        // Only a name's first columns matter: a long line is not kept whole.
        if (carry.size() < kBlock) carry.append(bytes.substr(start, kBlock - carry.size()));
        break;
      }
      std::string_view line = bytes.substr(start, end - start);
      if (!carry.empty()) {
        carry.append(line.substr(0, std::min(line.size(), kBlock)));
        line = carry;
      }
      name_of_line(line, fms, take);
      carry.clear();
      start = end + 1;
    }
  }
  if (!carry.empty()) name_of_line(carry, fms, take);
  return true;
}

}  // namespace quilldex

#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "dos/names.h"
#include "host/file.h"

namespace quilldex {

// The names a directory file already records, as a board reads them: in
// the FMS file every line that does not begin with a blank names a file in
// its first 12 characters up to the first blank, its first line too (the
// one that sets the description width is a record on a board's own file);
// in a DIR file every line that does not begin with a blank names a file
// in its first word. A blank begins an extended description line, FMS or
// DIR, whatever names it mentions. Ctrl-Z bytes at a line's start, which a
// board's append may leave there, are passed over. A line's name is found
// in its first kRecordedLineMost bytes: the rest of a longer line is
// passed over unread.

/// The bytes read from the file at once.
inline constexpr std::size_t kRecordedBlock = std::size_t{256} * 1024;
/// How much of a line is looked at for its name.
inline constexpr std::size_t kRecordedLineMost = std::size_t{64} * 1024;

/// Reads a directory file from its start, a block at a time, so that a
/// file of any size costs no more memory than a block and a line's start,
/// and gives it as runs of whole lines.
class RecordedLines {
 public:
  explicit RecordedLines(File& file);

  /// The next lines of the file, each but the last ending in LF; the last
  /// may lack it (the file's last line, or the start of a line longer than
  /// kRecordedLineMost, whose rest is passed over). A view into the
  /// reader's buffer, which holds until the next call; empty at the end of
  /// the file or after a read error (failed()).
  std::string_view next();

  /// True when the file could not be read.
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  File& file_;
  std::unique_ptr<char[]> buffer_;  // a line's start, then the block
  char* block_ = nullptr;           // aligned to a page: see the constructor
  const char* rest_ = nullptr;      // the line begun in the block, not ended
  const char* end_ = nullptr;       // the end of the bytes read
  std::int64_t offset_ = 0;         // of the next block in the file
  bool skipping_ = false;           // the rest of a long line is passed over
  bool done_ = false;
  bool failed_ = false;
};

namespace recorded_detail {

// The high bit of each byte of `w` that is a blank or a CR, and maybe of
// bytes after the first such: the lowest bit set marks the first.
inline std::uint64_t word_ends(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  auto zeros = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  return zeros(w ^ (kOnes * ' ')) | zeros(w ^ (kOnes * '\t')) | zeros(w ^ (kOnes * '\r'));
}

// How many of the first `most` bytes of `line`, its first not a blank,
// come before its first blank or CR: eight at a time where the line holds
// them.
inline std::size_t word_length(std::string_view line, std::size_t most) {
  std::size_t n = 1;
  if constexpr (std::endian::native == std::endian::little) {
    for (n = 0; n < most && n + 8 <= line.size(); n += 8) {
      std::uint64_t w = 0;
      std::memcpy(&w, line.data() + n, 8);
      if (const std::uint64_t ends = word_ends(w); ends != 0) {
        return std::min(most, n + static_cast<std::size_t>(std::countr_zero(ends)) / 8);
      }
    }
  }
  while (n < most && line[n] != ' ' && line[n] != '\t' && line[n] != '\r') ++n;
  return std::min(n, most);
}

}  // namespace recorded_detail

/// The name one line records, its line end taken off; empty for a line
/// that records none. `fms`: the line is an FMS directory's.
inline std::string_view recorded_name(std::string_view line, bool fms) {
  constexpr std::size_t kFmsNameColumns = 12;  // the 13th is always a blank
  while (!line.empty() && line.front() == kCtrlZ) line.remove_prefix(1);
  if (line.empty() || line.front() == ' ' || line.front() == '\t' || line.front() == '\r') {
    return {};
  }
  const std::size_t most = fms ? std::min(line.size(), kFmsNameColumns) : line.size();
  return line.substr(0, recorded_detail::word_length(line, most));
}

/// Hands each name `file` records to `take`, a callable taking a
/// std::string_view, in the file's order. `fms`: the file is an FMS
/// directory. False when the file cannot be read.
template <typename Take>
bool read_recorded_names(File& file, bool fms, Take&& take) {
  RecordedLines reader(file);
  for (std::string_view lines = reader.next(); !lines.empty(); lines = reader.next()) {
    const char* at = lines.data();
    const char* const end = at + lines.size();
    while (at != end) {
      const auto* line_end =
          static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      if (line_end == nullptr) line_end = end;  // the last line, without its line end
      const auto length = std::min(static_cast<std::size_t>(line_end - at), kRecordedLineMost);
      if (const std::string_view name = recorded_name({at, length}, fms); !name.empty()) {
        take(name);
      }
      at = line_end == end ? end : line_end + 1;
    }
  }
  return !reader.failed();
}

}  // namespace quilldex

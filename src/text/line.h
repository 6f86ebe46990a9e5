#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/file.h"

namespace quilldex {

/// The byte that marks a listing entry as processed, placed just before the
/// entry's line end.
inline constexpr char ENTRY_MARK = static_cast<char>(0xAE);

/// The line buffer: one physical line of a DOS text file, its line end
/// removed. Ctrl-Z bytes that begin it (where an old editor ended the file
/// and another program appended after) are counted apart: the line is read
/// from the first byte after them, and they are written back before it.
/// The first `kHeadLimit` characters are held in memory; anything beyond
/// waits in a spool file, so a line of any length is handled whole with
/// bounded memory.
struct Line {
  static constexpr std::size_t kHeadLimit = std::size_t{64} * 1024;

  std::size_t lead = 0;        // Ctrl-Z bytes before the text
  std::string head;            // the line's first characters
  File* tail = nullptr;        // spool holding the rest, from its start
  std::int64_t tail_size = 0;  // bytes of the rest, 0 for most lines
  char tail_last = 0;          // last byte of the rest
  bool marked = false;         // ENTRY_MARK follows the text
  bool ended = false;          // a line end follows the text

  void clear() {
    lead = 0;
    head.clear();
    tail = nullptr;
    tail_size = 0;
    tail_last = 0;
    marked = false;
    ended = false;
  }

  /// The first byte of the line's text, 0 for an empty one.
  [[nodiscard]] unsigned char first() const {
    return head.empty() ? 0 : static_cast<unsigned char>(head.front());
  }

  /// The last character before the line end, 0 for an empty line.
  [[nodiscard]] char last() const {
    if (marked) return ENTRY_MARK;
    if (tail_size > 0) return tail_last;
    return head.empty() ? '\0' : head.back();
  }

  /// Marks the line as processed: ENTRY_MARK and a line end follow its text,
  /// so the line grows by the mark, and one that had no line end gains one.
  void mark() {
    marked = true;
    ended = true;
  }
};

}  // namespace quilldex

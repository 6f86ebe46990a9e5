#include "directory/recorded_names.h"

namespace quilldex {

namespace {

constexpr std::size_t kPage = 4096;

}  // namespace

RecordedLines::RecordedLines(File& file)
    : file_(file),
      buffer_(std::make_unique_for_overwrite<char[]>(kRecordedLineMost + kPage + kRecordedBlock)) {
  // The block starts on a page, as the file's pages do: a copy from the
  // host's file cache into a buffer a few bytes past a page's start can
  // take several times as long on some processors as into one on it.
  void* start = buffer_.get() + kRecordedLineMost;
  std::size_t space = kPage + kRecordedBlock;
  block_ = static_cast<char*>(std::align(kPage, kRecordedBlock, start, space));
  rest_ = block_;
  end_ = block_;
}

std::string_view RecordedLines::next() {
  while (!done_) {
    const auto begun = static_cast<std::size_t>(end_ - rest_);
    if (begun > kRecordedLineMost) {
      // A line's first bytes, all that is looked at: the rest is passed over.
      skipping_ = true;
      const char* const line = rest_;
      rest_ = end_;
      return {line, kRecordedLineMost};
    }
    // The line begun goes just before the block, which goes on with it.
    char* const start = block_ - begun;
    std::memmove(start, rest_, begun);
    const std::int64_t got = file_.read_at(offset_, block_, kRecordedBlock);
    if (got <= 0) {
      done_ = true;
      failed_ = got < 0;
      // The file's last line, without its line end.
      if (got == 0 && begun > 0) return {start, begun};
      return {};
    }
    offset_ += got;
    end_ = block_ + got;
    const char* lines = start;
    if (skipping_) {
      const auto* line_end =
          static_cast<const char*>(std::memchr(block_, '\n', static_cast<std::size_t>(got)));
      skipping_ = line_end == nullptr;
      lines = skipping_ ? end_ : line_end + 1;
    }
    // The whole lines, up to the last line end read.
    const char* last = end_;
    while (last != lines && last[-1] != '\n') --last;
    rest_ = last;
    if (last != lines) return {lines, static_cast<std::size_t>(last - lines)};
  }
  return {};
}

}  // namespace quilldex

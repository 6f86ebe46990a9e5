/*
 * Collects printed text in a buffer that flush() empties, at the latest on destruction.
 */
#include "host/stdout_console.h"

namespace quilldex {

StdoutConsole::~StdoutConsole() { flush(); }

void StdoutConsole::print(std::string_view text) {
  if (closed_) return;
  buffer_.append(text);
  if (immediate_ || buffer_.size() >= std::size_t{16} * 1024) flush();
}

void StdoutConsole::flush() {
  std::size_t done = 0;
  while (!closed_ && done < buffer_.size()) {
    const std::size_t put = write_standard_output(buffer_.data() + done, buffer_.size() - done);
    // Without this, a 0 would leave done unchanged and the loop endless.
    if (put == 0) closed_ = true;
    done += put;
  }
  // Also drops what a failed write left over.
  buffer_.clear();
}

}  // namespace quilldex

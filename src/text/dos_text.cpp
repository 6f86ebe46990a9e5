#include "text/dos_text.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "dos/names.h"
#include "host/host.h"

namespace quilldex {

namespace {

constexpr std::size_t kBlockSize = std::size_t{64} * 1024;
// What reading goes on with after the file's end: lines appended during
// the scan, this many bytes of them at most, so that a program appending
// as fast as it can cannot keep the run reading.
constexpr std::int64_t kMostResumed = std::int64_t{1} << 20;

}  // namespace

TextReader::TextReader(std::unique_ptr<File> file, Host* spool_host)
    : file_(std::move(file)), spool_host_(spool_host), block_(kBlockSize) {
  opened_ = file_ != nullptr ? file_->size() : -1;
}

void TextReader::fill() {
  std::size_t start = 0;
  base_ = fetched_;
  if (carry_cr_) {
    block_[0] = '\r';
    start = 1;
    carry_cr_ = false;
    base_ = fetched_ - 1;
  }
  // Read at an offset, not at the file's position: what changes the file in
  // place between reads (a recovery before the scan) leaves it alone.
  // The file is read as far as it reaches when reading begins, and what
  // is appended meanwhile up to a megabyte more; what came between its
  // opening and then (a run finishing its plan, or another program's
  // appends) counts up to a megabyte too.
  if (limit_ < 0) {
    std::int64_t size = file_->size();
    if (size >= 0 && opened_ >= 0) size = std::min(size, opened_ + kMostResumed);
    limit_ = size < 0 ? std::numeric_limits<std::int64_t>::max() : size + kMostResumed;
  }
  std::size_t want = block_.size() - start;
  want = static_cast<std::size_t>(
      std::min<std::int64_t>(limit_ - fetched_, static_cast<std::int64_t>(want)));
  std::int64_t got = want == 0 ? 0 : file_->read_at(fetched_, block_.data() + start, want);
  if (got < 0) {
    failed_ = true;
    at_end_ = true;
    got = 0;
  }
  if (got == 0) at_end_ = true;
  fetched_ += got;
  std::size_t size = start + static_cast<std::size_t>(got);
  // A CR that ends the block waits for the next one, so a CR LF pair
  // always lies inside one block and is found as the line end there.
  if (!at_end_ && size > 0 && block_[size - 1] == '\r') {
    carry_cr_ = true;
    --size;
  }
  pos_ = 0;
  end_ = size;
}

void TextReader::append(Line& line, const char* data, std::size_t size) {
  const std::size_t room = Line::kHeadLimit - std::min(line.head.size(), Line::kHeadLimit);
  const std::size_t here = std::min(room, size);
  line.head.append(data, here);
  if (here == size) return;
  data += here;
  size -= here;
  line.tail_last = data[size - 1];
  if (spool_host_ == nullptr) {
    line.tail_size += static_cast<std::int64_t>(size);
    return;
  }
  if (line.tail == nullptr) {
    if (!spool_) spool_ = spool_host_->create_temp();
    if (!spool_ || !spool_->truncate(0)) {
      failed_ = true;
      return;
    }
    line.tail = spool_.get();
  }
  if (spool_->write(data, size) != size) failed_ = true;
  line.tail_size += static_cast<std::int64_t>(size);
}

bool TextReader::resume() {
  if (failed_ || !at_end_ || pos_ != end_) return false;
  limit_ = std::min(file_->size(), fetched_ + kMostResumed);
  if (limit_ <= fetched_) return false;
  at_end_ = false;
  return true;
}

bool TextReader::read_line(Line& line) {
  line.clear();
  if (failed_) return false;
  line_start_ = consumed();
  bool any = false;
  bool at_text = false;  // past the Ctrl-Z bytes that begin the line
  for (;;) {
    if (pos_ == end_) {
      if (at_end_) break;
      // A stop asked for is noticed between blocks, in one long line too.
      if (any && spool_host_ != nullptr && spool_host_->interrupted()) return false;
      fill();
      continue;
    }
    any = true;
    if (!at_text) {
      while (pos_ < end_ && block_[pos_] == kCtrlZ) {
        ++line.lead;
        ++pos_;
      }
      if (pos_ == end_) continue;
      at_text = true;
    }
    const char* start = block_.data() + pos_;
    const std::size_t avail = end_ - pos_;
    const char* nl = static_cast<const char*>(std::memchr(start, '\n', avail));
    if (nl == nullptr) {
      append(line, start, avail);
      pos_ += avail;
      continue;
    }
    std::size_t take = static_cast<std::size_t>(nl - start);
    pos_ += take + 1;
    // CR LF ends a line as a lone LF does.
    if (take > 0 && start[take - 1] == '\r') --take;
    append(line, start, take);
    line.ended = true;
    break;
  }
  if (failed_) return false;
  return any;
}

TextWriter::TextWriter(std::unique_ptr<File> file) : file_(std::move(file)) {
  buffer_.reserve(kBlockSize);
}

bool TextWriter::put(const char* data, std::size_t size, std::string_view after) {
  if (failed_) return false;
  const std::size_t whole = size + after.size();
  if (buffer_.size() + whole > kBlockSize) {
    if (!flush()) return false;
    if (whole > kBlockSize) {
      // Longer than the buffer: in one write of their own, joined.
      std::string joined;
      if (!after.empty()) {
        joined.assign(data, size).append(after);
        data = joined.data();
      }
      const std::size_t done = file_->write(data, whole);
      written_ += static_cast<std::int64_t>(done);
      if (done != whole) failed_ = true;
      return !failed_;
    }
  }
  buffer_.append(data, size).append(after);
  return true;
}

bool TextWriter::write_whole(std::string_view bytes, std::string_view after) {
  return put(bytes.data(), bytes.size(), after);
}

bool TextWriter::write(std::string_view text) {
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return put(text.data(), text.size());
    if (!put(text.data(), nl) || !put("\r\n", 2)) return false;
    text.remove_prefix(nl + 1);
  }
  return !failed_;
}

bool TextWriter::write_line(const Line& line) {
  for (std::size_t i = 0; i < line.lead; ++i) {
    if (!put(&kCtrlZ, 1)) return false;
  }
  // A line read holds no line end: its text goes out as it stands.
  if (!put(line.head.data(), line.head.size())) return false;
  if (line.tail_size > 0 && line.tail != nullptr) {
    // The rest of a long line holds no line end: it is copied as it stands.
    if (!line.tail->rewind()) {
      failed_ = true;
      return false;
    }
    scratch_.resize(kBlockSize);
    std::int64_t left = line.tail_size;
    while (left > 0) {
      const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, kBlockSize));
      const std::int64_t got = line.tail->read(scratch_.data(), want);
      if (got <= 0) {
        failed_ = true;
        return false;
      }
      if (!put(scratch_.data(), static_cast<std::size_t>(got))) return false;
      left -= got;
    }
  }
  if (line.marked && !put(&ENTRY_MARK, 1)) return false;
  if (line.ended && !put("\r\n", 2)) return false;
  return true;
}

bool TextWriter::flush() {
  if (failed_) return false;
  if (buffer_.empty()) return true;
  const std::size_t done = file_->write(buffer_.data(), buffer_.size());
  written_ += static_cast<std::int64_t>(done);
  if (done != buffer_.size()) failed_ = true;
  buffer_.clear();
  return !failed_;
}

bool TextWriter::cut(std::int64_t length) {
  if (failed_) return false;
  if (length >= written_) {
    buffer_.resize(static_cast<std::size_t>(std::min(length, this->length()) - written_));
    return true;
  }
  buffer_.clear();
  if (!file_->truncate(length)) failed_ = true;
  written_ = length;
  return !failed_;
}

bool TextWriter::sync() {
  if (!flush()) return false;
  if (!file_->sync()) failed_ = true;
  return !failed_;
}

}  // namespace quilldex

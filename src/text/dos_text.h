#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/file.h"
#include "text/line.h"

namespace quilldex {

class Host;

/// Reads a DOS text file: CR LF becomes one line end, a CR that no LF
/// follows stays an ordinary character, and a lone LF is a line end too.
/// Ctrl-Z bytes at the start of a line are counted apart from its text
/// (Line::lead), and one anywhere else is a byte of its line: reading goes
/// on past them, so nothing after a Ctrl-Z is hidden. Reads the file in
/// large blocks, as far as it reaches when reading begins and a megabyte
/// of what others append meanwhile.
class TextReader {
 public:
  /// `spool_host` makes the spool file for lines longer than the head
  /// limit, and tells of a stop asked for; without one the rest of such a
  /// line is read and dropped.
  TextReader(std::unique_ptr<File> file, Host* spool_host);

  /// Reads the next line into `line`. False at the end of the file, after
  /// a read error (then failed() is true), and when the host was asked to
  /// stop in the middle of a line. A last line without a line end comes
  /// with `ended` false.
  bool read_line(Line& line);
  [[nodiscard]] bool failed() const { return failed_; }
  /// After the end of the file (not an error), lets reading go on with
  /// what has been appended to the file since, up to the size it has now
  /// and a megabyte at most: a program that never stops appending cannot
  /// keep the reading going.
  bool resume();
  File& file() { return *file_; }
  /// Where in the file the last line read begins, its Ctrl-Z bytes included.
  [[nodiscard]] std::int64_t line_start() const { return line_start_; }
  /// Where in the file the next line begins: the bytes read so far.
  [[nodiscard]] std::int64_t consumed() const { return base_ + static_cast<std::int64_t>(pos_); }

 private:
  void fill();
  void append(Line& line, const char* data, std::size_t size);

  std::unique_ptr<File> file_;
  Host* spool_host_;
  std::unique_ptr<File> spool_;
  std::vector<char> block_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::int64_t base_ = 0;     // where in the file block_[0] lies
  std::int64_t fetched_ = 0;  // bytes fetched from the file
  std::int64_t limit_ = -1;   // where reading stops, -1 at the file's end
  std::int64_t opened_ = -1;  // the file's size when it was opened
  std::int64_t line_start_ = 0;
  bool carry_cr_ = false;  // a CR ended the last block; its LF may follow
  bool at_end_ = false;    // nothing more comes from the file
  bool failed_ = false;
};

/// Writes a DOS text file: every line end becomes CR LF. Output is buffered
/// and reaches the file only through flush(), also when the buffer fills;
/// destroying a writer drops what it still holds, so a run that gives up
/// writes nothing more.
class TextWriter {
 public:
  explicit TextWriter(std::unique_ptr<File> file);

  /// Writes text; false once any write to the file has failed.
  bool write(std::string_view text);
  /// Writes bytes as they stand, then `after`, no line end turned into CR
  /// LF, in one piece: they reach the file in a single write, never split
  /// between two.
  bool write_whole(std::string_view bytes, std::string_view after = {});
  /// Writes a line: its Ctrl-Z bytes, its text, the rest from the spool,
  /// the mark, the line end.
  bool write_line(const Line& line);
  /// Hands everything buffered to the file.
  bool flush();
  /// Flushes and forces the file's contents onto the disk.
  bool sync();
  /// Bytes that have reached the file through this writer.
  [[nodiscard]] std::int64_t written() const { return written_; }
  /// Bytes written so far, those still buffered included.
  [[nodiscard]] std::int64_t length() const {
    return written_ + static_cast<std::int64_t>(buffer_.size());
  }
  /// Takes back everything written after the first `length` bytes, buffered
  /// or not; false once any write or cut has failed.
  bool cut(std::int64_t length);
  [[nodiscard]] bool failed() const { return failed_; }
  File& file() { return *file_; }

 private:
  // `size` bytes of `data`, then `after`, in the buffer or one write.
  bool put(const char* data, std::size_t size, std::string_view after = {});

  std::unique_ptr<File> file_;
  std::string buffer_;
  std::vector<char> scratch_;
  std::int64_t written_ = 0;
  bool failed_ = false;
};

}  // namespace quilldex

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
/// follows stays an ordinary character, a lone LF is a line end too, and the
/// first Ctrl-Z (0x1A) ends the text. Reads the file in large blocks.
class TextReader {
 public:
  /// `spool_host` makes the spool file for lines longer than the head
  /// limit; without one the rest of such a line is read and dropped.
  TextReader(std::unique_ptr<File> file, Host* spool_host);

  /// Reads the next line into `line`. False at the end of the text, after
  /// a read error (then failed() is true), and when the host was asked to
  /// stop in the middle of a line.
  bool read_line(Line& line);
  [[nodiscard]] bool failed() const { return failed_; }
  /// After the end of the file (not a Ctrl-Z, not an error), lets reading
  /// go on with whatever has been appended to the file since. False when
  /// the text ended otherwise.
  bool resume();
  File& file() { return *file_; }
  /// Bytes fetched from the file so far.
  [[nodiscard]] std::int64_t fetched() const { return fetched_; }
  /// True when the text ended at a Ctrl-Z.
  [[nodiscard]] bool at_ctrl_z() const { return at_ctrl_z_; }

 private:
  void fill();
  void append(Line& line, const char* data, std::size_t size);

  std::unique_ptr<File> file_;
  Host* spool_host_;
  std::unique_ptr<File> spool_;
  std::vector<char> block_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::int64_t fetched_ = 0;
  bool carry_cr_ = false;   // a CR ended the last block; its LF may follow
  bool at_end_ = false;     // nothing more comes from the file
  bool at_ctrl_z_ = false;  // the text ended at a Ctrl-Z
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
  /// Writes bytes as they stand, no line end turned into CR LF, in one
  /// piece: they reach the file in a single write, never split between two.
  bool write_whole(std::string_view bytes);
  /// Writes a line: its text, the rest from the spool, the mark, the line end.
  bool write_line(const Line& line);
  /// Hands everything buffered to the file.
  bool flush();
  /// Flushes and forces the file's contents onto the disk.
  bool sync();
  /// Bytes that have reached the file through this writer.
  [[nodiscard]] std::int64_t written() const { return written_; }
  [[nodiscard]] bool failed() const { return failed_; }
  File& file() { return *file_; }

 private:
  bool put(const char* data, std::size_t size);

  std::unique_ptr<File> file_;
  std::string buffer_;
  std::vector<char> scratch_;
  std::int64_t written_ = 0;
  bool failed_ = false;
};

}  // namespace quilldex

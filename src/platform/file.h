#pragma once

#include <cstddef>
#include <cstdint>

namespace quilldex {

/// An open file of the host, read and written as raw bytes. The DOS text
/// conventions live above it, in TextReader and TextWriter.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File() = default;

  /// Reads up to `size` bytes at the current position: the count read, 0 at
  /// the end of the file, -1 on an error.
  virtual std::int64_t read(char* data, std::size_t size) = 0;
  /// Writes `size` bytes at the current position (always at the end for a
  /// file opened for appending). Returns how many bytes reached the file;
  /// fewer than `size` means the write failed.
  virtual std::size_t write(const char* data, std::size_t size) = 0;
  /// Forces what was written so far onto the disk.
  virtual bool sync() = 0;
  /// The file's size in bytes, or -1 when it cannot be learned.
  virtual std::int64_t size() = 0;
  /// Cuts the file to `size` bytes; the next write goes to that offset.
  virtual bool truncate(std::int64_t size) = 0;
  /// Moves the position back to the start of the file.
  virtual bool rewind() = 0;
};

}  // namespace quilldex

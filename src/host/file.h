#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quilldex {

/// The identity of a file on its host: device and file number on POSIX,
/// volume and file index on Windows.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t number = 0;
  bool operator==(const FileId&) const = default;
  [[nodiscard]] bool known() const { return device != 0 || number != 0; }
};

/// What the file status query tells of a directory entry or an open file.
struct FileStatus {
  std::int64_t size = 0;   // bytes
  std::int64_t mtime = 0;  // last write, seconds since 1970-01-01 00:00:00 UTC
};

/// How a try for a file's lock went.
enum class LockState {
  Locked,       // this open file holds the lock now
  Busy,         // another open file holds it
  Unsupported,  // the file system keeps no locks: nothing to wait for
};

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
  /// Reads up to `size` bytes at `offset`, leaving the position as it was:
  /// the count read, 0 past the end, -1 on an error.
  virtual std::int64_t read_at(std::int64_t offset, char* data, std::size_t size) = 0;
  /// Writes `size` bytes at the current position. Returns how many bytes
  /// reached the file; fewer than `size` means the write failed.
  virtual std::size_t write(const char* data, std::size_t size) = 0;
  /// Writes `size` bytes at `offset`. Returns how many bytes reached the
  /// file, as write() does.
  virtual std::size_t write_at(std::int64_t offset, const char* data, std::size_t size) = 0;
  /// Writes `size` bytes at the end of the file in one step, wherever the
  /// end is at that moment (another program may be appending too). Returns
  /// the offset at which they start, or -1 when they did not all go in.
  virtual std::int64_t append(const char* data, std::size_t size) = 0;
  /// Forces what was written so far onto the disk.
  virtual bool sync() = 0;
  /// The file's size in bytes, or -1 when it cannot be learned.
  virtual std::int64_t size() = 0;
  /// The open file's size and last-write time; nothing when unknown.
  virtual std::optional<FileStatus> status() = 0;
  /// Cuts the file to `size` bytes; the next write goes to that offset.
  virtual bool truncate(std::int64_t size) = 0;
  /// Makes the file `size` bytes long in one step, the new bytes zeros,
  /// when it is shorter: it never shortens the file nor writes over a byte
  /// that is there. False when the file could not be made so long.
  virtual bool reserve(std::int64_t size) = 0;
  /// True when the file has a hole, bytes never written, before its end:
  /// no text file a program wrote has one.
  virtual bool has_holes() = 0;
  /// True when the file was opened for writing.
  [[nodiscard]] virtual bool writable() const = 0;
  /// What the host knows the file by, the same for every name and every
  /// open of it; not known() when it cannot be learned.
  virtual FileId identity() = 0;
  /// Moves the position back to the start of the file.
  virtual bool rewind() = 0;
  /// Tries, without waiting, for the exclusive lock every quilldex run
  /// takes on a file it changes; held until unlock() or the file is closed.
  virtual LockState try_lock() = 0;
  virtual void unlock() = 0;
};

/// Reads exactly `size` bytes at `at` into `out`; false when the file holds
/// fewer or cannot be read.
bool read_bytes(File& file, std::int64_t at, std::string& out, std::int64_t size);

/// Writes all of `bytes` at `at`.
bool write_bytes(File& file, std::int64_t at, std::string_view bytes);

}  // namespace quilldex

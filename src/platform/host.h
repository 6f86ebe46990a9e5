#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace quilldex {

/// What the file status query tells of a directory entry.
struct FileStatus {
  std::int64_t size = 0;   // bytes
  std::int64_t mtime = 0;  // last write, seconds since 1970-01-01 00:00:00 UTC
};

/// A calendar date: full year, month 1 to 12, day 1 to 31.
struct CalendarDate {
  int year = 0;
  int month = 0;
  int day = 0;
};

/// A new file being written beside an existing one, to take its place in a
/// single step. Destroying it before commit() removes the new file.
class Replacement {
 public:
  Replacement() = default;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  virtual ~Replacement() = default;

  /// The new file, open for writing.
  virtual File& file() = 0;
  /// Puts the new file in place of the old one under the old one's name.
  /// Once this returns true the old contents are gone for good.
  virtual bool commit() = 0;
};

/// The operating system as the program sees it. Every path is a DOS path as
/// the user typed it or as join_path built it: the host translates the
/// separators and finds names whatever their case. Nothing above this
/// interface touches the operating system.
class Host {
 public:
  Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  virtual ~Host() = default;

  /// Opens an existing regular file for reading; nullptr when there is none
  /// or it cannot be opened.
  virtual std::unique_ptr<File> open_read(const std::string& path) = 0;
  /// Opens an existing listing for reading and holds an exclusive lock on
  /// it until the file is closed, waiting while another run holds it.
  /// nullptr when it cannot be opened, or the wait was interrupted.
  virtual std::unique_ptr<File> open_listing(const std::string& path) = 0;
  /// Opens a file for appending, creating it empty when it does not exist
  /// (and then forcing its name onto the disk). It can be read too.
  virtual std::unique_ptr<File> open_append(const std::string& path) = 0;
  /// Creates an anonymous file open for reading and writing; it is gone
  /// when closed and when the program ends, however it ends.
  virtual std::unique_ptr<File> create_temp() = 0;
  /// The status of any existing directory entry, a subdirectory included;
  /// nothing for a name holding '*' or '?'.
  virtual std::optional<FileStatus> file_status(const std::string& path) = 0;
  /// Starts replacing the existing file at `path`: a fresh file is made in
  /// the same directory with the same permissions. nullptr when the file
  /// may not be written or the new file cannot be made.
  virtual std::unique_ptr<Replacement> begin_replace(const std::string& path) = 0;
  /// Cuts the existing file at `path` to zero length and forces that onto
  /// the disk. False when the file may not be written or the cut fails.
  virtual bool empty_file(const std::string& path) = 0;

  /// The current time in seconds since 1970-01-01 00:00:00 UTC.
  virtual std::int64_t now() = 0;
  /// The date of `time` in the host's local time zone, summer time included.
  virtual std::optional<CalendarDate> local_date(std::int64_t time) = 0;
  /// True once the user has asked the program to stop (Ctrl-C, SIGTERM).
  virtual bool interrupted() = 0;
};

/// Standard output, where every message of the program goes.
class Console {
 public:
  Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  virtual ~Console() = default;
  virtual void print(std::string_view text) = 0;
};

}  // namespace quilldex

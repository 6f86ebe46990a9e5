#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dos/dates.h"
#include "host/file.h"

namespace quilldex {

/// What the file status query tells of a directory entry.
struct FileStatus {
  std::int64_t size = 0;   // bytes
  std::int64_t mtime = 0;  // last write, seconds since 1970-01-01 00:00:00 UTC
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
  /// or it cannot be opened. A device, a FIFO or a directory is none.
  virtual std::unique_ptr<File> open_read(const std::string& path) = 0;
  /// Opens an existing regular file as a listing: for reading and, where
  /// the user may, for writing, holding an exclusive lock on it until the
  /// file is closed, waiting while another run holds it. nullptr when it
  /// cannot be opened, or the wait was interrupted.
  virtual std::unique_ptr<File> open_listing(const std::string& path) = 0;
  /// Opens a directory file for reading, and for writing at chosen
  /// offsets, creating it empty when it does not exist (and then forcing
  /// its name onto the disk).
  virtual std::unique_ptr<File> open_append(const std::string& path) = 0;
  // The three below name a file exactly as given, in its directory found
  // whatever its case: they are for the files the program names itself.
  /// Opens an existing regular file for reading and writing; nullptr when
  /// there is none or it cannot be opened.
  virtual std::unique_ptr<File> open_update(const std::string& path) = 0;
  /// Creates a new file for reading and writing in an existing directory;
  /// nullptr when a file of that name exists or none can be made.
  virtual std::unique_ptr<File> create_new(const std::string& path) = 0;
  /// Removes a file and forces its removal onto the disk. False when the
  /// file is still there.
  virtual bool remove_file(const std::string& path) = 0;
  /// Forces the names in the directory that holds `path` onto the disk, so
  /// that a file created there survives a power cut.
  virtual bool sync_directory(const std::string& path) = 0;
  /// A path that names the same existing file from any working directory;
  /// nothing when there is no such file.
  virtual std::optional<std::string> absolute_path(const std::string& path) = 0;
  /// The identity of the file `path` names now; unknown when none.
  virtual FileId identity_of(const std::string& path) = 0;
  /// Creates an anonymous file open for reading and writing; it is gone
  /// when closed and when the program ends, however it ends.
  virtual std::unique_ptr<File> create_temp() = 0;
  /// The status of any existing directory entry, a subdirectory included;
  /// nothing for a name holding '*' or '?'.
  virtual std::optional<FileStatus> file_status(const std::string& path) = 0;

  /// The current time in seconds since 1970-01-01 00:00:00 UTC.
  virtual std::int64_t now() = 0;
  /// The date of `time` in the host's local time zone, summer time included.
  virtual std::optional<CalendarDate> local_date(std::int64_t time) = 0;
  /// True once the user has asked the program to stop (Ctrl-C, SIGTERM).
  virtual bool interrupted() = 0;
  /// Waits a moment (a millisecond), for another program to finish a write.
  virtual void pause() {}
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

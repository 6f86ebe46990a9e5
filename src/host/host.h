#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dos/dates.h"
#include "host/file.h"

namespace quilldex {

/// What stands at the name of a file only this run's user may have
/// written (the run's journal), and why it may not be trusted.
enum class Trust {
  Trusted,         // a regular file of this user's that no one else may write
  Absent,          // nothing of that name
  Link,            // a symbolic link (or another kind of reparse point)
  NotRegular,      // a directory, a device, a FIFO or a socket
  OtherLinks,      // a file with other names (hard links)
  OtherOwner,      // owned by another user
  OthersMayWrite,  // writable by its group or by anyone
  Unreadable,      // there, but it cannot be opened or examined
};

/// The file at a private name, open for reading and writing when trusted.
struct PrivateFile {
  Trust trust = Trust::Absent;
  std::unique_ptr<File> file;
};

/// The operating system as the program sees it. Every path is a DOS path as
/// the user typed it or as join_path built it: the host translates the
/// separators and finds names whatever their case. A file found only in
/// another case than the one asked for is never opened through a symbolic
/// link: a stranger who can write the directory may have made it one.
/// Nothing above this interface touches the operating system.
class Host {
 public:
  Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  virtual ~Host() = default;

  /// Opens an existing regular file for reading; nullptr when there is none
  /// or it cannot be opened. A device, a FIFO or a directory is none.
  virtual std::unique_ptr<File> open_read(const std::string& path) = 0;
  /// Opens an existing regular file as a listing, never through a symbolic
  /// link: for reading and, where the user may, for writing. nullptr when
  /// there is none, it is a link, or it cannot be opened.
  virtual std::unique_ptr<File> open_listing(const std::string& path) = 0;
  /// Opens a directory file for reading and writing, creating it empty when
  /// it does not exist (and then forcing its name onto the disk); with
  /// `may_create` false a missing file gives nullptr.
  virtual std::unique_ptr<File> open_append(const std::string& path, bool may_create) = 0;
  /// The file at `path`, named exactly as given in its directory found
  /// whatever its case, when it is one this user alone may have written:
  /// opened for reading and writing only then, never through a link.
  virtual PrivateFile open_private(const std::string& path) = 0;
  /// Creates a new file at `path` (named exactly), for reading and writing,
  /// that only this user may read or write; nullptr when anything is there
  /// already or it cannot be made.
  virtual std::unique_ptr<File> create_private(const std::string& path) = 0;
  /// Removes the name `path` when it still names the file `id`; does not
  /// force the removal onto the disk. False when the name stays.
  virtual bool remove_private(const std::string& path, const FileId& id) = 0;
  /// Forces the names in the directory that holds `path` onto the disk, so
  /// that a file created or removed there stays so after a power cut.
  virtual bool sync_directory(const std::string& path) = 0;
  /// The identity of the file `path` names now, not following a final
  /// symbolic link; unknown when none.
  virtual FileId identity_of(const std::string& path) = 0;
  /// Creates an anonymous file open for reading and writing; it is gone
  /// when closed and when the program ends, however it ends.
  virtual std::unique_ptr<File> create_temp() = 0;
  /// The status of a file named by a listing entry: any existing directory
  /// entry, a subdirectory included; a symbolic link only when it leads to
  /// a regular file or a directory inside the directory that holds it,
  /// with the status of what it leads to. Nothing for a name holding '*'
  /// or '?'.
  virtual std::optional<FileStatus> file_status(const std::string& path) = 0;

  /// The current time in seconds since 1970-01-01 00:00:00 UTC.
  virtual std::int64_t now() = 0;
  /// The date of `time` in the host's local time zone, summer time included.
  virtual std::optional<CalendarDate> local_date(std::int64_t time) = 0;
  /// True once the user has asked the program to stop (Ctrl-C, SIGTERM).
  virtual bool interrupted() = 0;
  /// Waits `milliseconds`, for another program to finish what it does.
  virtual void pause(int milliseconds) = 0;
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

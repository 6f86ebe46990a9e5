#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dates.h"
#include "host/file.h"

namespace quilldex {

/// What stands at the name of a file only this run's user may have
/// written (a journal, a lock file), and why it may not be trusted.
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

/// The file at a private name, open for reading and writing when trusted;
/// another user's is open for reading only, when this user may read it.
struct PrivateFile {
  Trust trust = Trust::Absent;
  std::unique_ptr<File> file;
  bool created = false;    // made by this open
  std::string owner = {};  // of another user's: the user's name, or number
};

/// A listing entry's file, found in the area: its status, and, when it is a
/// regular file that was asked to be opened, the same object open for
/// reading.
struct Entry {
  FileStatus status;
  std::unique_ptr<File> file;
};

/// A folder, held open: everything in it is reached relative to this one
/// handle, never again by a path, so that a folder renamed or exchanged
/// while a run goes on changes nothing of what the run finds in it. Names
/// are single names in the folder, found whatever their case as DOS finds
/// them; a name found only in another case than the one asked for is never
/// followed through a symbolic link, since a stranger who can write the
/// folder may have made it one.
class Folder {
 public:
  Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  virtual ~Folder() = default;

  /// Opens an existing regular file the program itself names (FILES.BBS),
  /// never through a link: for reading and, where the user may, for
  /// writing. nullptr when there is none, it is a link or not a regular
  /// file, or it cannot be opened.
  virtual std::unique_ptr<File> open_listing(std::string_view name) = 0;
  /// The file of exactly `name` when it is one this user alone may have
  /// written: opened for reading and writing only then, never through a
  /// link. With `may_create`, nothing of that name is replaced by a new
  /// empty file only this user may read or write, its name forced onto the
  /// disk.
  virtual PrivateFile open_private(std::string_view name, bool may_create) = 0;
  /// Puts a new empty file only this user may read or write at `name`, in
  /// place of the file `id` (another user's) while the name still names
  /// it: made under a name of its own, none other had, and renamed over
  /// it, so that nothing is ever written through the other user's file;
  /// its name forced onto the disk. Trusted and created, or Unreadable
  /// when it cannot be done (in a folder this user may not write).
  virtual PrivateFile replace_private(std::string_view name, const FileId& id) = 0;
  /// Whether a user other than this one may put a file in the place of one
  /// of this user's here: the folder is not this user's, or others may
  /// write to it. Taken as so when it cannot be learned.
  virtual bool others_may_replace() = 0;
  /// Removes `name` while it names the file `id`, the removal forced onto
  /// the disk; false when it names another file or cannot be removed.
  virtual bool remove_private(std::string_view name, const FileId& id) = 0;
  /// The listing entry `name`: any directory entry, a subdirectory
  /// included; a symbolic link only when it leads, beneath this folder, to
  /// a regular file or a directory, with the status of what it leads to.
  /// Nothing for a name holding '*' or '?'. With `open`, a regular file is
  /// opened for reading and its status is that of the open file, so what
  /// is read is what was found.
  virtual std::optional<Entry> entry(std::string_view name, bool open) = 0;
  /// Hands `take` the name of every entry of the folder but . and .., as
  /// the folder spells it and in its own order; what each is, is asked
  /// after (plain_file). False when the folder cannot be read.
  virtual bool list_names(const std::function<void(std::string_view)>& take) = 0;
  /// The regular file of exactly `name`, opened for reading, with the
  /// status of the open file: never through a link, and nothing for a
  /// link, a folder, a device, a FIFO or a socket, or a file that cannot
  /// be opened. Devices and FIFOs are not opened.
  virtual std::optional<Entry> plain_file(std::string_view name) = 0;
  /// The identity of what `name` names now, not following a link; unknown
  /// when nothing.
  virtual FileId identity_of(std::string_view name) = 0;
  /// Forces the folder's names onto the disk.
  virtual bool sync() = 0;
  /// Whether this user may make a new file here, as the system's rights
  /// and the disk have it now (a read-only folder or disk may not): what a
  /// test run asks of a folder where the run would make a file. Makes,
  /// opens and locks nothing.
  virtual bool may_add_files() = 0;
  /// A path that names this folder from anywhere, as the system has it
  /// now (for another run to find a journal here, which it then checks by
  /// its identity); empty when it cannot be learned.
  virtual std::string location() = 0;
};

/// A directory file, open, with the folder it really is in and its name
/// there: where the journal that goes with it belongs, whichever name or
/// link reached it.
struct DirectoryHandle {
  std::unique_ptr<File> file;
  std::unique_ptr<Folder> folder;
  std::string name;
};

/// The operating system as the program sees it. Paths are DOS paths as the
/// user typed them or as join_path built them: the host translates the
/// separators and finds each name whatever its case. Nothing above this
/// interface touches the operating system.
class Host {
 public:
  Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  virtual ~Host() = default;

  /// Opens the folder `path`. With `follow_last` false the folder itself
  /// is never reached through a symbolic link (the area: a stranger may
  /// have put a link in its place); folders above it are as the operator
  /// named them. nullptr when there is none.
  virtual std::unique_ptr<Folder> open_folder(const std::string& path, bool follow_last) = 0;
  /// Opens the directory file `path` for reading and writing: named exactly
  /// as on disk it is opened as the operator named it, a link followed;
  /// found in another case, never through a link. With `may_create`, a
  /// file that is not there is created empty and its name forced onto the
  /// disk. Nothing when there is none (and none may be made), it is not a
  /// regular file, or it cannot be opened for writing.
  virtual std::optional<DirectoryHandle> open_directory_file(const std::string& path,
                                                             bool may_create) = 0;
  /// The file at `path` (a journal another run named), when it is one this
  /// user alone may have written; never created.
  virtual PrivateFile open_private(const std::string& path) = 0;
  /// Creates an anonymous file open for reading and writing; it is gone
  /// when closed and when the program ends, however it ends.
  virtual std::unique_ptr<File> create_temp() = 0;

  /// Sixteen bytes no earlier call gave, on this machine or another: a
  /// run's token, by which its journals know each other.
  virtual std::array<unsigned char, 16> unique_token() = 0;
  /// The current time in seconds since 1970-01-01 00:00:00 UTC.
  virtual std::int64_t now() = 0;
  /// The date of `time` in the host's local time zone, summer time included.
  virtual std::optional<CalendarDate> local_date(std::int64_t time) = 0;
  /// True once the user has asked the program to stop (Ctrl-C, SIGTERM).
  virtual bool interrupted() = 0;
  /// Waits `milliseconds`, for another program to finish what it does.
  virtual void pause(int milliseconds) = 0;
  /// Forces every one of `files` onto the disk, all at once where the host
  /// can: the caller must need no order among them. Returns the index of
  /// the first that failed, or nothing when all are there.
  virtual std::optional<std::size_t> sync_all(const std::vector<File*>& files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!files[i]->sync()) return i;
    }
    return std::nullopt;
  }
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

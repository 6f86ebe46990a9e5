#pragma once

#include <map>
#include <optional>
#include <string>

#include "host/host.h"
#include "host/name_index.h"
#include "host/stdout_console.h"

namespace quilldex {

/// The host on a POSIX system. A DOS path becomes a native one by turning
/// each backslash into '/'; a component that does not exist in exactly the
/// case given is looked up without regard to case, since a DOS file system
/// ignores case: an exact match wins, then the name in capitals, then in
/// small letters, then in mixed case as found in the directory, which is
/// read once.
class PosixHost final : public Host {
 public:
  std::unique_ptr<File> open_read(const std::string& path) override;
  std::unique_ptr<File> open_listing(const std::string& path) override;
  std::unique_ptr<File> open_append(const std::string& path, bool may_create) override;
  PrivateFile open_private(const std::string& path) override;
  std::unique_ptr<File> create_private(const std::string& path) override;
  bool remove_private(const std::string& path, const FileId& id) override;
  bool sync_directory(const std::string& path) override;
  FileId identity_of(const std::string& path) override;
  std::unique_ptr<File> create_temp() override;
  std::optional<FileStatus> file_status(const std::string& path) override;
  std::int64_t now() override;
  std::optional<CalendarDate> local_date(std::int64_t time) override;
  bool interrupted() override;
  void pause(int milliseconds) override;

  /// Makes SIGINT, SIGQUIT, SIGTERM and SIGHUP set the flag that
  /// interrupted() reports instead of ending the process, so a run can
  /// clean up before it stops; SIGXFSZ and SIGPIPE are ignored, so a
  /// file-size limit or a closed standard output fails a write instead.
  static void catch_interrupts();

  /// Where `path` is on this host.
  struct Found {
    std::string native;  // the native path
    bool as_given;       // its last name is spelt as asked for, not found in another case
  };
  /// The native path that `path` names on this host: an existing entry
  /// found in any case, or, with `may_create`, the name as given in an
  /// existing directory. Nothing when no such entry or directory exists.
  std::optional<Found> resolve(const std::string& path, bool may_create);
  /// The native path of the name exactly as given, in its directory found
  /// in any case: for the files the program itself names and makes.
  std::optional<std::string> resolve_exact(const std::string& path);

 private:
  // The names of a directory, read once when a name is found in no
  // single case.
  const NameIndex& folder(const std::string& dir);
  // The entry `part` of the native directory `dir` (empty for the current
  // one, else ending in '/') in whatever case it exists; false when none.
  bool find_entry(const std::string& dir, std::string_view part, std::string& found,
                  bool tried_exact = false);
  // Where a directory of entries, as typed, is on disk, ending in '/'.
  const std::optional<std::string>& directory_on_disk(std::string_view dir);

  std::map<std::string, NameIndex> folders_;
  // Directories of entries, as typed, and where they are on disk.
  std::map<std::string, std::optional<std::string>, std::less<>> directories_;
  std::string native_;  // scratch, reused for every query
  std::string upper_;
  std::string found_;
  std::string spelled_;
};

}  // namespace quilldex

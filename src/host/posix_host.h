#pragma once

#include <optional>
#include <string>

#include "host/host.h"
#include "host/name_index.h"
#include "host/stdout_console.h"

namespace quilldex {

/// The host on a POSIX system. A DOS path becomes a native one by turning
/// each backslash into '/'. A folder is an open directory descriptor, and
/// everything in it is reached relative to it (openat, fstatat), never by
/// a path again. A name that does not exist in exactly the case given is
/// looked up without regard to case, since a DOS file system ignores case:
/// an exact match wins, then the name in capitals, then in small letters,
/// then in mixed case as found in the folder, whose names are read once.
class PosixHost final : public Host {
 public:
  std::unique_ptr<Folder> open_folder(const std::string& path, bool follow_last) override;
  std::optional<DirectoryHandle> open_directory_file(const std::string& path,
                                                     bool may_create) override;
  PrivateFile open_private(const std::string& path) override;
  std::unique_ptr<File> create_temp() override;
  std::array<unsigned char, 16> unique_token() override;
  std::int64_t now() override;
  std::optional<CalendarDate> local_date(std::int64_t time) override;
  bool interrupted() override;
  void pause(int milliseconds) override;
  std::optional<std::size_t> sync_all(const std::vector<File*>& files) override;

  /// Makes SIGINT, SIGQUIT, SIGTERM and SIGHUP set the flag that
  /// interrupted() reports instead of ending the process, so a run can
  /// clean up before it stops; SIGXFSZ and SIGPIPE are ignored, so a
  /// file-size limit or a closed standard output fails a write instead.
  static void catch_interrupts();
};

}  // namespace quilldex

#pragma once

#include <string>

#include "host/host.h"
#include "host/stdout_console.h"

namespace quilldex {

/// The host on Windows. DOS paths are native there, and the file system
/// already ignores case. A folder is an open directory handle, and every
/// name in it is opened relative to that handle (NtCreateFile with a root
/// directory), never by a path again; a name that is a reparse point (a
/// symbolic link or a junction) is opened as itself first, and followed
/// only where what it leads to lies inside the folder.
class WindowsHost final : public Host {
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

  /// Makes Ctrl-C, Ctrl-Break and closing the console set the flag that
  /// interrupted() reports instead of ending the process.
  static void catch_interrupts();
};

}  // namespace quilldex

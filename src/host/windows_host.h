#pragma once

#include <string>

#include "host/host.h"
#include "host/stdout_console.h"

namespace quilldex {

/// The host on Windows. DOS paths are native there, and the file system
/// already ignores case, so names pass through as typed.
class WindowsHost final : public Host {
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

  /// Makes Ctrl-C, Ctrl-Break and closing the console set the flag that
  /// interrupted() reports instead of ending the process.
  static void catch_interrupts();
};

}  // namespace quilldex

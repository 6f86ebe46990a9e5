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
  std::unique_ptr<File> open_append(const std::string& path) override;
  std::unique_ptr<File> open_update(const std::string& path) override;
  std::unique_ptr<File> create_new(const std::string& path) override;
  bool remove_file(const std::string& path) override;
  bool sync_directory(const std::string& path) override;
  std::optional<std::string> absolute_path(const std::string& path) override;
  FileId identity_of(const std::string& path) override;
  std::unique_ptr<File> create_temp() override;
  std::optional<FileStatus> file_status(const std::string& path) override;
  std::int64_t now() override;
  std::optional<CalendarDate> local_date(std::int64_t time) override;
  bool interrupted() override;
  void pause() override;

  /// Makes Ctrl-C, Ctrl-Break and closing the console set the flag that
  /// interrupted() reports instead of ending the process.
  static void catch_interrupts();
};

}  // namespace quilldex

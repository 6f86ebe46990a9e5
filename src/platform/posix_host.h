#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/host.h"

namespace quilldex {

/// The host on a POSIX system. A DOS path becomes a native one by turning
/// each backslash into '/'; a component that does not exist in exactly the
/// case given is looked up in its directory without regard to case, since a
/// DOS file system ignores case (an exact match always wins).
class PosixHost final : public Host {
 public:
  std::unique_ptr<File> open_read(const std::string& path) override;
  std::unique_ptr<File> open_listing(const std::string& path) override;
  std::unique_ptr<File> open_append(const std::string& path) override;
  std::unique_ptr<File> create_temp() override;
  std::optional<FileStatus> file_status(const std::string& path) override;
  std::unique_ptr<Replacement> begin_replace(const std::string& path) override;
  bool empty_file(const std::string& path) override;
  std::int64_t now() override;
  std::optional<CalendarDate> local_date(std::int64_t time) override;
  bool interrupted() override;

  /// Makes SIGINT and SIGTERM set the flag that interrupted() reports
  /// instead of ending the process, so a run can clean up before it stops.
  static void catch_interrupts();

  /// The native path that `path` names on this host: an existing entry
  /// found in any case, or, with `may_create`, the name as given in an
  /// existing directory. Nothing when no such entry or directory exists.
  std::optional<std::string> resolve(const std::string& path, bool may_create);

 private:
  // Upper-cased names of a directory's entries, mapped to their names on disk.
  using Folder = std::unordered_map<std::string, std::string>;
  const Folder& folder(const std::string& dir);

  std::map<std::string, Folder> folders_;
};

/// Standard output, buffered; flush() hands it to file descriptor 1.
class StdoutConsole final : public Console {
 public:
  ~StdoutConsole() override;
  void print(std::string_view text) override;
  void flush();

 private:
  std::string buffer_;
};

}  // namespace quilldex

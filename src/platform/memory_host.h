#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/host.h"

namespace quilldex {

/// A host whose files live in memory, for tests and fuzzing. Paths are
/// DOS paths compared without regard to case; a directory exists when a
/// file below it does. The local time zone is UTC.
class MemoryHost final : public Host {
 public:
  struct Node {
    std::string bytes;
    std::int64_t mtime = 0;
  };

  /// Puts a file in place, replacing any file of that name.
  void put(const std::string& path, std::string bytes, std::int64_t mtime = 0);
  /// The file's bytes; nullptr when there is no such file.
  [[nodiscard]] const std::string* get(const std::string& path) const;
  void set_now(std::int64_t now) { now_ = now; }

  std::unique_ptr<File> open_read(const std::string& path) override;
  std::unique_ptr<File> open_listing(const std::string& path) override;
  std::unique_ptr<File> open_append(const std::string& path) override;
  std::unique_ptr<File> create_temp() override;
  std::optional<FileStatus> file_status(const std::string& path) override;
  std::unique_ptr<Replacement> begin_replace(const std::string& path) override;
  bool empty_file(const std::string& path) override;
  std::int64_t now() override { return now_; }
  std::optional<CalendarDate> local_date(std::int64_t time) override;
  bool interrupted() override { return false; }

 private:
  std::map<std::string, std::shared_ptr<Node>> files_;  // by upper-cased path
  std::int64_t now_ = 0;
};

}  // namespace quilldex

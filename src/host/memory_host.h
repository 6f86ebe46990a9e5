#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/host.h"

namespace quilldex {

/// A host whose files live in memory, for tests and fuzzing. Paths are
/// DOS paths compared without regard to case; a directory exists when a
/// file below it does. The local time zone is UTC.
///
/// It also keeps what a power cut would keep, as the least a disk
/// promises: a file's writes and cuts since its last sync may be lost, or
/// kept in part (a prefix of them, the last perhaps torn); a creation or a
/// removal counts only once its directory has been synced. A test can cut
/// the power at any mutating operation and list the states that survive.
class MemoryHost final : public Host {
 public:
  /// Thrown by the operation at which the power is cut.
  struct PowerCut {};

  struct Change {
    bool truncate = false;
    std::size_t offset = 0;  // a write's offset, or a cut's new size
    std::string data;        // a write's bytes
  };
  struct Node {
    std::string bytes;    // what reads see now
    std::string durable;  // what a power cut keeps for certain
    std::vector<Change> pending;
    std::int64_t mtime = 0;
    std::uint64_t id = 0;
  };

  /// Puts a file in place, on disk for good, replacing any file of that name.
  void put(const std::string& path, std::string bytes, std::int64_t mtime = 0);
  /// Appends to an existing file, on disk for good, as another program
  /// would; false when there is no such file.
  bool append(const std::string& path, std::string_view bytes);
  /// The file's bytes; nullptr when there is no such file.
  [[nodiscard]] const std::string* get(const std::string& path) const;
  /// Every file and its bytes, by its upper-cased path.
  [[nodiscard]] std::map<std::string, std::string> files() const;
  void set_now(std::int64_t now) { now_ = now; }
  /// Called before each operation on a file or a name.
  std::function<void()> before_operation;

  /// Cuts the power at the `nth` mutating operation from now (a write, a
  /// cut, a sync, a creation or a removal): it throws PowerCut, and every
  /// operation after it fails.
  void cut_power_at(int nth) { cut_at_ = mutations_ + nth; }
  /// Mutating operations so far.
  [[nodiscard]] int mutations() const { return mutations_; }
  /// Hosts holding the states a power cut now could leave: all of them
  /// when there are at most `most`, else `most` drawn at random, always
  /// with the state that keeps nothing unsynced and the one that keeps
  /// everything.
  [[nodiscard]] std::vector<std::unique_ptr<MemoryHost>> survivors(std::size_t most,
                                                                   std::mt19937& random) const;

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
  std::int64_t now() override { return now_; }
  std::optional<CalendarDate> local_date(std::int64_t time) override;
  bool interrupted() override { return false; }

  /// Counts one operation, and cuts the power when it is the chosen one;
  /// false once the power is off. For the host's files.
  bool operate(bool mutating);

 private:
  struct NameChange {
    std::string dir;
    std::string key;
    std::shared_ptr<Node> node;  // nullptr for a removal
  };
  std::shared_ptr<Node> make_node(const std::string& key);

  std::map<std::string, std::shared_ptr<Node>> files_;    // by upper-cased path
  std::map<std::string, std::shared_ptr<Node>> durable_;  // the names a power cut keeps
  std::vector<NameChange> pending_names_;
  std::uint64_t next_id_ = 1;
  std::int64_t now_ = 0;
  int mutations_ = 0;
  int cut_at_ = 0;
  bool power_off_ = false;
};

}  // namespace quilldex

#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"

namespace quilldex {

/// A host whose files live in memory, for tests and fuzzing. Paths are
/// DOS paths compared without regard to case; a folder exists when a file
/// below it does (the current folder always does). It knows no links. The
/// local time zone is UTC.
///
/// It also keeps what a power cut would keep, and no more than a disk
/// promises, as SQLite's atomic-commit design assumes: of a file's writes
/// since its last sync, each page (4 KiB; 512-byte sectors for a journal)
/// may be kept, lost, or read back as zeros, in any combination; its size
/// may be any it had since the sync (a new size may reach the disk before
/// the data, so the new space reads as zeros), and a growth reaches it page
/// by page, its size kept up to any page boundary; a creation or a removal
/// counts only once its directory has been synced. A test can cut the
/// power at any mutating operation and draw the states that survive.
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
    bool locked = false;     // a run of this host holds its lock
    bool held_away = false;  // another program holds its lock
    Trust trust = Trust::Trusted;
  };

  /// Puts a file in place, on disk for good, replacing any file of that name.
  void put(const std::string& path, std::string bytes, std::int64_t mtime = 0);
  /// Replaces the bytes of an existing file, on disk for good, keeping the
  /// file itself (its identity); false when there is no such file.
  bool rewrite(const std::string& path, std::string bytes);
  /// Appends to an existing file, on disk for good, as another program
  /// would; false when there is no such file.
  bool append(const std::string& path, std::string_view bytes);
  /// Appends to an existing file as another program would, and syncs it:
  /// every write to it so far, the run's too, is then on the disk. False
  /// when there is no such file.
  bool append_synced(const std::string& path, std::string_view bytes);
  /// Writes over an existing file from `offset`, on disk for good, as
  /// another program would; false when there is no such file.
  bool write_over(const std::string& path, std::size_t offset, std::string_view bytes);
  /// The file's bytes; nullptr when there is no such file.
  [[nodiscard]] const std::string* get(const std::string& path) const;
  /// Every file and its bytes, by its upper-cased path.
  [[nodiscard]] std::map<std::string, std::string> files() const;
  void set_now(std::int64_t now) { now_ = now; }
  /// Makes another program hold, or let go of, the lock of a file.
  void hold_lock(const std::string& path, bool held);
  /// Makes the file at `path` one this user may not trust as private.
  void set_trust(const std::string& path, Trust trust);
  /// Makes the folder at `path` another user's, where that user may put a
  /// file in the place of one of this user's.
  void set_others_folder(const std::string& path) { others_folders_.insert(key_of(path)); }
  /// Makes the file or folder at `path` one this user may not write, as a
  /// mode or a read-only disk would: the file opens for reading alone, and
  /// nothing can be made in the folder or removed from it.
  void set_read_only(const std::string& path) { read_only_.insert(key_of(path)); }
  /// The room, in bytes, that the temporary files have between them, as a
  /// full TMPDIR leaves it: a write past it fails, and with no room at all
  /// none can be made. Unbounded unless set.
  void set_temp_room(std::size_t bytes) { temp_room_ = bytes; }
  /// Called before each operation on a file or a name.
  std::function<void()> before_operation;

  /// Cuts the power at the `nth` mutating operation from now (a write, a
  /// cut, a sync, a creation or a removal): it throws PowerCut, and every
  /// operation after it fails.
  void cut_power_at(int nth) { cut_at_ = mutations_ + nth; }
  /// Takes back a cut that has not come yet.
  void keep_power() { cut_at_ = 0; }
  /// Mutating operations so far.
  [[nodiscard]] int mutations() const { return mutations_; }
  /// Sync operations so far, of files and of directories.
  [[nodiscard]] int syncs() const { return syncs_; }
  /// Hosts holding the states a power cut now could leave: all of them
  /// when there are at most `most`, else `most` drawn at random, always
  /// with the state that keeps nothing unsynced and the one that keeps
  /// everything.
  [[nodiscard]] std::vector<std::unique_ptr<MemoryHost>> survivors(std::size_t most,
                                                                   std::mt19937& random) const;

  std::unique_ptr<Folder> open_folder(const std::string& path, bool follow_last) override;
  std::optional<DirectoryHandle> open_directory_file(const std::string& path,
                                                     bool may_create) override;
  PrivateFile open_private(const std::string& path) override;
  std::unique_ptr<File> create_temp() override;
  std::array<unsigned char, 16> unique_token() override;
  std::int64_t now() override { return now_; }
  std::optional<CalendarDate> local_date(std::int64_t time) override;
  bool interrupted() override { return false; }
  void pause(int /*milliseconds*/) override {}

  /// Counts one operation, and cuts the power when it is the chosen one;
  /// false once the power is off. For the host's files.
  bool operate(bool mutating);
  /// Counts a sync.
  void count_sync() { ++syncs_; }

 private:
  friend class MemoryFolder;
  friend class MemoryFile;
  static std::string key_of(const std::string& path);
  [[nodiscard]] bool read_only(const std::string& key) const { return read_only_.contains(key); }
  struct NameChange {
    std::string dir;
    std::string key;
    std::shared_ptr<Node> node;  // nullptr for a removal
  };
  std::shared_ptr<Node> make_node(const std::string& key);
  // Forces the names of the folder `dir` (an upper-cased key) onto the disk.
  bool sync_folder(const std::string& dir);

  std::map<std::string, std::shared_ptr<Node>> files_;    // by upper-cased path
  std::map<std::string, std::shared_ptr<Node>> durable_;  // the names a power cut keeps
  std::vector<NameChange> pending_names_;
  std::set<std::string> read_only_;       // upper-cased paths of files and folders
  std::set<std::string> others_folders_;  // upper-cased paths of other users' folders
  std::optional<std::size_t> temp_room_;
  std::uint64_t next_id_ = 1;
  std::int64_t now_ = 0;
  int mutations_ = 0;
  int syncs_ = 0;
  int cut_at_ = 0;
  bool power_off_ = false;
};

}  // namespace quilldex

#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"

namespace quilldex::testing {

/// A console that keeps everything printed.
class StringConsole final : public Console {
 public:
  void print(std::string_view text) override { text_.append(text); }
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  std::string text_;
};

/// A fresh directory for one test, removed afterwards.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  [[nodiscard]] const std::string& dir() const { return dir_; }
  [[nodiscard]] std::string path(const std::string& name) const { return dir_ + "/" + name; }

  void write(const std::string& name, const std::string& bytes,
             std::int64_t mtime = 700000000) const;
  [[nodiscard]] std::string read(const std::string& name) const;
  void touch(const std::string& name, std::int64_t mtime) const;
  [[nodiscard]] std::int64_t size(const std::string& name) const;
  [[nodiscard]] bool exists(const std::string& name) const;
  /// Every file below the directory, with its bytes (one over 64 MiB by
  /// its size, inode, change time and blocks), but the locks runs
  /// keep beside the files they change (a .QDL file), while they hold
  /// nothing: those are left for good, and empty say nothing waits.
  [[nodiscard]] std::map<std::string, std::string> snapshot() const;

 private:
  std::string dir_;
};

/// The kinds of host operation a FaultHost counts and can make fail.
enum class Op {
  Open,
  Read,
  Write,
  Sync,
  Size,
  Truncate,
  Rewind,
  Stat,
  Create,
  SyncDirectory,
  Interrupt
};
inline constexpr int kOpKinds = 11;
const char* op_name(Op op);

/// Stands in front of another host, counts every operation by kind and
/// makes the Nth operation of one kind fail (a write writes half its bytes).
/// With Op::Interrupt, interrupted() turns true from its Nth call on.
class FaultHost final : public Host {
 public:
  explicit FaultHost(Host& inner) : inner_(inner) {}
  /// Fails the `nth` operation of `kind`; with `on`, the `nth` one on
  /// that file alone.
  void fail_at(Op kind, int nth, std::string on = {}) {
    fail_kind_ = kind;
    fail_nth_ = nth;
    fail_on_ = std::move(on);
  }
  [[nodiscard]] int count(Op kind) const { return counts_[static_cast<int>(kind)]; }
  [[nodiscard]] bool fired() const { return fired_; }
  /// What the failed operation acted on: the name it opened or made ("temp
  /// N" for the Nth temporary file, from 1), or "interrupt".
  [[nodiscard]] const std::string& fired_on() const { return fired_on_; }
  /// Counts an operation on `what`; true when it is the one to fail.
  bool hit(Op kind, const std::string& what = {});
  /// Wraps a file so that its operations are counted as operations on `what`.
  std::unique_ptr<File> wrap(std::unique_ptr<File> file, const std::string& what);

  std::unique_ptr<Folder> open_folder(const std::string& path, bool follow_last) override;
  std::optional<DirectoryHandle> open_directory_file(const std::string& path,
                                                     bool may_create) override;
  PrivateFile open_private(const std::string& path) override;
  std::unique_ptr<File> create_temp() override;
  std::array<unsigned char, 16> unique_token() override { return inner_.unique_token(); }
  std::int64_t now() override { return inner_.now(); }
  std::optional<CalendarDate> local_date(std::int64_t time) override {
    return inner_.local_date(time);
  }
  void pause(int milliseconds) override { inner_.pause(milliseconds); }
  bool interrupted() override;

 private:
  Host& inner_;
  std::string fired_on_;
  int temps_ = 0;
  int counts_[kOpKinds] = {};
  Op fail_kind_ = Op::Open;
  int fail_nth_ = 0;
  std::string fail_on_;
  int seen_on_ = 0;
  bool fired_ = false;
};

/// Stands in front of another host and calls a hook before chosen
/// operations, so a test can act as another program would meanwhile.
class HookHost final : public Host {
 public:
  explicit HookHost(Host& inner) : inner_(inner) {}
  std::function<void()> before_status;  // before each listing entry is looked up
  // Before a journal or lock of quilldex's is opened, with its name and
  // whether the open may make it (as the commit's do).
  std::function<void(std::string_view, bool)> before_private;

  std::unique_ptr<Folder> open_folder(const std::string& path, bool follow_last) override;
  std::optional<DirectoryHandle> open_directory_file(const std::string& path,
                                                     bool may_create) override;
  PrivateFile open_private(const std::string& p) override { return inner_.open_private(p); }
  std::unique_ptr<File> create_temp() override { return inner_.create_temp(); }
  std::array<unsigned char, 16> unique_token() override { return inner_.unique_token(); }
  std::int64_t now() override { return inner_.now(); }
  std::optional<CalendarDate> local_date(std::int64_t t) override { return inner_.local_date(t); }
  bool interrupted() override { return inner_.interrupted(); }
  void pause(int milliseconds) override { inner_.pause(milliseconds); }

 private:
  Host& inner_;
};

/// Appends bytes to a file, as another program would.
void append_bytes(const std::string& path, const std::string& bytes);

/// The byte copies of real board files kept in the repository.
std::string board_file(const std::string& name);

}  // namespace quilldex::testing

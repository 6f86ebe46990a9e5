/*
 * Gives tests a real folder to work in and two hosts that wrap another one. Each wrapping host
 * hands out wrapped folders that refer back to it, so it must outlive them. In the failing host,
 * folders and files report their counted operations to FaultHost::hit, which keeps the shared
 * counts, and a true answer makes them fail instead of, or halfway through, the inner call. The
 * hooking host runs a test's callback first and then passes the call on.
 */
#include "host_support.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "journal_bytes.h"

namespace quilldex::testing {

namespace fs = std::filesystem;

namespace {

// Where scratch folders go: the temporary folder, when other users may pass
// through it, as tests that run the program as another user need; else the
// system's own, which every user may.
fs::path scratch_base() {
  const fs::path temp = fs::temp_directory_path();
  struct stat st {};
  // The folder's own mode decides: 1777 has the bit and is taken, 0700 lacks it and gives /tmp. A
  // failed stat gives /tmp too.
  if (::stat(temp.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) != 0) return temp;
  return "/tmp";
}

}  // namespace

Scratch::Scratch() {
  std::string pattern = (scratch_base() / "quilldex-test-XXXXXX").string();
  // mkdtemp writes the unique name over the X's in place, so `pattern` must be a writable buffer.
  // The folder it makes has mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
}

Scratch::~Scratch() {
  std::error_code ignored;
  // remove_all would fail had a test taken the owner's permissions off the folder. Errors go to
  // the error code, as a destructor must not throw.
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(dir_, ignored);
}

void Scratch::write(const std::string& name, const std::string& bytes, std::int64_t mtime) const {
  const std::string full = path(name);
  fs::create_directories(fs::path(full).parent_path());
  {
    // The inner block closes the stream before touch runs: bytes flushed at a later close would
    // set the modification time to the present again.
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + full);
  }
  touch(name, mtime);
}

void Scratch::touch(const std::string& name, std::int64_t mtime) const {
  timeval times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
  ::utimes(path(name).c_str(), times);
}

// Follows a link to its target, so a link that points nowhere gives -1, as a missing file does,
// though exists() finds it.
std::int64_t Scratch::size(const std::string& name) const {
  struct stat st {};
  return ::stat(path(name).c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

std::string Scratch::read(const std::string& name) const {
  std::ifstream in(path(name), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool Scratch::exists(const std::string& name) const {
  struct stat st {};
  return ::lstat(path(name).c_str(), &st) == 0;
}

namespace {
// 67108864 bytes; a file of exactly this size is still read whole.
constexpr off_t kSnapshotWhole = off_t{64} << 20;
}  // namespace

std::map<std::string, std::string> Scratch::snapshot() const {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
    const std::string rel = fs::relative(entry.path(), dir_).string();
    // is_regular_file follows links, so links are ruled out separately and one named .QDL stays in
    // the snapshot. The size is checked before read(), which keeps a huge journal out of memory.
    if (rel.ends_with(".QDL") && entry.is_regular_file() && !entry.is_symlink() &&
        entry.file_size() <= kSnapshotWhole && !journal_holds_plan(read(rel))) {
      continue;
    }
    if (!entry.is_regular_file()) {
      files[rel] = "<dir>";
      continue;
    }
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) == 0 && st.st_size > kSnapshotWhole) {
      // Too large to hold: the file as its status tells it, which any
      // write changes.
      files[rel] = "<" + std::to_string(st.st_size) + " bytes, inode " + std::to_string(st.st_ino) +
                   ", changed " + std::to_string(st.st_mtim.tv_sec) + "." +
                   std::to_string(st.st_mtim.tv_nsec) + ", " + std::to_string(st.st_blocks) +
                   " blocks>";
      continue;
    }
    files[rel] = read(rel);
  }
  return files;
}

const char* op_name(Op op) {
  // Indexed by the enumerator's value, so the names must keep the order of Op: Op::Create is 8 and
  // gives "create". A new kind needs its name here and a larger kOpKinds.
  static const char* const kNames[kOpKinds] = {"open",   "read",           "write",    "sync",
                                               "size",   "truncate",       "rewind",   "stat",
                                               "create", "sync directory", "interrupt"};
  return kNames[static_cast<int>(op)];
}

// Counts every call, failing or not, so a run with no failure set tells through count() how many
// operations there are to fail in turn.
bool FaultHost::hit(Op kind, const std::string& what) {
  int n = ++counts_[static_cast<int>(kind)];
  if (!fail_on_.empty()) {
    // With a name set, other operations drop out here and n becomes the count on that name alone.
    // After fail_at(Op::Write, 2, "B"), writes to A, B, A, B bring seen_on_ to 2 at the last,
    // which fails although it is write 4 overall.
    if (kind != fail_kind_ || what != fail_on_) return false;
    n = ++seen_on_;
  }
  if (kind == fail_kind_ && fail_nth_ > 0 && n >= fail_nth_) {
    // An ordinary failure strikes once, so whatever the program does next to recover meets a
    // working host. An interrupt holds: with fail_nth_ 3, calls 3, 4 and 5 are all true.
    if (kind == Op::Interrupt || n == fail_nth_) {
      // The name kept is that of the first failure, also when more follow.
      if (!fired_) fired_on_ = what;
      fired_ = true;
      return true;
    }
  }
  return false;
}

namespace {

// Counts and fails the operations of a file, owned or borrowed.
class FaultFile final : public File {
 public:
  FaultFile(FaultHost& host, std::unique_ptr<File> owned, std::string what)
      : host_(host), owned_(std::move(owned)), inner_(*owned_), what_(std::move(what)) {}
  FaultFile(FaultHost& host, File& borrowed, std::string what)
      : host_(host), inner_(borrowed), what_(std::move(what)) {}
  std::int64_t read(char* data, std::size_t size) override {
    return host_.hit(Op::Read, what_) ? -1 : inner_.read(data, size);
  }
  std::int64_t read_at(std::int64_t offset, char* data, std::size_t size) override {
    return host_.hit(Op::Read, what_) ? -1 : inner_.read_at(offset, data, size);
  }
  std::size_t write(const char* data, std::size_t size) override {
    // A failed write puts down the first half and returns that short count, as a full disk may: of
    // 9 bytes, 4 go to the inner file. A single byte leaves none.
    if (host_.hit(Op::Write, what_)) return inner_.write(data, size / 2);
    return inner_.write(data, size);
  }
  std::size_t write_at(std::int64_t offset, const char* data, std::size_t size) override {
    if (host_.hit(Op::Write, what_)) return inner_.write_at(offset, data, size / 2);
    return inner_.write_at(offset, data, size);
  }
  std::int64_t append(const char* data, std::size_t size) override {
    if (host_.hit(Op::Write, what_)) {
      // Half of the bytes, rounded down, stay in the file though the caller is told -1, so the
      // caller has a torn end to deal with.
      inner_.append(data, size / 2);
      return -1;
    }
    return inner_.append(data, size);
  }
  bool sync() override { return !host_.hit(Op::Sync, what_) && inner_.sync(); }
  std::int64_t size() override { return host_.hit(Op::Size, what_) ? -1 : inner_.size(); }
  std::optional<FileStatus> status() override {
    if (host_.hit(Op::Size, what_)) return std::nullopt;
    return inner_.status();
  }
  // Locks are not failed: a lock that is never had is waited for a minute.
  LockState try_lock() override { return inner_.try_lock(); }
  void unlock() override { inner_.unlock(); }
  bool truncate(std::int64_t size) override {
    return !host_.hit(Op::Truncate, what_) && inner_.truncate(size);
  }
  // Making a file longer is a write: failed, it leaves the file as it was.
  bool reserve(std::int64_t size) override {
    return !host_.hit(Op::Write, what_) && inner_.reserve(size);
  }
  bool has_holes() override { return inner_.has_holes(); }
  bool rewind() override { return !host_.hit(Op::Rewind, what_) && inner_.rewind(); }
  [[nodiscard]] bool writable() const override { return inner_.writable(); }
  FileId identity() override { return inner_.identity(); }

 private:
  FaultHost& host_;
  // Must stay declared before inner_: members are initialised in the order they are declared, and
  // inner_ is bound to what owned_ points to.
  std::unique_ptr<File> owned_;
  File& inner_;
  std::string what_;
};

}  // namespace

std::unique_ptr<File> FaultHost::wrap(std::unique_ptr<File> file, const std::string& what) {
  if (!file) return nullptr;
  return std::make_unique<FaultFile>(*this, std::move(file), what);
}

namespace {

// Counts and fails the operations of a folder and of the files opened in
// it, each known by its name in the folder.
class FaultFolder final : public Folder {
 public:
  FaultFolder(FaultHost& host, std::unique_ptr<Folder> inner)
      : host_(host), inner_(std::move(inner)) {}
  std::unique_ptr<File> open_listing(std::string_view name) override {
    const std::string what(name);
    return host_.hit(Op::Open, what) ? nullptr : host_.wrap(inner_->open_listing(name), what);
  }
  PrivateFile open_private(std::string_view name, bool may_create) override {
    const std::string what(name);
    // A file that cannot be made is not there, as a folder this user may
    // not write leaves it.
    if (host_.hit(may_create ? Op::Create : Op::Open, what)) {
      return {may_create ? Trust::Absent : Trust::Unreadable, nullptr};
    }
    PrivateFile found = inner_->open_private(name, may_create);
    found.file = host_.wrap(std::move(found.file), what);
    return found;
  }
  PrivateFile replace_private(std::string_view name, const FileId& id) override {
    if (host_.hit(Op::Create, std::string(name))) return {Trust::Unreadable, nullptr};
    PrivateFile made = inner_->replace_private(name, id);
    if (made.file) made.file = host_.wrap(std::move(made.file), std::string(name));
    return made;
  }
  std::optional<Entry> entry(std::string_view name, bool open) override {
    // No name goes with a stat, so a failure set for one named file never strikes here; it has to
    // be set by count alone.
    if (host_.hit(Op::Stat)) return std::nullopt;
    auto found = inner_->entry(name, open);
    if (found && found->file) found->file = host_.wrap(std::move(found->file), std::string(name));
    return found;
  }
  bool list_names(const std::function<void(std::string_view)>& take) override {
    return !host_.hit(Op::Stat) && inner_->list_names(take);
  }
  std::optional<Entry> plain_file(std::string_view name) override {
    if (host_.hit(Op::Stat)) return std::nullopt;
    auto found = inner_->plain_file(name);
    if (found && found->file) found->file = host_.wrap(std::move(found->file), std::string(name));
    return found;
  }
  FileId identity_of(std::string_view name) override { return inner_->identity_of(name); }
  // Every folder is synced under the one name "folder", so a failure aimed at that name counts the
  // syncs of them all.
  bool sync() override { return !host_.hit(Op::SyncDirectory, "folder") && inner_->sync(); }
  bool may_add_files() override { return inner_->may_add_files(); }
  bool others_may_replace() override { return inner_->others_may_replace(); }
  bool remove_private(std::string_view name, const FileId& id) override {
    return inner_->remove_private(name, id);
  }
  std::string location() override { return inner_->location(); }

 private:
  FaultHost& host_;
  std::unique_ptr<Folder> inner_;
};

// Calls the hooks of a HookHost around the operations of its folders.
class HookFolder final : public Folder {
 public:
  HookFolder(HookHost& host, std::unique_ptr<Folder> inner)
      : host_(host), inner_(std::move(inner)) {}
  std::unique_ptr<File> open_listing(std::string_view name) override {
    return inner_->open_listing(name);
  }
  PrivateFile open_private(std::string_view name, bool may_create) override {
    // The hook runs before the inner call, so a file it makes or swaps is what the open then
    // finds. An unset hook is skipped, as calling an empty std::function throws.
    if (host_.before_private) host_.before_private(name, may_create);
    return inner_->open_private(name, may_create);
  }
  PrivateFile replace_private(std::string_view name, const FileId& id) override {
    return inner_->replace_private(name, id);
  }
  std::optional<Entry> entry(std::string_view name, bool open) override {
    // Runs here and in plain_file but not in list_names, so a hook can change the folder between
    // its listing and the look at an entry.
    if (host_.before_status) host_.before_status();
    return inner_->entry(name, open);
  }
  bool list_names(const std::function<void(std::string_view)>& take) override {
    return inner_->list_names(take);
  }
  std::optional<Entry> plain_file(std::string_view name) override {
    if (host_.before_status) host_.before_status();
    return inner_->plain_file(name);
  }
  FileId identity_of(std::string_view name) override { return inner_->identity_of(name); }
  bool sync() override { return inner_->sync(); }
  bool may_add_files() override { return inner_->may_add_files(); }
  bool others_may_replace() override { return inner_->others_may_replace(); }
  bool remove_private(std::string_view name, const FileId& id) override {
    return inner_->remove_private(name, id);
  }
  std::string location() override { return inner_->location(); }

 private:
  HookHost& host_;
  std::unique_ptr<Folder> inner_;
};

}  // namespace

std::unique_ptr<Folder> FaultHost::open_folder(const std::string& path, bool follow_last) {
  // The folder is counted by its path as given, while files opened in it are counted by their bare
  // names.
  if (hit(Op::Open, path)) return nullptr;
  auto inner = inner_.open_folder(path, follow_last);
  if (!inner) return nullptr;
  return std::make_unique<FaultFolder>(*this, std::move(inner));
}
std::optional<DirectoryHandle> FaultHost::open_directory_file(const std::string& path,
                                                              bool may_create) {
  // One Op::Open stands for both the file and its folder, even when the open may create the file.
  if (hit(Op::Open, path)) return std::nullopt;
  auto found = inner_.open_directory_file(path, may_create);
  if (!found) return std::nullopt;
  found->file = wrap(std::move(found->file), path);
  found->folder = std::make_unique<FaultFolder>(*this, std::move(found->folder));
  return found;
}
std::unique_ptr<File> FaultHost::create_temp() {
  // The number is taken before the failure is decided, so a refused file uses one up: if "temp 1"
  // fails, the next is "temp 2".
  const std::string what = "temp " + std::to_string(++temps_);
  return hit(Op::Open, what) ? nullptr : wrap(inner_.create_temp(), what);
}
PrivateFile FaultHost::open_private(const std::string& path) {
  if (hit(Op::Open, path)) return {Trust::Unreadable, nullptr};
  PrivateFile found = inner_.open_private(path);
  found.file = wrap(std::move(found.file), path);
  return found;
}
bool FaultHost::interrupted() { return hit(Op::Interrupt, "interrupt") || inner_.interrupted(); }

std::optional<DirectoryHandle> HookHost::open_directory_file(const std::string& path,
                                                             bool may_create) {
  auto found = inner_.open_directory_file(path, may_create);
  if (found) found->folder = std::make_unique<HookFolder>(*this, std::move(found->folder));
  return found;
}

std::unique_ptr<Folder> HookHost::open_folder(const std::string& path, bool follow_last) {
  auto inner = inner_.open_folder(path, follow_last);
  if (!inner) return nullptr;
  return std::make_unique<HookFolder>(*this, std::move(inner));
}

void append_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string board_file(const std::string& name) {
  const std::string path = std::string(QUILLDEX_BOARD_FILES) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  // Unlike Scratch::read this throws, so a missing copy ends the test with its path instead of
  // passing for an empty file.
  if (!in) throw std::runtime_error("cannot read the board file " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace quilldex::testing

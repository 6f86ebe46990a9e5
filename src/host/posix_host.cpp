#include "host/posix_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <vector>

#include "dos/text.h"
#include "host/name_index.h"

#if defined(__linux__)
#include <linux/openat2.h>
#endif

namespace quilldex {

namespace {

// The most pieces one write takes (the least IOV_MAX allows).
constexpr int kMostPieces = 1024;

// The one piece of process-wide state: a signal handler can do nothing but
// set a flag, which the run reads at each line and before it commits.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int /*signal*/) { g_interrupted = 1; }

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

FileId id_of(const struct stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd, bool writable = true) : fd_(fd), writable_(writable) {}
  ~PosixFile() override { ::close(fd_); }

  std::int64_t read(char* data, std::size_t size) override {
    for (;;) {
      const ssize_t got = ::read(fd_, data, size);
      if (got >= 0) return got;
      if (errno != EINTR) return -1;
    }
  }

  std::int64_t read_at(std::int64_t offset, char* data, std::size_t size) override {
    for (;;) {
      const ssize_t got = ::pread(fd_, data, size, static_cast<off_t>(offset));
      if (got >= 0) return got;
      if (errno != EINTR) return -1;
    }
  }

  std::size_t write(const char* data, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t put = ::write(fd_, data + done, size - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    return done;
  }

  std::size_t write_at(std::int64_t offset, const char* data, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t put = ::pwrite(fd_, data + done, size - done,
                                   static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    return done;
  }

  std::int64_t append(const char* data, std::size_t size) override {
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_APPEND) != 0) return -1;
    ssize_t put = 0;
    do {
      put = ::write(fd_, data, size);
    } while (put < 0 && errno == EINTR);
    const off_t end = put == static_cast<ssize_t>(size) ? ::lseek(fd_, 0, SEEK_CUR) : -1;
    ::fcntl(fd_, F_SETFL, flags);
    return end < 0 ? -1 : static_cast<std::int64_t>(end) - static_cast<std::int64_t>(size);
  }

  // The contents and the size are what a run relies on; the times need not
  // reach the disk first.
  bool sync() override { return ::fdatasync(fd_) == 0; }
  [[nodiscard]] int descriptor() const { return fd_; }

  std::int64_t size() override {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
  }

  std::optional<FileStatus> status() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::nullopt;
    return FileStatus{static_cast<std::int64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtime)};
  }

  bool truncate(std::int64_t size) override {
    return ::ftruncate(fd_, size) == 0 && ::lseek(fd_, size, SEEK_SET) == size;
  }

  bool reserve(std::int64_t size) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    if (st.st_size >= size) return true;
#if defined(__linux__)
    // Space allocated from the old end: a byte another program appended
    // meanwhile is never written over, and the size changes in one step.
    if (::fallocate(fd_, 0, st.st_size, size - st.st_size) == 0) return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
#endif
    // A file system that allocates nothing ahead: the zeros appended in one
    // write, which no other program's append can come inside, from the end
    // the file has at that moment.
    const std::int64_t need = size - st.st_size;
    const std::int64_t piece = std::max<std::int64_t>(4096, (need + kMostPieces - 1) / kMostPieces);
    if (piece > (std::int64_t{1} << 20)) return false;
    const std::vector<char> zeros(static_cast<std::size_t>(std::min(piece, need)), '\0');
    std::vector<iovec> pieces;
    for (std::int64_t left = need; left > 0; left -= piece) {
      pieces.push_back(
          {const_cast<char*>(zeros.data()), static_cast<std::size_t>(std::min(piece, left))});
    }
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_APPEND) != 0) return false;
    ssize_t put = 0;
    do {
      put = ::writev(fd_, pieces.data(), static_cast<int>(pieces.size()));
    } while (put < 0 && errno == EINTR);
    ::fcntl(fd_, F_SETFL, flags);
    return put == static_cast<ssize_t>(need);
  }

  bool has_holes() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || st.st_size == 0) return false;
#ifdef SEEK_HOLE
    const off_t hole = ::lseek(fd_, 0, SEEK_HOLE);
    ::lseek(fd_, 0, SEEK_SET);
    return hole >= 0 && hole < st.st_size;
#else
    return false;
#endif
  }

  bool rewind() override { return ::lseek(fd_, 0, SEEK_SET) == 0; }

  FileId identity() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return {};
    return id_of(st);
  }

  [[nodiscard]] bool writable() const override { return writable_; }
  [[nodiscard]] int fd() const { return fd_; }

  LockState try_lock() override {
    for (;;) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return LockState::Locked;
      if (errno == EINTR) continue;
      return errno == EWOULDBLOCK ? LockState::Busy : LockState::Unsupported;
    }
  }

  void unlock() override { ::flock(fd_, LOCK_UN); }

 private:
  int fd_;
  bool writable_;
};

// A FIFO would block an open and a device would never end, so files are
// opened without waiting and anything but a regular file is refused; the
// descriptor then blocks again, as a file's does.
std::unique_ptr<PosixFile> regular_file(Fd fd, bool writable) {
  if (!fd.ok()) return nullptr;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return nullptr;
  return std::make_unique<PosixFile>(fd.release(), writable);
}

char capital(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return capital(x) == capital(y);
         });
}

// Calls `each` with every name in the folder `dir` but . and ..; false when
// the folder cannot be read.
template <typename Each>
bool each_name(int dir, Each each) {
  const int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return false;
  DIR* handle = ::fdopendir(copy);
  if (handle == nullptr) {
    ::close(copy);
    return false;
  }
  while (const dirent* entry = ::readdir(handle)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") each(name);
  }
  ::closedir(handle);
  return true;
}

// The name in the folder `dir` that is `name` in another case; of several,
// the smallest, so the choice does not depend on the folder's order.
std::optional<std::string> other_case(int dir, std::string_view name) {
  std::optional<std::string> best;
  each_name(dir, [&](std::string_view found) {
    if (same_ignoring_case(found, name) && (!best || found < *best)) best = std::string(found);
  });
  return best;
}

// Splits a native path into its names.
std::deque<std::string> names_of(std::string_view path) {
  std::deque<std::string> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > at) out.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

#if defined(__linux__) && defined(SYS_openat2)
// openat2 with RESOLVE_BENEATH: -1 with errno ENOSYS where the kernel has
// none.
int open_beneath_kernel(int dir, const std::string& name, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}
#else
int open_beneath_kernel(int /*dir*/, const std::string& /*name*/, int /*flags*/) {
  errno = ENOSYS;
  return -1;
}
#endif

constexpr int kMostLinks = 40;

// What `name` leads to beneath `dir`, resolved one name at a time, each
// opened without following a link and each link read from the very object
// opened: a link with an absolute target, or one that climbs out of `dir`,
// leads nowhere. Opened with `flags` at the end (O_PATH, or O_RDONLY).
int open_beneath_walk(int dir, const std::string& name, int flags) {
  std::vector<Fd> folders;  // the folders passed through, below `dir`
  std::deque<std::string> rest = names_of(name);
  int links = 0;
  while (!rest.empty()) {
    const std::string part = std::move(rest.front());
    rest.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (folders.empty()) return -1;
      folders.pop_back();
      continue;
    }
    const int here = folders.empty() ? dir : folders.back().get();
    Fd found(::openat(here, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!found.ok() || ::fstat(found.get(), &st) != 0) return -1;
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMostLinks) return -1;
      std::vector<char> target(4096);
      const ssize_t n = ::readlinkat(found.get(), "", target.data(), target.size());
      if (n <= 0 || static_cast<std::size_t>(n) >= target.size() || target[0] == '/') return -1;
      auto more = names_of(std::string_view(target.data(), static_cast<std::size_t>(n)));
      rest.insert(rest.begin(), more.begin(), more.end());
      continue;
    }
    if (rest.empty()) {
      if ((flags & O_PATH) != 0) return found.release();
      // Opened again for reading: it must still be the object found.
      Fd opened(::openat(here, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
      struct stat again {};
      if (!opened.ok() || ::fstat(opened.get(), &again) != 0 || id_of(again) != id_of(st)) {
        return -1;
      }
      return opened.release();
    }
    if (!S_ISDIR(st.st_mode)) return -1;
    folders.push_back(std::move(found));
  }
  return -1;
}

// What the link `name` in `dir` leads to, beneath `dir` only.
int open_beneath(int dir, const std::string& name, int flags) {
  const int fd = open_beneath_kernel(dir, name, flags);
  if (fd >= 0) return fd;
  if (errno != ENOSYS && errno != EPERM && errno != E2BIG) return -1;
  return open_beneath_walk(dir, name, flags);
}

bool sync_fd(int fd) { return ::fsync(fd) == 0; }

// Sixteen random bytes, or, with no random source, bytes no other moment
// or process gives.
std::array<unsigned char, 16> random_token() {
  std::array<unsigned char, 16> out{};
  std::size_t done = 0;
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  while (fd >= 0 && done < out.size()) {
    const ssize_t got = ::read(fd, out.data() + done, out.size() - done);
    if (got <= 0 && errno != EINTR) break;
    if (got > 0) done += static_cast<std::size_t>(got);
  }
  if (fd >= 0) ::close(fd);
  if (done < out.size()) {
    // No random source: the moment, to the nanosecond, and the process.
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    const std::uint64_t parts[2] = {static_cast<std::uint64_t>(t.tv_sec) * 1000000000ULL +
                                        static_cast<std::uint64_t>(t.tv_nsec),
                                    static_cast<std::uint64_t>(::getpid())};
    std::memcpy(out.data(), parts, out.size());
  }
  return out;
}

// The user `uid` by name, or by number when it has none.
std::string user_name(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && *found->pw_name != '\0') {
    return found->pw_name;
  }
  return std::to_string(uid);
}

class PosixFolder final : public Folder {
 public:
  explicit PosixFolder(int fd) : fd_(fd) {}

  std::unique_ptr<File> open_listing(std::string_view name) override {
    const auto spelled = find(name);
    if (!spelled) return nullptr;
    auto file = open_regular(*spelled, O_RDWR | O_NOFOLLOW);
    if (!file && (errno == EACCES || errno == EROFS || errno == EPERM)) {
      file = open_regular(*spelled, O_RDONLY | O_NOFOLLOW);
    }
    return file;
  }

  std::unique_ptr<File> open_directory_file(std::string_view name, bool may_create,
                                            std::string& spelled) {
    const std::string exact(name);
    if (exact.empty() || exact.find('\0') != std::string::npos) return nullptr;
    struct stat st {};
    spelled = exact;
    if (::fstatat(fd_.get(), exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      return open_regular(exact, O_RDWR);
    }
    if (auto other = other_case(fd_.get(), exact)) {
      spelled = *other;
      return open_regular(*other, O_RDWR | O_NOFOLLOW);
    }
    if (!may_create) return nullptr;
    Fd fd(::openat(fd_.get(), exact.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0666));
    if (!fd.ok()) return nullptr;
    // A file the run creates must not vanish in a power cut while its
    // records are counted on: its name is forced onto the disk as well.
    sync_fd(fd_.get());
    return regular_file(std::move(fd), true);
  }

  PrivateFile open_private(std::string_view name, bool may_create) override {
    const std::string exact(name);
    if (exact.empty() || exact.find('\0') != std::string::npos) return {Trust::Absent, nullptr};
    Fd fd;
    bool created = false;
    // Another run may make the file between this run's look and its own
    // making of it: the file it made is then opened as found.
    for (int tries = 0; tries < 3 && !fd.ok() && !created; ++tries) {
      fd.reset(::openat(fd_.get(), exact.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (fd.ok() || errno != ENOENT || !may_create) break;
      fd.reset(::openat(fd_.get(), exact.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
      created = fd.ok();
      if (!created && errno != EEXIST) break;
    }
    if (created) {
      // The mode asked for is cut by the umask, never widened; a default
      // ACL of the folder could widen it, so it is set outright.
      if (::fchmod(fd.get(), 0600) != 0 || !sync_fd(fd_.get())) {
        ::unlinkat(fd_.get(), exact.c_str(), 0);
        return {Trust::Unreadable, nullptr};
      }
    }
    if (!fd.ok()) {
      // Nothing there (it could not be made, in a folder this user may not
      // write): absent; anything else is examined as it stands.
      struct stat named {};
      if (::fstatat(fd_.get(), exact.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        return {errno == ENOENT || errno == ENOTDIR ? Trust::Absent : Trust::Unreadable, nullptr};
      }
      if (S_ISLNK(named.st_mode)) return {Trust::Link, nullptr};
      if (!S_ISREG(named.st_mode)) return {Trust::NotRegular, nullptr};
      if (named.st_uid != ::geteuid()) return foreign(exact, named);
      return {Trust::Unreadable, nullptr};
    }
    // What is examined is the very file opened, not a name looked at again.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {Trust::Unreadable, nullptr};
    if (!S_ISREG(st.st_mode)) return {Trust::NotRegular, nullptr};
    if (st.st_nlink != 1) return {Trust::OtherLinks, nullptr};
    if (st.st_uid != ::geteuid()) return foreign(exact, st);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return {Trust::OthersMayWrite, nullptr};
    auto file = regular_file(std::move(fd), true);
    if (!file) return {Trust::Unreadable, nullptr};
    return {Trust::Trusted, std::move(file), created};
  }

  PrivateFile replace_private(std::string_view name, const FileId& id) override {
    const std::string exact(name);
    // A name of this run's own, which no other run makes: the token's
    // bytes in hexadecimal.
    std::string temp = exact + ".";
    for (const unsigned char c : random_token()) {
      temp += "0123456789ABCDEF"[c >> 4];
      temp += "0123456789ABCDEF"[c & 15];
    }
    Fd fd(::openat(fd_.get(), temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0600));
    if (!fd.ok()) return {Trust::Unreadable, nullptr};
    struct stat st {};
    if (::fchmod(fd.get(), 0600) != 0 ||
        ::fstatat(fd_.get(), exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || id_of(st) != id ||
        ::renameat(fd_.get(), temp.c_str(), fd_.get(), exact.c_str()) != 0) {
      ::unlinkat(fd_.get(), temp.c_str(), 0);
      return {Trust::Unreadable, nullptr};
    }
    if (!sync_fd(fd_.get())) return {Trust::Unreadable, nullptr};
    auto file = regular_file(std::move(fd), true);
    if (!file) return {Trust::Unreadable, nullptr};
    return {Trust::Trusted, std::move(file), true};
  }

  std::optional<Entry> entry(std::string_view name, bool open) override {
    // Each character is compared with the four no name holds, in place.
    constexpr std::string_view kNotInAName("*?/\0", 4);
    if (name.empty() || std::find_first_of(name.begin(), name.end(), kNotInAName.begin(),
                                           kNotInAName.end()) != name.end()) {
      return std::nullopt;
    }
    struct stat st {};
    if (!look_up(name, st)) return std::nullopt;
    const std::string& spelled = spelled_;
    Entry out;
    if (S_ISLNK(st.st_mode) || (open && S_ISREG(st.st_mode))) {
      // A link leads to what it names only beneath the area; a file to be
      // read is opened, and its status is that of the object opened.
      const int flags = S_ISLNK(st.st_mode) && !open ? O_PATH : O_RDONLY | O_NONBLOCK;
      Fd fd(S_ISLNK(st.st_mode)
                ? open_beneath(fd_.get(), spelled, flags)
                : ::openat(fd_.get(), spelled.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
      if (!fd.ok() && open && errno == ELOOP) {
        // Made a link since it was looked at: what it leads to, beneath.
        fd.reset(open_beneath(fd_.get(), spelled, flags));
      }
      if (!fd.ok() || ::fstat(fd.get(), &st) != 0) return std::nullopt;
      if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::nullopt;
      if (open && S_ISREG(st.st_mode)) {
        out.file = regular_file(std::move(fd), false);
        if (!out.file) return std::nullopt;
      }
    }
    // DOS reports a subdirectory with a size of 0, whatever the host's own
    // file system says of it.
    out.status = FileStatus{S_ISDIR(st.st_mode) ? 0 : static_cast<std::int64_t>(st.st_size),
                            static_cast<std::int64_t>(st.st_mtime)};
    return out;
  }

  bool list_names(const std::function<void(std::string_view)>& take) override {
    return each_name(fd_.get(), take);
  }

  std::optional<Entry> plain_file(std::string_view name) override {
    const std::string exact(name);
    if (exact.empty() || exact.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
      return std::nullopt;
    }
    // Looked at first, so that a device or a FIFO is never opened; then
    // opened as the regular file looked at.
    struct stat st {};
    if (::fstatat(fd_.get(), exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      return std::nullopt;
    }
    struct stat opened {};
    auto file = open_as_looked_at(exact, st, opened);
    if (!file) return std::nullopt;
    Entry out;
    out.status = FileStatus{static_cast<std::int64_t>(opened.st_size),
                            static_cast<std::int64_t>(opened.st_mtime)};
    out.file = std::move(file);
    return out;
  }

  FileId identity_of(std::string_view name) override {
    const auto spelled = find(name);
    struct stat st {};
    if (!spelled || ::fstatat(fd_.get(), spelled->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return {};
    }
    return id_of(st);
  }

  bool sync() override { return sync_fd(fd_.get()); }

  // Asked with the rights this process acts with, as a creation would be.
  bool may_add_files() override {
    return ::faccessat(fd_.get(), ".", W_OK | X_OK, AT_EACCESS) == 0;
  }

  bool others_may_replace() override {
    struct stat st {};
    return ::fstat(fd_.get(), &st) != 0 || st.st_uid != ::geteuid() ||
           (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  }

  bool remove_private(std::string_view name, const FileId& id) override {
    const std::string exact(name);
    struct stat st {};
    return ::fstatat(fd_.get(), exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && id_of(st) == id &&
           ::unlinkat(fd_.get(), exact.c_str(), 0) == 0 && sync_fd(fd_.get());
  }

  std::string location() override {
    std::vector<char> path(4096);
    const std::string link = "/proc/self/fd/" + std::to_string(fd_.get());
    const ssize_t n = ::readlink(link.c_str(), path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size() || path[0] != '/') return {};
    return std::string(path.data(), static_cast<std::size_t>(n));
  }

 private:
  // Another user's file at `name`, as `st` shows it: opened for reading
  // only, when this user may, and only as the file examined; and its owner.
  PrivateFile foreign(const std::string& name, const struct stat& st) {
    PrivateFile out{Trust::OtherOwner, nullptr};
    out.owner = user_name(st.st_uid);
    struct stat opened {};
    out.file = open_as_looked_at(name, st, opened);
    return out;
  }

  // The file at `name` opened for reading, never through a link and
  // without waiting on a FIFO, with its status as opened in `opened`; none
  // unless it is a regular file and the very one `looked` shows. The name
  // may be given to another file between the look and the open, so what
  // was looked at is compared with what was opened.
  std::unique_ptr<PosixFile> open_as_looked_at(const std::string& name, const struct stat& looked,
                                               struct stat& opened) {
    Fd fd(::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok() || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        id_of(opened) != id_of(looked)) {
      return nullptr;
    }
    return regular_file(std::move(fd), false);
  }

  // Opens a regular file of the folder with `flags`.
  std::unique_ptr<File> open_regular(const std::string& name, int flags) {
    return regular_file(Fd(::openat(fd_.get(), name.c_str(), flags | O_NONBLOCK | O_CLOEXEC)),
                        (flags & O_ACCMODE) != O_RDONLY);
  }

  // The name as the folder spells it: exactly as given, else in another
  // case.
  std::optional<std::string> find(std::string_view name) {
    const std::string exact(name);
    if (exact.empty() || exact.find('\0') != std::string::npos) return std::nullopt;
    struct stat st {};
    if (::fstatat(fd_.get(), exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exact;
    return other_case(fd_.get(), exact);
  }

  // Finds an entry's name as the folder spells it, into spelled_, and its
  // status as the folder holds it (a link not followed). One status call
  // for a name spelt as on disk; once the folder's names have been read,
  // one for any name; the capitals and the small letters are tried before
  // the names are read, as DOS and Unix tools write them.
  bool look_up(std::string_view name, struct stat& st) {
    const int dir = fd_.get();
    auto try_name = [&](const std::string& candidate) {
      return ::fstatat(dir, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    };
    if (index_read_) {
      if (!index_.find(name, spelled_)) spelled_.assign(name);
      return try_name(spelled_);
    }
    spelled_.assign(name);
    if (try_name(spelled_)) return true;
    upper_case_ascii(spelled_);
    if (spelled_ != name && try_name(spelled_)) return true;
    spelled_.assign(name);
    bool has_capitals = false;
    for (char& c : spelled_) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
        has_capitals = true;
      }
    }
    if (has_capitals && try_name(spelled_)) return true;
    each_name(dir, [&](std::string_view found) { index_.add(found); });
    index_.seal();
    index_read_ = true;
    return index_.find(name, spelled_) && try_name(spelled_);
  }

  Fd fd_;
  NameIndex index_;
  bool index_read_ = false;
  std::string spelled_;
};

}  // namespace

void PosixHost::catch_interrupts() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking wait returns at once
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGQUIT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGHUP, &action, nullptr);
  // A file-size limit makes a write fail, so the run can take its records
  // back, instead of killing it halfway; a closed standard output (a pipe
  // into head) costs the messages, never the run.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

bool PosixHost::interrupted() { return g_interrupted != 0; }

void PosixHost::pause(int milliseconds) {
  const timespec moment{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000};
  ::nanosleep(&moment, nullptr);
}

std::optional<std::size_t> PosixHost::sync_all(const std::vector<File*>& files) {
  // Every file's bytes are sent to the disk first, together; each sync
  // then waits for its own, and the disk's record of the changes that one
  // makes lands for them all at once.
  for (File* file : files) {
    if (const auto* own = dynamic_cast<const PosixFile*>(file)) {
      ::sync_file_range(own->descriptor(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i]->sync()) return i;
  }
  return std::nullopt;
}

std::unique_ptr<Folder> PosixHost::open_folder(const std::string& path, bool follow_last) {
  if (path.find('\0') != std::string::npos) return nullptr;
  std::string native = path;
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  const bool absolute = !native.empty() && native.front() == '/';
  const auto names = names_of(native);
  Fd here;
  if (!names.empty()) {
    // A path whose folders are all spelt as on disk is reached by one
    // open, which resolves each name as the walk below does; any other,
    // or one the open cannot reach, is walked name by name.
    std::string joined = absolute ? "/" : "";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) joined += '/';
      joined += names[i];
    }
    here.reset(
        ::open(joined.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | (follow_last ? 0 : O_NOFOLLOW)));
  }
  const std::size_t first = here.ok() ? names.size() : 0;
  if (!here.ok()) here.reset(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (std::size_t i = first; i < names.size() && here.ok(); ++i) {
    const bool last = i + 1 == names.size();
    // Folders above are reached as the operator named them; the last one,
    // unless it may be, never through a link. Each is only passed through,
    // which needs no right to read it.
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (last && !follow_last ? O_NOFOLLOW : 0);
    Fd next(::openat(here.get(), names[i].c_str(), flags));
    if (!next.ok() && errno == ENOENT) {
      if (const auto other = other_case(here.get(), names[i])) {
        next.reset(::openat(here.get(), other->c_str(), flags));
      }
    }
    here = std::move(next);
  }
  if (!here.ok()) return nullptr;
  // The folder itself is opened for reading, to read its names and force
  // them onto the disk; one that may only be passed through keeps the
  // handle it was reached by.
  Fd readable(::openat(here.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return std::make_unique<PosixFolder>(readable.ok() ? readable.release() : here.release());
}

std::optional<DirectoryHandle> PosixHost::open_directory_file(const std::string& path,
                                                              bool may_create) {
  const SplitPath split = split_path(path);
  auto folder = open_folder(split.folder, true);
  if (!folder || split.name.empty()) return std::nullopt;
  DirectoryHandle out;
  out.file =
      static_cast<PosixFolder&>(*folder).open_directory_file(split.name, may_create, out.name);
  if (!out.file) return std::nullopt;
  out.folder = std::move(folder);
  // Reached through a link, the file's journal belongs beside the file
  // itself, where every run that writes to it looks.
  std::vector<char> real(4096);
  const std::string link =
      "/proc/self/fd/" + std::to_string(static_cast<PosixFile&>(*out.file).fd());
  const ssize_t n = ::readlink(link.c_str(), real.data(), real.size());
  if (n > 0 && static_cast<std::size_t>(n) < real.size() && real[0] == '/') {
    const SplitPath where = split_path(std::string_view(real.data(), static_cast<std::size_t>(n)));
    auto there = open_folder(where.folder, true);
    if (there && there->identity_of(where.name) == out.file->identity()) {
      out.folder = std::move(there);
      out.name = where.name;
    }
  }
  return out;
}

PrivateFile PosixHost::open_private(const std::string& path) {
  const SplitPath split = split_path(path);
  auto folder = open_folder(split.folder, true);
  if (!folder) return {Trust::Absent, nullptr};
  return folder->open_private(split.name, false);
}

std::unique_ptr<File> PosixHost::create_temp() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
#ifdef O_TMPFILE
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return std::make_unique<PosixFile>(fd);
#endif
  std::string name = dir + "/quilldex-XXXXXX";
  const int named = ::mkstemp(name.data());
  if (named < 0) return nullptr;
  ::unlink(name.c_str());
  return std::make_unique<PosixFile>(named);
}

std::array<unsigned char, 16> PosixHost::unique_token() { return random_token(); }

std::int64_t PosixHost::now() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::optional<CalendarDate> PosixHost::local_date(std::int64_t time) {
  const auto t = static_cast<std::time_t>(time);
  std::tm parts{};
  ::tzset();  // the zone settings are read afresh, as localtime_r need not
  if (::localtime_r(&t, &parts) == nullptr) return std::nullopt;
  return CalendarDate{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

bool standard_output_is_terminal() { return ::isatty(1) == 1; }

std::size_t write_standard_output(const char* data, std::size_t size) {
  for (;;) {
    const ssize_t put = ::write(1, data, size);
    if (put >= 0) return static_cast<std::size_t>(put);
    if (errno != EINTR) return 0;
  }
}

}  // namespace quilldex

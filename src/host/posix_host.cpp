#include "host/posix_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include "dos/text.h"
#include "host/name_index.h"

namespace quilldex {

namespace {

// The one piece of process-wide state: a signal handler can do nothing but
// set a flag, which the run reads at each line and before it commits.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int /*signal*/) { g_interrupted = 1; }

// A DOS path as this host names it: each backslash becomes '/'.
void to_native(std::string& out, const std::string& path) {
  out.assign(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
}

std::string native_form(const std::string& path) {
  std::string out;
  to_native(out, path);
  return out;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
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

  bool rewind() override { return ::lseek(fd_, 0, SEEK_SET) == 0; }

  FileId identity() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return {};
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }

  [[nodiscard]] bool writable() const override { return writable_; }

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

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool sync_native_directory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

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

const NameIndex& PosixHost::folder(const std::string& dir) {
  auto found = folders_.find(dir);
  if (found != folders_.end()) return found->second;
  NameIndex names;
  if (DIR* handle = ::opendir(dir.empty() ? "." : dir.c_str())) {
    while (const dirent* entry = ::readdir(handle)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.add(name);
    }
    ::closedir(handle);
  }
  names.seal();
  return folders_.emplace(dir, std::move(names)).first->second;
}

bool PosixHost::find_entry(const std::string& dir, std::string_view part, std::string& found,
                           bool tried_exact) {
  found.assign(dir).append(part);
  if (part == "." || part == "..") return !tried_exact && exists(found);
  const auto read = folders_.find(dir);
  if (read != folders_.end()) {
    // The directory's names are known: one query, for the name as the
    // directory spells it, or, for a name not among them, as given, since
    // the file may have been made after the directory was read.
    if (read->second.find(part, spelled_)) {
      found.assign(dir).append(spelled_);
      return exists(found);
    }
    return !tried_exact && exists(found);
  }
  if (!tried_exact && exists(found)) return true;
  // The name in capitals, then in small letters, as DOS and Unix tools
  // write them, before the directory is read.
  upper_.assign(part);
  upper_case_ascii(upper_);
  if (upper_ != part) {
    found.assign(dir).append(upper_);
    if (exists(found)) return true;
  }
  found.assign(dir).append(part);
  bool has_capitals = false;
  for (std::size_t i = dir.size(); i < found.size(); ++i) {
    if (found[i] >= 'A' && found[i] <= 'Z') {
      found[i] = static_cast<char>(found[i] - 'A' + 'a');
      has_capitals = true;
    }
  }
  if (has_capitals && exists(found)) return true;
  if (!folder(dir).find(part, spelled_)) return false;
  found.assign(dir).append(spelled_);
  return exists(found);
}

std::optional<PosixHost::Found> PosixHost::resolve(const std::string& path, bool may_create) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  const std::string native = native_form(path);
  if (exists(native)) return Found{native, true};

  std::string done = native.front() == '/' ? "/" : "";
  std::string found;
  std::size_t pos = done.size();
  bool as_given = true;
  while (pos <= native.size()) {
    std::size_t slash = native.find('/', pos);
    if (slash == std::string::npos) slash = native.size();
    const std::string_view part(native.data() + pos, slash - pos);
    const bool last = slash == native.size();
    pos = slash + 1;
    if (part.empty()) continue;
    if (!find_entry(done, part, found)) {
      if (!(last && may_create)) return std::nullopt;
      found.assign(done).append(part);
    }
    if (last) as_given = std::string_view(found).substr(done.size()) == part;
    done = last ? found : found + "/";
  }
  return Found{done, as_given};
}

namespace {

// Opens an existing regular file, named natively. A FIFO would block the
// open and a device would never end, so the open does not wait and
// anything but a regular file is refused; with `no_link` a symbolic link
// is refused too.
std::unique_ptr<PosixFile> open_existing(const std::string& native, int mode, bool no_link) {
  const int fd = ::open(native.c_str(), mode | O_NONBLOCK | O_CLOEXEC | (no_link ? O_NOFOLLOW : 0));
  if (fd < 0) return nullptr;
  auto file = std::make_unique<PosixFile>(fd, mode != O_RDONLY);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return nullptr;
  return file;
}

}  // namespace

std::unique_ptr<File> PosixHost::open_read(const std::string& path) {
  const auto found = resolve(path, false);
  if (!found) return nullptr;
  // A file named as the operator spelt it is opened as named; one found in
  // another case may be a link a stranger planted, and is not followed.
  return open_existing(found->native, O_RDONLY, !found->as_given);
}

std::unique_ptr<File> PosixHost::open_listing(const std::string& path) {
  const auto found = resolve(path, false);
  if (!found) return nullptr;
  // The listing's name is the program's, not the operator's: a link there
  // is never followed. One this user may only read is still scanned; a run
  // that must change it then fails before its commit.
  auto file = open_existing(found->native, O_RDWR, true);
  if (!file && (errno == EACCES || errno == EROFS)) {
    file = open_existing(found->native, O_RDONLY, true);
  }
  return file;
}

std::unique_ptr<File> PosixHost::open_append(const std::string& path, bool may_create) {
  const auto found = resolve(path, may_create);
  if (!found) return nullptr;
  // Open for reading too, so the run can see how the file ends.
  int fd = ::open(found->native.c_str(), O_RDWR | O_CLOEXEC | (found->as_given ? 0 : O_NOFOLLOW));
  if (fd < 0 && errno == ENOENT && may_create) {
    fd = ::open(found->native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // A file the run creates must not vanish in a power cut while its
    // records are counted on: its name is forced onto the disk as well.
    if (fd >= 0) sync_native_directory(directory_of(found->native));
  }
  if (fd < 0) return nullptr;
  return std::make_unique<PosixFile>(fd);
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

const std::optional<std::string>& PosixHost::directory_on_disk(std::string_view dir) {
  auto known = directories_.find(dir);
  if (known == directories_.end()) {
    std::optional<std::string> on_disk;
    if (dir.empty()) {
      on_disk = "";
    } else if (auto resolved = resolve(std::string(dir), false)) {
      on_disk = resolved->native.ends_with('/') ? resolved->native : resolved->native + "/";
    }
    known = directories_.emplace(std::string(dir), std::move(on_disk)).first;
  }
  return known->second;
}

namespace {

// Whether the symbolic link `link`, in the native directory `dir`, leads
// to a regular file or a directory inside `dir`: a listing entry names a
// file of the area, and a link planted there must not publish, or invent,
// a file elsewhere. `st` becomes the status of what it leads to.
bool leads_inside(const std::string& link, std::string_view dir, struct stat& st) {
  char* target = ::realpath(link.c_str(), nullptr);
  if (target == nullptr) return false;
  const std::string resolved = target;
  std::free(target);
  char* base = ::realpath(dir.empty() ? "." : std::string(dir).c_str(), nullptr);
  if (base == nullptr) return false;
  std::string root = base;
  std::free(base);
  if (!root.ends_with('/')) root.push_back('/');
  return resolved.starts_with(root) && ::stat(resolved.c_str(), &st) == 0 &&
         (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

}  // namespace

std::optional<FileStatus> PosixHost::file_status(const std::string& path) {
  if (path.find_first_of("*?") != std::string::npos) return std::nullopt;
  if (path.find('\0') != std::string::npos) return std::nullopt;
  to_native(native_, path);
  const std::size_t slash = native_.rfind('/');
  const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  const std::string_view dir(native_.data(), name_at);
  const std::string_view name(native_.data() + name_at, native_.size() - name_at);
  struct stat st {};
  // One query for a file named as it is on disk; once the area's names
  // have been read, one query for any name, present or missing; a second
  // only for a link.
  const std::optional<std::string>* on_disk = nullptr;
  if (!folders_.empty()) {
    on_disk = &directory_on_disk(dir);
    if (!*on_disk || name.empty()) return std::nullopt;
  }
  const auto known = on_disk != nullptr ? folders_.find(**on_disk) : folders_.end();
  if (known != folders_.end()) {
    // The name as the area spells it, or as given for a file made since.
    found_.assign(**on_disk).append(known->second.find(name, spelled_) ? spelled_ : name);
    if (::lstat(found_.c_str(), &st) != 0) return std::nullopt;
  } else if (::lstat(native_.c_str(), &st) == 0) {
    found_.assign(native_);
  } else {
    if (on_disk == nullptr) on_disk = &directory_on_disk(dir);
    if (!*on_disk || name.empty()) return std::nullopt;
    const bool tried_exact = **on_disk == dir;
    if (!find_entry(**on_disk, name, found_, tried_exact)) return std::nullopt;
    if (::lstat(found_.c_str(), &st) != 0) return std::nullopt;
  }
  if (S_ISLNK(st.st_mode)) {
    const std::size_t at = found_.rfind('/');
    if (!leads_inside(
            found_, std::string_view(found_).substr(0, at == std::string::npos ? 0 : at + 1), st)) {
      return std::nullopt;
    }
  }
  // DOS reports a subdirectory with a size of 0, whatever the host's own
  // file system says of it.
  const std::int64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::int64_t>(st.st_size);
  return FileStatus{size, static_cast<std::int64_t>(st.st_mtime)};
}

std::optional<std::string> PosixHost::resolve_exact(const std::string& path) {
  const std::string native = native_form(path);
  const std::size_t slash = native.rfind('/');
  if (slash == std::string::npos) return native;
  const std::string name = native.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  const auto dir = resolve(slash == 0 ? "/" : native.substr(0, slash), false);
  if (!dir) return std::nullopt;
  return (dir->native.ends_with('/') ? dir->native : dir->native + "/") + name;
}

PrivateFile PosixHost::open_private(const std::string& path) {
  const auto native = resolve_exact(path);
  if (!native) return {Trust::Absent, nullptr};
  struct stat named {};
  if (::lstat(native->c_str(), &named) != 0) {
    return {errno == ENOENT || errno == ENOTDIR ? Trust::Absent : Trust::Unreadable, nullptr};
  }
  if (S_ISLNK(named.st_mode)) return {Trust::Link, nullptr};
  if (!S_ISREG(named.st_mode)) return {Trust::NotRegular, nullptr};
  if (named.st_nlink != 1) return {Trust::OtherLinks, nullptr};
  if (named.st_uid != ::geteuid()) return {Trust::OtherOwner, nullptr};
  if ((named.st_mode & (S_IWGRP | S_IWOTH)) != 0) return {Trust::OthersMayWrite, nullptr};
  const int fd = ::open(native->c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {Trust::Unreadable, nullptr};
  auto file = std::make_unique<PosixFile>(fd);
  // What was opened must be what was examined, not a file put in its place
  // between the two.
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino ||
      !S_ISREG(opened.st_mode)) {
    return {Trust::Unreadable, nullptr};
  }
  return {Trust::Trusted, std::move(file)};
}

std::unique_ptr<File> PosixHost::create_private(const std::string& path) {
  const auto native = resolve_exact(path);
  if (!native) return nullptr;
  const int fd = ::open(native->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  auto file = std::make_unique<PosixFile>(fd);
  // The mode asked for is cut by the umask, never widened; a default ACL
  // of the directory could widen it, so it is set outright.
  if (::fchmod(fd, 0600) != 0) {
    ::unlink(native->c_str());
    return nullptr;
  }
  return file;
}

bool PosixHost::remove_private(const std::string& path, const FileId& id) {
  const auto native = resolve_exact(path);
  if (!native) return false;
  struct stat named {};
  if (::lstat(native->c_str(), &named) != 0) return errno == ENOENT;
  const FileId named_id{static_cast<std::uint64_t>(named.st_dev),
                        static_cast<std::uint64_t>(named.st_ino)};
  if (named_id != id) return false;
  return ::unlink(native->c_str()) == 0 || errno == ENOENT;
}

bool PosixHost::sync_directory(const std::string& path) {
  const auto native = resolve_exact(path);
  return native && sync_native_directory(directory_of(*native));
}

FileId PosixHost::identity_of(const std::string& path) {
  const auto found = resolve(path, false);
  struct stat st {};
  if (!found || ::lstat(found->native.c_str(), &st) != 0) return {};
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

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

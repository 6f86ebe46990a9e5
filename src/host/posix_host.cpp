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
  explicit PosixFile(int fd, bool writable = true, bool append = false)
      : fd_(fd), writable_(writable), append_(append) {}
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
    // Linux writes at the end of a file open for appending whatever the
    // offset, so appending is turned off for this one write.
    const int flags = append_ ? ::fcntl(fd_, F_GETFL) : 0;
    if (flags < 0) return 0;
    const bool appending = (flags & O_APPEND) != 0;
    if (appending && ::fcntl(fd_, F_SETFL, flags & ~O_APPEND) != 0) return 0;
    std::size_t done = 0;
    while (done < size) {
      const ssize_t put = ::pwrite(fd_, data + done, size - done,
                                   static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    if (appending && ::fcntl(fd_, F_SETFL, flags) != 0) return 0;
    return done;
  }

  std::int64_t append(const char* data, std::size_t size) override {
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0) return -1;
    const bool was_appending = (flags & O_APPEND) != 0;
    if (!was_appending && ::fcntl(fd_, F_SETFL, flags | O_APPEND) != 0) return -1;
    ssize_t put = 0;
    do {
      put = ::write(fd_, data, size);
    } while (put < 0 && errno == EINTR);
    const off_t end = put == static_cast<ssize_t>(size) ? ::lseek(fd_, 0, SEEK_CUR) : -1;
    if (!was_appending) ::fcntl(fd_, F_SETFL, flags);
    return end < 0 ? -1 : static_cast<std::int64_t>(end) - static_cast<std::int64_t>(size);
  }

  // The contents and the size are what a run relies on; the times need not
  // reach the disk first.
  bool sync() override { return ::fdatasync(fd_) == 0; }

  std::int64_t size() override {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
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

  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
  bool writable_;
  bool append_;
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

void PosixHost::pause() {
  const timespec moment{0, 1000000};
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

std::optional<std::string> PosixHost::resolve(const std::string& path, bool may_create) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  const std::string native = native_form(path);
  if (exists(native)) return native;

  std::string done = native.front() == '/' ? "/" : "";
  std::string found;
  std::size_t pos = done.size();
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
    done = last ? found : found + "/";
  }
  return done;
}

namespace {

// Opens an existing regular file, named natively. A FIFO would block the
// open and a device would never end, so the open does not wait and
// anything but a regular file is refused.
std::unique_ptr<PosixFile> open_existing(const std::string& native, int mode) {
  const int fd = ::open(native.c_str(), mode | O_NONBLOCK | O_CLOEXEC);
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
  const auto native = resolve(path, false);
  if (!native) return nullptr;
  return open_existing(*native, O_RDONLY);
}

std::unique_ptr<File> PosixHost::open_listing(const std::string& path) {
  for (;;) {
    const auto native = resolve(path, false);
    if (!native) return nullptr;
    // A listing this user may only read is still scanned; a run that must
    // change it then fails before its commit.
    auto file = open_existing(*native, O_RDWR);
    if (!file && (errno == EACCES || errno == EROFS)) file = open_existing(*native, O_RDONLY);
    if (!file) return nullptr;
    const int fd = file->fd();
    if (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) return nullptr;
      // A file system without locks still lets the run go on, unguarded.
      return file;
    }
    // The listing may have been replaced while this run waited; then the
    // lock to take is the new file's.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::stat(native->c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return file;
    }
  }
}

std::unique_ptr<File> PosixHost::open_append(const std::string& path) {
  const auto native = resolve(path, true);
  if (!native) return nullptr;
  // Open for reading too, so the run can see how the file ends.
  int fd = ::open(native->c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(native->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // A file the run creates must not vanish in a power cut while its
    // records are counted on: its name is forced onto the disk as well.
    if (fd >= 0) sync_native_directory(directory_of(*native));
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
      on_disk = resolved->ends_with('/') ? *resolved : *resolved + "/";
    }
    known = directories_.emplace(std::string(dir), std::move(on_disk)).first;
  }
  return known->second;
}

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
  // have been read, one query for any name, present or missing.
  const std::optional<std::string>* on_disk = nullptr;
  if (!folders_.empty()) {
    on_disk = &directory_on_disk(dir);
    if (!*on_disk || name.empty()) return std::nullopt;
  }
  const auto known = on_disk != nullptr ? folders_.find(**on_disk) : folders_.end();
  if (known != folders_.end()) {
    // The name as the area spells it, or as given for a file made since:
    // one query, a second only for a link.
    found_.assign(**on_disk).append(known->second.find(name, spelled_) ? spelled_ : name);
    if (::lstat(found_.c_str(), &st) != 0) return std::nullopt;
    struct stat target {};
    if (S_ISLNK(st.st_mode) && ::stat(found_.c_str(), &target) == 0) st = target;
  } else if (::stat(native_.c_str(), &st) != 0) {
    if (on_disk == nullptr) on_disk = &directory_on_disk(dir);
    if (!*on_disk || name.empty()) return std::nullopt;
    const bool tried_exact = **on_disk == dir;
    if (!find_entry(**on_disk, name, found_, tried_exact)) return std::nullopt;
    if (::stat(found_.c_str(), &st) != 0 && ::lstat(found_.c_str(), &st) != 0) {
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
  return (dir->ends_with('/') ? *dir : *dir + "/") + name;
}

std::unique_ptr<File> PosixHost::open_update(const std::string& path) {
  const auto native = resolve_exact(path);
  if (!native) return nullptr;
  return open_existing(*native, O_RDWR);
}

std::unique_ptr<File> PosixHost::create_new(const std::string& path) {
  const auto native = resolve_exact(path);
  if (!native) return nullptr;
  const int fd = ::open(native->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixFile>(fd);
}

bool PosixHost::remove_file(const std::string& path) {
  const auto native = resolve_exact(path);
  if (!native) return true;
  if (::unlink(native->c_str()) != 0) return errno == ENOENT;
  return sync_native_directory(directory_of(*native));
}

bool PosixHost::sync_directory(const std::string& path) {
  const auto native = resolve_exact(path);
  return native && sync_native_directory(directory_of(*native));
}

std::optional<std::string> PosixHost::absolute_path(const std::string& path) {
  const auto native = resolve(path, false);
  if (!native) return std::nullopt;
  char* real = ::realpath(native->c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string out = real;
  std::free(real);
  return out;
}

FileId PosixHost::identity_of(const std::string& path) {
  const auto native = resolve(path, false);
  struct stat st {};
  if (!native || ::stat(native->c_str(), &st) != 0) return {};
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

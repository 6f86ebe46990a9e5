#include "platform/windows_host.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <string>

namespace quilldex {

namespace {

// The one piece of process-wide state: the console control handler runs on
// a thread of its own and can only leave word for the run.
std::atomic<bool> g_interrupted{false};

BOOL WINAPI on_control(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      g_interrupted = true;
      return TRUE;
    default:
      return FALSE;
  }
}

std::wstring wide(const std::string& path) {
  if (path.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), out.data(), size);
  return out;
}

std::int64_t unix_time(const FILETIME& time) {
  ULARGE_INTEGER ticks;
  ticks.LowPart = time.dwLowDateTime;
  ticks.HighPart = time.dwHighDateTime;
  // 100-nanosecond ticks since 1601-01-01.
  return static_cast<std::int64_t>(ticks.QuadPart / 10000000ULL) - 11644473600LL;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The name an old listing has while a new one is moved into its place.
constexpr const char* kAsideSuffix = ".qdxold";

class WindowsFile final : public File {
 public:
  WindowsFile(HANDLE handle, bool append) : handle_(handle), append_(append) {}
  ~WindowsFile() override { ::CloseHandle(handle_); }

  std::int64_t read(char* data, std::size_t size) override {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(size > 0x40000000 ? 0x40000000 : size);
    if (!::ReadFile(handle_, data, want, &got, nullptr)) return -1;
    return got;
  }

  std::int64_t read_at(std::int64_t offset, char* data, std::size_t size) override {
    // A read at an offset moves the file pointer; it is put back after.
    LARGE_INTEGER zero{};
    LARGE_INTEGER here{};
    if (!::SetFilePointerEx(handle_, zero, &here, FILE_CURRENT)) return -1;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFU);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(size > 0x40000000 ? 0x40000000 : size);
    const bool ok = ::ReadFile(handle_, data, want, &got, &at) != 0;
    const bool past_end = !ok && ::GetLastError() == ERROR_HANDLE_EOF;
    ::SetFilePointerEx(handle_, here, nullptr, FILE_BEGIN);
    if (past_end) return 0;
    return ok ? static_cast<std::int64_t>(got) : -1;
  }

  std::size_t write(const char* data, std::size_t size) override {
    if (append_) {
      LARGE_INTEGER zero{};
      if (!::SetFilePointerEx(handle_, zero, nullptr, FILE_END)) return 0;
    }
    std::size_t done = 0;
    while (done < size) {
      DWORD put = 0;
      const std::size_t left = size - done;
      const DWORD chunk = static_cast<DWORD>(left > 0x40000000 ? 0x40000000 : left);
      if (!::WriteFile(handle_, data + done, chunk, &put, nullptr) || put == 0) break;
      done += put;
    }
    return done;
  }

  std::size_t write_at(std::int64_t offset, const char* data, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      const auto at = static_cast<std::uint64_t>(offset) + done;
      OVERLAPPED where{};
      where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFU);
      where.OffsetHigh = static_cast<DWORD>(at >> 32);
      DWORD put = 0;
      const std::size_t left = size - done;
      const DWORD chunk = static_cast<DWORD>(left > 0x40000000 ? 0x40000000 : left);
      if (!::WriteFile(handle_, data + done, chunk, &put, &where) || put == 0) break;
      done += put;
    }
    return done;
  }

  bool sync() override { return ::FlushFileBuffers(handle_) != 0; }

  std::int64_t size() override {
    LARGE_INTEGER size{};
    return ::GetFileSizeEx(handle_, &size) ? size.QuadPart : -1;
  }

  bool truncate(std::int64_t size) override {
    LARGE_INTEGER at{};
    at.QuadPart = size;
    return ::SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(handle_);
  }

  bool rewind() override {
    LARGE_INTEGER zero{};
    return ::SetFilePointerEx(handle_, zero, nullptr, FILE_BEGIN) != 0;
  }

  FileId identity() override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle_, &info)) return {};
    return FileId{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  }

  [[nodiscard]] HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
  bool append_;
};

std::unique_ptr<WindowsFile> open_handle(const std::string& path, DWORD access, DWORD create,
                                         DWORD flags, bool append) {
  HANDLE handle =
      ::CreateFileW(wide(path).c_str(), access, kShareAll, nullptr, create, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::CloseHandle(handle);
    return nullptr;
  }
  return std::make_unique<WindowsFile>(handle, append);
}

bool same_file(HANDLE handle, const std::string& path) {
  HANDLE named = ::CreateFileW(wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  const bool same = ::GetFileInformationByHandle(handle, &a) &&
                    ::GetFileInformationByHandle(named, &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  ::CloseHandle(named);
  return same;
}

// Renames the open file `handle` over `target` with POSIX semantics, which
// replace a target that is still open (FILES.BBS is, by this run and by
// any run waiting for its lock). Windows 10 1709 and later.
bool rename_over_open_file(HANDLE handle, const std::wstring& target) {
  constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  constexpr DWORD kReplaceIfExists = 0x1;
  constexpr DWORD kPosixSemantics = 0x2;
  wchar_t full[MAX_PATH * 4];
  const DWORD length = ::GetFullPathNameW(target.c_str(), MAX_PATH * 4, full, nullptr);
  if (length == 0 || length >= MAX_PATH * 4) return false;
  std::string buffer(sizeof(FILE_RENAME_INFO) + length * sizeof(wchar_t), '\0');
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = kReplaceIfExists | kPosixSemantics;
  info->RootDirectory = nullptr;
  info->FileNameLength = length * sizeof(wchar_t);
  std::copy(full, full + length, info->FileName);
  return ::SetFileInformationByHandle(handle, kFileRenameInfoEx, info,
                                      static_cast<DWORD>(buffer.size())) != 0;
}

class WindowsReplacement final : public Replacement {
 public:
  WindowsReplacement(std::unique_ptr<WindowsFile> file, std::string fresh, std::string target)
      : file_(std::move(file)), fresh_(std::move(fresh)), target_(std::move(target)) {}
  ~WindowsReplacement() override {
    file_.reset();
    if (!committed_) ::DeleteFileW(wide(fresh_).c_str());
  }
  File& file() override { return *file_; }
  bool commit() override {
    committed_ = rename_over_open_file(file_->handle(), wide(target_));
    file_.reset();
    if (committed_) return true;
    // Without that rename an open file cannot be replaced, but it can be
    // renamed: the old listing steps aside, the new one takes its name,
    // and the old one goes. Should the power fail between the two moves,
    // the next run finds the old listing aside and puts it back.
    const std::wstring aside = wide(target_ + kAsideSuffix);
    if (!::MoveFileExW(wide(target_).c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return false;
    if (!::MoveFileExW(wide(fresh_).c_str(), wide(target_).c_str(), MOVEFILE_WRITE_THROUGH)) {
      ::MoveFileExW(aside.c_str(), wide(target_).c_str(), MOVEFILE_WRITE_THROUGH);
      return false;
    }
    committed_ = true;
    ::DeleteFileW(aside.c_str());
    return true;
  }

 private:
  std::unique_ptr<WindowsFile> file_;
  std::string fresh_;
  std::string target_;
  bool committed_ = false;
};

}  // namespace

void WindowsHost::catch_interrupts() { ::SetConsoleCtrlHandler(on_control, TRUE); }

bool WindowsHost::interrupted() { return g_interrupted; }

std::unique_ptr<File> WindowsHost::open_read(const std::string& path) {
  return open_handle(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, false);
}

std::unique_ptr<File> WindowsHost::open_listing(const std::string& path) {
  for (;;) {
    auto file = open_handle(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, false);
    if (!file &&
        ::GetFileAttributesW(wide(path + kAsideSuffix).c_str()) != INVALID_FILE_ATTRIBUTES) {
      // A run stopped between the two moves of its commit: the listing it
      // set aside is the current one.
      ::MoveFileExW(wide(path + kAsideSuffix).c_str(), wide(path).c_str(), MOVEFILE_WRITE_THROUGH);
      file = open_handle(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, false);
    }
    if (!file) return nullptr;
    // Waits for the lock in short steps, so that Ctrl-C ends the wait.
    // Windows locks are mandatory, so the lock is a single byte far past
    // any data: it keeps other runs out without stopping anyone, this run
    // included, from reading, appending to or emptying the listing.
    for (;;) {
      OVERLAPPED far_byte{};
      far_byte.Offset = 0xFFFFFFF0;
      far_byte.OffsetHigh = 0x7FFFFFFF;
      if (::LockFileEx(file->handle(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                       &far_byte)) {
        break;
      }
      if (::GetLastError() != ERROR_LOCK_VIOLATION && ::GetLastError() != ERROR_IO_PENDING) {
        return file;  // a file system without locks: the run goes on unguarded
      }
      if (g_interrupted) return nullptr;
      ::Sleep(20);
    }
    // A run that held the lock may have moved a new listing over this one.
    if (same_file(file->handle(), path)) return file;
  }
}

std::unique_ptr<File> WindowsHost::open_append(const std::string& path) {
  return open_handle(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, true);
}

std::unique_ptr<File> WindowsHost::create_temp() {
  wchar_t dir[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  if (::GetTempPathW(MAX_PATH + 1, dir) == 0 || ::GetTempFileNameW(dir, L"qdx", 0, name) == 0) {
    return nullptr;
  }
  // Deleted when closed, and by the system when the process ends.
  HANDLE handle = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    ::DeleteFileW(name);
    return nullptr;
  }
  return std::make_unique<WindowsFile>(handle, false);
}

std::optional<FileStatus> WindowsHost::file_status(const std::string& path) {
  if (path.find_first_of("*?") != std::string::npos) return std::nullopt;
  if (path.find('\0') != std::string::npos) return std::nullopt;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  // A subdirectory has a size of 0, as DOS reports it.
  const bool is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const auto size =
      is_dir ? 0 : (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return FileStatus{size, unix_time(data.ftLastWriteTime)};
}

std::unique_ptr<Replacement> WindowsHost::begin_replace(const std::string& path) {
  // Only a file that this user may write is replaced.
  HANDLE probe = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return nullptr;
  ::CloseHandle(probe);
  // The new file takes the name the old one has on disk, in its case.
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW(wide(path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return nullptr;
  ::FindClose(search);
  const std::size_t cut = path.find_last_of("\\/:");
  const std::string dir = cut == std::string::npos ? "" : path.substr(0, cut + 1);
  char on_disk[MAX_PATH * 4];
  const int length = ::WideCharToMultiByte(CP_ACP, 0, found.cFileName, -1, on_disk, sizeof on_disk,
                                           nullptr, nullptr);
  if (length <= 0) return nullptr;
  const std::string target = dir + on_disk;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string fresh =
        target + ".qdx" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(attempt);
    HANDLE handle = ::CreateFileW(wide(fresh).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      return nullptr;
    }
    return std::make_unique<WindowsReplacement>(std::make_unique<WindowsFile>(handle, false),
                                                std::move(fresh), target);
  }
  return nullptr;
}

bool WindowsHost::empty_file(const std::string& path) {
  auto file = open_handle(path, GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, false);
  return file && file->truncate(0) && file->sync();
}

std::int64_t WindowsHost::now() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::optional<CalendarDate> WindowsHost::local_date(std::int64_t time) {
  const __time64_t t = time;
  std::tm parts{};
  if (_localtime64_s(&parts, &t) != 0) return std::nullopt;
  return CalendarDate{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

bool standard_output_is_terminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

std::size_t write_standard_output(const char* data, std::size_t size) {
  // Standard output is DOS text, as every DOS program's is: each line end
  // becomes CR LF, so a batch file's "> LOG.TXT" holds CR LF lines.
  std::string text;
  text.reserve(size + size / 16);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') text.push_back('\r');
    text.push_back(data[i]);
  }
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD put = 0;
    const std::size_t left = text.size() - done;
    const DWORD chunk = static_cast<DWORD>(left > 0x40000000 ? 0x40000000 : left);
    if (!::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data() + done, chunk, &put,
                     nullptr) ||
        put == 0) {
      return 0;
    }
    done += put;
  }
  return size;
}

}  // namespace quilldex

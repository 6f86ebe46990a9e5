#include "host/windows_host.h"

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

class WindowsFile final : public File {
 public:
  WindowsFile(HANDLE handle, bool append, bool writable = true)
      : handle_(handle), append_(append), writable_(writable) {}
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

  std::int64_t append(const char* data, std::size_t size) override {
    const std::int64_t end = this->size();
    if (end < 0 || write_at(end, data, size) != size) return -1;
    return end;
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

  [[nodiscard]] bool writable() const override { return writable_; }

  FileId identity() override;

  [[nodiscard]] HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
  bool append_;
  bool writable_;
};

// Opens an existing or new file; a directory, a device or a pipe is
// refused, as only regular files are read as files here.
std::unique_ptr<WindowsFile> open_handle(const std::string& path, DWORD access, DWORD create,
                                         DWORD flags, bool append) {
  HANDLE handle =
      ::CreateFileW(wide(path).c_str(), access, kShareAll, nullptr, create, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::CloseHandle(handle);
    return nullptr;
  }
  return std::make_unique<WindowsFile>(handle, append, (access & GENERIC_WRITE) != 0);
}

FileId identity_of_handle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return {};
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

FileId WindowsFile::identity() { return identity_of_handle(handle_); }

}  // namespace

void WindowsHost::catch_interrupts() { ::SetConsoleCtrlHandler(on_control, TRUE); }

bool WindowsHost::interrupted() { return g_interrupted; }

void WindowsHost::pause() { ::Sleep(1); }

std::unique_ptr<File> WindowsHost::open_read(const std::string& path) {
  return open_handle(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, false);
}

std::unique_ptr<File> WindowsHost::open_listing(const std::string& path) {
  for (;;) {
    // A listing this user may only read is still scanned; a run that must
    // change it then fails before its commit.
    auto file = open_handle(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, false);
    if (!file && ::GetLastError() == ERROR_ACCESS_DENIED) {
      file = open_handle(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, false);
    }
    if (!file) return nullptr;
    // Waits for the lock in short steps, so that Ctrl-C ends the wait.
    // Windows locks are mandatory, so the lock is a single byte far past
    // any data: it keeps other runs out without stopping anyone, this run
    // included, from reading, appending to or rewriting the listing.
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
    // The listing may have been replaced while this run waited.
    if (identity_of(path) == file->identity()) return file;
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

std::unique_ptr<File> WindowsHost::open_update(const std::string& path) {
  return open_handle(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     false);
}

std::unique_ptr<File> WindowsHost::create_new(const std::string& path) {
  // Written through, as the journal's order of writes is what recovery
  // rests on.
  return open_handle(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, false);
}

bool WindowsHost::remove_file(const std::string& path) {
  if (::DeleteFileW(wide(path).c_str())) return true;
  return ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool WindowsHost::sync_directory(const std::string& /*path*/) {
  // NTFS journals its directory changes itself; there is no directory
  // handle to flush.
  return true;
}

std::optional<std::string> WindowsHost::absolute_path(const std::string& path) {
  if (::GetFileAttributesW(wide(path).c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  wchar_t full[MAX_PATH * 4];
  const DWORD length = ::GetFullPathNameW(wide(path).c_str(), MAX_PATH * 4, full, nullptr);
  if (length == 0 || length >= MAX_PATH * 4) return std::nullopt;
  char narrow[MAX_PATH * 8];
  const int size = ::WideCharToMultiByte(CP_ACP, 0, full, static_cast<int>(length), narrow,
                                         sizeof narrow, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  return std::string(narrow, static_cast<std::size_t>(size));
}

FileId WindowsHost::identity_of(const std::string& path) {
  HANDLE named = ::CreateFileW(wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) return {};
  const FileId id = identity_of_handle(named);
  ::CloseHandle(named);
  return id;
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
    if (!::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data() + done, chunk, &put, nullptr) ||
        put == 0) {
      return 0;
    }
    done += put;
  }
  return size;
}

}  // namespace quilldex

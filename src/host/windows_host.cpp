#include "host/windows_host.h"

#include <windows.h>
// windows.h first: these need its types.
#include <aclapi.h>
#include <sddl.h>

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
  WindowsFile(HANDLE handle, bool writable = true) : handle_(handle), writable_(writable) {}
  ~WindowsFile() override {
    unlock();
    ::CloseHandle(handle_);
  }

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

  // Windows has no append that tells where it landed: the bytes go at the
  // end as it is now, and another program writing at that very moment may
  // race them, as on DOS.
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

  std::optional<FileStatus> status() override;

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

  // Windows locks are mandatory, so the lock is a single byte far past any
  // data: it keeps other runs out without stopping anyone, this run
  // included, from reading, appending to or rewriting the file.
  LockState try_lock() override {
    if (locked_) return LockState::Locked;
    OVERLAPPED far_byte = far_lock_byte();
    if (::LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &far_byte)) {
      locked_ = true;
      return LockState::Locked;
    }
    const DWORD error = ::GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockState::Busy
                                                                      : LockState::Unsupported;
  }

  void unlock() override {
    if (!locked_) return;
    OVERLAPPED far_byte = far_lock_byte();
    ::UnlockFileEx(handle_, 0, 1, 0, &far_byte);
    locked_ = false;
  }

  [[nodiscard]] HANDLE handle() const { return handle_; }

 private:
  static OVERLAPPED far_lock_byte() {
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFF0;
    at.OffsetHigh = 0x7FFFFFFF;
    return at;
  }

  HANDLE handle_;
  bool writable_;
  bool locked_ = false;
};

// Opens an existing or new file; a directory, a device or a pipe is
// refused, as only regular files are read as files here.
std::unique_ptr<WindowsFile> open_handle(const std::string& path, DWORD access, DWORD create,
                                         DWORD flags) {
  HANDLE handle =
      ::CreateFileW(wide(path).c_str(), access, kShareAll, nullptr, create, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info{};
  // Opened without following a link, a link is refused as a directory is.
  const DWORD refused =
      FILE_ATTRIBUTE_DIRECTORY |
      ((flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0 ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & refused) != 0) {
    ::CloseHandle(handle);
    return nullptr;
  }
  return std::make_unique<WindowsFile>(handle, (access & GENERIC_WRITE) != 0);
}

FileId identity_of_handle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return {};
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

FileId WindowsFile::identity() { return identity_of_handle(handle_); }

std::optional<FileStatus> WindowsFile::status() {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle_, &info)) return std::nullopt;
  const auto size = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return FileStatus{size, unix_time(info.ftLastWriteTime)};
}

// The security identifiers this process's files belong to: its user, and
// the owner it gives new files (an elevated administrator's files belong
// to the Administrators group).
bool is_own_sid(PSID owner) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  bool own = false;
  for (const TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
    DWORD size = 0;
    ::GetTokenInformation(token, kind, nullptr, 0, &size);
    std::string buffer(size, '\0');
    if (size == 0 || !::GetTokenInformation(token, kind, buffer.data(), size, &size)) continue;
    const PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                       : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    own = own || ::EqualSid(sid, owner) != 0;
  }
  ::CloseHandle(token);
  return own;
}

}  // namespace

void WindowsHost::catch_interrupts() { ::SetConsoleCtrlHandler(on_control, TRUE); }

bool WindowsHost::interrupted() { return g_interrupted; }

void WindowsHost::pause(int milliseconds) { ::Sleep(static_cast<DWORD>(milliseconds)); }

std::unique_ptr<File> WindowsHost::open_read(const std::string& path) {
  return open_handle(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

std::unique_ptr<File> WindowsHost::open_listing(const std::string& path) {
  // The listing's name is the program's, not the operator's: a link there
  // is never followed. One this user may only read is still scanned; a run
  // that must change it then fails before its commit.
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  auto file = open_handle(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, flags);
  if (!file && ::GetLastError() == ERROR_ACCESS_DENIED) {
    file = open_handle(path, GENERIC_READ, OPEN_EXISTING, flags);
  }
  return file;
}

std::unique_ptr<File> WindowsHost::open_append(const std::string& path, bool may_create) {
  return open_handle(path, GENERIC_READ | GENERIC_WRITE, may_create ? OPEN_ALWAYS : OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL);
}

PrivateFile WindowsHost::open_private(const std::string& path) {
  HANDLE handle =
      ::CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return {error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Trust::Absent
                                                                           : Trust::Unreadable,
            nullptr};
  }
  auto file = std::make_unique<WindowsFile>(handle);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return {Trust::Unreadable, nullptr};
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return {Trust::Link, nullptr};
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      ::GetFileType(handle) != FILE_TYPE_DISK) {
    return {Trust::NotRegular, nullptr};
  }
  if (info.nNumberOfLinks != 1) return {Trust::OtherLinks, nullptr};
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) == ERROR_SUCCESS) {
    const bool own = owner != nullptr && is_own_sid(owner);
    ::LocalFree(descriptor);
    if (!own) return {Trust::OtherOwner, nullptr};
  }
  return {Trust::Trusted, std::move(file)};
}

std::unique_ptr<File> WindowsHost::create_private(const std::string& path) {
  return open_handle(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
}

bool WindowsHost::remove_private(const std::string& path, const FileId& id) {
  if (identity_of(path) != id) return !identity_of(path).known();
  if (::DeleteFileW(wide(path).c_str())) return true;
  return ::GetLastError() == ERROR_FILE_NOT_FOUND;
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
  return std::make_unique<WindowsFile>(handle);
}

namespace {

// The final path of an open handle, without the \\?\ prefix.
std::wstring final_path(HANDLE handle) {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length =
      ::GetFinalPathNameByHandleW(handle, buffer, MAX_PATH * 4, FILE_NAME_NORMALIZED);
  if (length == 0 || length >= MAX_PATH * 4) return {};
  return std::wstring(buffer, length);
}

// Whether the link at `path` leads to a file or directory inside the
// directory that holds it: a listing entry names a file of the area, and
// a link planted there must not publish, or invent, a file elsewhere.
std::optional<FileStatus> status_inside(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/:");
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  HANDLE target = ::CreateFileW(wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (target == INVALID_HANDLE_VALUE) return std::nullopt;
  HANDLE folder = ::CreateFileW(wide(dir).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  std::optional<FileStatus> out;
  BY_HANDLE_FILE_INFORMATION info{};
  if (folder != INVALID_HANDLE_VALUE) {
    std::wstring root = final_path(folder);
    const std::wstring where = final_path(target);
    if (!root.empty() && root.back() != L'\\') root.push_back(L'\\');
    if (!root.empty() && where.size() > root.size() &&
        ::CompareStringOrdinal(where.c_str(), static_cast<int>(root.size()), root.c_str(),
                               static_cast<int>(root.size()), TRUE) == CSTR_EQUAL &&
        ::GetFileInformationByHandle(target, &info) && ::GetFileType(target) == FILE_TYPE_DISK) {
      const bool is_dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      const auto size =
          is_dir ? 0 : (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
      out = FileStatus{size, unix_time(info.ftLastWriteTime)};
    }
    ::CloseHandle(folder);
  }
  ::CloseHandle(target);
  return out;
}

}  // namespace

std::optional<FileStatus> WindowsHost::file_status(const std::string& path) {
  if (path.find_first_of("*?") != std::string::npos) return std::nullopt;
  if (path.find('\0') != std::string::npos) return std::nullopt;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return status_inside(path);
  // A subdirectory has a size of 0, as DOS reports it.
  const bool is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const auto size =
      is_dir ? 0 : (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return FileStatus{size, unix_time(data.ftLastWriteTime)};
}

bool WindowsHost::sync_directory(const std::string& /*path*/) {
  // NTFS journals its directory changes itself; there is no directory
  // handle to flush.
  return true;
}

FileId WindowsHost::identity_of(const std::string& path) {
  HANDLE named = ::CreateFileW(wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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

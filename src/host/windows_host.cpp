#include "host/windows_host.h"

#include <windows.h>
// windows.h first: these need its types.
#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "dos/text.h"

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

  // Through a handle that may only append, the system puts the bytes at
  // the file's end as it is when they land, in one step, as O_APPEND does
  // on POSIX, and leaves that handle's pointer past them. Where the
  // pointer says they landed is taken only between the end as it was and
  // the end as it is after; else they landed at the old end if the file
  // grew by them alone, and otherwise where is unknown: the append failed.
  std::int64_t append(const char* data, std::size_t size) override {
    if (size > 0xFFFFFFFFU) return -1;
    const auto length = static_cast<std::int64_t>(size);
    const std::int64_t before = this->size();
    HANDLE appending = ::ReOpenFile(handle_, FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, 0);
    if (before < 0 || appending == INVALID_HANDLE_VALUE) return -1;
    DWORD put = 0;
    LARGE_INTEGER zero{};
    LARGE_INTEGER past{};
    const bool written =
        ::WriteFile(appending, data, static_cast<DWORD>(size), &put, nullptr) && put == size;
    const bool placed = written && ::SetFilePointerEx(appending, zero, &past, FILE_CURRENT);
    ::CloseHandle(appending);
    const std::int64_t after = this->size();
    if (!written || after < before + length) return -1;
    const std::int64_t landed = past.QuadPart - length;
    if (placed && landed >= before && landed + length <= after) return landed;
    return after == before + length ? before : -1;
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

  // One zero byte at the new end makes the file that long; setting the
  // end of the file could shorten it, should another program have
  // appended meanwhile.
  bool reserve(std::int64_t size) override {
    const std::int64_t now = this->size();
    if (now < 0) return false;
    if (now >= size) return true;
    const char zero = 0;
    return write_at(size - 1, &zero, 1) == 1;
  }

  // Only a sparse file has holes on NTFS: its allocated ranges say where.
  bool has_holes() override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle_, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) == 0) {
      return false;
    }
    const std::int64_t end = size();
    FILE_ALLOCATED_RANGE_BUFFER query{};
    query.Length.QuadPart = end;
    FILE_ALLOCATED_RANGE_BUFFER ranges[64];
    DWORD got = 0;
    if (!::DeviceIoControl(handle_, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, ranges,
                           sizeof ranges, &got, nullptr)) {
      return true;  // more ranges than fit: gaps between them
    }
    std::int64_t covered = 0;
    for (DWORD i = 0; i < got / sizeof ranges[0]; ++i) {
      if (ranges[i].FileOffset.QuadPart > covered) return true;
      covered = ranges[i].FileOffset.QuadPart + ranges[i].Length.QuadPart;
    }
    return covered < end;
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

// The account `sid` names, as DOMAIN\\user, or the SID's text when it names
// none this machine knows.
std::string account_of(PSID sid) {
  char user[256];
  char domain[256];
  DWORD user_size = sizeof user;
  DWORD domain_size = sizeof domain;
  SID_NAME_USE use{};
  if (::LookupAccountSidA(nullptr, sid, user, &user_size, domain, &domain_size, &use)) {
    return domain_size > 0 ? std::string(domain) + "\\" + user : std::string(user);
  }
  char* text = nullptr;
  if (!::ConvertSidToStringSidA(sid, &text)) return "unknown";
  std::string out(text);
  ::LocalFree(text);
  return out;
}

}  // namespace

void WindowsHost::catch_interrupts() { ::SetConsoleCtrlHandler(on_control, TRUE); }

bool WindowsHost::interrupted() { return g_interrupted; }

void WindowsHost::pause(int milliseconds) { ::Sleep(static_cast<DWORD>(milliseconds)); }

namespace {

struct SyncJob {
  File* file = nullptr;
  bool done = false;
};

DWORD WINAPI run_sync(LPVOID job) {
  auto* j = static_cast<SyncJob*>(job);
  j->done = j->file->sync();
  return 0;
}

}  // namespace

std::optional<std::size_t> WindowsHost::sync_all(const std::vector<File*>& files) {
  // One thread a file beyond the first, so that the flushes go together.
  std::vector<SyncJob> jobs(files.size());
  std::vector<HANDLE> threads;
  for (std::size_t i = 0; i < files.size(); ++i) {
    jobs[i].file = files[i];
    HANDLE t = i == 0 ? nullptr : ::CreateThread(nullptr, 0, run_sync, &jobs[i], 0, nullptr);
    if (t != nullptr) {
      threads.push_back(t);
    } else if (i > 0) {
      run_sync(&jobs[i]);  // no thread to be had: in turn
    }
  }
  if (!files.empty()) run_sync(&jobs[0]);
  for (HANDLE t : threads) {
    ::WaitForSingleObject(t, INFINITE);
    ::CloseHandle(t);
  }
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!jobs[i].done) return i;
  }
  return std::nullopt;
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

// Opens `name` relative to the folder `root`: the native call, which takes
// a root directory; nullptr, with the Windows error set, when it fails.
HANDLE open_relative(HANDLE root, std::string_view name, ACCESS_MASK access, ULONG disposition,
                     ULONG options, ULONG* created = nullptr) {
  std::wstring wname = wide(std::string(name));
  if (wname.empty() || wname.size() > 32000) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  UNICODE_STRING text;
  text.Buffer = wname.data();
  text.Length = static_cast<USHORT>(wname.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES where;
  InitializeObjectAttributes(&where, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  const NTSTATUS status =
      ::NtCreateFile(&handle, access | SYNCHRONIZE, &where, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                     kShareAll, disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status < 0) {
    ::SetLastError(::RtlNtStatusToDosError(status));
    return nullptr;
  }
  if (created != nullptr) *created = static_cast<ULONG>(io.Information);
  return handle;
}

bool same_or_below(std::wstring root, const std::wstring& where) {
  if (root.empty()) return false;
  if (root.back() != L'\\') root.push_back(L'\\');
  return where.size() > root.size() &&
         ::CompareStringOrdinal(where.c_str(), static_cast<int>(root.size()), root.c_str(),
                                static_cast<int>(root.size()), TRUE) == CSTR_EQUAL;
}

// A file of the folder, as a File when it is a regular file on a disk that
// is no reparse point (unless one may be followed).
std::unique_ptr<WindowsFile> as_file(HANDLE handle, bool writable, bool refuse_reparse) {
  if (handle == nullptr) return nullptr;
  BY_HANDLE_FILE_INFORMATION info{};
  const DWORD refused =
      FILE_ATTRIBUTE_DIRECTORY | (refuse_reparse ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & refused) != 0) {
    ::CloseHandle(handle);
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return std::make_unique<WindowsFile>(handle, writable);
}

class WindowsFolder final : public Folder {
 public:
  explicit WindowsFolder(HANDLE handle) : handle_(handle) {}
  ~WindowsFolder() override { ::CloseHandle(handle_); }

  std::unique_ptr<File> open_listing(std::string_view name) override {
    // The listing's name is the program's, not the operator's: a reparse
    // point there is never followed. One this user may only read is still
    // scanned; a run that must change it then fails before its commit.
    const ULONG options = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;
    HANDLE h = open_relative(handle_, name, GENERIC_READ | GENERIC_WRITE, FILE_OPEN, options);
    if (h != nullptr) return as_file(h, true, true);
    if (::GetLastError() != ERROR_ACCESS_DENIED) return nullptr;
    return as_file(open_relative(handle_, name, GENERIC_READ, FILE_OPEN, options), false, true);
  }

  PrivateFile open_private(std::string_view name, bool may_create) override {
    ULONG created = 0;
    HANDLE h =
        open_relative(handle_, name, GENERIC_READ | GENERIC_WRITE | READ_CONTROL,
                      may_create ? FILE_OPEN_IF : FILE_OPEN, FILE_OPEN_REPARSE_POINT, &created);
    if (h == nullptr) {
      const DWORD error = ::GetLastError();
      return {error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                      (may_create && error == ERROR_ACCESS_DENIED)
                  ? Trust::Absent
                  : Trust::Unreadable,
              nullptr};
    }
    auto file = std::make_unique<WindowsFile>(h);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return {Trust::Unreadable, nullptr};
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return {Trust::Link, nullptr};
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        ::GetFileType(h) != FILE_TYPE_DISK) {
      return {Trust::NotRegular, nullptr};
    }
    if (info.nNumberOfLinks != 1) return {Trust::OtherLinks, nullptr};
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                          nullptr, &descriptor) == ERROR_SUCCESS) {
      const bool own = owner != nullptr && is_own_sid(owner);
      PrivateFile foreign{Trust::OtherOwner, nullptr};
      if (!own) {
        // Another user's: read only, and named by its owner's account.
        foreign.file = std::move(file);
        foreign.owner = account_of(owner);
      }
      ::LocalFree(descriptor);
      if (!own) return foreign;
    }
    return {Trust::Trusted, std::move(file), created == FILE_CREATED};
  }

  PrivateFile replace_private(std::string_view name, const FileId& id) override {
    // A name of this run's own, none other had: made new or not at all.
    std::string temp = std::string(name) + ".";
    std::array<unsigned char, 16> token{};
    if (::BCryptGenRandom(nullptr, token.data(), static_cast<ULONG>(token.size()),
                          BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
      return {Trust::Unreadable, nullptr};
    }
    for (const unsigned char c : token) {
      temp += "0123456789ABCDEF"[c >> 4];
      temp += "0123456789ABCDEF"[c & 15];
    }
    HANDLE h = open_relative(handle_, temp, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_CREATE,
                             FILE_NON_DIRECTORY_FILE);
    if (h == nullptr) return {Trust::Unreadable, nullptr};
    auto file = std::make_unique<WindowsFile>(h);
    HANDLE old =
        open_relative(handle_, name, FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_OPEN_REPARSE_POINT);
    const bool same = old != nullptr && identity_of_handle(old) == id;
    if (old != nullptr) ::CloseHandle(old);
    const std::wstring wname = wide(std::string(name));
    std::string buffer(sizeof(FILE_RENAME_INFO) + wname.size() * sizeof(wchar_t), '\0');
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(wname.size() * sizeof(wchar_t));
    std::copy(wname.begin(), wname.end(), rename->FileName);
    if (!same || !::SetFileInformationByHandle(h, FileRenameInfo, rename,
                                               static_cast<DWORD>(buffer.size()))) {
      FILE_DISPOSITION_INFO gone{};
      gone.DeleteFile = TRUE;
      ::SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
      return {Trust::Unreadable, nullptr};
    }
    return {Trust::Trusted, std::move(file), true};
  }

  std::optional<Entry> entry(std::string_view name, bool open) override {
    if (name.empty() || name.find_first_of("*?/\\") != std::string_view::npos) {
      return std::nullopt;
    }
    const ACCESS_MASK access = FILE_READ_ATTRIBUTES | (open ? GENERIC_READ : 0);
    HANDLE h = open_relative(handle_, name, access, FILE_OPEN, FILE_OPEN_REPARSE_POINT);
    if (h == nullptr && open) {
      h = open_relative(handle_, name, FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_OPEN_REPARSE_POINT);
    }
    if (h == nullptr) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    bool ok = ::GetFileInformationByHandle(h, &info) != 0;
    if (ok && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // A link or a junction counts only where what it leads to lies in
      // this folder: the status, and the bytes read, are then that object's.
      ::CloseHandle(h);
      h = open_relative(handle_, name, access, FILE_OPEN, 0);
      if (h == nullptr) return std::nullopt;
      ok = same_or_below(final_path(handle_), final_path(h)) &&
           ::GetFileInformationByHandle(h, &info) != 0;
    }
    if (!ok || ::GetFileType(h) != FILE_TYPE_DISK) {
      ::CloseHandle(h);
      return std::nullopt;
    }
    // A subdirectory has a size of 0, as DOS reports it.
    const bool is_dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    Entry out;
    out.status = FileStatus{
        is_dir ? 0 : (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
        unix_time(info.ftLastWriteTime)};
    if (open && !is_dir) {
      out.file = std::make_unique<WindowsFile>(h, false);
    } else {
      ::CloseHandle(h);
    }
    return out;
  }

  bool list_names(const std::function<void(std::string_view)>& take) override {
    // The folder's entries read through a handle of its own, opened again
    // from the folder's, never by its path.
    HANDLE h = ::ReOpenFile(handle_, FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll,
                            FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::vector<unsigned char> buffer(64 * 1024);
    std::string name;
    bool ok = true;
    for (FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;;
         kind = FileFullDirectoryInfo) {
      if (!::GetFileInformationByHandleEx(h, kind, buffer.data(),
                                          static_cast<DWORD>(buffer.size()))) {
        ok = ::GetLastError() == ERROR_NO_MORE_FILES;
        break;
      }
      for (std::size_t at = 0;;) {
        const auto* info = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data() + at);
        const int chars = static_cast<int>(info->FileNameLength / sizeof(wchar_t));
        const int size =
            ::WideCharToMultiByte(CP_ACP, 0, info->FileName, chars, nullptr, 0, nullptr, nullptr);
        name.assign(static_cast<std::size_t>(size), '\0');
        ::WideCharToMultiByte(CP_ACP, 0, info->FileName, chars, name.data(), size, nullptr,
                              nullptr);
        if (name != "." && name != "..") take(name);
        if (info->NextEntryOffset == 0) break;
        at += info->NextEntryOffset;
      }
    }
    ::CloseHandle(h);
    return ok;
  }

  std::optional<Entry> plain_file(std::string_view name) override {
    if (name.empty() || name.find_first_of("*?/\\") != std::string_view::npos) {
      return std::nullopt;
    }
    // A reparse point is opened as itself, and refused.
    auto file = as_file(open_relative(handle_, name, GENERIC_READ | FILE_READ_ATTRIBUTES, FILE_OPEN,
                                      FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT),
                        false, true);
    if (!file) return std::nullopt;
    const auto status = file->status();
    if (!status) return std::nullopt;
    return Entry{*status, std::move(file)};
  }

  FileId identity_of(std::string_view name) override {
    HANDLE h =
        open_relative(handle_, name, FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_OPEN_REPARSE_POINT);
    if (h == nullptr) return {};
    const FileId id = identity_of_handle(h);
    ::CloseHandle(h);
    return id;
  }

  // NTFS journals its names itself; a folder has nothing to flush.
  bool sync() override { return true; }

  // Another user's file never stands at a private name here (a file this
  // user may not open is in the way), so nothing is left for one.
  bool others_may_replace() override { return false; }
  bool remove_private(std::string_view /*name*/, const FileId& /*id*/) override { return false; }

  // The right to add a file, asked of the folder by opening it again with
  // that right alone: the system checks it as a creation would.
  bool may_add_files() override {
    HANDLE h = ::ReOpenFile(handle_, FILE_ADD_FILE, kShareAll, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    return true;
  }

  std::string location() override {
    const std::wstring path = final_path(handle_);
    if (path.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_ACP, 0, path.data(), static_cast<int>(path.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, path.data(), static_cast<int>(path.size()), out.data(), size,
                          nullptr, nullptr);
    return out;
  }

  [[nodiscard]] HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<Folder> WindowsHost::open_folder(const std::string& path, bool follow_last) {
  const std::string where = path.empty() ? "." : path;
  HANDLE handle = ::CreateFileW(
      wide(where).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (follow_last ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info{};
  const DWORD refused = follow_last ? 0 : FILE_ATTRIBUTE_REPARSE_POINT;
  if (!::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & refused) != 0) {
    ::CloseHandle(handle);
    return nullptr;
  }
  return std::make_unique<WindowsFolder>(handle);
}

std::optional<DirectoryHandle> WindowsHost::open_directory_file(const std::string& path,
                                                                bool may_create) {
  const SplitPath split = split_path(path);
  auto folder = open_folder(split.folder, true);
  if (!folder || split.name.empty()) return std::nullopt;
  // Named as the operator named it: a link there is followed.
  HANDLE h = open_relative(static_cast<WindowsFolder&>(*folder).handle(), split.name,
                           GENERIC_READ | GENERIC_WRITE, may_create ? FILE_OPEN_IF : FILE_OPEN,
                           FILE_NON_DIRECTORY_FILE);
  DirectoryHandle out;
  out.file = as_file(h, true, false);
  if (!out.file) return std::nullopt;
  out.folder = std::move(folder);
  out.name = split.name;
  // Reached through a link, its journal belongs beside the file itself.
  std::wstring real = final_path(static_cast<WindowsFile&>(*out.file).handle());
  if (!real.empty()) {
    std::string narrow(real.size() * 2 + 1, '\0');
    const int n =
        ::WideCharToMultiByte(CP_ACP, 0, real.data(), static_cast<int>(real.size()), narrow.data(),
                              static_cast<int>(narrow.size()), nullptr, nullptr);
    narrow.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    const SplitPath there = split_path(narrow);
    auto folder_there = open_folder(there.folder, true);
    if (folder_there && folder_there->identity_of(there.name) == out.file->identity()) {
      out.folder = std::move(folder_there);
      out.name = there.name;
    }
  }
  return out;
}

PrivateFile WindowsHost::open_private(const std::string& path) {
  const SplitPath split = split_path(path);
  auto folder = open_folder(split.folder, true);
  if (!folder) return {Trust::Absent, nullptr};
  return folder->open_private(split.name, false);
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

std::array<unsigned char, 16> WindowsHost::unique_token() {
  std::array<unsigned char, 16> out{};
  if (::BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    // No random source: the moment, to the tick, and the process.
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    const std::uint64_t parts[2] = {
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime,
        ::GetCurrentProcessId()};
    std::copy_n(reinterpret_cast<const unsigned char*>(parts), out.size(), out.begin());
  }
  return out;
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

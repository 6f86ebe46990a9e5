/*
 * Keeps a whole file system in one map from normalised path to shared node. Opening a file hands
 * out a handle that shares the node, so what one handle writes the others and the map see at once,
 * while each handle keeps its own position. A replacement gathers its bytes in a node outside the
 * map until it is committed. Directories are not stored; they are inferred from the paths below
 * them.
 */
#include "platform/memory_host.h"

#include <algorithm>
#include <chrono>

#include "common/text.h"

namespace quilldex {

namespace {

// Every lookup and insertion goes through this key, so C:\Area\a.zip and c:/AREA/A.ZIP both become
// C:/AREA/A.ZIP and name one node.
std::string key_of(const std::string& path) {
  std::string key = path;
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  upper_case_ascii(key);
  return key;
}

class MemoryFile final : public File {
 public:
  MemoryFile(std::shared_ptr<MemoryHost::Node> node, bool append)
      : node_(std::move(node)), append_(append) {}

  std::int64_t read(char* data, std::size_t size) override {
    const std::string& bytes = node_->bytes;
    // Another handle may have shortened the file below this position; without the test the
    // subtraction below would wrap.
    if (pos_ >= bytes.size()) return 0;
    const std::size_t n = std::min(size, bytes.size() - pos_);
    bytes.copy(data, n, pos_);
    pos_ += n;
    return static_cast<std::int64_t>(n);
  }
  std::int64_t read_at(std::int64_t offset, char* data, std::size_t size) override {
    const std::string& bytes = node_->bytes;
    const auto at = static_cast<std::size_t>(offset);
    if (offset < 0 || at >= bytes.size()) return 0;
    return static_cast<std::int64_t>(bytes.copy(data, size, at));
  }
  std::size_t write(const char* data, std::size_t size) override {
    std::string& bytes = node_->bytes;
    // The end is found anew at each write, since another handle may have lengthened the file.
    if (append_) pos_ = bytes.size();
    // Growing first lets the replacement cover exactly size bytes: 4 bytes written at 1 into a
    // 3-byte file make it 5 long. A gap before the position fills with zero bytes.
    if (bytes.size() < pos_ + size) bytes.resize(pos_ + size);
    bytes.replace(pos_, size, data, size);
    pos_ += size;
    return size;
  }
  std::size_t write_at(std::int64_t offset, const char* data, std::size_t size) override {
    std::string& bytes = node_->bytes;
    const auto at = static_cast<std::size_t>(offset);
    if (bytes.size() < at + size) bytes.resize(at + size);
    bytes.replace(at, size, data, size);
    return size;
  }
  bool sync() override { return true; }
  std::int64_t size() override { return static_cast<std::int64_t>(node_->bytes.size()); }
  bool truncate(std::int64_t size) override {
    node_->bytes.resize(static_cast<std::size_t>(size));
    pos_ = static_cast<std::size_t>(size);
    return true;
  }
  bool rewind() override {
    pos_ = 0;
    return true;
  }
  // The node's address stands for the file, so two handles on one node compare equal.
  FileId identity() override { return FileId{1, reinterpret_cast<std::uintptr_t>(node_.get())}; }

 private:
  std::shared_ptr<MemoryHost::Node> node_;
  bool append_;
  std::size_t pos_ = 0;
};

class MemoryReplacement final : public Replacement {
 public:
  explicit MemoryReplacement(std::shared_ptr<MemoryHost::Node> target)
      : target_(std::move(target)),
        fresh_(std::make_shared<MemoryHost::Node>()),
        file_(fresh_, false) {}
  File& file() override { return file_; }
  bool commit() override {
    // The bytes are copied into the existing node, so handles already open on the target see the
    // new contents and its identity and mtime stay.
    target_->bytes = fresh_->bytes;
    return true;
  }

 private:
  std::shared_ptr<MemoryHost::Node> target_;
  std::shared_ptr<MemoryHost::Node> fresh_;
  MemoryFile file_;
};

}  // namespace

void MemoryHost::put(const std::string& path, std::string bytes, std::int64_t mtime) {
  // A fresh node takes the name; handles opened earlier keep the old node and its bytes.
  files_[key_of(path)] = std::make_shared<Node>(Node{std::move(bytes), mtime});
}

const std::string* MemoryHost::get(const std::string& path) const {
  const auto found = files_.find(key_of(path));
  return found == files_.end() ? nullptr : &found->second->bytes;
}

std::unique_ptr<File> MemoryHost::open_read(const std::string& path) {
  const auto found = files_.find(key_of(path));
  if (found == files_.end()) return nullptr;
  return std::make_unique<MemoryFile>(found->second, false);
}

std::unique_ptr<File> MemoryHost::open_listing(const std::string& path) { return open_read(path); }

std::unique_ptr<File> MemoryHost::open_append(const std::string& path) {
  if (path.empty()) return nullptr;
  auto& node = files_[key_of(path)];
  // Indexing the map has just inserted a null pointer for a new name, which must not stay there.
  if (!node) node = std::make_shared<Node>();
  return std::make_unique<MemoryFile>(node, true);
}

std::unique_ptr<File> MemoryHost::create_temp() {
  return std::make_unique<MemoryFile>(std::make_shared<Node>(), false);
}

std::optional<FileStatus> MemoryHost::file_status(const std::string& path) {
  if (path.find_first_of("*?") != std::string::npos) return std::nullopt;
  const std::string key = key_of(path);
  const auto found = files_.find(key);
  if (found != files_.end()) {
    return FileStatus{static_cast<std::int64_t>(found->second->bytes.size()), found->second->mtime};
  }
  // The first key not below the path plus a slash is inside the directory if any key is. For
  // C:/AREA it may land on C:/AREA0/X, which the prefix test rejects.
  const auto below = files_.lower_bound(key + "/");
  if (below != files_.end() && below->first.starts_with(key + "/")) return FileStatus{0, 0};
  return std::nullopt;
}

std::unique_ptr<Replacement> MemoryHost::begin_replace(const std::string& path) {
  const auto found = files_.find(key_of(path));
  if (found == files_.end()) return nullptr;
  return std::make_unique<MemoryReplacement>(found->second);
}

bool MemoryHost::empty_file(const std::string& path) {
  const auto found = files_.find(key_of(path));
  if (found == files_.end()) return false;
  found->second->bytes.clear();
  return true;
}

std::optional<CalendarDate> MemoryHost::local_date(std::int64_t time) {
  using namespace std::chrono;
  // Rounding down, not toward zero, puts second -1 on 1969-12-31.
  const sys_days day = floor<days>(sys_seconds{seconds{time}});
  const year_month_day date{day};
  return CalendarDate{static_cast<int>(date.year()), static_cast<int>(unsigned{date.month()}),
                      static_cast<int>(unsigned{date.day()})};
}

}  // namespace quilldex

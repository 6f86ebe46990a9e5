#include "host/memory_host.h"

#include <algorithm>
#include <chrono>

#include "dos/text.h"

namespace quilldex {

namespace {

std::string key_of(const std::string& path) {
  std::string key = path;
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  upper_case_ascii(key);
  return key;
}

std::string dir_of(const std::string& key) {
  const std::size_t slash = key.rfind('/');
  return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

void apply(std::string& bytes, const MemoryHost::Change& change, std::size_t keep) {
  if (change.truncate) {
    bytes.resize(change.offset);
    return;
  }
  if (bytes.size() < change.offset + keep) bytes.resize(change.offset + keep);
  bytes.replace(change.offset, keep, change.data, 0, keep);
}

class MemoryFile final : public File {
 public:
  MemoryFile(MemoryHost& host, std::shared_ptr<MemoryHost::Node> node, bool append, bool durable)
      : host_(host), node_(std::move(node)), append_(append), durable_(durable) {}

  std::int64_t read(char* data, std::size_t size) override {
    if (!host_.operate(false)) return -1;
    const std::string& bytes = node_->bytes;
    if (pos_ >= bytes.size()) return 0;
    const std::size_t n = std::min(size, bytes.size() - pos_);
    bytes.copy(data, n, pos_);
    pos_ += n;
    return static_cast<std::int64_t>(n);
  }
  std::int64_t read_at(std::int64_t offset, char* data, std::size_t size) override {
    if (!host_.operate(false)) return -1;
    const std::string& bytes = node_->bytes;
    const auto at = static_cast<std::size_t>(offset);
    if (offset < 0 || at >= bytes.size()) return 0;
    return static_cast<std::int64_t>(bytes.copy(data, size, at));
  }
  std::size_t write(const char* data, std::size_t size) override {
    if (append_) pos_ = node_->bytes.size();
    const std::size_t done = write_at(static_cast<std::int64_t>(pos_), data, size);
    pos_ += done;
    return done;
  }
  std::size_t write_at(std::int64_t offset, const char* data, std::size_t size) override {
    if (!host_.operate(true)) return 0;
    change({false, static_cast<std::size_t>(offset), std::string(data, size)});
    return size;
  }
  std::int64_t append(const char* data, std::size_t size) override {
    const auto end = static_cast<std::int64_t>(node_->bytes.size());
    return write_at(end, data, size) == size ? end : -1;
  }
  bool sync() override {
    if (!host_.operate(true)) return false;
    node_->durable = node_->bytes;
    node_->pending.clear();
    return true;
  }
  std::int64_t size() override {
    if (!host_.operate(false)) return -1;
    return static_cast<std::int64_t>(node_->bytes.size());
  }
  bool truncate(std::int64_t size) override {
    if (!host_.operate(true)) return false;
    change({true, static_cast<std::size_t>(size), {}});
    pos_ = static_cast<std::size_t>(size);
    return true;
  }
  bool rewind() override {
    pos_ = 0;
    return true;
  }
  [[nodiscard]] bool writable() const override { return true; }
  FileId identity() override { return FileId{1, node_->id}; }

 private:
  void change(MemoryHost::Change c) {
    apply(node_->bytes, c, c.data.size());
    // An anonymous file leaves nothing behind, so it keeps no history.
    if (durable_) node_->pending.push_back(std::move(c));
  }

  MemoryHost& host_;
  std::shared_ptr<MemoryHost::Node> node_;
  bool append_;
  bool durable_;
  std::size_t pos_ = 0;
};

}  // namespace

bool MemoryHost::operate(bool mutating) {
  if (power_off_) return false;
  if (before_operation) before_operation();
  if (!mutating) return true;
  ++mutations_;
  if (cut_at_ > 0 && mutations_ == cut_at_) {
    power_off_ = true;
    throw PowerCut{};
  }
  return true;
}

std::shared_ptr<MemoryHost::Node> MemoryHost::make_node(const std::string& key) {
  auto node = std::make_shared<Node>();
  node->id = next_id_++;
  files_[key] = node;
  pending_names_.push_back({dir_of(key), key, node});
  return node;
}

void MemoryHost::put(const std::string& path, std::string bytes, std::int64_t mtime) {
  auto node = std::make_shared<Node>();
  node->durable = bytes;
  node->bytes = std::move(bytes);
  node->mtime = mtime;
  node->id = next_id_++;
  files_[key_of(path)] = node;
  durable_[key_of(path)] = node;
}

bool MemoryHost::append(const std::string& path, std::string_view bytes) {
  const auto found = files_.find(key_of(path));
  if (found == files_.end()) return false;
  found->second->bytes.append(bytes);
  found->second->durable.append(bytes);
  return true;
}

const std::string* MemoryHost::get(const std::string& path) const {
  const auto found = files_.find(key_of(path));
  return found == files_.end() ? nullptr : &found->second->bytes;
}

std::map<std::string, std::string> MemoryHost::files() const {
  std::map<std::string, std::string> out;
  for (const auto& [key, node] : files_) out[key] = node->bytes;
  return out;
}

std::vector<std::unique_ptr<MemoryHost>> MemoryHost::survivors(std::size_t most,
                                                               std::mt19937& random) const {
  // The dimensions: each directory with unsynced name changes, then each
  // file with unsynced contents, each file's choices being the byte counts
  // at which its unsynced history may stop.
  std::vector<std::string> dirs;
  for (const auto& change : pending_names_) {
    if (std::find(dirs.begin(), dirs.end(), change.dir) == dirs.end()) dirs.push_back(change.dir);
  }
  std::vector<std::shared_ptr<Node>> nodes;
  auto note = [&](const std::shared_ptr<Node>& node) {
    if (!node->pending.empty() && std::find(nodes.begin(), nodes.end(), node) == nodes.end()) {
      nodes.push_back(node);
    }
  };
  for (const auto& entry : files_) note(entry.second);
  for (const auto& entry : durable_) note(entry.second);
  for (const auto& change : pending_names_) {
    if (change.node) note(change.node);
  }

  // A file's stopping points: after each whole change, and inside a write
  // at its first byte, its middle and its last byte.
  struct Stop {
    std::size_t changes;
    std::size_t keep;  // bytes of the next write kept
  };
  std::vector<std::vector<Stop>> stops;
  for (const auto& node : nodes) {
    std::vector<Stop> list;
    for (std::size_t i = 0; i < node->pending.size(); ++i) {
      list.push_back({i, 0});
      const std::size_t size = node->pending[i].data.size();
      if (!node->pending[i].truncate && size > 1) {
        for (const std::size_t keep : {std::size_t{1}, size / 2, size - 1}) {
          if (keep > 0 && keep < size && list.back().keep != keep) list.push_back({i, keep});
        }
      }
    }
    list.push_back({node->pending.size(), 0});
    stops.push_back(std::move(list));
  }
  std::vector<std::size_t> sizes;
  sizes.reserve(dirs.size() + stops.size());
  for (const auto& dir : dirs) {
    sizes.push_back(1 + static_cast<std::size_t>(
                            std::count_if(pending_names_.begin(), pending_names_.end(),
                                          [&](const NameChange& c) { return c.dir == dir; })));
  }
  for (const auto& list : stops) sizes.push_back(list.size());

  double total = 1;
  for (const std::size_t n : sizes) total *= static_cast<double>(n);
  std::vector<std::vector<std::size_t>> picks;
  if (total <= static_cast<double>(most)) {
    std::vector<std::size_t> pick(sizes.size(), 0);
    for (;;) {
      picks.push_back(pick);
      std::size_t i = 0;
      while (i < pick.size() && ++pick[i] == sizes[i]) pick[i++] = 0;
      if (i == pick.size()) break;
    }
  } else {
    std::vector<std::size_t> none(sizes.size(), 0);
    std::vector<std::size_t> all;
    all.reserve(sizes.size());
    for (const std::size_t n : sizes) all.push_back(n - 1);
    picks.push_back(none);
    picks.push_back(all);
    while (picks.size() < most) {
      std::vector<std::size_t> pick;
      pick.reserve(sizes.size());
      for (const std::size_t n : sizes)
        pick.push_back(std::uniform_int_distribution<std::size_t>(0, n - 1)(random));
      picks.push_back(std::move(pick));
    }
  }

  std::vector<std::unique_ptr<MemoryHost>> out;
  for (const auto& pick : picks) {
    // Which names survive.
    std::map<std::string, std::shared_ptr<Node>> names = durable_;
    std::map<std::string, std::size_t> kept;
    for (std::size_t d = 0; d < dirs.size(); ++d) kept[dirs[d]] = pick[d];
    std::map<std::string, std::size_t> seen;
    for (const auto& change : pending_names_) {
      if (seen[change.dir]++ >= kept[change.dir]) continue;
      if (change.node) {
        names[change.key] = change.node;
      } else {
        names.erase(change.key);
      }
    }
    auto host = std::make_unique<MemoryHost>();
    host->now_ = now_;
    host->next_id_ = next_id_;
    for (const auto& [key, node] : names) {
      std::string bytes = node->durable;
      const auto at = std::find(nodes.begin(), nodes.end(), node);
      if (at != nodes.end()) {
        const auto index = static_cast<std::size_t>(at - nodes.begin());
        const Stop stop = stops[index][pick[dirs.size() + index]];
        for (std::size_t i = 0; i < stop.changes; ++i) {
          apply(bytes, node->pending[i], node->pending[i].data.size());
        }
        if (stop.keep > 0) apply(bytes, node->pending[stop.changes], stop.keep);
      }
      auto copy = std::make_shared<Node>();
      copy->bytes = bytes;
      copy->durable = bytes;
      copy->mtime = node->mtime;
      copy->id = node->id;
      host->files_[key] = copy;
      host->durable_[key] = copy;
    }
    out.push_back(std::move(host));
  }
  return out;
}

std::unique_ptr<File> MemoryHost::open_read(const std::string& path) {
  if (!operate(false)) return nullptr;
  const auto found = files_.find(key_of(path));
  if (found == files_.end()) return nullptr;
  return std::make_unique<MemoryFile>(*this, found->second, false, true);
}

std::unique_ptr<File> MemoryHost::open_listing(const std::string& path) { return open_read(path); }

std::unique_ptr<File> MemoryHost::open_update(const std::string& path) { return open_read(path); }

std::unique_ptr<File> MemoryHost::open_append(const std::string& path) {
  if (path.empty() || !operate(false)) return nullptr;
  const std::string key = key_of(path);
  auto found = files_.find(key);
  if (found != files_.end()) return std::make_unique<MemoryFile>(*this, found->second, true, true);
  // As on a real host, a file made here has its name forced onto the disk.
  if (!operate(true)) return nullptr;
  auto node = make_node(key);
  if (!sync_directory(path)) return nullptr;
  return std::make_unique<MemoryFile>(*this, node, true, true);
}

std::unique_ptr<File> MemoryHost::create_new(const std::string& path) {
  if (path.empty() || !operate(true)) return nullptr;
  const std::string key = key_of(path);
  if (files_.count(key) != 0) return nullptr;
  return std::make_unique<MemoryFile>(*this, make_node(key), false, true);
}

bool MemoryHost::remove_file(const std::string& path) {
  if (!operate(true)) return false;
  const std::string key = key_of(path);
  if (files_.erase(key) == 0) return true;
  pending_names_.push_back({dir_of(key), key, nullptr});
  return sync_directory(path);
}

bool MemoryHost::sync_directory(const std::string& path) {
  if (!operate(true)) return false;
  const std::string dir = dir_of(key_of(path));
  std::vector<NameChange> rest;
  for (auto& change : pending_names_) {
    if (change.dir != dir) {
      rest.push_back(std::move(change));
    } else if (change.node) {
      durable_[change.key] = change.node;
    } else {
      durable_.erase(change.key);
    }
  }
  pending_names_ = std::move(rest);
  return true;
}

std::optional<std::string> MemoryHost::absolute_path(const std::string& path) {
  if (files_.count(key_of(path)) == 0) return std::nullopt;
  return path;
}

FileId MemoryHost::identity_of(const std::string& path) {
  const auto found = files_.find(key_of(path));
  return found == files_.end() ? FileId{} : FileId{1, found->second->id};
}

std::unique_ptr<File> MemoryHost::create_temp() {
  auto node = std::make_shared<Node>();
  node->id = next_id_++;
  return std::make_unique<MemoryFile>(*this, node, false, false);
}

std::optional<FileStatus> MemoryHost::file_status(const std::string& path) {
  if (path.find_first_of("*?") != std::string::npos) return std::nullopt;
  const std::string key = key_of(path);
  const auto found = files_.find(key);
  if (found != files_.end()) {
    return FileStatus{static_cast<std::int64_t>(found->second->bytes.size()), found->second->mtime};
  }
  const auto below = files_.lower_bound(key + "/");
  if (below != files_.end() && below->first.starts_with(key + "/")) return FileStatus{0, 0};
  return std::nullopt;
}

std::optional<CalendarDate> MemoryHost::local_date(std::int64_t time) {
  using namespace std::chrono;
  const sys_days day = floor<days>(sys_seconds{seconds{time}});
  const year_month_day date{day};
  return CalendarDate{static_cast<int>(date.year()), static_cast<int>(unsigned{date.month()}),
                      static_cast<int>(unsigned{date.day()})};
}

}  // namespace quilldex

#include "host/memory_host.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "dos/text.h"

namespace quilldex {

std::string MemoryHost::key_of(const std::string& path) {
  std::string key = path;
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  upper_case_ascii(key);
  return key;
}

namespace {

std::string dir_of(const std::string& key) {
  const std::size_t slash = key.rfind('/');
  return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

void apply_change(std::string& bytes, const MemoryHost::Change& change) {
  if (change.truncate) {
    bytes.resize(change.offset);
    return;
  }
  if (bytes.size() < change.offset + change.data.size()) {
    bytes.resize(change.offset + change.data.size());
  }
  bytes.replace(change.offset, change.data.size(), change.data);
}

// The unit in which a disk keeps or loses a file's unsynced writes: a
// page, and for a journal, whose header is written sector by sector, a
// sector.
std::size_t unit_of(const std::string& key) { return key.ends_with(".QDL") ? 512 : 4096; }

// The steps in which a disk commits a file's growth.
constexpr std::size_t kGrowthStep = 4096;
// A page of the program's memory.
constexpr std::size_t kMemoryPage = 4096;

}  // namespace

// A file of the host. One that is not durable is a temporary file: it
// takes its room from what the temporary files have between them.
class MemoryFile final : public File {
 public:
  MemoryFile(MemoryHost& host, std::shared_ptr<MemoryHost::Node> node, bool durable,
             bool writable = true)
      : host_(host), node_(std::move(node)), durable_(durable), writable_(writable) {}
  ~MemoryFile() override { unlock(); }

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
    const std::size_t done = write_at(static_cast<std::int64_t>(pos_), data, size);
    pos_ += done;
    return done;
  }
  std::size_t write_at(std::int64_t offset, const char* data, std::size_t size) override {
    if (!host_.operate(true) || !writable_ ||
        !take_room(offset + static_cast<std::int64_t>(size))) {
      return 0;
    }
    change({false, static_cast<std::size_t>(offset), std::string(data, size)});
    return size;
  }
  // The end is found in the same step as the write, after whatever
  // another program appended just before.
  std::int64_t append(const char* data, std::size_t size) override {
    try {
      if (!host_.operate(true)) return -1;
    } catch (const MemoryHost::PowerCut&) {
      // A kill in the middle of a long append keeps what Linux's write()
      // copied before its source crossed a page of memory.
      const std::size_t copied = kMemoryPage - reinterpret_cast<std::uintptr_t>(data) % kMemoryPage;
      if (copied < size) change({false, node_->bytes.size(), std::string(data, copied)});
      throw;
    }
    const std::size_t end = node_->bytes.size();
    change({false, end, std::string(data, size)});
    return static_cast<std::int64_t>(end);
  }
  bool sync() override {
    if (!host_.operate(true)) return false;
    host_.count_sync();
    node_->durable = node_->bytes;
    node_->pending.clear();
    return true;
  }
  std::int64_t size() override {
    if (!host_.operate(false)) return -1;
    return static_cast<std::int64_t>(node_->bytes.size());
  }
  std::optional<FileStatus> status() override {
    if (!host_.operate(false)) return std::nullopt;
    return FileStatus{static_cast<std::int64_t>(node_->bytes.size()), node_->mtime};
  }
  bool truncate(std::int64_t size) override {
    if (!host_.operate(true) || !writable_) return false;
    change({true, static_cast<std::size_t>(size), {}});
    pos_ = static_cast<std::size_t>(size);
    return true;
  }
  // One step, as the disk's allocation is: the size is the one it finds,
  // whatever another program appended just before.
  bool reserve(std::int64_t size) override {
    if (!host_.operate(true) || !writable_ || !take_room(size)) return false;
    const auto want = static_cast<std::size_t>(size);
    const std::size_t from = node_->bytes.size();
    if (from < want) change({false, from, std::string(want - from, '\0')});
    return true;
  }
  bool has_holes() override { return false; }
  bool rewind() override {
    pos_ = 0;
    return true;
  }
  [[nodiscard]] bool writable() const override { return writable_; }
  FileId identity() override { return FileId{1, node_->id}; }
  LockState try_lock() override {
    if (holds_) return LockState::Locked;
    if (node_->held_away || node_->locked) return LockState::Busy;
    node_->locked = holds_ = true;
    return LockState::Locked;
  }
  void unlock() override {
    if (holds_) node_->locked = holds_ = false;
  }

 private:
  // Takes from the temporary files' room what growing to `end` needs.
  bool take_room(std::int64_t end) {
    if (durable_ || !host_.temp_room_) return true;
    const auto size = static_cast<std::int64_t>(node_->bytes.size());
    const auto more = static_cast<std::size_t>(std::max<std::int64_t>(0, end - size));
    if (more > *host_.temp_room_) return false;
    *host_.temp_room_ -= more;
    return true;
  }

  void change(MemoryHost::Change c) {
    const std::size_t old_size = node_->bytes.size();
    apply_change(node_->bytes, c);
    node_->mtime = host_.now();
    // An anonymous file leaves nothing behind, so it keeps no history.
    if (!durable_) return;
    // A file grows page by page, as a disk commits an allocation in steps:
    // a cut can keep its new size up to any page boundary past its old
    // end, the bytes there read back as whatever of them was kept.
    const std::size_t end = c.offset + c.data.size();
    if (c.truncate || end <= old_size) {
      node_->pending.push_back(std::move(c));
      return;
    }
    for (std::size_t at = c.offset; at < end;) {
      const std::size_t next =
          std::min(end, (std::max(at, old_size) / kGrowthStep + 1) * kGrowthStep);
      node_->pending.push_back({false, at, c.data.substr(at - c.offset, next - at)});
      at = next;
    }
  }

  MemoryHost& host_;
  std::shared_ptr<MemoryHost::Node> node_;
  bool durable_;
  bool writable_;
  bool holds_ = false;
  std::size_t pos_ = 0;
};

namespace {

// What a power cut leaves of one file's unsynced history: how many of its
// changes reached the disk as far as its size goes, and for each page of
// each write whether the page was kept (1), lost (0) or zeroed (2).
struct FileFate {
  std::size_t sizes_kept = 0;
  std::vector<std::vector<int>> pages;  // per change, per page of a write
};

// The pages a write covers, as [start, end) offsets within its data.
std::vector<std::pair<std::size_t, std::size_t>> pages_of(const MemoryHost::Change& change,
                                                          std::size_t unit) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (change.truncate) return out;
  std::size_t at = change.offset;
  const std::size_t end = change.offset + change.data.size();
  while (at < end) {
    const std::size_t next = std::min(end, (at / unit + 1) * unit);
    out.emplace_back(at - change.offset, next - change.offset);
    at = next;
  }
  return out;
}

std::string surviving_bytes(const MemoryHost::Node& node, const FileFate& fate, std::size_t unit) {
  std::string data = node.durable;
  std::size_t size = node.durable.size();
  for (std::size_t i = 0; i < node.pending.size(); ++i) {
    const auto& change = node.pending[i];
    if (change.truncate) {
      // A cut that reached the disk frees what lay beyond it; one that did
      // not leaves it there.
      if (i < fate.sizes_kept) data.resize(std::min(data.size(), change.offset));
    } else {
      const auto pages = pages_of(change, unit);
      for (std::size_t p = 0; p < pages.size(); ++p) {
        const int kept = fate.pages[i][p];
        if (kept == 0) continue;
        const std::size_t at = change.offset + pages[p].first;
        const std::size_t n = pages[p].second - pages[p].first;
        if (data.size() < at + n) data.resize(at + n);
        if (kept == 1) {
          data.replace(at, n, change.data, pages[p].first, n);
        } else {
          data.replace(at, n, n, '\0');
        }
      }
    }
    if (i < fate.sizes_kept) {
      size = change.truncate ? change.offset : std::max(size, change.offset + change.data.size());
    }
  }
  data.resize(size);
  return data;
}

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
  node->mtime = now_;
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

bool MemoryHost::rewrite(const std::string& path, std::string bytes) {
  const auto found = files_.find(key_of(path));
  if (found == files_.end()) return false;
  found->second->durable = bytes;
  found->second->bytes = std::move(bytes);
  found->second->pending.clear();
  found->second->mtime = now_;
  return true;
}

bool MemoryHost::append(const std::string& path, std::string_view bytes) {
  const auto found = files_.find(key_of(path));
  if (found == files_.end()) return false;
  return write_over(path, found->second->bytes.size(), bytes);
}

bool MemoryHost::append_synced(const std::string& path, std::string_view bytes) {
  const auto found = files_.find(key_of(path));
  if (found == files_.end()) return false;
  Node& node = *found->second;
  node.bytes += bytes;
  node.durable = node.bytes;
  node.pending.clear();
  node.mtime = now_;
  return true;
}

bool MemoryHost::write_over(const std::string& path, std::size_t offset, std::string_view bytes) {
  const auto found = files_.find(key_of(path));
  if (found == files_.end()) return false;
  Node& node = *found->second;
  for (std::string* image : {&node.bytes, &node.durable}) {
    if (image->size() < offset + bytes.size()) image->resize(offset + bytes.size());
    image->replace(offset, bytes.size(), bytes);
  }
  node.mtime = now_;
  return true;
}

void MemoryHost::hold_lock(const std::string& path, bool held) {
  const auto found = files_.find(key_of(path));
  if (found != files_.end()) found->second->held_away = held;
}

void MemoryHost::set_trust(const std::string& path, Trust trust) {
  const auto found = files_.find(key_of(path));
  if (found != files_.end()) found->second->trust = trust;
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
  // The dimensions: each directory with unsynced name changes (how many of
  // them survive, in order), then each file with unsynced contents (how
  // many of its size changes survive, and each page of each write).
  std::vector<std::string> dirs;
  for (const auto& change : pending_names_) {
    if (std::find(dirs.begin(), dirs.end(), change.dir) == dirs.end()) dirs.push_back(change.dir);
  }
  std::vector<std::shared_ptr<Node>> nodes;
  std::vector<std::size_t> units;
  auto note = [&](const std::string& key, const std::shared_ptr<Node>& node) {
    if (!node->pending.empty() && std::find(nodes.begin(), nodes.end(), node) == nodes.end()) {
      nodes.push_back(node);
      units.push_back(unit_of(key));
    }
  };
  for (const auto& [key, node] : files_) note(key, node);
  for (const auto& [key, node] : durable_) note(key, node);
  for (const auto& change : pending_names_) {
    if (change.node) note(change.key, change.node);
  }
  std::vector<std::size_t> name_counts;
  name_counts.reserve(dirs.size());
  for (const auto& dir : dirs) {
    name_counts.push_back(
        static_cast<std::size_t>(std::count_if(pending_names_.begin(), pending_names_.end(),
                                               [&](const NameChange& c) { return c.dir == dir; })));
  }

  // Every combination when there are few; else the two extremes, then as
  // many drawn states, half of them with each page's fate drawn on its
  // own, half keeping each file's history in order up to a point (as a
  // disk that writes in order would), each page of the write at that
  // point kept or not.
  struct State {
    std::vector<std::size_t> names;
    std::vector<FileFate> files;
  };
  auto page_counts = [&](std::size_t n) {
    std::vector<std::size_t> counts;
    for (const auto& change : nodes[n]->pending)
      counts.push_back(pages_of(change, units[n]).size());
    return counts;
  };
  auto extreme = [&](bool keep) {
    State s;
    for (std::size_t d = 0; d < dirs.size(); ++d) s.names.push_back(keep ? name_counts[d] : 0);
    for (std::size_t n = 0; n < nodes.size(); ++n) {
      FileFate f;
      f.sizes_kept = keep ? nodes[n]->pending.size() : 0;
      for (const std::size_t pages : page_counts(n)) f.pages.emplace_back(pages, keep ? 1 : 0);
      s.files.push_back(std::move(f));
    }
    return s;
  };
  auto pick = [&](std::size_t below) {
    return std::uniform_int_distribution<std::size_t>(0, below - 1)(random);
  };
  double total = 1;
  for (const std::size_t n : name_counts) total *= static_cast<double>(n + 1);
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    total *= static_cast<double>(nodes[n]->pending.size() + 1);
    for (const std::size_t pages : page_counts(n))
      total *= std::pow(3.0, static_cast<double>(pages));
  }
  std::vector<State> states;
  if (total <= static_cast<double>(most)) {
    // Counts up through every combination, as an odometer does.
    State s = extreme(false);
    for (;;) {
      states.push_back(s);
      bool carried = true;
      for (std::size_t d = 0; d < dirs.size() && carried; ++d) {
        carried = ++s.names[d] > name_counts[d];
        if (carried) s.names[d] = 0;
      }
      for (std::size_t n = 0; n < nodes.size() && carried; ++n) {
        FileFate& f = s.files[n];
        carried = ++f.sizes_kept > nodes[n]->pending.size();
        if (carried) f.sizes_kept = 0;
        for (auto& pages : f.pages) {
          for (int& page : pages) {
            if (!carried) break;
            carried = ++page > 2;
            if (carried) page = 0;
          }
        }
      }
      if (carried) break;
    }
  } else {
    states.push_back(extreme(false));
    states.push_back(extreme(true));
    while (states.size() < most) {
      const bool in_order = states.size() % 2 == 0;
      State s;
      for (std::size_t d = 0; d < dirs.size(); ++d) s.names.push_back(pick(name_counts[d] + 1));
      for (std::size_t n = 0; n < nodes.size(); ++n) {
        FileFate f;
        const std::size_t changes = nodes[n]->pending.size();
        const auto counts = page_counts(n);
        if (in_order) {
          const std::size_t upto = pick(changes + 1);
          f.sizes_kept = std::min(changes, upto + pick(2));
          for (std::size_t i = 0; i < changes; ++i) {
            std::vector<int> pages(counts[i], i < upto ? 1 : 0);
            if (i == upto) {
              for (int& page : pages) page = static_cast<int>(pick(2));
            }
            f.pages.push_back(std::move(pages));
          }
        } else {
          f.sizes_kept = pick(changes + 1);
          for (const std::size_t pages : counts) {
            std::vector<int> fates(pages);
            for (int& page : fates) page = static_cast<int>(pick(3));
            f.pages.push_back(std::move(fates));
          }
        }
        s.files.push_back(std::move(f));
      }
      states.push_back(std::move(s));
    }
  }

  std::vector<std::unique_ptr<MemoryHost>> out;
  for (const auto& state : states) {
    // Which names survive.
    std::map<std::string, std::shared_ptr<Node>> names = durable_;
    std::map<std::string, std::size_t> kept;
    for (std::size_t d = 0; d < dirs.size(); ++d) kept[dirs[d]] = state.names[d];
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
    host->others_folders_ = others_folders_;
    for (const auto& [key, node] : names) {
      const auto at = std::find(nodes.begin(), nodes.end(), node);
      std::string bytes = node->durable;
      if (at != nodes.end()) {
        const auto index = static_cast<std::size_t>(at - nodes.begin());
        bytes = surviving_bytes(*node, state.files[index], units[index]);
      }
      auto copy = std::make_shared<Node>();
      copy->bytes = bytes;
      copy->durable = bytes;
      copy->mtime = node->mtime;
      copy->id = node->id;
      copy->trust = node->trust;
      host->files_[key] = copy;
      host->durable_[key] = copy;
    }
    out.push_back(std::move(host));
  }
  return out;
}

bool MemoryHost::sync_folder(const std::string& dir) {
  if (!operate(true)) return false;
  ++syncs_;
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

// A folder of the host: its upper-cased key, under which its files' keys
// begin with the key and a '/'.
class MemoryFolder final : public Folder {
 public:
  MemoryFolder(MemoryHost& host, std::string dir) : host_(host), dir_(std::move(dir)) {}

  std::unique_ptr<File> open_listing(std::string_view name) override { return existing(name); }

  std::unique_ptr<File> open_directory_file(std::string_view name, bool may_create) {
    if (auto file = existing(name)) return file->writable() ? std::move(file) : nullptr;
    if (name.empty() || !may_create || !host_.operate(false) || host_.read_only(dir_)) {
      return nullptr;
    }
    // As on a real host, a file made here has its name forced onto the disk.
    if (!host_.operate(true)) return nullptr;
    auto node = host_.make_node(key(name));
    if (!host_.sync_folder(dir_)) return nullptr;
    return std::make_unique<MemoryFile>(host_, node, true);
  }

  PrivateFile open_private(std::string_view name, bool may_create) override {
    if (name.empty() || !host_.operate(false)) return {Trust::Unreadable, nullptr};
    const auto found = host_.files_.find(key(name));
    if (found == host_.files_.end()) {
      // Nothing there, and in a folder this user may not write nothing
      // can be made: absent.
      if (!may_create || host_.read_only(dir_)) return {Trust::Absent, nullptr};
      if (!host_.operate(true)) return {Trust::Unreadable, nullptr};
      auto node = host_.make_node(key(name));
      if (!host_.sync_folder(dir_)) return {Trust::Unreadable, nullptr};
      return {Trust::Trusted, std::make_unique<MemoryFile>(host_, node, true), true};
    }
    if (found->second->trust == Trust::OtherOwner) {
      // Another user's, which this user may read.
      PrivateFile out{Trust::OtherOwner, std::make_unique<MemoryFile>(host_, found->second, true)};
      out.owner = "other";
      return out;
    }
    if (found->second->trust != Trust::Trusted) return {found->second->trust, nullptr};
    // Its user's, but it cannot be opened for writing.
    if (host_.read_only(found->first)) return {Trust::Unreadable, nullptr};
    return {Trust::Trusted, std::make_unique<MemoryFile>(host_, found->second, true)};
  }

  PrivateFile replace_private(std::string_view name, const FileId& id) override {
    if (!host_.operate(true) || host_.read_only(dir_)) return {Trust::Unreadable, nullptr};
    const auto found = host_.files_.find(key(name));
    if (found == host_.files_.end() || FileId{1, found->second->id} != id) {
      return {Trust::Unreadable, nullptr};
    }
    // A new file in the name's place, as a rename over it leaves it.
    auto node = host_.make_node(key(name));
    if (!host_.sync_folder(dir_)) return {Trust::Unreadable, nullptr};
    return {Trust::Trusted, std::make_unique<MemoryFile>(host_, node, true), true};
  }

  bool others_may_replace() override { return host_.others_folders_.contains(dir_); }

  bool remove_private(std::string_view name, const FileId& id) override {
    if (!host_.operate(true) || host_.read_only(dir_)) return false;
    const auto found = host_.files_.find(key(name));
    if (found == host_.files_.end() || FileId{1, found->second->id} != id) return false;
    host_.pending_names_.push_back({dir_, found->first, nullptr});
    host_.files_.erase(found);
    return host_.sync_folder(dir_);
  }

  std::optional<Entry> entry(std::string_view name, bool open) override {
    if (name.empty() || name.find_first_of("*?") != std::string_view::npos) return std::nullopt;
    const std::string k = key(name);
    const auto found = host_.files_.find(k);
    if (found != host_.files_.end()) return entry_of(found->second, open);
    const auto below = host_.files_.lower_bound(k + "/");
    if (below != host_.files_.end() && below->first.starts_with(k + "/")) {
      return Entry{FileStatus{0, 0}, nullptr};
    }
    return std::nullopt;
  }

  // Each file of the folder, and each folder below it once, by its
  // upper-cased name, in the order of those names.
  bool list_names(const std::function<void(std::string_view)>& take) override {
    if (!host_.operate(false)) return false;
    const std::string prefix = dir_.empty() ? std::string() : dir_ + "/";
    std::string last;
    for (auto at = host_.files_.lower_bound(prefix);
         at != host_.files_.end() && at->first.starts_with(prefix); ++at) {
      std::string_view rest = std::string_view(at->first).substr(prefix.size());
      rest = rest.substr(0, rest.find('/'));
      if (rest.empty() || rest == last) continue;
      last.assign(rest);
      take(last);
    }
    return true;
  }

  std::optional<Entry> plain_file(std::string_view name) override {
    if (name.empty() || name.find_first_of("*?/\\") != std::string_view::npos) {
      return std::nullopt;
    }
    if (!host_.operate(false)) return std::nullopt;
    const auto found = host_.files_.find(key(name));
    if (found == host_.files_.end()) return std::nullopt;
    return entry_of(found->second, true);
  }

  FileId identity_of(std::string_view name) override {
    const auto found = host_.files_.find(key(name));
    return found == host_.files_.end() ? FileId{} : FileId{1, found->second->id};
  }

  bool sync() override { return host_.sync_folder(dir_); }

  bool may_add_files() override { return !host_.read_only(dir_); }

  std::string location() override { return dir_; }

 private:
  // The file `node` as an entry of the folder: its status, and the file
  // itself when it is to be `open`.
  Entry entry_of(const std::shared_ptr<MemoryHost::Node>& node, bool open) {
    Entry out;
    out.status = FileStatus{static_cast<std::int64_t>(node->bytes.size()), node->mtime};
    if (open) out.file = std::make_unique<MemoryFile>(host_, node, true);
    return out;
  }

  std::string key(std::string_view name) const {
    std::string k = dir_.empty() ? std::string() : dir_ + "/";
    k += MemoryHost::key_of(std::string(name));
    return k;
  }

  std::unique_ptr<File> existing(std::string_view name) {
    if (name.empty() || !host_.operate(false)) return nullptr;
    const auto found = host_.files_.find(key(name));
    if (found == host_.files_.end()) return nullptr;
    return std::make_unique<MemoryFile>(host_, found->second, true, !host_.read_only(found->first));
  }

  MemoryHost& host_;
  std::string dir_;
};

std::unique_ptr<Folder> MemoryHost::open_folder(const std::string& path, bool /*follow_last*/) {
  if (!operate(false)) return nullptr;
  std::string dir = key_of(path);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir == "/" || dir == ".") dir.clear();
  if (!dir.empty()) {
    const auto below = files_.lower_bound(dir + "/");
    if (below == files_.end() || !below->first.starts_with(dir + "/")) return nullptr;
  }
  return std::make_unique<MemoryFolder>(*this, dir);
}

std::optional<DirectoryHandle> MemoryHost::open_directory_file(const std::string& path,
                                                               bool may_create) {
  const SplitPath split = split_path(path);
  auto folder = open_folder(split.folder, true);
  if (!folder || split.name.empty()) return std::nullopt;
  DirectoryHandle out;
  out.file = static_cast<MemoryFolder&>(*folder).open_directory_file(split.name, may_create);
  if (!out.file) return std::nullopt;
  out.folder = std::move(folder);
  out.name = key_of(split.name);
  return out;
}

PrivateFile MemoryHost::open_private(const std::string& path) {
  const std::string key = key_of(path);
  const std::size_t slash = key.rfind('/');
  auto folder =
      open_folder(slash == std::string::npos ? std::string() : key.substr(0, slash), true);
  if (!folder) return {Trust::Absent, nullptr};
  return folder->open_private(slash == std::string::npos ? key : key.substr(slash + 1), false);
}

std::array<unsigned char, 16> MemoryHost::unique_token() {
  // Unique within the host and any host a power cut left of it, which
  // carries the counter on.
  std::array<unsigned char, 16> out{};
  const std::uint64_t n = next_id_++;
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(n >> (8 * i));
  out[8] = 0x51;
  return out;
}

std::unique_ptr<File> MemoryHost::create_temp() {
  if (temp_room_ == std::size_t{0}) return nullptr;
  auto node = std::make_shared<Node>();
  node->id = next_id_++;
  return std::make_unique<MemoryFile>(*this, node, false);
}

std::optional<CalendarDate> MemoryHost::local_date(std::int64_t time) {
  using namespace std::chrono;
  const sys_days day = floor<days>(sys_seconds{seconds{time}});
  const year_month_day date{day};
  return CalendarDate{static_cast<int>(date.year()), static_cast<int>(unsigned{date.month()}),
                      static_cast<int>(unsigned{date.day()})};
}

}  // namespace quilldex

// The floor quilldex is measured against: only the work that no program
// doing its job can skip, on the regular areas the generator makes. It
// reads the listing in large blocks, makes one stat call per new entry
// (a second for a name in lower case on disk), formats the same records
// and writes them and the same new listing in large blocks. It keeps none
// of quilldex's guarantees and handles nothing the generator does not make.
//
// With -X it reads the area's directory once and makes one stat call per
// present entry (none for a missing one), as a case-blind lookup needs;
// with -C its records carry today's local date.
//
// With -Z an entry without a description takes it from the FILE_ID.DIZ of
// its archive: one read of the archive's end, one of its central
// directory, one of the member's header and data, and one inflate. With
// -S each file it changes is synced once, after its last write. With -E
// the lines that go on describing a new entry (a blank or `|` at their
// start) become extended lines before its FMS record, the last first, and
// continuation lines after its DIR record.
//
//   baseline AREA FMS DIR [-K] [-M] [-C] [-X] [-Z] [-S] [-E]
//
// With -L alone it only lists the area's folder once, each name read and
// its length summed, and does nothing else: the floor of -UNLISTED.
//
//   baseline -L AREA
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

constexpr std::size_t kBlock = 1 << 20;
constexpr char kMark = '\xAE';

class Out {
 public:
  explicit Out(int fd) : fd_(fd) { buffer_.reserve(kBlock); }
  ~Out() { flush(); }
  void put(std::string_view text) {
    if (buffer_.size() + text.size() > kBlock) flush();
    buffer_.append(text);
  }
  [[nodiscard]] int fd() const { return fd_; }
  void flush() {
    if (!buffer_.empty() && ::write(fd_, buffer_.data(), buffer_.size()) < 0) std::perror("write");
    buffer_.clear();
  }

 private:
  int fd_;
  std::string buffer_;
};

bool entry_start(unsigned char c) {
  return (c >= 0x21 && c <= 0x2B) || (c >= '0' && c <= '9') || (c >= '@' && c <= 'Z') || c == '_';
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

void record_start(std::string& r, std::string_view name, long long size, std::time_t mtime,
                  const std::tm* today) {
  std::tm t{};
  if (today != nullptr) {
    t = *today;
  } else {
    ::gmtime_r(&mtime, &t);
  }
  char head[64];
  std::snprintf(head, sizeof head, "%-13.*s%8lld  %02d-%02d-%02d  ", static_cast<int>(name.size()),
                name.data(), size, t.tm_mon + 1, t.tm_mday, t.tm_year % 100);
  r.assign(head);
}

std::uint32_t le(const char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

std::string read_at(int fd, off_t at, std::size_t size) {
  std::string out(size, '\0');
  const ssize_t got = ::pread(fd, out.data(), size, at);
  out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return out;
}

// The FILE_ID.DIZ's lines joined by blanks, for the archives the
// generator makes.
std::string diz_of(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return {};
  struct stat st {};
  ::fstat(fd, &st);
  const off_t tail_at = st.st_size > 65557 ? st.st_size - 65557 : 0;
  const std::string tail = read_at(fd, tail_at, static_cast<std::size_t>(st.st_size - tail_at));
  const std::size_t end = tail.rfind("PK\x05\x06");
  std::string text;
  if (end != std::string::npos && end + 22 <= tail.size()) {
    const std::string dir = read_at(fd, le(&tail[end + 16], 4), le(&tail[end + 12], 4));
    for (std::size_t at = 0; at + 46 <= dir.size();) {
      const std::size_t name_size = le(&dir[at + 28], 2);
      const std::string name = upper(dir.substr(at + 46, name_size));
      if (name == "FILE_ID.DIZ") {
        const off_t local = le(&dir[at + 42], 4);
        const std::string head = read_at(fd, local, 30);
        const std::string packed =
            read_at(fd, local + 30 + le(&head[26], 2) + le(&head[28], 2), le(&dir[at + 20], 4));
        std::string plain(le(&dir[at + 24], 4), '\0');
        uLongf size = plain.size();
        z_stream z{};
        inflateInit2(&z, -MAX_WBITS);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
        z.avail_in = static_cast<uInt>(packed.size());
        z.next_out = reinterpret_cast<Bytef*>(plain.data());
        z.avail_out = static_cast<uInt>(size);
        inflate(&z, Z_FINISH);
        inflateEnd(&z);
        std::size_t start = 0;
        while (start < plain.size()) {
          std::size_t nl = plain.find('\n', start);
          if (nl == std::string::npos) nl = plain.size();
          std::string line = plain.substr(start, nl - start);
          while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
          if (!line.empty()) text += (text.empty() ? "" : " ") + line;
          start = nl + 1;
        }
        break;
      }
      at += 46 + name_size + le(&dir[at + 30], 2) + le(&dir[at + 32], 2);
    }
  }
  ::close(fd);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "-L") == 0) {
    DIR* d = ::opendir(argv[2]);
    if (d == nullptr) return 1;
    std::size_t bytes = 0;
    while (const dirent* e = ::readdir(d)) bytes += std::strlen(e->d_name);
    ::closedir(d);
    return bytes > 0 ? 0 : 1;
  }
  if (argc < 4) return 2;
  const std::string area = argv[1];
  bool keep = false;
  bool drop_missing = false;
  bool current = false;
  bool blind = false;
  bool diz = false;
  bool synced = false;
  bool extended = false;
  for (int i = 4; i < argc; ++i) {
    extended |= std::strcmp(argv[i], "-E") == 0;
    diz |= std::strcmp(argv[i], "-Z") == 0;
    synced |= std::strcmp(argv[i], "-S") == 0;
    keep |= std::strcmp(argv[i], "-K") == 0;
    drop_missing |= std::strcmp(argv[i], "-M") == 0;
    current |= std::strcmp(argv[i], "-C") == 0;
    blind |= std::strcmp(argv[i], "-X") == 0;
  }
  std::tm today{};
  const std::time_t now = std::time(nullptr);
  ::localtime_r(&now, &today);
  std::unordered_map<std::string, std::string> names;
  if (blind) {
    DIR* d = ::opendir(area.c_str());
    while (const dirent* e = d != nullptr ? ::readdir(d) : nullptr)
      names.emplace(upper(e->d_name), e->d_name);
    if (d != nullptr) ::closedir(d);
  }
  const std::string listing_path = area + "/FILES.BBS";
  const int in = ::open(listing_path.c_str(), O_RDONLY);
  const int fms_in = ::open(argv[2], O_RDONLY);
  char first[128];
  const ssize_t got = ::read(fms_in, first, sizeof first);
  ::close(fms_in);
  const char* nl =
      static_cast<const char*>(std::memchr(first, '\n', static_cast<std::size_t>(got)));
  const int width = static_cast<int>(nl - first) - 37;  // CR LF counts as one
  Out fms(::open(argv[2], O_WRONLY | O_APPEND));
  Out dir(::open(argv[3], O_WRONLY | O_APPEND | O_CREAT, 0644));
  const std::string fresh_path = listing_path + ".new";
  // Without -K the new listing is the old one with the marks, which takes
  // FILES.BBS's place only when a missing file keeps it from being emptied.
  Out fresh(::open(fresh_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  Out console(1);
  console.put("Quilldex by Tamblewick.\n");

  std::string block(kBlock, '\0');
  std::string carry;
  std::string path = area + "/";
  const std::size_t area_len = path.size();
  std::string record;
  long added = 0;
  bool missing_seen = false;
  bool keep_following = true;
  // With -E, the records of the last entry, held until the lines after it
  // are known.
  std::string held_fms;
  std::string held_dir;
  int held_lines = 0;
  bool holding = false;
  auto release = [&] {
    if (!holding) return;
    fms.put(held_fms);
    dir.put(held_dir);
    holding = false;
  };
  auto line = [&](std::string_view text) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (holding && !text.empty() && (text[0] == ' ' || text[0] == '\t' || text[0] == '|')) {
      std::string_view more = text.substr(std::min(text.find_first_not_of(" \t"), text.size()));
      if (!more.empty() && (more[0] == '|' || more[0] == '+')) more.remove_prefix(1);
      if (!more.empty() && more[0] == ' ') more.remove_prefix(1);
      more = more.substr(0, more.find_last_not_of(' ') + 1);
      if (!more.empty() && held_lines < 10) {
        ++held_lines;
        std::string ext = "  ";
        ext.append(more.substr(0, static_cast<std::size_t>(width) + 31));
        ext.resize(static_cast<std::size_t>(width) + 35, ' ');
        held_fms.insert(0, ext + ".\r\n");
        held_dir.append(31, ' ');
        held_dir.append("| ");
        held_dir.append(more.substr(0, static_cast<std::size_t>(width) - 1));
        held_dir.append("\r\n");
      }
    } else {
      release();
    }
    if (text.empty() || !entry_start(static_cast<unsigned char>(text[0]))) {
      if (!keep || keep_following) {
        fresh.put(text);
        fresh.put("\r\n");
      }
      return;
    }
    const bool processed = text.back() == kMark;
    bool found = processed;
    struct stat st {};
    std::string_view name = text.substr(0, std::min(text.find_first_of(" \t"), std::size_t{13}));
    if (!processed && blind) {
      const auto on_disk = names.find(upper(name));
      path.resize(area_len);
      if (on_disk != names.end()) path.append(on_disk->second);
      found = on_disk != names.end() && ::stat(path.c_str(), &st) == 0;
    } else if (!processed) {
      path.resize(area_len);
      path.append(name);
      found = ::stat(path.c_str(), &st) == 0;
      if (!found) {
        for (std::size_t i = area_len; i < path.size(); ++i) {
          if (path[i] >= 'A' && path[i] <= 'Z') path[i] = static_cast<char>(path[i] - 'A' + 'a');
        }
        found = ::stat(path.c_str(), &st) == 0;
      }
    }
    keep_following = found || !drop_missing;
    if (!keep || keep_following) {
      fresh.put(text);
      fresh.put(found && !processed ? "\xAE\r\n" : "\r\n");
    }
    if (processed) return;
    if (!found) {
      console.put(area + "\\" + std::string(name) + " not found.  File skipped.\n");
      missing_seen = true;
      return;
    }
    std::string_view desc;
    if (text.size() > 13) {
      desc = text.substr(13);
      desc.remove_prefix(std::min(desc.find_first_not_of(' '), desc.size()));
    }
    std::string from_diz;
    if (diz && desc.empty()) {
      from_diz = diz_of(path);
      desc = from_diz;
    }
    desc = desc.substr(0, static_cast<std::size_t>(width - 1));
    record_start(record, name, static_cast<long long>(st.st_size), st.st_mtime,
                 current ? &today : nullptr);
    const std::size_t fixed = record.size();
    record.append(desc);
    record.append("\r\n");
    if (extended) {
      held_dir = record;
    } else {
      dir.put(record);
    }
    record.resize(fixed);
    record.append(desc);
    record.append(static_cast<std::size_t>(width) - desc.size(), ' ');
    record.append("UT \r\n");
    if (extended) {
      held_fms = record;
      held_lines = 0;
      holding = true;
    } else {
      fms.put(record);
    }
    ++added;
  };
  for (;;) {
    const ssize_t n = ::read(in, block.data(), block.size());
    if (n <= 0) break;
    std::string_view data(block.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t at = data.find('\n'); at != std::string_view::npos;
         at = data.find('\n', start)) {
      if (!carry.empty()) {
        carry.append(data.substr(start, at - start));
        line(carry);
        carry.clear();
      } else {
        line(data.substr(start, at - start));
      }
      start = at + 1;
    }
    carry.append(data.substr(start));
  }
  if (!carry.empty()) line(carry);
  release();
  fms.flush();
  dir.flush();
  if (synced) {
    ::fdatasync(fms.fd());
    ::fdatasync(dir.fd());
  }
  if (keep || (missing_seen && added > 0)) {
    fresh.flush();
    if (synced) ::fdatasync(fresh.fd());
    ::rename(fresh_path.c_str(), listing_path.c_str());
  } else {
    ::unlink(fresh_path.c_str());
    if (!missing_seen) {
      if (::truncate(listing_path.c_str(), 0) != 0) std::perror("truncate");
      if (synced) ::fdatasync(in);
    }
  }
  console.put(added == 0 ? std::string("No new files added.\n\n")
                         : std::to_string(added) + " files added.\n\n");
  return missing_seen ? 255 : 0;
}

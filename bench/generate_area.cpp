// Makes a synthetic upload area for benchmarks: FILES.BBS with N entries,
// their files (some missing, some in lower case on disk), follow lines,
// long lines and processed entries, and an FMS file of width 44.
//
//   generate_area DIR N [missing%] [lower%] [seed]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

void write_file(const std::string& path, const std::string& bytes) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fclose(out);
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: generate_area DIR N [missing%%] [lower%%] [seed]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const long n = std::atol(argv[2]);
  const int missing = argc > 3 ? std::atoi(argv[3]) : 0;
  const int lower_share = argc > 4 ? std::atoi(argv[4]) : 1;
  std::mt19937 random(argc > 5 ? static_cast<unsigned>(std::atoi(argv[5])) : 1);
  ::mkdir(dir.c_str(), 0755);

  static const char* const kWords[] = {"Shareware", "utility",  "for",     "DOS",
                                       "game",      "with",     "source",  "and",
                                       "docs",      "Terminal", "archive", "v2.1"};
  std::string listing =
      "  === Synthetic upload area ===\r\n"
      "  Files uploaded by callers; descriptions as given.\r\n\r\n";
  listing.reserve(static_cast<std::size_t>(n) * 60);
  for (long i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%07ld.ZIP", i);
    const unsigned roll = random() % 1000;
    const bool processed = roll < 50;  // 5% marked by an earlier run
    const bool absent = static_cast<int>(random() % 100) < missing;
    const bool long_line = roll >= 990;  // 1% longer than 127 characters
    std::string description;
    const int words = long_line ? 60 : 3 + static_cast<int>(random() % 6);
    for (int w = 0; w < words; ++w) {
      if (w > 0) description += ' ';
      description += kWords[random() % 12];
    }
    listing += name;
    listing.append(13 - std::string(name).size(), ' ');
    listing += description;
    if (processed) listing += '\xAE';
    listing += "\r\n";
    if (random() % 5 == 0) listing += "             | continued on a follow line\r\n";
    if (!absent) {
      const std::string on_disk =
          static_cast<int>(random() % 100) < lower_share ? lower(name) : std::string(name);
      const std::string path = dir + "/" + on_disk;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) {
        std::perror(path.c_str());
        return 1;
      }
      const off_t size = static_cast<off_t>(1000 + random() % 900000);
      if (::ftruncate(fd, size) != 0) return 1;
      const timeval times[2] = {{700000000 + i, 0}, {700000000 + i, 0}};
      ::futimes(fd, times);
      ::close(fd);
    }
  }
  write_file(dir + "/FILES.BBS", listing);
  write_file(dir + "/FILES.ORG", listing);
  write_file(dir + "/FMS.ORG", std::string(80, '=') + "\r\n");
  return 0;
}

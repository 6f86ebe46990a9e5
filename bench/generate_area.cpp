// Makes a synthetic upload area for benchmarks: FILES.BBS with N entries,
// their files (some missing, some in lower or mixed case on disk), follow
// lines, long lines and processed entries, and an FMS file of width 44.
//
//   generate_area DIR N [missing%] [lower%] [seed] [mixed%] [description]
//                 [new] [extra] [diz]
//
// mixed%: files named in mixed case on disk (F0000001.Zip); description:
// when above 0, every description is that many characters; new: when 0
// or more, only that many entries are new and the rest processed (a
// steady night), else 5% are processed; extra: files in the area that the
// listing does not name, in mixed case; diz: when 1, no entry has a
// description and every file is a ZIP archive with a FILE_ID.DIZ.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "zip_builder.h"

namespace {

void write_file(const std::string& path, const std::string& bytes) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fclose(out);
}

std::string mixed(std::string text) {
  // F0000001.ZIP becomes F0000001.Zip: capitals and small letters both.
  for (std::size_t i = text.find('.') + 2; i < text.size(); ++i) {
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
  }
  return text;
}

void make_file(const std::string& path, off_t size, long i) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  if (::ftruncate(fd, size) != 0) std::exit(1);
  const timeval times[2] = {{700000000 + i, 0}, {700000000 + i, 0}};
  ::futimes(fd, times);
  ::close(fd);
}

// An archive as an uploader sends one: a document and the FILE_ID.DIZ
// that describes the upload, both deflated.
void make_archive(const std::string& path, const std::string& name, long i) {
  std::string document;
  for (int line = 0; line < 40; ++line) {
    document += "Read me: line " + std::to_string(line) + " of the documentation.\r\n";
  }
  const std::string diz = name + " v1." + std::to_string(i % 10) +
                          "\r\nA synthetic upload for the benchmark,\r\n"
                          "described by its own FILE_ID.DIZ.\r\n";
  write_file(path, quilldex::testing::make_zip({{"README.TXT", document}, {"FILE_ID.DIZ", diz}}));
  const timeval times[2] = {{700000000 + i, 0}, {700000000 + i, 0}};
  ::utimes(path.c_str(), times);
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
    std::fprintf(stderr,
                 "usage: generate_area DIR N [missing%%] [lower%%] [seed] [mixed%%] "
                 "[description] [new] [extra] [diz]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const long n = std::atol(argv[2]);
  const int missing = argc > 3 ? std::atoi(argv[3]) : 0;
  const int lower_share = argc > 4 ? std::atoi(argv[4]) : 1;
  std::mt19937 random(argc > 5 ? static_cast<unsigned>(std::atoi(argv[5])) : 1);
  const int mixed_share = argc > 6 ? std::atoi(argv[6]) : 0;
  const long description_length = argc > 7 ? std::atol(argv[7]) : 0;
  const long new_entries = argc > 8 ? std::atol(argv[8]) : -1;
  const long extra = argc > 9 ? std::atol(argv[9]) : 0;
  const bool diz = argc > 10 && std::atoi(argv[10]) == 1;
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
    // 5% marked by an earlier run, or all but the last few on a steady night.
    const bool processed = new_entries >= 0 ? i < n - new_entries : roll < 50;
    const bool absent = static_cast<int>(random() % 100) < missing;
    const bool long_line = roll >= 990;  // 1% longer than 127 characters
    std::string description;
    const int words = long_line ? 60 : 3 + static_cast<int>(random() % 6);
    for (int w = 0; w < words || static_cast<long>(description.size()) < description_length; ++w) {
      if (w > 0) description += ' ';
      description += kWords[random() % 12];
    }
    if (description_length > 0) description.resize(static_cast<std::size_t>(description_length));
    listing += name;
    if (!diz) {
      listing.append(13 - std::string(name).size(), ' ');
      listing += description;
    }
    if (processed) listing += '\xAE';
    listing += "\r\n";
    if (random() % 5 == 0) listing += "             | continued on a follow line\r\n";
    if (!absent) {
      const int roll_case = static_cast<int>(random() % 100);
      const std::string on_disk = roll_case < lower_share                 ? lower(name)
                                  : roll_case < lower_share + mixed_share ? mixed(name)
                                                                          : std::string(name);
      if (diz) {
        make_archive(dir + "/" + on_disk, name, i);
      } else {
        make_file(dir + "/" + on_disk, static_cast<off_t>(1000 + random() % 900000), i);
      }
    }
  }
  for (long i = 0; i < extra; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "X%07ld.ZIP", i);
    make_file(dir + "/" + mixed(name), 1000, i);
  }
  write_file(dir + "/FILES.BBS", listing);
  write_file(dir + "/FILES.ORG", listing);
  write_file(dir + "/FMS.ORG", std::string(80, '=') + "\r\n");
  return 0;
}

// Directory files as boards keep them: records go where the text ends, so
// each starts a line at the offset the board reads it from, whatever the
// file's last bytes were.
#include "directory/directory_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>

#include "program_support.h"

namespace quilldex {
namespace {

using testing::Scratch;

constexpr std::int64_t kMarch7th1991 = 668355600;  // 1991-03-07 14:20:00 UTC
const std::string kZ = "\x1a";

TEST(DirectoryFile, EveryEndingTakesTheRecordOnALineOfItsOwn) {
  const std::string record = "GAME.ZIP          100  03-07-91  A maze game\r\n";
  const struct {
    const char* what;
    std::string before;
    std::string after;
  } cases[] = {
      {"empty", "", record},
      {"CR LF", "OLD\r\n", "OLD\r\n" + record},
      {"a lone LF", "OLD\n", "OLD\n" + record},
      {"no line end", "OLD", "OLD\r\n" + record},
      {"a lone CR", "OLD\r", "OLD\r\r\n" + record},
      {"CR LF and a Ctrl-Z", "OLD\r\n" + kZ, "OLD\r\n" + record + kZ},
      {"CR LF and several Ctrl-Z", "OLD\r\n" + kZ + kZ + kZ, "OLD\r\n" + record + kZ},
      {"a Ctrl-Z and no line end", "OLD" + kZ, "OLD\r\n" + record + kZ},
      {"only a Ctrl-Z", kZ, record + kZ},
      {"a sector padded with Ctrl-Z", "OLD\r\n" + std::string(200, '\x1a'),
       "OLD\r\n" + record + kZ},
      {"a Ctrl-Z with more after it", "OLD\r\n" + kZ + "MORE\r\n",
       "OLD\r\n" + kZ + "MORE\r\n" + record},
  };
  for (const auto& c : cases) {
    for (const char* outcome : {"recorded", "nothing new", "failed"}) {
      Scratch area;
      area.write("DIR.TXT", c.before);
      const std::string verdict = outcome;
      area.write("FILES.BBS", verdict == "nothing new" ? "GONE.ZIP     Not here\r\n"
                                                       : "GAME.ZIP     A maze game\r\n");
      area.write("GAME.ZIP", std::string(100, 'g'), kMarch7th1991);
      PosixHost real;
      testing::FaultHost host(real);
      // The last sync before the commit is the DIR file's.
      if (verdict == "failed") host.fail_at(testing::Op::Sync, 1);
      const auto result = run(host, {"-A", area.dir(), "-D", area.path("DIR.TXT")});
      const std::string where = std::string(c.what) + ", " + outcome;
      if (verdict == "recorded") {
        EXPECT_EQ(result.status, 0) << where;
        EXPECT_EQ(area.read("DIR.TXT"), c.after) << where;
      } else {
        EXPECT_EQ(result.status, verdict == "failed" ? 1 : 255) << where;
        EXPECT_EQ(area.read("DIR.TXT"), c.before) << where;
      }
    }
  }
}

TEST(DirectoryFile, OneFileNamedByBothOptionsTakesBothRecordsInOrderAndIsRestoredWhole) {
  const std::string fms_first = std::string(79, '=') + "\r\n";  // width 43
  for (const bool fail : {false, true}) {
    Scratch area;
    area.write("BOTH.DIR", fms_first + kZ);
    area.write("FILES.BBS", "A.ZIP        first\r\nB.ZIP        second\r\n");
    area.write("A.ZIP", "a", kMarch7th1991);
    area.write("B.ZIP", "bb", kMarch7th1991);
    PosixHost real;
    testing::FaultHost host(real);
    if (fail) host.fail_at(testing::Op::Sync, 1);
    const auto result = run(
        host, {"-A", area.dir(), "-F", area.path("BOTH.DIR"), "x", "-D", area.path("both.dir")});
    if (fail) {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(area.read("BOTH.DIR"), fms_first + kZ);
      continue;
    }
    EXPECT_EQ(result.status, 0);
    const std::string pad(43 - 5, ' ');
    EXPECT_EQ(area.read("BOTH.DIR"), fms_first + "A.ZIP               1  03-07-91  first" + pad +
                                         "X  \r\n" + "A.ZIP               1  03-07-91  first\r\n" +
                                         "B.ZIP               2  03-07-91  second" + pad.substr(1) +
                                         "X  \r\n" + "B.ZIP               2  03-07-91  second\r\n" +
                                         kZ);
  }
}

// The category codes of the board's DIR.CAT: "name","codes","description".
std::set<std::string> board_categories() {
  std::set<std::string> codes{"***"};
  std::istringstream lines(testing::board_file("DIR.CAT"));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t open = line.find("\",\"");
    if (open == std::string::npos) continue;
    const std::size_t close = line.find('"', open + 3);
    std::istringstream list(line.substr(open + 3, close - open - 3));
    for (std::string code; std::getline(list, code, ',');) codes.insert(code);
  }
  return codes;
}

// Reads an FMS directory as the board does: records of W + 38 bytes
// fetched by number, each W + 36 characters and CR LF, its date digits and
// its category in place, and a Ctrl-Z at most after the last one. Returns
// what the board would misread, or nothing.
std::string board_misreads(const std::string& bytes, int width) {
  static const std::set<std::string> categories = board_categories();
  const auto size = static_cast<std::size_t>(width) + 38;
  const std::string text = bytes.ends_with(kZ) ? bytes.substr(0, bytes.size() - 1) : bytes;
  if (text.size() % size != 0) return "not a whole number of records";
  for (std::size_t at = 0; at < text.size(); at += size) {
    const std::string record = text.substr(at, size);
    const std::string where = "record at " + std::to_string(at) + ": ";
    if (!record.ends_with("\r\n")) return where + "no CR LF in its place";
    if (record.find_first_of("\r\n\x1a") != size - 2) return where + "a line end inside";
    // An extended description, before its entry, is a line of the same
    // length that starts with a blank.
    if (record[0] == ' ') continue;
    for (const std::size_t digit : {23, 24, 26, 27, 29, 30}) {
      if (record[digit] < '0' || record[digit] > '9') return where + "no date";
    }
    std::string category = record.substr(static_cast<std::size_t>(width) + 33, 3);
    category.erase(category.find_last_not_of(' ') + 1);
    if (categories.count(category) == 0) return where + "category " + category;
  }
  return {};
}

// The lines of a plain DIR file as the board shows them: up to its first
// Ctrl-Z, CR LF lines.
std::vector<std::string> board_lines(const std::string& bytes) {
  const std::string text = bytes.substr(0, bytes.find('\x1a'));
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

struct Shape {
  const char* what;
  bool ctrl_z;     // the file keeps its trailing Ctrl-Z
  bool last_crlf;  // its last line keeps its CR LF
};

constexpr Shape kShapes[] = {
    {"as shipped", true, true},
    {"without its Ctrl-Z", false, true},
    {"without its last CR LF", true, false},
    {"without either", false, false},
};

std::string shaped(std::string bytes, const Shape& shape) {
  if (bytes.ends_with(kZ)) bytes.pop_back();
  if (!shape.last_crlf && bytes.ends_with("\r\n")) bytes.resize(bytes.size() - 2);
  if (shape.ctrl_z) bytes += kZ;
  return bytes;
}

constexpr const char* kNewFiles[] = {"NEWGAME.ZIP", "UTIL2.ARC", "TEXT.TXT",  "PAINT.EXE",
                                     "SOUND.ZIP",   "CHESS.ARC", "FONTS.LZH", "MODEM.DOC"};
constexpr std::size_t kNew = std::size(kNewFiles);

void lay_out_board_area(const Scratch& area, const Shape& shape) {
  area.write("FMS.DIR", shaped(testing::board_file("FMS.DIR"), shape));
  area.write("99.DIR", shaped(testing::board_file("99.DIR"), shape));
  std::string listing = "  New uploads\r\n";
  std::int64_t size = 1000;
  for (const char* name : kNewFiles) {
    area.write(name, std::string(static_cast<std::size_t>(size), 'x'), kMarch7th1991);
    listing += std::string(name) + std::string(13 - std::strlen(name), ' ') + "Upload of " +
               std::to_string(size) + " bytes\r\n";
    size *= 2;
  }
  area.write("FILES.BBS", listing);
}

TEST(BoardFiles, RecordsAppendedToTheShippedFilesReadBackByTheBoardsRules) {
  constexpr int kWidth = 45;
  const std::string shipped_fms = testing::board_file("FMS.DIR");
  const std::string shipped_dir = testing::board_file("99.DIR");
  ASSERT_EQ(board_misreads(shipped_fms, kWidth), "") << "the shipped FMS.DIR itself";
  const std::size_t old_dir_lines = board_lines(shipped_dir).size();

  for (const Shape& shape : kShapes) {
    Scratch area;
    lay_out_board_area(area, shape);
    const std::vector<std::string> args{
        "-A", area.dir(), "-F", area.path("FMS.DIR"), "gmt", "-D", area.path("99.DIR"), "-K"};
    const auto first = testing::run(args);
    ASSERT_EQ(first.status, 0) << shape.what << ": " << first.out;
    const std::string fms = area.read("FMS.DIR");
    const std::string dir = area.read("99.DIR");

    // FMS.DIR: every record, old and new, where the board fetches it; the
    // old bytes unchanged; the file ended as it was.
    EXPECT_EQ(board_misreads(fms, kWidth), "") << shape.what;
    const std::string old_fms = shaped(shipped_fms, {"", false, true});
    EXPECT_EQ(fms.substr(0, old_fms.size()), old_fms) << shape.what;
    EXPECT_EQ(fms.size(), old_fms.size() + kNew * (kWidth + 38) + (shape.ctrl_z ? 1 : 0))
        << shape.what;
    EXPECT_EQ(fms.ends_with(kZ), shape.ctrl_z) << shape.what;
    EXPECT_EQ(fms.substr(old_fms.size(), 13), "NEWGAME.ZIP  ") << shape.what;

    // 99.DIR: the board shows every old line and then the new records,
    // each with its date within the first 31 characters.
    const auto lines = board_lines(dir);
    ASSERT_EQ(lines.size(), old_dir_lines + kNew) << shape.what;
    const std::string old_dir = shaped(shipped_dir, {"", false, true});
    EXPECT_EQ(dir.substr(0, old_dir.size()), old_dir) << shape.what;
    for (std::size_t i = 0; i < kNew; ++i) {
      const std::string& line = lines[old_dir_lines + i];
      EXPECT_EQ(line.substr(0, 13), kNewFiles[i] + std::string(13 - std::strlen(kNewFiles[i]), ' '))
          << shape.what;
      EXPECT_EQ(line.substr(23, 8), "03-07-91") << shape.what;
    }
    EXPECT_EQ(dir.ends_with("bytes\r\n" + std::string(shape.ctrl_z ? kZ : "")), true) << shape.what;

    // A second run, with nothing new, changes nothing.
    const auto second = testing::run(args);
    EXPECT_EQ(second.status, 0) << shape.what;
    EXPECT_EQ(area.read("FMS.DIR"), fms) << shape.what;
    EXPECT_EQ(area.read("99.DIR"), dir) << shape.what;
  }
}

TEST(BoardFiles, AShellFileSizeLimitPartwayRestoresBothFilesByteForByte) {
  // dash counts ulimit -f in blocks of 512 bytes. The FMS records are
  // gathered first, 665 bytes of them; at the commit the journal beside
  // FMS.DIR, which holds them, is written from byte 1024 on (about 1.8
  // KiB), then the area's; then FMS.DIR, from 748 bytes as shipped or
  // 5,977 with its records eight times over; then 99.DIR, from 11,870
  // bytes to about 12,300. So these limits stop the records where they are
  // gathered, the journal beside the FMS file, the FMS file partway, the
  // DIR file at its first record (it is past the limit already) and
  // partway.
  const struct {
    int blocks;
    bool with_dir;
    bool long_fms;
    const char* message;
  } cases[] = {
      {1, true, false, "Error writing to FMS directory.\n"},
      {2, false, false, "Error writing to FMS directory.\n"},
      {12, false, true, "Error writing to FMS directory.\n"},
      {23, true, false, "Error writing to DIR directory.\n"},
      {24, true, false, "Error writing to DIR directory.\n"},
  };
  int failed_runs = 0;
  for (const Shape& shape : kShapes) {
    for (const auto& c : cases) {
      Scratch area;
      lay_out_board_area(area, shape);
      if (c.long_fms) {
        std::string records = shaped(testing::board_file("FMS.DIR"), {"", false, true});
        std::string many;
        for (int i = 0; i < 8; ++i) many += records;
        area.write("FMS.DIR", shaped(many, shape));
      }
      const auto before = area.snapshot();
      std::vector<std::string> args{"-A", area.dir(), "-F", area.path("FMS.DIR"), "gmt", "-K"};
      if (c.with_dir) args.insert(args.end(), {"-D", area.path("99.DIR")});
      const auto result = testing::run_shell(
          "ulimit -f " + std::to_string(c.blocks) + "; exec \"$Q\" \"$@\"", args);
      const std::string where = std::string(shape.what) + ", ulimit -f " + std::to_string(c.blocks);
      EXPECT_EQ(result.status, 1) << where << "\n" << result.out;
      EXPECT_TRUE(result.out.ends_with(c.message)) << where << "\n" << result.out;
      EXPECT_TRUE(area.snapshot() == before) << where << ": the area changed";
      failed_runs += result.status == 1;
    }
  }
  EXPECT_EQ(failed_runs, 20);
}

}  // namespace
}  // namespace quilldex

/*
 * Drives the listing scan end to end. Each test fills a scratch directory with files and a
 * FILES.BBS, calls run with command-line arguments, then compares console text, exit status and
 * the bytes left on disk. Entries that are found become records in the directory files and gain a
 * mark in the listing, so most tests check both sides of that exchange. Tests that count or break
 * system calls pass run a FaultHost wrapped around a PosixHost. The expected strings are exact, so
 * a change to a message, column or line ending shows up here.
 */
#include "listing/scan.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <filesystem>

#include "program_support.h"

namespace quilldex {
namespace {

using testing::FaultHost;
using testing::Op;
using testing::run;
using testing::Scratch;

const std::string kBanner = "Quilldex by Tamblewick.\n";
const std::string M = "\xAE";  // the processed mark
// 14:20 UTC on that day, so local time still gives 03-07-91 in zones up to nine and a half hours
// ahead of UTC and in those behind it.
constexpr std::int64_t kMarch7th1991 = 668355600;
// A record has 33 columns before the description and 3 for the category, so a 78-character rule
// leaves 78 - 33 - 3 = 42 for the description.
const std::string kFms42 = std::string(78, '=') + "\r\n";  // sets a width of 42

// The mark is the last byte of the line's text, so callers add the CR LF after it.
std::string mark(const std::string& text) { return text + "\xAE"; }

// A listing with every kind of line, scanned without -KEEP.
class ScanRun : public ::testing::Test {
 protected:
  void SetUp() override {
    area.write("FMS.DIR", kFms42);
    area.write("TOOLKIT.ZIP", std::string(123456, 't'), kMarch7th1991);
    area.write("lower.zip", "abc", kMarch7th1991);
    area.write("SUBDIR/x", "");
    // Must follow the write of SUBDIR/x, since creating a file inside a directory resets that
    // directory's modification time.
    area.touch("SUBDIR", kMarch7th1991);
    area.write("NODESC.ZIP", "1", kMarch7th1991);
    area.write("TRAIL", "22", kMarch7th1991);
    // This file does exist, so the "not found" expected for A.. comes from the name and not from
    // an empty disk.
    area.write("A..", "x", kMarch7th1991);
  }
  Scratch area;
};

// Of the eleven lines that count as entries, five are recorded, five are reported as not found,
// and the one already marked is passed over silently. OLD.ZIP is not on disk either, so a lost
// mark would show up as a sixth report.
TEST_F(ScanRun, ChecksMarksRecordsAndReportsEachEntry) {
  const std::string listing =
      "  ==== The Upload Area ====\r\n"
      "TOOLKIT.ZIP  Assorted disk utilities\r\n"
      "             continued on a follow line\r\n"
      "LOWER.ZIP    Found whatever its case on disk\r\n" +
      mark("OLD.ZIP      Processed long ago") +
      "\r\n"
      "GONE.ZIP     Not in the area\r\n"
      "SUBDIR       A subdirectory counts\r\n"
      "WILD*.ZIP    A wildcard never matches\r\n"
      "C:TOOLKIT.ZIP A drive is not a file name\r\n"
      "SUBDIR/x     Nor is a path into a subdirectory\r\n"
      "NODESC.ZIP\r\n"
      "TRAIL.       A trailing dot means no extension\r\n"
      "A..          DOS cannot hold this name\r\n"
      "lowercase.zip is a follow line\r\n"
      "-dash, .dot, \x80high and \ttab are follow lines\r\n";
  area.write("FILES.BBS", listing);
  const std::string a = area.dir();
  // The category is typed as "ut" but shows as UT both in the message and in the records.
  const auto result = run({"-A", a, "-F", area.path("FMS.DIR"), "ut", "-D", area.path("DIR.TXT")});
  EXPECT_EQ(result.out, kBanner + "Processing area " + a + "\nWriting FMS directory " +
                            area.path("FMS.DIR") + " using category UT\nWriting to directory " +
                            area.path("DIR.TXT") + "\n" + a +
                            "\\GONE.ZIP not found.  File skipped.\n" + a +
                            "\\WILD*.ZIP not found.  File skipped.\n" + a +
                            "\\C:TOOLKIT.ZIP not found.  File skipped.\n" + a +
                            "\\SUBDIR/x not found.  File skipped.\n" + a +
                            "\\A.. not found.  File skipped.\n"
                            "5 files added.\n\n");
  // One missing file is enough for 255, even though five others were added.
  EXPECT_EQ(result.status, 255);
  // NODESC.ZIP has no description, yet its field is still filled to the full width so that UT
  // stays in its column.
  const std::string blank42(42, ' ');
  EXPECT_EQ(
      area.read("FMS.DIR"),
      kFms42 +
          "TOOLKIT.ZIP    123456  03-07-91  Assorted disk utilities                   UT \r\n"
          "LOWER.ZIP           3  03-07-91  Found whatever its case on disk           UT \r\n"
          // A subdirectory shows a size of 0, as DOS reports it.
          "SUBDIR              0  03-07-91  A subdirectory counts                     UT \r\n"
          "NODESC.ZIP          1  03-07-91  " +
          blank42 +
          "UT \r\n"
          "TRAIL.              2  03-07-91  A trailing dot means no extension         UT \r\n");
  // A file was missing: the listing stays, the entries recorded marked.
  std::string marked = listing;
  // Each text is the tail of one recorded entry's line, so the mark lands just before the CR. For
  // NODESC.ZIP that is right after the name.
  for (const char* text : {"utilities", "on disk", "counts", "NODESC.ZIP", "extension"}) {
    const std::size_t at = marked.find(std::string(text) + "\r\n");
    marked.insert(at + std::string(text).size(), M);
  }
  EXPECT_EQ(area.read("FILES.BBS"), marked);
}

TEST(Scan, QueriesOneFileStatusPerNewEntryAndNoneForProcessedOnes) {
  Scratch area;
  area.write("A.ZIP", "");
  area.write("FILES.BBS", "A.ZIP        new\r\n" + mark("A.ZIP        processed") + "\r\n" +
                              "B.ZIP        missing\r\n" + mark("C.ZIP        gone") + "\r\n" +
                              "  A.ZIP      a follow line\r\n");
  PosixHost real;
  FaultHost host(real);
  const auto result = run(host, {"-A", area.dir()});
  EXPECT_EQ(result.status, 255);
  // One for the new A.ZIP and one for the missing B.ZIP. The two marked lines and the indented one
  // cost nothing.
  EXPECT_EQ(host.count(Op::Stat), 2);
}

// The file sizes, 1 to 5 bytes, tell which file on disk was matched. DUP.ZIP and Dup.zip both show
// 3: the first is an exact match, the second has none and takes the all-capitals name ahead of the
// 4-byte dup.zip.
TEST(Scan, FindsEveryPathWhateverItsCaseAndPrefersTheExactName) {
  Scratch root;
  root.write("Area/files.bbs",
             "GAME.ZIP     lower on disk\r\n"
             "Up.zip       capitals on disk\r\n"
             "DUP.ZIP      exact name wins\r\n"
             "Dup.zip      capitals before other case\r\n"
             "MIXED.ZIP    mixed on disk\r\n"
             "NONE.ZIP     in no case at all\r\n");
  root.write("Area/game.zip", "1");
  root.write("Area/UP.ZIP", "22");
  root.write("Area/DUP.ZIP", "333");
  root.write("Area/dup.zip", "4444");
  root.write("Area/MiXeD.zIp", "55555");
  root.write("Old.Dir", "kept\r\n");
  // The directory on disk is Area. Messages repeat the path as typed, not as found.
  std::string typed = root.dir() + "/AREA";
  const auto result = run({"-A", typed, "-D", root.dir() + "/OLD.DIR"});
  EXPECT_EQ(result.out, kBanner + "Processing area " + typed + "\nWriting to directory " +
                            root.dir() + "/OLD.DIR\n" + typed +
                            "\\NONE.ZIP not found.  File skipped.\n5 files added.\n\n");
  EXPECT_EQ(root.read("Old.Dir"),
            "kept\r\n"
            "GAME.ZIP            1  03-07-92  lower on disk\r\n"
            "Up.zip              2  03-07-92  capitals on disk\r\n"
            "DUP.ZIP             3  03-07-92  exact name wins\r\n"
            "Dup.zip             3  03-07-92  capitals before other case\r\n"
            "MIXED.ZIP           5  03-07-92  mixed on disk\r\n");
  // The records went to the existing Old.Dir, after its old content, and no second file appeared
  // under the typed spelling.
  EXPECT_FALSE(root.exists("OLD.DIR"));
}

TEST(Scan, CountsMarksAndReportsWithoutDirectoryFiles) {
  Scratch area;
  area.write("A.ZIP", "");
  // The same file listed twice counts twice, and an entry without a description counts too.
  area.write("FILES.BBS", "A.ZIP        one\r\nA.ZIP\r\n");
  const auto result = run({"-A", area.dir()});
  EXPECT_EQ(result.out, kBanner + "Processing area " + area.dir() + "\n2 files added.\n\n");
  EXPECT_EQ(result.status, 0);
}

TEST(Scan, CountsPastSixteenBits) {
  Scratch area;
  area.write("A.ZIP", "");
  std::string listing;
  // 40000 is above 32767, the largest signed 16-bit value; a counter of that size would wrap to
  // -25536.
  for (int i = 0; i < 40000; ++i) listing += "A.ZIP        again\r\n";
  area.write("FILES.BBS", listing);
  const auto result = run({"-A", area.dir()});
  EXPECT_EQ(result.out, kBanner + "Processing area " + area.dir() + "\n40000 files added.\n\n");
  EXPECT_EQ(result.status, 0);
}

TEST(Scan, LongLinesAreHandledWhole) {
  Scratch area;
  area.write("BIG.ZIP", "12345", kMarch7th1991);
  // Words that start with a capital sit at every offset a 127-character
  // piece could begin at; none of them is an entry.
  std::string words;
  while (words.size() < 70000) words += "Word ";
  // The mark sits 70013 bytes into the line, so the line can be recognised as processed only by
  // looking at its very end. OLD.ZIP is not on disk, so missing the mark would also change the
  // status.
  const std::string processed = mark("OLD.ZIP      " + words);
  area.write("FILES.BBS",
             "BIG.ZIP      " + words + "\r\n" + processed + "\r\n" + "     " + words + "\r\n");
  const auto result = run({"-A", area.dir(), "-D", area.path("DIR.TXT")});
  EXPECT_EQ(result.out, kBanner + "Processing area " + area.dir() + "\nWriting to directory " +
                            area.path("DIR.TXT") + "\n1 files added.\n\n");
  EXPECT_EQ(result.status, 0);
  // Without an FMS width the description is cut at 45 characters, making a 78-column record. That
  // is nine whole "Word " groups, and the blank after the last one is kept.
  EXPECT_EQ(area.read("DIR.TXT"),
            "BIG.ZIP             5  03-07-91  " + words.substr(0, 45) + "\r\n");
}

// A Ctrl-Z an old editor left where FILES.BBS ended, or one a caller put in
// a description, hides nothing: every line after it is read, and the
// Ctrl-Z stays where it was.
TEST(Scan, ACtrlZHidesNothingAndStaysWhereItWas) {
  // Kept apart from the text after it because a hex escape takes in every hex digit that follows:
  // "\x1AB.ZIP" would swallow the B.
  const std::string Z = "\x1A";
  // In records, each line is the name, two blanks and the description. A Ctrl-Z inside a
  // description turns into a blank there, hence the three blanks in "evil   trailing", while kept
  // still holds the original byte.
  const struct {
    const char* what;
    std::string listing;
    std::string kept;  // FILES.BBS after a -KEEP run
    std::string records;
    int status;
  } cases[] = {
      {"at a line's start, where the board appended after an old end",
       "A.ZIP        first\r\n" + Z + "B.ZIP        appended later\r\n",
       "A.ZIP        first" + M + "\r\n" + Z + "B.ZIP        appended later" + M + "\r\n",
       "A.ZIP  first\nB.ZIP  appended later\n", 0},
      {"inside a description",
       "A.ZIP        first\r\nB.ZIP        evil " + Z +
           " trailing\r\nC.ZIP        someone else's\r\n",
       "A.ZIP        first" + M + "\r\nB.ZIP        evil " + Z + " trailing" + M +
           "\r\nC.ZIP        someone else's" + M + "\r\n",
       "A.ZIP  first\nB.ZIP  evil   trailing\nC.ZIP  someone else's\n", 0},
      {"on a line of its own in the middle",
       "A.ZIP        first\r\n" + Z + "\r\nB.ZIP        second\r\n",
       "A.ZIP        first" + M + "\r\n" + Z + "\r\nB.ZIP        second" + M + "\r\n",
       "A.ZIP  first\nB.ZIP  second\n", 0},
      {"at the end", "A.ZIP        first\r\n" + Z, "A.ZIP        first" + M + "\r\n" + Z,
       "A.ZIP  first\n", 0},
      {"several, and a missing file after them",
       Z + Z + "A.ZIP        first\r\n" + Z + Z + "GONE.ZIP     gone\r\n" + Z + Z,
       Z + Z + "A.ZIP        first" + M + "\r\n" + Z + Z + "GONE.ZIP     gone\r\n" + Z + Z,
       "A.ZIP  first\n", 255},
  };
  for (const auto& c : cases) {
    // Both modes must give the same records and status; only what remains of FILES.BBS differs.
    for (const bool keep : {false, true}) {
      Scratch area;
      for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"}) area.write(name, "");
      area.write("FILES.BBS", c.listing);
      std::vector<std::string> args{"-A", area.dir(), "-D", area.path("DIR.TXT")};
      if (keep) args.emplace_back("-K");
      const auto result = run(args);
      const std::string where = std::string(c.what) + (keep ? ", -KEEP" : "");
      EXPECT_EQ(result.status, c.status) << where << "\n" << result.out;
      // The records, read back without their fixed columns.
      std::string records;
      const std::string dir = area.read("DIR.TXT");
      for (std::size_t at = 0; at < dir.size();) {
        const std::size_t end = dir.find("\r\n", at);
        // Six characters take in a five-letter name and one blank; the description starts at
        // column 33, past the size and date. Stepping to end + 2 skips the CR LF.
        records += dir.substr(at, 6) + " " + dir.substr(at + 33, end - at - 33) + "\n";
        at = end + 2;
      }
      EXPECT_EQ(records, c.records) << where;
      // Without -KEEP, after a missing file, the listing gains its marks alone.
      const std::string after = keep || c.status != 0 ? c.kept : "";
      // A successful run without -KEEP leaves the listing reading as empty. The GONE.ZIP case ends
      // with 255, so its listing survives in both modes, with the missing entry unmarked.
      EXPECT_EQ(area.read("FILES.BBS"), after) << where;
    }
  }
}

// A description's bytes that would change how a record is read become
// blanks; everything else reaches the records as it stands.
TEST(Scan, RecordsHoldNoByteThatChangesHowTheyAreRead) {
  using namespace std::string_literals;
  // Replacement is one blank per byte, so three CRs give three blanks and the length never
  // changes. The s suffix keeps the text after the zero byte, which a plain literal would lose on
  // conversion to std::string.
  const struct {
    const char* what;
    std::string description;
    std::string in_record;
  } cases[] = {
      {"a CR, forging a record after it", "real\rFAKE.ZIP 9999 01-01-99"s,
       "real FAKE.ZIP 9999 01-01-99"s},
      {"CR runs without LF", "a\r\r\rb"s, "a   b"s},
      {"a zero byte", "x\0y"s, "x y"s},
      {"a Ctrl-Z", "x\x1Ay"s, "x y"s},
      {"ANSI colour codes", "\x1B[1;31mred\x1B[0m"s, "\x1B[1;31mred\x1B[0m"s},
      {"CP437 graphics and the mark itself", "\xC9\xCD\xBB \xAE in the middle"s,
       "\xC9\xCD\xBB \xAE in the middle"s},
  };
  for (const auto& c : cases) {
    Scratch area;
    area.write("A.ZIP", "");
    area.write("FMS.DIR", kFms42);
    area.write("FILES.BBS", "A.ZIP        " + c.description + "\r\n");
    const auto result =
        run({"-A", area.dir(), "-F", area.path("FMS.DIR"), "x", "-D", area.path("DIR.TXT")});
    EXPECT_EQ(result.status, 0) << c.what;
    const std::string start = "A.ZIP               0  03-07-92  ";
    EXPECT_EQ(area.read("DIR.TXT"), start + c.in_record + "\r\n") << c.what;
    std::string fms = c.in_record;
    // Only the FMS record pads its description: the 27 characters of the forged-record case gain
    // 15 blanks, while the DIR.TXT line ends right after the text.
    fms.resize(42, ' ');
    EXPECT_EQ(area.read("FMS.DIR"), kFms42 + start + fms + "X  \r\n") << c.what;
  }
}

TEST(Scan, AReadErrorEndsTheRunAndTakesItsRecordsBack) {
  Scratch area;
  area.write("A.ZIP", "");
  std::string listing;
  // Comes to 600000 bytes, so that reading is still under way when the injected fault strikes.
  for (int i = 0; i < 20000; ++i) listing += "A.ZIP        again and again\r\n";
  area.write("FILES.BBS", listing);
  area.write("DIR.TXT", "kept\r\n");
  PosixHost real;
  FaultHost host(real);
  host.fail_at(Op::Read, 3);
  const auto result = run(host, {"-A", area.dir(), "-D", area.path("DIR.TXT")});
  EXPECT_EQ(result.out, kBanner + "Processing area " + area.dir() + "\nWriting to directory " +
                            area.path("DIR.TXT") + "\nError reading FILES.BBS.\n");
  EXPECT_EQ(result.status, 1);
  // Records and marks must agree after a failure: DIR.TXT is back to its earlier content and no
  // entry is marked, so a later run can process the whole listing without duplicates.
  EXPECT_EQ(area.read("DIR.TXT"), "kept\r\n");
  EXPECT_EQ(area.read("FILES.BBS"), listing);
}

}  // namespace
}  // namespace quilldex

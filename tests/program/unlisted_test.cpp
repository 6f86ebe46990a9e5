// -UNLISTED: the area's files that no entry of FILES.BBS names are
// recorded after the listing's last line, each with an empty description
// or its FILE_ID.DIZ's, in the order of their names upper-cased.
#include "listing/unlisted.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "host/memory_host.h"
#include "host_support.h"
#include "memory_area.h"
#include "program_support.h"
#include "zip_builder.h"

namespace quilldex {
namespace {

using testing::AreaFile;
using testing::make_zip;
using testing::names_in;
using testing::run;

// Marks an entry of FILES.BBS as recorded: it stands straight after the description, and an entry
// that already ends in it is not recorded again. It is a string of its own because a hex escape
// takes in every hex digit that follows, so "\xAEB.ZIP" would read AEB as one number.
const std::string M = "\xAE";
// The 78 columns are 33 for name, size and date, 42 for the description and 3 for the "BRD" that
// fms_record ends in, so this line and that function have to change together.
const std::string kFms42 = std::string(78, '=') + "\r\n";  // sets a width of 42
constexpr std::int64_t kNow = 700000000;
// This is 14:20 UTC, far enough from midnight that the date is still 03-07-91 anywhere from UTC-12
// to UTC+9.
constexpr std::int64_t kMarch7th1991 = 668355600;

// The description starts in the 14th column: "A.ZIP" gets 8 spaces, and a full 12-character name
// still gets one. A name longer than 13 would wrap the unsigned subtraction and make std::string
// throw.
std::string entry(const std::string& name, const std::string& description) {
  return name + std::string(13 - name.size(), ' ') + description + "\r\n";
}

// Name and padding take 20 columns, the size and date 13, the description 42 and "BRD" 3, which
// adds up to the 78 of kFms42.
std::string fms_record(const std::string& name) {
  return name + std::string(20 - name.size(), ' ') + "1  03-07-91  " + std::string(42, 'd') +
         "BRD\r\n";
}

// Shares fms_record's columns up to the description, which here has no fixed width and nothing
// after it.
std::string dir_record(const std::string& name) {
  return name + std::string(20 - name.size(), ' ') + "1  03-07-91  on the board\r\n";
}

// One row of the table below: an area before the run, the options, and what the run must say and
// leave behind. The rows are filled by position, so a new field belongs at the end with a default,
// as dir_after has.
struct Area {
  const char* what;
  std::string fms;      // the FMS file's records after its first line
  std::string dir;      // the DIR file
  std::string listing;  // FILES.BBS
  std::vector<AreaFile> files;
  std::vector<std::string> extra;     // options beyond -A, -F, -D, -U
  std::vector<std::string> unlisted;  // the names said to be recorded so, in order
  // Listed names come first, spelled as the listing spells them, then those of `unlisted` in
  // capitals. That is why "B.zip" keeps its small letters here while C.ZIP follows it.
  std::vector<std::string> recorded;  // every name this run records, in order
  // 255 when a listed file is missing, even though the other files are still recorded; otherwise
  // 0.
  int status;
  // Without -K the listing ends up empty once no entry is left to do. When one stays behind, as
  // GONE.ZIP does, the listing is kept and the entries that were recorded get the mark.
  std::string listing_after;   // FILES.BBS after the run
  std::string dir_after = {};  // when set, the DIR file's new lines
};

TEST(Unlisted, RecordsTheFilesNoEntryNames) {
  // Two lines, to tell the two ways of taking them apart: joined by a space without -E, or the
  // second as an extended line with it. The rows expect ten spaces between "MAZE.ZIP" and the
  // size, which ends a three-digit size in column 21, where dir_record's single digit stands; the
  // archive therefore has to stay between 100 and 999 bytes.
  const std::string diz = make_zip({{"FILE_ID.DIZ", "A maze game\r\nof many rooms\r\n"}});
  // Each row pins one rule for leaving a file out, mostly with a neighbour that must stay in. At
  // the time limit, a file 9 seconds old is passed over, one exactly 10 seconds old is recorded,
  // and one dated 5 seconds ahead is passed over. A name inside an extended line of either
  // directory file does not count as recorded, so MENTION.ZIP and ALSO.ZIP are still taken. Of the
  // ten odd names only three fit eight characters, a dot and three more in permitted marks.
  const Area areas[] = {
      {"an unlisted file beside a listed one",
       "",
       "",
       entry("A.ZIP", "listed"),
       {{"A.ZIP"}, {"B.ZIP"}},
       {},
       {"B.ZIP"},
       {"A.ZIP", "B.ZIP"},
       0,
       ""},
      {"a name listed in another case, and one listed as missing",
       "",
       "",
       "B.zip        small letters\r\n" + entry("GONE.ZIP", "missing"),
       {{"B.ZIP"}, {"C.ZIP"}},
       {},
       {"C.ZIP"},
       {"B.zip", "C.ZIP"},
       255,
       "B.zip        small letters" + M + "\r\n" + entry("GONE.ZIP", "missing")},
      {"a processed entry's file",
       "",
       "",
       "OLD.ZIP      done" + M + "\r\n",
       {{"OLD.ZIP"}, {"NEW.ZIP"}},
       {},
       {"NEW.ZIP"},
       {"NEW.ZIP"},
       0,
       ""},
      {"names the FMS and DIR files record, in any case; one an extended line mentions",
       fms_record("infms.zip") + "  MENTION.ZIP is no record" + std::string(40, ' ') + ".\r\n",
       dir_record("INDIR.ZIP") + "                               | ALSO.ZIP\r\n",
       "",
       {{"INFMS.ZIP"}, {"INDIR.ZIP"}, {"MENTION.ZIP"}, {"ALSO.ZIP"}},
       {},
       {"ALSO.ZIP", "MENTION.ZIP"},
       {"ALSO.ZIP", "MENTION.ZIP"},
       0,
       ""},
      {"files written in the last ten seconds, and ten seconds ago",
       "",
       "",
       "",
       {{"NOW.ZIP", kNow}, {"NINE.ZIP", kNow - 9}, {"TEN.ZIP", kNow - 10}, {"SOON.ZIP", kNow + 5}},
       {},
       {"TEN.ZIP"},
       {"TEN.ZIP"},
       0,
       ""},
      {"a folder and the files in it",
       "",
       "",
       "",
       {{"SUB\\IN.ZIP"}, {"TOP.ZIP"}},
       {},
       {"TOP.ZIP"},
       {"TOP.ZIP"},
       0,
       ""},
      {"names DOS could not have made, and one of every mark it could",
       "",
       "",
       "",
       {{"LONGNAME1.ZIP"},
        {"A.ZIPX"},
        {"TWO.DOTS.Z"},
        {"PLUS+.ZIP"},
        {"SP ACE.ZIP"},
        {"EMPTY."},
        {".ZIP"},
        {"!#$%&'()"},
        {"-@^_`{}~.!#$"},
        {"EIGHTCHR.ZIP"}},
       {},
       {"!#$%&'()", "-@^_`{}~.!#$", "EIGHTCHR.ZIP"},
       {"!#$%&'()", "-@^_`{}~.!#$", "EIGHTCHR.ZIP"},
       0,
       ""},
      {"FILES.BBS, the directory files and a journal's name are the run's own",
       "",
       "",
       "",
       {{"OLD.QDL"}, {"OTHER.ZIP"}},
       {},
       {"OTHER.ZIP"},
       {"OTHER.ZIP"},
       0,
       ""},
      {"-KEEP appends each, marked, after a last line without its line end",
       "",
       "",
       entry("A.ZIP", "listed") + "  footer",
       {{"A.ZIP"}, {"C.ZIP"}, {"B.ZIP"}},
       {"-K"},
       {"B.ZIP", "C.ZIP"},
       {"A.ZIP", "B.ZIP", "C.ZIP"},
       0,
       "A.ZIP        listed" + M + "\r\n  footer\r\nB.ZIP        " + M + "\r\nC.ZIP        " + M +
           "\r\n"},
      {"-KEEP with nothing listed",
       "",
       "",
       "",
       {{"B.ZIP"}},
       {"-K"},
       {"B.ZIP"},
       {"B.ZIP"},
       0,
       "B.ZIP        " + M + "\r\n"},
      {"-ID describes one from its FILE_ID.DIZ",
       "",
       "",
       "",
       {{"MAZE.ZIP", kMarch7th1991, diz}},
       {"-I", "-K"},
       {"MAZE.ZIP"},
       {"MAZE.ZIP"},
       0,
       "MAZE.ZIP     A maze game of many rooms" + M + "\r\n",
       "MAZE.ZIP" + std::string(10, ' ') + std::to_string(diz.size()) +
           "  03-07-91  A maze game of many rooms\r\n"},
      {"-ID -EXTENDED takes its extended lines from it too",
       "",
       "",
       "",
       {{"MAZE.ZIP", kMarch7th1991, diz}},
       {"-I", "-E", "-K"},
       {"MAZE.ZIP"},
       {"MAZE.ZIP"},
       0,
       "MAZE.ZIP     A maze game" + M + "\r\n",
       "MAZE.ZIP" + std::string(10, ' ') + std::to_string(diz.size()) +
           "  03-07-91  A maze game\r\n" + std::string(31, ' ') + "| of many rooms\r\n"},
      {"without -ID the FILE_ID.DIZ is not read",
       "",
       "",
       "",
       {{"MAZE.ZIP", kMarch7th1991, diz}},
       {},
       {"MAZE.ZIP"},
       {"MAZE.ZIP"},
       0,
       "",
       "MAZE.ZIP" + std::string(10, ' ') + std::to_string(diz.size()) + "  03-07-91  \r\n"},
  };
  // Every row gets a fresh host, so no file or record carries over, and `what` names the row in
  // each failure.
  for (const Area& a : areas) {
    MemoryHost host;
    std::vector<std::string> options{"-U"};
    options.insert(options.end(), a.extra.begin(), a.extra.end());
    const auto got =
        testing::run_on_area(host, {kFms42 + a.fms, a.dir, a.listing, a.files}, options);
    const auto& result = got.result;
    // The messages are compared as one string, so a missing, extra or misplaced line fails, not
    // just a wrong count.
    std::string said;
    for (const std::string& s : a.unlisted) said += "AREA\\" + s + " not listed.  File recorded.\n";
    EXPECT_EQ(testing::lines_holding(result.out, "not listed"), said) << a.what;
    EXPECT_EQ(result.status, a.status) << a.what << "\n" << result.out;
    // The closing count covers listed and unlisted files together, hence `recorded` and not
    // `unlisted`.
    EXPECT_TRUE(result.out.ends_with(testing::files_added(a.recorded.size()))) << a.what << "\n"
                                                                               << result.out;
    std::string want_names;
    for (const std::string& r : a.recorded) want_names += r + "|";
    // names_in gives each name followed by a bar, so "A.ZIP|B.ZIP|" checks both the names and
    // their order. Both directory files must receive the same ones.
    EXPECT_EQ(names_in(got.fms_added), want_names) << a.what;
    EXPECT_EQ(names_in(got.dir_added), want_names) << a.what;
    if (!a.dir_after.empty()) {
      EXPECT_EQ(got.dir_added, a.dir_after) << a.what;
    }
    EXPECT_EQ(*host.get("AREA\\FILES.BBS"), a.listing_after) << a.what;
  }
}

// The first run leaves A.ZIP and B.ZIP in FMS.DIR, and the second has to find them there, since
// both files are still in the area.
TEST(Unlisted, TheNextRunDoesNotRecordThemAgain) {
  MemoryHost host;
  host.set_now(kNow);
  host.put("AREA\\FMS.DIR", kFms42, kMarch7th1991);
  host.put("AREA\\FILES.BBS", entry("A.ZIP", "listed"), kMarch7th1991);
  host.put("AREA\\A.ZIP", "a", kMarch7th1991);
  host.put("AREA\\B.ZIP", "b", kMarch7th1991);
  // "ut" is the category for the FMS file; the run reports it in capitals, as the test run's
  // output further down shows.
  const std::vector<std::string> args{"-A", "AREA", "-F", "AREA\\FMS.DIR", "ut", "-U"};
  EXPECT_TRUE(run(host, args).out.ends_with("2 files added.\n\n"));
  const auto again = run(host, args);
  EXPECT_TRUE(again.out.ends_with("No new files added.\n\n")) << again.out;
  // Cutting off the first line leaves only the records, and each name must appear once after two
  // runs.
  EXPECT_EQ(names_in(host.get("AREA\\FMS.DIR")->substr(kFms42.size())), "A.ZIP|B.ZIP|");
}

// The same area as in the test above but without -U: B.ZIP must be missing from the count and from
// the listing. -K keeps the listing's text so that it can be compared.
TEST(Unlisted, WithoutItNoUnlistedFileIsRecorded) {
  MemoryHost host;
  host.set_now(kNow);
  host.put("AREA\\FMS.DIR", kFms42, kMarch7th1991);
  host.put("AREA\\FILES.BBS", entry("A.ZIP", "listed"), kMarch7th1991);
  host.put("AREA\\A.ZIP", "a", kMarch7th1991);
  host.put("AREA\\B.ZIP", "b", kMarch7th1991);
  const auto result = run(host, {"-A", "AREA", "-F", "AREA\\FMS.DIR", "ut", "-K"});
  EXPECT_TRUE(result.out.ends_with("1 files added.\n\n")) << result.out;
  EXPECT_EQ(*host.get("AREA\\FILES.BBS"), "A.ZIP        listed" + M + "\r\n");
}

TEST(Unlisted, ATestRunSaysWhatTheRunWouldAndChangesNothing) {
  MemoryHost host;
  host.set_now(kNow);
  host.put("AREA\\FMS.DIR", kFms42, kMarch7th1991);
  host.put("AREA\\FILES.BBS", entry("A.ZIP", "listed"), kMarch7th1991);
  host.put("AREA\\A.ZIP", "a", kMarch7th1991);
  host.put("AREA\\B.ZIP", "b", kMarch7th1991);
  // A copy of all the files, taken after the last put, so that the comparison at the end also
  // notices a file that was added or removed.
  const auto before = host.files();
  const auto result = run(host, {"-A", "AREA", "-F", "AREA\\FMS.DIR", "ut", "-U", "-K", "-T"});
  EXPECT_EQ(result.status, 0);
  // The whole output is compared, because a test run must give the same messages and count as a
  // real one and add only its last line.
  EXPECT_EQ(result.out,
            "Quilldex by Tamblewick.\nProcessing area AREA\nWriting FMS directory AREA\\FMS.DIR "
            "using category UT\nAREA\\B.ZIP not listed.  File recorded.\n2 files "
            "added.\n\nTest run: no file changed.\n");
  EXPECT_EQ(host.files(), before);
}

// Two hundred thousand unlisted files and one listed among them: every
// other one is recorded once, in order.
TEST(Unlisted, ManyFilesAreEachRecordedOnceInOrder) {
  constexpr std::size_t kMany = 100000;
  MemoryHost host;
  host.set_now(kNow);
  // With kMany at 100000 this is F199999.ZIP, in the middle of the names, so the run has to leave
  // out one with unlisted files on both sides.
  const std::string listed = "F" + std::to_string(100000 + kMany - 1) + ".ZIP";
  host.put("AREA\\FILES.BBS", entry(listed, "listed"), kMarch7th1991);
  host.put("AREA\\DIR.TXT", "", kMarch7th1991);
  // The names run from F100000 to F300006. All have six digits, so counting order is also the
  // order of their bytes, and `want` needs no sorting.
  const std::size_t n = kMany * 2 + 7;
  for (std::size_t i = 0; i < n; ++i) {
    host.put("AREA\\F" + std::to_string(100000 + i) + ".ZIP", "x", kMarch7th1991);
  }
  const auto result = run(host, {"-A", "AREA", "-D", "AREA\\DIR.TXT", "-U"});
  EXPECT_TRUE(result.out.ends_with(std::to_string(n) + " files added.\n\n"))
      << result.out.substr(result.out.size() - 200);
  const std::string dir = *host.get("AREA\\DIR.TXT");
  // The listed file leads, since the listing's entries are recorded before the unlisted files, and
  // the loop must then leave it out.
  std::string want = listed + "|";
  for (std::size_t i = 0; i < n; ++i) {
    const std::string name = "F" + std::to_string(100000 + i) + ".ZIP";
    if (name != listed) want += name + "|";
  }
  // Not compared by EXPECT_EQ, whose message would hold both.
  EXPECT_TRUE(names_in(dir) == want);
}

// Names of every shape, a random part of them recorded in the FMS or the
// DIR file or listed, each file of them in random order: exactly the
// others are recorded, in order.
TEST(Unlisted, OnlyTheNamesNeitherListedNorRecordedAreRecorded) {
  constexpr std::string_view kSymbols = "!#$%&'()-0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ^_`{}~";
  // A fixed seed makes the generator give the same numbers on every run, so a failure can be
  // repeated.
  std::mt19937 random(11);
  std::set<std::string> names;
  // The set drops duplicates, so this counts distinct names. Stems of one to eight characters from
  // four symbols already allow 87,380, so the loop can reach 5000.
  while (names.size() < 5000) {
    // Few symbols, so that many names are near others.
    std::string name(1 + random() % 8, ' ');
    for (char& c : name) c = kSymbols[random() % 4];
    // Half the names get an extension, and it has at least one character, because a name ending in
    // a bare dot is one that -U passes over.
    if (random() % 2 == 0) {
      name += '.';
      for (std::size_t e = 1 + random() % 3; e > 0; --e) name += kSymbols[random() % 4];
    }
    names.insert(name);
  }
  std::vector<std::string> fms;
  std::vector<std::string> dir;
  std::vector<std::string> listed;
  std::string want;
  MemoryHost host;
  host.set_now(kNow);
  // The set yields the names in byte order. They hold no small letters, so that is the order the
  // run must use, and `want` comes out sorted.
  for (const std::string& name : names) {
    host.put("AREA\\" + name, "x", kMarch7th1991);
    // Each name goes to one place only: about a quarter to each directory file, a quarter to the
    // listing, and the rest is what -U must find.
    switch (random() % 4) {
      case 0:
        fms.push_back(name);
        break;
      case 1:
        dir.push_back(name);
        break;
      case 2:
        listed.push_back(name);
        break;
      default:
        want += name + "|";
    }
  }
  // The shuffle has to come before the files are built, as `listed` is read twice below, once for
  // the listing and once for the expected order.
  for (auto* part : {&fms, &dir, &listed}) std::shuffle(part->begin(), part->end(), random);
  std::string fms_file = kFms42;
  for (const std::string& name : fms) fms_file += fms_record(name);
  std::string dir_file;
  for (const std::string& name : dir) dir_file += dir_record(name);
  std::string listing;
  for (const std::string& name : listed) listing += entry(name, "listed");
  host.put("AREA\\FMS.DIR", fms_file, kMarch7th1991);
  host.put("AREA\\DIR.TXT", dir_file, kMarch7th1991);
  host.put("AREA\\FILES.BBS", listing, kMarch7th1991);
  const auto result =
      run(host, {"-A", "AREA", "-F", "AREA\\FMS.DIR", "ut", "-D", "AREA\\DIR.TXT", "-U"});
  std::string recorded;
  // New lines go after the old ones, so skipping the DIR file's former length leaves just what
  // this run added.
  const std::string dir_after = *host.get("AREA\\DIR.TXT");
  for (const std::string& name : listed) recorded += name + "|";
  EXPECT_TRUE(names_in(dir_after.substr(dir_file.size())) == recorded + want) << result.out;
}

// A board's FMS file that records most of a large area, its uploads as
// they came, beside names the area does not hold (before its first,
// after its last, between its own): exactly the others are recorded, in
// order, whether they stand alone or in long runs, at the edges of the
// blocks the names are kept and struck off in or not.
TEST(Unlisted, AShuffledFmsFileOfManyRecordsLeavesExactlyTheOthers) {
  constexpr std::size_t kFiles = 150000;
  std::mt19937 random(5);
  MemoryHost host;
  host.set_now(kNow);
  // These sort before the first file, after the last, and right beside F100000.ZIP and
  // F149999.ZIP, of which the last two are mere beginnings. A comparison that stops at the shorter
  // name would strike off the wrong file.
  std::vector<std::string> recorded = {"A.ZIP", "ZZZZZZZZ.ZZZ", "F100000", "F149999.ZI"};
  std::string want;
  for (std::size_t i = 0; i < kFiles; ++i) {
    const std::string name = "F" + std::to_string(100000 + i) + ".ZIP";
    host.put("AREA\\" + name, "x", kMarch7th1991);
    // Runs of a few hundred not recorded, every 40,000th name on; else one
    // in twenty, alone.
    const bool in_run = i % 40000 < 300;
    // The runs start at 0, 40000, 80000 and 120000, 300 names each, so the very first file of the
    // area is in one.
    if (in_run || random() % 20 == 0) {
      want += name + "|";
    } else {
      recorded.push_back(name);
    }
    // An .ARJ name sorts just before the .ZIP of the same number, so it falls between two files
    // the area does hold.
    if (i % 1000 == 0) recorded.push_back("F" + std::to_string(100000 + i) + ".ARJ");
  }
  std::shuffle(recorded.begin(), recorded.end(), random);
  std::string fms_file = kFms42;
  for (const std::string& name : recorded) fms_file += fms_record(name);
  host.put("AREA\\FMS.DIR", fms_file, kMarch7th1991);
  host.put("AREA\\DIR.TXT", "", kMarch7th1991);
  host.put("AREA\\FILES.BBS", "", kMarch7th1991);
  const auto result =
      run(host, {"-A", "AREA", "-F", "AREA\\FMS.DIR", "ut", "-D", "AREA\\DIR.TXT", "-U"});
  // Records of files that are not in the area are no error here, unlike entries of the listing,
  // which would give 255.
  EXPECT_EQ(result.status, 0) << result.out.substr(0, 300);
  // Not compared by EXPECT_EQ, whose message would hold both.
  EXPECT_TRUE(names_in(*host.get("AREA\\DIR.TXT")) == want);
}

// The real program on the real host: links, folders, FIFOs and long names
// are never recorded, and the names come in the order of their capitals, whatever the folder's
// order.
TEST(Unlisted, TheProgramRecordsOnlyRegularFilesInTheOrderOfTheirCapitals) {
  testing::Scratch area;
  area.write("FILES.BBS", entry("LISTED.ZIP", "listed"));
  area.write("LISTED.ZIP", "l");
  // Alpha.ZIP and A_B.ZIP show which letters are compared: a small l sorts after the underscore, a
  // capital L before it. long_name.zip has nine characters before its dot, one too many.
  for (const char* name : {"zeta.zip", "Alpha.ZIP", "m.zip", "A_B.ZIP", "AB", "long_name.zip"}) {
    area.write(name, "x");
  }
  area.write("DIR.TXT", "");
  area.write("SUB/IN.ZIP", "x");
  // LINK.ZIP points to a regular file in the same folder, so it is left out for being a link and
  // not for where it leads.
  const auto shell = testing::run_shell(
      "cd \"$1\" && ln -s zeta.zip LINK.ZIP && ln -s /etc/passwd ETC.ZIP && mkfifo FIFO.ZIP && "
      "\"$Q\" -A \"$1\" -D \"$1/DIR.TXT\" -U -K",
      {area.dir()});
  EXPECT_EQ(shell.status, 0) << shell.out << shell.err;
  const std::string at = area.dir() + "\\";
  // None of these may turn up anywhere in the output. LISTED.ZIP and DIR.TXT are checked with the
  // words after them, since their bare names may rightly be printed.
  for (const char* name : {"LINK.ZIP", "ETC.ZIP", "FIFO.ZIP", "SUB", "IN.ZIP", "LONG_NAME.ZIP",
                           "LISTED.ZIP not listed", "DIR.TXT not"}) {
    EXPECT_EQ(shell.out.find(name), std::string::npos) << name << "\n" << shell.out;
  }
  // In the order of the bytes: B before L before _.
  const std::string said =
      at + "AB not listed.  File recorded.\n" + at + "ALPHA.ZIP not listed.  File recorded.\n" +
      at + "A_B.ZIP not listed.  File recorded.\n" + at + "M.ZIP not listed.  File recorded.\n" +
      at + "ZETA.ZIP not listed.  File recorded.\n6 files added.\n";
  // Searching for one joined text proves that the five messages follow each other without a gap.
  // The count is six because LISTED.ZIP is recorded too.
  EXPECT_NE(shell.out.find(said), std::string::npos) << shell.out;
  EXPECT_EQ(names_in(area.read("DIR.TXT")), "LISTED.ZIP|AB|ALPHA.ZIP|A_B.ZIP|M.ZIP|ZETA.ZIP|");
  EXPECT_EQ(area.read("FILES.BBS"), "LISTED.ZIP   listed" + M + "\r\nAB           " + M +
                                        "\r\nALPHA.ZIP    " + M + "\r\nA_B.ZIP      " + M +
                                        "\r\nM.ZIP        " + M + "\r\nZETA.ZIP     " + M + "\r\n");
}

}  // namespace
}  // namespace quilldex

// -NODUPES: a new entry whose name the run's directory files already
// record, or the run recorded before, is skipped, and still counts as
// processed.
#include <gtest/gtest.h>

#include "directory/recorded_names.h"
#include "host/memory_host.h"
#include "memory_area.h"
#include "program_support.h"

namespace quilldex {
namespace {

using testing::run;

const std::string M = "\xAE";
const std::string kFms42 = std::string(78, '=') + "\r\n";  // sets a width of 42
constexpr std::int64_t kMarch7th1991 = 668355600;

std::string entry(const std::string& name, const std::string& description) {
  return name + std::string(13 - name.size(), ' ') + description + "\r\n";
}

// A record as the board's FMS file holds one, of width 42.
std::string fms_record(const std::string& name) {
  return name + std::string(20 - name.size(), ' ') + "1  03-07-91  " + std::string(42, 'd') +
         "BRD\r\n";
}

std::string dir_record(const std::string& name) {
  return name + std::string(20 - name.size(), ' ') + "1  03-07-91  on the board\r\n";
}

// How many lines of `bytes` begin with `name` and a blank.
int records_of(const std::string& bytes, const std::string& name) {
  int n = 0;
  for (std::size_t at = bytes.find(name + " "); at != std::string::npos;
       at = bytes.find(name + " ", at + 1)) {
    n += at == 0 || bytes[at - 1] == '\n';
  }
  return n;
}

struct Area {
  const char* what;
  std::string fms;      // the FMS file's records after its first line
  std::string dir;      // the DIR file
  std::string listing;  // FILES.BBS
  std::vector<std::string> files;
  std::vector<std::string> extra;     // options beyond -A, -F, -D, -N
  std::vector<std::string> skipped;   // the names said to be recorded already, in order
  std::vector<std::string> recorded;  // the names this run records, in order
  int status;
  std::string listing_after;        // FILES.BBS after the run
  std::string first_line = kFms42;  // the FMS file's, which sets its width
};

TEST(NoDupes, SkipsWhatTheDirectoryFilesOrTheRunRecordAlready) {
  // FMS records up to 4 bytes short of the end of the reading's first
  // block, the first line included.
  const std::size_t edge = kRecordedBlock - kFms42.size() - 4;
  std::string filler;
  while (filler.size() + 2 * 81 < edge) filler += fms_record("FILL.ZIP");
  filler += std::string(edge - filler.size() - 2, 'f') + "\r\n";
  const Area areas[] = {
      {"a name the FMS file records",
       fms_record("OLD.ZIP"),
       "",
       entry("OLD.ZIP", "again") + entry("NEW.ZIP", "new"),
       {"OLD.ZIP", "NEW.ZIP"},
       {},
       {"OLD.ZIP"},
       {"NEW.ZIP"},
       0,
       ""},
      {"a name the FMS file records in another case",
       fms_record("old.zip"),
       "",
       entry("OLD.ZIP", "again"),
       {"OLD.ZIP"},
       {},
       {"OLD.ZIP"},
       {},
       0,
       ""},
      {"a name the DIR file records, as its first word",
       "",
       dir_record("Old.Zip") + "ODD.ZIP",
       entry("OLD.ZIP", "again") + entry("ODD.ZIP", "last line, no line end"),
       {"OLD.ZIP", "ODD.ZIP"},
       {},
       {"OLD.ZIP", "ODD.ZIP"},
       {},
       0,
       ""},
      {"a name the DIR file records with a final dot, in another case",
       "",
       dir_record("Trail."),
       entry("TRAIL", "again"),
       {"TRAIL"},
       {},
       {"TRAIL"},
       {},
       0,
       ""},
      {"names that extended and continuation lines mention are no records",
       "  NEW.ZIP is mentioned here" + std::string(50, ' ') + ".\r\n" + fms_record("OLD.ZIP"),
       dir_record("OLD.ZIP") + "                               | NEXT.ZIP too\r\n\tTAB.ZIP\r\n",
       entry("NEW.ZIP", "new") + entry("NEXT.ZIP", "next") + entry("TAB.ZIP", "tab"),
       {"NEW.ZIP", "NEXT.ZIP", "TAB.ZIP"},
       {},
       {},
       {"NEW.ZIP", "NEXT.ZIP", "TAB.ZIP"},
       0,
       ""},
      {"the FMS file's first line, a record on a board's own file, records its name",
       "",
       "",
       entry("HEAD.ZIP", "head") + entry("RULE.ZIP", "rule"),
       {"HEAD.ZIP", "RULE.ZIP"},
       {},
       {"HEAD.ZIP"},
       {"RULE.ZIP"},
       0,
       "",
       fms_record("HEAD.ZIP")},
      {"a record after Ctrl-Z bytes a board left",
       "",
       "on the board\r\n\x1A\x1A" + dir_record("LATE.ZIP"),
       entry("LATE.ZIP", "late"),
       {"LATE.ZIP"},
       {},
       {"LATE.ZIP"},
       {},
       0,
       ""},
      {"an FMS name is its first 12 columns",
       "ABCDEFGH.ZIPX      1  03-07-91  " + std::string(42, 'd') + "BRD\r\n",
       "",
       entry("ABCDEFGH.ZIP", "the first twelve"),
       {"ABCDEFGH.ZIP"},
       {},
       {"ABCDEFGH.ZIP"},
       {},
       0,
       ""},
      {"a name the FMS file records across the reading's block boundary",
       filler + fms_record("EDGE.ZIP") + fms_record("NEXT.ZIP"),
       "",
       entry("EDGE.ZIP", "edge") + entry("NEXT.ZIP", "next") + entry("NEW.ZIP", "new"),
       {"EDGE.ZIP", "NEXT.ZIP", "NEW.ZIP"},
       {},
       {"EDGE.ZIP", "NEXT.ZIP"},
       {"NEW.ZIP"},
       0,
       ""},
      {"one name listed three times in a run, in two cases",
       "",
       "",
       entry("TWICE.ZIP", "first") + entry("TWICE.ZIP", "second") + entry("TWICE.ZI", "not it") +
           "Twice.zip    the third\r\n",
       {"TWICE.ZIP", "TWICE.ZI"},
       {},
       {"TWICE.ZIP", "Twice.zip"},
       {"TWICE.ZIP", "TWICE.ZI"},
       0,
       ""},
      {"one name twice under -EXTENDED, the first waiting for its lines",
       "",
       "",
       entry("TWICE.ZIP", "first") + "  | more of it\r\n" + entry("TWICE.ZIP", "second"),
       {"TWICE.ZIP"},
       {"-E"},
       {"TWICE.ZIP"},
       {"TWICE.ZIP"},
       0,
       ""},
      {"-KEEP marks the skipped entry",
       fms_record("OLD.ZIP"),
       "",
       "  Header\r\n" + entry("OLD.ZIP", "again") + "  its follow line\r\n" +
           entry("NEW.ZIP", "new"),
       {"OLD.ZIP", "NEW.ZIP"},
       {"-K"},
       {"OLD.ZIP"},
       {"NEW.ZIP"},
       0,
       "  Header\r\nOLD.ZIP      again" + M + "\r\n  its follow line\r\nNEW.ZIP      new" + M +
           "\r\n"},
      {"a missing file keeps the listing, the skipped entry marked in it",
       fms_record("OLD.ZIP"),
       "",
       entry("OLD.ZIP", "again") + entry("GONE.ZIP", "missing") + entry("NEW.ZIP", "new"),
       {"OLD.ZIP", "NEW.ZIP"},
       {},
       {"OLD.ZIP"},
       {"NEW.ZIP"},
       255,
       "OLD.ZIP      again" + M + "\r\nGONE.ZIP     missing\r\nNEW.ZIP      new" + M + "\r\n"},
      {"a missing file is missing, recorded or not",
       fms_record("GONE.ZIP"),
       "",
       entry("GONE.ZIP", "missing"),
       {},
       {"-K"},
       {},
       {},
       255,
       entry("GONE.ZIP", "missing")},
      {"a processed entry is passed over, not said to be recorded",
       fms_record("OLD.ZIP"),
       "",
       "OLD.ZIP      done" + M + "\r\n",
       {"OLD.ZIP"},
       {"-K"},
       {},
       {},
       0,
       "OLD.ZIP      done" + M + "\r\n"},
  };
  for (const Area& a : areas) {
    MemoryHost host;
    testing::MemoryArea area{a.first_line + a.fms, a.dir, a.listing, {}};
    for (const std::string& f : a.files) area.files.push_back({f});
    std::vector<std::string> options{"-N"};
    options.insert(options.end(), a.extra.begin(), a.extra.end());
    const auto got = testing::run_on_area(host, area, options);
    const auto& result = got.result;
    std::string said;
    for (const std::string& s : a.skipped)
      said += "AREA\\" + s + " already recorded.  File skipped.\n";
    EXPECT_EQ(testing::lines_holding(result.out, "already recorded"), said) << a.what;
    EXPECT_EQ(result.status, a.status) << a.what << "\n" << result.out;
    EXPECT_TRUE(result.out.ends_with(testing::files_added(a.recorded.size()))) << a.what << "\n"
                                                                               << result.out;
    // The records of this run, in their order, in both files.
    std::string want_names;
    for (const std::string& r : a.recorded) want_names += r + "|";
    EXPECT_EQ(testing::names_in(got.fms_added), want_names) << a.what;
    EXPECT_EQ(testing::names_in(got.dir_added), want_names) << a.what;
    EXPECT_EQ(*host.get("AREA\\FILES.BBS"), a.listing_after) << a.what;
  }
}

TEST(NoDupes, WithoutItANameIsRecordedAsOftenAsItIsListed) {
  MemoryHost host;
  host.set_now(700000000);
  host.put("AREA\\FMS.DIR", kFms42 + fms_record("OLD.ZIP"), kMarch7th1991);
  host.put("AREA\\FILES.BBS", entry("OLD.ZIP", "again") + entry("OLD.ZIP", "and again"));
  host.put("AREA\\OLD.ZIP", "x", kMarch7th1991);
  const auto result = run(host, {"-A", "AREA", "-F", "AREA\\FMS.DIR", "ut"});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.out.ends_with("2 files added.\n\n")) << result.out;
  EXPECT_EQ(records_of(*host.get("AREA\\FMS.DIR"), "OLD.ZIP"), 3);
}

TEST(NoDupes, ATestRunSaysWhatTheRunWouldAndChangesNothing) {
  MemoryHost host;
  host.set_now(700000000);
  host.put("AREA\\FMS.DIR", kFms42 + fms_record("OLD.ZIP"), kMarch7th1991);
  host.put("AREA\\FILES.BBS", entry("OLD.ZIP", "again") + entry("NEW.ZIP", "new"));
  host.put("AREA\\OLD.ZIP", "x", kMarch7th1991);
  host.put("AREA\\NEW.ZIP", "x", kMarch7th1991);
  const auto before = host.files();
  const auto result = run(host, {"-A", "AREA", "-F", "AREA\\FMS.DIR", "ut", "-N", "-T"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "Quilldex by Tamblewick.\nProcessing area AREA\nWriting FMS directory AREA\\FMS.DIR "
            "using category UT\nAREA\\OLD.ZIP already recorded.  File skipped.\n1 files "
            "added.\n\nTest run: no file changed.\n");
  EXPECT_EQ(host.files(), before);
}

// Two areas whose runs share the board's FMS file, both listing one name,
// run at once as two processes: the name is recorded once, whichever run
// comes first, since each reads the file under its lock.
TEST(NoDupes, TwoRunsAtOnceRecordOneNameOnce) {
  for (int round = 0; round < 5; ++round) {
    testing::Scratch board;
    board.write("FMS.DIR", kFms42);
    for (const char* area : {"A1", "A2"}) {
      board.write(std::string(area) + "/FILES.BBS", entry("SAME.ZIP", area) + entry(area, "own"));
      board.write(std::string(area) + "/SAME.ZIP", "s");
      board.write(std::string(area) + "/" + area, "o");
    }
    const auto shell = testing::run_shell(
        "\"$Q\" -A \"$1/A1\" -N -F \"$1/FMS.DIR\" ut >/dev/null & "
        "\"$Q\" -A \"$1/A2\" -N -F \"$1/FMS.DIR\" ut >/dev/null & wait",
        {board.dir()});
    EXPECT_EQ(shell.status, 0) << shell.err;
    const std::string fms = board.read("FMS.DIR");
    EXPECT_EQ(records_of(fms, "SAME.ZIP"), 1) << fms;
    EXPECT_EQ(records_of(fms, "A1"), 1) << fms;
    EXPECT_EQ(records_of(fms, "A2"), 1) << fms;
  }
}

}  // namespace
}  // namespace quilldex

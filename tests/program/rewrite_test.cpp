#include "listing/rewrite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "host/memory_host.h"
#include "program_support.h"

namespace quilldex {
namespace {

using testing::FaultHost;
using testing::Op;
using testing::run;
using testing::Scratch;

const std::string M = "\xAE";  // the processed mark

struct EndState {
  const char* what;
  std::string listing;
  std::vector<std::string> options;
  std::string after;
  int status;
};

// Present in every area below: NEW.ZIP and NEXT.ZIP. Missing: GONE.ZIP, OLD.ZIP.
const std::string kListing =
    "  Header line\r\n"
    "\r\n"
    "NEW.ZIP      A new upload\r\n"
    "             its follow line\r\n"
    "GONE.ZIP     Never uploaded\r\n"
    "             gone's follow line\r\n"
    "OLD.ZIP      Processed, its file since removed" +
    M +
    "\r\n"
    "             old's follow line\r\n"
    "NEXT.ZIP     Another upload\r\n";

// kListing after a run that records NEW.ZIP and NEXT.ZIP.
const std::string kMarked =
    "  Header line\r\n"
    "\r\n"
    "NEW.ZIP      A new upload" +
    M +
    "\r\n"
    "             its follow line\r\n"
    "GONE.ZIP     Never uploaded\r\n"
    "             gone's follow line\r\n"
    "OLD.ZIP      Processed, its file since removed" +
    M +
    "\r\n"
    "             old's follow line\r\n"
    "NEXT.ZIP     Another upload" +
    M + "\r\n";

TEST(FinishListing, LeavesFilesBbsInOneOfThreeEndStates) {
  const EndState cases[] = {
      {"a file missing, no -KEEP: the entries recorded marked, every other byte kept",
       kListing,
       {},
       kMarked,
       255},
      {"the same with -MISSING, which acts only with -KEEP", kListing, {"-M"}, kMarked, 255},
      {"-KEEP: marked, missing entry and its follow lines kept", kListing, {"-K"}, kMarked, 255},
      {"-KEEP -MISSING: missing entry and its follow lines gone",
       kListing,
       {"-K", "-M"},
       "  Header line\r\n\r\n"
       "NEW.ZIP      A new upload" +
           M +
           "\r\n"
           "             its follow line\r\n"
           "OLD.ZIP      Processed, its file since removed" +
           M +
           "\r\n"
           "             old's follow line\r\n"
           "NEXT.ZIP     Another upload" +
           M + "\r\n",
       255},
      {"all present, no -KEEP: emptied", "  Header\r\nNEW.ZIP      x\r\n", {}, "", 0},
      {"only processed entries: emptied", "OLD.ZIP      x" + M + "\r\n", {}, "", 0},
      {"no entry at all: emptied", "-- just a header --\r\n", {}, "", 0},
      {"empty listing with -KEEP", "", {"-K"}, "", 0},
      {"bare line feeds come back as CR LF",
       "  Top\nNEW.ZIP      x\n  more\n",
       {"-K"},
       "  Top\r\nNEW.ZIP      x" + M + "\r\n  more\r\n",
       0},
      {"a Ctrl-Z hides nothing and stays where it was",
       "NEW.ZIP      x\r\n\x1Atrailing junk",
       {"-K"},
       "NEW.ZIP      x" + M + "\r\n\x1Atrailing junk",
       0},
      {"an unterminated last entry gains its mark and a line end",
       "  Top\r\nNEW.ZIP",
       {"-K"},
       "  Top\r\nNEW.ZIP" + M + "\r\n",
       0},
      {"an unterminated processed entry stays as it is",
       "NEW.ZIP      x" + M,
       {"-K"},
       "NEW.ZIP      x" + M,
       0},
      {"a zero byte is an ordinary character",
       std::string("NEW.ZIP      a\0b\r\n", 18),
       {"-K"},
       std::string("NEW.ZIP      a\0b", 16) + M + "\r\n",
       0},
      {"a lone CR stays an ordinary character",
       "NEW.ZIP      a\rb\r\r\n",
       {"-K"},
       "NEW.ZIP      a\rb\r" + M + "\r\n",
       0},
  };
  for (const auto& c : cases) {
    Scratch area;
    area.write("NEW.ZIP", "n");
    area.write("NEXT.ZIP", "n");
    area.write("FILES.BBS", c.listing);
    std::vector<std::string> args{"-A", area.dir()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = run(args);
    EXPECT_EQ(area.read("FILES.BBS"), c.after) << c.what;
    EXPECT_EQ(result.status, c.status) << c.what;
    EXPECT_EQ(area.snapshot().size(), 3U) << c.what << ": a file was left behind";
  }
}

// How often a directory file holds a line that begins with `name` and a blank.
int records_of(const std::string& bytes, const std::string& name) {
  int n = 0;
  for (std::size_t at = bytes.find(name + " "); at != std::string::npos;
       at = bytes.find(name + " ", at + 1)) {
    n += at == 0 || bytes[at - 1] == '\n';
  }
  return n;
}

// Without -KEEP, a run that meets a missing file marks what it recorded and
// leaves every other byte as it was, so the next night records nothing
// twice; once the missing upload arrives, a run records it alone and
// empties the listing. -TEST shows each run first and changes nothing.
TEST(FinishListing, AfterAMissingFileTheNextRunRecordsOnlyWhatIsNew) {
  const std::string long_words = [] {
    std::string words;
    while (words.size() < 70000) words += "Long Words ";
    return words;
  }();
  const struct {
    const char* what;
    std::string listing;
    std::string marked;  // after the first run
    std::vector<std::string> recorded;
  } cases[] = {
      {"one missing among present ones, follow and continuation lines",
       "  Header\r\nA.ZIP        first\r\n  | a's own line\r\nGONE.ZIP     not yet\r\n"
       "  gone's line\r\nB.ZIP        second\r\n",
       "  Header\r\nA.ZIP        first" + M +
           "\r\n  | a's own line\r\nGONE.ZIP     not yet\r\n"
           "  gone's line\r\nB.ZIP        second" +
           M + "\r\n",
       {"A.ZIP", "B.ZIP"}},
      {"bare line feeds, a Ctrl-Z, a lone CR and a last line without its end",
       "A.ZIP        a\rb\n\x1A"
       "GONE.ZIP     not yet\nOLD.ZIP      done" +
           M + "\r\nB.ZIP        last",
       "A.ZIP        a\rb" + M +
           "\n\x1A"
           "GONE.ZIP     not yet\nOLD.ZIP      done" +
           M + "\r\nB.ZIP        last" + M + "\r\n",
       {"A.ZIP", "B.ZIP"}},
      {"a line longer than the line buffer, marked at its end",
       "GONE.ZIP     not yet\r\nA.ZIP        " + long_words + "\r\n  " + long_words + "\r\n",
       "GONE.ZIP     not yet\r\nA.ZIP        " + long_words + M + "\r\n  " + long_words + "\r\n",
       {"A.ZIP"}},
  };
  for (const auto& c : cases) {
    for (const bool extended : {false, true}) {
      for (const bool missing_option : {false, true}) {
        MemoryHost host;
        host.set_now(700000000);
        host.put("AREA\\FILES.BBS", c.listing, 600000000);
        host.put("AREA\\FMS.DIR", std::string(76, '=') + "\r\n");
        for (const char* name : {"A.ZIP", "B.ZIP"}) host.put(std::string("AREA\\") + name, "u");
        std::vector<std::string> args{"-A", "AREA", "-F",           "AREA\\FMS.DIR",
                                      "ut", "-D",   "AREA\\DIR.TXT"};
        if (extended) args.emplace_back("-E");
        // -MISSING acts only with -KEEP: without it, nothing changes.
        if (missing_option) args.emplace_back("-M");
        std::string where = std::string(c.what) + (extended ? ", -EXTENDED" : "") +
                            (missing_option ? ", -MISSING" : "");
        auto run_night = [&](const std::string& night, int status, const std::string& count) {
          const auto before = host.files();
          auto test_args = args;
          test_args.emplace_back("-T");
          const auto test = run(host, test_args);
          EXPECT_TRUE(host.files() == before) << where << ", " << night << ": -TEST changed a file";
          const auto result = run(host, args);
          EXPECT_EQ(result.status, status) << where << ", " << night << "\n" << result.out;
          EXPECT_TRUE(result.out.ends_with(count)) << where << ", " << night << "\n" << result.out;
          EXPECT_EQ(test.out, result.out + "Test run: no file changed.\n")
              << where << ", " << night;
          EXPECT_EQ(test.status, result.status) << where << ", " << night;
        };
        run_night("the first night", 255, std::to_string(c.recorded.size()) + " files added.\n\n");
        EXPECT_EQ(*host.get("AREA\\FILES.BBS"), c.marked) << where;
        const std::string fms = *host.get("AREA\\FMS.DIR");
        const std::string dir = *host.get("AREA\\DIR.TXT");
        run_night("the second night", 255, "No new files added.\n\n");
        EXPECT_EQ(*host.get("AREA\\FILES.BBS"), c.marked) << where;
        EXPECT_EQ(*host.get("AREA\\FMS.DIR"), fms) << where;
        EXPECT_EQ(*host.get("AREA\\DIR.TXT"), dir) << where;
        // The upload arrives: the third night records it alone.
        host.put("AREA\\GONE.ZIP", "g");
        run_night("the third night", 0, "1 files added.\n\n");
        EXPECT_EQ(*host.get("AREA\\FILES.BBS"), "") << where;
        for (const std::string& name : c.recorded) {
          EXPECT_EQ(records_of(*host.get("AREA\\FMS.DIR"), name), 1) << where << ": " << name;
          EXPECT_EQ(records_of(*host.get("AREA\\DIR.TXT"), name), 1) << where << ": " << name;
        }
        EXPECT_EQ(records_of(*host.get("AREA\\DIR.TXT"), "GONE.ZIP"), 1) << where;
        EXPECT_EQ(records_of(*host.get("AREA\\FMS.DIR"), "GONE.ZIP"), 1) << where;
      }
    }
  }
}

// The marks of many recorded entries, spread over many blocks of the
// listing, each at its entry's end and nowhere else.
TEST(FinishListing, ThousandsOfRecordedEntriesBeforeAMissingOneAreEachMarked) {
  MemoryHost host;
  host.set_now(700000000);
  std::string listing = "  Header\r\n";
  std::string marked = listing;
  for (int i = 0; i < 10000; ++i) {
    const std::string name = "F" + std::to_string(i) + ".ZIP";
    host.put("AREA\\" + name, "u");
    const std::string entry = name + std::string(13 - name.size(), ' ') + "upload " +
                              std::to_string(i) +
                              std::string(static_cast<std::size_t>(i % 50), '.');
    listing += entry + "\r\n";
    marked += entry + M + "\r\n";
    if (i % 1000 == 0) {
      listing += "  a follow line\r\n";
      marked += "  a follow line\r\n";
    }
  }
  listing += "GONE.ZIP     not yet\r\nLAST.ZIP     without its line end";
  marked += "GONE.ZIP     not yet\r\nLAST.ZIP     without its line end" + M + "\r\n";
  host.put("AREA\\LAST.ZIP", "l");
  host.put("AREA\\FILES.BBS", listing, 600000000);
  const auto result = run(host, {"-A", "AREA", "-D", "AREA\\DIR.TXT"});
  EXPECT_EQ(result.status, 255) << result.out;
  EXPECT_TRUE(result.out.ends_with("10001 files added.\n\n")) << result.out;
  EXPECT_TRUE(*host.get("AREA\\FILES.BBS") == marked);
}

TEST(FinishListing, ALongEntryIsMarkedAtItsEndAndNotProcessedAgain) {
  Scratch area;
  area.write("NEW.ZIP", "n");
  std::string words;
  while (words.size() < 100000) words += "Upper Case Words ";
  const std::string listing = "NEW.ZIP      " + words + "\r\n  " + words + "\r\n";
  area.write("FILES.BBS", listing);
  const std::vector<std::string> args{"-A", area.dir(), "-K", "-D", area.path("DIR.TXT")};
  const auto first = run(args);
  EXPECT_EQ(first.status, 0);
  const std::string marked = "NEW.ZIP      " + words + M + "\r\n  " + words + "\r\n";
  EXPECT_EQ(area.read("FILES.BBS"), marked);
  const std::string records = area.read("DIR.TXT");
  EXPECT_EQ(records, "NEW.ZIP             1  03-07-92  " + words.substr(0, 45) + "\r\n");

  const auto second = run(args);
  EXPECT_EQ(second.status, 0);
  EXPECT_NE(second.out.find("No new files added.\n\n"), std::string::npos);
  EXPECT_EQ(area.read("FILES.BBS"), marked);
  EXPECT_EQ(area.read("DIR.TXT"), records);
}

TEST(FinishListing, KeepsTheListingsNameAndModeAndFollowsNoLinkToIt) {
  Scratch area;
  area.write("real/files.bbs", "NEW.ZIP      x\r\n");
  ::chmod(area.path("real/files.bbs").c_str(), 0640);
  area.write("real/NEW.ZIP", "n");
  EXPECT_EQ(run({"-A", area.path("real"), "-K"}).status, 0);
  // Found in lower case on disk, the listing keeps its lower-case name,
  // and its mode.
  EXPECT_EQ(area.read("real/files.bbs"), "NEW.ZIP      x" + M + "\r\n");
  EXPECT_FALSE(area.exists("real/FILES.BBS"));
  struct stat st {};
  ASSERT_EQ(::stat(area.path("real/files.bbs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640U);

  // A link in the listing's place may be a stranger's, leading to any file:
  // it is no listing, as a directory is none.
  area.write("area/NEW.ZIP", "n");
  std::filesystem::create_symlink(area.path("real/files.bbs"), area.path("area/FILES.BBS"));
  const auto before = area.snapshot();
  const auto result = run({"-A", area.path("area"), "-K"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.ends_with("File not found: " + area.path("area") + "\\FILES.BBS.\n"))
      << result.out;
  EXPECT_EQ(area.snapshot(), before);
}

// What a run over a representative area leaves on disk.
struct Outcome {
  int status;
  std::string out;  // the scratch directory's name replaced by AREA
  std::map<std::string, std::string> files;
};

std::string without_dir(std::string text, const std::string& dir) {
  for (std::size_t at = text.find(dir); at != std::string::npos; at = text.find(dir, at)) {
    text.replace(at, dir.size(), "AREA");
  }
  return text;
}

class Area {
 public:
  /// Lays the area out, unless `lay_out` is false: then it names the files
  /// of an area laid out before.
  explicit Area(const Scratch& scratch, bool lay_out = true) : s_(scratch) {
    if (!lay_out) return;
    // Ended as DOS editors and the board leave them: a Ctrl-Z after the
    // last line, and a DIR file whose last line lacks its CR LF.
    s_.write("FMS.DIR", std::string(78, '=') + "\r\n\x1a");
    s_.write("DIR.TXT", "Earlier record\x1a\x1a");
    s_.write("NEW.ZIP", "n");
    s_.write("next.zip", "nn");
    std::string big;
    while (big.size() < 70000) big += "Long Words ";
    s_.write("FILES.BBS",
             "  Header\r\n"
             "NEW.ZIP      New upload\r\n"
             "  follow\r\n"
             "GONE.ZIP     Missing\r\n"
             "  gone follow\r\n"
             "OLD.ZIP      Processed" +
                 M +
                 "\r\n"
                 "NEXT.ZIP     " +
                 big +
                 "\r\n"
                 "  last follow\r\n");
  }
  std::vector<std::string> args(const std::vector<std::string>& extra) const {
    std::vector<std::string> all{"-A", s_.dir(),          "-F", s_.path("FMS.DIR"), "ab",
                                 "-D", s_.path("DIR.TXT")};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }

 private:
  const Scratch& s_;
};

Outcome run_area(Host& host, const std::vector<std::string>& extra, const Scratch& scratch) {
  Area area(scratch);
  const auto result = run(host, area.args(extra));
  return {result.status, without_dir(result.out, scratch.dir()), scratch.snapshot()};
}

// The messages a failure of `op` on `what` may end the run with: the
// failing file's own, which for some files depends on the moment. Files
// of the area are known by their names there, directory files by their
// paths, their journals by their names beside them.
std::set<std::string> expected_messages(Op op, const std::string& what, const Scratch& s) {
  const std::string listing = s.dir() + "\\FILES.BBS";
  const bool opening = op == Op::Open || op == Op::Size || op == Op::Rewind;
  const std::string writing_listing = "Error writing to FILES.BBS.\n";
  const std::string writing_temp = "Error writing to temporary FILES.BBS.\n";
  const std::string no_temp = "File not found: temporary FILES.BBS.\n";
  const std::string fms_error = "Error writing to FMS directory.\n";
  const std::string dir_error = "Error writing to DIR directory.\n";
  if (what == "interrupt") return {std::string(kInterruptedMessage)};
  if (what == "FILES.BBS" || what == s.dir()) {
    if (op == Op::Open) return {"File not found: " + listing + ".\n"};
    if (op == Op::Read) return {"Error reading FILES.BBS.\n", writing_listing};
    // Its size learnt at the commit, the journal, once, past the commit.
    return {writing_listing, writing_temp};
  }
  // The area's journal, which a run that cannot make it goes without (and
  // then cannot commit); written, it holds everything until the commit;
  // past it, a file's message, or the journal's own.
  if (what == "FILES.BBS.QDL") {
    if (op == Op::Create) return {no_temp};
    if (op == Op::Read) return {writing_temp, writing_listing, fms_error, dir_error};
    return {writing_temp, writing_listing, no_temp};
  }
  for (const char* name : {"FMS.DIR", "DIR.TXT"}) {
    const std::string role = name == std::string("FMS.DIR") ? "FMS" : "DIR";
    const std::string error = "Error writing to " + role + " directory.\n";
    if (what == std::string(name) + ".QDL") {
      if (op == Op::Create) return {"File not found: " + s.path(name) + ".QDL.\n"};
      if (op == Op::Read) return {writing_temp, error};
      return {writing_temp, error};
    }
    if (what != s.path(name)) continue;
    if (opening || op == Op::Read) return {"File not found: " + what + ".\n", error};
    return {error};
  }
  // The temporary files: the new listing (-KEEP's, or without it the copy
  // that takes the marks after a missing file), the spools of the records
  // and of the rest of a long line.
  return {fms_error, dir_error, "Error reading FILES.BBS.\n", writing_temp, no_temp};
}

// Where two areas differ: each file that differs, from its first byte
// that does.
std::string difference(const std::map<std::string, std::string>& got,
                       const std::map<std::string, std::string>& want) {
  std::string out;
  for (const auto& [name, bytes] : want) {
    const auto have = got.find(name);
    if (have == got.end()) {
      out += name + " is missing\n";
      continue;
    }
    if (have->second == bytes) continue;
    const auto end = std::min(have->second.size(), bytes.size());
    std::size_t at = 0;
    while (at < end && have->second[at] == bytes[at]) ++at;
    const std::size_t from = at > 40 ? at - 40 : 0;
    out += name + " from byte " + std::to_string(from) + ": " +
           ::testing::PrintToString(have->second.substr(from, 200)) + "\nwanted " +
           ::testing::PrintToString(bytes.substr(from, 200)) + "\n";
  }
  for (const auto& [name, bytes] : got) {
    if (want.count(name) == 0) out += name + " was left behind\n";
  }
  return out;
}

// Whether a journal waits in the area for the next run.
bool journal_waits(const Scratch& s) {
  for (const auto& [name, bytes] : s.snapshot()) {
    if (name.ends_with(".QDL")) return true;
  }
  return false;
}

std::string last_line(const std::string& out) {
  const std::size_t end = out.size() > 0 ? out.size() - 1 : 0;
  const std::size_t start = out.rfind('\n', end == 0 ? 0 : end - 1);
  return start == std::string::npos ? out : out.substr(start + 1);
}

bool counted(const std::string& out) {
  return out.find("files added.") != std::string::npos ||
         out.find("No new files added.") != std::string::npos;
}

// The next night's run, on an area a failed run left its journal in.
void run_again(Host& host, const Scratch& scratch, const std::vector<std::string>& mode) {
  Area area(scratch, false);
  run(host, area.args(mode));
}

// Makes every operation of every kind fail in turn, and checks that each
// run either commits completely or leaves every file exactly as it was; a
// run that failed past its commit leaves a journal that the next run
// finishes to the same end.
TEST(AllOrNothing, EveryFailurePointLeavesTheAreaWholeOrCommitted) {
  const std::vector<std::vector<std::string>> modes = {{}, {"-K"}, {"-K", "-M"}, {"-M"}};
  int swept = 0;
  for (const auto& mode : modes) {
    Scratch clean_area;
    PosixHost real;
    FaultHost counter(real);
    const Outcome clean = run_area(counter, mode, clean_area);
    ASSERT_FALSE(journal_waits(clean_area));
    // The next night's run after a clean one, which finds nothing new.
    run_again(real, clean_area, mode);
    const auto clean_twice = clean_area.snapshot();
    EXPECT_TRUE(clean_twice == clean.files)
        << ::testing::PrintToString(mode) << ": the second run changed the area\n"
        << difference(clean_twice, clean.files);
    Scratch pristine;
    Area untouched(pristine);
    const auto original = pristine.snapshot();
    for (int kind = 0; kind < testing::kOpKinds; ++kind) {
      const Op op = static_cast<Op>(kind);
      // A file status query that fails finds the file missing: an outcome, not a fault.
      if (op == Op::Stat) continue;
      for (int nth = 1; nth <= counter.count(op); ++nth) {
        Scratch scratch;
        FaultHost host(real);
        host.fail_at(op, nth);
        const Outcome got = run_area(host, mode, scratch);
        ++swept;
        const std::string where = ::testing::PrintToString(mode) + " " + testing::op_name(op) +
                                  " #" + std::to_string(nth);
        const bool left_journal = journal_waits(scratch);
        if (left_journal) run_again(real, scratch, mode);
        const auto files = scratch.snapshot();
        if (got.status == 1) {
          EXPECT_FALSE(counted(got.out)) << where;
          const auto allowed = expected_messages(op, host.fired_on(), scratch);
          std::set<std::string> messages;
          for (const auto& m : allowed) messages.insert(without_dir(m, scratch.dir()));
          EXPECT_EQ(messages.count(last_line(got.out)), 1U)
              << where << " on " << host.fired_on() << ": " << got.out;
          if (left_journal) {
            // Failed past its commit: the next run finishes it, then does
            // its own night's work.
            EXPECT_TRUE(files == clean_twice)
                << where << " on " << host.fired_on() << ": not finished as a clean run\n"
                << got.out;
          } else {
            EXPECT_TRUE(files == original) << where << ": the area changed";
          }
        } else {
          EXPECT_EQ(got.status, clean.status) << where;
          EXPECT_EQ(got.out, clean.out) << where;
          EXPECT_TRUE(files == (left_journal ? clean_twice : clean.files))
              << where << " on " << host.fired_on() << ": not as after a clean run\n"
              << got.out << difference(files, left_journal ? clean_twice : clean.files);
        }
      }
    }
  }
  std::cout << "failure points swept: " << swept << "\n";
  EXPECT_GT(swept, 100);
}

TEST(AllOrNothing, AJournalThatCannotBeMadeChangesNothing) {
  for (const auto& mode : std::vector<std::vector<std::string>>{{}, {"-K"}}) {
    Scratch scratch;
    Area area(scratch);
    const auto before = scratch.snapshot();
    PosixHost real;
    FaultHost host(real);
    host.fail_at(Op::Create, 1);
    const auto result = run(host, area.args(mode));
    EXPECT_TRUE(host.fired());
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.out.ends_with("File not found: temporary FILES.BBS.\n")) << result.out;
    EXPECT_EQ(scratch.snapshot(), before);
  }
}

TEST(AllOrNothing, AnInterruptBeforeTheCommitChangesNothing) {
  Scratch scratch;
  Area area(scratch);
  const auto before = scratch.snapshot();
  PosixHost real;
  FaultHost host(real);
  host.fail_at(Op::Interrupt, 4);
  const auto result = run(host, area.args({"-K"}));
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.ends_with(kInterruptedMessage));
  EXPECT_FALSE(counted(result.out));
  EXPECT_EQ(scratch.snapshot(), before);
}

// FILES.QDJ, the journal's name before, is a name DOS allows: an upload of
// that name, whatever it holds, is an upload like any other.
TEST(AllOrNothing, AnUploadNamedLikeTheOldJournalIsRecordedLikeAnyOther) {
  for (const auto& mode : std::vector<std::vector<std::string>>{{}, {"-K"}}) {
    for (const std::string& bytes : {std::string("Someone's own file\r\n"),
                                     std::string("QUILLDEX JOURNAL") + std::string(300, '\0')}) {
      Scratch scratch;
      scratch.write("FILES.QDJ", bytes);
      scratch.write("FILES.BBS", "FILES.QDJ    an upload named like a journal\r\n");
      std::vector<std::string> args{"-A", scratch.dir(), "-D", scratch.path("DIR.TXT")};
      args.insert(args.end(), mode.begin(), mode.end());
      const auto result = run(args);
      EXPECT_EQ(result.status, 0) << result.out;
      EXPECT_EQ(scratch.read("FILES.QDJ"), bytes);
      EXPECT_EQ(scratch.read("DIR.TXT"),
                "FILES.QDJ" + std::string(13 - 9 + 8 - std::to_string(bytes.size()).size(), ' ') +
                    std::to_string(bytes.size()) +
                    "  03-07-92  an upload named like a journal\r\n");
      EXPECT_FALSE(journal_waits(scratch));
    }
  }
}

TEST(AllOrNothing, WhatAnotherProgramAppendedToADirectoryFileStays) {
  Scratch scratch;
  Area area(scratch);
  PosixHost real;
  // The DIR file grows behind the run's back just before the commit, which
  // then fails after the records went in: they go, the other line stays.
  testing::HookHost inner(real);
  inner.before_private = [&](std::string_view name, bool at_commit) {
    if (name == "DIR.TXT.QDL" && at_commit) {
      testing::append_bytes(scratch.path("DIR.TXT"), "OTHER\r\n");
    }
  };
  FaultHost counter(inner);
  run(counter, area.args({}));
  Scratch again;
  Area fresh(again);
  inner.before_private = [&](std::string_view name, bool at_commit) {
    if (name == "DIR.TXT.QDL" && at_commit)
      testing::append_bytes(again.path("DIR.TXT"), "OTHER\r\n");
  };
  FaultHost host(inner);
  // The DIR file takes its records, then fails to keep them.
  host.fail_at(Op::Sync, 1, again.path("DIR.TXT"));
  const auto result = run(host, fresh.args({}));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(again.read("DIR.TXT"), "Earlier record\x1a\x1aOTHER\r\n");
  EXPECT_EQ(again.read("FMS.DIR"), std::string(78, '=') + "\r\n\x1a");
  // In the first area the commit went through: the records follow the line.
  EXPECT_TRUE(scratch.read("DIR.TXT").starts_with("Earlier record\x1a\x1aOTHER\r\nNEW.ZIP"));
}

TEST(AllOrNothing, LinesAppendedDuringTheRunAreProcessedBeforeTheCommit) {
  for (const auto& mode : std::vector<std::vector<std::string>>{{}, {"-K"}}) {
    Scratch area;
    area.write("A.ZIP", "a");
    area.write("LATE.ZIP", "late");
    area.write("FILES.BBS", "A.ZIP        first\r\n");
    PosixHost real;
    testing::HookHost host(real);
    host.before_status = [&] {
      host.before_status = nullptr;
      testing::append_bytes(area.path("FILES.BBS"), "LATE.ZIP     added meanwhile\r\n");
    };
    std::vector<std::string> args{"-A", area.dir(), "-D", area.path("DIR.TXT")};
    args.insert(args.end(), mode.begin(), mode.end());
    const auto result = run(host, args);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.ends_with("2 files added.\n\n")) << result.out;
    EXPECT_EQ(area.read("DIR.TXT"),
              "A.ZIP               1  03-07-92  first\r\n"
              "LATE.ZIP            4  03-07-92  added meanwhile\r\n");
    EXPECT_EQ(area.read("FILES.BBS"),
              mode.empty()
                  ? ""
                  : "A.ZIP        first" + M + "\r\nLATE.ZIP     added meanwhile" + M + "\r\n");
  }
}

}  // namespace
}  // namespace quilldex

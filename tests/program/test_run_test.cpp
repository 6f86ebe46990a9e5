// -TEST: a run that prints what the same run without it prints, ends with
// the same status, and touches no file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "host/memory_host.h"
#include "program_support.h"
#include "zip_builder.h"

namespace quilldex {
namespace {

using testing::Exit;
using testing::Limits;
using testing::make_zip;
using testing::run;
using testing::run_program;
using testing::Scratch;

// A string and not a char: in "Processed" + M a char would be added to the literal's address as a
// number, where a string is joined to its end.
const std::string M = "\xAE";
// A line of 76 equals signs and its line end, 78 bytes, which is all an FMS file holds in these
// tests before its first record.
const std::string kFms40 = std::string(76, '=') + "\r\n";
// The one difference allowed between the two outputs: the tests compare test.out with real.out +
// kTestLine, so this line has to come once and last.
const std::string kTestLine = "Test run: no file changed.\n";

// Every file in the area with its bytes and the times a write, a
// truncation or a change of owner or mode would move.
struct Seen {
  // Stays empty for a folder, which is compared by its times alone.
  std::string bytes;
  std::int64_t mtime_ns = 0;
  // Catches a rewrite that puts the old bytes and the old modification time back: a program can
  // set mtime as it likes, but the system moves ctime on that very call.
  std::int64_t ctime_ns = 0;
  // Compares all three members, so two looks at an area are equal only if bytes and both times
  // agree for each name.
  bool operator==(const Seen&) const = default;
};

// Builds a map from each name under the area, relative to it, to what was seen there. Comparing
// two such maps also finds files that were added or removed, since their names are then in one map
// only. Access times are left out, so that reading a file, as this function does itself, counts as
// no change.
std::map<std::string, Seen> look(const Scratch& area) {
  const std::string& dir = area.dir();
  std::map<std::string, Seen> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st {};
    // lstat takes a link's own times, not its target's. EXPECT and not ASSERT, because ASSERT
    // returns without a value and cannot stand in a function that returns a map.
    EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0);
    Seen& seen = out[std::filesystem::relative(entry.path(), dir).string()];
    if (entry.is_regular_file()) {
      seen.bytes = area.read(std::filesystem::relative(entry.path(), dir).string());
    }
    // Nanoseconds since 1970 in one number: 668355600 seconds become 668355600000000000, well
    // inside 64 bits, which reach about 9.2 times 10 to the 18th.
    seen.mtime_ns = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    seen.ctime_ns = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
  }
  return out;
}

// Runs each case twice on one area, first with -TEST and then without. The order matters: the real
// run changes the area, and the test run has to start from the same files for the two outputs to
// be comparable.
TEST(TestRun, PrintsWhatTheRunWouldAndChangesNoFile) {
  const std::string listing =
      "  Uploads\r\n"
      "NEW.ZIP      A new upload\r\n"
      "             its follow line\r\n"
      "OLD.ZIP      Processed" +
      M + "\r\n";
  // GONE.ZIP is never written to the area, so its entry is the missing file of the cases that use
  // this listing.
  const std::string with_missing = listing + "GONE.ZIP     Never uploaded\r\n  gone's line\r\n";
  const struct {
    // More than a label: the loop takes a text that starts with "refused" to mean that the real
    // run must end with status 1.
    const char* what;
    std::string listing;
    std::vector<std::string> options;  // FMS.DIR, DIR.TXT and NEW.DIR name files in the area
    bool fms_file = true;
  } cases[] = {
      {"all present: emptied", listing, {"-F", "FMS.DIR", "gam", "-D", "DIR.TXT"}},
      {"a file missing: left", with_missing, {"-F", "FMS.DIR", "gam", "-D", "DIR.TXT"}},
      {"-KEEP: marked", listing, {"-F", "FMS.DIR", "gam", "-K"}},
      {"-KEEP, a file missing: rewritten", with_missing, {"-D", "DIR.TXT", "-K"}},
      {"-KEEP -MISSING: rewritten without it", with_missing, {"-D", "DIR.TXT", "-K", "-M"}},
      {"-MISSING alone: left", with_missing, {"-D", "DIR.TXT", "-M"}},
      {"no directory file: emptied", listing, {}},
      {"a DIR file to be created", listing, {"-D", "NEW.DIR"}},
      {"-ID", "DIZ.ZIP\r\n" + listing, {"-D", "DIR.TXT", "-I", "-K"}},
      {"refused: an unknown option", listing, {"-D", "DIR.TXT", "-Q"}},
      {"refused: no FMS file", listing, {"-F", "FMS.DIR", "gam"}, false},
      {"refused: a DIR file in no folder", listing, {"-D", "NOWHERE/DIR.TXT"}},
      {"refused: no listing", "", {"-D", "DIR.TXT"}},
  };
  for (const auto& c : cases) {
    Scratch area;
    Scratch temp;
    // An empty listing stands for no FILES.BBS at all, not for an empty one.
    if (!c.listing.empty()) area.write("FILES.BBS", c.listing);
    area.write("NEW.ZIP", "n", 668355600);
    area.write("OLD.ZIP", "o", 668355600);
    area.write("DIZ.ZIP", make_zip({{"FILE_ID.DIZ", "From the diz\r\n"}}), 668355600);
    // The date fits the time given to OLD.ZIP above: 668355600 is 03-07-91 in a record.
    if (c.fms_file) area.write("FMS.DIR", kFms40 + "OLD.ZIP  1  03-07-91  Processed\r\n\x1A");
    area.write("DIR.TXT", "Earlier record\r\n");
    std::vector<std::string> args{"-A", area.dir()};
    for (const auto& option : c.options) {
      // Only names ending in .DIR or .TXT become paths in the area; switches and "gam" pass as
      // they are. NOWHERE/DIR.TXT so leads to a folder that does not exist.
      args.push_back(option.ends_with(".DIR") || option.ends_with(".TXT") ? area.path(option)
                                                                          : option);
    }
    // Taken after the last write of the setup, which would itself move the times.
    const auto before = look(area);

    std::vector<std::string> test_args = args;
    test_args.push_back("-TEST");
    ::setenv("TMPDIR", temp.dir().c_str(), 1);
    // TMPDIR names an empty folder during this run only, so anything left behind there shows in
    // temp.snapshot().
    const auto test = run(test_args);
    ::unsetenv("TMPDIR");
    EXPECT_EQ(look(area), before) << c.what << ": the test run changed a file";
    EXPECT_TRUE(temp.snapshot().empty()) << c.what << ": left a temporary file";

    // The real run on the same area, so the files it names are printed
    // alike.
    const auto real = run(args);
    EXPECT_EQ(test.out, real.out + kTestLine) << c.what;
    EXPECT_EQ(test.status, real.status) << c.what;
    const bool refused = std::string(c.what).starts_with("refused");
    if (refused) {
      EXPECT_EQ(real.status, 1) << c.what;
    } else if (c.listing.find("GONE") == std::string::npos) {
      // Guards against a comparison of two runs that both did nothing. Listings with GONE.ZIP are
      // exempt, and are held to equal output and status only.
      EXPECT_NE(look(area), before) << c.what << ": the real run did nothing to compare";
    }
  }
}

TEST(TestRun, IsAnOptionLikeAnyOtherWhereverItStands) {
  Scratch area;
  area.write("FILES.BBS", "NEW.ZIP      x\r\n");
  area.write("NEW.ZIP", "n");
  // Case, the slash and the letters after the T make no difference: even -Trial is taken for
  // -TEST. The area is set up once for all five words, so each run relies on the one before having
  // changed nothing.
  for (const auto& word : {"-TEST", "-T", "-test", "/T", "-Trial"}) {
    const auto result = run({word, "-A", area.dir(), "-D", area.path("DIR.TXT")});
    EXPECT_EQ(result.status, 0) << word;
    EXPECT_TRUE(result.out.ends_with("1 files added.\n\n" + kTestLine)) << word << result.out;
    EXPECT_FALSE(area.exists("DIR.TXT")) << word;
    EXPECT_EQ(area.read("FILES.BBS"), "NEW.ZIP      x\r\n") << word;
  }
}

// What the run may not write shows in the test run as it would in the run:
// the same message, the same status, and the test run changes nothing.
TEST(TestRun, MeetsEveryRightTheRunWouldNeed) {
  const std::string fms = "BOARD\\FMS.DIR";
  const struct {
    const char* what;
    std::vector<std::string> read_only;  // files and folders this user may not write
    bool keep;
    int status;
    std::string message;  // the run's last line
    // Without a value the host's room is left alone; 0 is a value and means no room. With 8 the
    // run fails at the FMS records, with 150 those fit and the temporary FILES.BBS does not.
    std::optional<std::size_t> temp_room = std::nullopt;
    std::string dir = "LISTS\\DIR.TXT";
    // With NEW.ZIP recorded and GONE.ZIP missing, a read-only FILES.BBS is an error, as the
    // recorded entry must be marked there; with GONE.ZIP alone nothing has to be written, and the
    // run ends with 255.
    std::string listing = "NEW.ZIP      A new upload\r\n  its line\r\n";
  } cases[] = {
      {"all may be written", {}, false, 0, "1 files added.\n\n"},
      {"all may be written, -KEEP", {}, true, 0, "1 files added.\n\n"},
      {"a read-only area folder", {"AREA"}, false, 1, "File not found: temporary FILES.BBS.\n"},
      {"a read-only area folder, -KEEP",
       {"AREA"},
       true,
       1,
       "File not found: temporary FILES.BBS.\n"},
      {"a read-only FILES.BBS", {"AREA\\FILES.BBS"}, false, 1, "Error writing to FILES.BBS.\n"},
      {"a read-only FILES.BBS, -KEEP",
       {"AREA\\FILES.BBS"},
       true,
       1,
       "Error writing to FILES.BBS.\n"},
      {"a read-only FILES.BBS whose recorded entry a missing file leaves to be marked",
       {"AREA\\FILES.BBS"},
       false,
       1,
       "Error writing to FILES.BBS.\n",
       std::nullopt,
       "LISTS\\DIR.TXT",
       "NEW.ZIP      A new upload\r\nGONE.ZIP     never came\r\n"},
      {"a read-only FILES.BBS, left as it was: nothing recorded, a file missing",
       {"AREA\\FILES.BBS"},
       false,
       255,
       "No new files added.\n\n",
       std::nullopt,
       "LISTS\\DIR.TXT",
       "GONE.ZIP     never came\r\n"},
      {"a read-only FMS file", {fms}, false, 1, "File not found: BOARD\\FMS.DIR.\n"},
      {"a read-only FMS file, -KEEP", {fms}, true, 1, "File not found: BOARD\\FMS.DIR.\n"},
      {"a read-only DIR file", {"LISTS\\DIR.TXT"}, false, 1, "File not found: LISTS\\DIR.TXT.\n"},
      {"a read-only DIR file, -KEEP",
       {"LISTS\\DIR.TXT"},
       true,
       1,
       "File not found: LISTS\\DIR.TXT.\n"},
      {"the FMS file's folder read-only",
       {"BOARD"},
       false,
       1,
       "File not found: BOARD\\FMS.DIR.QDL.\n"},
      {"the FMS file's folder read-only, -KEEP",
       {"BOARD"},
       true,
       1,
       "File not found: BOARD\\FMS.DIR.QDL.\n"},
      {"a new DIR file's folder read-only",
       {"LISTS"},
       true,
       1,
       "File not found: LISTS\\NEW.TXT.\n",
       std::nullopt,
       "LISTS\\NEW.TXT"},
      {"no room for temporary files, -KEEP",
       {},
       true,
       1,
       "File not found: temporary FILES.BBS.\n",
       0},
      {"room for a few bytes, -KEEP", {}, true, 1, "Error writing to FMS directory.\n", 8},
      {"room for the records alone, -KEEP",
       {},
       true,
       1,
       "Error writing to temporary FILES.BBS.\n",
       150},
  };
  for (const auto& c : cases) {
    MemoryHost host;
    host.put("AREA\\FILES.BBS", c.listing);
    host.put("AREA\\NEW.ZIP", "n", 668355600);
    host.put(fms, kFms40);
    host.put("LISTS\\DIR.TXT", "Earlier record\r\n");
    // Rights are taken away only once the files are in place.
    for (const auto& path : c.read_only) host.set_read_only(path);
    if (c.temp_room) host.set_temp_room(*c.temp_room);
    std::vector<std::string> args{"-A", "AREA", "-F", fms, "gam", "-D", c.dir};
    if (c.keep) args.emplace_back("-K");
    const auto before = host.files();

    std::vector<std::string> test_args = args;
    test_args.emplace_back("-TEST");
    const auto test = run(host, test_args);
    EXPECT_EQ(host.files(), before) << c.what << ": the test run changed a file";

    // Set again so that the real run starts with the same room, whatever the test run used of it.
    if (c.temp_room) host.set_temp_room(*c.temp_room);
    const auto real = run(host, args);
    EXPECT_EQ(test.out, real.out + kTestLine) << c.what;
    EXPECT_EQ(test.status, real.status) << c.what;
    // Equal outputs alone would also pass if both runs failed for some other reason; the status
    // and last line pin down which outcome the case is about.
    EXPECT_EQ(real.status, c.status) << c.what << ": " << real.out;
    EXPECT_TRUE(real.out.ends_with(c.message)) << c.what << ": " << real.out;
  }
}

// As the real program, as a user who may not write what root made.
TEST(TestRun, MeetsWhatTheRunMayNotWriteAsTheRunWould) {
  // Root is not held back by file modes, so both runs have to be made as another user, and only
  // root can switch to one.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  const uid_t nobody = 65534;
  const struct {
    const char* what;
    const char* read_only;  // in the area, or the board folder
    std::vector<std::string> mode;
    // Only the end of the output, since the FMS file's message has the area's path in it, which
    // differs from run to run.
    const char* message;
  } cases[] = {
      {"a read-only area, -KEEP", ".", {"-K"}, "File not found: temporary FILES.BBS.\n"},
      {"a read-only area", ".", {}, "File not found: temporary FILES.BBS.\n"},
      {"a read-only FILES.BBS", "FILES.BBS", {}, "Error writing to FILES.BBS.\n"},
      {"the FMS file's folder read-only", "board", {"-K"}, "FMS.DIR.QDL.\n"},
  };
  for (const auto& c : cases) {
    Scratch area;
    area.write("A.ZIP", "a");
    area.write("FILES.BBS", "A.ZIP        an upload\r\n");
    ::mkdir(area.path("board").c_str(), 0777);
    area.write("board/FMS.DIR", kFms40);
    // Everything is opened to all users first, and the case's one path closed last, so that a
    // failure can come from that path alone. A closed folder keeps 0555, which still lets the user
    // list and enter it but not create files there.
    for (const char* name : {"FILES.BBS", "A.ZIP", "board/FMS.DIR"}) {
      ::chmod(area.path(name).c_str(), 0666);
    }
    ::chmod(area.dir().c_str(), 0777);
    ::chmod(area.path("board").c_str(), 0777);
    ::chmod(area.path(c.read_only).c_str(), std::string(c.read_only) == "FILES.BBS" ? 0444 : 0555);
    std::vector<std::string> args{"-A", area.dir(), "-F", area.path("board/FMS.DIR"), "x"};
    args.insert(args.end(), c.mode.begin(), c.mode.end());
    // After the chmod calls, each of which moves a ctime.
    const auto before = look(area);

    std::vector<std::string> test_args = args;
    test_args.emplace_back("-TEST");
    const Exit test = run_program(test_args, Limits{RLIM_INFINITY, nobody});
    EXPECT_EQ(look(area), before) << c.what << ": the test run changed a file";

    const Exit real = run_program(args, Limits{RLIM_INFINITY, nobody});
    EXPECT_EQ(test.out, real.out + kTestLine) << c.what;
    EXPECT_EQ(test.status, real.status) << c.what;
    EXPECT_EQ(real.status, 1) << c.what << ": " << real.out;
    EXPECT_TRUE(real.out.ends_with(c.message)) << c.what << ": " << real.out;
  }
}

}  // namespace
}  // namespace quilldex

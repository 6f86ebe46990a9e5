/*
 * Checks the quilldex command line from the words given to the text printed, the exit status and
 * the files touched. Tests that go through run compare the whole output with strings built from
 * kBanner, kUsage and kHelp, so a change of wording fails many of them together. Two tests call
 * parse_options directly, because the category and the description width are read from RunState.
 * Scratch provides the files to work on, while FaultHost wraps a PosixHost to count file
 * operations or to make a chosen one fail. Options take effect in word order, so the output and
 * files of earlier options can remain after a later word is refused.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include "program_support.h"

namespace quilldex {
namespace {

using testing::FaultHost;
using testing::Op;
using testing::run;
using testing::Scratch;

// Starts the expected output of refusals and real runs alike; --version and the help words print
// without it.
const std::string kBanner = "Quilldex by Tamblewick.\n";

// The usage text, line for line as operators know it.
const std::string kUsage =
    "\nUsage: QUILLDEX <options>\n"
    "Where <options> can be any of the following:\n"
    "  -AREA path          where path is the path to the FILES.BBS.\n"
    "  -FMS  pathname cat  where pathname is your RBBS FMS directory.\n"
    "                            and cat is an FMS category code.\n"
    "  -DIR  pathname      where pathname is a non-FMS RBBS directory.\n"
    "  -CURRENT            to use the current date instead of the file date\n"
    "  -KEEP               to keep FILES.BBS, with the files added marked\n"
    "  -MISSING            to delete missing files from FILES.BBS\n"
    "The AREA option is required.  All options may begin with either a\n"
    "'-' or '/' and may be abbreviated with a single letter.\n";

// --help adds the options beyond the usage text's.
const std::string kHelp = kUsage +
                          "Beyond these:\n"
                          "  -TEST               to show what a run would do, changing no file\n"
                          "  -ID                 to take missing descriptions from the file's "
                          "FILE_ID.DIZ\n"
                          "  -EXTENDED           to record the further lines describing a "
                          "file too,\n"
                          "                            as FMS extended lines and DIR lines after "
                          "a |\n"
                          "  -NODUPES            to skip the files the directory files already "
                          "record\n"
                          "  -UNLISTED           to record the area's files that FILES.BBS does "
                          "not list\n"
                          "Mind that: with neither -FMS nor -DIR nothing is recorded, yet "
                          "FILES.BBS is\n"
                          "still emptied; -FMS needs its category (a word that begins with - "
                          "or / is\n"
                          "refused); -MISSING acts only with -KEEP.  The manual says more, "
                          "under\n"
                          "SURPRISES.\n";

// Builds an FMS file that is just its first line, from whose length the program works out the
// description width. The line is 36 characters longer than the width: fms_file(40) is 76 dashes
// and CR LF, 78 bytes in all.
std::string fms_file(int width) {
  return std::string(static_cast<std::size_t>(width) + 36, '-') + "\r\n";
}

// --help works with more words after it, but -h, -? and /? only when alone: "-h -A x" is refused
// at -h. In "-A --version" the second word is already taken as the area's path, hence the odd file
// name in that message.
TEST(Usage, VersionAndHelpAreWholeFirstWordsThatEndWithStatus0) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"--version"}, 0, std::string("quilldex ") + QUILLDEX_VERSION + "\n"},
      {{"--help"}, 0, kHelp},
      {{"--help", "-A", "x"}, 0, kHelp},
      // Only the whole words, and only before the options are read.
      {{"--versions"}, 1, kBanner + "Invalid argument: --versions.\n" + kUsage},
      {{"--HELP"}, 1, kBanner + "Invalid argument: --HELP.\n" + kUsage},
      // The DOS and Unix habits ask for help too, alone on the line.
      {{"/?"}, 0, kHelp},
      {{"-?"}, 0, kHelp},
      {{"-h"}, 0, kHelp},
      {{"-h", "-A", "x"}, 1, kBanner + "Invalid argument: -h.\n" + kUsage},
      {{"-A", "--version"}, 1, kBanner + "File not found: --version\\FILES.BBS.\n"},
  };
  for (const auto& c : cases) {
    const auto result = run(c.args);
    // The first word labels a failure, so a row here needs at least one word.
    EXPECT_EQ(result.status, c.status) << c.args[0];
    EXPECT_EQ(result.out, c.out) << c.args[0];
  }
}

// Guards the layout of the real texts, which the comparisons with kUsage and kHelp would not do if
// both sides were changed alike.
TEST(Usage, ExplanationsStartInColumn23WithinEightyColumns) {
  const std::string keep = "  -KEEP               to keep FILES.BBS, with the files added marked\n";
  EXPECT_NE(kUsageText.find(keep), std::string_view::npos);
  const std::string help = std::string(kUsageText) + std::string(kMoreOptionsText);
  // Walks the text line by line. The text has to end in a line feed: without one, find returns
  // npos, end + 1 wraps to 0 and the walk starts over without end.
  for (std::size_t at = 0, end = 0; at < help.size(); at = end + 1) {
    end = help.find('\n', at);
    const std::string line = help.substr(at, end - at);
    // The line feed is not part of the line, so 79 characters is the longest allowed.
    EXPECT_LT(line.size(), 80U) << line;
    if (line.starts_with("  -")) {
      // Column 23 is index 22: "  -AREA path" is 12 characters and 10 spaces follow, so "where"
      // starts at index 22. The size is tested first so that both indexes are within the line.
      EXPECT_TRUE(line.size() > 22 && line[21] == ' ' && line[22] != ' ') << line;
    }
  }
}

// A refused word brings the usage text, a file that cannot be opened does not. Reading stops at
// the first refused word, so "-M -c -q -A" names -q and not the -A that lacks its path. A path is
// taken as it stands, even -M, and gets a backslash before FILES.BBS unless it already ends in a
// slash of either kind.
TEST(Options, RefusedWordsPrintTheirMessageAndTheUsage) {
  const struct {
    std::vector<std::string> args;
    // Each row adds kUsage itself, as only some of the refusals print it.
    std::string after_banner;
  } cases[] = {
      {{}, "The 'Area' parameter must be specified.\n" + kUsage},
      {{"/?", "-A", "x"}, "Invalid argument: /?.\n" + kUsage},
      {{"-B"}, "Invalid argument: -B.\n" + kUsage},
      {{"-"}, "Invalid argument: -.\n" + kUsage},
      {{"--AREA", "x"}, "Invalid argument: --AREA.\n" + kUsage},
      {{"AREA"}, "Invalid argument: AREA.\n" + kUsage},
      {{""}, "Invalid argument: .\n" + kUsage},
      {{"-M", "-c", "-q", "-A"}, "Invalid argument: -q.\n" + kUsage},
      {{"-A"}, "Invalid argument: -A.\n" + kUsage},
      {{"-D"}, "Invalid argument: -D.\n" + kUsage},
      {{"-F", "x"}, "Invalid argument: -F.\n" + kUsage},
      {{"-A", "-M"}, "File not found: -M\\FILES.BBS.\n"},
      {{"-A", "C:\\UPLOAD"}, "File not found: C:\\UPLOAD\\FILES.BBS.\n"},
      {{"-A", "C:\\UPLOAD\\"}, "File not found: C:\\UPLOAD\\FILES.BBS.\n"},
      {{"-A", "C:/UPLOAD/"}, "File not found: C:/UPLOAD/FILES.BBS.\n"},
      {{"-A", "C:"}, "File not found: C:\\FILES.BBS.\n"},
      {{"-F", "/nonexistent/FMS.DIR", "ut"}, "File not found: /nonexistent/FMS.DIR.\n"},
      {{"-D", "/nonexistent/dir/DIR.TXT"}, "File not found: /nonexistent/dir/DIR.TXT.\n"},
  };
  for (const auto& c : cases) {
    const auto result = run(c.args);
    // The whole word list is the label because the first row is empty and has no args[0].
    EXPECT_EQ(result.out, kBanner + c.after_banner) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.status, 1);
  }
}

// The category forgotten: -FMS would take the next option word as its
// category, and a dry run would become a real one.
TEST(Options, AnOptionWordInPlaceOfTheCategoryIsRefusedBeforeAnythingIsOpened) {
  Scratch area;
  // An entry not yet recorded, its file and a valid FMS file: if a word such as -TEST were taken
  // as the category, the run would go ahead and the snapshot would change.
  area.write("FILES.BBS", "NEW.ZIP      x\r\n");
  area.write("NEW.ZIP", "n");
  area.write("FMS.DIR", fms_file(40));
  const std::string fms = area.path("FMS.DIR");
  const struct {
    std::vector<std::string> args;
    std::string after_banner;
  } cases[] = {
      {{"-A", area.dir(), "-F", fms, "-TEST"}, "Invalid argument: -TEST.\n" + kUsage},
      {{"-D", area.path("NEW.DIR"), "-A", area.dir(), "-F", fms, "/K"},
       "Invalid argument: /K.\n" + kUsage},
      {{"-A", area.dir(), "-F", fms, "-"}, "Invalid argument: -.\n" + kUsage},
      {{"-A", area.dir(), "-F", fms, "-KEEP", "-T"},
       "Invalid argument: -KEEP.\n" + kUsage + "Test run: no file changed.\n"},
      // A word refused before it still is, after the options before it.
      {{"-A", area.dir(), "-Q", "-F", fms, "-TEST"},
       "Processing area " + area.dir() + "\nInvalid argument: -Q.\n" + kUsage},
  };
  const auto before = area.snapshot();
  for (const auto& c : cases) {
    // A new host for each row starts the operation counts at zero.
    PosixHost real;
    FaultHost host(real);
    const auto result = run(host, c.args);
    EXPECT_EQ(result.out, kBanner + c.after_banner) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(area.snapshot(), before) << ::testing::PrintToString(c.args);
    // The lock file that a run puts beside its listing must not be left behind either.
    EXPECT_FALSE(area.exists("FILES.BBS.QDL")) << ::testing::PrintToString(c.args);
    // The -Q row is left out here: its output starts with "Processing area", as -A had been
    // carried out, and its files opened, before -Q was refused. In the other rows the bad category
    // is found first, even with a -D or -A ahead of it.
    if (c.after_banner.starts_with("Invalid")) {
      EXPECT_EQ(host.count(Op::Open) + host.count(Op::Create), 0)
          << ::testing::PrintToString(c.args) << ": a file was opened";
    }
  }
}

// Case and the letters after the second do not count, so -AXYZ is -A. A doubled dash is different:
// in --AREA the second character is a dash, and the word is refused.
TEST(Options, AnyWordWithTheRightSecondLetterSelectsItsOption) {
  Scratch area;
  area.write("FILES.BBS", "");
  for (const char* word : {"-A", "/a", "-Area", "-AXYZ", "/AREA"}) {
    const auto result = run({word, area.dir()});
    EXPECT_EQ(result.out, kBanner + "Processing area " + area.dir() + "\nNo new files added.\n\n")
        << word;
    EXPECT_EQ(result.status, 0);
  }
}

// The output lines follow the order of the words, here -D, -A, -F. The options -K, /m and -cur add
// no line, and abcd is cut to ABC.
TEST(Options, FilesOpenInCommandLineOrderEachWithItsLine) {
  Scratch area;
  area.write("FILES.BBS", "");
  area.write("FMS.DIR", fms_file(44));
  const auto result = run({"-D", area.path("NEW.DIR"), "-A", area.dir(), "-F", area.path("FMS.DIR"),
                           "abcd", "-K", "/m", "-cur"});
  EXPECT_EQ(result.out, kBanner + "Writing to directory " + area.path("NEW.DIR") +
                            "\nProcessing area " + area.dir() + "\nWriting FMS directory " +
                            area.path("FMS.DIR") + " using category ABC\nNo new files added.\n\n");
  EXPECT_EQ(result.status, 0);
  // -D creates its file even when there is nothing to record.
  EXPECT_EQ(area.read("NEW.DIR"), "");
}

// Longer words are cut to three characters, and shorter ones are not padded. A dash is accepted
// after the first character, as in "K-", and an empty word gives an empty category.
TEST(Options, CategoryIsThreeCharactersUpperCased) {
  Scratch area;
  area.write("FILES.BBS", "");
  area.write("FMS.DIR", fms_file(40));
  const struct {
    const char* word;
    const char* category;
  } cases[] = {{"new", "NEW"}, {"ABCD", "ABC"}, {"x", "X"}, {"7b", "7B"}, {"K-", "K-"}, {"", ""}};
  for (const auto& c : cases) {
    PosixHost host;
    testing::StringConsole console;
    RunState state(host, console);
    // parse_options takes the program's name as its first word and skips it; "q" fills that place,
    // since a bare word further on would be refused.
    ASSERT_EQ(parse_options(state, {"q", "-A", area.dir(), "-F", area.path("FMS.DIR"), c.word}), 0);
    EXPECT_EQ(state.category, c.category);
    // There is no -K among the words, so no temporary listing is made.
    EXPECT_EQ(state.temp_listing, nullptr);
  }
}

// With no directory file the width stays 0, and -D alone gives 46. An FMS file's own width, 44
// here, wins over the 46 whether -F comes before or after -D.
TEST(Options, DescriptionWidthComesFromTheFmsFileOrTheDirDefault) {
  Scratch area;
  area.write("FILES.BBS", "");
  area.write("FMS.DIR", fms_file(44));
  const std::string a = area.dir();
  const std::string d = area.path("D.DIR");
  const std::string f = area.path("FMS.DIR");
  const struct {
    std::vector<std::string> args;
    int width;
  } cases[] = {
      {{"q", "-A", a}, 0},
      {{"q", "-A", a, "-D", d}, 46},
      {{"q", "-A", a, "-D", d, "-F", f, "x"}, 44},
      {{"q", "-F", f, "x", "-D", d, "-A", a}, 44},
      {{"q", "-A", a, "-F", f, "x"}, 44},
  };
  for (const auto& c : cases) {
    PosixHost host;
    testing::StringConsole console;
    RunState state(host, console);
    ASSERT_EQ(parse_options(state, c.args), 0);
    EXPECT_EQ(state.description_width, c.width) << ::testing::PrintToString(c.args);
  }
}

// Neither the usage nor the "Writing FMS directory" line is printed. The figures fit a count of at
// most 127 characters, line end counted as one, less 37: an empty file gives -37, fms_file(39)
// gives 75 + 1 - 37 = 39, and 200 characters give 127 - 37 = 90.
TEST(Options, BadFmsWidthIsReportedAloneWithTheWidth) {
  Scratch area;
  area.write("FILES.BBS", "");
  const struct {
    std::string first_line;
    const char* width;
  } cases[] = {
      {"", "-37"}, {fms_file(39), "39"}, {fms_file(47), "47"}, {std::string(200, 'x'), "90"}};
  for (const auto& c : cases) {
    // Replaces the previous row's FMS file, so each width is judged by itself.
    area.write("FMS.DIR", c.first_line);
    const auto result = run({"-A", area.dir(), "-F", area.path("FMS.DIR"), "x"});
    EXPECT_EQ(result.out, kBanner + "Processing area " + area.dir() +
                              "\nFMS file has an invalid description length of " + c.width + ".\n");
    EXPECT_EQ(result.status, 1);
  }
}

TEST(Options, AnFmsFileThatCannotBeAppendedToIsNotFound) {
  Scratch area;
  area.write("FILES.BBS", "");
  area.write("FMS.DIR", fms_file(40));
  PosixHost real;
  FaultHost host(real);
  // The number depends on the order of the opens: one more open before the append, such as the
  // temporary listing of -K, would move the fault to another file.
  host.fail_at(Op::Open, 3);  // FILES.BBS, the probe, then the append
  const auto result = run(host, {"-A", area.dir(), "-F", area.path("FMS.DIR"), "x"});
  EXPECT_EQ(result.out, kBanner + "Processing area " + area.dir() +
                            "\nFile not found: " + area.path("FMS.DIR") + ".\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(area.read("FMS.DIR"), fms_file(40));
}

// With -K alone the first open is that of the temporary listing, so its failure is reported before
// the missing -A is.
TEST(Options, ATemporaryListingThatCannotBeMadeIsNotFound) {
  PosixHost real;
  FaultHost host(real);
  host.fail_at(Op::Open, 1);
  const auto result = run(host, {"-K"});
  EXPECT_EQ(result.out, kBanner + "File not found: temporary FILES.BBS.\n");
  EXPECT_EQ(result.status, 1);
}

// Files are opened as the words are read, so the DIR file already exists when a later word fails.
// It is left in place, with nothing written to it.
TEST(Options, ADirFileMadeBeforeARefusalStaysEmpty) {
  Scratch area;
  const auto result = run({"-D", area.path("NEW.DIR"), "-A", area.path("nowhere")});
  EXPECT_EQ(result.out, kBanner + "Writing to directory " + area.path("NEW.DIR") +
                            "\nFile not found: " + area.path("nowhere") + "\\FILES.BBS.\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(area.exists("NEW.DIR"));
  EXPECT_EQ(area.read("NEW.DIR"), "");

  // A missing -A is noticed only after the last word, so here too the DIR file has been made by
  // then.
  const auto no_area = run({"-D", area.path("OTHER.DIR")});
  EXPECT_EQ(no_area.out, kBanner + "Writing to directory " + area.path("OTHER.DIR") +
                             "\nThe 'Area' parameter must be specified.\n" + kUsage);
  EXPECT_EQ(area.read("OTHER.DIR"), "");
}

// Both areas are announced and both listings name a file that is not there, yet only TWO.ZIP is
// reported: the second -A replaces the first. The missing file makes the status 255.
TEST(Options, TheLastAreaIsTheOneScanned) {
  Scratch first;
  Scratch second;
  first.write("FILES.BBS", "ONE.ZIP      one\r\n");
  second.write("FILES.BBS", "TWO.ZIP      two\r\n");
  const auto result = run({"-A", first.dir(), "-A", second.dir()});
  EXPECT_EQ(result.out, kBanner + "Processing area " + first.dir() + "\nProcessing area " +
                            second.dir() + "\n" + second.dir() +
                            "\\TWO.ZIP not found.  File skipped.\nNo new files added.\n\n");
  EXPECT_EQ(result.status, 255);
}

TEST(Options, AListingThatIsADirectoryIsNotFound) {
  Scratch area;
  // Writing a file below FILES.BBS makes FILES.BBS itself a directory. POSIX lets a directory be
  // opened for reading, so a successful open alone would not show that it is no listing.
  area.write("FILES.BBS/inner", "");
  const auto result = run({"-A", area.dir()});
  EXPECT_EQ(result.out, kBanner + "File not found: " + area.dir() + "\\FILES.BBS.\n");
  EXPECT_EQ(result.status, 1);
}

}  // namespace
}  // namespace quilldex

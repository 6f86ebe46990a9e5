// -EXTENDED: the lines that go on describing a file reach the FMS file as
// extended description lines (before the record, the last first, as the
// board reads the file from its end) and the DIR file as continuation
// lines after the record.
#include <gtest/gtest.h>

#include <fstream>

#include "host/memory_host.h"
#include "program_support.h"
#include "zip_builder.h"

namespace quilldex {
namespace {

using testing::make_zip;
using testing::run;
using testing::Scratch;

const std::string M = "\xAE";

// An entry line: the name, blanks to column 14, the description.
std::string entry(const std::string& name, const std::string& description) {
  return name + std::string(13 - name.size(), ' ') + description + "\r\n";
}

// What the board's files should hold for one recorded entry: its name and
// description, and the texts of its extended lines in their order.
struct Recorded {
  std::string name;
  std::string description;
  std::vector<std::string> lines;
};

// An FMS extended line as the board's own file has them: two blanks, the
// text in columns 3 to W + 33, blanks, and a dot in the last of the
// record's W + 36 columns.
std::string fms_line(const std::string& text, int width) {
  std::string line = "  " + text.substr(0, static_cast<std::size_t>(width) + 31);
  line.resize(static_cast<std::size_t>(width) + 35, ' ');
  return line + ".";
}

std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) {
      out.push_back("<no CR LF>" + bytes.substr(at));
      break;
    }
    out.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

// Checks the lines the run added to an FMS or DIR file against what was
// to be recorded; returns what is wrong.
std::string compare(const std::vector<std::string>& got, const std::vector<Recorded>& want,
                    bool fms, int width) {
  std::vector<std::string> expected;
  std::vector<bool> is_record;
  for (const Recorded& r : want) {
    if (fms) {
      for (auto line = r.lines.rbegin(); line != r.lines.rend(); ++line) {
        expected.push_back(fms_line(*line, width));
        is_record.push_back(false);
      }
    }
    expected.push_back(r.name);
    is_record.push_back(true);
    if (!fms) {
      for (const std::string& line : r.lines) {
        expected.push_back(std::string(31, ' ') + "| " + line);
        is_record.push_back(false);
      }
    }
  }
  if (got.size() != expected.size()) {
    return std::to_string(got.size()) + " lines, not " + std::to_string(expected.size());
  }
  std::size_t record = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (fms && got[i].size() != static_cast<std::size_t>(width) + 36) {
      return "line " + std::to_string(i) + " is not W + 36 characters: " + got[i];
    }
    if (!is_record[i]) {
      if (got[i] != expected[i]) return "line " + std::to_string(i) + ": " + got[i];
      continue;
    }
    const Recorded& r = want[record++];
    if (!got[i].starts_with(r.name + " ") ||
        got[i].substr(33, r.description.size()) != r.description) {
      return "record " + std::to_string(i) + ": " + got[i];
    }
  }
  return {};
}

TEST(Extended, ContinuationLinesBecomeExtendedAndContinuationLines) {
  const std::string pipe = std::string(31, ' ') + "| ";
  std::string twelve = entry("MANY.ZIP", "twelve lines follow");
  std::vector<std::string> ten;
  for (int i = 1; i <= 12; ++i) {
    twelve += "             line " + std::to_string(i) + "\r\n";
    if (i <= 10) ten.push_back("line " + std::to_string(i));
  }
  const std::string long_text(90, 'x');
  const struct {
    const char* what;
    std::string listing;
    std::vector<std::string> options;
    std::vector<Recorded> recorded;
    std::string listing_after;  // with -KEEP; empty: as it was, marked
  } cases[] = {
      {"blanks to column 14",
       entry("GAME.ZIP", "A maze game") + "             with ten levels\r\n" +
           "             and a map editor   \r\n",
       {},
       {{"GAME.ZIP", "A maze game", {"with ten levels", "and a map editor"}}},
       {}},
      {"blanks, then | at column 32",
       entry("TOOL.ZIP", "A tool") + pipe + "of note\r\n" + pipe + "and more\r\n",
       {},
       {{"TOOL.ZIP", "A tool", {"of note", "and more"}}},
       {}},
      {"+ markers, a tab, a line longer than its room",
       entry("DISK.ZIP", "A disk tool") + " + first\r\n\t+ second\r\n  " + long_text + "\r\n",
       {},
       {{"DISK.ZIP", "A disk tool", {"first", "second", long_text}}},
       {}},
      {"a header after an entry ends its lines",
       entry("GAME.ZIP", "A maze game") + "  its own\r\n-- new uploads --\r\n  not its own\r\n" +
           entry("TOOL.ZIP", "A tool"),
       {},
       {{"GAME.ZIP", "A maze game", {"its own"}}, {"TOOL.ZIP", "A tool", {}}},
       {}},
      {"a line in small letters at column 1 ends them too",
       entry("GAME.ZIP", "A maze game") + "  its own\r\ngames uploaded today\r\n  not its own\r\n",
       {},
       {{"GAME.ZIP", "A maze game", {"its own"}}},
       {}},
      {"lines with no text add nothing",
       entry("GAME.ZIP", "A maze game") + "   \r\n  |\r\n  | \r\n +\r\n  after them\r\n",
       {},
       {{"GAME.ZIP", "A maze game", {"after them"}}},
       {}},
      {"bytes that would break a line",
       entry("GAME.ZIP", "A maze game") + "  a\x1A" + "b\rc" + std::string(1, '\0') + "d\r\n",
       {},
       {{"GAME.ZIP", "A maze game", {"a b c d"}}},
       {}},
      {"twelve lines: ten are recorded",
       twelve,
       {},
       {{"MANY.ZIP", "twelve lines follow", ten}},
       {}},
      {"a missing entry's lines, -KEEP -MISSING",
       entry("GONE.ZIP", "not here") + "  gone's own\r\n" + entry("GAME.ZIP", "A maze game") +
           "  the game's own\r\n",
       {"-K", "-M"},
       {{"GAME.ZIP", "A maze game", {"the game's own"}}},
       entry("GAME.ZIP", "A maze game" + M) + "  the game's own\r\n"},
      {"an entry already processed",
       entry("OLD.ZIP", "done" + M) + "  old line\r\n" + entry("GAME.ZIP", "A maze game") +
           "  new line\r\n",
       {},
       {{"GAME.ZIP", "A maze game", {"new line"}}},
       {}},
  };
  for (const auto& c : cases) {
    for (const int width : {40, 46}) {
      for (const bool extended : {true, false}) {
        Scratch area;
        for (const char* name : {"GAME.ZIP", "TOOL.ZIP", "DISK.ZIP", "MANY.ZIP", "OLD.ZIP"}) {
          area.write(name, "bytes", 668355600);
        }
        area.write("FILES.BBS", c.listing);
        const std::string header = std::string(static_cast<std::size_t>(width) + 36, '=');
        area.write("FMS.DIR", header + "\r\n");
        std::vector<std::string> args{"-A", area.dir(),          "-F", area.path("FMS.DIR"), "ut",
                                      "-D", area.path("DIR.TXT")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        if (extended) args.emplace_back("-E");
        const auto result = run(args);
        const std::string where = std::string(c.what) + ", width " + std::to_string(width) +
                                  (extended ? "" : ", without -EXTENDED");
        EXPECT_NE(result.status, 1) << where << "\n" << result.out;
        // Without the option, the records alone, as ever.
        std::vector<Recorded> want = c.recorded;
        if (!extended) {
          for (Recorded& r : want) r.lines.clear();
        }
        auto fms = lines_of(area.read("FMS.DIR"));
        ASSERT_FALSE(fms.empty());
        EXPECT_EQ(fms.front(), header) << where;
        fms.erase(fms.begin());
        EXPECT_EQ(compare(fms, want, true, width), "") << where << "\n" << area.read("FMS.DIR");
        // The DIR file's width is the FMS file's, as its records' is.
        for (Recorded& r : want) {
          for (std::string& line : r.lines)
            line.resize(std::min<std::size_t>(line.size(), width - 1));
        }
        EXPECT_EQ(compare(lines_of(area.read("DIR.TXT")), want, false, width), "")
            << where << "\n"
            << area.read("DIR.TXT");
        // Continuation lines stay in, or leave, FILES.BBS as follow lines do.
        if (!c.listing_after.empty()) {
          EXPECT_EQ(area.read("FILES.BBS"), c.listing_after) << where;
        } else if (c.options.empty() && result.status == 0) {
          EXPECT_EQ(area.read("FILES.BBS"), "") << where;
        }
      }
    }
  }
}

// A last line still being written (no line end yet, FILES.BBS written a
// moment ago) that goes on with the entry before it holds that entry back
// with it: nothing of the entry is recorded, marked or counted, and the
// entry, the lines between and the unfinished line stay as they are, so
// that the next run, the line finished, records the entry once with all
// its lines. An unfinished line that goes on with nothing is left alone,
// the entry before it whole.
TEST(Extended, AnUnfinishedLineHoldsBackTheEntryItGoesOnWith) {
  const std::string game = entry("GAME.ZIP", "A maze game") + "  | for two players\r\n";
  const std::string first = entry("A.ZIP", "first");
  const std::string marked_first = entry("A.ZIP", "first" + M);
  const Recorded a{"A.ZIP", "first", {}};
  const Recorded whole_game{
      "GAME.ZIP", "A maze game", {"for two players", "needs 512K and a Hard disk"}};
  const struct {
    const char* what;
    std::string listing;
    std::string rest;  // what the uploader then writes
    std::vector<std::string> options;
    int status;  // of the first run
    std::vector<Recorded> first_run;
    std::string after_first;
    std::vector<Recorded> second_run;
    std::string after_second;
  } cases[] = {
      {"a continuation line, no -KEEP",
       first + game + "  | needs 512K and a Ha",
       "rd disk\r\n",
       {},
       0,
       {a},
       game + "  | needs 512K and a Ha",
       {whole_game},
       ""},
      {"a continuation line, -KEEP",
       first + game + "  | needs 512K and a Ha",
       "rd disk\r\n",
       {"-K"},
       0,
       {a},
       marked_first + game + "  | needs 512K and a Ha",
       {whole_game},
       marked_first + entry("GAME.ZIP", "A maze game" + M) +
           "  | for two players\r\n  | needs 512K and a Hard disk\r\n"},
      {"the entry's first continuation line, -KEEP -MISSING",
       entry("GAME.ZIP", "A maze game") + "  | ",
       "for two players\r\n  | needs 512K and a Hard disk\r\n",
       {"-K", "-M"},
       0,
       {},
       entry("GAME.ZIP", "A maze game") + "  | ",
       {whole_game},
       entry("GAME.ZIP", "A maze game" + M) +
           "  | for two players\r\n  | needs 512K and a Hard disk\r\n"},
      {"a missing file's follow line, -KEEP -MISSING: the entry stays until its lines are whole",
       first + entry("GONE.ZIP", "not here") + "  its own\r\n  | and mo",
       "re\r\n",
       {"-K", "-M"},
       255,
       {a},
       marked_first + entry("GONE.ZIP", "not here") + "  its own\r\n  | and mo",
       {},
       marked_first},
      {"a missing file's follow line, no -KEEP",
       first + entry("GONE.ZIP", "not here") + "  | and mo",
       "re\r\n",
       {},
       255,
       {a},
       marked_first + entry("GONE.ZIP", "not here") + "  | and mo",
       {},
       marked_first + entry("GONE.ZIP", "not here") + "  | and more\r\n"},
      {"an unfinished entry line: the entry before it is whole",
       game + "  | needs 512K and a Hard disk\r\nTOOL.Z",
       "IP     A tool\r\n",
       {"-K"},
       0,
       {whole_game},
       entry("GAME.ZIP", "A maze game" + M) +
           "  | for two players\r\n  | needs 512K and a Hard disk\r\nTOOL.Z",
       {{"TOOL.ZIP", "A tool", {}}},
       entry("GAME.ZIP", "A maze game" + M) +
           "  | for two players\r\n  | needs 512K and a Hard disk\r\n" +
           entry("TOOL.ZIP", "A tool" + M)},
      {"an unfinished header: the entry before it is whole",
       game + "  | needs 512K and a Hard disk\r\n-- more upl",
       "oads --\r\n",
       {},
       0,
       {whole_game},
       "-- more upl",
       {},
       ""},
      {"after an entry processed before",
       entry("OLD.ZIP", "done" + M) + "  | and mo",
       "re\r\n",
       {"-K"},
       0,
       {},
       entry("OLD.ZIP", "done" + M) + "  | and mo",
       {},
       entry("OLD.ZIP", "done" + M) + "  | and more\r\n"},
  };
  for (const auto& c : cases) {
    MemoryHost host;
    host.set_now(700000000);
    host.put("AREA\\FILES.BBS", c.listing, 700000000 - 1);
    host.put("AREA\\FMS.DIR", std::string(76, '=') + "\r\n");
    for (const char* name : {"A.ZIP", "GAME.ZIP", "TOOL.ZIP", "OLD.ZIP"}) {
      host.put(std::string("AREA\\") + name, "bytes", 668355600);
    }
    std::vector<std::string> args{"-A", "AREA",          "-F", "AREA\\FMS.DIR", "ut",
                                  "-D", "AREA\\DIR.TXT", "-E"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto check = [&](const std::vector<Recorded>& want, const std::string& when) {
      auto fms = lines_of(*host.get("AREA\\FMS.DIR"));
      fms.erase(fms.begin());
      EXPECT_EQ(compare(fms, want, true, 40), "") << c.what << ", " << when << "\n"
                                                  << *host.get("AREA\\FMS.DIR");
      const std::string* dir = host.get("AREA\\DIR.TXT");
      EXPECT_EQ(compare(lines_of(dir == nullptr ? "" : *dir), want, false, 40), "")
          << c.what << ", " << when;
    };
    const auto first_run = run(host, args);
    EXPECT_EQ(first_run.status, c.status) << c.what << "\n" << first_run.out;
    EXPECT_TRUE(first_run.out.ends_with(c.first_run.empty() ? std::string("No new files added.\n\n")
                                                            : std::to_string(c.first_run.size()) +
                                                                  " files added.\n\n"))
        << c.what << "\n"
        << first_run.out;
    EXPECT_EQ(*host.get("AREA\\FILES.BBS"), c.after_first) << c.what;
    check(c.first_run, "the first run");
    // The uploader finishes the line, and the next run comes.
    host.append("AREA\\FILES.BBS", c.rest);
    host.set_now(700000000 + 60);
    const auto second_run = run(host, args);
    EXPECT_NE(second_run.status, 1) << c.what << "\n" << second_run.out;
    EXPECT_EQ(*host.get("AREA\\FILES.BBS"), c.after_second) << c.what;
    std::vector<Recorded> both = c.first_run;
    both.insert(both.end(), c.second_run.begin(), c.second_run.end());
    check(both, "the second run");
  }
}

// Lines an uploader appends during the run are read before the commit: a
// whole continuation line goes with the entry waiting for it, and one
// still being written holds it back.
TEST(Extended, LinesAppendedDuringTheRunGoOnWithTheEntryWaitingForThem) {
  const std::string game = entry("GAME.ZIP", "A maze game");
  const std::string pipe = std::string(31, ' ') + "| ";
  const struct {
    const char* what;
    std::string appended;
    std::string records;
    std::string kept;  // FILES.BBS after a -KEEP run; without -KEEP, emptied
  } cases[] = {
      {"a whole line", "  | for two players\r\n",
       "GAME.ZIP            5  03-07-91  A maze game\r\n" + pipe + "for two players\r\n",
       entry("GAME.ZIP", "A maze game" + M) + "  | for two players\r\n"},
      {"a line still being written", "  | for two pla", "", game + "  | for two pla"},
  };
  for (const auto& c : cases) {
    for (const bool keep : {false, true}) {
      Scratch area;
      area.write("GAME.ZIP", "bytes", 668355600);
      area.write("FILES.BBS", game);
      PosixHost real;
      testing::HookHost host(real);
      bool appended = false;
      host.before_status = [&] {
        if (!appended) testing::append_bytes(area.path("FILES.BBS"), c.appended);
        appended = true;
      };
      std::vector<std::string> args{"-A", area.dir(), "-D", area.path("DIR.TXT"), "-E"};
      if (keep) args.emplace_back("-K");
      const std::string where = std::string(c.what) + (keep ? ", -KEEP" : "");
      const auto result = run(host, args);
      EXPECT_EQ(result.status, 0) << where << "\n" << result.out;
      EXPECT_EQ(area.exists("DIR.TXT") ? area.read("DIR.TXT") : "", c.records) << where;
      const bool held = c.records.empty();
      EXPECT_EQ(area.read("FILES.BBS"), keep || held ? c.kept : "") << where;
    }
  }
}

// A continuation line an uploader appends at any moment of a run: the
// entry waiting for it is recorded with it, or, when it came after the
// run's last read of FILES.BBS, the line stays there for the next night.
// No moment loses it, not even the one between the scan's reaching the
// end and its reading of what was appended since; only a line written in
// the very instant before the run cuts FILES.BBS may be, as no program can
// guard against a writer that takes no lock.
TEST(Extended, AContinuationLineAppendedAtAnyMomentIsRecordedOrStillListed) {
  const std::string line = "  | for two players\r\n";
  const std::vector<std::string> args{"-A", "AREA", "-D", "AREA\\DIR.TXT", "-E"};
  const auto lay_out = [](MemoryHost& host) {
    host.set_now(700000000);
    host.put("AREA\\FILES.BBS", entry("GAME.ZIP", "A maze game"), 600000000);
    host.put("AREA\\GAME.ZIP", "bytes", 668355600);
  };
  int operations = 0;
  {
    MemoryHost clean;
    lay_out(clean);
    clean.before_operation = [&] { ++operations; };
    ASSERT_EQ(run(clean, args).status, 0);
  }
  const std::string with_line = "GAME.ZIP            5  03-07-91  A maze game\r\n" +
                                std::string(31, ' ') + "| for two players\r\n";
  for (int at = 1; at <= operations; ++at) {
    MemoryHost host;
    lay_out(host);
    int op = 0;
    std::size_t watched = 0;  // the listing's size just after the line came
    bool cut_right_after = false;
    host.before_operation = [&] {
      const std::string* listing = host.get("AREA\\FILES.BBS");
      if (watched > 0 && listing != nullptr && listing->size() < watched) cut_right_after = true;
      watched = 0;
      if (++op == at) {
        host.append("AREA\\FILES.BBS", line);
        watched = host.get("AREA\\FILES.BBS")->size();
      }
    };
    EXPECT_EQ(run(host, args).status, 0) << "appended before operation " << at;
    host.before_operation = nullptr;
    const std::string* dir = host.get("AREA\\DIR.TXT");
    const bool recorded_with_it = dir != nullptr && *dir == with_line;
    const bool still_listed = host.get("AREA\\FILES.BBS")->find(line) != std::string::npos;
    if (cut_right_after && !recorded_with_it && !still_listed) continue;
    EXPECT_TRUE(recorded_with_it != still_listed)
        << "appended before operation " << at << " of " << operations << ": "
        << (dir == nullptr ? "no DIR file" : *dir) << "\n"
        << *host.get("AREA\\FILES.BBS");
  }
}

// The FMS extended lines the board itself shipped, and ours appended after
// them, read back as the board reads the file: records of W + 38 bytes
// fetched by number from the end, a line whose first column is blank
// belonging to the record after it.
TEST(Extended, TheBoardReadsBackItsOwnFileWithOurLinesAppended) {
  Scratch area;
  const std::string shipped = testing::board_file("FMS.DIR");
  area.write("FMS.DIR", shipped);
  area.write("NEWGAME.ZIP", "a game", 668355600);
  area.write("FILES.BBS",
             entry("NEWGAME.ZIP", "A new game") + "  with sound\r\n" + "  and a level editor\r\n");
  const auto result = run({"-A", area.dir(), "-F", area.path("FMS.DIR"), "gmg", "-E"});
  ASSERT_EQ(result.status, 0) << result.out;
  const std::string after = area.read("FMS.DIR");
  const std::size_t first_line = after.find("\r\n") + 2;
  const std::size_t record = first_line;  // W + 38 bytes, the first line's length
  std::size_t text = shipped.size();
  while (text > 0 && shipped[text - 1] == '\x1A') --text;
  EXPECT_EQ(after.substr(0, text), shipped.substr(0, text)) << "the board's bytes moved";
  // By number from the end, newest first: each record, then its lines.
  std::string body = after.substr(first_line);
  if (body.ends_with("\x1A")) body.pop_back();
  ASSERT_EQ(body.size() % record, 0U) << "a line stands off the records' places";
  const std::size_t count = body.size() / record;
  std::vector<std::pair<std::string, std::vector<std::string>>> read;
  for (std::size_t n = count; n-- > 0;) {
    const std::string line = body.substr(n * record, record - 2);
    if (line.front() == ' ') {
      ASSERT_FALSE(read.empty()) << "an extended line with no record after it";
      read.back().second.push_back(line.substr(2, line.find_last_not_of(" .") - 1));
    } else {
      read.push_back({line.substr(0, line.find(' ')), {}});
    }
  }
  ASSERT_FALSE(read.empty());
  EXPECT_EQ(read.front().first, "NEWGAME.ZIP");
  EXPECT_EQ(read.front().second, (std::vector<std::string>{"with sound", "and a level editor"}));
  // The board's own entry with three lines reads as it did.
  const auto own = std::find_if(read.begin(), read.end(),
                                [](const auto& r) { return r.first == "DOSUTIL.ZIP"; });
  ASSERT_NE(own, read.end());
  ASSERT_EQ(own->second.size(), 3U);
  EXPECT_TRUE(own->second.front().starts_with("This is the EXTENDED DESCRIPTION"));
  EXPECT_TRUE(own->second.back().starts_with("the file catalog."));
}

// Under -ID -EXTENDED an undescribed upload takes its description from its
// FILE_ID.DIZ's first line with text and its extended lines from the
// lines after it; continuation lines of its own come first.
TEST(Extended, AnUndescribedArchiveGivesItsDizLines) {
  std::string diz;
  std::vector<std::string> lines;
  for (int i = 1; i <= 10; ++i) {
    diz += "   Line " + std::to_string(i) + " of the diz   \r\n";
    if (i == 5) diz += "\r\n   \r\n";
    if (i > 1) lines.push_back("   Line " + std::to_string(i) + " of the diz");
  }
  // The ZIP64 form `zip -fz` writes, kept as Info-ZIP made it.
  std::ifstream zip64_file(std::string(QUILLDEX_ZIP64_ARCHIVE), std::ios::binary);
  const std::string zip64((std::istreambuf_iterator<char>(zip64_file)), {});
  ASSERT_FALSE(zip64.empty());
  std::vector<std::string> zip64_lines;
  for (int i = 2; i <= 10; ++i) zip64_lines.push_back("Line " + std::to_string(i) + " of the diz");
  const struct {
    const char* what;
    std::string archive;
    std::string listing_rest;  // after the entry line
    std::string description;
    std::vector<std::string> lines;
  } cases[] = {
      {"ten lines and blank ones", make_zip({{"FILE_ID.DIZ", diz}}), "", "Line 1 of the diz",
       lines},
      {"a ZIP64 archive made by zip -fz", zip64, "", "Line 1 of the diz", zip64_lines},
      {"continuation lines of its own",
       make_zip({{"FILE_ID.DIZ", "Short\r\nand more"}}),
       "  the uploader's words\r\n",
       "Short and more",
       {"the uploader's words"}},
      {"a DIZ of one line", make_zip({{"FILE_ID.DIZ", "One line only"}}), "", "One line only", {}},
  };
  for (const auto& c : cases) {
    Scratch area;
    area.write("UPLOAD.ZIP", c.archive, 668355600);
    area.write("FILES.BBS", "UPLOAD.ZIP\r\n" + c.listing_rest);
    area.write("FMS.DIR", std::string(76, '=') + "\r\n");
    const auto result = run({"-A", area.dir(), "-F", area.path("FMS.DIR"), "ut", "-D",
                             area.path("DIR.TXT"), "-I", "-E"});
    EXPECT_EQ(result.status, 0) << c.what << "\n" << result.out;
    auto fms = lines_of(area.read("FMS.DIR"));
    fms.erase(fms.begin());
    const std::vector<Recorded> want{{"UPLOAD.ZIP", c.description, c.lines}};
    EXPECT_EQ(compare(fms, want, true, 40), "") << c.what << "\n" << area.read("FMS.DIR");
    EXPECT_EQ(compare(lines_of(area.read("DIR.TXT")), want, false, 40), "") << c.what << "\n"
                                                                            << area.read("DIR.TXT");
  }
  // Without -EXTENDED, -ID joins the lines, as ever.
  Scratch area;
  area.write("UPLOAD.ZIP", zip64, 668355600);
  area.write("FILES.BBS", "UPLOAD.ZIP\r\n");
  ASSERT_EQ(run({"-A", area.dir(), "-D", area.path("DIR.TXT"), "-I"}).status, 0);
  EXPECT_EQ(lines_of(area.read("DIR.TXT")).size(), 1U);
  EXPECT_NE(area.read("DIR.TXT").find("Line 1 of the diz Line 2 of the diz"), std::string::npos);
}

}  // namespace
}  // namespace quilldex

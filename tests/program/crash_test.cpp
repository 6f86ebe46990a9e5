// Power cuts at every moment of a run: the host keeps only what a disk
// promises to keep (see MemoryHost), and the next run must finish or undo
// what the cut run left, so that the area ends as one clean run leaves it.
#include <gtest/gtest.h>

#include <iostream>
#include <random>

#include "host/memory_host.h"
#include "program_support.h"

namespace quilldex {
namespace {

using Files = std::map<std::string, std::string>;

const std::string M = "\xAE";

struct Scenario {
  const char* what;
  Files files;
  std::vector<std::string> args;
};

std::vector<Scenario> scenarios() {
  std::string long_words;
  while (long_words.size() < 70000) long_words += "Long Words ";
  const std::string listing =
      "  Header\r\n"
      "NEW.ZIP      New upload\r\n"
      "  follow\r\n"
      "GONE.ZIP     Missing\r\n"
      "  gone follow\r\n"
      "OLD.ZIP      Processed" +
      M +
      "\r\n"
      "NEXT.ZIP     " +
      long_words + "\r\n";
  const Files area{{"AREA\\FILES.BBS", listing},
                   {"AREA\\NEW.ZIP", "n"},
                   {"AREA\\NEXT.ZIP", "nn"},
                   {"AREA\\FMS.DIR", std::string(78, '=') + "\r\n\x1a"}};
  Files all_present = area;
  all_present["AREA\\GONE.ZIP"] = "g";
  Files with_dir = area;
  with_dir["AREA\\DIR.TXT"] = "Earlier record";
  const std::vector<std::string> both{"-A", "AREA", "-F",           "AREA\\FMS.DIR",
                                      "ut", "-D",   "AREA\\DIR.TXT"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = both;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // A steady night: the listing changes only at its end.
  Files steady = with_dir;
  std::string processed;
  for (int i = 0; i < 200; ++i)
    processed += "OLD" + std::to_string(i) + ".ZIP    done" + M + "\r\n";
  steady["AREA\\FILES.BBS"] = processed + "NEW.ZIP      New upload\r\n";
  return {
      {"-KEEP, a DIR file the run creates", area, with({"-K"})},
      {"-KEEP, a steady night", steady, with({"-K"})},
      {"-KEEP -MISSING", with_dir, with({"-K", "-M"})},
      {"every file present: FILES.BBS emptied", all_present, with({})},
      {"a file missing without -KEEP: FILES.BBS left", with_dir, with({})},
  };
}

void lay_out(MemoryHost& host, const Files& files) {
  host.set_now(700000000);
  for (const auto& [path, bytes] : files) host.put(path, bytes, 668355600);
}

std::string without_line_ends(std::string text) {
  std::erase(text, '\r');
  std::erase(text, '\n');
  return text;
}

// Another program appends a line to the DIR file after the power cut and
// before the next run: the line stays, once, and the records are still
// there once each.
void check_foreign_line_stays(MemoryHost& survivor, const Scenario& scenario, const Files& once,
                              const Files& twice) {
  const std::string foreign = "FOREIGN LINE\r\n";
  survivor.append("AREA\\DIR.TXT", foreign);
  testing::run(survivor, scenario.args);
  std::string dir = *survivor.get("AREA\\DIR.TXT");
  const std::size_t at = dir.find(foreign);
  ASSERT_NE(at, std::string::npos) << scenario.what << ": the other program's line is gone";
  dir.erase(at, foreign.size());
  EXPECT_EQ(dir.find(foreign), std::string::npos) << scenario.what;
  const std::string records = without_line_ends(dir);
  EXPECT_TRUE(records == without_line_ends(once.at("AREA/DIR.TXT")) ||
              records == without_line_ends(twice.at("AREA/DIR.TXT")))
      << scenario.what << ": " << ::testing::PrintToString(dir);
}

TEST(PowerCut, EveryCutIsFinishedOrUndoneByTheNextRun) {
  std::mt19937 random(20261222);
  std::size_t states = 0;
  std::size_t with_foreign_line = 0;
  for (const auto& scenario : scenarios()) {
    MemoryHost clean;
    lay_out(clean, scenario.files);
    const int clean_status = testing::run(clean, scenario.args).status;
    ASSERT_NE(clean_status, 1) << scenario.what;
    const Files once = clean.files();
    const int mutations = clean.mutations();
    const int second_status = testing::run(clean, scenario.args).status;
    // Without -KEEP a run that met a missing file leaves FILES.BBS, so the
    // next run records its entries again; in every other mode it adds
    // nothing.
    const Files twice = clean.files();

    for (int cut = 1; cut <= mutations; ++cut) {
      MemoryHost host;
      lay_out(host, scenario.files);
      host.cut_power_at(cut);
      try {
        testing::run(host, scenario.args);
        ADD_FAILURE() << scenario.what << ": no power cut at operation " << cut;
      } catch (const MemoryHost::PowerCut&) {
      }
      for (const auto& survivor : host.survivors(64, random)) {
        ++states;
        // Only the first bytes of the run's records tell them from lines
        // another program appended later, so a record torn by the cut and a
        // line appended after it are not told apart: that one case is left
        // out here.
        const std::string* dir = survivor->get("AREA\\DIR.TXT");
        const auto before = scenario.files.find("AREA\\DIR.TXT");
        const std::string old_dir = before == scenario.files.end() ? "" : before->second;
        const bool whole_or_none =
            dir != nullptr && (*dir == old_dir || *dir == once.at("AREA/DIR.TXT"));
        if (whole_or_none && states % 2 == 0) {
          ++with_foreign_line;
          check_foreign_line_stays(*survivor, scenario, once, twice);
          continue;
        }
        const auto next = testing::run(*survivor, scenario.args);
        const Files after = survivor->files();
        const std::string where = std::string(scenario.what) + ", cut at operation " +
                                  std::to_string(cut) + " of " + std::to_string(mutations);
        // The next run does the whole work, or finds it done.
        EXPECT_TRUE(after == once ? next.status == clean_status || next.status == second_status
                                  : next.status == second_status)
            << where << "\n"
            << next.out;
        EXPECT_TRUE(after == once || after == twice) << where;
        EXPECT_EQ(after.count("AREA/FILES.QDJ"), 0U) << where << ": the journal stayed";
        if (after != once && after != twice) {
          for (const auto& [name, bytes] : after) {
            const auto expected = once.find(name);
            if (expected == once.end() || expected->second != bytes) {
              ADD_FAILURE() << where << ": " << name << " holds "
                            << ::testing::PrintToString(bytes.substr(0, 400));
            }
          }
          return;
        }
      }
    }
  }
  std::cout << "crash states checked: " << states << ", of them " << with_foreign_line
            << " with a line another program appended after the cut\n";
  EXPECT_GT(states, 500U);
}

}  // namespace
}  // namespace quilldex

// Power cuts at every moment of a run. The host keeps only what a disk
// promises (see MemoryHost): of the writes since a file's last sync, each
// page may be kept, lost or read back as zeros, its size may reach the disk
// before its data, and a name lasts only once its directory is synced. The
// next run must finish what the cut run left, so that the area ends as one
// clean run leaves it, every entry recorded once, no line broken or
// zero-filled; a line the board writes into a directory file after the cut
// stays, once.
#include <gtest/gtest.h>

#include <iostream>
#include <random>

#include "host/memory_host.h"
#include "program_support.h"

namespace quilldex {
namespace {

using Files = std::map<std::string, std::string>;

const std::string M = "\xAE";
const std::string Z = "\x1A";
const std::string kFms42 = std::string(78, '=') + "\r\n";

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
                   {"AREA\\FMS.DIR", kFms42 + Z}};
  Files all_present = area;
  all_present["AREA\\GONE.ZIP"] = "g";
  Files with_dir = area;
  with_dir["AREA\\DIR.TXT"] = "Earlier record";
  Files all_with_dir = all_present;
  all_with_dir["AREA\\DIR.TXT"] = "Earlier record\r\n" + Z;
  const std::vector<std::string> fms{"-A", "AREA", "-F", "AREA\\FMS.DIR", "ut"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = fms;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  const std::vector<std::string> dir{"-D", "AREA\\DIR.TXT"};
  // A thousand new entries, whose records fill pages of both files.
  Files thousand = all_with_dir;
  std::string many = "  Uploads\r\n";
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "F" + std::to_string(i) + ".ZIP";
    thousand["AREA\\" + name] = std::string(static_cast<std::size_t>(i % 7), 'f');
    many +=
        name + std::string(13 - name.size(), ' ') + "upload number " + std::to_string(i) + "\r\n";
  }
  thousand["AREA\\FILES.BBS"] = many;
  auto both = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = with(dir);
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // A steady night: the listing changes only at its end; the FMS file ends
  // in more Ctrl-Z bytes than the records need.
  Files steady = with_dir;
  std::string processed;
  for (int i = 0; i < 200; ++i) {
    processed += "OLD" + std::to_string(i) + ".ZIP    done" + M + "\r\n";
  }
  steady["AREA\\FILES.BBS"] = processed + "NEW.ZIP      New upload\r\n";
  steady["AREA\\FMS.DIR"] = kFms42 + std::string(300, Z[0]);
  return {
      {"FMS only, every file present: FILES.BBS emptied", all_present, with({})},
      {"-KEEP, a steady night", steady, both({"-K"})},
      {"FMS and DIR, every file present", all_with_dir, both({})},
      {"a file missing without -KEEP: FILES.BBS left", with_dir, both({})},
      {"-KEEP", with_dir, both({"-K"})},
      {"-KEEP -MISSING", with_dir, both({"-K", "-M"})},
      {"-KEEP, a DIR file the run creates", area, both({"-K"})},
      {"a thousand entries, -KEEP", thousand, both({"-K"})},
  };
}

void lay_out(MemoryHost& host, const Files& files) {
  host.set_now(700000000);
  for (const auto& [path, bytes] : files) host.put(path, bytes, 668355600);
}

// The board records an upload as a board does: over the Ctrl-Z that ends
// its file, putting one back, or after its last line, ending that line
// first when it lacks its line end.
bool board_writes(MemoryHost& host, const std::string& path, const std::string& line) {
  const std::string* bytes = host.get(path);
  if (bytes == nullptr) return false;
  std::size_t end = bytes->size();
  while (end > 0 && (*bytes)[end - 1] == Z[0]) --end;
  const std::string ended = end > 0 && (*bytes)[end - 1] != '\n' ? "\r\n" + line : line;
  if (end == bytes->size()) return host.append(path, ended);
  return host.write_over(path, end, ended + Z);
}

// Takes the board's line out of a directory file, where it must stand
// once, on a line of its own.
bool take_out(std::string& bytes, const std::string& line) {
  const std::size_t at = bytes.find(line);
  if (at == std::string::npos || (at > 0 && bytes[at - 1] != '\n')) return false;
  if (bytes.find(line, at + 1) != std::string::npos) return false;
  bytes.erase(at, line.size());
  return true;
}

TEST(PowerCut, EveryCutIsFinishedByTheNextRunWhateverTheDiskKept) {
  std::mt19937 random(20261223);
  std::size_t states = 0;
  std::size_t with_board_lines = 0;
  std::size_t recovery_cuts = 0;
  const std::map<std::string, std::string> board_lines{
      {"AREA/DIR.TXT", "BOARD.ZIP         9  12-23-26  the board's own upload\r\n"},
      {"AREA/FMS.DIR", "BOARD.ZIP         9  12-23-26  the board's own upload            BRD\r\n"}};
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
      for (const auto& survivor : host.survivors(256, random)) {
        ++states;
        // In every other state the board records an upload of its own
        // before the next run.
        std::map<std::string, std::string> written;
        if (states % 2 == 0) {
          for (const auto& [path, line] : board_lines) {
            if (board_writes(*survivor, path, line)) written[path] = line;
          }
          with_board_lines += !written.empty();
        }
        // In every eighth state the next run is cut off too, at a moment
        // drawn at random, and the one after it must still finish.
        MemoryHost* finisher = survivor.get();
        std::unique_ptr<MemoryHost> recut;
        if (states % 8 == 3) {
          survivor->cut_power_at(1 + static_cast<int>(random() % 12));
          try {
            testing::run(*survivor, scenario.args);
            survivor->keep_power();
          } catch (const MemoryHost::PowerCut&) {
            auto kept = survivor->survivors(1 + random() % 8, random);
            recut = std::move(kept[random() % kept.size()]);
            finisher = recut.get();
            ++recovery_cuts;
          }
        }
        const Files left = finisher->files();
        const auto next = testing::run(*finisher, scenario.args);
        Files after = finisher->files();
        const std::string where = std::string(scenario.what) + ", cut at operation " +
                                  std::to_string(cut) + " of " + std::to_string(mutations) +
                                  (recut ? ", the recovery cut off too" : "") +
                                  (written.empty() ? "" : ", the board wrote after the cut");
        for (const auto& [path, line] : written) {
          EXPECT_TRUE(take_out(after[path], line))
              << where << ": the board's line in " << path
              << " is not there once: " << ::testing::PrintToString(after[path].substr(0, 600))
              << "\nafter the cut it held "
              << ::testing::PrintToString(left.count(path) != 0 ? left.at(path).substr(0, 600)
                                                                : "");
        }
        for (const auto& [path, bytes] : after) {
          EXPECT_EQ(bytes.find('\0'), std::string::npos) << where << ": zeros in " << path;
        }
        EXPECT_TRUE(after == once || after == twice) << where;
        // A recovery cut off may have finished the first run; its next run
        // then does the night's work once more.
        if (!recut) {
          EXPECT_TRUE(after == once ? next.status == clean_status || next.status == second_status
                                    : next.status == second_status)
              << where << "\n"
              << next.out;
        }
        EXPECT_EQ(after.count("AREA/FILES.BBS.QDJ"), 0U) << where << ": the journal stayed";
        if (after != once && after != twice) {
          for (const auto& [name, bytes] : after) {
            const auto expected = once.find(name);
            if (expected == once.end() || expected->second != bytes) {
              const auto was = left.find(name);
              ADD_FAILURE() << where << ": " << name << " held after the cut "
                            << ::testing::PrintToString(
                                   was == left.end() ? "nothing" : was->second.substr(0, 600))
                            << "\nand holds " << ::testing::PrintToString(bytes.substr(0, 600))
                            << "\nwanted "
                            << ::testing::PrintToString(expected == once.end()
                                                            ? "nothing"
                                                            : expected->second.substr(0, 600));
            }
          }
          return;
        }
      }
    }
  }
  std::cout << "crash states checked: " << states << ", of them " << with_board_lines
            << " with a line the board wrote after the cut, " << recovery_cuts
            << " with the next run cut off too\n";
  EXPECT_GT(states, 5000U);
}

}  // namespace
}  // namespace quilldex

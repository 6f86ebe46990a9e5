// Power cuts and kills at every moment of a run, and the other writers
// that come after one. The host keeps only what a disk promises (see
// MemoryHost): of the writes since a file's last sync, each page may be
// kept, lost or read back as zeros, its size may reach the disk before its
// data, and a name lasts only once its directory is synced; the state
// that keeps every write is the one a kill leaves. After the cut the board
// records an upload whose record shares a prefix with the run's first one
// (none of it, a byte, two, five, all but the last, all of it), an uploader
// appends a line sharing a prefix with what the run was writing to
// FILES.BBS, another area's run records its entries into the shared files
// (itself cut off now and then), and the next run comes, cut off too now
// and then. Every state must end as the same writers would have left the
// area after one clean run: every entry recorded once and whole, every
// foreign record and line kept byte for byte, every FMS record at its
// place, FILES.BBS as that run leaves it, and no journal waiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <utility>

#include "host/memory_host.h"
#include "journal_bytes.h"
#include "program_support.h"

namespace quilldex {
namespace {

using Files = std::map<std::string, std::string>;

const std::string M = "\xAE";
const std::string Z = "\x1A";
constexpr int kWidth = 42;
const std::string kFms42 = std::string(kWidth + 36, '=') + "\r\n";

struct Scenario {
  const char* what;
  Files files;
  std::vector<std::string> args;   // the run that is cut off
  std::vector<std::string> other;  // another area's run on the same directory files
  std::string fms;                 // the directory files, as keys of the host
  std::string dir;
  std::string listing;
  // A folder where another user may put a file in the place of the run's
  // own, so that the run removes its journals there when it is done.
  const char* theirs = nullptr;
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
  auto both = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = with(dir);
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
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
  // A steady night: the listing changes only at its end; the FMS file ends
  // in more Ctrl-Z bytes than the records need.
  Files steady = with_dir;
  std::string processed;
  for (int i = 0; i < 200; ++i) {
    processed += "OLD" + std::to_string(i) + ".ZIP    done" + M + "\r\n";
  }
  steady["AREA\\FILES.BBS"] = processed + "NEW.ZIP      New upload\r\n";
  steady["AREA\\FMS.DIR"] = kFms42 + std::string(300, Z[0]);
  // Directory files that end just short of a page boundary, so that the
  // run's growth crosses it and a cut can keep the new size up to it.
  Files near_page = all_present;
  std::string board_records;
  for (int i = 0; i < 50; ++i) {
    const std::string name = "OLD" + std::to_string(i) + ".ZIP";
    board_records += name + std::string(20 - name.size(), ' ') + "1  12-23-26  " +
                     std::string(kWidth, 'o') + "BRD\r\n";
  }
  near_page["AREA\\FMS.DIR"] = kFms42 + board_records;  // 4080 bytes
  std::string dir_lines;
  while (dir_lines.size() < 4080) dir_lines += "Earlier record\r\n";
  near_page["AREA\\DIR.TXT"] = dir_lines + Z;
  // Two areas whose runs share the board's FMS and DIR files.
  Files shared{{"AREA\\FILES.BBS", "NEW.ZIP      New upload\r\nNEXT.ZIP     Next one\r\n"},
               {"AREA\\NEW.ZIP", "n"},
               {"AREA\\NEXT.ZIP", "nn"},
               {"AREA2\\FILES.BBS", "NEWS.ZIP     Shares a prefix\r\nNEW2.ZIP     Another\r\n"},
               {"AREA2\\NEWS.ZIP", "s"},
               {"AREA2\\NEW2.ZIP", "2"},
               {"BOARD\\FMS.DIR", kFms42 + Z},
               {"BOARD\\DIR.TXT", "Earlier record\r\n"}};
  const std::vector<std::string> board_files{"-F", "BOARD\\FMS.DIR", "ut", "-D", "BOARD\\DIR.TXT"};
  std::vector<std::string> first{"-A", "AREA"};
  std::vector<std::string> second{"-A", "AREA2"};
  first.insert(first.end(), board_files.begin(), board_files.end());
  second.insert(second.end(), board_files.begin(), board_files.end());
  std::vector<std::string> first_keep = first;
  first_keep.push_back("-K");
  // -NODUPES: a name the FMS file records already; and both areas listing
  // one name.
  Files recorded_before = all_with_dir;
  recorded_before["AREA\\FMS.DIR"] =
      kFms42 + "GONE.ZIP            1  12-23-26  " + std::string(kWidth, 'o') + "BRD\r\n" + Z;
  Files shared_name = shared;
  shared_name["AREA2\\FILES.BBS"] += "NEW.ZIP      The same name\r\n";
  shared_name["AREA2\\NEW.ZIP"] = "n";
  std::vector<std::string> first_nodupes = first;
  first_nodupes.push_back("-N");
  std::vector<std::string> second_nodupes = second;
  second_nodupes.push_back("-N");
  // -UNLISTED: files no entry names, beside the listed ones.
  Files unlisted = all_with_dir;
  unlisted["AREA\\EXTRA.ZIP"] = "e";
  unlisted["AREA\\ALSO.ZIP"] = "aa";
  const std::string a_fms = "AREA/FMS.DIR";
  const std::string a_dir = "AREA/DIR.TXT";
  const std::string a_list = "AREA/FILES.BBS";
  return {
      {"FMS only, every file present: FILES.BBS emptied",
       all_present,
       with({}),
       {},
       a_fms,
       "",
       a_list},
      {"-KEEP, a steady night", steady, both({"-K"}), {}, a_fms, a_dir, a_list},
      {"directory files ending short of a page boundary",
       near_page,
       both({}),
       {},
       a_fms,
       a_dir,
       a_list},
      {"FMS and DIR, every file present", all_with_dir, both({}), {}, a_fms, a_dir, a_list},
      {"-EXTENDED, -KEEP: the follow lines as extended lines",
       all_with_dir,
       both({"-E", "-K"}),
       {},
       a_fms,
       a_dir,
       a_list},
      {"a file missing without -KEEP: FILES.BBS marked",
       with_dir,
       both({}),
       {},
       a_fms,
       a_dir,
       a_list},
      {"-KEEP", with_dir, both({"-K"}), {}, a_fms, a_dir, a_list},
      {"-KEEP -MISSING", with_dir, both({"-K", "-M"}), {}, a_fms, a_dir, a_list},
      {"-KEEP, a DIR file the run creates", area, both({"-K"}), {}, a_fms, a_dir, a_list},
      {"a thousand entries, -KEEP", thousand, both({"-K"}), {}, a_fms, a_dir, a_list},
      {"two areas sharing the board's files, -KEEP", shared, first_keep, second, "BOARD/FMS.DIR",
       "BOARD/DIR.TXT", a_list},
      {"two areas sharing the board's files", shared, first, second, "BOARD/FMS.DIR",
       "BOARD/DIR.TXT", a_list},
      {"FMS and DIR, in a folder of another user's",
       all_with_dir,
       both({}),
       {},
       a_fms,
       a_dir,
       a_list,
       "AREA"},
      {"-NODUPES -KEEP, a name the FMS file records",
       recorded_before,
       both({"-K", "-N"}),
       {},
       a_fms,
       a_dir,
       a_list},
      {"-NODUPES, two areas sharing the board's files, one name in both", shared_name,
       first_nodupes, second_nodupes, "BOARD/FMS.DIR", "BOARD/DIR.TXT", a_list},
      {"-UNLISTED -KEEP, two files no entry names",
       unlisted,
       both({"-K", "-U"}),
       {},
       a_fms,
       a_dir,
       a_list},
      {"-UNLISTED, two files no entry names: FILES.BBS emptied",
       unlisted,
       both({"-U"}),
       {},
       a_fms,
       a_dir,
       a_list},
  };
}

void lay_out(MemoryHost& host, const Files& files) {
  host.set_now(700000000);
  for (const auto& [path, bytes] : files) host.put(path, bytes, 668355600);
}

// A host holding `files`, on the disk for good.
std::unique_ptr<MemoryHost> host_of(const Files& files) {
  auto host = std::make_unique<MemoryHost>();
  host->set_now(700000000);
  for (const auto& [key, bytes] : files) host->put(key, bytes, 668355600);
  return host;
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

// The lines a directory file holds, as the board reads them: CR LF lines,
// a Ctrl-Z after the last one at most. Nothing when it holds anything else.
std::optional<std::vector<std::string>> lines_of(std::string bytes) {
  if (!bytes.empty() && bytes.back() == Z[0]) bytes.pop_back();
  if (bytes.find('\0') != std::string::npos || bytes.find(Z[0]) != std::string::npos) {
    return std::nullopt;
  }
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) return std::nullopt;
    out.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

// The first record a run adds to a directory file: the first line of
// `after` past what `before` held.
std::string first_record(const std::string& before, const std::string& after) {
  std::size_t text = before.size();
  while (text > 0 && before[text - 1] == Z[0]) --text;
  std::size_t at = text;
  if (text > 0 && before[text - 1] != '\n') at += 2;
  const std::size_t end = after.find("\r\n", at);
  return end == std::string::npos ? std::string() : after.substr(at, end - at);
}

// A record of the board's, as long as `ours`, that shares its first
// `prefix` bytes (all of them for -1).
std::string sharing(const std::string& ours, int prefix, const std::string& theirs) {
  const std::size_t n = prefix < 0 ? ours.size() : std::min<std::size_t>(prefix, ours.size());
  std::string out = ours.substr(0, n);
  if (n < theirs.size()) out += theirs.substr(n);
  if (out.size() < ours.size() && !theirs.empty()) out.resize(ours.size(), '.');
  if (prefix >= 0 && static_cast<std::size_t>(prefix) == ours.size() - 1 && !out.empty()) {
    // All but its last byte: a last byte of its own.
    out.back() = out.back() == 'D' ? 'E' : 'D';
  }
  return out;
}

// What the run was writing to FILES.BBS past its old end, for an
// uploader's line to share a prefix with.
std::string listing_growth(const std::string& before, const std::string& after) {
  return after.size() > before.size() ? after.substr(before.size()) : after;
}

// The writers that come after a cut, and what they wrote.
struct Aftermath {
  std::map<std::string, std::string> board;  // a record line for each directory file
  std::string upload;                        // a line appended to FILES.BBS
  bool other_area = false;                   // the other area's run came
  bool other_cut = false;                    // and was cut off
};

// The area as the same writers leave it after one clean run: the clean
// run's end, then the board's records, the uploader's line, the other
// area's run, and `runs` runs more.
struct Reference {
  Files files;
  int status = 0;  // the last run's
};
Reference reference(const Scenario& s, const Files& once, const Aftermath& a, int runs) {
  auto host = host_of(once);
  if (s.theirs != nullptr) host->set_others_folder(s.theirs);
  for (const auto& [path, line] : a.board) board_writes(*host, path, line + "\r\n");
  if (!a.upload.empty()) host->append(s.listing, a.upload);
  if (a.other_area) testing::run(*host, s.other);
  Reference out;
  for (int i = 0; i < runs; ++i) out.status = testing::run(*host, s.args).status;
  if (a.other_area) testing::run(*host, s.other);
  out.files = host->files();
  return out;
}

// Compares a directory file with the reference: the same lines, each as
// often (the run's own records in their order), each of the width the FMS
// file holds. Returns what is wrong, or nothing.
std::string compare_directory(const std::string& got, const std::string& want, int width) {
  const auto have = lines_of(got);
  const auto expected = lines_of(want);
  if (!expected) return "the reference is broken";
  if (!have) return "it is not whole CR LF lines with at most a Ctrl-Z at the end";
  if (width > 0) {
    for (const auto& line : *have) {
      if (static_cast<int>(line.size()) != width + 36)
        return "a line stands off the records' places";
    }
  }
  auto a = *have;
  auto b = *expected;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (a != b) return "its lines are not the reference's, each as often";
  return {};
}

TEST(PowerCut, EveryCutIsFinishedWhateverTheDiskKeptAndWhoeverWroteAfter) {
  std::mt19937 random(20261224);
  std::size_t states = 0;
  std::size_t with_board = 0;
  std::size_t with_upload = 0;
  std::size_t with_other = 0;
  std::size_t next_cut = 0;
  const int prefixes[] = {0, 1, 2, 5, -2, -1};
  // The board's own records: name, size, date and description in the
  // columns a record has.
  const std::string board_start = "BOARD.ZIP           9  12-23-26  ";
  const std::string board_fms =
      board_start + "the board's own upload" + std::string(kWidth - 22, ' ') + "BRD";
  const std::string board_dir = board_start + "the board's own upload";
  for (const auto& scenario : scenarios()) {
    MemoryHost clean;
    lay_out(clean, scenario.files);
    if (scenario.theirs != nullptr) clean.set_others_folder(scenario.theirs);
    ASSERT_NE(testing::run(clean, scenario.args).status, 1) << scenario.what;
    const Files once = clean.files();
    const int mutations = clean.mutations();
    if (scenario.theirs != nullptr) {
      for (const auto& [path, bytes] : once) {
        EXPECT_FALSE(path.ends_with(".QDL")) << scenario.what << ": " << path << " left";
      }
    }
    MemoryHost untouched;
    lay_out(untouched, scenario.files);
    const Files originals = untouched.files();
    std::map<std::string, std::array<Reference, 4>> references;
    const auto key = [](std::string path) {
      for (char& c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return path;
    };
    auto original = [&](const std::string& path) {
      for (const auto& [p, bytes] : scenario.files) {
        std::string k = p;
        std::replace(k.begin(), k.end(), '\\', '/');
        if (key(k) == key(path)) return bytes;
      }
      return std::string();
    };
    const std::string first_fms =
        first_record(original(scenario.fms),
                     once.count(key(scenario.fms)) != 0 ? once.at(key(scenario.fms)) : "");
    const std::string first_dir =
        scenario.dir.empty()
            ? std::string()
            : first_record(original(scenario.dir),
                           once.count(key(scenario.dir)) != 0 ? once.at(key(scenario.dir)) : "");
    const std::string growth =
        listing_growth(original(scenario.listing), once.at(key(scenario.listing)));

    for (int cut = 1; cut <= mutations; ++cut) {
      MemoryHost host;
      lay_out(host, scenario.files);
      if (scenario.theirs != nullptr) host.set_others_folder(scenario.theirs);
      host.cut_power_at(cut);
      try {
        testing::run(host, scenario.args);
        ADD_FAILURE() << scenario.what << ": no power cut at operation " << cut;
      } catch (const MemoryHost::PowerCut&) {
      }
      auto kept_states = host.survivors(160, random);
      for (auto& survivor : kept_states) {
        ++states;
        Aftermath after_cut;
        const Files left = survivor->files();
        // The board, in two states of three, with a record sharing a
        // prefix with the run's first.
        if (states % 3 != 0) {
          const int prefix = prefixes[(states / 3) % std::size(prefixes)];
          const auto pick = [&](const std::string& ours, const std::string& theirs) {
            return sharing(ours, prefix == -2 ? static_cast<int>(ours.size()) - 1 : prefix, theirs);
          };
          if (!first_fms.empty()) after_cut.board[key(scenario.fms)] = pick(first_fms, board_fms);
          if (!first_dir.empty()) after_cut.board[key(scenario.dir)] = pick(first_dir, board_dir);
          for (const auto& [path, line] : after_cut.board)
            board_writes(*survivor, path, line + "\r\n");
          ++with_board;
        }
        // An uploader, in one state of five, with a line sharing a prefix
        // with the listing's new bytes.
        if (states % 5 == 1) {
          const std::size_t n = std::min<std::size_t>(growth.size(), (states / 5) % 7);
          after_cut.upload = growth.substr(0, n) + "7.ZIP   new upload\r\n";
          survivor->append(scenario.listing, after_cut.upload);
          ++with_upload;
        }
        // Another area's run on the shared files, cut off now and then:
        // it finishes what this one left before it adds its own.
        if (!scenario.other.empty() && states % 4 != 0) {
          after_cut.other_area = true;
          ++with_other;
          if (states % 8 == 6) {
            survivor->cut_power_at(1 + static_cast<int>(random() % 40));
            try {
              testing::run(*survivor, scenario.other);
              survivor->keep_power();
            } catch (const MemoryHost::PowerCut&) {
              after_cut.other_cut = true;
            }
          } else {
            testing::run(*survivor, scenario.other);
          }
        }
        std::unique_ptr<MemoryHost> state = std::move(survivor);
        if (after_cut.other_cut) {
          auto kept = state->survivors(4, random);
          state = std::move(kept[random() % kept.size()]);
          testing::run(*state, scenario.other);
        }
        // The next run, cut off too in one state of seven.
        bool recut = false;
        if (states % 7 == 3) {
          state->cut_power_at(1 + static_cast<int>(random() % 30));
          try {
            testing::run(*state, scenario.args);
            state->keep_power();
          } catch (const MemoryHost::PowerCut&) {
            auto kept = state->survivors(4, random);
            state = std::move(kept[random() % kept.size()]);
            recut = true;
            ++next_cut;
          }
        }
        const auto next = testing::run(*state, scenario.args);
        // The other area's next run, which finishes its own journal where
        // a cut-off brought it back.
        if (after_cut.other_area) testing::run(*state, scenario.other);
        const Files after = state->files();
        const std::string where =
            std::string(scenario.what) + ", cut at operation " + std::to_string(cut) + " of " +
            std::to_string(mutations) + (after_cut.board.empty() ? "" : ", the board wrote") +
            (after_cut.upload.empty() ? "" : ", an uploader appended") +
            (after_cut.other_area ? ", the other area ran" : "") +
            (after_cut.other_cut ? " (cut off)" : "") + (recut ? ", the next run cut off" : "");
        // The reference runs once, or twice where a cut-off next run may
        // have done the night's work first: a second run records nothing
        // twice, also after a missing file without -KEEP. A run cut off before its commit
        // changed nothing: the area is then as if it had never run.
        std::string wrong;
        const Reference* want = nullptr;
        // The references depend on what came after the cut alone.
        std::string which = after_cut.upload + (after_cut.other_area ? "+other" : "");
        for (const auto& [path, line] : after_cut.board) which += "|" + path + "|" + line;
        auto cached = references.find(which);
        if (cached == references.end()) {
          cached =
              references
                  .emplace(which,
                           std::array<Reference, 4>{reference(scenario, once, after_cut, 1),
                                                    reference(scenario, once, after_cut, 2),
                                                    reference(scenario, originals, after_cut, 1),
                                                    reference(scenario, originals, after_cut, 2)})
                  .first;
        }
        const auto& [one, two, never, never_two] = cached->second;
        for (const Reference* candidate : {&one, &two, &never, &never_two}) {
          if (!recut && (candidate == &two || candidate == &never_two)) continue;
          wrong.clear();
          for (const auto& [name, bytes] : candidate->files) {
            const auto got = after.find(name);
            const bool directory = name == key(scenario.fms) || name == key(scenario.dir);
            if (got == after.end()) {
              wrong = name + " is gone";
            } else if (name.ends_with(".QDL")) {
              if (testing::journal_holds_plan(got->second)) wrong = name + " still holds a journal";
            } else if (directory) {
              const std::string why =
                  compare_directory(got->second, bytes, name == key(scenario.fms) ? kWidth : 0);
              if (!why.empty()) wrong = name + ": " + why;
            } else if (got->second != bytes) {
              wrong = name + " is not as the reference leaves it";
            }
            if (!wrong.empty()) break;
          }
          for (const auto& [name, bytes] : after) {
            if (wrong.empty() && candidate->files.count(name) == 0 &&
                !(name.ends_with(".QDL") && !testing::journal_holds_plan(bytes))) {
              wrong = name + " was left behind";
            }
          }
          if (wrong.empty() && !recut && (candidate == &one || candidate == &never) &&
              next.status != candidate->status) {
            wrong = "the next run ended with " + std::to_string(next.status) + ", not " +
                    std::to_string(candidate->status);
          }
          if (wrong.empty()) {
            want = candidate;
            break;
          }
          if (candidate == &one) want = &one;
        }
        if (!wrong.empty() || want == nullptr) {
          // Shown against the one-run reference, from where they differ.
          const auto shown = [](const std::string& bytes, std::size_t from) {
            return ::testing::PrintToString(bytes.substr(std::min(from, bytes.size()), 500));
          };
          ADD_FAILURE() << where << ": " << wrong << "\n" << next.out;
          for (const auto& [name, bytes] : one.files) {
            const auto got = after.find(name);
            if (got != after.end() && got->second == bytes) continue;
            const auto was = left.find(name);
            const std::string& have = got == after.end() ? std::string() : got->second;
            const std::size_t from = static_cast<std::size_t>(
                std::mismatch(
                    have.begin(),
                    have.begin() + static_cast<std::ptrdiff_t>(std::min(have.size(), bytes.size())),
                    bytes.begin())
                    .first -
                have.begin());
            const std::size_t at = from > 100 ? from - 100 : 0;
            std::cout << name << " from byte " << at << ": after the cut "
                      << shown(was == left.end() ? std::string() : was->second, at) << "\nnow "
                      << shown(have, at) << "\nwanted " << shown(bytes, at) << "\n";
          }
          return;
        }
      }
    }
  }
  std::cout << "crash states checked: " << states << "; after the cut the board wrote in "
            << with_board << ", an uploader appended in " << with_upload
            << ", another area's run came in " << with_other << ", and the next run was cut off in "
            << next_cut << "\n";
  EXPECT_GT(states, 5000U);
}

// How often a directory file holds a record of `name`.
int records_of(const std::string& bytes, const std::string& name) {
  int n = 0;
  for (std::size_t at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1)) {
    n += at == 0 || bytes[at - 1] == '\n';
  }
  return n;
}

// The run that an appending uploader and the live writers meet: the
// area's entries into both its directory files.
const std::vector<std::string> kRunArgs{"-A", "AREA", "-F",           "AREA\\FMS.DIR",
                                        "ut", "-D",   "AREA\\DIR.TXT"};

// An upload of the board's, `name`, as it records it: an FMS record of the
// area's width, or a DIR record.
std::string board_record(const std::string& name, bool fms) {
  return name + std::string(20 - name.size(), ' ') + "9  12-23-26  the board's own upload" +
         (fms ? std::string(kWidth - 22, ' ') + "BRD" : "") + "\r\n";
}
const std::string kBoardFms = board_record("BOARD.ZIP", true);
const std::string kBoardDir = board_record("BOARD.ZIP", false);

// An area of two new uploads, NEW.ZIP and NEXT.ZIP, whose FMS file holds
// its first line and whose DIR file an earlier record, each followed by
// `ending`.
Files two_uploads(const std::string& ending) {
  return {{"AREA\\FILES.BBS", "NEW.ZIP      New upload\r\nNEXT.ZIP     Next one\r\n"},
          {"AREA\\NEW.ZIP", "n"},
          {"AREA\\NEXT.ZIP", "nn"},
          {"AREA\\FMS.DIR", kFms42 + ending},
          {"AREA\\DIR.TXT", "Earlier record\r\n" + ending}};
}

// A run with `args` on `files`, left to end: how many operations it made
// on the host, and its status.
struct CleanRun {
  int operations = 0;
  int mutations = 0;
  int status = 0;
};
CleanRun clean_run(const Files& files, const std::vector<std::string>& args) {
  MemoryHost clean;
  lay_out(clean, files);
  CleanRun out;
  clean.before_operation = [&] { ++out.operations; };
  out.status = testing::run(clean, args).status;
  clean.before_operation = nullptr;
  out.mutations = clean.mutations();
  return out;
}

// The state a kill of `host` leaves: every write kept, as the survivor
// that holds what the host holds now.
std::unique_ptr<MemoryHost> killed_state(const MemoryHost& host, std::mt19937& random) {
  const Files killed = host.files();
  for (auto& state : host.survivors(2, random)) {
    if (state->files() == killed) return std::move(state);
  }
  return nullptr;
}

// Runs `args` on `host` until the kill set on it: true once killed, its
// writer gone with it; false when the run ended first.
bool killed_in_run(MemoryHost& host, const std::vector<std::string>& args) {
  try {
    testing::run(host, args);
    return false;
  } catch (const MemoryHost::PowerCut&) {
    host.before_operation = nullptr;
    return true;
  }
}

// A run with kRunArgs on `host`, laid out as `files`, with `writer`
// called before each of the run's operations with that operation's
// number, from 1.
testing::RunResult run_beside(MemoryHost& host, const Files& files,
                              const std::function<void(int)>& writer) {
  lay_out(host, files);
  int op = 0;
  host.before_operation = [&] { writer(++op); };
  auto result = testing::run(host, kRunArgs);
  host.before_operation = nullptr;
  return result;
}

// Lines an uploader appends to FILES.BBS while the commit goes on, at each
// moment of the run, the power cut then or a few operations later, and the
// next night's run. The uploader syncs its line, so what the disk keeps of
// it is known. Every such line ends recorded once (gone from FILES.BBS, or
// kept marked under -KEEP) or still listed as it came; only a line written
// in the very instant before the run cuts FILES.BBS may be lost, as no
// program can guard against a writer that takes no lock.
TEST(PowerCut, LinesAppendedWhileTheCommitGoesOnAreRecordedOnceOrStillListed) {
  std::string processed;
  for (int i = 0; i < 40; ++i) processed += "OLD" + std::to_string(i) + ".ZIP    done" + M + "\r\n";
  const Files base{{"AREA\\NEW.ZIP", "n"},
                   {"AREA\\U1.ZIP", "u"},
                   {"AREA\\U2.ZIP", "uu"},
                   {"AREA\\FMS.DIR", kFms42 + Z},
                   {"AREA\\DIR.TXT", "Earlier record\r\n"}};
  const struct {
    const char* what;
    std::string listing;
    std::vector<std::string> extra;
  } cases[] = {
      // The appended lines move down in place of the processed ones.
      {"emptied, a long listing", processed + "NEW.ZIP      New upload\r\n", {}},
      // Too long to fit in the listing's old bytes: a new plan takes them.
      {"emptied, a short listing", "NEW.ZIP      N\r\n", {}},
      {"-KEEP", processed + "NEW.ZIP      New upload\r\n", {"-K"}},
      {"-KEEP -MISSING, a missing entry's lines removed",
       "GONE.ZIP     Gone\r\nNEW.ZIP      New upload\r\n",
       {"-K", "-M"}},
  };
  const std::string lines[] = {"U1.ZIP       late upload\r\n", "U2.ZIP       later upload\r\n"};
  std::mt19937 random(20261225);
  std::size_t states = 0;
  std::size_t lost = 0;
  for (const auto& c : cases) {
    Files files = base;
    files["AREA\\FILES.BBS"] = c.listing;
    std::vector<std::string> run_args = kRunArgs;
    run_args.insert(run_args.end(), c.extra.begin(), c.extra.end());
    const bool keep = !c.extra.empty();
    const int operations = clean_run(files, run_args).operations;
    for (int at = 1; at <= operations; ++at) {
      for (const int later : {-1, 0, 1, 2, 4, 8}) {
        MemoryHost host;
        lay_out(host, files);
        int op = 0;
        std::size_t appended = 0;
        std::size_t watched = 0;  // the listing's size just after an append
        std::set<std::string> may_be_lost;
        host.before_operation = [&] {
          ++op;
          const std::string* listing = host.get("AREA/FILES.BBS");
          if (watched > 0 && listing != nullptr && listing->size() < watched) {
            may_be_lost.insert(lines[appended - 1]);  // cut right after it came
          }
          watched = 0;
          if ((op == at || op == at + 3) && appended < std::size(lines)) {
            host.append_synced("AREA/FILES.BBS", lines[appended++]);
            watched = host.get("AREA/FILES.BBS")->size();
          }
        };
        if (later >= 0) host.cut_power_at(at + later);
        std::vector<std::unique_ptr<MemoryHost>> kept;
        try {
          testing::run(host, run_args);
          host.keep_power();
        } catch (const MemoryHost::PowerCut&) {
          kept = host.survivors(6, random);
        }
        host.before_operation = nullptr;
        if (kept.empty()) {
          auto whole = std::make_unique<MemoryHost>();
          lay_out(*whole, host.files());
          kept.push_back(std::move(whole));
        }
        for (auto& state : kept) {
          ++states;
          state->before_operation = nullptr;
          const int status = testing::run(*state, run_args).status;
          const Files after = state->files();
          const std::string where = std::string(c.what) + ", lines appended before operation " +
                                    std::to_string(at) +
                                    (later < 0 ? "" : ", cut " + std::to_string(later) + " later");
          EXPECT_NE(status, 1) << where;
          const std::string& listing = after.at("AREA/FILES.BBS");
          const std::string& dir = after.at("AREA/DIR.TXT");
          const std::string& fms = after.at("AREA/FMS.DIR");
          EXPECT_EQ(listing.find('\0'), std::string::npos) << where;
          EXPECT_EQ(compare_directory(fms, fms, kWidth), "") << where;
          EXPECT_EQ(records_of(dir, "NEW.ZIP "), 1) << where;
          for (std::size_t i = 0; i < appended; ++i) {
            const std::string& line = lines[i];
            const std::string name = line.substr(0, line.find(' ') + 1);
            const int times = records_of(dir, name);
            EXPECT_EQ(records_of(fms, name), times) << where << ": " << name;
            const std::string marked = line.substr(0, line.size() - 2) + M + "\r\n";
            const bool listed = listing.find(line) != std::string::npos;
            const bool marked_listed = listing.find(marked) != std::string::npos;
            if (times == 0 && !listed && may_be_lost.count(line) != 0) {
              ++lost;
              continue;
            }
            EXPECT_LE(times, 1) << where << ": " << name << " recorded twice";
            EXPECT_EQ(listed, times == 0) << where << ": " << name << "\n" << listing;
            EXPECT_EQ(marked_listed, keep && times == 1) << where << ": " << name;
          }
          EXPECT_EQ(testing::journals_holding_plans(after), "") << where;
          if (::testing::Test::HasFailure()) return;
        }
      }
    }
  }
  std::cout << "states with lines appended during the commit: " << states << ", " << lost
            << " lines cut in the instant they came\n";
  EXPECT_GT(states, 1000U);
}

// A run empties its journals where they are, without a sync, and the next
// night's run writes its own over them. Cut anywhere in that second night,
// whatever the disk kept of both nights' unsynced writes, the first night's
// plans never come back: each upload is in each directory file once, and
// the listing ends as after the two nights.
TEST(PowerCut, AJournalEmptiedInPlaceNeverBringsBackTheNightBefore) {
  for (const bool keep : {false, true}) {
    auto night_args = kRunArgs;
    if (keep) night_args.push_back("-K");
    // The first night, then the second night's upload.
    const auto two_nights = [&](MemoryHost& host) {
      lay_out(host, {{"AREA\\ONE.ZIP", "1"},
                     {"AREA\\FILES.BBS", "ONE.ZIP      the first night\r\n"},
                     {"AREA\\FMS.DIR", kFms42 + Z},
                     {"AREA\\DIR.TXT", ""}});
      EXPECT_EQ(testing::run(host, night_args).status, 0);
      host.put("AREA\\TWO.ZIP", "22", 668355600);
      host.append("AREA\\FILES.BBS", "TWO.ZIP      the second night\r\n");
    };
    MemoryHost clean;
    two_nights(clean);
    const std::string* emptied = clean.get("AREA\\FMS.DIR.QDL");
    ASSERT_TRUE(emptied != nullptr && !emptied->empty()) << "the journal was not emptied in place";
    const int before = clean.mutations();
    ASSERT_EQ(testing::run(clean, night_args).status, 0);
    const int mutations = clean.mutations() - before;
    const std::string listing = *clean.get("AREA\\FILES.BBS");
    std::mt19937 random(keep ? 2 : 1);
    std::size_t states = 0;
    for (int cut = 1; cut <= mutations; ++cut) {
      MemoryHost host;
      two_nights(host);
      host.cut_power_at(cut);
      try {
        testing::run(host, night_args);
      } catch (const MemoryHost::PowerCut&) {
      }
      for (auto& state : host.survivors(40, random)) {
        ++states;
        const std::string where = std::string(keep ? "-KEEP" : "no -KEEP") + ", cut at " +
                                  std::to_string(cut) + " of " + std::to_string(mutations);
        EXPECT_NE(testing::run(*state, night_args).status, 1) << where;
        const Files after = state->files();
        for (const char* file : {"AREA/FMS.DIR", "AREA/DIR.TXT"}) {
          EXPECT_EQ(records_of(after.at(file), "ONE.ZIP"), 1) << where << ": " << file;
          EXPECT_EQ(records_of(after.at(file), "TWO.ZIP"), 1) << where << ": " << file;
        }
        EXPECT_EQ(after.at("AREA/FILES.BBS"), listing) << where;
        EXPECT_EQ(testing::journals_holding_plans(after), "") << where;
        if (::testing::Test::HasFailure()) return;
      }
    }
    EXPECT_GT(states, 100U);
  }
}

// A board that takes no lock appends a record to the FMS and the DIR file
// with O_APPEND at each moment of a run, once, at two or three moments in
// a row, or at every moment from then on: the run plans behind what it
// finds and goes on. No run fails, every
// record of the board's and of the run's is there once and whole, and
// every FMS record stands at its place.
TEST(LiveWriters, ABoardAppendingWithoutALockAtAnyMomentIsPlannedBehind) {
  const Files files = two_uploads("");
  const CleanRun clean = clean_run(files, kRunArgs);
  ASSERT_EQ(clean.status, 0);
  std::size_t runs = 0;
  for (int at = 1; at <= clean.operations; ++at) {
    for (const int times : {1, 2, 3, 1000}) {
      MemoryHost host;
      int appended = 0;
      const auto result = run_beside(host, files, [&](int op) {
        if (op >= at && appended < times) {
          ++appended;
          host.append("AREA/FMS.DIR", kBoardFms);
          host.append("AREA/DIR.TXT", kBoardDir);
        }
      });
      ++runs;
      const std::string where = "the board appended " + std::to_string(appended) +
                                " times from operation " + std::to_string(at);
      EXPECT_EQ(result.status, 0) << where << "\n" << result.out;
      const Files after = host.files();
      const std::string& fms = after.at("AREA/FMS.DIR");
      const std::string& dir = after.at("AREA/DIR.TXT");
      EXPECT_EQ(compare_directory(fms, fms, kWidth), "") << where << "\n" << fms;
      EXPECT_TRUE(lines_of(dir).has_value()) << where << "\n" << dir;
      EXPECT_EQ(records_of(fms, "BOARD.ZIP "), appended) << where;
      EXPECT_EQ(records_of(dir, "BOARD.ZIP "), appended) << where << "\n"
                                                         << ::testing::PrintToString(dir);
      EXPECT_EQ(static_cast<int>(std::count(fms.begin(), fms.end(), '\n')) - 1,
                records_of(fms, "BOARD.ZIP ") + 2)
          << where;
      for (const char* name : {"NEW.ZIP ", "NEXT.ZIP "}) {
        EXPECT_EQ(records_of(fms, name), 1) << where << ": " << name;
        EXPECT_EQ(records_of(dir, name), 1) << where << ": " << name;
      }
      EXPECT_EQ(testing::journals_holding_plans(after), "") << where;
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::cout << "runs with a board appending without a lock: " << runs << "\n";
  EXPECT_GT(runs, 50U);
}

// A growth longer than a block of the run's (a thousand records, 80 KB)
// beside the same board, appending from a moment of the run on at every
// moment: the run grows the file by one append that lands after the
// board's records, never in place where the board's records then stand
// in the growth, with zeros around them.
TEST(LiveWriters, ALongGrowthBesideABoardAppendingAtEveryMomentIsPlannedBehind) {
  std::string listing;
  for (int i = 0; i < 1000; ++i) listing += "A.ZIP        upload " + std::to_string(i) + "\r\n";
  const Files files{{"AREA\\FILES.BBS", listing},
                    {"AREA\\A.ZIP", "a"},
                    {"AREA\\FMS.DIR", kFms42},
                    {"AREA\\DIR.TXT", "Earlier record\r\n"}};
  const CleanRun clean = clean_run(files, kRunArgs);
  ASSERT_EQ(clean.status, 0);
  std::size_t runs = 0;
  // The commit's moments are the run's last few hundred operations.
  for (int at = std::max(1, clean.operations - 400); at <= clean.operations; at += 3) {
    MemoryHost host;
    int appended = 0;
    const auto result = run_beside(host, files, [&](int op) {
      if (op >= at) {
        ++appended;
        host.append("AREA/FMS.DIR", kBoardFms);
        host.append("AREA/DIR.TXT", kBoardDir);
      }
    });
    ++runs;
    const std::string where = "the board appending from operation " + std::to_string(at);
    EXPECT_EQ(result.status, 0) << where << "\n" << result.out;
    const Files after = host.files();
    for (const char* file : {"AREA/FMS.DIR", "AREA/DIR.TXT"}) {
      const std::string& bytes = after.at(file);
      EXPECT_EQ(bytes.find('\0'), std::string::npos) << where << ": " << file;
      EXPECT_EQ(records_of(bytes, "BOARD.ZIP "), appended) << where << ": " << file;
      EXPECT_EQ(records_of(bytes, "A.ZIP "), 1000) << where << ": " << file;
    }
    EXPECT_EQ(compare_directory(after.at("AREA/FMS.DIR"), after.at("AREA/FMS.DIR"), kWidth), "")
        << where;
    if (::testing::Test::HasFailure()) return;
  }
  std::cout << "runs of a long growth beside a board appending at every moment: " << runs << "\n";
  EXPECT_GT(runs, 50U);
}

// A run recording a hundred uploads (8 KB of records, more than a page)
// killed at each moment, a kill in the middle of the growth's append
// keeping what was copied of it before its source crossed a page of
// memory; then a board that takes no lock appends a record after the
// zeros the kill left, and the next run finishes the commit: the board's
// record is there once and whole, each of the run's once and in place,
// and no zero is left. Zeros that ended within a page of the file, the
// board's record after them in the same page, were taken for the growth
// and written over.
TEST(LiveWriters, ABoardAppendingAfterARunKilledInItsGrowthKeepsItsRecord) {
  std::string listing;
  for (int i = 0; i < 100; ++i) listing += "A.ZIP        upload " + std::to_string(i) + "\r\n";
  const Files files{{"AREA\\FILES.BBS", listing},
                    {"AREA\\A.ZIP", "a"},
                    {"AREA\\FMS.DIR", kFms42},
                    {"AREA\\DIR.TXT", "Earlier record\r\n"}};
  const CleanRun clean = clean_run(files, kRunArgs);
  ASSERT_EQ(clean.status, 0);
  const int mutations = clean.mutations;
  std::mt19937 random(20261226);
  std::size_t states = 0;
  for (int cut = 1; cut <= mutations; ++cut) {
    MemoryHost host;
    lay_out(host, files);
    host.cut_power_at(cut);
    if (!killed_in_run(host, kRunArgs)) continue;  // done before the kill
    const auto next = killed_state(host, random);
    ASSERT_NE(next, nullptr);
    {
      ++states;
      next->append("AREA/FMS.DIR", kBoardFms);
      next->append("AREA/DIR.TXT", kBoardDir);
      const auto result = testing::run(*next, kRunArgs);
      const std::string where = "the run killed at mutation " + std::to_string(cut);
      EXPECT_NE(result.status, 1) << where << "\n" << result.out;
      const Files after = next->files();
      for (const char* file : {"AREA/FMS.DIR", "AREA/DIR.TXT"}) {
        const std::string& bytes = after.at(file);
        EXPECT_EQ(bytes.find('\0'), std::string::npos) << where << ": " << file;
        EXPECT_EQ(records_of(bytes, "BOARD.ZIP "), 1) << where << ": " << file;
        EXPECT_EQ(records_of(bytes, "A.ZIP "), 100) << where << ": " << file;
      }
      EXPECT_EQ(compare_directory(after.at("AREA/FMS.DIR"), after.at("AREA/FMS.DIR"), kWidth), "")
          << where;
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::cout << "runs killed in a long growth, a board appending after: " << states << "\n";
  EXPECT_GT(states, 20U);
}

// An uploader appending a line to FILES.BBS at every moment of a run from
// one moment on, `lines` lines; `the_bound`: at every moment until the run
// ends, more than a run takes along. Then the next run, alone.
struct UploaderRun {
  testing::RunResult result;
  testing::RunResult next;
  Files after;
  std::vector<std::string> appended;
  std::set<std::string> may_be_lost;  // cut off in the instant it came
  std::size_t journal_peak = 0;       // the area journal's largest size during the run
  std::size_t journal_growths = 0;    // the moments at which it had grown since the last
};
UploaderRun run_beside_uploader(const Files& files, const std::vector<std::string>& args, int at,
                                int lines) {
  UploaderRun out;
  MemoryHost host;
  lay_out(host, files);
  int op = 0;
  std::size_t watched = 0;  // the listing's size just after an append
  host.before_operation = [&] {
    const std::string* listing = host.get("AREA/FILES.BBS");
    if (watched > 0 && listing != nullptr && listing->size() < watched) {
      out.may_be_lost.insert(out.appended.back());
    }
    watched = 0;
    if (++op >= at && std::cmp_less(out.appended.size(), lines)) {
      const std::string name = "U" + std::to_string(out.appended.size()) + ".ZIP";
      out.appended.push_back(name + std::string(13 - name.size(), ' ') + "late upload\r\n");
      host.append("AREA/FILES.BBS", out.appended.back());
      watched = host.get("AREA/FILES.BBS")->size();
    }
  };
  out.result = testing::run(host, args);
  host.before_operation = nullptr;
  out.next = testing::run(host, args);
  out.after = host.files();
  return out;
}

// The same uploader, from the first moment `from` says yes on, `batch`
// lines at every moment until the run ends or `lines` lines, each with a
// description of `length` bytes.
UploaderRun run_beside_uploader_from(const Files& files, const std::vector<std::string>& args,
                                     const std::function<bool(const MemoryHost&)>& from, int batch,
                                     int lines, std::size_t length) {
  UploaderRun out;
  MemoryHost host;
  lay_out(host, files);
  bool on = false;
  std::size_t watched = 0;  // the listing's size just after an append
  std::size_t journal_size = 0;
  host.before_operation = [&] {
    const std::string* listing = host.get("AREA/FILES.BBS");
    if (watched > 0 && listing != nullptr && listing->size() < watched) {
      out.may_be_lost.insert(out.appended.back());
    }
    watched = 0;
    if (const std::string* journal = host.get("AREA/FILES.BBS.QDL")) {
      out.journal_growths += journal->size() > journal_size ? 1 : 0;
      journal_size = journal->size();
      out.journal_peak = std::max(out.journal_peak, journal_size);
    }
    on = on || from(host);
    if (on && std::cmp_less(out.appended.size(), lines)) {
      std::string bytes;
      for (int i = 0; i < batch; ++i) {
        const std::string name = "U" + std::to_string(out.appended.size()) + ".ZIP";
        std::string description = "late upload";
        description.resize(length, '.');
        out.appended.push_back(name + std::string(13 - name.size(), ' ') + description + "\r\n");
        bytes += out.appended.back();
      }
      host.append("AREA/FILES.BBS", bytes);
      watched = host.get("AREA/FILES.BBS")->size();
    }
  };
  out.result = testing::run(host, args);
  host.before_operation = nullptr;
  out.next = testing::run(host, args);
  out.after = host.files();
  return out;
}

// Every line the uploader appended is recorded once in both directory
// files (gone from FILES.BBS, or kept there marked under -KEEP) or still
// listed as it came, but for one cut off in the instant it came; nothing
// else is lost, no zero is left and no journal waits. Returns what is
// wrong, or nothing.
std::string check_uploader_lines(const UploaderRun& run, bool keep) {
  const std::string& listing = run.after.at("AREA/FILES.BBS");
  const std::string& dir = run.after.at("AREA/DIR.TXT");
  const std::string& fms = run.after.at("AREA/FMS.DIR");
  if (listing.find('\0') != std::string::npos) return "a zero in FILES.BBS";
  if (records_of(dir, "NEW.ZIP ") != 1 || records_of(fms, "NEW.ZIP ") != 1) {
    return "NEW.ZIP not recorded once";
  }
  if (const std::string wrong = compare_directory(fms, fms, kWidth); !wrong.empty()) return wrong;
  for (const std::string& line : run.appended) {
    const std::string name = line.substr(0, line.find(' ') + 1);
    const int times = records_of(dir, name);
    const std::string marked = line.substr(0, line.size() - 2) + M + "\r\n";
    const bool listed = listing.find(line) != std::string::npos;
    const bool marked_listed = listing.find(marked) != std::string::npos;
    if (times == 0 && !listed && run.may_be_lost.contains(line)) continue;
    if (records_of(fms, name) != times || times > 1 || listed != (times == 0) ||
        marked_listed != (keep && times == 1)) {
      return name + "recorded " + std::to_string(times) + " times, listed " +
             std::to_string(static_cast<int>(listed)) + ", marked " +
             std::to_string(static_cast<int>(marked_listed));
    }
  }
  return testing::journals_holding_plans(run.after);
}

// An uploader appends a line to FILES.BBS at every moment of a run from a
// moment on, for a few hundred moments: more lines than move down in place
// of those the run takes out, and at every moment of the rounds in which
// the run takes them into new versions of its plan, before the first
// phase and after it. The run takes them along until the uploader stops,
// and ends well; every line is recorded once or still listed.
TEST(LiveWriters, AnUploaderAppendingAtEveryMomentOfTheCommitIsTakenAlong) {
  std::string processed;
  for (int i = 0; i < 40; ++i) processed += "OLD" + std::to_string(i) + ".ZIP    done" + M + "\r\n";
  const struct {
    const char* what;
    std::string listing;
    std::vector<std::string> extra;
  } cases[] = {
      // Room for no line of the uploader's in the processed bytes.
      {"emptied, a short listing", "NEW.ZIP      N\r\n", {}},
      // Room for some thirty of them.
      {"emptied, a long listing", processed + "NEW.ZIP      New upload\r\n", {}},
      {"-KEEP", processed + "NEW.ZIP      New upload\r\n", {"-K"}},
  };
  std::size_t runs = 0;
  for (const auto& c : cases) {
    Files files{{"AREA\\NEW.ZIP", "n"},
                {"AREA\\FMS.DIR", kFms42 + Z},
                {"AREA\\DIR.TXT", "Earlier record\r\n"},
                {"AREA\\FILES.BBS", c.listing}};
    for (int i = 0; i < 600; ++i) files["AREA\\U" + std::to_string(i) + ".ZIP"] = "u";
    std::vector<std::string> args = kRunArgs;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const CleanRun clean = clean_run(files, args);
    ASSERT_EQ(clean.status, 0) << c.what;
    for (int at = 1; at <= clean.operations; ++at) {
      const UploaderRun run = run_beside_uploader(files, args, at, 600);
      ++runs;
      const std::string where =
          std::string(c.what) + ", the uploader appending from operation " + std::to_string(at);
      EXPECT_EQ(run.result.status, 0) << where << "\n" << run.result.out;
      EXPECT_EQ(check_uploader_lines(run, !c.extra.empty()), "") << where;
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::cout << "runs beside an uploader appending at every moment: " << runs << "\n";
  EXPECT_GT(runs, 100U);
}

// An area of 60 new uploads, NEW.ZIP first, after entries recorded
// before, the last of them padded so that FILES.BBS is `size` bytes long
// (none when 0).
Files sixty_uploads(std::size_t size) {
  Files files{{"AREA\\NEW.ZIP", "n"},
              {"AREA\\FMS.DIR", kFms42 + Z},
              {"AREA\\DIR.TXT", "Earlier record\r\n"},
              {"AREA\\U0.ZIP", "u"},
              {"AREA\\U1.ZIP", "uu"}};
  std::string fresh = "NEW.ZIP      New upload\r\n";
  for (int i = 0; i < 59; ++i) {
    const std::string name = "N" + std::to_string(i) + ".ZIP";
    files["AREA\\" + name] = "x";
    fresh += name + std::string(13 - name.size(), ' ') + "another upload\r\n";
  }
  std::string listing;
  for (int i = 0; listing.size() + fresh.size() + 40 < size; ++i) {
    listing += "OLD" + std::to_string(i) + ".ZIP    done" + M + "\r\n";
  }
  if (listing.size() + fresh.size() < size) {
    listing +=
        "OLD.ZIP      " + std::string(size - listing.size() - fresh.size() - 16, '.') + M + "\r\n";
  }
  files["AREA\\FILES.BBS"] = listing + fresh;
  return files;
}

// Growths of FILES.BBS under -KEEP: within a page of the file, and
// across one (ending 40 bytes before a page, before the line).
const std::vector<std::pair<const char*, std::size_t>> kSixtyUploads{
    {"a growth within a page", 0}, {"a growth across a page", 4056}};

// An uploader appending one line at each of a few moments of a run, and
// the next run, alone; `zeros`: whether FILES.BBS held a zero byte once
// the first run was over.
struct MomentsRun {
  UploaderRun run;
  bool zeros = false;
};
MomentsRun run_beside_uploader_at(const Files& files, const std::vector<std::string>& args,
                                  const std::set<int>& moments) {
  MomentsRun out;
  MemoryHost host;
  lay_out(host, files);
  int op = 0;
  std::size_t watched = 0;  // the listing's size just after an append
  host.before_operation = [&] {
    const std::string* listing = host.get("AREA/FILES.BBS");
    if (watched > 0 && listing != nullptr && listing->size() < watched) {
      out.run.may_be_lost.insert(out.run.appended.back());
    }
    watched = 0;
    if (moments.contains(++op)) {
      const std::string name = "U" + std::to_string(out.run.appended.size()) + ".ZIP";
      out.run.appended.push_back(name + std::string(13 - name.size(), ' ') + "late upload\r\n");
      host.append("AREA/FILES.BBS", out.run.appended.back());
      watched = host.get("AREA/FILES.BBS")->size();
    }
  };
  out.run.result = testing::run(host, args);
  host.before_operation = nullptr;
  out.zeros = host.files().at("AREA/FILES.BBS").find('\0') != std::string::npos;
  out.run.next = testing::run(host, args);
  out.run.after = host.files();
  return out;
}

// Under -KEEP the new listing is longer than the old one: its first phase
// grows FILES.BBS by as many zeros as it grows. An uploader appending a
// line just before that growth and another just after (one, two or three
// operations apart), at every moment of the run: the growth's zeros never
// stay between the two lines, in FILES.BBS or in the next run's; the run
// ends well, and every line is recorded once or still listed.
TEST(LiveWriters, AnUploaderAppendingAroundAGrowthOfFilesBbsLeavesNoZeros) {
  std::size_t runs = 0;
  for (const auto& [what, size] : kSixtyUploads) {
    const Files files = sixty_uploads(size);
    std::vector<std::string> args = kRunArgs;
    args.emplace_back("-K");
    const CleanRun clean = clean_run(files, args);
    ASSERT_EQ(clean.status, 0) << what;
    ASSERT_TRUE(size == 0 || files.at("AREA\\FILES.BBS").size() == size) << what;
    for (int at = 1; at <= clean.operations; ++at) {
      for (int apart = 1; apart <= 3; ++apart) {
        const MomentsRun moments = run_beside_uploader_at(files, args, {at, at + apart});
        const UploaderRun& run = moments.run;
        ++runs;
        const std::string where = std::string(what) + ", lines appended at operations " +
                                  std::to_string(at) + " and " + std::to_string(at + apart);
        EXPECT_EQ(run.result.status, 0) << where << "\n" << run.result.out;
        EXPECT_EQ(run.next.status, 0) << where << "\n" << run.next.out;
        EXPECT_FALSE(moments.zeros) << where << ": a zero in FILES.BBS after the run";
        EXPECT_EQ(check_uploader_lines(run, true), "") << where;
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  std::cout << "runs beside an uploader appending around a growth: " << runs << "\n";
  EXPECT_GT(runs, 200U);
}

// The same, the run killed a few writes after the first line came (in
// the growth's append too, which a kill may cut short), the second line
// appended after the kill: the next run takes zeros past the
// old end as the growth of the plan carried to where they begin, never as
// the uploader's, and leaves none.
TEST(LiveWriters, ARunKilledAroundAGrowthOfFilesBbsLeavesNoZerosToTheNext) {
  std::mt19937 random(20261226);
  std::size_t states = 0;
  for (const auto& [what, size] : kSixtyUploads) {
    const Files files = sixty_uploads(size);
    std::vector<std::string> args = kRunArgs;
    args.emplace_back("-K");
    const CleanRun clean = clean_run(files, args);
    ASSERT_EQ(clean.status, 0) << what;
    ASSERT_TRUE(size == 0 || files.at("AREA\\FILES.BBS").size() == size) << what;
    for (int at = 1; at <= clean.operations; ++at) {
      for (int later = 1; later <= 4; ++later) {
        MemoryHost host;
        lay_out(host, files);
        UploaderRun run;
        const auto line = [&run](MemoryHost& h) {
          const std::string name = "U" + std::to_string(run.appended.size()) + ".ZIP";
          run.appended.push_back(name + std::string(13 - name.size(), ' ') + "late upload\r\n");
          h.append("AREA/FILES.BBS", run.appended.back());
        };
        int op = 0;
        host.before_operation = [&] {
          if (++op != at) return;
          line(host);
          host.cut_power_at(later);
        };
        if (!killed_in_run(host, args)) continue;  // done before the kill
        const auto next = killed_state(host, random);
        ASSERT_NE(next, nullptr);
        {
          ++states;
          UploaderRun after = run;
          line(*next);
          after.appended = run.appended;
          run.appended.pop_back();
          after.next = testing::run(*next, args);
          after.after = next->files();
          const std::string where = std::string(what) + ", a line appended at operation " +
                                    std::to_string(at) + ", the run killed " +
                                    std::to_string(later) + " writes later, another line after";
          EXPECT_EQ(after.next.status, 0) << where << "\n" << after.next.out;
          EXPECT_EQ(check_uploader_lines(after, true), "") << where;
          if (::testing::Test::HasFailure()) return;
        }
      }
    }
  }
  std::cout << "runs killed beside an uploader appending around a growth: " << states << "\n";
  EXPECT_GT(states, 50U);
}

// The same uploader appending at every moment until the run ends, from
// the commit's start or from the moment the listing's first phase is done:
// more than a run takes along. The run says FILES.BBS kept growing, having
// changed nothing or leaving the rest to the next run, which finishes it
// alone; every line is recorded once or still listed.
TEST(LiveWriters, AnUploaderAppendingBeyondWhatARunTakesAlongEndsTheRunSayingSo) {
  const struct {
    const char* what;
    std::function<bool(const MemoryHost&)> from;
    const char* says;
  } cases[] = {
      {"from the commit's start",
       [](const MemoryHost& host) {
         const std::string* journal = host.get("AREA/FILES.BBS.QDL");
         return journal != nullptr && !journal->empty();
       },
       "FILES.BBS kept growing while it was written; nothing was changed.\n"},
      {"from the listing's first phase",
       [](const MemoryHost& host) {
         const std::string* listing = host.get("AREA/FILES.BBS");
         return listing != nullptr && listing->find('\0') != std::string::npos;
       },
       "FILES.BBS kept growing while it was written; the next run finishes it.\n"},
  };
  // 25 KB a moment: a megabyte, what a run takes along, in some forty
  // moments.
  constexpr int kBatch = 25;
  constexpr int kLines = 3000;
  constexpr std::size_t kLength = 1000;
  Files files{{"AREA\\NEW.ZIP", "n"},
              {"AREA\\FMS.DIR", kFms42 + Z},
              {"AREA\\DIR.TXT", "Earlier record\r\n"},
              {"AREA\\FILES.BBS", "NEW.ZIP      N\r\n"}};
  for (int i = 0; i < kLines; ++i) files["AREA\\U" + std::to_string(i) + ".ZIP"] = "u";
  for (const auto& c : cases) {
    const UploaderRun run =
        run_beside_uploader_from(files, kRunArgs, c.from, kBatch, kLines, kLength);
    EXPECT_LT(run.appended.size(), kLines) << c.what << ": the run never ended";
    EXPECT_EQ(run.result.status, 1) << c.what << "\n" << run.result.out;
    EXPECT_NE(run.result.out.find(c.says), std::string::npos) << c.what << "\n" << run.result.out;
    EXPECT_EQ(run.next.status, 0) << c.what << "\n" << run.next.out;
    EXPECT_EQ(check_uploader_lines(run, false), "") << c.what;
    std::cout << c.what << ": " << run.appended.size() << " lines appended\n";
  }
}

// An uploader appending a line at every moment of the commit from its
// start, 60 lines, which the run takes along in version after version of
// its journal, and the run killed at each of its writes: the next run
// finishes the plan from the versions the kill left, each holding only
// the lines new since the one before; every line is recorded once or still
// listed.
TEST(LiveWriters, ARunKilledWhileTakingAnUploadersLinesAlongIsFinishedFromItsVersions) {
  std::string processed;
  for (int i = 0; i < 40; ++i) processed += "OLD" + std::to_string(i) + ".ZIP    done" + M + "\r\n";
  constexpr int kLines = 60;
  const struct {
    const char* what;
    std::string listing;
    std::vector<std::string> extra;
  } cases[] = {
      // Room for no line of the uploader's in the processed bytes.
      {"emptied", "NEW.ZIP      N\r\n", {}},
      {"-KEEP", processed + "NEW.ZIP      New upload\r\n", {"-K"}},
  };
  std::mt19937 random(20261227);
  std::size_t states = 0;
  for (const auto& c : cases) {
    Files files{{"AREA\\NEW.ZIP", "n"},
                {"AREA\\FMS.DIR", kFms42 + Z},
                {"AREA\\DIR.TXT", "Earlier record\r\n"},
                {"AREA\\FILES.BBS", c.listing}};
    for (int i = 0; i < kLines; ++i) files["AREA\\U" + std::to_string(i) + ".ZIP"] = "u";
    std::vector<std::string> args = kRunArgs;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // The uploader, from the moment the area journal holds a version; the
    // versions counted as the moments the journal was found grown at.
    const auto beside = [](MemoryHost& host, UploaderRun& run, std::size_t& growths) {
      host.before_operation = [&host, &run, &growths, on = false, watched = std::size_t{0},
                               journal_size = std::size_t{0}]() mutable {
        const std::string* listing = host.get("AREA/FILES.BBS");
        if (watched > 0 && listing != nullptr && listing->size() < watched) {
          run.may_be_lost.insert(run.appended.back());
        }
        watched = 0;
        const std::string* journal = host.get("AREA/FILES.BBS.QDL");
        if (journal != nullptr) {
          growths += journal->size() > journal_size ? 1 : 0;
          journal_size = journal->size();
        }
        on = on || (journal != nullptr && !journal->empty());
        if (on && std::cmp_less(run.appended.size(), kLines)) {
          const std::string name = "U" + std::to_string(run.appended.size()) + ".ZIP";
          run.appended.push_back(name + std::string(13 - name.size(), ' ') + "late upload\r\n");
          host.append("AREA/FILES.BBS", run.appended.back());
          watched = host.get("AREA/FILES.BBS")->size();
        }
      };
    };
    MemoryHost whole;
    lay_out(whole, files);
    UploaderRun clean;
    std::size_t versions = 0;
    beside(whole, clean, versions);
    ASSERT_EQ(testing::run(whole, args).status, 0) << c.what;
    whole.before_operation = nullptr;
    ASSERT_EQ(clean.appended.size(), kLines) << c.what;
    ASSERT_GE(versions, 8U) << c.what << ": too few versions to prove anything";
    for (int cut = 1; cut <= whole.mutations(); ++cut) {
      MemoryHost host;
      lay_out(host, files);
      UploaderRun run;
      std::size_t growths = 0;
      beside(host, run, growths);
      host.cut_power_at(cut);
      if (!killed_in_run(host, args)) continue;  // done before the kill
      const auto next = killed_state(host, random);
      ASSERT_NE(next, nullptr);
      ++states;
      run.next = testing::run(*next, args);
      run.after = next->files();
      const std::string where = std::string(c.what) + ", the run killed at mutation " +
                                std::to_string(cut) + ", " + std::to_string(run.appended.size()) +
                                " lines appended";
      EXPECT_EQ(run.next.status, 0) << where << "\n" << run.next.out;
      EXPECT_EQ(check_uploader_lines(run, !c.extra.empty()), "") << where;
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::cout << "runs killed while taking an uploader's lines along: " << states << "\n";
  EXPECT_GT(states, 100U);
}

// The FMS and DIR files after a run of two_uploads beside the board: every
// FMS record at its place, the DIR file whole lines, `board` records of
// the board's and each of the run's once in each.
void expect_board_and_runs_once(const std::string& fms, const std::string& dir, int board,
                                const std::string& where) {
  EXPECT_EQ(compare_directory(fms, fms, kWidth), "") << where;
  EXPECT_TRUE(lines_of(dir).has_value()) << where << "\n" << ::testing::PrintToString(dir);
  EXPECT_EQ(records_of(fms, "BOARD.ZIP "), board) << where << "\n" << fms;
  EXPECT_EQ(records_of(dir, "BOARD.ZIP "), board) << where << "\n" << dir;
  for (const char* name : {"NEW.ZIP ", "NEXT.ZIP "}) {
    EXPECT_EQ(records_of(fms, name), 1) << where << ": " << name;
    EXPECT_EQ(records_of(dir, name), 1) << where << ": " << name;
  }
}

// An uploader appending a short line at every moment of the commit, from
// its start, 3000 lines, taken along by new versions of the area journal:
// before the first phase of a growing listing (-KEEP), and before the cut
// of a shrinking one, once more came than move down in place. Each
// version holds only what came since the one before: the journal's size
// stays within twice what the uploader appended, a KiB for each moment it
// was found grown at (a version's head and sector) and the first
// version's new listing (under 64 KiB here), where versions that each held
// all the lines taken along before grew it with the square of their
// number. The run ends well; every line is recorded once or still listed.
TEST(LiveWriters, TheJournalOfAnUploadersLinesGrowsOnlyWithThem) {
  const auto from_start = [](const MemoryHost& host) {
    const std::string* journal = host.get("AREA/FILES.BBS.QDL");
    return journal != nullptr && !journal->empty();
  };
  std::string processed;
  for (int i = 0; i < 40; ++i) processed += "OLD" + std::to_string(i) + ".ZIP    done" + M + "\r\n";
  const struct {
    const char* what;
    std::vector<std::string> extra;
  } cases[] = {{"emptied", {}}, {"-KEEP", {"-K"}}};
  constexpr int kLines = 3000;
  Files files{{"AREA\\NEW.ZIP", "n"},
              {"AREA\\FMS.DIR", kFms42 + Z},
              {"AREA\\DIR.TXT", "Earlier record\r\n"},
              {"AREA\\FILES.BBS", processed + "NEW.ZIP      New upload\r\n"}};
  for (int i = 0; i < kLines; ++i) files["AREA\\U" + std::to_string(i) + ".ZIP"] = "u";
  for (const auto& c : cases) {
    std::vector<std::string> args = kRunArgs;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const UploaderRun run = run_beside_uploader_from(files, args, from_start, 1, kLines, 11);
    std::size_t appended = 0;
    for (const std::string& line : run.appended) appended += line.size();
    EXPECT_EQ(run.appended.size(), kLines) << c.what;
    EXPECT_EQ(run.result.status, 0) << c.what << "\n" << run.result.out;
    EXPECT_LE(run.journal_peak, (std::size_t{64} << 10) + 2 * appended + 1024 * run.journal_growths)
        << c.what << ": " << appended << " bytes appended";
    EXPECT_EQ(check_uploader_lines(run, !c.extra.empty()), "") << c.what;
    std::cout << c.what << ": " << appended << " bytes appended, the journal at most "
              << run.journal_peak << " bytes, grown at " << run.journal_growths << " moments\n";
  }
}

// The same board, appending once at a moment of a run, and the run killed
// a few operations later: the growth it appended, which landed after the
// board's record, may be held by no journal yet. The next run, alone,
// leaves no zero in either file, every record once and in its place, and
// cuts off nothing the board wrote.
TEST(LiveWriters, ARunKilledAfterItsGrowthLandedBehindABoardLeavesNoZeros) {
  const Files files = two_uploads("");
  const CleanRun clean = clean_run(files, kRunArgs);
  ASSERT_EQ(clean.status, 0);
  std::mt19937 random(20261226);
  std::size_t states = 0;
  for (int at = 1; at <= clean.operations; ++at) {
    for (int later = 1; later <= 4; ++later) {
      MemoryHost host;
      bool appended = false;
      try {
        run_beside(host, files, [&](int op) {
          if (op == at) {
            appended = true;
            host.append("AREA/FMS.DIR", kBoardFms);
            host.append("AREA/DIR.TXT", kBoardDir);
            host.cut_power_at(later);
          }
        });
        continue;  // done before the kill
      } catch (const MemoryHost::PowerCut&) {
        host.before_operation = nullptr;
      }
      const auto next = killed_state(host, random);
      ASSERT_NE(next, nullptr);
      {
        ++states;
        const auto result = testing::run(*next, kRunArgs);
        const std::string where = "the board appended at operation " + std::to_string(at) +
                                  ", the run killed " + std::to_string(later) + " later";
        EXPECT_NE(result.status, 1) << where << "\n" << result.out;
        const Files after = next->files();
        const std::string& fms = after.at("AREA/FMS.DIR");
        const std::string& dir = after.at("AREA/DIR.TXT");
        EXPECT_EQ(fms.find('\0'), std::string::npos) << where << "\n"
                                                     << ::testing::PrintToString(fms);
        EXPECT_EQ(dir.find('\0'), std::string::npos) << where << "\n"
                                                     << ::testing::PrintToString(dir);
        expect_board_and_runs_once(fms, dir, appended ? 1 : 0, where);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  std::cout << "runs killed beside a board appending without a lock: " << states << "\n";
  EXPECT_GT(states, 50U);
}

// A run killed at each moment, and a board that takes no lock appending
// once, at each moment of the next run, which finishes what the killed
// one left: the board's record is there once and whole in each file,
// every record of the runs once, every FMS record at its place, no zero
// left.
TEST(LiveWriters, ABoardAppendingWhileARecoveryFinishesAPlanIsPlannedBehind) {
  const Files files = two_uploads("");
  const CleanRun clean = clean_run(files, kRunArgs);
  ASSERT_EQ(clean.status, 0);
  const int mutations = clean.mutations;
  std::mt19937 random(20261226);
  std::size_t runs = 0;
  for (int cut = 1; cut <= mutations; ++cut) {
    MemoryHost host;
    lay_out(host, files);
    host.cut_power_at(cut);
    if (!killed_in_run(host, kRunArgs)) continue;  // done before the kill
    const auto left = killed_state(host, random);
    ASSERT_NE(left, nullptr);
    int operations = 0;
    {
      auto next = left->survivors(1, random);
      next[0]->before_operation = [&] { ++operations; };
      testing::run(*next[0], kRunArgs);
    }
    for (int at = 1; at <= operations; ++at) {
      auto next = left->survivors(1, random);
      MemoryHost& board = *next[0];
      int op = 0;
      board.before_operation = [&] {
        if (++op == at) {
          board.append("AREA/FMS.DIR", kBoardFms);
          board.append("AREA/DIR.TXT", kBoardDir);
        }
      };
      const auto result = testing::run(board, kRunArgs);
      board.before_operation = nullptr;
      ++runs;
      const std::string where = "killed at " + std::to_string(cut) +
                                ", the board appending at operation " + std::to_string(at) +
                                " of the next run";
      EXPECT_NE(result.status, 1) << where << "\n" << result.out;
      const Files after = board.files();
      const std::string& fms = after.at("AREA/FMS.DIR");
      const std::string& dir = after.at("AREA/DIR.TXT");
      expect_board_and_runs_once(fms, dir, 1, where);
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::cout << "recoveries beside a board appending without a lock: " << runs << "\n";
  EXPECT_GT(runs, 50U);
}

// Two boards that take no lock write the DIR file: a Unix one appends
// with O_APPEND, so that the run's growth lands after its record, and a
// DOS one, having looked at the file's end before that growth landed,
// writes its record there after it, over the run's first zeros. The Unix
// board appends again a moment later, while the run deals with what it
// found. Every record of the Unix board's is there once, whatever the run
// took back or wrote over; the DOS record met the run and may be gone.
TEST(LiveWriters, ABoardWritingOverAGrowthAsItLandsCostsAnotherBoardNothing) {
  const std::vector<std::string> args{"-A", "AREA", "-D", "AREA\\DIR.TXT"};
  const Files files = two_uploads("");
  const CleanRun clean = clean_run(files, args);
  ASSERT_EQ(clean.status, 0);
  const std::string dos = "DOS.ZIP             9  12-23-26  a DOS board's upload\r\n";
  std::size_t runs = 0;
  for (int at = 1; at <= clean.operations; ++at) {
    for (int again = 1; again <= 3; ++again) {
      MemoryHost host;
      lay_out(host, files);
      int op = 0;
      std::size_t looked = 0;
      int unix_records = 0;
      host.before_operation = [&] {
        ++op;
        if (op == at || op == at + 2 + again) {
          host.append("AREA/DIR.TXT",
                      "UNIX" + std::to_string(++unix_records) + ".ZIP  a Unix board's upload\r\n");
        }
        if (op == at) looked = host.get("AREA/DIR.TXT")->size();
        if (op == at + 2) host.write_over("AREA/DIR.TXT", looked, dos);
      };
      const auto result = testing::run(host, args);
      host.before_operation = nullptr;
      ++runs;
      const std::string where = "the Unix board appended at operations " + std::to_string(at) +
                                " and " + std::to_string(at + 2 + again);
      const std::string dir = host.files().at("AREA/DIR.TXT");
      EXPECT_EQ(dir.find('\0'), std::string::npos) << where << "\n"
                                                   << ::testing::PrintToString(dir);
      EXPECT_TRUE(lines_of(dir).has_value()) << where << "\n" << ::testing::PrintToString(dir);
      for (int i = 1; i <= unix_records; ++i) {
        EXPECT_EQ(records_of(dir, "UNIX" + std::to_string(i) + ".ZIP "), 1)
            << where << ": the Unix board's record " << i << "\n"
            << result.out << ::testing::PrintToString(dir);
      }
      if (result.status == 0) {
        for (const char* name : {"NEW.ZIP ", "NEXT.ZIP "}) {
          EXPECT_EQ(records_of(dir, name), 1) << where << ": " << name;
        }
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::cout << "runs beside two boards that take no lock: " << runs << "\n";
  EXPECT_GT(runs, 50U);
}

// A DOS program records an upload at the text's end it finds, by a seek
// and a write, with no lock: as Turbo Pascal's Append() does, at the first
// Ctrl-Z of the file's last 128 bytes, or as BASIC's OPEN FOR APPEND does,
// just before a final Ctrl-Z; else at the end. With a Ctrl-Z of its own
// after the record, or not.
bool dos_writes(MemoryHost& host, const std::string& path, const std::string& record, bool basic,
                bool own_ctrl_z) {
  const std::string* bytes = host.get(path);
  if (bytes == nullptr) return false;
  std::size_t at = bytes->size();
  if (basic) {
    if (!bytes->empty() && bytes->back() == Z[0]) at = bytes->size() - 1;
  } else {
    const std::size_t z = bytes->find(Z[0], bytes->size() > 128 ? bytes->size() - 128 : 0);
    if (z != std::string::npos) at = z;
  }
  return host.write_over(path, at, record + (own_ctrl_z ? Z : ""));
}

// A DOS board's upload recorded, in one of its ways (see dos_writes),
// into the FMS file at `fms` and the DIR file at `dir`.
void dos_board_records(MemoryHost& host, const std::string& fms, const std::string& dir, bool basic,
                       bool own_ctrl_z) {
  dos_writes(host, fms, kBoardFms, basic, own_ctrl_z);
  dos_writes(host, dir, kBoardDir, basic, own_ctrl_z);
}

// A DOS board records an upload into the FMS and the DIR file at each
// moment of a run, in each of its ways. It can meet the run only between
// the write that grows a directory file and the one that puts the records
// in it, never across a sync: every other moment ends with the board's
// record once and whole, the run's records once, every FMS record at its
// place. The meetings are counted: two moments per directory file and
// way at most, the instants before those two writes.
TEST(LiveWriters, ADosBoardWritingAtTheCtrlZMeetsARunOnlyWithinOneWrite) {
  const Files files = two_uploads(Z);
  const CleanRun clean = clean_run(files, kRunArgs);
  ASSERT_EQ(clean.status, 0);
  const int operations = clean.operations;
  std::size_t runs = 0;
  std::size_t met = 0;
  for (const bool basic : {false, true}) {
    for (const bool own_ctrl_z : {false, true}) {
      std::size_t met_here = 0;
      for (int at = 1; at <= operations + 1; ++at) {
        MemoryHost host;
        bool wrote = false;
        const auto result = run_beside(host, files, [&](int op) {
          if (op == at && !wrote) {
            wrote = true;
            dos_board_records(host, "AREA/FMS.DIR", "AREA/DIR.TXT", basic, own_ctrl_z);
          }
        });
        if (!wrote) dos_board_records(host, "AREA/FMS.DIR", "AREA/DIR.TXT", basic, own_ctrl_z);
        ++runs;
        const Files after = host.files();
        const std::string& fms = after.at("AREA/FMS.DIR");
        const std::string& dir = after.at("AREA/DIR.TXT");
        bool whole = result.status == 0 && compare_directory(fms, fms, kWidth).empty() &&
                     lines_of(dir).has_value();
        for (const std::string* bytes : {&fms, &dir}) {
          whole = whole && records_of(*bytes, "BOARD.ZIP ") == 1 &&
                  records_of(*bytes, "NEW.ZIP ") == 1 && records_of(*bytes, "NEXT.ZIP ") == 1;
        }
        EXPECT_EQ(testing::journals_holding_plans(after), "") << "at " << at;
        if (!whole) {
          ++met_here;
          std::cout << (basic ? "BASIC" : "Turbo Pascal") << (own_ctrl_z ? ", its own Ctrl-Z" : "")
                    << ": met the run before operation " << at << " of " << operations << "\n";
        }
      }
      EXPECT_LE(met_here, 4U) << (basic ? "BASIC" : "Turbo Pascal")
                              << (own_ctrl_z ? ", its own Ctrl-Z" : "");
      met += met_here;
    }
  }
  std::cout << "runs with a DOS board writing during them: " << runs << ", " << met
            << " meetings within one write of the run\n";
  EXPECT_GT(runs, 100U);
}

// A board records two uploads during a run, at every pair of moments, into
// files whose text ends in a line end or one Ctrl-Z, in two Ctrl-Z bytes,
// or in a line left unfinished; then a quiet next run, which always ends
// well. With a line end or one Ctrl-Z, every record of the board's is
// kept, the run's come once and no zero is left. With the other two, the
// run's growth is sized for an end that the board's first record changes
// (the Ctrl-Z bytes the records go over, the line end put after an
// unfinished line), and its zeros, landed after that record, cannot be the
// growth of the plan drawn behind it: when the board's second record
// lands behind them first, the run ends "Error writing to FMS directory."
// and they stay; when it lands while the run cuts them back out, it is cut
// off with them. Both are faults not yet mended: the states are counted,
// and may not grow in number. For a DOS board, which writes at the Ctrl-Z
// it finds, the states that leave zeros are counted here, and none of its
// records may be written over after a sync since they came: when its
// first record ends in a Ctrl-Z of its own and lands just before the
// run's growth, the run's zeros come after that Ctrl-Z and are the growth
// of its plan drawn again behind the record, which goes over the Ctrl-Z;
// a second record that the board writes at that Ctrl-Z, before the run
// makes it a zero, must make the run draw its plan behind that record
// too, not write over it once the journal is synced. What it meets within
// one write is counted where it writes alone.
TEST(LiveWriters, ABoardWritingTwiceIntoAFileWhoseTextEndsOddlyIsCounted) {
  struct Case {
    const char* what;
    std::string ending;
    bool dos;
    bool first_own;   // the DOS board ends its first record in a Ctrl-Z of its own
    int most_zeroed;  // states that leave zeros
    int most_lost;    // records of the board's lost, in both files
    int most_across;  // a DOS board's records written over after a sync since they came
  };
  const std::string unfinished = "Unfinished line";
  const std::vector<Case> cases{
      {"a line end", "", false, false, 0, 0, 0},
      {"one Ctrl-Z", Z, false, false, 0, 0, 0},
      {"two Ctrl-Z", Z + Z, false, false, 4, 6, 0},
      {"an unfinished line", unfinished, false, false, 4, 6, 0},
      {"one Ctrl-Z, a DOS board", Z, true, false, 0, 0, 0},
      {"two Ctrl-Z, a DOS board", Z + Z, true, false, 4, 0, 0},
      {"an unfinished line and a Ctrl-Z, a DOS board", unfinished + Z, true, false, 4, 0, 0},
      {"one Ctrl-Z, a DOS board ending its first record in a Ctrl-Z", Z, true, true, 0, 0, 0},
      {"an unfinished line, a DOS board ending its first record in a Ctrl-Z", unfinished, true,
       true, 2, 0, 0},
  };
  const std::string names[2] = {"B1.ZIP", "B2.ZIP"};
  for (const Case& c : cases) {
    const Files files = two_uploads(c.ending);
    const auto board_writes = [&](MemoryHost& host, int which) {
      for (const bool fms : {true, false}) {
        const std::string path = fms ? "AREA/FMS.DIR" : "AREA/DIR.TXT";
        if (c.dos) {
          dos_writes(host, path, board_record(names[which], fms), false, which == 0 && c.first_own);
        } else {
          host.append(path, board_record(names[which], fms));
        }
      }
    };
    // The same board's records before one clean run.
    MemoryHost reference;
    lay_out(reference, files);
    board_writes(reference, 0);
    board_writes(reference, 1);
    testing::run(reference, kRunArgs);
    const Files want = reference.files();
    const CleanRun clean = clean_run(files, kRunArgs);
    int pairs = 0;
    int zeroed = 0;
    int lost = 0;
    int across = 0;
    for (int at = 1; at <= clean.operations; ++at) {
      for (int k = 1; at + k <= clean.operations + 1; ++k) {
        ++pairs;
        MemoryHost host;
        int written = 0;
        // A DOS board's record is looked for before every operation, the
        // next run's too: one gone after a sync since it came met the run
        // across that sync. One gone as the board writes its next is the
        // board's own doing (the run's Ctrl-Z before it, counted where the
        // board writes alone).
        int syncs_then[2] = {0, 0};
        bool gone[2] = {false, false};
        const auto watch = [&](bool next_run, bool count) {
          for (int w = 0; c.dos && w < written; ++w) {
            for (const bool fms : {true, false}) {
              const std::string& bytes = *host.get(fms ? "AREA/FMS.DIR" : "AREA/DIR.TXT");
              if (gone[w] || bytes.find(board_record(names[w], fms)) != std::string::npos) continue;
              gone[w] = true;
              across += count && (next_run || host.syncs() != syncs_then[w]);
            }
          }
        };
        const auto write = [&] {
          board_writes(host, written);
          syncs_then[written++] = host.syncs();
          watch(false, false);
        };
        const auto result = run_beside(host, files, [&](int op) {
          watch(false, true);
          if (op == at || op == at + k) write();
        });
        watch(false, true);
        while (written < 2) write();
        host.before_operation = [&] { watch(true, true); };
        const auto next = testing::run(host, kRunArgs);
        host.before_operation = nullptr;
        watch(true, true);
        const std::string where = std::string(c.what) + ": the board's records before operations " +
                                  std::to_string(at) + " and " + std::to_string(at + k);
        ASSERT_EQ(next.status, 0) << where << "\n" << next.out;
        const Files after = host.files();
        bool zeros = false;
        for (const char* path : {"AREA/FMS.DIR", "AREA/DIR.TXT"}) {
          // Where zeros stay, the board's bytes after them are kept.
          std::string bytes = after.at(path);
          zeros = std::erase(bytes, '\0') != 0 || zeros;
          if (c.dos) continue;
          EXPECT_EQ(records_of(bytes, "NEW.ZIP "), 1) << where << ", " << path;
          EXPECT_EQ(records_of(bytes, "NEXT.ZIP "), 1) << where << ", " << path;
          // The run may end the board's line that the board left unfinished.
          for (const char* name : {"B1.ZIP ", "B2.ZIP "}) {
            lost += records_of(bytes, name) < records_of(want.at(path), name);
          }
        }
        if (zeros || result.status != 0) {
          EXPECT_TRUE(zeros && result.status == 1) << where << "\n" << result.out;
          ++zeroed;
        }
        if (::testing::Test::HasFailure()) return;
      }
    }
    std::cout << c.what << ": of " << pairs << " pairs of moments, " << zeroed << " leave zeros, "
              << lost << " of the board's records lost, " << across
              << " of a DOS board's written over across a sync\n";
    EXPECT_LE(zeroed, c.most_zeroed) << c.what;
    EXPECT_LE(lost, c.most_lost) << c.what;
    EXPECT_LE(across, c.most_across) << c.what;
  }
}

// A run beside a DOS board that records an upload, its record ending in a
// Ctrl-Z of its own, before the run's operation `at`, the power cut
// `later` mutating operations after it: true once cut, false when the run
// ended first.
bool cut_after_own_ctrl_z(MemoryHost& host, const Files& files, int at, int later, bool basic) {
  try {
    run_beside(host, files, [&](int op) {
      if (op != at) return;
      dos_board_records(host, "AREA/FMS.DIR", "AREA/DIR.TXT", basic, true);
      host.cut_power_at(later);
    });
    return false;
  } catch (const MemoryHost::PowerCut&) {
    host.before_operation = nullptr;
    return true;
  }
}

// A DOS board's record that ends in a Ctrl-Z of its own lands just before
// the run's growth, whose zeros land after that Ctrl-Z: the plan drawn
// behind the record goes over the Ctrl-Z, which the run makes a zero while
// that plan is synced. Whatever a cut then leaves, the next run, after the
// board has written once more or not, takes those zeros, the zeroed
// Ctrl-Z with them, as the plan's: none stay, and every record is there
// once, at its place.
TEST(PowerCut, ARunCutAfterABoardsOwnCtrlZLeavesNoZeros) {
  std::mt19937 random(20261226);
  for (const bool basic : {false, true}) {
    const Files files = two_uploads(Z);
    const CleanRun clean = clean_run(files, kRunArgs);
    int states = 0;
    for (int at = 1; at <= clean.operations; ++at) {
      for (int later = 1; later <= 8; ++later) {
        MemoryHost host;
        if (!cut_after_own_ctrl_z(host, files, at, later, basic)) continue;
        for (auto& next : host.survivors(6, random)) {
          // States in which the cut lost the board's record say nothing here.
          if (records_of(next->files().at("AREA/FMS.DIR"), "BOARD.ZIP ") != 1 ||
              records_of(next->files().at("AREA/DIR.TXT"), "BOARD.ZIP ") != 1) {
            continue;
          }
          const bool again = ++states % 2 == 0;
          if (again) {
            dos_writes(*next, "AREA/FMS.DIR", board_record("B2.ZIP", true), false, false);
            dos_writes(*next, "AREA/DIR.TXT", board_record("B2.ZIP", false), false, false);
          }
          const auto result = testing::run(*next, kRunArgs);
          const Files after = next->files();
          const std::string where = std::string(basic ? "BASIC" : "Turbo Pascal") +
                                    " board before operation " + std::to_string(at) + ", cut " +
                                    std::to_string(later) + " mutations later";
          ASSERT_EQ(result.status, 0) << where << "\n" << result.out;
          for (const bool fms : {true, false}) {
            const std::string& bytes = after.at(fms ? "AREA/FMS.DIR" : "AREA/DIR.TXT");
            ASSERT_EQ(bytes.find('\0'), std::string::npos) << where << "\n" << bytes;
            if (fms) {
              EXPECT_EQ(compare_directory(bytes, bytes, kWidth), "") << where;
            }
            for (const char* name : {"BOARD.ZIP ", "NEW.ZIP ", "NEXT.ZIP "}) {
              EXPECT_EQ(records_of(bytes, name), 1) << where << ", " << name << "\n" << bytes;
            }
            EXPECT_EQ(records_of(bytes, "B2.ZIP "), again ? 1 : 0) << where << "\n" << bytes;
          }
          if (::testing::Test::HasFailure()) return;
        }
      }
    }
    EXPECT_GT(states, 1000);
  }
}

// A run cut once its growth's zeros landed after a DOS board's record
// that ends in a Ctrl-Z of its own, before a journal held them there: the
// next run takes them as the growth of the plan it draws behind that
// record, making that Ctrl-Z a zero before the plan is synced, so that a
// second record the board writes, before any operation of the next run,
// is never written over after a sync since it came.
TEST(LiveWriters, ADosBoardWritingWhileARecoveryDrawsBehindItIsNotWrittenOverAcrossASync) {
  const Files files = two_uploads(Z);
  const CleanRun clean = clean_run(files, kRunArgs);
  const std::string first_dir = board_record("BOARD.ZIP", false) + Z + '\0';
  std::mt19937 random(20261226);
  int states = 0;
  int met = 0;
  for (int at = 1; at <= clean.operations; ++at) {
    MemoryHost host;
    // Killed at the write after the one that follows the board's record.
    if (!cut_after_own_ctrl_z(host, files, at, 2, false)) continue;
    if (host.files().at("AREA/DIR.TXT").find(first_dir) == std::string::npos) continue;
    const auto left = killed_state(host, random);
    ASSERT_NE(left, nullptr);
    ++states;
    int operations = 0;
    {
      auto next = left->survivors(1, random);
      next[0]->before_operation = [&] { ++operations; };
      ASSERT_EQ(testing::run(*next[0], kRunArgs).status, 0);
    }
    for (int k = 1; k <= operations; ++k) {
      auto next = left->survivors(1, random);
      MemoryHost& board = *next[0];
      int op = 0;
      int syncs_then = -1;
      bool across = false;
      bool gone = false;
      board.before_operation = [&] {
        for (const bool fms : {true, false}) {
          const std::string& bytes = *board.get(fms ? "AREA/FMS.DIR" : "AREA/DIR.TXT");
          if (syncs_then < 0 || gone ||
              bytes.find(board_record("B2.ZIP", fms)) != std::string::npos) {
            continue;
          }
          gone = true;
          across = board.syncs() != syncs_then;
        }
        if (++op != k) return;
        dos_writes(board, "AREA/FMS.DIR", board_record("B2.ZIP", true), false, false);
        dos_writes(board, "AREA/DIR.TXT", board_record("B2.ZIP", false), false, false);
        syncs_then = board.syncs();
      };
      const auto ended = testing::run(board, kRunArgs);
      board.before_operation = nullptr;
      const std::string where = "killed after the board's record at operation " +
                                std::to_string(at) + ", its second record before operation " +
                                std::to_string(k) + " of the next run";
      EXPECT_EQ(ended.status, 0) << where << "\n" << ended.out;
      // Kept whole, moved behind the run's records or not, with no zero
      // left; else gone within one write of the run (counted), never after
      // a sync since it came.
      const std::string& fms = *board.get("AREA/FMS.DIR");
      const std::string& dir = *board.get("AREA/DIR.TXT");
      const bool whole = records_of(fms, "B2.ZIP ") == 1 && records_of(dir, "B2.ZIP ") == 1;
      EXPECT_TRUE(whole || !across) << where << "\n" << dir;
      met += whole ? 0 : 1;
      for (const std::string* bytes : {&fms, &dir}) {
        if (whole) {
          EXPECT_EQ(bytes->find('\0'), std::string::npos) << where << "\n" << *bytes;
        }
        EXPECT_EQ(records_of(*bytes, "NEW.ZIP "), 1) << where << "\n" << *bytes;
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
  // Those met within one write (at the Ctrl-Z the run puts back after its
  // records, behind it, or as the run zeroes the Ctrl-Z before its growth)
  // are counted where the board writes alone, and may not grow in number.
  EXPECT_GT(states, 0);
  EXPECT_LE(met, 17) << "of the board's records written during " << states << " recoveries";
}

// After a cut at each moment of a run, whatever the disk kept, a DOS board
// records an upload in each of its ways (at the first Ctrl-Z of the last
// 128 bytes, or before a final Ctrl-Z, with a Ctrl-Z of its own or not),
// and the next run comes. Each state must end as the same board leaves
// the area after one clean run, or none: the same lines in each directory
// file, each as often, every FMS record at its place. A cut that kept
// the cut of a directory file's surplus Ctrl-Z bytes but lost the records
// written over the others would leave Ctrl-Z bytes where the records go,
// for the board to write its record there and the recovery, which knows
// only that its second phase was under way, to write the records over it.
TEST(PowerCut, ADosBoardWritingAfterACutKeepsItsRecord) {
  std::mt19937 random(20261226);
  std::size_t states = 0;
  std::size_t counted = 0;
  const auto upper = [](std::string path) {
    for (char& c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return path;
  };
  for (const auto& scenario : scenarios()) {
    if (!scenario.other.empty() || scenario.dir.empty()) continue;
    // Left out: the -NODUPES run records NEW.ZIP and NEXT.ZIP alone, and a
    // run without -NODUPES on a listing of just those two entries leaves
    // as many states not held (a cut that kept the records' growth as
    // zeros but not the write over the Ctrl-Z, the board then writing at
    // that Ctrl-Z): the count is the recovery's, not the option's.
    if (std::string_view(scenario.what).starts_with("-NODUPES")) continue;
    MemoryHost clean;
    lay_out(clean, scenario.files);
    testing::run(clean, scenario.args);
    const int mutations = clean.mutations();
    // The area as the board and one clean run leave it, or as the board
    // leaves it after no run.
    // A run that met a missing file leaves FILES.BBS, so that a next run
    // records its entries again: once or twice after the board.
    std::map<int, std::array<Files, 4>> references;
    for (int way = 0; way < 4; ++way) {
      for (int ran = 0; ran < 4; ++ran) {
        MemoryHost h;
        lay_out(h, scenario.files);
        if (ran % 2 == 1) testing::run(h, scenario.args);
        dos_board_records(h, scenario.fms, scenario.dir, way % 2 == 1, way / 2 == 1);
        for (int i = 0; i < 1 + ran / 2; ++i) testing::run(h, scenario.args);
        references[way][ran] = h.files();
      }
    }
    // A board that finds more than 128 Ctrl-Z bytes at the end writes among
    // them: those left before its record are its own doing, and not
    // compared.
    const auto without_ctrl_z = [](std::string bytes) {
      std::erase(bytes, Z[0]);
      return bytes;
    };
    const auto long_ctrl_z = [&](const std::string& path) {
      for (const auto& [name, bytes] : scenario.files) {
        std::string k = name;
        std::replace(k.begin(), k.end(), '\\', '/');
        if (upper(k) == upper(path)) {
          return bytes.size() > 128 &&
                 bytes.find_first_not_of(Z[0], bytes.size() - 128) == std::string::npos;
        }
      }
      return false;
    };
    for (int cut = 1; cut <= mutations; ++cut) {
      MemoryHost host;
      lay_out(host, scenario.files);
      host.cut_power_at(cut);
      try {
        testing::run(host, scenario.args);
      } catch (const MemoryHost::PowerCut&) {
      }
      for (auto& survivor : host.survivors(12, random)) {
        const int way = static_cast<int>(states % 4);
        ++states;
        dos_board_records(*survivor, scenario.fms, scenario.dir, way % 2 == 1, way / 2 == 1);
        testing::run(*survivor, scenario.args);
        const Files after = survivor->files();
        bool held = false;
        for (const Files& want : references[way]) {
          bool same = true;
          for (const std::string& path : {scenario.fms, scenario.dir}) {
            const std::string& got = after.at(upper(path));
            const std::string& bytes = want.at(upper(path));
            const bool among = lines_of(bytes) == std::nullopt || long_ctrl_z(path);
            same =
                same && (among ? compare_directory(without_ctrl_z(got), without_ctrl_z(bytes), 0)
                               : compare_directory(got, bytes, path == scenario.fms ? kWidth : 0))
                            .empty();
          }
          held = held || same;
        }
        EXPECT_EQ(testing::journals_holding_plans(after), "") << scenario.what;
        counted += held ? 0 : 1;
      }
    }
  }
  EXPECT_GT(states, 1000U);
  EXPECT_EQ(counted, 0U) << "of " << states << " states with a DOS board writing after the cut";
}

}  // namespace
}  // namespace quilldex

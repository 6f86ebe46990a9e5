// The journals versions 0.3.0 (FILES.BBS.QDJ) and 0.2.0 (FILES.QDJ) left:
// one of the run's user's alone that holds a whole plan stops the run
// before anything is changed, saying what to do; any other file of those
// names is an ordinary file of the area, never written, removed or read
// as a journal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commit/hash.h"
#include "program_support.h"

namespace quilldex {
namespace {

using testing::run;
using testing::Scratch;

void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A journal of 0.3.0 as a run of it left it after its commit: a slot that
// names a version holding one plan, for a DIR file, in slot `slot`.
std::string v3_journal(int slot = 0) {
  std::string body = "QDXBODY1";
  put_u64(body, 1);
  const std::string name = "AREA\\DIR.TXT";
  const std::string records = "GAME.ZIP          100  03-07-91  A maze game\r\n";
  // role, device, number, at, base, length, records at, records length,
  // Ctrl-Z, undoable, hashes, name's length
  for (const std::uint64_t v :
       {std::uint64_t{2}, std::uint64_t{2049}, std::uint64_t{1234567}, std::uint64_t{0},
        std::uint64_t{0}, records.size(), std::uint64_t{0}, records.size(), std::uint64_t{0},
        std::uint64_t{0}, std::uint64_t{0}, name.size()}) {
    put_u64(body, v);
  }
  body += name + records;
  std::string named = "QDXSLOT1";
  put_u64(named, 1);
  put_u64(named, 1024);
  put_u64(named, body.size());
  put_u64(named, hash64(body));
  put_u64(named, hash64(named));
  named.resize(512, '\0');
  const std::string empty(512, '\0');
  return (slot == 0 ? named + empty : empty + named) + body;
}

// 0.2.0's checksum.
std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

// A journal of 0.2.0 as a run of it left it, prepared: the marker, a slot
// that names the run's intent (FILES.BBS emptied, no directory file).
std::string v2_journal() {
  std::string intent;
  for (const std::uint64_t v : {2049, 7654321, 26, 1, 0, 0, 0}) {
    put_u64(intent, static_cast<std::uint64_t>(v));
  }
  std::string slot = "QDXJRNL1";
  for (const std::uint64_t v : {std::uint64_t{1}, std::uint64_t{1}, std::uint64_t{0},
                                std::uint64_t{272}, std::uint64_t{intent.size()}, fnv1a(intent)}) {
    put_u64(slot, v);
  }
  slot.resize(120, '\0');
  put_u64(slot, fnv1a(slot));
  return "QUILLDEX JOURNAL" + slot + std::string(128, '\0') + intent;
}

// What stands at `name`: its kind, owner, mode and links, as lstat has them.
std::string status_of(const Scratch& area, const std::string& name) {
  struct stat st {};
  if (::lstat(area.path(name).c_str(), &st) != 0) return "nothing";
  return std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
         std::to_string(st.st_nlink);
}

const std::string kListing = "GAME.ZIP     A maze game\r\n";
const std::string kRecord = "GAME.ZIP            4  03-07-91  A maze game\r\n";

TEST(OldJournal, OnlyOneOfThisUsersThatHoldsAPlanStopsTheRun) {
  const bool root = ::geteuid() == 0;
  Scratch outside;
  struct Case {
    const char* what;
    std::string name;
    std::function<void(const Scratch&)> make;
    std::string version;      // of the message: the run stops; empty: it goes on
    std::string listed;       // a line of FILES.BBS after the entry's
    std::string record;       // and the record it gives
    bool needs_root = false;  // to give the file to another user
  };
  const std::string v3 = "FILES.BBS.QDJ";
  const std::string v2 = "FILES.QDJ";
  auto file = [](const std::string& name, const std::string& bytes, mode_t mode = 0600,
                 uid_t owner = 0) {
    return [=](const Scratch& s) {
      s.write(name, bytes);
      ::chmod(s.path(name).c_str(), mode);
      if (owner != 0) {
        ASSERT_EQ(::chown(s.path(name).c_str(), owner, owner), 0);
      }
    };
  };
  const std::string torn_v3 = v3_journal().substr(0, v3_journal().size() - 10);
  std::string wrong_v3 = v3_journal();
  wrong_v3[1100] = static_cast<char>(wrong_v3[1100] ^ 1);
  const Case cases[] = {
      {"0.3.0's with a plan", v3, file(v3, v3_journal()), "0.3.0", "", "", false},
      {"0.3.0's with a plan named by its second slot", v3, file(v3, v3_journal(1), 0644), "0.3.0",
       "", "", false},
      {"0.2.0's with a plan", v2, file(v2, v2_journal(), 0644), "0.2.0", "", "", false},
      {"0.3.0's empty", v3, file(v3, ""), "", "", "", false},
      {"0.3.0's torn: its version short", v3, file(v3, torn_v3), "", "", "", false},
      {"0.3.0's torn: a byte of its version wrong", v3, file(v3, wrong_v3), "", "", "", false},
      {"0.3.0's torn: its slots only", v3, file(v3, v3_journal().substr(0, 1024)), "", "", "",
       false},
      {"0.2.0's torn: its intent short", v2, file(v2, v2_journal().substr(0, 300)), "", "", "",
       false},
      {"0.2.0's with no slot whole", v2, file(v2, "QUILLDEX JOURNAL" + std::string(300, '\0')), "",
       "", "", false},
      {"garbage named like 0.3.0's", v3, file(v3, "QDXSLOT1 and then whatever"), "", "", "", false},
      {"a plan writable by its group", v3, file(v3, v3_journal(), 0660), "", "", "", false},
      {"a plan writable by anyone", v2, file(v2, v2_journal(), 0606), "", "", "", false},
      {"a link to a plan of this user's", v3,
       [&](const Scratch& s) {
         outside.write("journal", v3_journal());
         ::chmod(outside.path("journal").c_str(), 0600);
         std::filesystem::create_symlink(outside.path("journal"), s.path(v3));
       },
       "", "", "", false},
      {"a plan with another link", v2,
       [&](const Scratch& s) {
         outside.write("second", v2_journal());
         ::chmod(outside.path("second").c_str(), 0600);
         ASSERT_EQ(::link(outside.path("second").c_str(), s.path(v2).c_str()), 0);
       },
       "", "", "", false},
      {"another user's with a plan", v3, file(v3, v3_journal(), 0600, 65534), "", "", "", true},
      {"another user's 0.2.0 plan", v2, file(v2, v2_journal(), 0600, 65534), "", "", "", true},
      {"an upload named FILES.QDJ holding a plan, listed", v2, file(v2, v2_journal(), 0644, 65534),
       "", "FILES.QDJ    an upload\r\n",
       "FILES.QDJ         " + std::to_string(v2_journal().size()) + "  03-07-92  an upload\r\n",
       true},
      {"an upload named FILES.BBS.QDJ, listed", v3, file(v3, "an upload\r\n", 0644), "",
       "FILES.BBS.QDJ an upload with a name DOS cannot hold\r\n", "", false},
  };
  for (const auto& c : cases) {
    if (c.needs_root && !root) continue;
    Scratch area;
    area.write("GAME.ZIP", "game", 668355600);
    area.write("FILES.BBS", kListing + c.listed);
    area.write("DIR.TXT", "");
    c.make(area);
    const std::vector<std::string> args{"-A", area.dir(), "-D", area.path("DIR.TXT")};
    auto before = area.snapshot();
    const std::string status = status_of(area, c.name);
    if (!c.version.empty()) {
      const std::string message = area.dir() + "\\" + c.name +
                                  " holds an interrupted run of quilldex " + c.version +
                                  ": run that version once to finish it, or remove the file to "
                                  "abandon that run.\n";
      auto test_args = args;
      test_args.emplace_back("-TEST");
      for (const auto& a : {args, test_args}) {
        const auto result = run(a);
        EXPECT_EQ(result.status, 1) << c.what << "\n" << result.out;
        EXPECT_TRUE(result.out.ends_with(
            a.size() == args.size() ? message : message + "Test run: no file changed.\n"))
            << c.what << "\n"
            << result.out;
        EXPECT_EQ(area.snapshot(), before) << c.what;
      }
      continue;
    }
    const auto result = run(args);
    // A name DOS cannot hold is never found, and the listing stays, the
    // entry recorded marked.
    const bool unlisted = c.listed.starts_with("FILES.BBS.QDJ");
    EXPECT_EQ(result.status, unlisted ? 255 : 0) << c.what << "\n" << result.out;
    EXPECT_EQ(area.read("DIR.TXT"), kRecord + c.record) << c.what << "\n" << result.out;
    EXPECT_EQ(area.read("FILES.BBS"), unlisted ? "GAME.ZIP     A maze game\xAE\r\n" + c.listed : "")
        << c.what;
    // Nothing else changed: the file of the old journal's name stays as
    // it was, and what it leads to.
    auto after = area.snapshot();
    for (auto* files : {&after, &before}) {
      files->erase("DIR.TXT");
      files->erase("FILES.BBS");
    }
    EXPECT_EQ(after, before) << c.what;
    EXPECT_EQ(status_of(area, c.name), status) << c.what;
  }
  EXPECT_EQ(outside.read("journal"), v3_journal());
  EXPECT_EQ(outside.read("second"), v2_journal());
}

}  // namespace
}  // namespace quilldex

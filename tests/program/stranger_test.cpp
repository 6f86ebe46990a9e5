// What a stranger with an account on the board's machine can do to a run
// that root starts: plant links in the area, exchange folders under it
// while it goes on, hold a lock on a file it may only read, and name files
// with bytes that move a terminal's cursor.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "commit/commit.h"
#include "program_support.h"
#include "zip_builder.h"

namespace quilldex {
namespace {

using testing::Exit;
using testing::make_zip;
using testing::run_program;
using testing::run_program_counting_waits;
using testing::Scratch;
using testing::Waits;

// How many times `part` is in `text`.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// In a child: becomes the user nobody, a stranger with an account on the
// board's machine, or ends the child with a failure.
void become_the_stranger() {
  if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
}

// Runs `act` as the stranger, in a child.
void as_a_stranger(const std::function<void()>& act) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    become_the_stranger();
    act();
    _exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the stranger could not act";
}

// Makes a symbolic link, in the stranger's child: one that cannot be made
// ends the child with a failure.
void link_or_fail(const std::string& to, const std::string& at) {
  if (::symlink(to.c_str(), at.c_str()) != 0) _exit(3);
}

// Exchanges the places of `a` and `b` at once, as renameat2's
// RENAME_EXCHANGE does.
void swap_places(const std::string& a, const std::string& b) {
  ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

// A stranger (the user nobody) holding a shared flock on each of `paths`,
// as `flock -s FILE sleep 3600` would; with `swap`, it also exchanges the
// first with each of the others in turn each time a program opens the
// first by its name, as renameat2's RENAME_EXCHANGE does, so that whoever
// opens it meets another file there next: with two, the other; with
// more, a file it has not met there until it has met them all.
class LockHolder {
 public:
  LockHolder(const std::vector<std::string>& paths, bool swap) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      become_the_stranger();
      for (const auto& path : paths) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0 || ::flock(fd, LOCK_SH) != 0) _exit(3);
      }
      const std::string folder = paths[0].substr(0, paths[0].rfind('/'));
      const std::string name = paths[0].substr(paths[0].rfind('/') + 1);
      const int watch = swap ? ::inotify_init1(IN_CLOEXEC) : -1;
      if (swap && (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_OPEN) < 0)) {
        _exit(4);
      }
      if (::write(ready[1], "x", 1) != 1) _exit(5);
      if (!swap) {
        ::pause();
        _exit(0);
      }
      alignas(inotify_event) char events[4096];
      std::size_t next = 1;
      for (;;) {
        const ssize_t n = ::read(watch, events, sizeof events);
        if (n <= 0) _exit(6);
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(events + at);
          if (e->len > 0 && name == e->name) {
            swap_places(paths[0], paths[next]);
            next = next + 1 < paths.size() ? next + 1 : 1;
          }
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
      }
    }
    ::close(ready[1]);
    char got = 0;
    ok_ = pid_ > 0 && ::read(ready[0], &got, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

// An area with one upload, GAME.ZIP, and the FILES.BBS that lists it.
void game_area(const Scratch& area) {
  area.write("GAME.ZIP", "game");
  area.write("FILES.BBS", "GAME.ZIP     A maze game\r\n");
}

// Lets the stranger read the files `names` of `area`, and so lock them.
void readable_by_the_stranger(const Scratch& area, const std::vector<std::string>& names) {
  for (const auto& name : names) ::chmod(area.path(name).c_str(), 0644);
}

// What a run says when it waits for the lock of the file it names `name`.
std::string waiting_for(const std::string& name) {
  return "Waiting for " + name + ", locked by another program.\n";
}

// That a run waited `n` times for a lock, each the 5 seconds a file is
// given, in sleeps it asked for: more than 4 seconds a wait proves it
// waited, no more than 5 that it waited no longer; and never in a call
// that blocks until it has the lock or until a timeout.
void expect_waited(const Waits& waits, std::int64_t n, const std::string& what) {
  EXPECT_GT(waits.slept_ms, n * 4000) << what;
  EXPECT_LE(waits.slept_ms, n * kCourtesySeconds * 1000) << what;
  EXPECT_EQ(waits.blocking_locks, 0) << what;
  EXPECT_EQ(waits.other_waits, 0) << what;
}

// A run whose listing a stranger exchanges each time it is opened: it
// records the entry of the listing FILES.BBS named last or, the name
// exchanged again since, writes nothing.
bool recorded_or_wrote_nothing(const Exit& got) {
  return (got.status == 0 && got.out.ends_with("1 files added.\n\n")) ||
         (got.status == 1 && got.out.ends_with("Error writing to FILES.BBS.\n"));
}

// A stranger who can write the area (a world-writable upload folder, a
// second account, an FTP upload) plants links there; root runs quilldex.
TEST(Program, LinksAStrangerPlantsInTheAreaAreNeverFollowedOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Scratch secret;
  secret.write("settings", "Password hunter2\r\nuser root\r\n");
  ::chmod(secret.path("settings").c_str(), 0600);
  ::chmod(secret.dir().c_str(), 0755);
  const std::string settings = secret.read("settings");
  const std::string fms = std::string(78, '=') + "\r\n";
  struct Case {
    const char* what;
    std::function<void(const Scratch&)> plant;  // as the stranger
    std::vector<std::string> options;
    int status;
    std::string last_line;  // of the output; the area's name stands for AREA
  };
  const std::string target = secret.path("settings");
  const Case cases[] = {
      {"FILES.BBS a link to a root-only file",
       [&](const Scratch& s) {
         ::unlink(s.path("FILES.BBS").c_str());
         link_or_fail(target, s.path("FILES.BBS"));
       },
       {"-K"},
       1,
       "File not found: AREA\\FILES.BBS.\n"},
      {"a DIR file found only in another case, a link",
       [&](const Scratch& s) { link_or_fail(target, s.path("dir07.txt")); },
       {"-D", "AREA/DIR07.TXT"},
       1,
       "File not found: AREA/DIR07.TXT.\n"},
      {"an FMS file found only in another case, a link",
       [&](const Scratch& s) { link_or_fail(target, s.path("fms.dir")); },
       {"-F", "AREA/FMS.DIR", "ut"},
       1,
       "File not found: AREA/FMS.DIR.\n"},
      {"the journal's name a link",
       [&](const Scratch& s) { link_or_fail(target, s.path("FILES.BBS.QDL")); },
       {"-K"},
       1,
       "AREA\\FILES.BBS.QDL is in the way: it is a link.\n"},
      {"a directory file's journal a link",
       [&](const Scratch& s) {
         s.write("DIR07.TXT", "");
         link_or_fail(target, s.path("DIR07.TXT.QDL"));
       },
       {"-D", "AREA/DIR07.TXT"},
       1,
       "AREA/DIR07.TXT.QDL is in the way: it is a link.\n"},
  };
  for (const auto& c : cases) {
    Scratch area;
    area.write("Password", "");
    game_area(area);
    ::chmod(area.dir().c_str(), 0777);
    as_a_stranger([&] { c.plant(area); });
    const auto before = area.snapshot();
    std::vector<std::string> args{"-A", area.dir()};
    for (const auto& o : c.options) {
      args.push_back(o.starts_with("AREA") ? area.dir() + o.substr(4) : o);
    }
    const Exit result = run_program(args);
    EXPECT_EQ(result.status, c.status) << c.what << "\n" << result.out;
    std::string last = result.out.substr(result.out.rfind('\n', result.out.size() - 2) + 1);
    EXPECT_EQ(last, std::regex_replace(c.last_line, std::regex("AREA"), area.dir())) << c.what;
    EXPECT_EQ(secret.read("settings"), settings) << c.what;
    EXPECT_EQ(area.snapshot(), before) << c.what;
  }

  // Uploads that are links count only when they lead, by a relative
  // path, to a file or a directory inside the area, with that file's size
  // and date; an absolute target, even one inside the area, names a place
  // that can change under the run, and leads nowhere.
  Scratch area;
  area.write("REAL.ZIP", "twelve bytes", 668355600);
  area.write("SUB/x", "");
  area.touch("SUB", 668355600);
  area.write("FILES.BBS",
             "SHADOW.ZIP   a link to a root-only file\r\n"
             "ROOT.ZIP     a link to /root\r\n"
             "NOWHERE.ZIP  a link to nothing\r\n"
             "INSIDE.ZIP   a link to a file here\r\n"
             "FOLDER.ZIP   a link to a folder here\r\n"
             "ABSOLUTE.ZIP a link to a folder here by its absolute path\r\n"
             "CLIMBS.ZIP   a link that climbs out and back in\r\n");
  ::chmod(area.dir().c_str(), 0777);
  as_a_stranger([&] {
    link_or_fail(target, area.path("SHADOW.ZIP"));
    link_or_fail("/root", area.path("ROOT.ZIP"));
    link_or_fail("nowhere", area.path("NOWHERE.ZIP"));
    link_or_fail("REAL.ZIP", area.path("INSIDE.ZIP"));
    link_or_fail("SUB", area.path("FOLDER.ZIP"));
    link_or_fail(area.path("SUB"), area.path("ABSOLUTE.ZIP"));
    const std::string self = area.dir().substr(area.dir().rfind('/') + 1);
    link_or_fail("../" + self + "/REAL.ZIP", area.path("CLIMBS.ZIP"));
  });
  area.write("DIR.TXT", "");
  const Exit result = run_program({"-A", area.dir(), "-D", area.path("DIR.TXT")});
  EXPECT_EQ(result.status, 255) << result.out;
  for (const char* missing :
       {"SHADOW.ZIP", "ROOT.ZIP", "NOWHERE.ZIP", "ABSOLUTE.ZIP", "CLIMBS.ZIP"}) {
    EXPECT_NE(result.out.find(area.dir() + "\\" + missing + " not found.  File skipped.\n"),
              std::string::npos)
        << missing << "\n"
        << result.out;
  }
  EXPECT_EQ(area.read("DIR.TXT"),
            "INSIDE.ZIP         12  03-07-91  a link to a file here\r\n"
            "FOLDER.ZIP          0  03-07-91  a link to a folder here\r\n");
  EXPECT_EQ(secret.read("settings"), settings);
}

// Anyone who may read a file can hold a shared lock on it for ever: a run
// waits for the lock of FILES.BBS or of a directory file, which a board
// may take while it writes, a few seconds at most, saying so, then does
// its work; its own locks, files of its user's alone, no stranger can
// take. How long it waits is what it asks the system to sleep, as strace
// sees it, whatever the machine's load makes of it.
TEST(Program, ALockAStrangerHoldsDelaysTheRunBySecondsAndNoMore) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  if (testing::run_shell("command -v strace").status != 0) GTEST_SKIP() << "needs strace";
  struct Case {
    const char* locked;
    std::vector<std::string> options;
  };
  const Case cases[] = {{"FILES.BBS", {"-D", "DIR.TXT"}},
                        {"DIR.TXT", {"-D", "DIR.TXT"}},
                        {"FMS.DIR", {"-F", "FMS.DIR", "x"}}};
  std::vector<std::unique_ptr<Scratch>> areas;
  std::vector<std::unique_ptr<LockHolder>> holders;
  std::vector<std::thread> runs;
  std::vector<Exit> results(std::size(cases));
  std::vector<Waits> waits(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto area = std::make_unique<Scratch>();
    game_area(*area);
    area->write("DIR.TXT", "");
    area->write("FMS.DIR", std::string(80, '=') + "\r\n");
    ::chmod(area->dir().c_str(), 0755);
    readable_by_the_stranger(*area, {cases[i].locked});
    holders.push_back(
        std::make_unique<LockHolder>(std::vector<std::string>{area->path(cases[i].locked)}, false));
    ASSERT_TRUE(holders.back()->ok()) << "the stranger could not lock " << cases[i].locked;
    areas.push_back(std::move(area));
  }
  // Every holder is forked before any run starts: one forked while a run's
  // thread holds its output pipe open would keep that pipe from ending.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::vector<std::string> args{"-A", areas[i]->dir()};
    for (const auto& o : cases[i].options) {
      args.push_back(o == "DIR.TXT" || o == "FMS.DIR" ? areas[i]->path(o) : o);
    }
    runs.emplace_back(
        [&results, &waits, i, args] { results[i] = run_program_counting_waits(args, waits[i]); });
  }
  for (auto& t : runs) t.join();
  holders.clear();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string locked = cases[i].locked;
    const std::string name =
        locked == "FILES.BBS" ? areas[i]->dir() + "\\FILES.BBS" : areas[i]->path(locked);
    EXPECT_EQ(results[i].status, 0) << locked << "\n" << results[i].out;
    EXPECT_EQ(count_of(results[i].out, waiting_for(name)), 1U) << results[i].out;
    // One wait, and no longer.
    expect_waited(waits[i], 1, locked);
    EXPECT_TRUE(results[i].out.ends_with("1 files added.\n\n")) << results[i].out;
    EXPECT_EQ(areas[i]->read("FILES.BBS"), "") << locked;
    const std::string recorded = areas[i]->read(locked == "FMS.DIR" ? "FMS.DIR" : "DIR.TXT");
    EXPECT_NE(recorded.find("GAME.ZIP            4"), std::string::npos) << locked << recorded;
  }
}

// A root-only folder outside every area, holding what a stranger would
// like a run to show: files whose size, date and FILE_ID.DIZ are nothing
// like those in the area.
struct Secret {
  Scratch place;
  std::string archive = make_zip({{"FILE_ID.DIZ", "OUTSIDE SECRET"}}, std::string(3000, 's'));
  Secret() {
    place.write("X", archive, 946684800);
    place.write("AREA/FILES.BBS", "");
    ::chmod(place.dir().c_str(), 0700);
  }
};

// A record that shows anything of the secret's files.
bool shows_outside(const std::string& records, const Secret& secret) {
  return records.find("OUTSIDE") != std::string::npos ||
         records.find(" " + std::to_string(secret.archive.size()) + "  ") != std::string::npos ||
         records.find("01-01-00") != std::string::npos;
}

// Two spellings of one DOS name: FO.ZIP, a plain upload, and Fo.zip, a
// link to the root-only archive. The entry names the link's spelling; the
// run uses the file it checked, whichever spelling that was, and never
// the link's target, with -ID or without.
TEST(Stranger, TheCasePairOfALinkNeverShowsWhatItLeadsTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const Secret secret;
  const std::string plain = make_zip({{"FILE_ID.DIZ", "the plain upload"}});
  for (const bool id : {true, false}) {
    Scratch area;
    ::chmod(area.dir().c_str(), 0777);
    as_a_stranger([&] {
      std::ofstream(area.path("FO.ZIP"), std::ios::binary) << plain;
      std::ofstream(area.path("FILES.BBS"), std::ios::binary) << "Fo.zip\r\n";
      link_or_fail(secret.place.path("X"), area.path("Fo.zip"));
    });
    area.touch("FO.ZIP", 668355600);
    std::vector<std::string> args{"-A", area.dir(), "-D", area.path("DIR.TXT"), "-K"};
    if (id) args.emplace_back("-I");
    const Exit got = run_program(args);
    const std::string records = area.exists("DIR.TXT") ? area.read("DIR.TXT") : "";
    EXPECT_FALSE(shows_outside(records, secret)) << records;
    // Recorded from the plain file, or that spelling reported missing.
    if (got.status == 0) {
      const std::string size = std::to_string(plain.size());
      EXPECT_EQ(records, "Fo.zip" + std::string(18 - size.size() - 6, ' ') + size + "  03-07-91  " +
                             (id ? "the plain upload" : "") + "\r\n")
          << got.out;
    } else {
      EXPECT_EQ(got.status, 255) << got.out;
      EXPECT_EQ(records, "");
    }
  }
}

// Runs `act` over and over as the stranger, in a child, until stopped.
struct Exchanger {
  pid_t pid = -1;
  explicit Exchanger(const std::function<void()>& act) {
    pid = ::fork();
    if (pid == 0) {
      become_the_stranger();
      for (;;) act();
    }
  }
  ~Exchanger() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  Exchanger(const Exchanger&) = delete;
  Exchanger& operator=(const Exchanger&) = delete;
};

// A stranger who may write the area, and the folder that holds it,
// exchanges in a loop, while root's runs go on over 10,000 links, a folder
// those links pass through, or the area itself, with a link to the
// root-only folder. No record carries the size, date or FILE_ID.DIZ of
// anything outside, nothing outside is created or changed, and each run
// ends as it says.
TEST(Stranger, FoldersExchangedDuringARunNeverLeadItOutside) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Secret secret;
  secret.place.write("D/X", secret.archive, 946684800);
  std::string listing;
  for (int i = 0; i < 10000; ++i) listing += "L" + std::to_string(i) + ".ZIP\r\n";
  const std::string inside = make_zip({{"FILE_ID.DIZ", "inside"}});
  for (const bool whole_area : {false, true}) {
    Scratch top;
    Scratch board;
    board.write("FMS.DIR", std::string(78, '=') + "\r\n");
    ::chmod(top.dir().c_str(), 0777);
    const std::string area = top.path("AREA");
    as_a_stranger([&] {
      if (::mkdir(area.c_str(), 0777) != 0 || ::mkdir((area + "/D").c_str(), 0777) != 0) _exit(4);
      std::ofstream(area + "/D/X", std::ios::binary) << inside;
      for (int i = 0; i < 10000; ++i) {
        link_or_fail("D/X", area + "/L" + std::to_string(i) + ".ZIP");
      }
      // The folder to exchange with: a link to the secret's.
      link_or_fail(secret.place.path(whole_area ? "" : "D"),
                   whole_area ? top.path("AWAY") : area + "/AWAY");
    });
    // The area's exchange is seen, or not, when the run begins: more runs.
    for (int round = 0; round < (whole_area ? 6 : 3); ++round) {
      const auto secret_before = secret.place.snapshot();
      {
        // The listing written while no one exchanges anything.
        std::ofstream(area + "/FILES.BBS", std::ios::binary | std::ios::trunc) << listing;
        const std::string a = whole_area ? area : area + "/D";
        const std::string b = whole_area ? top.path("AWAY") : area + "/AWAY";
        const Exchanger stranger([&] { swap_places(a, b); });
        const Exit got = run_program(
            {"-A", area, "-D", board.path("DIR.TXT"), "-I", "-F", board.path("FMS.DIR"), "x"});
        const std::string where = std::string(whole_area ? "the area" : "a folder") +
                                  " exchanged, run " + std::to_string(round) + "\n" + got.out;
        // Every entry recorded, or reported missing; or, where the area
        // was a link when the run began, not found at all.
        if (got.status == 1) {
          EXPECT_TRUE(whole_area) << where;
          EXPECT_TRUE(got.out.ends_with("File not found: " + area + "\\FILES.BBS.\n")) << where;
        } else {
          EXPECT_TRUE(got.status == 0 || got.status == 255) << where;
        }
        EXPECT_EQ(got.err, "") << where;
        std::size_t missing = 0;
        for (std::size_t at = got.out.find(" not found."); at != std::string::npos;
             at = got.out.find(" not found.", at + 1)) {
          ++missing;
        }
        std::cout << (whole_area ? "the area" : "a folder") << " exchanged: status " << got.status
                  << ", " << missing << " of 10000 links met the exchanged folder\n";
      }
      // Back in place before anything is read.
      struct stat st {};
      if (::lstat(area.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        swap_places(area, top.path("AWAY"));
      if (::lstat((area + "/D").c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        swap_places(area + "/D", area + "/AWAY");
      }
      const std::string records = board.exists("DIR.TXT") ? board.read("DIR.TXT") : "";
      EXPECT_FALSE(shows_outside(records, secret)) << (whole_area ? "the area" : "a folder");
      EXPECT_FALSE(shows_outside(board.read("FMS.DIR"), secret));
      EXPECT_EQ(secret.place.snapshot(), secret_before) << "something outside was changed";
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// However a stranger holds the files' own locks up, a run waits for each
// file once, 5 seconds at most, and 30 seconds in all: a file the run
// meets again (a directory file it locks once to finish a journal and
// once to commit, a listing swapped back into its place) is only tried.
// The waits are the sleeps the run asks for, as strace sees them: more
// than 4 seconds a file it says it waits for proves it waited, no more
// than 5 that it did not wait for it twice.
TEST(Stranger, ARunWaitsForEachLockedFileOnceAndForAllOfThemBoundedly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  if (testing::run_shell("command -v strace").status != 0) GTEST_SKIP() << "needs strace";
  {
    // The journals beside the directory files left by a run before, so
    // that the run locks each directory file twice.
    Scratch area;
    game_area(area);
    area.write("DIR.TXT", "");
    area.write("FMS.DIR", std::string(80, '=') + "\r\n");
    const std::vector<std::string> args{"-A", area.dir(),          "-F", area.path("FMS.DIR"), "x",
                                        "-D", area.path("DIR.TXT")};
    ASSERT_EQ(run_program(args).status, 0);
    area.write("NEW.ZIP", "new");
    area.write("FILES.BBS", "NEW.ZIP      Another game\r\n");
    ::chmod(area.dir().c_str(), 0755);
    readable_by_the_stranger(area, {"FILES.BBS", "FMS.DIR", "DIR.TXT"});
    const LockHolder stranger({area.path("FILES.BBS"), area.path("FMS.DIR"), area.path("DIR.TXT")},
                              false);
    ASSERT_TRUE(stranger.ok());
    Waits waits;
    const Exit got = run_program_counting_waits(args, waits);
    EXPECT_EQ(got.status, 0) << got.out;
    EXPECT_TRUE(got.out.ends_with("1 files added.\n\n")) << got.out;
    for (const std::string& name :
         {area.dir() + "\\FILES.BBS", area.path("FMS.DIR"), area.path("DIR.TXT")}) {
      EXPECT_EQ(count_of(got.out, waiting_for(name)), 1U) << got.out;
    }
    EXPECT_NE(area.read("DIR.TXT").find("NEW.ZIP"), std::string::npos);
    // Three waits of 5 seconds; a second wait for a directory file would
    // make it more than 15.
    expect_waited(waits, 3, got.out);
  }
  {
    // FILES.BBS and a second file, both locked, exchanged each time the
    // run opens FILES.BBS: each is waited for once, then only tried.
    Scratch area;
    game_area(area);
    area.write("OTHER.BBS", "GAME.ZIP     A maze game\r\n");
    area.write("DIR.TXT", "");
    ::chmod(area.dir().c_str(), 0777);
    readable_by_the_stranger(area, {"FILES.BBS", "OTHER.BBS", "DIR.TXT"});
    const LockHolder stranger({area.path("FILES.BBS"), area.path("OTHER.BBS")}, true);
    ASSERT_TRUE(stranger.ok());
    Waits waits;
    const Exit got =
        run_program_counting_waits({"-A", area.dir(), "-D", area.path("DIR.TXT")}, waits);
    // The listing read is the one FILES.BBS named last, or, exchanged
    // again since, no longer FILES.BBS: the run then writes nothing.
    EXPECT_TRUE(recorded_or_wrote_nothing(got)) << got.status << "\n" << got.out;
    // One wait for each of the two files that take the name in turn, the
    // first at least; each the 5 seconds, and never a second time.
    const auto said =
        static_cast<std::int64_t>(count_of(got.out, waiting_for(area.dir() + "\\FILES.BBS")));
    EXPECT_GE(said, 1) << got.out;
    EXPECT_LE(said, 2) << got.out;
    expect_waited(waits, said, got.out);
  }
}

// A stranger who puts a new locked file in FILES.BBS's place each time the
// run opens it, eight of them in turn: the run waits 5 seconds for each
// of the first six, 30 seconds in all, and then only tries the others,
// saying nothing of them.
TEST(Stranger, ARunWaitsThirtySecondsInAllHoweverManyLockedFilesItMeets) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  if (testing::run_shell("command -v strace").status != 0) GTEST_SKIP() << "needs strace";
  constexpr int kFiles = 8;
  static_assert(kFiles > kMostCourtesySeconds / kCourtesySeconds,
                "more files than the waits in all have room for");
  // The waits in all are whole waits of a file's, so that the six waits'
  // bound is the 30 seconds.
  static_assert(kMostCourtesySeconds % kCourtesySeconds == 0);
  Scratch area;
  game_area(area);
  area.write("DIR.TXT", "");
  ::chmod(area.dir().c_str(), 0777);
  std::vector<std::string> names{"FILES.BBS"};
  for (int i = 1; i < kFiles; ++i) {
    names.push_back("OTHER" + std::to_string(i) + ".BBS");
    area.write(names.back(), "GAME.ZIP     A maze game\r\n");
  }
  readable_by_the_stranger(area, names);
  readable_by_the_stranger(area, {"DIR.TXT"});
  std::vector<std::string> paths;
  for (const auto& name : names) paths.push_back(area.path(name));
  const LockHolder stranger(paths, true);
  ASSERT_TRUE(stranger.ok());
  Waits waits;
  const Exit got =
      run_program_counting_waits({"-A", area.dir(), "-D", area.path("DIR.TXT")}, waits);
  EXPECT_TRUE(recorded_or_wrote_nothing(got)) << got.status << "\n" << got.out;
  // Six waits begun, each said, each of its 5 seconds; none for the
  // seventh or eighth file, which the waits in all have no room left for.
  const int most = kMostCourtesySeconds / kCourtesySeconds;
  EXPECT_EQ(count_of(got.out, waiting_for(area.dir() + "\\FILES.BBS")),
            static_cast<std::size_t>(most))
      << got.out;
  expect_waited(waits, most, got.out);
}

// Bytes that move a terminal's cursor, erase its lines or set its title
// can be in an uploader's listing line; they reach the records as they
// are, and the operator's screen as question marks.
TEST(Stranger, NamesThatWouldMoveTheCursorArePrintedAsQuestionMarks) {
  Scratch area;
  area.write("FILES.BBS",
             "X\x1b[1A\x1b[2K.ZIP  erases the line before it\r\n"
             "B\rC.ZIP       writes over its own line\r\n"
             "T\x1b]0;ow\x07.ZIP sets the window's title\r\n");
  const Exit got = run_program({"-A", area.dir(), "-K"});
  EXPECT_EQ(got.status, 255);
  for (const char* shown : {"X?[1A?[2K.ZIP", "B?C.ZIP", "T?]0;ow?.ZIP"}) {
    EXPECT_NE(got.out.find(area.dir() + "\\" + shown + " not found.  File skipped.\n"),
              std::string::npos)
        << shown << "\n"
        << got.out;
  }
  for (const char c : got.out) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F)) << static_cast<int>(byte);
  }
}

}  // namespace
}  // namespace quilldex

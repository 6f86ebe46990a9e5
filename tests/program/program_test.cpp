// Runs the real quilldex program: exit status, standard output, and faults
// that only a process can meet (a full device, a file-size limit, a user
// without write access, signals).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <thread>

#include "program_support.h"

namespace quilldex {
namespace {

using testing::Scratch;

using testing::Exit;
using testing::Limits;
using testing::run_program;

TEST(Program, ReportsAMissingFileWithStatus255OnStandardOutputOnly) {
  Scratch area;
  area.write("FILES.BBS", "GONE.ZIP     not here\r\n");
  const Exit result = run_program({"-A", area.dir()});
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, "Quilldex by Tamblewick.\nProcessing area " + area.dir() + "\n" +
                            area.dir() +
                            "\\GONE.ZIP not found.  File skipped.\n"
                            "No new files added.\n\n");
  EXPECT_EQ(result.err, "");
}

// Night after night, an upload that never comes: without -KEEP each run
// reports it, and records only what is new, the listing keeping every
// line with the marks of what was recorded.
TEST(Program, AMissingFileWithoutKeepHasNothingRecordedTwice) {
  Scratch area;
  area.write("A.ZIP", "a");
  area.write("B.ZIP", "b");
  const std::string listing =
      "A.ZIP        first\r\nGONE.ZIP     not yet\r\nB.ZIP        second\r\n";
  area.write("FILES.BBS", listing);
  const std::vector<std::string> args{"-A", area.dir(), "-D", area.path("DIR.TXT")};
  const std::string opened = "Quilldex by Tamblewick.\nProcessing area " + area.dir() +
                             "\nWriting to directory " + area.path("DIR.TXT") + "\n" + area.dir() +
                             "\\GONE.ZIP not found.  File skipped.\n";
  const std::string marked =
      "A.ZIP        first\xae\r\nGONE.ZIP     not yet\r\nB.ZIP        second\xae\r\n";
  const std::string records =
      "A.ZIP               1  03-07-92  first\r\nB.ZIP               1  03-07-92  second\r\n";
  const Exit first = run_program(args);
  EXPECT_EQ(first.status, 255);
  EXPECT_EQ(first.out, opened + "2 files added.\n\n");
  EXPECT_EQ(area.read("FILES.BBS"), marked);
  EXPECT_EQ(area.read("DIR.TXT"), records);
  const Exit second = run_program(args);
  EXPECT_EQ(second.status, 255);
  EXPECT_EQ(second.out, opened + "No new files added.\n\n");
  EXPECT_EQ(area.read("FILES.BBS"), marked);
  EXPECT_EQ(area.read("DIR.TXT"), records);
}

// An uploader still typing an entry's second line as the nightly run
// comes: the run leaves the entry for the next one, which records it with
// both lines, once.
TEST(Program, AContinuationLineBeingTypedHoldsItsEntryForTheNextRun) {
  for (const bool keep : {false, true}) {
    Scratch area;
    area.write("GAME.ZIP", "g");
    const std::string game = "GAME.ZIP     A maze game\r\n  | for two players\r\n";
    const std::int64_t now = ::time(nullptr);
    area.write("FILES.BBS", game + "  | needs 512K and a Ha", now);
    std::vector<std::string> args{"-A", area.dir(), "-D", area.path("DIR.TXT"), "-E"};
    if (keep) args.emplace_back("-K");
    const Exit first = run_program(args);
    EXPECT_EQ(first.status, 0);
    EXPECT_TRUE(first.out.ends_with("No new files added.\n\n")) << first.out;
    EXPECT_EQ(area.read("FILES.BBS"), game + "  | needs 512K and a Ha");
    EXPECT_EQ(area.exists("DIR.TXT") ? area.read("DIR.TXT") : "", "");
    testing::append_bytes(area.path("FILES.BBS"), "rd disk\r\n");
    area.touch("FILES.BBS", now - 60);
    const Exit second = run_program(args);
    EXPECT_EQ(second.status, 0);
    EXPECT_TRUE(second.out.ends_with("1 files added.\n\n")) << second.out;
    const std::string pipe = std::string(31, ' ') + "| ";
    EXPECT_EQ(area.read("DIR.TXT"), "GAME.ZIP            1  03-07-92  A maze game\r\n" + pipe +
                                        "for two players\r\n" + pipe +
                                        "needs 512K and a Hard disk\r\n");
    EXPECT_EQ(area.read("FILES.BBS"),
              keep ? "GAME.ZIP     A maze game\xae\r\n  | for two players\r\n"
                     "  | needs 512K and a Hard disk\r\n"
                   : "");
  }
}

// Starts the program without waiting for it.
pid_t start_program(const std::vector<std::string>& args) {
  const std::string program = testing::program_path();
  // Made before the fork, as the child may not allocate.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execv(program.c_str(), argv.data());
    _exit(98);
  }
  return pid;
}

TEST(Program, ASecondRunWaitsForTheLockAndThenReadsTheCurrentListing) {
  Scratch area;
  area.write("A.ZIP", "a");
  area.write("B.ZIP", "b");
  area.write("FILES.BBS", "A.ZIP        first\r\n");
  // Hold the lock as a run in progress would.
  const int held = ::open(area.path("FILES.BBS").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const pid_t pid = start_program({"-A", area.dir(), "-D", area.path("DIR.TXT"), "-K"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the second run did not wait";
  EXPECT_EQ(area.read("FILES.BBS"), "A.ZIP        first\r\n");
  // The first run commits a new listing by renaming it over the old one.
  area.write("NEW.BBS", "B.ZIP        second\r\n");
  ASSERT_EQ(::rename(area.path("NEW.BBS").c_str(), area.path("FILES.BBS").c_str()), 0);
  ::close(held);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(area.read("FILES.BBS"), "B.ZIP        second\xAE\r\n");
  EXPECT_EQ(area.read("DIR.TXT"), "B.ZIP               1  03-07-92  second\r\n");
}

TEST(Program, RefusedOptionsEndWithStatus1) {
  const Exit result = run_program({});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.starts_with("Quilldex by Tamblewick.\nThe 'Area' parameter"));
  EXPECT_EQ(result.err, "");
}

// A representative area for the process-level faults: FMS and DIR files
// that start at chosen sizes, present, missing and processed entries, and
// long follow lines, so each output file can be made the first to fail.
struct FaultArea {
  Scratch s;
  std::string listing;
  FaultArea(std::size_t fms_start, std::size_t dir_start, std::size_t follow_width) {
    s.write("FMS.DIR", std::string(78, '=') + "\r\n" + std::string(fms_start, 'f'));
    s.write("DIR.TXT", std::string(dir_start, 'd'));
    for (int i = 0; i < 10; ++i) s.write("F" + std::to_string(i) + ".ZIP", std::string(10, 'x'));
    listing = "  Header\r\n";
    for (int i = 0; i < 600; ++i) {
      const int file = i % 13;  // F10 to F12 are missing
      const std::string name = "F" + std::to_string(file) + ".ZIP";
      listing += name + std::string(13 - name.size(), ' ') + "Description number " +
                 std::to_string(i) + (i % 7 == 0 ? "\xAE" : "") + "\r\n  " +
                 std::string(follow_width, 'w') + "\r\n";
    }
    s.write("FILES.BBS", listing);
  }
  std::vector<std::string> args(const std::vector<std::string>& extra) const {
    std::vector<std::string> all{"-A", s.dir(),          "-F", s.path("FMS.DIR"), "x",
                                 "-D", s.path("DIR.TXT")};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }
};

// A file system of its own, small, mounted for one test and gone after it.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& size) {
    if (::mkdir(dir_.path("disk").c_str(), 0755) != 0) return;
    const std::string mount =
        "mount -t tmpfs -o size=" + size + " quilldex-test " + dir_.path("disk") + " 2>/dev/null";
    mounted_ = std::system(mount.c_str()) == 0;
  }
  ~SmallDisk() {
    if (!mounted_) return;
    const int unmounted = std::system(("umount " + dir_.path("disk")).c_str());
    EXPECT_EQ(unmounted, 0);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  [[nodiscard]] bool mounted() const { return mounted_; }
  [[nodiscard]] std::string path(const std::string& name) const {
    return dir_.path("disk/" + name);
  }

 private:
  Scratch dir_;
  bool mounted_ = false;
};

TEST(Program, ADirFileOnAFullDiskFailsAndChangesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  SmallDisk disk("64k");
  if (!disk.mounted()) GTEST_SKIP() << "no file system could be mounted here";
  // The disk holds the DIR file and is full to its last block.
  testing::append_bytes(disk.path("DIR.TXT"), "Earlier record\r\n");
  for (int i = 0; i < 64; ++i) testing::append_bytes(disk.path("FILLER"), std::string(4096, 'f'));
  FaultArea area(0, 0, 10);
  const auto before = area.s.snapshot();
  const Exit result = run_program({"-A", area.s.dir(), "-K", "-D", disk.path("DIR.TXT")});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.ends_with("Error writing to DIR directory.\n")) << result.out;
  EXPECT_EQ(area.s.snapshot(), before);
  std::ifstream kept(disk.path("DIR.TXT"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "Earlier record\r\n");
}

TEST(Program, AFileSizeLimitAnywhereLeavesTheAreaWholeOrCommitted) {
  struct Shape {
    const char* first_to_fail;
    std::size_t fms_start, dir_start, follow_width;
  };
  const Shape shapes[] = {
      {"FMS", 100000, 0, 10},
      {"DIR", 0, 100000, 10},
      {"temporary listing", 0, 0, 300},
  };
  std::map<std::string, int> failures;
  int tried = 0;
  for (const auto& shape : shapes) {
    for (const auto& mode : std::vector<std::vector<std::string>>{{"-K"}, {"-K", "-M"}, {}}) {
      FaultArea clean(shape.fms_start, shape.dir_start, shape.follow_width);
      const Exit full = run_program(clean.args(mode));
      ASSERT_EQ(full.status, 255);
      const auto after = clean.s.snapshot();
      // The next night's run after a clean one; without -KEEP it records
      // the missing files' neighbours again.
      const Exit second = run_program(clean.args(mode));
      const auto after_two = clean.s.snapshot();
      for (rlim_t limit = 1000; limit < 400000; limit = limit * 6 / 5) {
        FaultArea area(shape.fms_start, shape.dir_start, shape.follow_width);
        const auto before = area.s.snapshot();
        const Exit got = run_program(area.args(mode), Limits{limit});
        ++tried;
        EXPECT_EQ(got.by_signal, 0) << "limit " << limit << ": killed";
        if (got.status == 1) {
          failures[got.out.substr(got.out.rfind('\n', got.out.size() - 2) + 1)]++;
          EXPECT_EQ(got.out.find("files added"), std::string::npos);
          bool waits = false;
          for (const auto& [name, bytes] : area.s.snapshot())
            waits = waits || name.ends_with(".QDL");
          if (waits) {
            // Failed past its commit: the next run finishes it, and does
            // the night's work, which the first run did.
            const Exit next = run_program(area.args(mode));
            ASSERT_EQ(next.status, second.status) << "limit " << limit << next.out;
            EXPECT_TRUE(area.s.snapshot() == after_two) << "limit " << limit << ": not finished";
          } else {
            EXPECT_TRUE(area.s.snapshot() == before) << "limit " << limit << ": area changed\n"
                                                     << got.out;
          }
        } else {
          EXPECT_EQ(got.status, 255) << "limit " << limit;
          EXPECT_TRUE(area.s.snapshot() == after) << "limit " << limit << ": not as a clean run";
        }
      }
    }
  }
  std::cout << "file-size limits tried: " << tried << "\n";
  for (const auto& [message, count] : failures) std::cout << "  " << count << " x " << message;
  EXPECT_GT(failures["Error writing to FMS directory.\n"], 0);
  EXPECT_GT(failures["Error writing to DIR directory.\n"], 0);
  EXPECT_GT(failures["Error writing to temporary FILES.BBS.\n"], 0);
}

TEST(Program, WhatThisUserMayNotWriteIsNeverReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  const uid_t nobody = 65534;
  const struct {
    const char* what;
    const char* read_only;
    std::vector<std::string> mode;
    const char* message;
  } cases[] = {
      {"a read-only listing, rewritten", "FILES.BBS", {"-K"}, "Error writing to FILES.BBS.\n"},
      {"a read-only listing, emptied", "FILES.BBS", {}, "Error writing to FILES.BBS.\n"},
      // The journal cannot be made beside FILES.BBS.
      {"a read-only area directory", ".", {"-K"}, "File not found: temporary FILES.BBS.\n"},
      {"a read-only area directory, emptied", ".", {}, "File not found: temporary FILES.BBS.\n"},
      {"a read-only FMS file", "FMS.DIR", {}, "File not found: "},
  };
  for (const auto& c : cases) {
    Scratch area;
    area.write("A.ZIP", "a");
    area.write("FILES.BBS", "A.ZIP        an upload\r\n");
    area.write("FMS.DIR", std::string(78, '=') + "\r\n");
    area.write("DIR.TXT", "Earlier\r\n");
    for (const char* name : {"FILES.BBS", "FMS.DIR", "DIR.TXT"})
      ::chmod(area.path(name).c_str(), 0666);
    ::chmod(area.dir().c_str(), 0777);
    ::chmod(area.path(c.read_only).c_str(), std::string(c.read_only) == "." ? 0555 : 0444);
    const auto before = area.snapshot();
    std::vector<std::string> args{"-A", area.dir(),          "-F", area.path("FMS.DIR"), "x",
                                  "-D", area.path("DIR.TXT")};
    args.insert(args.end(), c.mode.begin(), c.mode.end());
    const Exit result = run_program(args, Limits{RLIM_INFINITY, nobody});
    EXPECT_EQ(result.status, 1) << c.what << ": " << result.out;
    EXPECT_NE(result.out.find(c.message), std::string::npos) << c.what << ": " << result.out;
    EXPECT_EQ(area.snapshot(), before) << c.what;
  }
}

TEST(Program, ARunByAnotherUserKeepsTheListingsOwnerGroupModeAndLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set up the users";
  const uid_t owner = 61001;      // the board, which owns the area
  const uid_t uploader = 61002;   // appends new entries to FILES.BBS
  const uid_t operator_ = 61003;  // runs quilldex, in the board's group
  const gid_t board = 61000;
  Scratch area;
  area.write("A.ZIP", "a");
  area.write("FILES.BBS", "A.ZIP        an upload\r\n");
  ::mkdir(area.path("links").c_str(), 0775);
  ASSERT_EQ(::link(area.path("FILES.BBS").c_str(), area.path("links/FILES.BBS").c_str()), 0);
  for (const char* name : {"", "links", "FILES.BBS", "A.ZIP"}) {
    ASSERT_EQ(::chown(area.path(name).c_str(), owner, board), 0) << name;
  }
  ::chmod(area.dir().c_str(), 0775);
  ::chmod(area.path("FILES.BBS").c_str(), 0664);

  const Exit result =
      run_program({"-A", area.dir(), "-K"}, Limits{RLIM_INFINITY, operator_, board});
  EXPECT_EQ(result.status, 0) << result.out;
  struct stat st {};
  ASSERT_EQ(::stat(area.path("FILES.BBS").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_gid, board);
  EXPECT_EQ(st.st_mode & 07777, 0664U);
  EXPECT_EQ(st.st_nlink, 2U);
  EXPECT_EQ(area.read("FILES.BBS"), "A.ZIP        an upload\xae\r\n");
  EXPECT_EQ(area.read("links/FILES.BBS"), area.read("FILES.BBS"));
  EXPECT_FALSE(area.exists("FILES.QDJ"));

  // The uploader, another member of the group, can still add an entry.
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(board) != 0 || ::setuid(uploader) != 0) _exit(2);
    const int fd = ::open(area.path("FILES.BBS").c_str(), O_WRONLY | O_APPEND);
    const char line[] = "B.ZIP        another\r\n";
    _exit(fd >= 0 && ::write(fd, line, sizeof line - 1) == sizeof line - 1 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the uploader could not append";
}

// A large area, rewritten with FMS and DIR files, for the signal tests.
struct BigArea {
  Scratch s;
  std::string listing;
  BigArea() {
    s.write("FMS.DIR", std::string(78, '=') + "\r\n");
    for (int i = 0; i < 20; ++i) s.write("A" + std::to_string(i) + ".ZIP", "a");
    for (int i = 0; i < 40000; ++i) {
      listing += "A" + std::to_string(i % 20) + ".ZIP     entry " + std::to_string(i) + "\r\n";
    }
    s.write("FILES.BBS", listing);
  }
  std::vector<std::string> args() const {
    return {"-A", s.dir(), "-K", "-F", s.path("FMS.DIR"), "x", "-D", s.path("DIR.TXT")};
  }
};

TEST(Program, AStopOrAKillAtAnyMomentIsFinishedOrUndoneByTheNextRun) {
  // One clean run shows how long a run lasts, so the signals can be spread
  // over all of it, the commit included.
  BigArea reference;
  const auto before = reference.s.snapshot();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run_program(reference.args()).status, 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  const auto after = reference.s.snapshot();
  ASSERT_EQ(run_program(reference.args()).status, 0);
  ASSERT_TRUE(reference.s.snapshot() == after) << "a second clean run changed the area";

  std::mt19937 random(20261222);
  std::map<std::string, int> seen;
  const int signals[] = {SIGINT, SIGTERM, SIGQUIT, SIGKILL};
  int tried = 0;
  for (int round = 0; round < 40; ++round) {
    BigArea area;
    const int signal = signals[round % 4];
    const auto delay = std::chrono::microseconds(random() % (span.count() * 5 / 4 + 1));
    const Exit got = run_program(area.args(), Limits{RLIM_INFINITY, 0, 0, signal, delay});
    ++tried;
    const std::string where =
        "signal " + std::to_string(signal) + " after " + std::to_string(delay.count()) + " us";
    auto files = area.s.snapshot();
    if (signal != SIGKILL && got.by_signal == signal) {
      // Sent before the program had set up its handlers: nothing was done.
      EXPECT_TRUE(files == before) << where << ": killed by the signal after it began";
    } else if (signal != SIGKILL) {
      EXPECT_TRUE(got.ended_in_time) << where;
      if (got.status == 0) {
        EXPECT_TRUE(files == after) << where;
      } else {
        // Stopped before its commit, and cleaned up at once.
        EXPECT_EQ(got.status, 1) << where;
        EXPECT_TRUE(got.out.ends_with("Run interrupted.\n")) << where << ": " << got.out;
        if (files.count("DIR.TXT") != 0 && files.at("DIR.TXT").empty()) files.erase("DIR.TXT");
        EXPECT_TRUE(files == before) << where;
      }
    }
    seen[got.status == 0            ? "finished first"
         : got.by_signal == SIGKILL ? "killed"
         : got.by_signal == signal  ? "before the handlers"
                                    : "stopped and cleaned up"]++;
    // The next night's run: each entry recorded exactly once, FILES.BBS
    // marked, and nothing of the runs left in the area.
    ASSERT_EQ(run_program(area.args()).status, 0) << where;
    EXPECT_TRUE(area.s.snapshot() == after) << where << ": not as after one clean run";
  }
  std::cout << "signals tried: " << tried << " over a run of " << span.count() << " us\n";
  for (const auto& [what, count] : seen) std::cout << "  " << count << " x " << what << "\n";
}

// An area whose listing names `present` files that are there and
// `missing` that are not, each new.
struct ShellArea {
  Scratch s;
  ShellArea(int present, int missing) {
    std::string listing = "  Uploads\r\n";
    for (int i = 0; i < present + missing; ++i) {
      const std::string name = (i < present ? "P" : "M") + std::to_string(i) + ".ZIP";
      if (i < present) s.write(name, "p");
      listing += name + std::string(13 - name.size(), ' ') + "upload " + std::to_string(i) + "\r\n";
    }
    s.write("FILES.BBS", listing);
    s.write("FMS.DIR", std::string(78, '=') + "\r\n");
  }
  std::vector<std::string> args(bool keep) const {
    std::vector<std::string> all{"-A", s.dir(),          "-F", s.path("FMS.DIR"), "x",
                                 "-D", s.path("DIR.TXT")};
    if (keep) all.emplace_back("-K");
    return all;
  }
};

TEST(Program, AStandardOutputWhoseReaderLeftNeitherKillsNorStopsTheRun) {
  const struct {
    int missing;
    const char* reader;
  } cases[] = {
      {0, "true"}, {3, "true"}, {5000, "true"}, {0, "head -3"}, {3, "head -3"}, {5000, "head -3"},
  };
  for (const auto& c : cases) {
    for (const bool keep : {false, true}) {
      ShellArea reference(200, c.missing);
      const auto clean = testing::run_shell("\"$Q\" \"$@\" > /dev/null", reference.args(keep));
      ShellArea area(200, c.missing);
      // The shell gives the status of quilldex itself through a file.
      const std::string status_file = area.s.path("status");
      const auto got = testing::run_shell(
          "{ \"$Q\" \"$@\"; echo $? > " + status_file + "; } | " + c.reader, area.args(keep));
      const std::string where =
          std::to_string(c.missing) + " missing, | " + c.reader + (keep ? ", -KEEP" : "");
      EXPECT_EQ(area.s.read("status"), std::to_string(clean.status) + "\n") << where;
      auto files = area.s.snapshot();
      files.erase("status");
      EXPECT_TRUE(files == reference.s.snapshot()) << where << ": not as after a clean run";
    }
  }
}

// An uploader appends a line a millisecond while runs go on. A line that
// lands while a run is reading FILES.BBS is processed; one that lands
// after the run's last look stays for the next run. Only a line that lands
// in the instant between the commit's last look at FILES.BBS and its own
// write or cut (two system calls apart) can be lost, as no program can
// guard against a writer that takes no lock; that is all the test allows.
// Rarely, a fragment of a line being written is left as a line of its own
// beside the whole line, and later runs report it as a missing file; the
// test counts such runs and checks the lines themselves.
TEST(Program, EveryLineAnUploaderAppendsDuringRunsIsRecordedOnceOrStillListed) {
  for (const bool keep : {false, true}) {
    ShellArea area(20000, 0);
    for (int i = 0; i < 2000; ++i) area.s.write("U" + std::to_string(i) + ".ZIP", "u");
    std::atomic<int> appended{0};
    std::thread uploader([&] {
      const std::string path = area.s.path("FILES.BBS");
      for (int i = 0; i < 2000; ++i) {
        const std::string name = "U" + std::to_string(i) + ".ZIP";
        const std::string line = name + std::string(13 - name.size(), ' ') + "late upload\r\n";
        // A whole line at a time, without asking for the lock, as a
        // board's upload does.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
          ADD_FAILURE() << "the uploader could not append";
        }
        if (fd >= 0) ::close(fd);
        ++appended;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    int runs = 0;
    int fragment_runs = 0;
    while (appended < 2000 && runs < 400) {
      // A run reports a missing file only for a fragment of a line that
      // was being written; it is counted, not failed (see the note above).
      const Exit got = run_program(area.args(keep));
      const int status = got.status;
      EXPECT_TRUE(status == 0 || status == 255) << status << "\n" << got.out << got.err;
      fragment_runs += status == 255;
      ++runs;
    }
    uploader.join();
    const int last = run_program(area.args(keep)).status;
    EXPECT_TRUE(last == 0 || last == 255) << last;
    const std::string dir = area.s.read("DIR.TXT");
    const std::string listing = area.s.read("FILES.BBS");
    int lost = 0;
    for (int i = 0; i < 2000; ++i) {
      const std::string name = "U" + std::to_string(i) + ".ZIP";
      const std::string record = name + std::string(13 - name.size(), ' ');
      std::size_t times = 0;
      for (std::size_t at = dir.find(record); at != std::string::npos;
           at = dir.find(record, at + 1)) {
        if (at == 0 || dir[at - 1] == '\n') ++times;
      }
      EXPECT_LE(times, 1U) << name << " recorded twice";
      const bool listed = listing.find(record + "late upload\xae\r\n") != std::string::npos;
      // Without -KEEP, a run that met a fragment marks what it recorded
      // in the listing it keeps.
      if (keep || fragment_runs == 0) {
        EXPECT_EQ(listed, keep && times == 1) << name;
      } else {
        EXPECT_TRUE(!listed || times == 1) << name;
      }
      lost += times == 0;
    }
    std::cout << (keep ? "-KEEP" : "no -KEEP") << ": 2000 lines appended during " << runs
              << " runs, " << lost << " lost in the commit's last instant, " << fragment_runs
              << " runs that met a fragment of a line\n";
    EXPECT_LE(lost, 10);
  }
}

// An uploader appending as fast as it can while a -KEEP run goes over a
// 50 MiB listing. What the run takes of the appended lines is bounded: its
// temporary copy fits a disk of the size the listing had when the run
// found it and 4 MiB more, and its
// journal never holds more than 4 MiB; the run takes the lines along, or
// says FILES.BBS kept growing and changes nothing.
TEST(Program, AFloodDuringAKeepRunCostsTheDiskABoundedAmount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  SmallDisk temp("54m");
  if (!temp.mounted()) GTEST_SKIP() << "no file system could be mounted here";
  Scratch area;
  std::string listing;
  for (int i = 0; listing.size() < (std::size_t{50} << 20); ++i) {
    listing += "OLD" + std::to_string(i) + ".ZIP    done\xAE\r\n";
  }
  listing += "NEW.ZIP      the night's upload\r\n";
  area.write("NEW.ZIP", "n");
  area.write("FILES.BBS", listing);
  area.write("DIR.TXT", "");
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> peak{0};
  // The flood begins once the run has the listing open and its lock
  // taken (its lock file is there), so the listing the run found is the
  // one made here.
  std::thread flood([&] {
    struct stat st {};
    while (!stop && ::lstat(area.path("FILES.BBS.QDL").c_str(), &st) != 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::string lines;
    for (int i = 0; i < 100; ++i) lines += "FLOOD.ZIP    as fast as it can\r\n";
    const int fd = ::open(area.path("FILES.BBS").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    for (std::size_t total = 0; fd >= 0 && !stop && total < (std::size_t{128} << 20);) {
      if (::write(fd, lines.data(), lines.size()) <= 0) break;
      total += lines.size();
    }
    if (fd >= 0) ::close(fd);
  });
  std::thread watch([&] {
    const std::string journal = area.path("FILES.BBS.QDL");
    while (!stop) {
      struct stat st {};
      if (::lstat(journal.c_str(), &st) == 0 && st.st_size > peak) peak = st.st_size;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  ::setenv("TMPDIR", temp.path("").c_str(), 1);
  const Exit got = run_program({"-A", area.dir(), "-K", "-D", area.path("DIR.TXT")});
  ::unsetenv("TMPDIR");
  stop = true;
  flood.join();
  watch.join();
  if (got.status == 1) {
    EXPECT_TRUE(
        got.out.ends_with("FILES.BBS kept growing while it was written; nothing was "
                          "changed.\n"))
        << got.out;
    EXPECT_EQ(area.read("DIR.TXT"), "");
  } else {
    EXPECT_TRUE(got.status == 0 || got.status == 255) << got.out;
    EXPECT_NE(area.read("DIR.TXT").find("NEW.ZIP "), std::string::npos);
  }
  EXPECT_LE(peak, std::int64_t{4} << 20);
  std::cout << "a flood during -KEEP: status " << got.status << ", the journal at most " << peak
            << " bytes\n";
}

TEST(Program, ADeviceOrAFifoIsNoListingAndNoDirectoryFile) {
  Scratch area;
  ASSERT_EQ(::mkfifo(area.path("FILES.BBS").c_str(), 0666), 0);
  const Exit fifo = run_program({"-A", area.dir()});
  EXPECT_EQ(fifo.status, 1);
  EXPECT_TRUE(fifo.out.ends_with("File not found: " + area.dir() + "\\FILES.BBS.\n")) << fifo.out;

  Scratch other;
  other.write("FILES.BBS", "");
  const Exit device = run_program({"-A", other.dir(), "-F", "/dev/zero", "x"});
  EXPECT_EQ(device.status, 1);
  EXPECT_TRUE(device.out.ends_with("File not found: /dev/zero.\n")) << device.out;
  const Exit full = run_program({"-A", other.dir(), "-D", "/dev/full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_TRUE(full.out.ends_with("File not found: /dev/full.\n")) << full.out;
  ASSERT_EQ(::mkfifo(other.path("DIR.TXT").c_str(), 0666), 0);
  const Exit pipe = run_program({"-A", other.dir(), "-D", other.path("DIR.TXT")});
  EXPECT_EQ(pipe.status, 1);
  EXPECT_TRUE(pipe.out.ends_with("File not found: " + other.path("DIR.TXT") + ".\n")) << pipe.out;
}

// One run of the program under GNU time, and its peak resident memory in
// KiB. time is a small program of its own, so the figure is the run's, not
// that of the test process the run would otherwise be forked from.
std::pair<testing::ShellExit, long> run_measured(const std::vector<std::string>& args) {
  Scratch where;
  std::vector<std::string> words{where.path("peak")};
  words.insert(words.end(), args.begin(), args.end());
  const auto shell =
      testing::run_shell(R"(out=$1; shift; exec /usr/bin/time -f %M -o "$out" "$Q" "$@")", words);
  const std::string figure = where.exists("peak") ? where.read("peak") : "";
  const std::size_t last = figure.find_last_of("0123456789");
  const std::size_t first = figure.find_last_not_of("0123456789", last);
  const long kib =
      last == std::string::npos ? 0 : std::stol(figure.substr(first + 1, last - first));
  return {shell, kib};
}

TEST(Program, MemoryStaysUnder16MiBWhateverTheListingHolds) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's shadow memory is no measure of the program's own; the
  // plain build is the one operators run.
  GTEST_SKIP() << "peak memory is measured on the build without sanitizers";
#endif
  ASSERT_EQ(::access("/usr/bin/time", X_OK), 0) << "GNU time (the Debian package time) is needed";
  constexpr long kMostKib = 16 * 1024;
  const std::string line = "NEW.ZIP      an upload in a listing of bare line feeds\n";
  std::string block;
  while (block.size() < (1 << 20)) block += line;
  const struct {
    const char* what;
    std::function<void(const Scratch&)> lay_out;
  } cases[] = {
      {"64 MiB of bare-LF lines",
       [&](const Scratch& area) {
         std::string listing;
         for (int i = 0; i < 64; ++i) listing += block;
         area.write("FILES.BBS", listing);
       }},
      {"one line of 64 MiB",
       [](const Scratch& area) {
         area.write("FILES.BBS", "NEW.ZIP      " + std::string(64 << 20, 'w') + "\n");
       }},
  };
  for (const auto& c : cases) {
    Scratch area;
    area.write("NEW.ZIP", "n");
    c.lay_out(area);
    const auto [result, kib] = run_measured({"-A", area.dir(), "-K", "-D", area.path("DIR.TXT")});
    EXPECT_EQ(result.status, 0) << c.what << result.out << result.err;
    EXPECT_GT(kib, 0) << c.what;
    EXPECT_LT(kib, kMostKib) << c.what;
    EXPECT_EQ(area.size("FILES.BBS") > (64 << 20), true) << c.what;
  }
  {
    // 400,000 files whose 250-byte names no listing entry can ever match,
    // and a missing entry, which has the run read the whole folder for
    // its name in another case.
    Scratch area;
    area.write("NEW.ZIP", "n");
    area.write("FILES.BBS", "NEW.ZIP      here\r\nNOPE.ZIP     not here\r\n");
    const std::string tail(240, 'n');
    for (int i = 0; i < 400000; ++i) {
      const std::string name = area.path(std::to_string(1000000 + i) + tail);
      const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0) << name;
      ::close(fd);
    }
    const auto [result, kib] = run_measured({"-A", area.dir(), "-D", area.path("DIR.TXT")});
    EXPECT_EQ(result.status, 255) << result.out << result.err;
    EXPECT_TRUE(result.out.ends_with("1 files added.\n\n")) << result.out;
    EXPECT_GT(kib, 0);
    EXPECT_LT(kib, kMostKib) << "400,000 long names";
  }
  {
    // -NODUPES on an FMS file of a million records, for a listing of as
    // many new entries as the run keeps names of, and one more.
    Scratch area;
    {
      std::ofstream fms(area.path("FMS.DIR"), std::ios::binary);
      fms << std::string(78, '=') << "\r\n";
      std::string chunk;
      for (int i = 0; i < 1000000; ++i) {
        chunk += "R" + std::to_string(1000000 + i) + ".ZIP" + std::string(20 - 12, ' ') +
                 "1  03-07-91  " + std::string(42, 'd') + "BRD\r\n";
        if (chunk.size() > (1 << 20)) {
          fms << chunk;
          chunk.clear();
        }
      }
      fms << chunk;
      std::ofstream listing(area.path("FILES.BBS"), std::ios::binary);
      for (int i = 0; i < 400001; ++i) listing << "N" << (1000000 + i) << ".ZIP  gone\r\n";
      listing << "R1000007.ZIP recorded\r\n";
    }
    area.write("R1000007.ZIP", "r");
    const auto [result, kib] =
        run_measured({"-A", area.dir(), "-F", area.path("FMS.DIR"), "ut", "-N", "-K"});
    EXPECT_EQ(result.status, 255) << result.err;
    EXPECT_TRUE(
        result.out.ends_with("R1000007.ZIP already recorded.  File skipped.\n"
                             "No new files added.\n\n"))
        << result.out.substr(result.out.size() - std::min<std::size_t>(result.out.size(), 300));
    EXPECT_GT(kib, 0);
    EXPECT_LT(kib, kMostKib) << "-NODUPES on a million FMS records";
  }
  // Another program appending as fast as it can while the run reads.
  Scratch area;
  area.write("NEW.ZIP", "n");
  area.write("FILES.BBS", block);
  const pid_t flood = ::fork();
  if (flood == 0) {
    // Half a gigabyte at most, so the disk is not the test's to fill: the
    // appender, left with every signal at its default, ends there.
    const rlimit most{512 << 20, 512 << 20};
    ::setrlimit(RLIMIT_FSIZE, &most);
    const int fd = ::open(area.path("FILES.BBS").c_str(), O_WRONLY | O_APPEND);
    for (;;) {
      if (::write(fd, block.data(), block.size()) < 0) _exit(0);
    }
  }
  const auto [result, kib] = run_measured({"-A", area.dir(), "-K"});
  ::kill(flood, SIGKILL);
  ::waitpid(flood, nullptr, 0);
  // It commits, or, the appender having added more than a run takes along
  // while it wrote, says so and changes nothing.
  EXPECT_TRUE(result.status == 0 ||
              (result.status == 1 &&
               result.out.ends_with("FILES.BBS kept growing while it was written; nothing was "
                                    "changed.\n")))
      << result.out << result.err;
  EXPECT_GT(kib, 0);
  EXPECT_LT(kib, kMostKib);
}

// -UNLISTED on an area of a million files that the FMS file records
// already, as a board's area after years, and two that no entry names:
// the folder's names are all kept while it is read, which must stay
// within the bound (a name kept as its text and spelling, 27 bytes, would
// pass it).
TEST(Program, UnlistedStaysUnder16MiBOnAnAreaOfAMillionFiles) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "peak memory is measured on the build without sanitizers";
#endif
  ASSERT_EQ(::access("/usr/bin/time", X_OK), 0) << "GNU time (the Debian package time) is needed";
  constexpr long kMostKib = 16 * 1024;
  constexpr int kFiles = 1000000;
  Scratch area;
  {
    std::ofstream fms(area.path("FMS.DIR"), std::ios::binary);
    fms << std::string(78, '=') << "\r\n";
    std::string chunk;
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "R" + std::to_string(1000000 + i) + ".ZIP";
      chunk += name + std::string(20 - name.size(), ' ') + "1  03-07-91  " + std::string(42, 'd') +
               "BRD\r\n";
      if (chunk.size() > (1 << 20)) {
        fms << chunk;
        chunk.clear();
      }
      // One call each, no handle: the run opens no file it finds recorded,
      // so these may be as new as they are.
      ASSERT_EQ(::mknod(area.path(name).c_str(), S_IFREG | 0644, 0), 0) << name;
    }
    fms << chunk;
  }
  area.write("FILES.BBS", "LISTED.ZIP   listed\r\n");
  for (const char* name : {"LISTED.ZIP", "new1.zip", "NEW2.ZIP"}) {
    area.write(name, "x");
    const timespec long_ago[2] = {{668355600, 0}, {668355600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, area.path(name).c_str(), long_ago, 0), 0) << name;
  }
  const auto [result, kib] =
      run_measured({"-A", area.dir(), "-F", area.path("FMS.DIR"), "ut", "-U"});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string at = area.dir() + "\\";
  EXPECT_TRUE(result.out.ends_with(at + "NEW1.ZIP not listed.  File recorded.\n" + at +
                                   "NEW2.ZIP not listed.  File recorded.\n3 files added.\n\n"))
      << result.out.substr(result.out.size() - std::min<std::size_t>(result.out.size(), 300));
  EXPECT_GT(kib, 0);
  EXPECT_LT(kib, kMostKib) << "-UNLISTED on a million files";
}

TEST(Program, AStopIsNoticedInTheMiddleOfAnEnormousLine) {
  if (testing::run_shell("command -v strace").status != 0) GTEST_SKIP() << "needs strace";
  Scratch area;
  // A single line of 512 MiB, written out as a listing is.
  constexpr std::int64_t kLine = std::int64_t{512} << 20;
  {
    std::ofstream out(area.path("FILES.BBS"), std::ios::binary);
    out << "A.ZIP        ";
    const std::string block(std::size_t{1} << 20, 'x');
    for (int i = 0; i < 512; ++i)
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  // Written long ago, so that its last line is read, not left for a
  // writer still at it. The stop comes while the line is read, at the
  // 200th of the run's reads at a place (strace sends it as the call
  // returns), some 12 MiB in: it is noticed between the line's blocks,
  // not once the whole line is in.
  area.touch("FILES.BBS", 700000000);
  ::setenv("TMPDIR", area.dir().c_str(), 1);
  std::string trace;
  const Exit got = testing::run_program_traced({"-A", area.dir(), "-K"}, testing::kReadCalls, trace,
                                               {"-e", "inject=pread64:signal=SIGTERM:when=200"});
  ::unsetenv("TMPDIR");
  EXPECT_EQ(got.status, 1);
  EXPECT_TRUE(got.out.ends_with("Run interrupted.\n")) << got.out;
  const std::int64_t read = testing::bytes_read_from(trace, area.path("FILES.BBS"));
  EXPECT_GT(read, 0);
  EXPECT_LT(read, kLine / 32) << read << " bytes read";
}

// What an uploader sends costs what it holds: a listing with holes (a
// sparse file costs no disk, and would read as gigabytes of zeros), or of
// more than 1 GiB, is refused before a byte of it is read (strace sees
// every read and map of it), nothing written to TMPDIR or the area.
TEST(Program, AListingTooLargeOrWithHolesIsRefusedAtOnce) {
  if (testing::run_shell("command -v strace").status != 0) GTEST_SKIP() << "needs strace";
  const struct {
    std::int64_t size;
    const char* says;
  } cases[] = {
      {std::int64_t{8} << 30, "holds over 1 GiB"},
      {std::int64_t{64} << 20, "has holes, as no listing has"},
  };
  for (const auto& c : cases) {
    Scratch area;
    Scratch temp;
    area.write("FILES.BBS", "A.ZIP        ");
    ASSERT_EQ(::truncate(area.path("FILES.BBS").c_str(), c.size), 0);
    const auto before = area.snapshot();
    ::setenv("TMPDIR", temp.dir().c_str(), 1);
    std::string trace;
    const Exit got =
        testing::run_program_traced({"-A", area.dir(), "-K", "-D", area.path("DIR.TXT")},
                                    std::string(testing::kReadCalls) + ",openat", trace);
    ::unsetenv("TMPDIR");
    EXPECT_EQ(got.status, 1);
    EXPECT_TRUE(
        got.out.ends_with(area.dir() + "\\FILES.BBS " + c.says + "; nothing was changed.\n"))
        << got.out;
    EXPECT_EQ(temp.snapshot().size(), 0U);
    // The DIR file the options made, empty, and the area's lock, taken
    // before the listing is bounded, are all that is new.
    auto after = area.snapshot();
    EXPECT_EQ(after.erase("DIR.TXT"), 1U);
    if (after.contains("FILES.BBS.QDL")) {
      EXPECT_EQ(after["FILES.BBS.QDL"], "");
      after.erase("FILES.BBS.QDL");
    }
    EXPECT_EQ(after, before);
    // Nothing of it read, nor mapped: a read of its gigabytes, or of
    // its holes' zeros, is what the refusal spares.
    // The trace names the listing, opened, as the count looks for it.
    EXPECT_NE(trace.find(std::filesystem::weakly_canonical(area.path("FILES.BBS")).string() + ">"),
              std::string::npos)
        << trace;
    EXPECT_EQ(testing::bytes_read_from(trace, area.path("FILES.BBS")), 0) << trace;
  }
}

// The real program killed at each step of its commit (strace stops it with
// SIGKILL at the Nth call of each kind that changes a file), the board then
// recording an upload of its own, then the next night's run: every entry
// recorded once, the board's records kept, nothing of the run left behind.
// Again on a file system that allocates nothing ahead (strace makes
// fallocate fail as such a file system does), where the run grows a file
// with zeros appended in one write.
TEST(Program, AKillAtEachStepOfTheCommitIsFinishedByTheNextRun) {
  if (testing::run_shell("command -v strace").status != 0) GTEST_SKIP() << "needs strace";
  const std::string fms = std::string(78, '=') + "\r\n";
  const std::string board_fms =
      "BOARD.ZIP           9  12-23-26  the board's own upload" + std::string(20, ' ') + "BRD\r\n";
  const std::string board_dir = "BOARD.ZIP           9  12-23-26  the board's own upload\r\n";
  int kills = 0;
  const std::vector<const char*> calls{"pwrite64",  "write", "fallocate",
                                       "fdatasync", "fsync", "ftruncate"};
  const std::vector<const char*> without_fallocate{"writev", "pwrite64"};
  for (const bool allocates : {true, false}) {
    for (const bool keep : {false, true}) {
      for (const char* call : allocates ? calls : without_fallocate) {
        for (int nth = 1;; ++nth) {
          Scratch area;
          std::string listing = "OLD.ZIP      done\xAE\r\n";
          for (int i = 0; i < 3; ++i) {
            const std::string name = "NEW" + std::to_string(i) + ".ZIP";
            area.write(name, std::string(static_cast<std::size_t>(i + 1), 'n'));
            listing +=
                name + std::string(13 - name.size(), ' ') + "upload " + std::to_string(i) + "\r\n";
          }
          // A header that ends the listing a byte before a page boundary, so
          // that -KEEP's growth reaches into a page of its own, which a kill
          // before it is written leaves allocated and unwritten: a hole.
          listing = "  Uploads" + std::string(4095 - 11 - listing.size(), ' ') + "\r\n" + listing;
          area.write("FILES.BBS", listing);
          area.write("FMS.DIR", fms + "\x1A");
          area.write("DIR.TXT", "Earlier\r\n");
          std::vector<std::string> args{"-A", area.dir(),          "-F", area.path("FMS.DIR"), "ut",
                                        "-D", area.path("DIR.TXT")};
          if (keep) args.emplace_back("-K");
          // A leak check cannot run under strace, and would turn a run that
          // went by the Nth call into a failed one.
          const std::string trace =
              std::string("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" ") +
              "exec strace -f -o /dev/null -e trace=" + call + (allocates ? "" : ",fallocate") +
              " -e inject=" + call + ":signal=KILL:when=" + std::to_string(nth) +
              (allocates ? "" : " -e inject=fallocate:error=EOPNOTSUPP") + " \"$Q\" \"$@\"";
          const auto killed = testing::run_shell(trace, args);
          if (killed.status == 0) break;  // the run went by that many calls
          ASSERT_EQ(killed.status, 128 + SIGKILL) << call << " #" << nth << ": " << killed.err;
          ++kills;
          const std::string where = std::string(call) + " #" + std::to_string(nth) +
                                    (keep ? ", -KEEP" : "") + (allocates ? "" : ", no fallocate") +
                                    ": status " + std::to_string(killed.status);
          // The board records an upload: over the FMS file's Ctrl-Z, putting
          // it back, and after the DIR file's last line.
          std::string now = area.read("FMS.DIR");
          std::size_t end = now.size();
          while (end > 0 && now[end - 1] == '\x1A') --end;
          const bool ended = end < now.size();
          now.resize(end);
          area.write("FMS.DIR", now + board_fms + (ended ? "\x1A" : ""));
          testing::append_bytes(area.path("DIR.TXT"), board_dir);
          const Exit next = run_program(args);
          EXPECT_TRUE(next.status == 0) << where << "\n" << next.out;
          for (const auto& [name, bytes] : area.snapshot()) {
            EXPECT_FALSE(name.ends_with(".QDL"))
                << where << ": " << name << " still holds a journal";
          }
          for (const char* file : {"FMS.DIR", "DIR.TXT"}) {
            const std::string bytes = area.read(file);
            EXPECT_EQ(bytes.find('\0'), std::string::npos) << where << ": zeros in " << file;
            for (const std::string name : {"BOARD.ZIP", "NEW0.ZIP ", "NEW1.ZIP ", "NEW2.ZIP "}) {
              std::size_t times = 0;
              for (std::size_t at = bytes.find(name); at != std::string::npos;
                   at = bytes.find(name, at + 1)) {
                times += at == 0 || bytes[at - 1] == '\n';
              }
              EXPECT_EQ(times, 1U) << where << ": " << name << " in " << file << ":\n" << bytes;
            }
          }
          // Whole records at their places, the file ending in one Ctrl-Z at
          // most (none where the board, finding none, put none back).
          std::string records = area.read("FMS.DIR");
          if (records.ends_with("\x1A")) records.pop_back();
          EXPECT_TRUE(records.ends_with("\r\n")) << where;
          for (std::size_t at = 0; at < records.size(); at += 80) {
            EXPECT_EQ(records.substr(at + 78, 2), "\r\n") << where << ": a record off its place";
          }
        }
      }
    }
  }
  std::cout << "kills at a step of the commit: " << kills << "\n";
  EXPECT_GT(kills, 10);
}

}  // namespace
}  // namespace quilldex

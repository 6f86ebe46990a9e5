// Runs the real quilldex program: exit status, standard output, and faults
// that only a process can meet (a full device, a file-size limit, a user
// without write access, signals).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "support.h"

namespace quilldex {
namespace {

using testing::Scratch;

// What run_program imposes on the child; the defaults impose nothing. Callers fill it by position,
// as in Limits{RLIM_INFINITY, nobody}, so the order of the fields matters.
struct Limits {
  rlim_t file_size = RLIM_INFINITY;
  uid_t user = 0;  // 0: run as the current user
  int signal = 0;  // sent after `delay`
  std::chrono::microseconds delay{0};
};

// How a run ended and what it wrote. A status of -1 with by_signal at 0 means that the pipes could
// not be made and nothing was started.
struct Exit {
  int status = -1;      // the exit status, or -1 when ended by a signal
  int by_signal = 0;
  // False when the run outlived its signal by two seconds and had to be killed.
  bool ended_in_time = true;
  std::string out;
  std::string err;
};

// Reads up to the end of the stream, which comes only when every copy of the write end is closed;
// the caller must close its own first or this never returns. A read cut short by a signal is tried
// again.
std::string drain(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buf, static_cast<std::size_t>(got));
  }
  return text;
}

Exit run_program(const std::vector<std::string>& args, const Limits& limits = {}) {
  int out[2];
  int err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  const std::string program = testing::program_path();
  const pid_t pid = ::fork();
  // The child wires its output to the pipes and takes on the limits before execv, so the program
  // starts with them already in force.
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(out[0]);
    ::close(err[0]);
    // The default action of SIGXFSZ would kill the program. Ignoring it, which lasts across execv,
    // makes the write fail with an error that the program has to handle itself.
    if (limits.file_size != RLIM_INFINITY) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit lim{limits.file_size, limits.file_size};
      ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    // The group goes first, because after setuid the process may no longer change it. Status 99
    // tells this failure from the 98 of a failed execv.
    if (limits.user != 0 && (::setgid(limits.user) != 0 || ::setuid(limits.user) != 0)) _exit(99);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    // _exit skips the exit handlers and output buffers copied from the test process, which would
    // otherwise run or be written twice.
    _exit(98);
  }
  ::close(out[1]);
  ::close(err[1]);
  Exit result;
  // With a signal to send, the child must be watched against a deadline, so it is reaped before
  // its output is read. Without one the output is read first, since a child that filled a pipe
  // would never end while the parent only waited.
  if (limits.signal != 0) {
    std::this_thread::sleep_for(limits.delay);
    ::kill(pid, limits.signal);
    // The run must end within a moment of the signal.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int status = 0;
    // With WNOHANG, 0 means the child is still running; once it has ended, the same call reaps it
    // and fills in `status`.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        result.ended_in_time = false;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    result.out = drain(out[0]);
    result.err = drain(err[0]);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.by_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  } else {
    result.out = drain(out[0]);
    result.err = drain(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.by_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  ::close(out[0]);
  ::close(err[0]);
  return result;
}

TEST(Program, ReportsAMissingFileWithStatus255OnStandardOutputOnly) {
  Scratch area;
  area.write("FILES.BBS", "GONE.ZIP     not here\r\n");
  const Exit result = run_program({"-A", area.dir()});
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, "Quilldex by Tamblewick.\nProcessing area " + area.dir() + "\n" +
                            area.dir() + "\\GONE.ZIP not found.  File skipped.\n"
                                         "No new files added.\n\n");
  EXPECT_EQ(result.err, "");
}

// Starts the program without waiting for it.
pid_t start_program(const std::vector<std::string>& args) {
  // The caller gets the process number and has to reap it with waitpid.
  const std::string program = testing::program_path();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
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
  // O_CLOEXEC above matters here: the child inherits `held`, and a copy left open after execv
  // would keep the lock in place when the test closes its own.
  const pid_t pid = start_program({"-A", area.dir(), "-D", area.path("DIR.TXT"), "-K"});
  // Time for the program to start and reach the lock. waitpid then returns 0 only if it is still
  // running.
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
  // The lock was on the old file, which no longer bears the name. B.ZIP here and in DIR.TXT shows
  // that the program read the new listing after its wait, not the one it first opened.
  EXPECT_EQ(area.read("FILES.BBS"), "B.ZIP        second\xAE\r\n");
  EXPECT_EQ(area.read("DIR.TXT"), "B.ZIP               1  03-07-92  second\r\n");
}

TEST(Program, RefusedOptionsEndWithStatus1) {
  const Exit result = run_program({});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.starts_with("Quilldex by Tamblewick.\nThe 'Area' parameter"));
  EXPECT_EQ(result.err, "");
}

// The representative area the process-level faults are tried on.
struct FaultArea {
  Scratch s;
  // Every fifth of the 400 entries, from F0.ZIP on, has no file, so 80 are missing and even an
  // undisturbed run ends with 255. The others have i bytes each, so the sizes differ too.
  FaultArea() {
    s.write("FMS.DIR", std::string(78, '=') + "\r\n");
    s.write("DIR.TXT", "Earlier\r\n");
    std::string listing = "  Header\r\n";
    for (int i = 0; i < 400; ++i) {
      const std::string name = "F" + std::to_string(i) + ".ZIP";
      if (i % 5 != 0) s.write(name, std::string(static_cast<std::size_t>(i), 'x'));
      listing += name + std::string(13 - name.size(), ' ') + "Description number " +
                 std::to_string(i) + "\r\n  follow " + std::to_string(i) + "\r\n";
    }
    s.write("FILES.BBS", listing);
  }
  std::vector<std::string> args(const std::vector<std::string>& extra) const {
    std::vector<std::string> all{"-A", s.dir(), "-F", s.path("FMS.DIR"), "x", "-D",
                                 s.path("DIR.TXT")};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }
};

TEST(Program, ADirFileOnAFullDeviceFailsAndChangesNothing) {
  FaultArea area;
  const auto before = area.s.snapshot();
  // /dev/full can be opened, but every write to it fails for lack of space, so the fault comes
  // only once the run is under way.
  const Exit result = run_program({"-A", area.s.dir(), "-K", "-D", "/dev/full"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.ends_with("Error writing to DIR directory.\n")) << result.out;
  EXPECT_EQ(area.s.snapshot(), before);
}

TEST(Program, AFileSizeLimitAnywhereLeavesTheAreaWholeOrCommitted) {
  // Each mode gets an undisturbed run first, and the area it leaves is the only changed state
  // accepted below.
  for (const auto& mode : std::vector<std::vector<std::string>>{{"-K"}, {"-K", "-M"}, {}}) {
    FaultArea clean;
    const Exit full = run_program(clean.args(mode));
    ASSERT_EQ(full.status, 255);
    const auto after = clean.s.snapshot();
    // The limits grow by a quarter plus 7, as 40, 57, 78, 104, which makes 29 for each mode, close
    // together where files are small. They bind regular files only, so messages still pass through
    // the pipes.
    int tried = 0;
    // Limits from below the directory files' sizes to beyond every file.
    for (rlim_t limit = 40; limit < 40000; limit = limit * 5 / 4 + 7) {
      FaultArea area;
      const auto before = area.s.snapshot();
      const Exit got = run_program(area.args(mode), Limits{limit});
      ++tried;
      // Status 1 must mean that nothing changed and no success was reported; any other result must
      // match the undisturbed run in full. A half-written area fails either way.
      if (got.status == 1) {
        EXPECT_TRUE(area.s.snapshot() == before) << "limit " << limit << ": area changed";
        EXPECT_EQ(got.out.find("files added"), std::string::npos);
      } else {
        EXPECT_EQ(got.status, 255) << "limit " << limit;
        EXPECT_TRUE(area.s.snapshot() == after) << "limit " << limit << ": not as a clean run";
      }
    }
    std::cout << "file-size limits tried: " << tried << "\n";
  }
}

TEST(Program, AListingThisUserMayNotWriteIsNeverReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  const uid_t nobody = 65534;
  for (const auto& mode : std::vector<std::vector<std::string>>{{"-K"}, {}}) {
    // The folder is opened to everyone because replacing a file by a rename needs write access to
    // the folder, not to the file. The system would thus allow the swap, and the program itself
    // has to respect the listing's mode.
    Scratch area;
    ::chmod(area.dir().c_str(), 0777);
    area.write("A.ZIP", "a");
    area.write("FILES.BBS", "A.ZIP        an upload\r\n");
    area.write("DIR.TXT", "Earlier\r\n");
    ::chmod(area.path("FILES.BBS").c_str(), 0444);
    ::chmod(area.path("DIR.TXT").c_str(), 0666);
    // DIR.TXT is writable, so only the listing stands in the way, and yet DIR.TXT must stay as it
    // was too.
    const auto before = area.snapshot();
    std::vector<std::string> args{"-A", area.dir(), "-D", area.path("DIR.TXT")};
    args.insert(args.end(), mode.begin(), mode.end());
    const Exit result = run_program(args, Limits{RLIM_INFINITY, nobody});
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_TRUE(result.out.ends_with("Error writing to FILES.BBS.\n")) << result.out;
    EXPECT_EQ(area.snapshot(), before);
  }
}

TEST(Program, AnInterruptAtAnyMomentLeavesTheAreaWholeOrCommitted) {
  std::mt19937 random(12345);
  int tried = 0;
  int interrupted = 0;
  for (int round = 0; round < 12; ++round) {
    Scratch area;
    area.write("A.ZIP", "a");
    std::string listing;
    // Sixty thousand entries for one file make the run long enough for a delay of up to 60
    // milliseconds to fall at different stages of it.
    for (int i = 0; i < 60000; ++i) listing += "A.ZIP        entry " + std::to_string(i) + "\r\n";
    area.write("FILES.BBS", listing);
    const auto before = area.snapshot();
    const int signal = round % 2 == 0 ? SIGINT : SIGTERM;
    const auto delay = std::chrono::microseconds(random() % 60000);
    const Exit got = run_program({"-A", area.dir(), "-K", "-D", area.path("DIR.TXT")},
                                 Limits{RLIM_INFINITY, 0, signal, delay});
    ++tried;
    EXPECT_TRUE(got.ended_in_time);
    const auto after = area.snapshot();
    if (got.status == 0) {
      // -K adds one mark byte to each of the 60,000 entries.
      EXPECT_EQ(after.at("FILES.BBS").size(), listing.size() + 60000);
      // A.ZIP, FILES.BBS and DIR.TXT: a finished run leaves no working file behind.
      EXPECT_EQ(after.size(), 3U);
    } else {
      ++interrupted;
      // Stopped before the commit, or before the handlers were in place.
      EXPECT_TRUE(got.status == 1 || got.by_signal == signal) << got.status;
      EXPECT_EQ(after.at("FILES.BBS"), listing);
      // DIR.TXT may have been created by then, but none of its records may be there while the
      // listing is still the old one.
      EXPECT_TRUE(after.count("DIR.TXT") == 0 || after.at("DIR.TXT").empty());
      EXPECT_LE(after.size(), 3U);
    }
  }
  std::cout << "interrupts tried: " << tried << ", before the commit: " << interrupted << "\n";
}

}  // namespace
}  // namespace quilldex

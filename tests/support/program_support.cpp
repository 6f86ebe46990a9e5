#include "program_support.h"

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "host/posix_host.h"
#include "program/run.h"

namespace quilldex::testing {

RunResult run(Host& host, const std::vector<std::string>& args) {
  StringConsole console;
  std::vector<std::string> full{"quilldex"};
  full.insert(full.end(), args.begin(), args.end());
  RunResult result;
  result.status = run_quilldex(host, console, full);
  result.out = console.text();
  return result;
}

RunResult run(const std::vector<std::string>& args) {
  PosixHost host;
  return run(host, args);
}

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

void reset_signals_as_a_shell_does() {
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In a forked child: standard output and error to the pipes' write ends,
// and every signal as a shell leaves it (default action, none blocked).
namespace {
void become_child_as_a_shell_starts_it(const int (&out)[2], const int (&err)[2]) {
  ::dup2(out[1], 1);
  ::dup2(err[1], 2);
  ::close(out[0]);
  ::close(err[0]);
  reset_signals_as_a_shell_does();
}

// This process's environment with `name` set to `value`, for a child's
// execve; made before the fork, as the child may not allocate (run_shell).
std::vector<std::string> environment_with(const std::string& name, const std::string& value) {
  std::vector<std::string> out;
  const std::string set = name + "=";
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with(set)) out.emplace_back(*e);
  }
  out.push_back(set + value);
  return out;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}
}  // namespace

ShellExit run_shell(const std::string& script, const std::vector<std::string>& args) {
  int out[2];
  int err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
  // Everything the child needs is made before the fork: a child of a
  // process with other threads may not allocate, as a lock another thread
  // held at the fork stays held in it for good.
  std::vector<std::string> environment = environment_with("Q", program_path());
  const std::vector<char*> envp = pointers_to(environment);
  std::vector<char*> argv{const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                          const_cast<char*>(script.c_str()), const_cast<char*>("sh")};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    become_child_as_a_shell_starts_it(out, err);
    ::execve("/bin/sh", argv.data(), envp.data());
    _exit(98);
  }
  ::close(out[1]);
  ::close(err[1]);
  ShellExit result;
  // Standard error is drained after standard output; the runs here write
  // little to it, so neither pipe fills while the other is read.
  result.out = drain(out[0]);
  result.err = drain(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string program_path() {
  const char* env = std::getenv("QUILLDEX_PROGRAM");
  return env != nullptr ? env : QUILLDEX_PROGRAM_PATH;
}

namespace {

// Runs the real program as run_program says, as the last argument of
// `under` (a program that runs another, such as strace) when there is one.
Exit run_program_under(const std::vector<std::string>& under, const std::vector<std::string>& args,
                       const Limits& limits) {
  int out[2];
  int err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  std::string program = program_path();
  // Another user may not reach the build tree (a clone in root's home), so
  // that user runs a copy of the program from a folder anyone can enter.
  std::optional<Scratch> shelf;
  // And a temporary folder of its own, as that user's session has: the
  // one this process was given may be its user's alone.
  std::optional<Scratch> own_temp;
  std::vector<std::string> environment;
  const gid_t group = limits.group != 0 ? limits.group : limits.user;
  if (limits.user != 0) {
    shelf.emplace();
    ::chmod(shelf->dir().c_str(), 0755);
    const std::string copy = shelf->path("quilldex");
    std::filesystem::copy_file(program, copy);
    ::chmod(copy.c_str(), 0755);
    program = copy;
    own_temp.emplace();
    if (::chown(own_temp->dir().c_str(), limits.user, group) != 0) return {};
    environment = environment_with("TMPDIR", own_temp->dir());
  }
  const std::vector<char*> envp = pointers_to(environment);
  // Made before the fork, as the child may not allocate (run_shell).
  std::vector<char*> argv;
  for (const auto& u : under) argv.push_back(const_cast<char*>(u.c_str()));
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // And a file-size limit as `ulimit -f` sets it.
    become_child_as_a_shell_starts_it(out, err);
    if (limits.file_size != RLIM_INFINITY) {
      const rlimit lim{limits.file_size, limits.file_size};
      ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (limits.user != 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(limits.user) != 0)) {
      _exit(99);
    }
    if (limits.user != 0) {
      ::execve(argv[0], argv.data(), envp.data());
    } else {
      ::execv(argv[0], argv.data());
    }
    _exit(98);
  }
  ::close(out[1]);
  ::close(err[1]);
  Exit result;
  if (limits.signal != 0) {
    std::this_thread::sleep_for(limits.delay);
    ::kill(pid, limits.signal);
    // A run the signal never stops is ended after a minute: a deadline
    // that keeps a test from hanging, not a measure of how soon it stops.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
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

}  // namespace

Exit run_program(const std::vector<std::string>& args, const Limits& limits) {
  return run_program_under({}, args, limits);
}

Waits waits_in_trace(const std::string& trace) {
  // One call a line, "PID NAME(ARGUMENTS ...": a call strace saw begin on
  // one line and end on a later one is told there as "PID <... NAME
  // resumed>", its arguments counted already.
  static const std::regex call(R"(^(?:\d+ +)?(\w+)\((.*)$)");
  static const std::regex span(R"(\{tv_sec=(\d+), tv_nsec=(\d+)\})");
  Waits waits;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::smatch got;
    if (!std::regex_match(line, got, call)) continue;
    const std::string name = got[1];
    const std::string arguments = got[2];
    std::smatch asked;
    if (name == "nanosleep" || name == "clock_nanosleep") {
      if (arguments.find("TIMER_ABSTIME") != std::string::npos ||
          !std::regex_search(arguments, asked, span)) {
        ++waits.other_waits;
        continue;
      }
      ++waits.sleeps;
      waits.slept_ms += std::stoll(asked[1]) * 1000 + std::stoll(asked[2]) / 1000000;
    } else if (name == "flock") {
      if (arguments.find("LOCK_NB") == std::string::npos &&
          arguments.find("LOCK_UN") == std::string::npos) {
        ++waits.blocking_locks;
      }
    } else if (name == "fcntl") {
      if (arguments.find("SETLKW") != std::string::npos) ++waits.blocking_locks;
    } else {
      // poll, ppoll, select, pselect6, epoll_wait, epoll_pwait.
      ++waits.other_waits;
    }
  }
  return waits;
}

std::int64_t bytes_read_from(const std::string& trace, const std::string& path) {
  // "PID read(FD</PATH>, ...) = BYTES", and "PID mmap(ADDRESS, LENGTH,
  // PROTECTION, FLAGS, FD</PATH>, OFFSET) = ADDRESS".
  static const std::regex read(
      R"(^(?:\d+ +)?(?:read|pread64|readv|preadv|preadv2)\(\d+<([^>]*)>.*\) += (\d+)$)");
  static const std::regex map(R"(^(?:\d+ +)?mmap\([^,]*, (\d+), [^,]*, [^,]*, \d+<([^>]*)>)");
  // strace names a file by the path the system keeps for it, links
  // resolved.
  const std::string file = std::filesystem::weakly_canonical(path).string();
  std::int64_t bytes = 0;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::smatch got;
    if (std::regex_search(line, got, read) && got[1] == file) bytes += std::stoll(got[2]);
    if (std::regex_search(line, got, map) && got[2] == file) bytes += std::stoll(got[1]);
  }
  return bytes;
}

Exit run_program_traced(const std::vector<std::string>& args, const std::string& calls,
                        std::string& trace, const std::vector<std::string>& also) {
  const Scratch place;
  const std::string record = place.path("trace");
  // A leak check cannot run under strace: it would end a run that went
  // well with status 1.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string no_leak_check =
      "ASAN_OPTIONS=" +
      std::string(asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
      "detect_leaks=0";
  std::vector<std::string> under{
      "/usr/bin/strace", "-f", "-qq",        "-y", "-e", "signal=none", "-o", record, "-e",
      "trace=" + calls,  "-E", no_leak_check};
  under.insert(under.end(), also.begin(), also.end());
  const Exit result = run_program_under(under, args, {});
  trace = place.exists("trace") ? place.read("trace") : "";
  return result;
}

Exit run_program_counting_waits(const std::vector<std::string>& args, Waits& waits) {
  std::string trace;
  const Exit result = run_program_traced(args, kWaitCalls, trace);
  waits = waits_in_trace(trace);
  return result;
}

}  // namespace quilldex::testing

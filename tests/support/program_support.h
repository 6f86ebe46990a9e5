#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/posix_host.h"
#include "host_support.h"

// Running the whole program: in process on a host, and the real binary as
// a shell runs it.
namespace quilldex::testing {

struct RunResult {
  int status = 0;
  std::string out;
};

/// One in-process run on the real host.
RunResult run(const std::vector<std::string>& args);
/// One in-process run on the given host.
RunResult run(Host& host, const std::vector<std::string>& args);

/// The path of the quilldex program built beside the tests.
std::string program_path();

/// Reads a pipe to its end.
std::string drain(int fd);

/// In a child about to run the program: every signal at its default
/// action and none blocked, as a shell starts a command.
void reset_signals_as_a_shell_does();

struct ShellExit {
  int status = -1;  // the exit status as the shell reports it ($?)
  std::string out;  // standard output
  std::string err;  // standard error
};

/// Runs `script` with /bin/sh as an operator's batch file would, every
/// signal at its default action and none blocked: "$Q" in the script is
/// the quilldex program, and "$@" the given arguments.
ShellExit run_shell(const std::string& script, const std::vector<std::string>& args = {});

/// What the real program is run under, beyond a shell's defaults.
struct Limits {
  rlim_t file_size = RLIM_INFINITY;
  uid_t user = 0;   // 0: run as the current user
  gid_t group = 0;  // 0: the user's number as the group
  int signal = 0;   // sent after `delay`
  std::chrono::microseconds delay{0};
};

/// How a run of the real program ended, and what it wrote.
struct Exit {
  int status = -1;  // the exit status, or -1 when ended by a signal
  int by_signal = 0;
  bool ended_in_time = true;  // within a minute of the signal the limits send
  std::string out;
  std::string err;
};

/// Runs the real program as a shell starts it, under `limits`; one that
/// a signal the limits send has not ended within a minute is killed.
Exit run_program(const std::vector<std::string>& args, const Limits& limits = {});

/// How a run of the real program asked to wait, as strace saw its calls:
/// what it asked for, not how long the machine took, so the same on a
/// loaded machine as on an idle one.
struct Waits {
  std::int64_t slept_ms = 0;  // the sleeps it asked for (nanosleep), in all
  int sleeps = 0;             // how many
  int blocking_locks = 0;     // locks asked for by a call that waits until it has one
  int other_waits = 0;        // sleeps to a moment, and calls that wait on files with a timeout
};

/// The calls waits_in_trace reads, as strace's -e trace= names them.
inline constexpr const char* kWaitCalls =
    "nanosleep,clock_nanosleep,flock,fcntl,poll,ppoll,select,pselect6,epoll_wait,epoll_pwait";
/// The calls bytes_read_from reads.
inline constexpr const char* kReadCalls = "read,pread64,readv,preadv,preadv2,mmap";

/// Runs the real program as run_program does, under strace recording the
/// `calls` it makes (as -e trace= names them), each file descriptor with
/// the path it was opened by; `trace` is that record. `also` are more of
/// strace's options, such as -e inject=.
Exit run_program_traced(const std::vector<std::string>& args, const std::string& calls,
                        std::string& trace, const std::vector<std::string>& also = {});

/// Runs the real program under strace, saying in `waits` how it asked to
/// wait.
Exit run_program_counting_waits(const std::vector<std::string>& args, Waits& waits);

/// How the program asked to wait, from a trace of kWaitCalls.
Waits waits_in_trace(const std::string& trace);

/// The bytes the program read from the file at `path`, or mapped of it,
/// from a trace of kReadCalls.
std::int64_t bytes_read_from(const std::string& trace, const std::string& path);

}  // namespace quilldex::testing

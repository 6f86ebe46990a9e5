/*
 * Catches interrupts before the host exists, runs the program on it, and flushes the buffered
 * console before returning the run's status.
 */
#include <string>
#include <vector>

#include "listing/run.h"
#include "platform/posix_host.h"

int main(int argc, char** argv) {
  quilldex::PosixHost::catch_interrupts();
  quilldex::PosixHost host;
  quilldex::StdoutConsole console;
  const std::vector<std::string> args(argv, argv + argc);
  const int status = quilldex::run_quilldex(host, console, args);
  console.flush();
  return status;
}

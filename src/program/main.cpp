/*
 * Runs the program once, with interrupts caught beforehand and buffered output flushed before the
 * exit status is returned.
 */
#include <string>
#include <vector>

#include "host/native_host.h"
#include "program/run.h"

int main(int argc, char** argv) {
  quilldex::NativeHost::catch_interrupts();
  quilldex::NativeHost host;
  quilldex::StdoutConsole console;
  const std::vector<std::string> args(argv, argv + argc);
  const int status = quilldex::run_quilldex(host, console, args);
  console.flush();
  return status;
}

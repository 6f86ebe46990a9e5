#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/host.h"

namespace quilldex {

/// Writes bytes to the process's standard output; how many were written,
/// 0 once it is closed or fails. Each host provides it.
std::size_t write_standard_output(const char* data, std::size_t size);
/// True when standard output is a terminal (a console on Windows).
bool standard_output_is_terminal();

/// Standard output: each message goes out as it is printed on a terminal,
/// and in blocks otherwise, as C's standard output does. flush() hands
/// what it holds to the host. A standard output that fails is given up,
/// and the run goes on.
class StdoutConsole final : public Console {
 public:
  StdoutConsole() : immediate_(standard_output_is_terminal()) {}
  StdoutConsole(const StdoutConsole&) = delete;
  StdoutConsole& operator=(const StdoutConsole&) = delete;
  ~StdoutConsole() override;
  void print(std::string_view text) override;
  void flush();

 private:
  std::string buffer_;
  bool immediate_;
  bool closed_ = false;
};

}  // namespace quilldex

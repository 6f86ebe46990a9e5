#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace quilldex {

/// Writes bytes to the process's standard output; how many were written.
/// Each host provides it.
std::size_t write_standard_output(const char* data, std::size_t size);

/// Standard output, buffered; flush() hands what it holds to the host.
class StdoutConsole final : public Console {
 public:
  StdoutConsole() = default;
  StdoutConsole(const StdoutConsole&) = delete;
  StdoutConsole& operator=(const StdoutConsole&) = delete;
  ~StdoutConsole() override;
  void print(std::string_view text) override;
  void flush();

 private:
  std::string buffer_;
};

}  // namespace quilldex

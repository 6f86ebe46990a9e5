// libFuzzer entry: every input is a whole run on the in-memory host.
#include <cstdio>
#include <cstdlib>

#include "run_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = quilldex::fuzz::check_run(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}

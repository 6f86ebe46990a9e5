// libFuzzer entry: every input is an archive an uploader sent, read for its
// FILE_ID.DIZ. The reader must never fail, and never read more than a few
// times, whatever the bytes.
#include <cstdio>
#include <cstdlib>

#include "zip_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = quilldex::fuzz::check_archive(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}

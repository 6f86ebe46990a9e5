/*
 * Turns the byte counts of File into one yes or no for a whole block.
 */
#include "host/file.h"

namespace quilldex {

bool read_bytes(File& file, std::int64_t at, std::string& out, std::int64_t size) {
  if (size < 0 || size > (std::int64_t{1} << 40)) return false;
  out.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  // One read may give fewer bytes than asked, hence the loop; after a failure here `out` keeps its
  // full size.
  while (done < out.size()) {
    const std::int64_t got =
        file.read_at(at + static_cast<std::int64_t>(done), out.data() + done, out.size() - done);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool write_bytes(File& file, std::int64_t at, std::string_view bytes) {
  return file.write_at(at, bytes.data(), bytes.size()) == bytes.size();
}

}  // namespace quilldex

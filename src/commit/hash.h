#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quilldex {

/// A 64-bit checksum of a byte stream (the XXH64 function), fed in pieces
/// of any size: the journals' checksums.
class Hash64 {
 public:
  Hash64();
  void add(std::string_view bytes);
  [[nodiscard]] std::uint64_t value() const;

 private:
  std::uint64_t lanes_[4];
  unsigned char stripe_[32];
  std::size_t buffered_ = 0;
  std::uint64_t total_ = 0;
};

/// The checksum of `bytes` in one piece.
std::uint64_t hash64(std::string_view bytes);

/// The little-endian number the first 8 of `bytes` hold, as journals keep
/// their numbers.
std::uint64_t get_u64(std::string_view bytes);

}  // namespace quilldex

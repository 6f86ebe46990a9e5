/*
 * Mixes each full 32-byte stripe into four lanes as bytes arrive and holds back a tail of at most
 * 31 bytes. The value is folded from the lanes, the total length and that tail without changing
 * them, so it can be taken midway and adding can go on. Where the calls cut the stream does not
 * change the result.
 */
#include "commit/hash.h"

#include <algorithm>
#include <cstring>

namespace quilldex {

namespace {

constexpr std::uint64_t kPrime1 = 11400714785074694791ULL;
constexpr std::uint64_t kPrime2 = 14029467366897019727ULL;
constexpr std::uint64_t kPrime3 = 1609587929392839161ULL;
constexpr std::uint64_t kPrime4 = 9650029242287828579ULL;
constexpr std::uint64_t kPrime5 = 2870177450012600261ULL;

// `bits` must lie from 1 to 63: a shift by 64 is undefined.
std::uint64_t rotate(std::uint64_t v, int bits) { return (v << bits) | (v >> (64 - bits)); }

// The little-endian number of `n` bytes at `p`, whatever the host's byte
// order.
std::uint64_t load(const unsigned char* p, int n = 8) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::uint64_t round(std::uint64_t lane, std::uint64_t input) {
  lane += input * kPrime2;
  return rotate(lane, 31) * kPrime1;
}

std::uint64_t merge(std::uint64_t acc, std::uint64_t lane) {
  acc ^= round(0, lane);
  return acc * kPrime1 + kPrime4;
}

}  // namespace

Hash64::Hash64() : lanes_{kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1}, stripe_{} {}

void Hash64::add(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  total_ += n;
  // A stripe begun earlier is filled first: with 20 bytes held and 50 given, 12 complete it, 32
  // are mixed straight from the input and 6 are kept.
  if (buffered_ > 0) {
    const std::size_t take = std::min(n, sizeof stripe_ - buffered_);
    std::memcpy(stripe_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    n -= take;
    // Without this return, the end of the function would set `buffered_` to 0 and lose the bytes
    // held.
    if (buffered_ < sizeof stripe_) return;
    for (std::size_t i = 0; i < 4; ++i) lanes_[i] = round(lanes_[i], load(stripe_ + 8 * i));
    buffered_ = 0;
  }
  while (n >= 32) {
    for (std::size_t i = 0; i < 4; ++i) lanes_[i] = round(lanes_[i], load(p + 8 * i));
    p += 32;
    n -= 32;
  }
  std::memcpy(stripe_, p, n);
  buffered_ = n;
}

std::uint64_t Hash64::value() const {
  std::uint64_t h = 0;
  if (total_ >= 32) {
    h = rotate(lanes_[0], 1) + rotate(lanes_[1], 7) + rotate(lanes_[2], 12) + rotate(lanes_[3], 18);
    for (const std::uint64_t lane : lanes_) h = merge(h, lane);
  } else {
    // No stripe was mixed yet, so this lane still has its starting value.
    h = lanes_[2] + kPrime5;
  }
  h += total_;
  const unsigned char* p = stripe_;
  std::size_t n = buffered_;
  // A tail of 31 bytes goes in as three words of 8, one of 4 and three single bytes.
  for (; n >= 8; p += 8, n -= 8) h = rotate(h ^ round(0, load(p)), 27) * kPrime1 + kPrime4;
  if (n >= 4) {
    h = rotate(h ^ load(p, 4) * kPrime1, 23) * kPrime2 + kPrime3;
    p += 4;
    n -= 4;
  }
  for (; n > 0; ++p, --n) h = rotate(h ^ *p * kPrime5, 11) * kPrime1;
  h = (h ^ (h >> 33)) * kPrime2;
  h = (h ^ (h >> 29)) * kPrime3;
  return h ^ (h >> 32);
}

std::uint64_t get_u64(std::string_view bytes) {
  // Reads 8 bytes unchecked, so `bytes` must hold at least that many.
  return load(reinterpret_cast<const unsigned char*>(bytes.data()));
}

std::uint64_t hash64(std::string_view bytes) {
  Hash64 h;
  h.add(bytes);
  return h.value();
}

}  // namespace quilldex

/*
 * Looks up names without regard to ASCII case and gives back the spelling they were added with. An
 * entry holds no text, just a 64-bit hash of the capitals and a mask of the small letters; the
 * spelling is rebuilt from the caller's name and that mask. Every add must come before seal, whose
 * sorting the binary search in find relies on.
 */
#include "host/name_index.h"

#include <algorithm>

namespace quilldex {

namespace {

char capital(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::uint64_t hash_in_capitals(std::string_view name) {
  // FNV-1a, over the capitals so that all spellings of a name hash alike.
  std::uint64_t h = 14695981039346656037ULL;
  for (const char c : name) {
    h ^= static_cast<unsigned char>(capital(c));
    h *= 1099511628211ULL;
  }
  return h;
}

}  // namespace

void NameIndex::add(std::string_view name) {
  if (name.empty() || name.size() > kLongestName) return;
  std::uint32_t small = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Bit i stands for character i: "aB" gives 1, "Ab" gives 2.
    if (name[i] >= 'a' && name[i] <= 'z') small |= std::uint32_t{1} << i;
  }
  const std::uint64_t h = hash_in_capitals(name);
  entries_.push_back({static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(h), small});
}

void NameIndex::seal() {
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    if (a.hash_high != b.hash_high) return a.hash_high < b.hash_high;
    if (a.hash_low != b.hash_low) return a.hash_low < b.hash_low;
    // The same name in capitals: at the first character where the two
    // differ, a capital sorts before a small letter.
    const std::uint32_t differ = a.small ^ b.small;
    // The and-term isolates the lowest differing bit: masks 1 and 2 differ in 3, lowest 1, so 2
    // sorts first.
    return differ != 0 && (a.small & (differ & (~differ + 1))) == 0;
  });
}

bool NameIndex::find(std::string_view name, std::string& spelled) const {
  if (name.empty() || name.size() > kLongestName) return false;
  const std::uint64_t h = hash_in_capitals(name);
  const Entry key{static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(h), 0};
  // Ignores the mask, so among several spellings the first sorted one wins.
  const auto at =
      std::lower_bound(entries_.begin(), entries_.end(), key, [](const Entry& a, const Entry& b) {
        return a.hash_high != b.hash_high ? a.hash_high < b.hash_high : a.hash_low < b.hash_low;
      });
  if (at == entries_.end() || at->hash_high != key.hash_high || at->hash_low != key.hash_low) {
    return false;
  }
  spelled.resize(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = capital(name[i]);
    spelled[i] = (at->small >> i & 1U) != 0 ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return true;
}

}  // namespace quilldex

#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace quilldex {

/// The names of one directory, for finding a name whatever its case as
/// DOS does, held compactly: 12 bytes a name, a hash of the name in
/// capitals and which of its first 32 characters are small letters, from
/// which the name is spelt again for a name asked for in any case. A name
/// of more than 32 characters, which no listing entry can ask for, is kept
/// whole.
class NameIndex {
 public:
  void add(std::string_view name);
  /// Puts the names in order; find() needs it.
  void seal();
  /// Sets `spelled` to the name as the directory spells it, for `name` in
  /// any case, and returns true; false when the directory has no such
  /// name. Of names that differ only in case the smallest is found, so the
  /// choice does not depend on the order of the directory.
  bool find(std::string_view name, std::string& spelled) const;
  [[nodiscard]] std::size_t size() const { return entries_.size() + long_names_.size(); }

 private:
  struct Entry {
    std::uint32_t hash_high;
    std::uint32_t hash_low;
    std::uint32_t small;  // bit i: character i is a small letter
  };
  std::deque<Entry> entries_;
  std::vector<std::string> long_names_;
};

}  // namespace quilldex

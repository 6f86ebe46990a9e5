#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace quilldex {

/// The names of one folder that a listing entry can ask for, for finding a
/// name whatever its case as DOS does, held compactly: 12 bytes a name, a
/// hash of the name in capitals and which of its characters are small
/// letters, from which the name is spelt again for a name asked for in any
/// case. An entry names at most 13 characters, so a longer name, which no
/// entry can ask for, is not kept at all: an area of long names costs
/// nothing.
class NameIndex {
 public:
  /// The longest name kept: an entry name's.
  static constexpr std::size_t kLongestName = 13;

  void add(std::string_view name);
  /// Puts the names in order; find() needs it.
  void seal();
  /// Sets `spelled` to the name as the folder spells it, for `name` in any
  /// case, and returns true; false when the folder has no such name. Of
  /// names that differ only in case the smallest is found, so the choice
  /// does not depend on the order of the folder.
  bool find(std::string_view name, std::string& spelled) const;
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::uint32_t hash_high;
    std::uint32_t hash_low;
    std::uint32_t small;  // bit i: character i is a small letter
  };
  std::deque<Entry> entries_;
};

}  // namespace quilldex

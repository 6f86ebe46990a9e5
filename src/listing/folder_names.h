#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quilldex {

// The names of an area's folder as -UNLISTED keeps them, many at once: ten
// bytes each, in blocks, sorted in place.

/// A name of the folder in ten bytes: its rank (dos_name_rank), which
/// compares as the name upper-cased does, and its spelling: bits 11 to 0
/// its small letters, the first character's highest, so that of two
/// spellings of one name the one whose capitals come sooner has the
/// smaller, as its bytes are; bit 15 is free for its user. Packed, as an
/// area of many files holds many.
#pragma pack(push, 2)
struct FolderName {
  std::uint64_t rank;
  std::uint16_t spelling;
};
#pragma pack(pop)
static_assert(sizeof(FolderName) == 10);

/// Of two names, whether `a` comes first: by rank, then by spelling.
inline bool folder_name_before(const FolderName& a, const FolderName& b) {
  return a.rank != b.rank ? a.rank < b.rank : a.spelling < b.spelling;
}

/// The folder's names, in blocks of a few thousand that are added one at a
/// time as the names grow, so that no copy of them all is ever made and
/// the space past the last name is less than a block.
class FolderNames {
 public:
  /// Names to a block: a power of two, so that finding a name is a shift.
  static constexpr std::size_t kBlockShift = 12;
  static constexpr std::size_t kBlock = std::size_t{1} << kBlockShift;

  [[nodiscard]] std::size_t size() const { return size_; }
  FolderName& operator[](std::size_t i) { return blocks_[i >> kBlockShift][i & (kBlock - 1)]; }

  void push_back(const FolderName& name) {
    if ((size_ & (kBlock - 1)) == 0 && size_ >> kBlockShift == blocks_.size()) {
      blocks_.push_back(std::make_unique_for_overwrite<FolderName[]>(kBlock));
    }
    (*this)[size_++] = name;
  }

  /// Keeps the first `n` names, no more than there are, and lets the
  /// blocks past them go.
  void truncate(std::size_t n);

 private:
  std::vector<std::unique_ptr<FolderName[]>> blocks_;
  std::size_t size_ = 0;
};

/// Sorts the names in the order of folder_name_before, in place, with no
/// second buffer: a radix sort on the ranks, eight bits at a time from the
/// highest in which they differ, and few names, or names of one rank,
/// sorted by insertion.
void sort_folder_names(FolderNames& names);

/// Sorts ranks, using `spare`, as long as they or longer, for the ranks
/// between rounds: a radix sort from the lowest bits, eleven bits of the
/// ranks less the least at a time, up to the highest in which they differ,
/// so that each rank is moved a few times and no step is a guess. Ranks in
/// order already, as a file written in the order of its names gives them,
/// cost one look.
void sort_ranks(std::span<std::uint64_t> ranks, std::span<std::uint64_t> spare);

}  // namespace quilldex

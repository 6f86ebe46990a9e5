#include "listing/folder_names.h"

#include <algorithm>
#include <array>
#include <bit>
#include <type_traits>
#include <utility>

namespace quilldex {

namespace {

// A range is split by eight bits of its ranks at a time, the highest in
// which its ranks differ, each value of them a part of its own.
constexpr int kPartBits = 8;
constexpr std::size_t kParts = std::size_t{1} << kPartBits;
// A range of no more names than this is sorted by insertion.
constexpr std::size_t kFewNames = 32;
// A range of more names than this is split in rounds (see sort_range).
constexpr std::size_t kManyNames = 4096;

// What the names are sorted by, field after field: a folder name's rank,
// then its spelling.
constexpr int kFields = 2;
std::uint64_t field_of(const FolderName& n, int field) { return field == 0 ? n.rank : n.spelling; }
bool before(const FolderName& a, const FolderName& b) { return folder_name_before(a, b); }

// Names in one piece of memory, as a block holds them.
struct Run {
  FolderName* first;
  FolderName& operator[](std::size_t i) const { return first[i]; }
};

template <typename Names>
void insertion_sort(Names& names, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin + 1; i < end; ++i) {
    const auto n = names[i];
    std::size_t j = i;
    for (; j > begin && before(n, names[j - 1]); --j) names[j] = names[j - 1];
    names[j] = n;
  }
}

void sort_part(Run names, std::size_t begin, std::size_t end, int field);
void sort_part(FolderNames& names, std::size_t begin, std::size_t end, int field);

// Sorts names[begin, end), whose fields before `field` are the same:
// splits it by the highest bits in which the field differs among them,
// then sorts each part; a range of one value of the field by the next
// field. Each part's values differ in fewer bits, so that no name is
// moved more than eight times a field before the insertion.
template <typename Names>
void sort_range(Names& names, std::size_t begin, std::size_t end, int field) {
  using Name = std::remove_cvref_t<decltype(names[0])>;
  if (end - begin <= kFewNames) return insertion_sort(names, begin, end);
  std::uint64_t low = field_of(names[begin], field);
  std::uint64_t high = low;
  for (std::size_t i = begin + 1; i < end; ++i) {
    low = std::min(low, field_of(names[i], field));
    high = std::max(high, field_of(names[i], field));
  }
  if (low == high) {
    if (field + 1 < kFields) sort_range(names, begin, end, field + 1);
    return;
  }
  const auto width = static_cast<int>(std::bit_width(high - low));
  const int shift = std::max(0, width - kPartBits);
  const auto part_of = [low, shift, field](const Name& n) {
    return static_cast<std::size_t>((field_of(n, field) - low) >> shift);
  };
  std::array<std::size_t, kParts> count{};
  for (std::size_t i = begin; i < end; ++i) ++count[part_of(names[i])];
  // Each part's range, and how far it is filled with its own names.
  std::array<std::size_t, kParts + 1> start{};
  std::array<std::size_t, kParts> next{};
  start[0] = begin;
  for (std::size_t p = 0; p < kParts; ++p) {
    next[p] = start[p];
    start[p + 1] = start[p] + count[p];
  }
  if (end - begin > kManyNames) {
    // In rounds: each name not yet in place is swapped with the next free
    // place of its part, each swap putting one name in place, until every
    // part is filled. The names of a round are taken in turn, so that the
    // next is read while the last is moved.
    for (bool left = true; left;) {
      left = false;
      for (std::size_t p = 0; p < kParts; ++p) {
        const std::size_t stop = start[p + 1];
        for (std::size_t i = next[p]; i < stop; ++i) {
          std::swap(names[i], names[next[part_of(names[i])]++]);
        }
        left = left || next[p] != stop;
      }
    }
  } else {
    // In cycles: each name out of place is swapped into the next free
    // place of its part until the one taken from there belongs where it
    // was, which has fewer rounds over the parts to pay for.
    for (std::size_t p = 0; p < kParts; ++p) {
      while (next[p] < start[p + 1]) {
        auto n = names[next[p]];
        for (std::size_t to = part_of(n); to != p; to = part_of(n)) std::swap(n, names[next[to]++]);
        names[next[p]++] = n;
      }
    }
  }
  for (std::size_t p = 0; p < kParts; ++p) {
    if (count[p] > 1) sort_part(names, start[p], start[p + 1], field);
  }
}

void sort_part(Run names, std::size_t begin, std::size_t end, int field) {
  sort_range(names, begin, end, field);
}

// A part within one block is sorted through a pointer, a step shorter
// than through the blocks.
void sort_part(FolderNames& names, std::size_t begin, std::size_t end, int field) {
  if (begin >> FolderNames::kBlockShift == (end - 1) >> FolderNames::kBlockShift) {
    Run run{&names[begin]};
    sort_range(run, 0, end - begin, field);
  } else {
    sort_range(names, begin, end, field);
  }
}

}  // namespace

void FolderNames::truncate(std::size_t n) {
  if (n >= size_) return;
  size_ = n;
  blocks_.resize((n + kBlock - 1) >> kBlockShift);
}

void sort_folder_names(FolderNames& names) {
  if (names.size() > 0) sort_part(names, 0, names.size(), 0);
}

void sort_ranks(std::span<std::uint64_t> ranks, std::span<std::uint64_t> spare) {
  if (ranks.empty() || std::is_sorted(ranks.begin(), ranks.end())) return;
  constexpr int kDigitBits = 11;
  constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
  const auto [least, most] = std::minmax_element(ranks.begin(), ranks.end());
  const std::uint64_t low = *least;
  const int width = static_cast<int>(std::bit_width(*most - low));
  std::span<std::uint64_t> from = ranks;
  std::span<std::uint64_t> to = spare.first(ranks.size());
  std::array<std::size_t, kDigits> next{};
  for (int shift = 0; shift < width; shift += kDigitBits) {
    const auto digit_of = [low, shift](std::uint64_t rank) {
      return static_cast<std::size_t>((rank - low) >> shift) & (kDigits - 1);
    };
    next.fill(0);
    for (const std::uint64_t rank : from) ++next[digit_of(rank)];
    std::size_t start = 0;
    for (std::size_t& n : next) start += std::exchange(n, start);
    for (const std::uint64_t rank : from) to[next[digit_of(rank)]++] = rank;
    std::swap(from, to);
  }
  if (from.data() != ranks.data()) std::copy(from.begin(), from.end(), ranks.begin());
}

}  // namespace quilldex

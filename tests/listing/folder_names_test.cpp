// The sorts of a folder's names and of ranks, against std::sort, on inputs
// chosen to break a radix sort: ranks all equal, in order, reversed,
// sharing their high bits, at the ends of the range, and random.
#include "listing/folder_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dos/names.h"

namespace quilldex {
namespace {

// Test ranks stay below 2^63 and spellings below 2^12, that is 0 to 4095. The cases at kRankEnd -
// 1 use the largest rank in that range.
constexpr std::uint64_t kRankEnd = std::uint64_t{1} << 63;
constexpr std::uint16_t kSpellings = 1U << 12;

using Make = std::function<FolderName(std::size_t i, std::mt19937_64& random)>;

// The generator is seeded with the count, so a second call with the same count and maker gives the
// same names in the same order. The sort test relies on this.
std::vector<FolderName> make_names(std::size_t n, const Make& make) {
  std::mt19937_64 random(n);
  std::vector<FolderName> names;
  for (std::size_t i = 0; i < n; ++i) names.push_back(make(i, random));
  return names;
}

std::uint16_t any_spelling(std::mt19937_64& random) {
  return static_cast<std::uint16_t>(random() % kSpellings);
}

TEST(FolderNames, SortIsStdSortOnInputsThatBreakARadixSort) {
  const struct {
    const char* what;
    Make make;
  } inputs[] = {
      {"one name",
       [](std::size_t, std::mt19937_64&) {
         return FolderName{12345, 7};
       }},
      {"one rank, any spelling",
       [](std::size_t, std::mt19937_64& r) {
         return FolderName{kRankEnd - 1, any_spelling(r)};
       }},
      {"in order",
       [](std::size_t i, std::mt19937_64&) {
         return FolderName{i * 3, 0};
       }},
      {"reversed",
       [](std::size_t i, std::mt19937_64&) {
         // Even at 200000 names the amount taken off is about 195 million, so the rank cannot wrap
         // below zero.
         return FolderName{kRankEnd - 1 - i * 977, 1};
       }},
      {"reversed spellings of one rank",
       [](std::size_t i, std::mt19937_64&) {
         // Spellings fall from 4095 to 0 and then start over, so the larger sizes hold exact
         // duplicates as well.
         return FolderName{42, static_cast<std::uint16_t>(kSpellings - 1 - i % kSpellings)};
       }},
      {"high 48 bits shared",
       [](std::size_t, std::mt19937_64& r) {
         return FolderName{0x5A5A5A5A5A5A0000ULL | (r() & 0xFFFF), any_spelling(r)};
       }},
      {"only the lowest bit differs",
       [](std::size_t, std::mt19937_64& r) {
         return FolderName{0x7000000000000000ULL | (r() & 1), any_spelling(r)};
       }},
      {"the two ends of the range",
       [](std::size_t, std::mt19937_64& r) {
         return FolderName{r() % 2 == 0 ? 0 : kRankEnd - 1, any_spelling(r)};
       }},
      {"a few ranks far apart",
       [](std::size_t, std::mt19937_64& r) {
         // Five values in the high bits and three in the low ones leave at most 15 ranks, with
         // nothing but zeros between the two groups of bits.
         return FolderName{(r() % 5) << 58 | (r() % 3), any_spelling(r)};
       }},
      {"random",
       [](std::size_t, std::mt19937_64& r) {
         return FolderName{r() % kRankEnd, any_spelling(r)};
       }},
      {"the ranks of numbered names",
       [](std::size_t i, std::mt19937_64& r) {
         // The number runs from 9000000 downwards in steps of 7919, R9000000.ZIP and then
         // R8992081.ZIP, and starts again from the top after passing 1. With its R it has at most
         // eight characters, so the name has a rank and the optional can be dereferenced.
         const std::string name = "R" + std::to_string(9000000 - (i * 7919) % 9000000) + ".ZIP";
         return FolderName{*dos_name_rank(name), any_spelling(r)};
       }},
  };
  // Around the insertion's limit and a block's size, and many blocks.
  const std::size_t sizes[] = {0,
                               1,
                               2,
                               32,
                               33,
                               257,
                               FolderNames::kBlock - 1,
                               FolderNames::kBlock + 1,
                               3 * FolderNames::kBlock + 17,
                               200000};
  for (const auto& input : inputs) {
    for (const std::size_t n : sizes) {
      std::vector<FolderName> expected = make_names(n, input.make);
      FolderNames names;
      // Filled before the expected list is sorted, so that the sort under test gets the names in
      // the order they were made.
      for (const FolderName& name : expected) names.push_back(name);
      std::sort(expected.begin(), expected.end(), folder_name_before);
      sort_folder_names(names);
      ASSERT_EQ(names.size(), n);
      for (std::size_t i = 0; i < n; ++i) {
        // Both fields are compared, so names of equal rank must also come out in the order of
        // their spellings.
        ASSERT_TRUE(names[i].rank == expected[i].rank && names[i].spelling == expected[i].spelling)
            << input.what << ", " << n << " names, at " << i;
      }

      std::vector<std::uint64_t> ranks;
      // Made afresh, because the expected list is sorted by now and would no longer be a test of
      // the input's order.
      for (const FolderName& name : make_names(n, input.make))
        ranks.push_back(std::uint64_t{name.rank});
      std::vector<std::uint64_t> sorted = ranks;
      std::sort(sorted.begin(), sorted.end());
      // The spare space is three entries longer than the ranks, so the sort has to go by the
      // number of ranks and not by the size of the space it is lent.
      std::vector<std::uint64_t> spare(n + 3);
      sort_ranks(ranks, spare);
      ASSERT_EQ(ranks, sorted) << input.what << ", " << n << " ranks";
    }
  }
}

TEST(FolderNames, KeepsItsFirstNamesAndGrowsAgainPastThem) {
  FolderNames names;
  const std::size_t n = 3 * FolderNames::kBlock + 5;
  for (std::size_t i = 0; i < n; ++i) names.push_back({i, 0});
  // The cuts are made one after another on the same names: one past the end, which changes
  // nothing, then the full count, just past a block's edge, exactly on one, a few names, and none.
  for (const std::size_t kept : {n + 1, n, 2 * FolderNames::kBlock + 1, FolderNames::kBlock,
                                 std::size_t{7}, std::size_t{0}}) {
    names.truncate(kept);
    const std::size_t size = std::min(kept, n);
    ASSERT_EQ(names.size(), size);
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(std::uint64_t{names[i].rank}, i) << kept;
  }
  // Refilled past a block's edge after being emptied, with doubled ranks, so that a value left
  // over from the first filling would show.
  for (std::size_t i = 0; i < FolderNames::kBlock + 3; ++i) names.push_back({i * 2, 1});
  ASSERT_EQ(names.size(), FolderNames::kBlock + 3);
  for (std::size_t i = 0; i < names.size(); ++i) ASSERT_EQ(std::uint64_t{names[i].rank}, i * 2);
}

}  // namespace
}  // namespace quilldex

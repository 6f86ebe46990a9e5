/*
 * Checks the numbering that gives each DOS file name a rank in the order of its bytes, and the way
 * back from rank to name. Hand-picked neighbours and the last name fix the exact numbers, the
 * table of odd names fixes which ones get a rank at all, and a large random set confirms order and
 * round trip together.
 */
#include "dos/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace quilldex {
namespace {

// The 52 symbols stand in ascending byte order, and the dot, which is not among them, would fall
// between the hyphen and 0. That is why A-~~~~~~.~~~ is followed by A.! and A.~~~ by A0.
constexpr std::string_view kSymbols = "!#$%&'()-0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ^_`{}~";

TEST(DosNameRank, NamesNextInTheOrderOfTheirBytesHaveNextRanks) {
  const struct {
    const char* name;
    const char* next;
  } cases[] = {
      {"!", "!!"},
      {"!!!!!!!!", "!!!!!!!!.!"},
      {"!!!!!!!!.!", "!!!!!!!!.!!"},
      {"!!!!!!!!.!!!", "!!!!!!!!.!!#"},
      {"!!!!!!!!.~~~", "!!!!!!!#"},
      {"A", "A!"},
      {"A-~~~~~~.~~~", "A.!"},
      {"A.~~~", "A0"},
      {"AB.~", "AB.~!"},
      {"AB.~~", "AB.~~!"},
      {"AB.~~~", "AB0"},
      {"ZZZZZZZZ.~~~", "ZZZZZZZ^"},
      {"~~~~~~~-.~~~", "~~~~~~~.!"},
  };
  for (const auto& c : cases) {
    const auto rank = dos_name_rank(c.name);
    ASSERT_TRUE(rank) << c.name;
    EXPECT_EQ(dos_name_rank(c.next), *rank + 1) << c.name;
  }
  EXPECT_EQ(dos_name_rank("!"), 0U);
}

TEST(DosNameRank, TheLargestNameHasTheLastRank) {
  // 52 + ... + 52^8 bases, each alone or with one of 52 + 52^2 + 52^3
  // extensions.
  std::uint64_t bases = 0;
  std::uint64_t power = 1;
  // The power is multiplied before it is added, so the sum starts at 52 and ends with 52^8.
  for (int k = 1; k <= 8; ++k) bases += power *= 52;
  const std::uint64_t endings = 1 + 52 + 52 * 52 + 52 * 52 * 52;
  // Ranks start at 0, so the last is one less than the count. The product is about 7.8e18, which
  // fits in 64 bits and stays below 2^63.
  EXPECT_EQ(dos_name_rank("~~~~~~~~.~~~"), bases * endings - 1);
  EXPECT_EQ(dos_name_of_rank(bases * endings - 1), "~~~~~~~~.~~~");
}

TEST(DosNameRank, TakesOnlyNamesDosItselfMakesAnyCase) {
  const struct {
    const char* name;
    bool taken;
  } cases[] = {
      {"GAME.ZIP", true},   {"game.zip", true},     {"A", true},         {"ABCDEFGH.XYZ", true},
      {"", false},          {".ZIP", false},        {"A.", false},       {"ABCDEFGHI", false},
      {"A.ZIPS", false},    {"A.B.C", false},       {"A+B.ZIP", false},  {"A B", false},
      {"\xE9T\xE9", false}, {"ABCDEFGHI.Z", false}, {"FILES.BBS", true}, {"A..B", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dos_name_rank(c.name).has_value(), c.taken) << c.name;
    // The rank and the name check must agree on every name here, so a change to what one accepts
    // has to be made in the other.
    EXPECT_EQ(dos_name_rank(c.name).has_value(), is_dos_file_name(c.name)) << c.name;
  }
  EXPECT_EQ(dos_name_rank("Game.Zip"), dos_name_rank("GAME.ZIP"));
}

// Random names of every shape, sorted by their bytes: their ranks are in
// the same order, and each rank gives its name back.
TEST(DosNameRank, ComparesAsTheNameAndGivesItBack) {
  // A fixed seed gives the same names on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<std::string> names;
  for (int i = 0; i < 20000; ++i) {
    std::string name(1 + random() % 8, ' ');
    // Mostly few symbols, so that names share long beginnings.
    const std::size_t alphabet = i % 2 == 0 ? 3 : kSymbols.size();
    // With an alphabet of 3 only !, # and $ are drawn. The symbols hold no small letters, and must
    // not: rank ignores case, so such a name could not come back as it was spelled.
    for (char& c : name) c = kSymbols[random() % alphabet];
    const std::size_t extension = random() % 4;
    if (extension > 0) {
      name += '.';
      for (std::size_t e = 0; e < extension; ++e) name += kSymbols[random() % alphabet];
    }
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  // Duplicates have to go, because each rank must be strictly greater than the one before.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::uint64_t last = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto rank = dos_name_rank(names[i]);
    ASSERT_TRUE(rank) << names[i];
    if (i > 0) {
      EXPECT_LT(last, *rank) << names[i - 1] << " " << names[i];
    }
    last = *rank;
    EXPECT_EQ(dos_name_of_rank(*rank), names[i]);
  }
}

}  // namespace
}  // namespace quilldex

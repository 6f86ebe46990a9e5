/*
 * Checks the index that finds a directory's own spelling of a name asked for in any case. Names
 * are added, the index is sealed, and then it is searched; both tests keep that order. The first
 * covers what is found and what is not, the second the choice among names that differ only in
 * case.
 */
#include "host/name_index.h"

#include <gtest/gtest.h>

namespace quilldex {
namespace {

TEST(NameIndex, SpellsANameAsTheDirectorySpellsItWhateverTheCaseAskedFor) {
  NameIndex index;
  const std::string long_name = "A Very Long Name That Has More Than Thirty-Two Characters.txt";
  for (const char* name : {"GAME.ZIP", "Game2.Zip", "readme.txt", "MiXeD_123.ARC", "#1.ARC",
                           "both.zip", "BOTH.ZIP", "Both.Zip",
                           "\xae"
                           "high.bin"}) {
    index.add(name);
  }
  index.add(long_name);
  // Nine of the ten names count: the three spellings of both.zip are held separately, and the long
  // one is left out, which is why asking for it below finds nothing.
  index.seal();
  // A name longer than any entry can ask for costs nothing.
  EXPECT_EQ(index.size(), 9U);
  const struct {
    std::string asked;
    const char* spelled;  // nullptr: not in the directory
  } cases[] = {
      {"GAME.ZIP", "GAME.ZIP"},
      {"game.zip", "GAME.ZIP"},
      {"GAME2.ZIP", "Game2.Zip"},
      {"README.TXT", "readme.txt"},
      {"mixed_123.arc", "MiXeD_123.ARC"},
      {"#1.arc", "#1.ARC"},
      // Of names that differ only in case, the smallest: capitals first.
      {"both.ZIP", "BOTH.ZIP"},
      {"\xae"
       "HIGH.BIN",
       "\xae"
       "high.bin"},
      {"A VERY LONG NAME THAT HAS MORE THAN THIRTY-TWO CHARACTERS.TXT", nullptr},
      {"GAME.ZI", nullptr},
      {"GAME.ZIPX", nullptr},
      {"OTHER.ZIP", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    std::string spelled = "stale";
    const bool found = index.find(c.asked, spelled);
    EXPECT_EQ(found, c.spelled != nullptr) << c.asked;
    // The spelling is compared only after a hit, so the test asks nothing about its contents after
    // a miss.
    if (found && c.spelled != nullptr) {
      EXPECT_EQ(spelled, c.spelled) << c.asked;
    }
  }
}

TEST(NameIndex, TheChoiceAmongCaseVariantsDoesNotDependOnTheirOrder) {
  NameIndex forward;
  NameIndex backward;
  const char* variants[] = {"abc.zip", "Abc.zip", "aBC.ZIP", "ABC.zip", "abC.Zip"};
  for (const char* v : variants) forward.add(v);
  // The same five names in reverse. ABC.zip wins both times, because capitals have smaller byte
  // values than small letters and it has them in all of its first three places.
  for (int i = 4; i >= 0; --i) backward.add(variants[i]);
  forward.seal();
  backward.seal();
  std::string a;
  std::string b;
  ASSERT_TRUE(forward.find("ABC.ZIP", a));
  ASSERT_TRUE(backward.find("abc.zip", b));
  EXPECT_EQ(a, "ABC.zip");
  EXPECT_EQ(b, "ABC.zip");
}

}  // namespace
}  // namespace quilldex

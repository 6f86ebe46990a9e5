/*
 * Checks the small text helpers for DOS paths and fields: joining a directory and a file name,
 * copying a field up to a delimiter or limit, and reducing a name to the one DOS looks for. Each
 * test runs a table of inputs and compares the exact result, with the limits and refusals next to
 * the ordinary cases.
 */
#include "dos/text.h"

#include <gtest/gtest.h>

#include "dos/names.h"

namespace quilldex {
namespace {

TEST(JoinPath, AddsABackslashOnlyWhereNoSeparatorEnds) {
  const struct {
    const char* dir;
    const char* expected;
  } cases[] = {
      {"C:\\UPLOAD", "C:\\UPLOAD\\FILES.BBS"},
      {"C:\\UPLOAD\\", "C:\\UPLOAD\\FILES.BBS"},
      {"C:/UPLOAD/", "C:/UPLOAD/FILES.BBS"},
      {"C:", "C:\\FILES.BBS"},
      {"", "\\FILES.BBS"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_path(c.dir, "FILES.BBS"), c.expected) << c.dir;
}

TEST(JoinPath, HasNoLengthLimit) {
  const std::string dir(300, 'd');
  EXPECT_EQ(join_path(dir, "A.ZIP"), dir + "\\A.ZIP");
}

// The limit is one more than the characters that may be copied: 14 lets 13 through, 4 lets 3, and
// 1 or less none. The result is the index where copying stopped, so after GAME.ZIP it is 8, the
// delimiter itself.
TEST(CopyField, StopsAtTheEndTheDelimiterOrTheLimit) {
  const struct {
    const char* source;
    const char* delimiters;
    int limit;
    const char* copied;
    std::size_t stop;
  } cases[] = {
      {"GAME.ZIP  text", " ", 14, "GAME.ZIP", 8},
      {"LONGFILENAME1234.ZIP", " ", 14, "LONGFILENAME1", 13},
      {"abc", "", 4, "abc", 3},
      {"abcd", "", 4, "abc", 3},
      {"abc", "", 1, "", 0},
      {"abc", "", 0, "", 0},
      {"abc", "", -5, "", 0},
      {"A.ZIP\tx", " \t", 14, "A.ZIP", 5},
  };
  for (const auto& c : cases) {
    // Old contents must be replaced even when nothing is copied.
    std::string dest = "stale";
    EXPECT_EQ(copy_field(dest, c.source, c.delimiters, c.limit), c.stop) << c.source;
    EXPECT_EQ(dest, c.copied) << c.source;
  }
}

// One trailing dot is dropped, two are refused. A base longer than eight characters comes back
// whole, not shortened. The name with a zero byte is built with its length, 8, since a plain
// literal would end at NUL.
TEST(DosFileName, IsTheNameDosLooksForOrNothing) {
  const struct {
    std::string name;
    const char* found;  // nullptr: DOS cannot hold the name
  } cases[] = {
      {"GAME.ZIP", "GAME.ZIP"},
      {"README", "README"},
      {"TRAIL.", "TRAIL"},
      {"LONGFILENAME1", "LONGFILENAME1"},
      {"#1.ARC", "#1.ARC"},
      {"A..", nullptr},
      {"A.B.C", nullptr},
      {".", nullptr},
      {"..", nullptr},
      {"SUB\\X.ZIP", nullptr},
      {"SUB/X.ZIP", nullptr},
      {"C:X.ZIP", nullptr},
      {"WILD*.ZIP", nullptr},
      {"WHAT?.ZIP", nullptr},
      {"A|B", nullptr},
      {std::string("NUL\0.ZIP", 8), nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto found = dos_file_name(c.name);
    if (c.found == nullptr) {
      EXPECT_FALSE(found.has_value()) << c.name;
    } else {
      EXPECT_EQ(found.value_or("<none>"), c.found) << c.name;
    }
  }
}

}  // namespace
}  // namespace quilldex

// Where a listing line's entry name and description lie, and which lines
// are entries.
#include <gtest/gtest.h>

#include <string>

#include "listing/scan.h"

namespace quilldex {
namespace {

TEST(EntryStart, OnlyTheListedBytesBeginAnEntry) {
  const std::string starts = "!\"#$%&'()*+0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ_";
  // Goes through every byte value, so a byte wrongly accepted is caught as well as one wrongly
  // refused, those above 127 included.
  for (int byte = 0; byte < 256; ++byte) {
    const bool listed = byte != 0 && starts.find(static_cast<char>(byte)) != std::string::npos;
    EXPECT_EQ(is_entry_start(static_cast<unsigned char>(byte)), listed) << byte;
  }
}

// The name ends at a blank, a tab or 13 characters, and the description starts at index 13
// whatever stands there: FILE.ZIP A short description loses everything before "ort". A tab counts
// as one character, so after TAB.ZIP and a tab only the d of Tabbed is left. At most width - 1
// characters are taken, 45 for a width of 46. Trailing blanks stay after a text, but blanks alone
// give an empty description.
TEST(EntryFields, NameAndDescriptionComeFromFixedPlaces) {
  const struct {
    std::string line;
    int width;
    const char* name;
    std::string description;
  } cases[] = {
      {"GAME.ZIP     A maze game for two players", 46, "GAME.ZIP", "A maze game for two players"},
      {"FILE.ZIP A short description", 46, "FILE.ZIP", "ort description"},
      {"LONGFILENAME1234.ZIP text", 46, "LONGFILENAME1", "234.ZIP text"},
      {"SHORT.ZIP", 46, "SHORT.ZIP", ""},
      {"TAB.ZIP\tTabbed", 46, "TAB.ZIP", "d"},
      {"TAB.ZIP\t     Tabbed", 46, "TAB.ZIP", "Tabbed"},
      {"EXACTLY13.ZIP", 46, "EXACTLY13.ZIP", ""},
      {"BLANKS.ZIP         ", 46, "BLANKS.ZIP", ""},
      {"X.ZIP        " + std::string(60, 'd'), 46, "X.ZIP", std::string(45, 'd')},
      {"X.ZIP        " + std::string(60, 'd'), 40, "X.ZIP", std::string(39, 'd')},
      {"X.ZIP        two  spaces  ", 46, "X.ZIP", "two  spaces  "},
  };
  for (const auto& c : cases) {
    std::string name;
    std::string description;
    take_entry_name(name, c.line);
    take_description(description, c.line, c.width);
    EXPECT_EQ(name, c.name) << c.line;
    EXPECT_EQ(description, c.description) << c.line;
  }
}

}  // namespace
}  // namespace quilldex

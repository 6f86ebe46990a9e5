// The FILE_ID.DIZ reader against archives an uploader could send: whole,
// cut short anywhere, and lying about where their parts are or how long.
#include "archive/file_id.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "zip_builder.h"
#include "zip_check.h"

namespace quilldex {
namespace {

using testing::make_zip;
using testing::ZipMember;

// Runs the reader over an archive held in memory, in a wrapper whose `reads` field counts the
// reads made. The count is copied out after the reader has returned, so it covers the whole run; a
// caller that passes no pointer gets the text alone.
std::optional<std::string> diz_of(const std::string& archive, int* reads = nullptr) {
  fuzz::ArchiveBytes file(archive);
  auto text = file_id_diz(file);
  if (reads != nullptr) *reads = file.reads;
  return text;
}

const std::string kDiz = "A maze game\r\nfor two players\r\n";

TEST(FileId, CutShortAnywhereAnArchiveGivesNothing) {
  const std::string whole = make_zip(
      {{"README.TXT", std::string(3000, 'r')}, {"FILE_ID.DIZ", kDiz}}, "an archive comment");
  int reads = 0;
  ASSERT_EQ(diz_of(whole, &reads), kDiz);
  EXPECT_LE(reads, 5);
  // The cut runs from 0, an empty file, to one byte short of the whole, the length that has just
  // succeeded. A cut inside the trailing archive comment must fail too, although the member itself
  // is still there in full.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    EXPECT_EQ(diz_of(whole.substr(0, cut), &reads), std::nullopt) << "cut at " << cut;
    EXPECT_LE(reads, 5) << "cut at " << cut;
  }
}

TEST(FileId, AnArchiveThatLiesGivesNothing) {
  // Built for its length: a ZIP end record without a comment takes 22 bytes, so size minus 22 is
  // where that record begins, and the second case points the directory at it.
  const std::string plain = make_zip({{"FILE_ID.DIZ", kDiz}});
  // How much a megabyte of blanks inflates from, and sixteen of them.
  const std::string sixteen_megabytes(16 << 20, ' ');
  const struct {
    const char* what;
    std::string archive;
  } cases[] = {
      {"its directory past the end", make_zip({{"FILE_ID.DIZ", kDiz}}, {}, 1 << 20)},
      {"its directory at its own end record",
       make_zip({{"FILE_ID.DIZ", kDiz}}, {}, static_cast<std::int64_t>(plain.size()) - 22)},
      {"its directory over the member", make_zip({{"FILE_ID.DIZ", kDiz}}, {}, 5)},
      {"an encrypted member", make_zip({{"FILE_ID.DIZ", kDiz, true, 1}})},
      {"a method it does not know", make_zip({{"FILE_ID.DIZ", kDiz, false, 0, 12}})},
      {"a wrong checksum", make_zip({{"FILE_ID.DIZ", kDiz, true, 0, 0xFFFF, -1, true}})},
      {"inflating to more than it says",
       make_zip({{"FILE_ID.DIZ", sixteen_megabytes, true, 0, 0xFFFF, 100}})},
      {"saying it inflates to a gigabyte",
       make_zip({{"FILE_ID.DIZ", kDiz, true, 0, 0xFFFF, std::int64_t{1} << 30}})},
      {"no ZIP at all", std::string(5000, 'x') + kDiz},
  };
  for (const auto& c : cases) {
    int reads = 0;
    EXPECT_EQ(diz_of(c.archive, &reads), std::nullopt) << c.what;
    // The limit on reads holds for rejected archives as well: a claimed size of 1 << 30 must not
    // cost more reads than an honest one.
    EXPECT_LE(reads, 5) << c.what;
  }
}

// The fuzzer's seeds, through the fuzzer's own checks.
TEST(FileId, EveryFuzzSeedHoldsTheReadersRules) {
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QUILLDEX_ZIP_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(
        fuzz::check_archive(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "")
        << entry.path();
    ++seeds;
  }
  // An empty corpus directory would pass the loop above with nothing checked, so a least number of
  // seeds is asked for.
  EXPECT_GE(seeds, 10);
}

}  // namespace
}  // namespace quilldex

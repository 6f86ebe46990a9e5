// The bytes a journal holds on the disk, and its checksum: a journal one
// build of this version wrote is read and finished by any other, so these
// never change within a version. And what a version that names the plan
// before it holds.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "commit/hash.h"
#include "commit/journal.h"
#include "commit/plan.h"
#include "host/memory_host.h"

namespace quilldex {
namespace {

// The published XXH64 (seed 0) of some inputs, short and long, fed whole
// and in pieces of every size that splits a 32-byte stripe differently.
TEST(JournalBytes, TheChecksumIsXxh64FedWholeOrInPieces) {
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!?";
  std::string long_input;
  for (int i = 0; i < 1000; ++i) long_input.push_back(static_cast<char>((i * 7 + 3) & 0xFF));
  const struct {
    std::string bytes;
    std::uint64_t xxh64;
  } cases[] = {
      {"", 0xef46db3751d8e999},
      {"a", 0xd24ec4f1a98c6e5b},
      {"abc", 0x44bc2cf5ad770999},
      {std::string("\0\1\2", 3), 0xe5c7bb4533bc65dd},
      {text.substr(0, 31), 0x80adfc1d42020f39},
      {text.substr(0, 32), 0xbf7c9dbe16b5c6e2},
      {text.substr(0, 45), 0x35e383e3c2406cf2},
      {text, 0xc02a83e75f3ed6ed},
      {long_input, 0x5f235fa033f1a3fb},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hash64(c.bytes), c.xxh64) << c.bytes.size();
    for (std::size_t piece = 1; piece <= 33; ++piece) {
      Hash64 h;
      for (std::size_t at = 0; at < c.bytes.size(); at += piece) h.add(c.bytes.substr(at, piece));
      EXPECT_EQ(h.value(), c.xxh64) << c.bytes.size() << " in pieces of " << piece;
    }
  }
}

std::string bytes_of(File& file) {
  std::string out;
  EXPECT_TRUE(read_bytes(file, 0, out, file.size()));
  return out;
}

// Plans with every field set to a value of its own, so that a field
// written in another place or width changes the bytes.
Plan listing_plan() {
  Plan p;
  p.role = Role::Listing;
  p.file = FileId{0x0102030405060708, 0x1112131415161718};
  p.name = "AREA\\FILES.BBS";
  p.at = 300;
  p.base = 345;
  p.length = 21;
  p.cut = true;
  p.proof = 318;
  return p;
}

// An area journal and a directory file's journal through the versions a
// commit writes: their bytes, pinned by their checksum, and what a read
// gives back.
TEST(JournalBytes, AJournalsVersionsKeepTheirBytes) {
  MemoryHost host;
  const auto area_file = host.create_temp();
  const auto records = host.create_temp();
  ASSERT_TRUE(area_file && records);
  ASSERT_TRUE(write_bytes(*records, 0, "GAME.ZIP   100  A maze game\r\n"));
  Journal area(*area_file);
  AreaVersion version;
  for (std::size_t i = 0; i < version.nonce.size(); ++i) {
    version.nonce[i] = static_cast<unsigned char>(0xA0 + i);
  }
  version.directories = {{FileId{21, 22}, FileId{23, 24}, "AREA\\FMS.DIR"},
                         {FileId{31, 32}, FileId{33, 34}, "AREA\\DIR.TXT"}};
  Draft listing{listing_plan(), {}, {}};
  listing.pieces.push_back(Piece{nullptr, 0, 0, "NEW.ZIP  Up\r\n"});
  listing.pieces.push_back(Piece{records.get(), 19, 8, {}});
  ASSERT_TRUE(area.write_area(version, &listing, 0, true));
  EXPECT_EQ(hash64(bytes_of(*area_file)), 0xa641e9f2bff24b2cU);
  ASSERT_TRUE(area.set_stages(7));
  EXPECT_EQ(hash64(bytes_of(*area_file)), 0x84d3c2cff9b22749U);
  // A new version that holds the bytes of the one before again, naming
  // that one's plan.
  Draft carried{listing.plan, {Piece{nullptr, 0, 0, "LATE.ZIP Appended\r\n"}}, {}};
  carried.plan.base = 366;
  carried.plan.reused_at = listing.plan.record_at;
  carried.plan.reused_length = listing.plan.length;
  carried.plan.length += 19;
  ASSERT_TRUE(area.write_area(version, &carried, 6));
  EXPECT_EQ(hash64(bytes_of(*area_file)), 0x0f9a11d48d2f2a4cU);

  Journal again(*area_file);
  ASSERT_TRUE(again.read());
  EXPECT_EQ(again.stages(), 6U);
  const auto read = again.area();
  ASSERT_TRUE(read && read->listing);
  EXPECT_FALSE(again.from_0_4_0());
  EXPECT_EQ(read->nonce, version.nonce);
  ASSERT_EQ(read->directories.size(), 2U);
  EXPECT_EQ(read->directories[1].file, (FileId{31, 32}));
  EXPECT_EQ(read->directories[1].journal, (FileId{33, 34}));
  EXPECT_EQ(read->directories[1].name, "AREA\\DIR.TXT");
  const Plan& p = *read->listing;
  EXPECT_EQ(p.file, listing.plan.file);
  EXPECT_EQ(p.name, "AREA\\FILES.BBS");
  EXPECT_EQ(std::tuple(p.at, p.base, p.length, p.proof, p.cut, p.ctrl_z),
            std::tuple(300, 366, 40, 318, true, false));
  EXPECT_EQ(std::tuple(p.reused_at, p.reused_length), std::tuple(listing.plan.record_at, 21));
  std::string held;
  ASSERT_TRUE(again.new_bytes(p, 0, p.length, held));
  EXPECT_EQ(held, "NEW.ZIP  Up\r\naze gameLATE.ZIP Appended\r\n");

  // A directory file's: its plan as drawn, then drawn again.
  const auto dir_file = host.create_temp();
  ASSERT_TRUE(dir_file);
  Journal dir(*dir_file);
  const JournalLink link{version.nonce, FileId{41, 42}, "AREA\\FILES.BBS.QDL"};
  TextEnd ending;
  ending.size = 700;
  ending.text_end = 698;
  ending.ctrl_z = 2;
  ending.needs_line_end = true;
  Draft drawn = plan_records(FileId{21, 22}, ending, *records, 0, 29);
  drawn.plan.name = "AREA\\FMS.DIR";
  ASSERT_TRUE(dir.write_directory(link, 0, drawn));
  EXPECT_EQ(hash64(bytes_of(*dir_file)), 0x4f1a62a90dfa2f50U);
  ASSERT_TRUE(dir.write_directory(link, 1, drawn));
  EXPECT_EQ(hash64(bytes_of(*dir_file)), 0x4036465342a48d56U);
  Journal dir_again(*dir_file);
  ASSERT_TRUE(dir_again.read());
  const auto d = dir_again.directory();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->link.nonce, link.nonce);
  EXPECT_EQ(d->link.journal, link.journal);
  EXPECT_EQ(d->link.location, link.location);
  EXPECT_EQ(d->generation, 1U);
  EXPECT_EQ(std::tuple(d->plan.at, d->plan.base, d->plan.length, d->plan.records_at, d->plan.proof,
                       d->plan.cut, d->plan.ctrl_z),
            std::tuple(drawn.plan.at, drawn.plan.base, drawn.plan.length, drawn.plan.records_at,
                       drawn.plan.proof, false, true));
  ASSERT_TRUE(dir_again.new_bytes(d->plan, 0, d->plan.length, held));
  EXPECT_EQ(held, "\r\nGAME.ZIP   100  A maze game\r\n\x1A");
  // Emptied in place, it holds nothing.
  ASSERT_TRUE(dir_again.clear(false));
  EXPECT_EQ(hash64(bytes_of(*dir_file)), 0xef46db3751d8e999U);
  Journal emptied(*dir_file);
  EXPECT_FALSE(emptied.read());
}

// A version that names the plan before it holds again the first new bytes
// of that plan, as the versions before it hold them, and is read only when
// that plan is one of the same file, holding as many new bytes as it
// keeps; a writer never names a plan not yet written.
TEST(JournalBytes, AVersionHoldsAgainOnlyWhatThePlanItNamesHolds) {
  const struct {
    const char* what;
    std::int64_t keep;  // of the third version's 20 new bytes
    std::function<void(Draft&, const Plan& named)> change;
    std::string held;  // empty: the version is not read
  } cases[] = {
      {"keeping some of the first's", 10, [](Draft&, const Plan&) {}, "ABCDEFGHIJ!"},
      {"keeping some of each's", 19, [](Draft&, const Plan&) {}, "ABCDEFGHIJKLMNOvwx1!"},
      {"of another file", 10,
       [](Draft& d, const Plan&) {
         d.plan.file = FileId{9, 9};
       },
       ""},
      {"keeping more than it holds", 21, [](Draft&, const Plan&) {}, ""},
      {"naming its bytes, not its record", 10,
       [](Draft& d, const Plan& named) { d.plan.reused_at = named.content_at; }, ""},
  };
  for (const auto& c : cases) {
    MemoryHost host;
    const auto file = host.create_temp();
    ASSERT_TRUE(file);
    Journal journal(*file);
    const AreaVersion version;
    // Each version keeps the first `keep` new bytes of the one before and
    // adds `added`.
    Plan named = listing_plan();
    auto draft = [&](std::int64_t keep, const std::string& added) {
      Draft d{named, {Piece{nullptr, 0, 0, added}}, {}};
      d.plan.reused_at = keep > 0 ? named.record_at : 0;
      d.plan.reused_length = keep;
      d.plan.length = keep + static_cast<std::int64_t>(added.size());
      return d;
    };
    Draft first = draft(0, "ABCDEFGHIJKLMNOPQRSTU");
    ASSERT_TRUE(journal.write_area(version, &first, 0, true));
    named = first.plan;
    for (const auto& [keep, added] : {std::pair(15, "vwxyz"), std::pair(18, "12")}) {
      Draft next = draft(keep, added);
      ASSERT_TRUE(journal.write_area(version, &next, 0));
      named = next.plan;
    }
    Draft last = draft(c.keep, "!");
    c.change(last, named);
    ASSERT_TRUE(journal.write_area(version, &last, 0)) << c.what;
    Journal again(*file);
    ASSERT_TRUE(again.read()) << c.what;
    const auto read = again.area();
    ASSERT_EQ(read && read->listing, !c.held.empty()) << c.what;
    if (c.held.empty()) continue;
    std::string held;
    ASSERT_TRUE(again.new_bytes(*read->listing, 0, read->listing->length, held)) << c.what;
    EXPECT_EQ(held, c.held) << c.what;
    // The same bytes from any offset.
    ASSERT_TRUE(again.new_bytes(*read->listing, 7, read->listing->length - 8, held)) << c.what;
    EXPECT_EQ(held, c.held.substr(7, c.held.size() - 8)) << c.what;
    // A plan that names a place past the journal's end is not written.
    Draft ahead = draft(1, "?");
    ahead.plan.reused_at = file->size() + 4096;
    EXPECT_FALSE(journal.write_area(version, &ahead, 0)) << c.what;
  }
}

}  // namespace
}  // namespace quilldex

// -ID: an upload its uploader left undescribed takes its description from
// the FILE_ID.DIZ its archive carries.
#include <gtest/gtest.h>

#include "program_support.h"
#include "zip_builder.h"

namespace quilldex {
namespace {

using testing::make_zip;
using testing::run;
using testing::Scratch;
using testing::ZipMember;

// The byte a run with -K adds to the end of each listing line it has processed; the last check
// builds the expected FILES.BBS with it.
const std::string M = "\xAE";

// Every case goes into one area and is handled by a single run, so a damaged or false archive must
// cost only its own description, with status 0 and the other records intact.
TEST(FileId, AnUndescribedArchiveIsDescribedByItsFileIdDiz) {
  std::string ten;
  // Blanks before a line end and the line end itself come out as one blank, so each line takes 18
  // characters: two fill 36, leaving 3 of the 39 kept at width 40 and 9 of the 45 kept at width
  // 46.
  for (int i = 1; i <= 10; ++i) ten += "Line " + std::to_string(i) + " of the diz   \r\n";
  const struct {
    const char* what;
    std::string name;
    std::string bytes;
    std::string at40;  // the description with an FMS width of 40
    std::string at46;  // with -DIR alone
  } cases[] = {
      {"stored, one line", "ONE.ZIP", make_zip({{"FILE_ID.DIZ", "A maze game\r\n", false}}),
       "A maze game", "A maze game"},
      // Cut to the width, one less, as every description is.
      {"deflated, ten lines", "TEN.ZIP", make_zip({{"FILE_ID.DIZ", ten}}),
       "Line 1 of the diz Line 2 of the diz Lin", "Line 1 of the diz Line 2 of the diz Line 3 of"},
      {"tabs, control bytes, blank lines and leading blanks", "CTRL.ZIP",
       make_zip({{"FILE_ID.DIZ", "   \x01Tab\there\x07\r\n\r\n   \r\nnext\x1A line\r\n"}}),
       "Tab here next line", "Tab here next line"},
      {"CP437 as it is", "CP437.ZIP", make_zip({{"FILE_ID.DIZ", "\xC9\xCD\xBB Box \xB0\xB1\xB2"}}),
       "\xC9\xCD\xBB Box \xB0\xB1\xB2", "\xC9\xCD\xBB Box \xB0\xB1\xB2"},
      {"an empty one", "EMPTY.ZIP", make_zip({{"FILE_ID.DIZ", ""}}), "", ""},
      {"only in a folder", "SUB.ZIP", make_zip({{"SUB/FILE_ID.DIZ", "in a folder"}}), "", ""},
      {"in small letters", "SMALL.ZIP", make_zip({{"file_id.diz", "small letters"}}),
       "small letters", "small letters"},
      {"two of them: the first", "TWO.ZIP",
       make_zip({{"README.TXT", "read me"}, {"FILE_ID.DIZ", "first"}, {"FILE_ID.DIZ", "second"}}),
       "first", "first"},
      {"a ZIP named .ARJ", "PACKED.ARJ", make_zip({{"FILE_ID.DIZ", "a zip all the same"}}),
       "a zip all the same", "a zip all the same"},
      {"no ZIP, named .ZIP", "FAKE.ZIP", "not an archive at all\r\n", "", ""},
      {"a wrong checksum", "CRC.ZIP",
       make_zip({{"FILE_ID.DIZ", "damaged", true, 0, 0xFFFF, -1, true}}), "", ""},
  };
  // A fresh area each time, since the first run leaves its marks in FILES.BBS.
  for (const bool fms : {true, false}) {
    Scratch area;
    std::string listing;
    std::string expected;
    for (const auto& c : cases) {
      // This time is 7 March 1991, 14:20 UTC, which the records show as 03-07-91.
      area.write(c.name, c.bytes, 668355600);
      // Names of odd length get three more blanks, so a description of blanks alone must also
      // count as none.
      listing +=
          c.name + std::string(13 - c.name.size(), ' ') + (c.name.size() % 2 ? "   " : "") + "\r\n";
      std::string record = c.name + std::string(13 - c.name.size(), ' ');
      const std::string size = std::to_string(c.bytes.size());
      // The size ends at column 21 and the description starts after column 33; an empty
      // description still leaves the two blanks after the date.
      record += std::string(8 - size.size(), ' ') + size + "  03-07-91  " + (fms ? c.at40 : c.at46);
      expected += record + "\r\n";
    }
    // An upload with a description of its own keeps it.
    area.write("OWN.ZIP", make_zip({{"FILE_ID.DIZ", "not this"}}), 668355600);
    listing += "OWN.ZIP      its own words\r\n";
    // The 18 characters before the size fit a three-digit one; an archive of another length class
    // needs other padding.
    expected += "OWN.ZIP           " + std::to_string(area.size("OWN.ZIP")) +
                "  03-07-91  its own words\r\n";
    area.write("FILES.BBS", listing);
    // 76 signs give the width of 40, which narrows DIR.TXT too, but only when -F names this file.
    area.write("FMS.DIR", std::string(76, '=') + "\r\n");
    std::vector<std::string> args{"-A", area.dir(), "-D", area.path("DIR.TXT"), "-K", "-ID"};
    if (fms) args.insert(args.end(), {"-F", area.path("FMS.DIR"), "x"});
    const auto result = run(args);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(area.read("DIR.TXT"), expected) << (fms ? "width 40" : "width 46");
    // The listing gains its marks and nothing else.
    std::string marked;
    // Each line must end in \r\n, or the search fails and the loop never ends. The mark follows
    // any trailing blanks: ONE.ZIP with its 9 blanks is marked at 16, and the next line starts at
    // 18.
    for (std::size_t at = 0; at < listing.size();) {
      const std::size_t end = listing.find("\r\n", at);
      marked += listing.substr(at, end - at) + M + "\r\n";
      at = end + 2;
    }
    EXPECT_EQ(area.read("FILES.BBS"), marked);
  }
}

// Judged by the record alone: the description stays empty though the archive holds one.
TEST(FileId, WithoutTheOptionNoArchiveIsOpened) {
  Scratch area;
  area.write("ONE.ZIP", make_zip({{"FILE_ID.DIZ", "A maze game"}}), 668355600);
  area.write("FILES.BBS", "ONE.ZIP\r\n");
  EXPECT_EQ(run({"-A", area.dir(), "-D", area.path("DIR.TXT")}).status, 0);
  EXPECT_EQ(area.read("DIR.TXT"),
            "ONE.ZIP           " + std::to_string(area.size("ONE.ZIP")) + "  03-07-91  \r\n");
}

}  // namespace
}  // namespace quilldex

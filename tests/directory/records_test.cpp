/*
 * Pins down the exact text of directory records, the choice of the date shown in them, and the
 * width measured from the first line of an FMS directory. The formatting tests compare whole
 * records; the date tests format a small record and read the date from its fixed columns, so they
 * depend on the layout the formatting tests hold. The time zone test changes the TZ variable of
 * the whole process and restores it afterwards.
 */
#include "directory/records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "host/posix_host.h"
#include "host_support.h"

namespace quilldex {
namespace {

constexpr std::int64_t kMarch7th1991 = 668355600;  // 1991-03-07 14:20:00 UTC

TEST(Records, WorkedExampleFromTheManual) {
  const RecordDate date = utc_record_date(kMarch7th1991);
  EXPECT_EQ(format_fms_record("TOOLKIT.ZIP", 123456, date, "Assorted disk utilities", 42, "UT"),
            "TOOLKIT.ZIP    123456  03-07-91  Assorted disk utilities                   UT \n");
  EXPECT_EQ(format_dir_record("TOOLKIT.ZIP", 123456, date, "Assorted disk utilities"),
            "TOOLKIT.ZIP    123456  03-07-91  Assorted disk utilities\n");
}

TEST(Records, FixedColumnsHoldAtTheirLimits) {
  const RecordDate date{12, 31, 99};
  const std::string desc45(45, 'd');
  const std::string pad = "Z.ZIP" + std::string(8, ' ');
  const struct {
    std::string name;
    std::int64_t size;
    std::string description;
    std::string category;
    std::string fms;
  } cases[] = {
      {"LONGFILENAME1", 5, "x", "A",
       "LONGFILENAME1       5  12-31-99  x" + std::string(45, ' ') + "A  \n"},
      {"Z.ZIP", 0, "", "", pad + "       0  12-31-99  " + std::string(46 + 3, ' ') + "\n"},
      {"Z.ZIP", 99999999, desc45, "NEW", pad + "99999999  12-31-99  " + desc45 + " NEW\n"},
      {"Z.ZIP", 100000000, "", "", pad + "  97657K  12-31-99  " + std::string(49, ' ') + "\n"},
      {"Z.ZIP", 5000000000LL, "", "", pad + "4882813K  12-31-99  " + std::string(49, ' ') + "\n"},
      {"Z.ZIP", 20000000000LL, "", "", pad + "  19074M  12-31-99  " + std::string(49, ' ') + "\n"},
      {"Z.ZIP", -1, "", "", pad + "       0  12-31-99  " + std::string(49, ' ') + "\n"},
      {"Z.ZIP", INT64_MAX, "", "", pad + "8388608T  12-31-99  " + std::string(49, ' ') + "\n"},
  };
  // Sizes have eight columns. 99999999 just fits; 100000000 is divided by 1024 and rounded up,
  // 97656.25 to 97657K. 20000000000 would be 19531250K, nine characters, so it moves on to 19074M.
  // A negative size shows as 0.
  for (const auto& c : cases) {
    const std::string fms = format_fms_record(c.name, c.size, date, c.description, 46, c.category);
    EXPECT_EQ(fms, c.fms);
    // The 37 columns besides the description are 13 for the name, 8 for the size, 2 blanks, 8 for
    // the date, 2 blanks, 3 for the category and the LF.
    EXPECT_EQ(fms.size(), 46U + 37U);
    // The plain record shares the first 33 columns, then takes the description without padding or
    // category.
    EXPECT_EQ(format_dir_record(c.name, c.size, date, c.description),
              c.fms.substr(0, 33) + c.description + "\n");
  }
}

TEST(Records, DatesComeFromUtcWithA1980FloorAndTwoDigitYears) {
  const struct {
    std::int64_t time;
    const char* shown;
  } cases[] = {
      {kFirstRecordTime, "01-01-80"},
      {kFirstRecordTime - 1, "01-01-80"},
      {0, "01-01-80"},
      {-86400 * 400, "01-01-80"},
      {kMarch7th1991, "03-07-91"},
      {946684799, "12-31-99"},   // 1999-12-31 23:59:59
      {946684800, "01-01-00"},   // 2000-01-01
      {1109980800, "03-05-05"},  // 2005-03-05
      {951782400, "02-29-00"},   // 2000-02-29
      {4102444800, "01-01-00"},  // 2100-01-01
  };
  for (const auto& c : cases) {
    const std::string record = format_dir_record("A", 1, utc_record_date(c.time), "");
    // The date begins after 13 columns of name, 8 of size and 2 blanks, hence 23.
    EXPECT_EQ(record.substr(23, 8), c.shown) << c.time;
  }
}

class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer getenv gave. An unset variable is
    // kept apart from an empty one, so that TearDown can unset it again.
    saved_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TZ", "PST8PDT", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(ZoneTest, FileDatesAreUtcAndTheCurrentDateIsLocal) {
  // 1991-06-15 22:30 in a zone 7 hours west of UTC in summer time.
  const std::int64_t evening = 676531800 + 6 * 86400;
  PosixHost host;
  testing::StringConsole console;
  RunState state(host, console);
  // In UTC this moment is 05:30 on 16 June, so the file's date is a day ahead of the local one
  // checked next.
  EXPECT_EQ(format_dir_record("A", 1, choose_record_date(state, evening), "").substr(23, 8),
            "06-16-91");
  state.use_current_date = true;
  state.now = evening;
  EXPECT_EQ(format_dir_record("A", 1, choose_record_date(state, 0), "").substr(23, 8), "06-15-91");
  // Local midnight of 1 January 1980 is already 1980 in this zone; a
  // moment before it has no date and falls back.
  state.now = kFirstRecordTime + 8 * 3600 - 1;
  EXPECT_EQ(format_dir_record("A", 1, choose_record_date(state, 0), "").substr(23, 8), "01-01-80");
  // January is standard time, 8 hours west, so this is local midnight of 2 January, a date past
  // the floor that shows as it is.
  state.now = kFirstRecordTime + 8 * 3600 + 86400;
  EXPECT_EQ(format_dir_record("A", 1, choose_record_date(state, 0), "").substr(23, 8), "01-02-80");
}

// The width is the length of the first line, its LF counted but not the CR before it, less the 37
// columns a record needs besides its description. So 82 characters and CR LF give 83 - 37 = 46,
// and 500 are cut to 127, giving 90. A Ctrl-Z ends the count: 80 characters before one give 43. A
// CR inside the line counts: 80 + 1 + 5 + 1 - 37 = 50.
TEST(ProbeFmsWidth, MeasuresTheFirstLineUpTo127Characters) {
  testing::Scratch area;
  const struct {
    std::string first_line;
    int width;
  } cases[] = {
      {std::string(75, 'x') + "\r\n", 39},
      {std::string(76, 'x') + "\r\n", 40},
      {std::string(76, 'x') + "\n", 40},
      {std::string(82, 'x') + "\r\n", 46},
      {std::string(83, 'x') + "\r\n", 47},
      {std::string(83, 'x'), 46},
      {"", -37},
      {std::string(126, 'x') + "\r\n", 90},
      {std::string(500, 'x') + "\r\n", 90},
      {"\x1A" + std::string(80, 'x') + "\r\n", -37},
      {std::string(80, 'x') + "\x1A\r\n", 43},
      {std::string(80, 'x') + "\r" + std::string(5, 'y') + "\r\n", 50},
  };
  PosixHost host;
  for (const auto& c : cases) {
    // A second line is added only after a finished first one; otherwise it would become part of
    // the line being measured.
    const bool ended = !c.first_line.empty() && c.first_line.back() == '\n';
    area.write("FMS.DIR", ended ? c.first_line + "second line\r\n" : c.first_line);
    EXPECT_EQ(probe_fms_width(*host.open_directory_file(area.path("FMS.DIR"), false)->file),
              c.width)
        << c.first_line.size();
  }
}

}  // namespace
}  // namespace quilldex

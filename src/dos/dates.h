#pragma once

#include <cstdint>

namespace quilldex {

// Dates as the board's records show them: month first, two digits of the
// year, nothing before 1980, the first date a DOS file can carry.

/// A calendar date: full year, month 1 to 12, day 1 to 31.
struct CalendarDate {
  int year = 0;
  int month = 0;
  int day = 0;
};

/// The date a record shows: month 1 to 12, day 1 to 31, years since 1900.
/// The default is the date shown for anything before 1980: 01-01-80.
struct RecordDate {
  int month = 1;
  int day = 1;
  int years = 80;
};

/// 1 January 1980 00:00:00 UTC: the first moment a record can show.
inline constexpr std::int64_t kFirstRecordTime = 315532800;

/// The record date of a calendar date: 01-01-80 before 1980, and two
/// digits of the years since 1900 from 2000 on (2005 shows 05).
RecordDate record_date_of(const CalendarDate& date);

/// The UTC date of `time`, in seconds since 1970-01-01 00:00:00 UTC, or
/// 01-01-80 for a time before 1980.
RecordDate utc_record_date(std::int64_t time);

}  // namespace quilldex

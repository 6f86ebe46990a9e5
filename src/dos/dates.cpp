#include "dos/dates.h"

namespace quilldex {

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
CalendarDate civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return CalendarDate{static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)};
}

}  // namespace

RecordDate record_date_of(const CalendarDate& date) {
  if (date.year < 1980) return RecordDate{};
  // Two digits of the years since 1900, so 2005 shows 05: the record's
  // width rests on the date taking exactly eight characters.
  return RecordDate{date.month, date.day, (date.year - 1900) % 100};
}

RecordDate utc_record_date(std::int64_t time) {
  if (time < kFirstRecordTime) return RecordDate{};
  return record_date_of(civil_from_days(time / 86400));
}

}  // namespace quilldex

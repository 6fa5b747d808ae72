/*
 * Converts instants to and from RFC 3339 text with a fixed-width date and time, an optional
 * fraction, and either Z or a ±HH:MM offset. Both directions go through a count of days since
 * 1970-01-01 in the proleptic Gregorian calendar, so no system time zone data is used. Writing
 * shifts the UTC seconds by the offset before splitting them into date and time; parsing builds
 * the local seconds and subtracts the offset.
 */
#include "secure/json_instant.h"

#include <cstdint>

namespace velko::secure::json_detail {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int kMinutesPerDay = 24 * 60;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // January and February count as months of the previous year, so a leap day falls at the end of
  // that shifted year.
  year -= month <= 2;
  // Flooring division for negative years; an era is 400 years, 146097 days.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

struct CivilDate {
  int64_t year;
  int month;
  int day;
};

// The inverse of DaysFromCivil (H. Hinnant's civil_from_days).
CivilDate CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t mp = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Months 1 and 2 belong to the next calendar year in the shifted count, hence the added one.
  return {year_of_era + era * 400 + (month <= 2), month, day};
}

bool IsLeapYear(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

char* PutDigits(char* p, int64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return p + width;
}

// The value of `width` decimal digits at text[at], or -1 when any is not a digit.
int ParseDigits(std::string_view text, size_t at, size_t width) {
  if (at + width > text.size()) return -1;
  int value = 0;
  for (size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

// Writes without a terminator into `out` and returns the end; the longest text, 19 characters plus
// a nine-digit fraction and a six-character offset, is 35 characters.
Result<char*> PutInstantText(char* out, const Instant& instant) {
  const int offset = instant.offset_minutes;
  if (offset <= -kMinutesPerDay || offset >= kMinutesPerDay) {
    return Fail("json: instant offset outside of range (-24h, +24h)");
  }
  if (instant.nanos < 0 || instant.nanos > 999'999'999) return Fail("json: instant nanoseconds outside of range");
  // Bounds a little wider than years 0..9999 keep the arithmetic below from overflowing.
  constexpr int64_t kLowest = -62167219200 - kSecondsPerDay, kHighest = 253402300800 + kSecondsPerDay;
  if (instant.seconds < kLowest || instant.seconds > kHighest) {
    return Fail("json: instant year outside of range [0,9999]");
  }
  const int64_t local = instant.seconds + int64_t{offset} * 60;
  // Floor division: with seconds 0 and offset -300, local is -18000, days is -1 and second_of_day
  // 68400, giving 1969-12-31T19:00:00-05:00.
  const int64_t days = (local >= 0 ? local : local - (kSecondsPerDay - 1)) / kSecondsPerDay;
  const int64_t second_of_day = local - days * kSecondsPerDay;
  const CivilDate date = CivilFromDays(days);
  // The offset can move a boundary instant into year -1 or 10000, so the year is checked again
  // after conversion.
  if (date.year < 0 || date.year > 9999) return Fail("json: instant year outside of range [0,9999]");

  char* p = PutDigits(out, date.year, 4);
  *p++ = '-';
  p = PutDigits(p, date.month, 2);
  *p++ = '-';
  p = PutDigits(p, date.day, 2);
  *p++ = 'T';
  p = PutDigits(p, second_of_day / 3600, 2);
  *p++ = ':';
  p = PutDigits(p, second_of_day / 60 % 60, 2);
  *p++ = ':';
  p = PutDigits(p, second_of_day % 60, 2);
  if (instant.nanos != 0) {
    *p++ = '.';
    char* fraction = p;
    // Trailing zeros are then dropped: nanos 500'000'000 end as ".5".
    p = PutDigits(p, instant.nanos, 9);
    while (p > fraction && p[-1] == '0') --p;
  }
  if (offset == 0) {
    *p++ = 'Z';
  } else {
    const int magnitude = offset < 0 ? -offset : offset;
    *p++ = offset < 0 ? '-' : '+';
    p = PutDigits(p, magnitude / 60, 2);
    *p++ = ':';
    p = PutDigits(p, magnitude % 60, 2);
  }
  return p;
}

// Requires upper-case T and Z, seconds 0..59 and an offset below 24 hours; returns nullopt on
// anything else, including trailing text.
std::optional<Instant> ParseInstantText(std::string_view text) {
  // Fixed layout: YYYY-MM-DDTHH:MM:SS at offsets 0..18.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  const int year = ParseDigits(text, 0, 4), month = ParseDigits(text, 5, 2), day = ParseDigits(text, 8, 2);
  const int hour = ParseDigits(text, 11, 2), minute = ParseDigits(text, 14, 2), second = ParseDigits(text, 17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  // The size check above guarantees text[19] exists: the shortest valid text ends in Z there.
  size_t at = 19;
  int32_t nanos = 0;
  if (text[at] == '.') {
    size_t digits = 0;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
      // Digits beyond the ninth are read but dropped, truncating rather than rounding.
      if (digits < 9) nanos = nanos * 10 + (text[at] - '0');
    }
    if (digits == 0) return std::nullopt;
    // Scales to nanoseconds: ".5" has one digit, so 5 becomes 500'000'000.
    for (; digits < 9; ++digits) nanos *= 10;
  }
  int offset = 0;
  const std::string_view zone = text.substr(at);
  if (zone != "Z") {
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
    const int zone_hours = ParseDigits(zone, 1, 2), zone_minutes = ParseDigits(zone, 4, 2);
    if (zone_hours < 0 || zone_hours > 23 || zone_minutes < 0 || zone_minutes > 59) return std::nullopt;
    // "+05:30" gives 330 minutes, and the UTC seconds below are the local seconds minus 19800.
    offset = (zone[0] == '-' ? -1 : 1) * (zone_hours * 60 + zone_minutes);
  }
  const int64_t local = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return Instant{local - int64_t{offset} * 60, nanos, offset};
}

}  // namespace velko::secure::json_detail

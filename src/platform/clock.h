// Wall-clock instants with the zone offset they carry, the server's local
// zone, calendar arithmetic in that zone, and the text forms in which the
// databases and the API write times.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quorvin::clock {

// An instant (seconds and nanoseconds since 1970-01-01 UTC) together with
// the zone offset it is shown in and, when known, the zone's abbreviation.
struct Time {
  int64_t unix = 0;    // seconds since the epoch, UTC
  int32_t nanos = 0;   // 0 .. 999'999'999
  int32_t offset = 0;  // seconds east of UTC
  std::string zone;    // abbreviation such as "CET"; may be empty

  // Instants compare by time only, whatever their offsets.
  friend bool operator==(const Time& a, const Time& b) {
    return a.unix == b.unix && a.nanos == b.nanos;
  }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.unix <=> b.unix; c != 0) return c;
    return a.nanos <=> b.nanos;
  }
};

// Calendar fields of a time in its own offset. Month 1-12, weekday 0 = Sunday.
struct Civil {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int32_t nanos = 0;
  int weekday = 4;
};

// The current time in the server's local zone.
Time Now();

// The instant sec.nanos after the epoch, shown in UTC.
Time FromUnix(int64_t sec, int32_t nanos = 0);

// The same instant shown in the server's local zone (offset and abbreviation
// in force at that instant).
Time ToLocal(const Time& t);

// The same instant shown in UTC.
Time ToUTC(const Time& t);

// The instant shifted by a number of nanoseconds, keeping the offset.
Time AddNanos(const Time& t, int64_t nanos);

// Nanoseconds from b to a (a - b).
int64_t Sub(const Time& a, const Time& b);

// Calendar fields of t in its own offset.
Civil ToCivil(const Time& t);

// The local time of the given wall-clock fields; out-of-range fields carry
// over (day 0 is the last day of the previous month), as mktime does.
Time LocalDate(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
               int32_t nanos = 0);

// Calendar arithmetic in the server's local zone.
Time StartOfDay(const Time& t);    // 00:00:00 of t's local date
Time StartOfWeek(const Time& t);   // 00:00:00 of the last Sunday (today on a Sunday)
Time StartOfMonth(const Time& t);  // 00:00:00 of the first of t's local month
Time AddDays(const Time& t, int days);  // moves the local date, keeps the clock time

// RFC 3339 with a fraction only when not zero (trailing zeros removed), "Z"
// for offset zero, else +hh:mm: 2025-03-04T09:11:12.1234Z.
std::string FormatRFC3339(const Time& t);

// The text form in which the program stores times: local date and time, a
// fraction only when not zero, the offset as +hhmm and the abbreviation:
// "2025-03-04 10:11:12.5 +0100 CET".
std::string FormatStored(const Time& t);

// Date and time as the log writes them: "2025/03/04 10:11:12".
std::string FormatLogStamp(const Time& t);

// The date alone: "2025-03-04" (tests only).
std::string FormatDateForTest(const Time& t);

// The instant as the database's own default writes it: UTC date and time
// in whole seconds, no zone ("2025-03-04 09:11:12"). Text in this layout
// orders like the instants it names.
std::string FormatDatabaseUTC(const Time& t);

// Reads a stored time column: the program-written form (an "m=..." tail is
// cut off first), else, after dropping one trailing 'Z', the database
// default and related layouts (date with space or T, time with optional
// fraction, optional +hh:mm; date and hh:mm; the date alone), UTC when the
// text has no offset. Fails when no layout fits.
Result<Time> ParseStored(std::string_view text);

}  // namespace quorvin::clock

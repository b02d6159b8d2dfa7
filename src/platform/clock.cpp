/*
 * Converts between instants and calendar fields, does calendar arithmetic in the server's local
 * zone, and writes and reads the text forms of times. Formatting goes through ToCivil, which
 * shifts the instant by its own offset and splits it with CivilFromDays. Parsing goes the other
 * way: a Scanner fills a Civil and Assemble turns it back into seconds through DaysFromCivil. Day,
 * week and month starts and AddDays rebuild wall-clock fields and let mktime in LocalDate
 * normalise them and pick the offset in force.
 */
#include "platform/clock.h"

#include "platform/text.h"

#include <time.h>

#include <cstdio>

namespace quorvin::clock {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day at the end of the year, so January and February
  // belong to the previous year here.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years; subtracting 719468 makes 1970-01-01 come out as day
  // 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil: splits a day count into era, year of era and March-based day of
// year, then maps the month back to 1-12.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
}

// Rounds toward minus infinity where / truncates toward zero: FloorDiv(-1, 86400) is -1, so one
// second before the epoch lands on the previous day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Fraction digits with trailing zeros removed, preceded by '.'; empty for 0.
std::string Fraction(int32_t nanos) {
  // Zero gives no fraction at all; any other value has a nonzero digit, so the trimming loop stops
  // before it reaches the '.'. Example: 500000000 prints as ".500000000" and trims to ".5".
  if (nanos == 0) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, ".%09d", nanos);
  std::string s(buf);
  while (s.back() == '0') s.pop_back();
  return s;
}

std::string DateTime(const Civil& c, char sep) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d:%02d", c.year, c.month, c.day, sep,
                c.hour, c.minute, c.second);
  return buf;
}

// A cursor over the text of a stored time.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool AtEnd() const { return i_ == s_.size(); }
  char Peek() const { return AtEnd() ? '\0' : s_[i_]; }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++i_;
    return true;
  }
  // Exactly n decimal digits.
  bool Digits(int n, int& out) {
    if (s_.size() - i_ < static_cast<size_t>(n)) return false;
    int v = 0;
    for (int k = 0; k < n; ++k) {
      char c = s_[i_ + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    i_ += n;
    out = v;
    return true;
  }
  // An optional fraction: '.' and one or more digits; digits past the
  // ninth are dropped.
  bool Fraction(int32_t& nanos) {
    nanos = 0;
    if (Peek() != '.') return true;
    ++i_;
    int count = 0;
    while (!AtEnd() && s_[i_] >= '0' && s_[i_] <= '9') {
      // Only the first nine digits count; the loop still consumes the rest.
      if (count < 9) nanos = nanos * 10 + (s_[i_] - '0');
      ++count;
      ++i_;
    }
    if (count == 0) return false;
    // Scales to nanoseconds: ".5" reads 5 with count 1 and becomes 500000000.
    for (int k = count; k < 9; ++k) nanos *= 10;
    return true;
  }
  std::string_view Rest() const { return s_.substr(i_); }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

bool ReadDate(Scanner& sc, Civil& c) {
  return sc.Digits(4, c.year) && sc.Take('-') && sc.Digits(2, c.month) && sc.Take('-') &&
         sc.Digits(2, c.day);
}

// Offset as sign, hh, optional colon, mm, in seconds east of UTC.
bool ReadOffset(Scanner& sc, bool colon, int32_t& offset) {
  int sign = sc.Take('+') ? 1 : sc.Take('-') ? -1 : 0;
  int hh, mm;
  if (sign == 0 || !sc.Digits(2, hh) || (colon && !sc.Take(':')) || !sc.Digits(2, mm)) return false;
  if (hh > 23 || mm > 59) return false;
  // "+0530" gives 5*3600 + 30*60 = 19800.
  offset = sign * (hh * 3600 + mm * 60);
  return true;
}

Result<Time> Assemble(const Civil& c, int32_t offset, std::string zone) {
  // The month is checked before DaysInMonth is called, so its table is indexed only with 1-12; 29
  // February passes only in a leap year.
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > DaysInMonth(c.year, c.month) ||
      c.hour > 23 || c.minute > 59 || c.second > 59)
    return Fail("time out of range");
  Time t;
  // The fields are local to the offset, so it is subtracted: 01:00:00 on 1970-01-01 at +0100 gives
  // 3600 - 3600 = 0.
  t.unix = DaysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 +
           c.second - offset;
  t.nanos = c.nanos;
  t.offset = offset;
  t.zone = std::move(zone);
  return t;
}

std::string_view Trim(std::string_view s) { return TrimBlanks(s, kASCIISpace); }

// "2006-01-02 15:04:05.999999999 -0700 MST"
Result<Time> ParseProgramForm(std::string_view text) {
  Scanner sc(text);
  Civil c;
  int32_t offset = 0;
  if (!ReadDate(sc, c) || !sc.Take(' ') || !sc.Digits(2, c.hour) || !sc.Take(':') ||
      !sc.Digits(2, c.minute) || !sc.Take(':') || !sc.Digits(2, c.second) || !sc.Fraction(c.nanos) ||
      !sc.Take(' ') || !ReadOffset(sc, false, offset) || !sc.Take(' '))
    return Fail("not a stored time");
  std::string_view zone = sc.Rest();
  if (zone.empty() || zone.find(' ') != std::string_view::npos) return Fail("not a stored time");
  return Assemble(c, offset, std::string(zone));
}

// The database default and its relatives; see ParseStored.
Result<Time> ParseLayouts(std::string_view text) {
  Scanner sc(text);
  Civil c;
  if (!ReadDate(sc, c)) return Fail("cannot parse time \"" + std::string(text) + "\"");
  // A bare date, or a date with hh:mm, is taken as that time in UTC.
  if (sc.AtEnd()) return Assemble(c, 0, "UTC");
  if (!(sc.Take(' ') || sc.Take('T')) || !sc.Digits(2, c.hour) || !sc.Take(':') ||
      !sc.Digits(2, c.minute))
    return Fail("cannot parse time \"" + std::string(text) + "\"");
  if (sc.AtEnd()) return Assemble(c, 0, "UTC");
  if (!sc.Take(':') || !sc.Digits(2, c.second) || !sc.Fraction(c.nanos))
    return Fail("cannot parse time \"" + std::string(text) + "\"");
  // Seconds, with or without a fraction, and no offset are also UTC.
  if (sc.AtEnd()) return Assemble(c, 0, "UTC");
  int32_t offset = 0;
  if (!ReadOffset(sc, true, offset) || !sc.AtEnd())
    return Fail("cannot parse time \"" + std::string(text) + "\"");
  return Assemble(c, offset, "");
}

}  // namespace

Time FromUnix(int64_t sec, int32_t nanos) {
  Time t;
  t.unix = sec;
  t.nanos = nanos;
  t.offset = 0;
  t.zone = "UTC";
  return t;
}

Time ToLocal(const Time& t) {
  time_t tt = static_cast<time_t>(t.unix);
  struct tm tm {};
  Time out = t;
  // If the platform cannot convert the instant, the time is shown in UTC instead.
  if (localtime_r(&tt, &tm) == nullptr) return ToUTC(t);
  out.offset = static_cast<int32_t>(tm.tm_gmtoff);
  out.zone = tm.tm_zone != nullptr ? tm.tm_zone : "";
  return out;
}

Time ToUTC(const Time& t) { return FromUnix(t.unix, t.nanos); }

Time Now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ToLocal(FromUnix(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec)));
}

Time AddNanos(const Time& t, int64_t nanos) {
  Time out = t;
  // Splitting nanos into whole seconds and a remainder keeps total under two billion in size;
  // FloorDiv then carries it. Example: t.nanos 100000000 and nanos -300000000 give total
  // -200000000, one second back and nanos 800000000.
  int64_t total = static_cast<int64_t>(t.nanos) + nanos % kNanosPerSecond;
  out.unix = t.unix + nanos / kNanosPerSecond + FloorDiv(total, kNanosPerSecond);
  out.nanos = static_cast<int32_t>(total - FloorDiv(total, kNanosPerSecond) * kNanosPerSecond);
  return out;
}

int64_t Sub(const Time& a, const Time& b) {
  return (a.unix - b.unix) * kNanosPerSecond + (a.nanos - b.nanos);
}

Civil ToCivil(const Time& t) {
  int64_t local = t.unix + t.offset;
  int64_t days = FloorDiv(local, 86400);
  int64_t secs = local - days * 86400;
  Civil c;
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  c.nanos = t.nanos;
  // days % 7 lies in -6..6, so adding 11 keeps it positive: day 0 gives 4 and day -1 gives 3.
  c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return c;
}

Time LocalDate(int year, int month, int day, int hour, int minute, int second, int32_t nanos) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  // mktime normalises out-of-range fields, so callers may pass day 0 or negative days.
  time_t tt = mktime(&tm);
  return ToLocal(FromUnix(static_cast<int64_t>(tt), nanos));
}

Time StartOfDay(const Time& t) {
  Civil c = ToCivil(ToLocal(t));
  return LocalDate(c.year, c.month, c.day);
}

Time StartOfWeek(const Time& t) {
  Civil c = ToCivil(ToLocal(t));
  // A day at or below zero carries back into the previous month: a Wednesday the 2nd has weekday 3
  // and gives day -1, two days before the 1st.
  return LocalDate(c.year, c.month, c.day - c.weekday);
}

Time StartOfMonth(const Time& t) {
  Civil c = ToCivil(ToLocal(t));
  return LocalDate(c.year, c.month, 1);
}

Time AddDays(const Time& t, int days) {
  Civil c = ToCivil(ToLocal(t));
  // The clock time is rebuilt on the new local date, so across a daylight saving change the
  // instant moves by other than 24 hours per day.
  return LocalDate(c.year, c.month, c.day + days, c.hour, c.minute, c.second, c.nanos);
}

std::string FormatRFC3339(const Time& t) {
  std::string out = DateTime(ToCivil(t), 'T') + Fraction(t.nanos);
  if (t.offset == 0) return out + "Z";
  int32_t off = t.offset < 0 ? -t.offset : t.offset;
  char buf[16];
  // The sign is written apart from the absolute offset: -19800 gives -05:30.
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offset < 0 ? '-' : '+', off / 3600, off / 60 % 60);
  return out + buf;
}

std::string FormatStored(const Time& t) {
  std::string out = DateTime(ToCivil(t), ' ') + Fraction(t.nanos);
  int32_t off = t.offset < 0 ? -t.offset : t.offset;
  char buf[16];
  // The leading space is part of buf, so buf + 1 below is the bare "+hhmm".
  std::snprintf(buf, sizeof buf, " %c%02d%02d", t.offset < 0 ? '-' : '+', off / 3600, off / 60 % 60);
  out += buf;
  out += ' ';
  // The abbreviation is a required field of this form; a time without one
  // shows its offset instead, as zones without an abbreviation do.
  out += t.zone.empty() ? std::string(buf + 1) : t.zone;
  return out;
}

std::string FormatLogStamp(const Time& t) {
  Civil c = ToCivil(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                c.minute, c.second);
  return buf;
}

std::string FormatDateForTest(const Time& t) {
  Civil c = ToCivil(t);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
  return buf;
}

std::string FormatDatabaseUTC(const Time& t) { return DateTime(ToCivil(ToUTC(t)), ' '); }

Result<Time> ParseStored(std::string_view text) {
  std::string_view s = text;
  if (size_t m = s.find("m="); m != std::string_view::npos) s = s.substr(0, m);
  s = Trim(s);
  // A failure of the program form is not returned; the text falls through to the database layouts.
  if (auto t = ParseProgramForm(s)) return t;
  // Only one trailing Z is dropped, so the layouts then read such text as UTC with no offset.
  if (!s.empty() && s.back() == 'Z') s.remove_suffix(1);
  return ParseLayouts(s);
}

}  // namespace quorvin::clock

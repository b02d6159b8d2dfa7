/*
 * Tests the clock helpers. They format a Time as RFC 3339, stored, log and date text, and parse
 * stored text in each accepted layout while rejecting the rest. Round trips must keep the offset
 * and zone name, calendar steps run in a zone fixed by ScopedTZ, and nanosecond arithmetic is
 * checked. A Time holds Unix seconds, nanoseconds, an offset in seconds east of UTC and a zone
 * name, so expected wall times are the instant plus the offset.
 */
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "testutil/scoped_tz.h"

namespace quorvin::clock {
namespace {

// 2025-03-04T09:11:12Z
constexpr int64_t kBase = 1741079472;

// Builds a Time in field order so each case fits on one line; the zone string is moved in.
Time At(int64_t unix, int32_t nanos, int32_t offset, std::string zone) {
  return Time{unix, nanos, offset, std::move(zone)};
}

TEST(ClockFormat, RFC3339) {
  // Trailing zeros of the fraction are dropped, so 123400000 prints ".1234" and 1 prints all nine
  // digits. The zone name never appears, only the offset, and an offset of 0 prints "Z" even with
  // an empty zone. An offset of -19800 gives 09:11:12 minus 5:30 = 03:41:12. kBase minus 9:11:13
  // lands one second before midnight, on the previous date.
  struct Case { Time t; const char* want; } cases[] = {
      {At(kBase, 0, 0, "UTC"), "2025-03-04T09:11:12Z"},
      {At(kBase, 123400000, 0, "UTC"), "2025-03-04T09:11:12.1234Z"},
      {At(kBase, 1, 0, ""), "2025-03-04T09:11:12.000000001Z"},
      {At(kBase, 500000000, 3600, "CET"), "2025-03-04T10:11:12.5+01:00"},
      {At(kBase, 0, -(5 * 3600 + 30 * 60), ""), "2025-03-04T03:41:12-05:30"},
      {At(kBase - 9 * 3600 - 11 * 60 - 13, 0, 0, "UTC"), "2025-03-03T23:59:59Z"},
  };
  for (auto& c : cases) EXPECT_EQ(FormatRFC3339(c.t), c.want);
}

TEST(ClockFormat, StoredLogAndDate) {
  Time t = At(kBase, 500000000, 3600, "CET");
  // Stored form is local date and time, the trimmed fraction, a "+hhmm" offset and the zone name;
  // 3600 turns 09:11 UTC into 10:11.
  EXPECT_EQ(FormatStored(t), "2025-03-04 10:11:12.5 +0100 CET");
  // A zone name that looks like an offset is printed as given, after the numeric offset.
  EXPECT_EQ(FormatStored(At(kBase, 0, -3 * 3600, "-03")), "2025-03-04 06:11:12 -0300 -03");
  EXPECT_EQ(FormatLogStamp(t), "2025/03/04 10:11:12");
  EXPECT_EQ(FormatDateForTest(t), "2025-03-04");
}

TEST(ClockParse, EveryLayout) {
  // Text without an offset reads as UTC with zone "UTC", while a bare numeric offset keeps that
  // offset and leaves the zone empty. Digits past nine are cut, so ".123456789123" becomes
  // 123456789. "09:11" is 12 seconds before kBase, and a date alone is midnight UTC. Whitespace
  // around the text and an "m=+..." tail are ignored.
  struct Case { const char* text; int64_t unix; int32_t nanos; int32_t offset; const char* zone; } cases[] = {
      // Program-written form, with and without the monotonic tail.
      {"2025-03-04 10:11:12.5 +0100 CET", kBase, 500000000, 3600, "CET"},
      {"2025-03-04 10:11:12.5 +0100 CET m=+12.000000001", kBase, 500000000, 3600, "CET"},
      {"  2025-03-04 04:11:12 -0500 EST  ", kBase, 0, -18000, "EST"},
      {"2025-03-04 09:11:12 +0000 UTC", kBase, 0, 0, "UTC"},
      // Database default and its relatives, read as UTC without an offset.
      {"2025-03-04 09:11:12", kBase, 0, 0, "UTC"},
      {"2025-03-04 09:11:12.25", kBase, 250000000, 0, "UTC"},
      {"2025-03-04T09:11:12Z", kBase, 0, 0, "UTC"},
      {"2025-03-04T09:11:12.123456789123Z", kBase, 123456789, 0, "UTC"},
      {"2025-03-04 10:11:12+01:00", kBase, 0, 3600, ""},
      {"2025-03-04T10:11:12.5+01:00", kBase, 500000000, 3600, ""},
      {"2025-03-04T04:11:12-05:00", kBase, 0, -18000, ""},
      {"2025-03-04 09:11", kBase - 12, 0, 0, "UTC"},
      {"2025-03-04T09:11Z", kBase - 12, 0, 0, "UTC"},
      {"2025-03-04", kBase - (9 * 3600 + 11 * 60 + 12), 0, 0, "UTC"},
      {"2024-02-29 00:00:00", 1709164800, 0, 0, "UTC"},
  };
  for (auto& c : cases) {
    auto t = ParseStored(c.text);
    // ASSERT stops the loop, so fields are never read from a failed result.
    ASSERT_TRUE(t) << c.text << ": " << t.error().message();
    EXPECT_EQ(t->unix, c.unix) << c.text;
    EXPECT_EQ(t->nanos, c.nanos) << c.text;
    EXPECT_EQ(t->offset, c.offset) << c.text;
    EXPECT_EQ(t->zone, c.zone) << c.text;
  }
}

TEST(ClockParse, RejectsTextsThatFitNoLayout) {
  // Covers month 13, February 30, February 29 of the non-leap year 2025, hour 24, a stored-form
  // offset without a zone name, a lone hour, a dot without digits, a doubled Z, a two-digit year
  // and "+0100" joined to the time.
  for (const char* text : {"", "garbage", "2025-13-01", "2025-02-30 00:00:00", "2025-02-29",
                           "2025-03-04 24:00:00", "2025-03-04 09:11:12 +0100", "2025-03-04 09",
                           "2025-03-04 09:11:12.", "2025-03-04 09:11:12ZZ", "25-03-04",
                           "2025-03-04 09:11:12+0100"}) {
    EXPECT_FALSE(ParseStored(text)) << text;
  }
}

TEST(ClockParse, StoredFormRoundTripsKeepingTheOffset) {
  // Cases cover nine fraction digits, an odd offset of -9:30 with a one-letter zone, and 1000 ns
  // printed as ".000001".
  for (Time t : {At(kBase, 500000000, 3600, "CET"), At(kBase, 0, 0, "UTC"),
                 At(kBase, 999999999, -(9 * 3600 + 30 * 60), "X"), At(kBase, 1000, 19800, "IST")}) {
    auto back = ParseStored(FormatStored(t));
    ASSERT_TRUE(back) << FormatStored(t);
    // Equality compares the instant only (the ToUTC check below depends on this), so offset and
    // zone are checked separately.
    EXPECT_EQ(*back, t);
    EXPECT_EQ(back->offset, t.offset);
    EXPECT_EQ(back->zone, t.zone);
    EXPECT_EQ(FormatRFC3339(*back), FormatRFC3339(t));
  }
}

// Central European time without relying on installed zone files: DST from
// the last Sunday of March to the last Sunday of October.
constexpr const char* kCET = "CET-1CEST,M3.5.0,M10.5.0/3";

TEST(ClockLocal, NowCarriesTheZone) {
  // POSIX TZ text: zone XYZ, three hours east of UTC, because the POSIX sign is reversed.
  testutil::ScopedTZ tz("XYZ-3");
  Time now = Now();
  EXPECT_EQ(now.offset, 3 * 3600);
  EXPECT_EQ(now.zone, "XYZ");
  EXPECT_NE(FormatStored(now).find(" +0300 XYZ"), std::string::npos);
}

TEST(ClockLocal, CalendarArithmetic) {
  testutil::ScopedTZ tz(kCET);
  // Sunday 2025-03-09 15:30:00 CET and Saturday 2025-03-08 15:30:00 CET.
  Time sunday = ToLocal(FromUnix(1741530600));
  Time saturday = AddDays(sunday, -1);
  EXPECT_EQ(FormatStored(sunday), "2025-03-09 15:30:00 +0100 CET");
  EXPECT_EQ(FormatStored(saturday), "2025-03-08 15:30:00 +0100 CET");
  EXPECT_EQ(ToCivil(sunday).weekday, 0);
  // Weekday 0 is Sunday and weeks start on Sunday, so Saturday the 8th maps to Sunday the 2nd.
  EXPECT_EQ(StartOfWeek(sunday), StartOfDay(sunday));
  EXPECT_EQ(FormatStored(StartOfWeek(saturday)), "2025-03-02 00:00:00 +0100 CET");
  EXPECT_EQ(FormatStored(StartOfMonth(sunday)), "2025-03-01 00:00:00 +0100 CET");
  // Across the change to summer time the clock time stays, the offset moves.
  EXPECT_EQ(FormatStored(AddDays(sunday, 30)), "2025-04-08 15:30:00 +0200 CEST");
  EXPECT_EQ(FormatStored(AddDays(sunday, -13)), "2025-02-24 15:30:00 +0100 CET");
  // Day 0 rolls back to the last day of the previous month.
  EXPECT_EQ(FormatStored(LocalDate(2025, 1, 0)), "2024-12-31 00:00:00 +0100 CET");
}

TEST(ClockArithmetic, NanosAndDifferences) {
  Time t = At(kBase, 900000000, 3600, "CET");
  // 0.9 s plus 0.2 s carries into the seconds: kBase+1 and 0.1 s.
  Time later = AddNanos(t, 200000000);
  EXPECT_EQ(later.unix, kBase + 1);
  EXPECT_EQ(later.nanos, 100000000);
  EXPECT_EQ(later.offset, 3600);
  // kBase+0.9 s minus 3.95 s is kBase-3.05 s, kept as kBase-4 plus 0.95 s so nanos stay in [0,
  // 1e9).
  Time earlier = AddNanos(t, -1000000000LL * 3 - 950000000);
  EXPECT_EQ(earlier.unix, kBase - 4);
  EXPECT_EQ(earlier.nanos, 950000000);
  // (kBase+1.1 s) minus (kBase-3.05 s) is 4.15 s, returned in nanoseconds.
  EXPECT_EQ(Sub(later, earlier), 4150000000LL);
  EXPECT_TRUE(earlier < t);
  EXPECT_EQ(ToUTC(t), t);  // same instant, other offset
}

}  // namespace
}  // namespace quorvin::clock

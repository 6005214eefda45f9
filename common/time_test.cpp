/*
 * Compares duration text, RFC 3339 text and Unix milliseconds with exact strings and values, then
 * drives ManualClock from a second thread. The tables lean on the edges: both ends of the 64-bit
 * range, fractions too long to hold, bytes that are not valid UTF-8, and dates that do not exist.
 * The clock test waits until the sleeper is registered and then moves or cancels it, so its long
 * sleeps take no such time.
 */
#include "common/time.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/clock.h"

namespace tessaro {
namespace {

using namespace std::chrono_literals;

// Go's durationTests, parseDurationTests and parseDurationErrorTests.
TEST(Duration, TextAsGo) {
  // Eight minutes and 1 ns shows that zeros inside a fraction are kept while trailing ones go, and
  // 26 h that hours do not roll over into days. The two extreme rows differ in sign and last
  // digit, since the negative range reaches one further.
  struct Case {
    Duration d;
    std::string want;
  } cases[] = {
      {0s, "0s"},
      {1ns, "1ns"},
      {1100ns, "1.1\xC2\xB5s"},
      {2200us, "2.2ms"},
      {3300ms, "3.3s"},
      {4min + 5s, "4m5s"},
      {4min + 5001ms, "4m5.001s"},
      {5h + 6min + 7001ms, "5h6m7.001s"},
      {8min + 1ns, "8m0.000000001s"},
      {Duration(INT64_MAX), "2562047h47m16.854775807s"},
      {Duration(INT64_MIN), "-2562047h47m16.854775808s"},
      {-90s, "-1m30s"},
      {26h + 3min + 4s + 5ms, "26h3m4.005s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

TEST(Duration, ParseAsGo) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so whole numbers must not pass
  // through one. The long run of threes must round to a full 20 minutes, and
  // "0.100000000000000000000h" has more digits than the parser keeps. "10.5s4m" shows that units
  // may come in any order.
  struct Case {
    std::string in;
    Duration want;
  } cases[] = {
      {"0", 0s},
      {"5s", 5s},
      {"30s", 30s},
      {"1478s", 1478s},
      {"-5s", -5s},
      {"+5s", 5s},
      {"-0", 0s},
      {"+0", 0s},
      {"5.0s", 5s},
      {"5.6s", 5s + 600ms},
      {"5.s", 5s},
      {".5s", 500ms},
      {"1.0s", 1s},
      {"1.00s", 1s},
      {"1.004s", 1s + 4ms},
      {"1.0040s", 1s + 4ms},
      {"100.00100s", 100s + 1ms},
      {"10ns", 10ns},
      {"11us", 11us},
      {"12\xC2\xB5s", 12us},  // U+00B5
      {"12\xCE\xBCs", 12us},  // U+03BC
      {"13ms", 13ms},
      {"14s", 14s},
      {"15m", 15min},
      {"16h", 16h},
      {"3h30m", 3h + 30min},
      {"10.5s4m", 4min + 10s + 500ms},
      {"-2m3.4s", -(2min + 3s + 400ms)},
      {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
      {"39h9m14.425s", 39h + 9min + 14s + 425ms},
      {"52763797000ns", 52763797000ns},
      {"0.3333333333333333333h", 20min},
      {"9007199254740993ns", Duration((int64_t{1} << 53) + 1)},
      {"9223372036854775807ns", Duration(INT64_MAX)},
      {"9223372036854775.807us", Duration(INT64_MAX)},
      {"9223372036s854ms775us807ns", Duration(INT64_MAX)},
      {"-9223372036854775808ns", Duration(INT64_MIN)},
      {"-9223372036854775.808us", Duration(INT64_MIN)},
      {"-9223372036s854ms775us808ns", Duration(INT64_MIN)},
      {"-2562047h47m16.854775808s", Duration(INT64_MIN)},
      {"0.100000000000000000000h", 6min},
      {"0.830103483285477580700h", 49min + 48s + 372539827ns},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.in);
    ASSERT_TRUE(d) << c.in << ": " << d.error().Text();
    EXPECT_EQ(*d, c.want) << c.in;
  }
  // Every duration reads back from its text.
  for (Duration d : {Duration(INT64_MAX), Duration(INT64_MIN), Duration(0), Duration(1500ms), Duration(-1ns)}) {
    // INT64_MIN makes the round trip only because the parser admits 2^63 behind a minus sign.
    auto back = ParseDuration(FormatDuration(d));
    ASSERT_TRUE(back) << FormatDuration(d);
    EXPECT_EQ(*back, d);
  }
}

TEST(Duration, ParseErrorsAsGo) {
  // 9223372036854775808ns fails here although the same number with a minus is accepted above.
  // Digits without a unit, as in "3", get their own message, while a lone sign or point is simply
  // invalid. The wanted texts are raw strings, so \x85 in them is four characters; the inputs hold
  // the real byte, and "\xff" is split from "ff" so that the escape does not swallow the letters.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"(time: invalid duration "")"},
      {"3", R"(time: missing unit in duration "3")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.", R"(time: invalid duration "-.")"},
      {".s", R"(time: invalid duration ".s")"},
      {"+.s", R"(time: invalid duration "+.s")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"\x85\x85", R"(time: invalid duration "\x85\x85")"},
      {"\xff"
       "ff",
       R"(time: invalid duration "\xffff")"},
      {"hello \xff"
       "ff world",
       R"(time: invalid duration "hello \xffff world")"},
      {"\xef\xbf\xbd", R"(time: invalid duration "\xef\xbf\xbd")"},
      {"\xef\xbf\xbd hello \xef\xbf\xbd world", R"(time: invalid duration "\xef\xbf\xbd hello \xef\xbf\xbd world")"},
      {"9223372036854775810ns", R"(time: invalid duration "9223372036854775810ns")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"9223372036854776us", R"(time: invalid duration "9223372036854776us")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"9223372036854775.808us", R"(time: invalid duration "9223372036854775.808us")"},
      {"9223372036854ms775us808ns", R"(time: invalid duration "9223372036854ms775us808ns")"},
      {"1\xc2\xb5", R"(time: unknown unit "\xc2\xb5" in duration "1\xc2\xb5")"},
      {"1\"s", R"(time: unknown unit "\"s" in duration "1\"s")"},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.in);
    ASSERT_FALSE(d) << c.in;
    EXPECT_EQ(d.error().Text(), c.want);
  }
}

TEST(Time, RFC3339RoundTrips) {
  // Each text is already in the form the writer produces, with no trailing zeros in the fraction,
  // so output can be compared with input directly. The rows include a leap day, a negative
  // half-hour offset and year 1.
  const char* texts[] = {
      "2024-02-29T23:59:59Z", "2024-03-01T10:00:00.5+02:00", "1999-12-31T23:00:00.123456789-05:30",
      "0001-01-01T00:00:00Z", "2026-12-18T20:12:22.000001Z", "9999-12-31T23:59:59.999999999+14:00",
  };
  for (const char* t : texts) {
    auto parsed = ParseRFC3339(t);
    ASSERT_TRUE(parsed) << t << ": " << parsed.error().Text();
    EXPECT_EQ(parsed->FormatRFC3339Nano(), t);
  }
  auto a = ParseRFC3339("2024-03-01T10:00:00+02:00");
  auto b = ParseRFC3339("2024-03-01T08:00:00Z");
  // Both name the same instant, 10:00 at +02:00 being 08:00 UTC; equality ignores the offset,
  // which is still kept as 2 * 3600 = 7200.
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->OffsetSeconds(), 7200);
  EXPECT_EQ(b->UnixMilli(), 1709280000000);
  // Trailing zeros of a fraction are dropped when written.
  EXPECT_EQ(ParseRFC3339("2024-03-01T08:00:00.500Z")->FormatRFC3339Nano(), "2024-03-01T08:00:00.5Z");
  EXPECT_EQ(ParseRFC3339("2024-03-01T08:00:00.500Z")->FormatRFC3339(), "2024-03-01T08:00:00Z");
  EXPECT_TRUE(Time().IsZero());
  EXPECT_EQ(Time().FormatRFC3339Nano(), "0001-01-01T00:00:00Z");
}

TEST(Time, RFC3339Errors) {
  // Values out of range and trailing text give the short message; a wrong or absent element gives
  // the long one, with the layout and the rest of the input from that point.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"2024-13-01T00:00:00Z", "parsing time \"2024-13-01T00:00:00Z\": month out of range"},
      {"2023-02-29T00:00:00Z", "parsing time \"2023-02-29T00:00:00Z\": day out of range"},
      {"2024-01-01 00:00:00Z",
       "parsing time \"2024-01-01 00:00:00Z\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \" 00:00:00Z\" as \"T\""},
      {"2024-01-01T00:00:00",
       "parsing time \"2024-01-01T00:00:00\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"\" as \"Z07:00\""},
      {"2024-01-01T00:00:00Zjunk", "parsing time \"2024-01-01T00:00:00Zjunk\": extra text: \"junk\""},
  };
  for (const auto& c : cases) {
    auto r = ParseRFC3339(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

TEST(Time, UnixMilli) {
  Time t = Time::FromUnixMilli(1734567890123);
  EXPECT_EQ(t.UnixMilli(), 1734567890123);
  EXPECT_EQ(t.FormatRFC3339Nano(), "2024-12-19T00:24:50.123Z");
  // An hour less crosses midnight, so the date shown changes while the instant does not.
  EXPECT_EQ(t.In(-3600).FormatRFC3339Nano(), "2024-12-18T23:24:50.123-01:00");
}

TEST(ManualClock, SleepEndsOnAdvanceOrCancel) {
  ManualClock clock;
  Time start = clock.Now();
  // Starts as an error, so the later check passes only if Sleep itself returned success.
  Error slept = NewError("unset");
  std::thread sleeper([&] { slept = clock.Sleep(Background(), 10s); });
  // Without this wait the clock could advance before the sleep begins, and the 10 s would then
  // count from the later time.
  ASSERT_TRUE(clock.WaitForSleepers(1, 5s));
  clock.Advance(9s);
  EXPECT_EQ(clock.Sleepers(), 1);
  clock.Advance(1s);
  // slept is a plain variable written by the other thread, so it is read only after the join.
  sleeper.join();
  EXPECT_FALSE(slept);
  EXPECT_EQ(clock.Now().Sub(start), 10s);

  auto [ctx, cancel] = WithCancel(Background());
  std::thread canceled([&, ctx = ctx] { slept = clock.Sleep(ctx, 1h); });
  ASSERT_TRUE(clock.WaitForSleepers(1, 5s));
  // The clock is not advanced here, so the cancel is what ends the 1 h sleep; slept still held
  // success from the first half.
  cancel();
  canceled.join();
  EXPECT_EQ(slept, Canceled);
}

}  // namespace
}  // namespace tessaro

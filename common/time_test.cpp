#include "common/time.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/clock.h"

namespace tessaro {
namespace {

using namespace std::chrono_literals;

TEST(Duration, TextAsGo) {
  struct Case {
    Duration d;
    std::string want;
  } cases[] = {
      {0s, "0s"},           {1h, "1h0m0s"},         {1500ms, "1.5s"},     {300ms, "300ms"},
      {2us, "2\xC2\xB5s"},  {5ns, "5ns"},           {-90s, "-1m30s"},     {26h + 3min + 4s + 5ms, "26h3m4.005s"},
      {1100us, "1.1ms"},    {Duration(INT64_MIN), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

TEST(Duration, ParseAsGo) {
  struct Case {
    std::string in;
    Duration want;
  } cases[] = {{"1h", 1h}, {"300ms", 300ms}, {"1.5s", 1500ms}, {"2h45m", 2h + 45min}, {"-1m", -1min}, {"0", 0s},
               {"1\xC2\xB5s", 1us}, {"10us", 10us}};
  for (const auto& c : cases) {
    auto d = ParseDuration(c.in);
    ASSERT_TRUE(d) << c.in << ": " << d.error().Text();
    EXPECT_EQ(*d, c.want) << c.in;
  }
  EXPECT_EQ(ParseDuration("5").error().Text(), "time: missing unit in duration \"5\"");
  EXPECT_EQ(ParseDuration("5y").error().Text(), "time: unknown unit \"y\" in duration \"5y\"");
  EXPECT_EQ(ParseDuration("").error().Text(), "time: invalid duration \"\"");
}

TEST(Time, RFC3339RoundTrips) {
  const char* texts[] = {
      "2024-02-29T23:59:59Z",          "2024-03-01T10:00:00.5+02:00",   "1999-12-31T23:00:00.123456789-05:30",
      "0001-01-01T00:00:00Z",          "2026-12-18T20:12:22.000001Z",   "9999-12-31T23:59:59.999999999+14:00",
  };
  for (const char* t : texts) {
    auto parsed = ParseRFC3339(t);
    ASSERT_TRUE(parsed) << t << ": " << parsed.error().Text();
    EXPECT_EQ(parsed->FormatRFC3339Nano(), t);
  }
  auto a = ParseRFC3339("2024-03-01T10:00:00+02:00");
  auto b = ParseRFC3339("2024-03-01T08:00:00Z");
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
  struct Case {
    std::string in, want;
  } cases[] = {
      {"2024-13-01T00:00:00Z", "parsing time \"2024-13-01T00:00:00Z\": month out of range"},
      {"2023-02-29T00:00:00Z", "parsing time \"2023-02-29T00:00:00Z\": day out of range"},
      {"2024-01-01 00:00:00Z",
       "parsing time \"2024-01-01 00:00:00Z\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \" 00:00:00Z\" as \"T\""},
      {"2024-01-01T00:00:00", "parsing time \"2024-01-01T00:00:00\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"\" as \"Z07:00\""},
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
  EXPECT_EQ(t.In(-3600).FormatRFC3339Nano(), "2024-12-18T23:24:50.123-01:00");
}

TEST(ManualClock, SleepEndsOnAdvanceOrCancel) {
  ManualClock clock;
  Time start = clock.Now();
  Error slept = NewError("unset");
  std::thread sleeper([&] { slept = clock.Sleep(Background(), 10s); });
  ASSERT_TRUE(clock.WaitForSleepers(1, 5s));
  clock.Advance(9s);
  EXPECT_EQ(clock.Sleepers(), 1);
  clock.Advance(1s);
  sleeper.join();
  EXPECT_FALSE(slept);
  EXPECT_EQ(clock.Now().Sub(start), 10s);

  auto [ctx, cancel] = WithCancel(Background());
  std::thread canceled([&, ctx = ctx] { slept = clock.Sleep(ctx, 1h); });
  ASSERT_TRUE(clock.WaitForSleepers(1, 5s));
  cancel();
  canceled.join();
  EXPECT_EQ(slept, Canceled);
}

}  // namespace
}  // namespace tessaro

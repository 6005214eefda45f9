// Points in time with their UTC offset, RFC 3339 text as Go writes and reads
// it, Unix milliseconds and Go's duration text.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tessaro {

using Duration = std::chrono::nanoseconds;
using SysTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// An instant and the UTC offset it is shown in. The zero value is Go's zero
// time, 0001-01-01T00:00:00Z.
class Time {
 public:
  Time() = default;
  explicit Time(SysTime instant, int offset_seconds = 0);

  static Time FromUnixMilli(int64_t ms);
  static Time FromUnix(int64_t sec, int64_t nsec = 0);

  // The instant as a system time point (saturated outside about 1678-2262).
  SysTime Instant() const;
  int OffsetSeconds() const { return offset_; }
  Time In(int offset_seconds) const {
    Time t = *this;
    t.offset_ = offset_seconds;
    return t;
  }
  Time UTC() const { return In(0); }
  // The same instant in the machine's time zone.
  Time Local() const;
  bool IsZero() const;

  int64_t UnixMilli() const;
  int64_t Unix() const { return sec_; }
  int Nanosecond() const { return nsec_; }
  // Civil fields in the time's own offset.
  int Year() const;
  struct CivilFields {
    int64_t year;
    int month, day, hour, minute, second, nanosecond;
  };
  CivilFields Fields() const;

  // RFC 3339 with the fraction only when non-zero and without trailing zeros.
  std::string FormatRFC3339Nano() const;
  // RFC 3339 with whole seconds.
  std::string FormatRFC3339() const;
  // Go's default text: "2006-01-02 15:04:05.999999999 -0700 -0700".
  std::string String() const;

  Time Add(Duration d) const;
  // Saturates at the limits of Duration.
  Duration Sub(const Time& o) const;

  // Instants compare; the offset does not take part.
  friend bool operator==(const Time& a, const Time& b) { return a.sec_ == b.sec_ && a.nsec_ == b.nsec_; }
  friend auto operator<=>(const Time& a, const Time& b) {
    if (auto c = a.sec_ <=> b.sec_; c != 0) return c;
    return a.nsec_ <=> b.nsec_;
  }

 private:
  // Seconds since 1970 and the nanoseconds within; the zero value is year 1.
  static constexpr int64_t kZeroUnix = -62135596800;
  int64_t sec_ = kZeroUnix;
  int32_t nsec_ = 0;
  int offset_ = 0;
};

// Reads RFC 3339 text ("2006-01-02T15:04:05.999999999Z07:00"), keeping the
// offset. Fails with Go's "parsing time" texts.
Result<Time> ParseRFC3339(std::string_view text);

// Reads the day form "2006-01-02" as midnight UTC, failing with Go's
// "parsing time" texts.
Result<Time> ParseDate(std::string_view text);
// The day form "2006-01-02" of t, in t's own offset.
std::string FormatDate(const Time& t);

// Go's Duration.String: "1h0m0s", "1.5s", "300ms", "2µs", "0s".
std::string FormatDuration(Duration d);
// Go's time.ParseDuration: "300ms", "-1.5h", "2h45m".
Result<Duration> ParseDuration(std::string_view text);

}  // namespace tessaro

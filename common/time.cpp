/*
 * Converts instants to civil date text and back, and duration text to nanoseconds and back, with
 * errors worded as Go words them. A Time is whole seconds since 1970 plus a nanosecond part kept
 * in 0..999,999,999, so instants before 1970 borrow from the seconds. Formatting adds the offset
 * and goes through CivilFromInstant; parsing reads fixed positions from left to right, goes
 * through DaysFromCivil and takes the offset off again. Durations bypass Time and are handled as a
 * sign and an unsigned magnitude up to 2^63, which lets the most negative value through.
 */
#include "common/time.h"

#include <cmath>
#include <ctime>
#include <limits>

#include "common/format.h"
#include "common/utf8.h"

namespace tessaro {
namespace {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Days since 1970-01-01 from a civil date and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from 1 March, which puts the leap day last; January and February belong to
  // the year before, so 2024-02-29 falls in year 2023.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted to round down: year -1 gives era
  // -1 and yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Five months from March span 153 days, and the formula spreads them: March gives 0, April 31,
  // January 306. Adding -3 to the unsigned m wraps round to the right small number.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01: era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
  int64_t nanos;
};

// Undoes DaysFromCivil after shifting by the offset, so the fields are those of a clock running at
// that offset; frac passes through unchanged.
Civil CivilFromInstant(int64_t secs, int64_t frac, int offset) {
  secs += offset;
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  // Borrows a day for times before 1970: -1 s has remainder -1, which becomes 86399 on day -1,
  // that is 1969-12-31 23:59:59.
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. On the era's last day, doe 146096, this is
  // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would come to 400, a year outside
  // the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula: doy 31 gives (155 + 2) / 153 = 1, which is April. Values 10 and 11
  // are January and February, for which the year is raised by one again below.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
  return Civil{y,
               m,
               d,
               static_cast<unsigned>(rem / 3600),
               static_cast<unsigned>(rem % 3600 / 60),
               static_cast<unsigned>(rem % 60),
               frac};
}

// The sign goes before the zeros and does not count toward width: -5 at width 4 gives "-0005".
// Longer numbers are not cut.
void AppendPadded(std::string& out, int64_t v, int width) {
  std::string digits = std::to_string(v < 0 ? -v : v);
  if (v < 0) out += '-';
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
  out += digits;
}

// Splits the magnitude, not the signed value, so -19800 gives "-05:30" with one sign. Seconds
// below a full minute are not shown.
std::string FormatOffset(int offset, bool z_for_zero, bool colon) {
  if (offset == 0 && z_for_zero) return "Z";
  std::string out(1, offset < 0 ? '-' : '+');
  int a = offset < 0 ? -offset : offset;
  AppendPadded(out, a / 3600, 2);
  if (colon) out += ':';
  AppendPadded(out, a % 3600 / 60, 2);
  return out;
}

std::string FormatCivil(const Time& t, bool nano, char sep) {
  Civil c = CivilFromInstant(t.Unix(), t.Nanosecond(), t.OffsetSeconds());
  std::string out;
  out.reserve(36);
  AppendPadded(out, c.year, 4);
  out += '-';
  AppendPadded(out, c.month, 2);
  out += '-';
  AppendPadded(out, c.day, 2);
  out += sep;
  AppendPadded(out, c.hour, 2);
  out += ':';
  AppendPadded(out, c.minute, 2);
  out += ':';
  AppendPadded(out, c.second, 2);
  // Padding to nine digits keeps the leading zeros that carry the scale: 1000 ns is "000001000",
  // trimmed to ".000001". The test for zero prevents a lone point.
  if (nano && c.nanos != 0) {
    std::string frac;
    AppendPadded(frac, c.nanos, 9);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  return out;
}

// Go's time package quotes texts its own way: printable ASCII as it is (with
// '"' and '\\' escaped), every other byte as \xNN.
std::string TimeQuote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0, len = 0; i < s.size(); i += len) {
    char32_t c = common::DecodeRune(s, i, len);
    // Decides by rune and escapes by byte, so "é" comes out as \xc3\xa9.
    if (c >= 0x80 || c < ' ') {
      for (size_t j = 0; j < len; ++j) {
        constexpr char kHex[] = "0123456789abcdef";
        unsigned char b = static_cast<unsigned char>(s[i + j]);
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
      }
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// With a msg the short form is used and both elements are ignored; otherwise the text names the
// layout, the part of the value that did not fit and the element expected there.
Error ParseError(std::string_view value, std::string_view layout_elem, std::string_view value_elem,
                 std::string_view msg = "", std::string_view layout = "2006-01-02T15:04:05Z07:00") {
  if (!msg.empty()) {
    return Errorf("parsing time %s: %s", TimeQuote(value), msg);
  }
  return Errorf("parsing time %s as %s: cannot parse %s as %s", TimeQuote(value), TimeQuote(layout),
                TimeQuote(value_elem), TimeQuote(layout_elem));
}

// Accepts exactly n digits, with no sign or space. out is meaningful only on true: it is untouched
// when the text is too short and partial after a non-digit.
bool ReadDigits(std::string_view s, size_t pos, size_t n, int64_t& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// m must be 1..12, since it indexes the table; the parsers check the month first. 2000 is a leap
// year, 1900 is not.
unsigned DaysIn(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return kDays[m - 1];
}

}  // namespace

Time::Time(SysTime instant, int offset_seconds) : offset_(offset_seconds) {
  int64_t ns = instant.time_since_epoch().count();
  sec_ = ns / 1'000'000'000;
  int64_t frac = ns % 1'000'000'000;
  // -1 ns splits into 0 s and -1 ns, and is stored as -1 s and 999,999,999 ns.
  if (frac < 0) {
    frac += 1'000'000'000;
    sec_ -= 1;
  }
  nsec_ = static_cast<int32_t>(frac);
}

Time Time::FromUnixMilli(int64_t ms) {
  int64_t sec = ms / 1000, rem = ms % 1000;
  if (rem < 0) {
    rem += 1000;
    sec -= 1;
  }
  return FromUnix(sec, rem * 1'000'000);
}

// nsec may have either sign and exceed a second; the surplus is carried into sec. The result has
// offset 0, so callers that need another one set it afterwards.
Time Time::FromUnix(int64_t sec, int64_t nsec) {
  sec += nsec / 1'000'000'000;
  nsec %= 1'000'000'000;
  if (nsec < 0) {
    nsec += 1'000'000'000;
    sec -= 1;
  }
  Time t;
  t.sec_ = sec;
  t.nsec_ = static_cast<int32_t>(nsec);
  return t;
}

SysTime Time::Instant() const {
  // One second is kept in reserve so that the product plus nsec_ still fits 64 bits. Year 1, the
  // zero value, lies far below the range and gives SysTime::min().
  constexpr int64_t kMaxSec = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  if (sec_ > kMaxSec) return SysTime::max();
  if (sec_ < -kMaxSec) return SysTime::min();
  return SysTime(nanoseconds(sec_ * 1'000'000'000 + nsec_));
}

Time Time::Add(Duration d) const {
  // The nanosecond sum may be negative or exceed a second; FromUnix brings it back into range.
  Time t = FromUnix(sec_ + d.count() / 1'000'000'000, nsec_ + d.count() % 1'000'000'000);
  t.offset_ = offset_;
  return t;
}

Duration Time::Sub(const Time& o) const {
  // Nanoseconds between far-apart years do not fit 64 bits: the span from year 1 to 2024 needs the
  // wider type and then saturates.
  __int128 ns = static_cast<__int128>(sec_ - o.sec_) * 1'000'000'000 + (nsec_ - o.nsec_);
  if (ns > std::numeric_limits<int64_t>::max()) return Duration::max();
  if (ns < std::numeric_limits<int64_t>::min()) return Duration::min();
  return Duration(static_cast<int64_t>(ns));
}

Time Time::Local() const {
  // The offset is the one in force at this instant, not now, so summer and winter dates can
  // differ.
  time_t secs = static_cast<time_t>(Unix());
  struct tm tm {};
  localtime_r(&secs, &tm);
  return In(static_cast<int>(tm.tm_gmtoff));
}

bool Time::IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }

// Rounds down before 1970 as well: -1 ns is held as -1 s and 999,999,999 ns, giving -1000 + 999 =
// -1.
int64_t Time::UnixMilli() const { return sec_ * 1000 + nsec_ / 1'000'000; }

int Time::Year() const { return static_cast<int>(CivilFromInstant(sec_, nsec_, offset_).year); }

Time::CivilFields Time::Fields() const {
  Civil c = CivilFromInstant(sec_, nsec_, offset_);
  return CivilFields{c.year,
                     static_cast<int>(c.month),
                     static_cast<int>(c.day),
                     static_cast<int>(c.hour),
                     static_cast<int>(c.minute),
                     static_cast<int>(c.second),
                     static_cast<int>(c.nanos)};
}

std::string Time::FormatRFC3339Nano() const {
  return FormatCivil(*this, true, 'T') + FormatOffset(offset_, true, true);
}

std::string Time::FormatRFC3339() const { return FormatCivil(*this, false, 'T') + FormatOffset(offset_, true, true); }

// Without a zone name to show, a non-zero offset is written twice, as in "+0200 +0200"; offset 0
// ends in "+0000 UTC".
std::string Time::String() const {
  std::string off = FormatOffset(offset_, false, false);
  std::string zone = offset_ == 0 ? "UTC" : off;
  return FormatCivil(*this, true, ' ') + " " + off + " " + zone;
}

// Date and clock ranges are checked after the whole shape, so "2024-13-01 00:00:00Z" is reported
// for its missing T and not for month 13.
Result<Time> ParseRFC3339(std::string_view s) {
  int64_t year, month, day, hour, minute, second;
  // substr throws for a start beyond the end, so pos is clamped and short text reports "" as the
  // culprit.
  auto elem = [&](size_t pos, size_t n) { return s.substr(std::min(pos, s.size()), n); };
  if (!ReadDigits(s, 0, 4, year)) return Fail(ParseError(s, "2006", s));
  if (s.size() < 5 || s[4] != '-') return Fail(ParseError(s, "-", elem(4, std::string_view::npos)));
  if (!ReadDigits(s, 5, 2, month)) return Fail(ParseError(s, "01", elem(5, std::string_view::npos)));
  if (s.size() < 8 || s[7] != '-') return Fail(ParseError(s, "-", elem(7, std::string_view::npos)));
  if (!ReadDigits(s, 8, 2, day)) return Fail(ParseError(s, "02", elem(8, std::string_view::npos)));
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't'))
    return Fail(ParseError(s, "T", elem(10, std::string_view::npos)));
  if (!ReadDigits(s, 11, 2, hour)) return Fail(ParseError(s, "15", elem(11, std::string_view::npos)));
  if (s.size() < 14 || s[13] != ':') return Fail(ParseError(s, ":", elem(13, std::string_view::npos)));
  if (!ReadDigits(s, 14, 2, minute)) return Fail(ParseError(s, "04", elem(14, std::string_view::npos)));
  if (s.size() < 17 || s[16] != ':') return Fail(ParseError(s, ":", elem(16, std::string_view::npos)));
  if (!ReadDigits(s, 17, 2, second)) return Fail(ParseError(s, "05", elem(17, std::string_view::npos)));
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
    size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return Fail(ParseError(s, "Z07:00", elem(start - 1, std::string_view::npos)));
    // The first digit is worth 100,000,000 ns, so ".5" gives 500,000,000. Digits after the ninth
    // are read but dropped.
    int64_t scale = 100'000'000;
    for (size_t i = start; i < pos && i < start + 9; ++i, scale /= 10) nanos += (s[i] - '0') * scale;
  }
  int offset = 0;
  // The offset is mandatory: text that stops after the seconds is refused.
  if (pos >= s.size()) return Fail(ParseError(s, "Z07:00", ""));
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int64_t oh, om;
    // The tests run in this order so that the length is known before s[pos + 3] is read.
    if (!ReadDigits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !ReadDigits(s, pos + 4, 2, om)) {
      return Fail(ParseError(s, "Z07:00", elem(pos, std::string_view::npos)));
    }
    if (oh > 23 || om > 59) return Fail(ParseError(s, "", "", "time zone offset out of range"));
    offset = static_cast<int>((oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1));
    pos += 6;
  } else {
    return Fail(ParseError(s, "Z07:00", elem(pos, std::string_view::npos)));
  }
  if (pos != s.size()) {
    return Fail(ParseError(s, "", "", Sprintf("extra text: %s", TimeQuote(s.substr(pos)))));
  }
  if (month < 1 || month > 12) return Fail(ParseError(s, "", "", "month out of range"));
  if (day < 1 || day > DaysIn(year, static_cast<unsigned>(month))) {
    return Fail(ParseError(s, "", "", "day out of range"));
  }
  if (hour > 23) return Fail(ParseError(s, "", "", "hour out of range"));
  if (minute > 59) return Fail(ParseError(s, "", "", "minute out of range"));
  if (second > 59) return Fail(ParseError(s, "", "", "second out of range"));
  int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The fields are local time, so the offset comes off to reach UTC: 10:00 at +02:00 is 08:00. In
  // then restores the offset for display without moving the instant.
  int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  return Time::FromUnix(secs, nanos).In(offset);
}

std::string FormatDuration(Duration d) {
  // Go's algorithm: integer digits written backwards into a buffer.
  char buf[32];
  // w is the index of the first character written and moves down. The longest text,
  // "-2562047h47m16.854775808s", takes 25 of the 32 bytes.
  int w = sizeof(buf);
  int64_t sv = d.count();
  bool neg = sv < 0;
  // INT64_MIN has no positive counterpart, so one is added before negating and given back in
  // unsigned arithmetic, yielding 2^63.
  uint64_t u = neg ? static_cast<uint64_t>(-(sv + 1)) + 1 : static_cast<uint64_t>(sv);

  // Takes prec digits off the low end, skips trailing zeros and returns what lies left of the
  // point: 1500 with prec 3 writes ".5" and returns 1.
  auto fmtFrac = [&](uint64_t v, int prec) -> uint64_t {
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      int digit = static_cast<int>(v % 10);
      print = print || digit != 0;
      if (print) buf[--w] = static_cast<char>('0' + digit);
      v /= 10;
    }
    if (print) buf[--w] = '.';
    return v;
  };
  auto fmtInt = [&](uint64_t v) {
    if (v == 0) {
      buf[--w] = '0';
    } else {
      while (v > 0) {
        buf[--w] = static_cast<char>('0' + v % 10);
        v /= 10;
      }
    }
  };

  if (u < 1'000'000'000) {
    int prec = 0;
    buf[--w] = 's';
    // Zero would otherwise come out as "0ns".
    if (u == 0) return "0s";
    if (u < 1000) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1'000'000) {
      prec = 3;
      // "µ" is two bytes in UTF-8.
      w -= 2;
      buf[w] = '\xC2';
      buf[w + 1] = '\xB5';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    u = fmtFrac(u, prec);
    fmtInt(u);
  } else {
    buf[--w] = 's';
    u = fmtFrac(u, 9);
    // Smaller units stay once a larger one is present: 5400 s writes "0s", then 90 minutes give
    // "30m" and "1h", so "1h30m0s".
    fmtInt(u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      fmtInt(u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        fmtInt(u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof(buf) - w);
}

namespace {

// Go's units of duration text.
uint64_t DurationUnit(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") return 1000;  // U+00B5 and U+03BC
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  // Zero marks an unknown unit; ParseDuration tests for it before dividing by the unit.
  return 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  // [-+]?([0-9]*(\.[0-9]*)?[a-z]+)+, summed in nanoseconds as Go sums them:
  // integers exactly, fractions through a double, up to 1<<63 before the sign.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  auto invalid = [&] { return Fail(Errorf("time: invalid duration %s", TimeQuote(text))); };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero, with or without a sign, is the one number accepted without a unit.
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return invalid();
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      // The first test keeps the multiplication within 64 bits; the second admits 2^63 itself,
      // which is needed for the most negative duration.
      if (v > kLimit / 10) return invalid();
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit) return invalid();
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    // The fraction keeps the digits that fit; the rest only count as read.
    uint64_t frac = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      size_t k = 0;
      for (; k < s.size() && IsDigit(s[k]); ++k) {
        if (overflow) continue;
        if (frac > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = frac * 10 + static_cast<uint64_t>(s[k] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        frac = y;
        // Grows only with digits that were kept, so frac / scale remains the fraction: ".25" gives
        // 25 / 100.
        scale *= 10;
      }
      post = k > 0;
      s.remove_prefix(k);
    }
    if (!pre && !post) return invalid();  // no digits, as in ".s"
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !IsDigit(s[u])) ++u;
    if (u == 0) return Fail(Errorf("time: missing unit in duration %s", TimeQuote(text)));
    std::string_view unitText = s.substr(0, u);
    s.remove_prefix(u);
    uint64_t unit = DurationUnit(unitText);
    if (unit == 0) {
      return Fail(Errorf("time: unknown unit %s in duration %s", TimeQuote(unitText), TimeQuote(text)));
    }
    // Compares by division because the product could overflow: an hour fits 2562047 times, so
    // "3000000h" is refused.
    if (v > kLimit / unit) return invalid();
    v *= unit;
    // For "1.5h", frac 5 and scale 10 add 5 * 360,000,000,000 ns to the 3,600,000,000,000 already
    // in v.
    if (frac > 0) {
      // A double is exact enough for fractions of the largest unit.
      v += static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalid();
    }
    total += v;
    if (total > kLimit) return invalid();
  }
  // Negates in unsigned arithmetic, so a total of 2^63 becomes INT64_MIN.
  if (neg) return Duration(static_cast<int64_t>(uint64_t{0} - total));
  // Without a minus, 2^63 is one more than Duration can hold.
  if (total > kLimit - 1) return invalid();
  return Duration(static_cast<int64_t>(total));
}

Result<Time> ParseDate(std::string_view s) {
  constexpr std::string_view layout = "2006-01-02";
  auto rest = [&](size_t pos) { return s.substr(std::min(pos, s.size())); };
  auto bad = [&](std::string_view layout_elem, size_t pos) {
    return Fail(ParseError(s, layout_elem, rest(pos), "", layout));
  };
  int64_t year, month, day;
  if (!ReadDigits(s, 0, 4, year)) return bad("2006", 0);
  if (s.size() < 5 || s[4] != '-') return bad("-", 4);
  if (!ReadDigits(s, 5, 2, month)) return bad("01", 5);
  if (month < 1 || month > 12) return Fail(ParseError(s, "", "", "month out of range"));
  if (s.size() < 8 || s[7] != '-') return bad("-", 7);
  if (!ReadDigits(s, 8, 2, day)) return bad("02", 8);
  // A day above 31 is reported before extra text, the month's real length after it: "2023-02-32x"
  // fails for its day, "2023-02-30x" for the "x".
  if (day > 31) return Fail(ParseError(s, "", "", "day out of range"));
  if (s.size() != 10) return Fail(ParseError(s, "", "", Sprintf("extra text: %s", TimeQuote(s.substr(10)))));
  if (day < 1 || day > DaysIn(year, static_cast<unsigned>(month))) {
    return Fail(ParseError(s, "", "", "day out of range"));
  }
  return Time::FromUnix(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400);
}

std::string FormatDate(const Time& t) {
  std::string s = FormatCivil(t, false, 'T');
  // Cuts at the separator instead of a fixed length, so years of more than four digits stay whole.
  return s.substr(0, s.find('T'));
}

}  // namespace tessaro

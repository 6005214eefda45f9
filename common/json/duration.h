// Durations as record members: JSON integer nanoseconds (as Go writes a
// time.Duration); from text (settings, flags) Go's duration text such as
// "1m30s", or a bare integer of nanoseconds.
#pragma once

#include "common/json/record.h"
#include "common/time.h"

namespace tessaro::json {

namespace detail {
Error SetTextDuration(Duration& v, std::string_view text);
}  // namespace detail

template <>
struct ValueCodec<Duration> {
  using Type = Duration;
  static constexpr Kind kind = Kind::Custom;
  static std::string GoType() { return "time.Duration"; }
  static void Read(Lexer& in, Duration& v, const ReadCtx& c) {
    int64_t ns = v.count();
    detail::ReadInt64(in, ns, c);
    v = Duration(ns);
  }
  static void Write(Writer& w, const Duration& v, Policy) { w.Int64(v.count()); }
  static bool Empty(const Duration& v) { return v.count() == 0; }
  static Error SetText(Duration& v, std::string_view text) { return detail::SetTextDuration(v, text); }
};

}  // namespace tessaro::json

// A calendar day of OpenAPI records and parameters. A Date is a point in
// time (every operation of Time applies), of which only the day counts; its
// own text form is the day form YYYY-MM-DD, and a day read from text is
// midnight UTC of that day.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json/record.h"
#include "common/time.h"

namespace tessaro::openapi {

struct Date : Time {
  Date() = default;
  explicit Date(const Time& t) : Time(t) {}

  // The JSON text of the day form, in the point in time's own offset.
  Result<std::string> MarshalJSON() const;
  // A JSON text in the day form; on failure the Date is unchanged.
  Error UnmarshalJSON(std::string_view json);
  // The day form.
  std::string String() const;
  // The day form without the JSON layer.
  Error UnmarshalText(std::string_view text);
};

}  // namespace tessaro::openapi

namespace tessaro::json {

template <>
struct ValueCodec<openapi::Date> {
  using Type = openapi::Date;
  static constexpr Kind kind = Kind::Custom;
  static std::string GoType() { return "types.Date"; }
  static void Read(Lexer& in, openapi::Date& v, const ReadCtx& c);
  static void Write(Writer& w, const openapi::Date& v, Policy);
  static bool Empty(const openapi::Date&) { return false; }
  static Error SetText(openapi::Date& v, std::string_view t) { return v.UnmarshalText(t); }
};

}  // namespace tessaro::json

/*
 * Converts a Date to and from its quoted day text. Both JSON readers decode a string and hand it
 * to UnmarshalText, the one place that parses and stores; the writers put FormatDate's text
 * between quotes.
 */
#include "openapi/types/date.h"

namespace tessaro::openapi {

Result<std::string> Date::MarshalJSON() const {
  std::string out = "\"";
  out += FormatDate(*this);
  out += '"';
  return out;
}

Error Date::UnmarshalJSON(std::string_view json) {
  std::string text;
  if (Error err = json::Unmarshal(json, text)) return err;
  return UnmarshalText(text);
}

std::string Date::String() const { return FormatDate(*this); }

Error Date::UnmarshalText(std::string_view text) {
  auto t = ParseDate(text);
  if (!t) return t.error();
  // Reached only after the parse succeeded, so a bad text leaves the old day in place.
  static_cast<Time&>(*this) = *t;
  return nullptr;
}

}  // namespace tessaro::openapi

namespace tessaro::json {

void ValueCodec<openapi::Date>::Read(Lexer& in, openapi::Date& v, const ReadCtx&) {
  // A null is no error and leaves v as it was.
  if (in.IsNull()) {
    in.Null();
    return;
  }
  std::string text = in.String();
  if (!in.Ok()) return;
  if (Error err = v.UnmarshalText(text)) in.AddError(err);
}

void ValueCodec<openapi::Date>::Write(Writer& w, const openapi::Date& v, Policy) {
  w.RawByte('"');
  w.RawString(FormatDate(v));
  w.RawByte('"');
}

}  // namespace tessaro::json

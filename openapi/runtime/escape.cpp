#include "openapi/runtime/escape.h"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "common/format.h"

namespace tessaro::openapi {

namespace {

namespace urls = boost::urls;

constexpr urls::grammar::lut_chars kPathSegmentChars = urls::unreserved_chars + "$&+:=@";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> Unescape(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) {
        return Fail(Errorf("invalid URL escape %s", Quote(s.substr(i, 3))));
      }
      out += static_cast<char>(HexValue(s[i + 1]) << 4 | HexValue(s[i + 2]));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string EscapeParameterString(std::string_view value, ParameterLocation location) {
  switch (location) {
    case LocationQuery: {
      urls::encoding_opts opts;
      opts.space_as_plus = true;
      return urls::encode(value, urls::unreserved_chars, opts);
    }
    case LocationPath:
      return urls::encode(value, kPathSegmentChars);
    default:
      return std::string(value);
  }
}

Result<std::string> QueryUnescape(std::string_view s) { return Unescape(s, true); }

Result<std::string> PathUnescape(std::string_view s) { return Unescape(s, false); }

Result<QueryValues> ParseQuery(std::string_view rawQuery) {
  QueryValues out;
  while (!rawQuery.empty()) {
    size_t amp = rawQuery.find('&');
    std::string_view arg = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (arg.find(';') != std::string_view::npos) return Fail(NewError("invalid semicolon separator in query"));
    if (arg.empty()) continue;
    size_t eq = arg.find('=');
    auto name = QueryUnescape(arg.substr(0, eq));
    if (!name) return Fail(name.error());
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : arg.substr(eq + 1));
    if (!value) return Fail(value.error());
    out[std::move(*name)].push_back(std::move(*value));
  }
  return out;
}

}  // namespace tessaro::openapi

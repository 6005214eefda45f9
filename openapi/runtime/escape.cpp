/*
 * Escapes a parameter value for the place it is sent in, and splits a raw query string into
 * unescaped names and values.
 */
#include "openapi/runtime/escape.h"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "common/format.h"

namespace tessaro::openapi {

namespace {

namespace urls = boost::urls;

// "/" is not in the set and so gets escaped, which keeps a value within one path segment.
constexpr urls::grammar::lut_chars kPathSegmentChars = urls::unreserved_chars + "$&+:=@";

}  // namespace

std::string EscapeParameterString(std::string_view value, ParameterLocation location) {
  switch (location) {
    case LocationQuery: {
      urls::encoding_opts opts;
      // A literal "+" is not an unreserved character and becomes %2B, so it stays distinct from a
      // space.
      opts.space_as_plus = true;
      return urls::encode(value, urls::unreserved_chars, opts);
    }
    case LocationPath:
      return urls::encode(value, kPathSegmentChars);
    default:
      return std::string(value);
  }
}

Result<QueryValues> ParseQuery(std::string_view rawQuery) {
  QueryValues out;
  while (!rawQuery.empty()) {
    size_t amp = rawQuery.find('&');
    std::string_view arg = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    // Tested before unescaping, so an escaped %3B is accepted.
    if (arg.find(';') != std::string_view::npos) return Fail(NewError("invalid semicolon separator in query"));
    if (arg.empty()) continue;
    size_t eq = arg.find('=');
    auto name = QueryUnescape(arg.substr(0, eq));
    if (!name) return Fail(name.error());
    // An argument without "=" gets an empty value, just like "a=".
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : arg.substr(eq + 1));
    if (!value) return Fail(value.error());
    out[std::move(*name)].push_back(std::move(*value));
  }
  return out;
}

}  // namespace tessaro::openapi

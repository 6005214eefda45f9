/*
 * Turns a parameter's text, or a list of texts, into the piece that goes into a URL or header.
 * Both entry points escape value by value for the destination, and for a query they also put the
 * name before each value, copied as it stands.
 */
#include "openapi/runtime/client_style.h"

namespace tessaro::openapi::client_style {
namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

std::string Escape(Where where, std::string_view s) {
  if (where == Where::Header) return std::string(s);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Unsigned bytes keep the shift by four within 0 to 15, so it indexes kHex even for bytes above
  // 127.
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && where == Where::Query) {
      out += '+';
    } else if (where == Where::Path &&
               (c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

Result<std::string> StyleText(Where where, std::string_view name, std::string_view text) {
  std::string v = Escape(where, text);
  if (where == Where::Query) return std::string(name) + "=" + v;
  return v;
}

Result<std::string> StyleList(Where where, std::string_view name, std::span<const std::string> texts) {
  std::string out;
  // Written before the loop, so an empty list still gives "name=" in a query.
  if (where == Where::Query) out = std::string(name) + "=";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += where == Where::Query ? "&" + std::string(name) + "=" : std::string(",");
    out += Escape(where, texts[i]);
  }
  return out;
}

}  // namespace tessaro::openapi::client_style

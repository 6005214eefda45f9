/*
 * Lets callers walk a string rune by rune on top of the byte-level decoder, and tells which runes
 * are white space.
 */
#include "common/utf8.h"

namespace tessaro::common {

char32_t DecodeRune(std::string_view s, size_t i, size_t& len) {
  // Set before the early returns, so a caller that advances by len also gets past a bad byte.
  len = 1;
  if (i >= s.size()) return kRuneError;
  uint32_t cp = 0;
  int n = utf8::Decode(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i, &cp);
  if (n == 0) return kRuneError;
  len = static_cast<size_t>(n);
  return static_cast<char32_t>(cp);
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

}  // namespace tessaro::common

/*
 * Turns scrambled text back into plain text and the reverse. Unscramble decodes base64 and then
 * applies the XOR; Scramble leaves both steps to ScrambleInto, which compile-time texts use too.
 */
#include "utils/scramble.h"

namespace tessaro::utils {
namespace {

int B64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with padding. Stops at the first character that breaks the
// form and keeps the whole bytes decoded before it.
std::string DecodeBase64Prefix(std::string_view s) {
  std::string out;
  // Takes whole groups of four only, so one to three characters left at the end are ignored.
  for (size_t i = 0; i + 4 <= s.size(); i += 4) {
    int a = B64Value(s[i]), b = B64Value(s[i + 1]);
    if (a < 0 || b < 0) break;
    uint32_t v = static_cast<uint32_t>(a) << 18 | static_cast<uint32_t>(b) << 12;
    // "xx==" carries one byte and "xxx=" two. Padding ends the text, so whatever follows is not
    // read.
    if (s[i + 2] == '=') {
      if (s[i + 3] != '=') break;
      out.push_back(static_cast<char>(v >> 16));
      break;
    }
    int c = B64Value(s[i + 2]);
    if (c < 0) break;
    v |= static_cast<uint32_t>(c) << 6;
    if (s[i + 3] == '=') {
      out.push_back(static_cast<char>(v >> 16));
      out.push_back(static_cast<char>(v >> 8));
      break;
    }
    int d = B64Value(s[i + 3]);
    if (d < 0) break;
    v |= static_cast<uint32_t>(d);
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
  }
  return out;
}

}  // namespace

std::string Unscramble(std::string_view stored) {
  std::string bytes = DecodeBase64Prefix(stored);
  // XOR with the same key undoes itself.
  for (char& c : bytes) c = static_cast<char>(static_cast<uint8_t>(c) ^ kScrambleKey);
  return bytes;
}

std::string Scramble(std::string_view plain) {
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, exactly what
  // ScrambleInto writes.
  std::string out((plain.size() + 2) / 3 * 4, '\0');
  ScrambleInto(plain, kScrambleKey, out.data());
  return out;
}

}  // namespace tessaro::utils

// UTF-8 decoding and encoding: by runes, and the byte-level decoder the
// JSON codec shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaro::common {

inline constexpr char32_t kRuneError = 0xFFFD;

// The rune at s[i] and its length in bytes. An invalid or cut-off sequence
// (overlong forms and surrogates included) reads as kRuneError of length 1.
char32_t DecodeRune(std::string_view s, size_t i, size_t& len);

// White space as Unicode defines it (Go's unicode.IsSpace).
bool IsSpace(char32_t r);

}  // namespace tessaro::common

namespace tessaro::common::utf8 {

// Length of the valid UTF-8 sequence at p (1 to 4) and its code point, or
// 0 when the bytes do not start one (Go's acceptance rules: no overlong
// forms, no surrogates, nothing above U+10FFFF).
inline int Decode(const unsigned char* p, size_t n, uint32_t* cp) {
  if (n == 0) return 0;
  unsigned char b0 = p[0];
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  auto cont = [&](size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return 0;
    *cp = (uint32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (n < 2) return 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
    if (p[1] < lo || p[1] > hi || !cont(2)) return 0;
    *cp = (uint32_t(b0 & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (n < 2) return 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
    if (p[1] < lo || p[1] > hi || !cont(2) || !cont(3)) return 0;
    *cp = (uint32_t(b0 & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) | (uint32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    return 4;
  }
  return 0;
}

inline void Append(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

inline constexpr uint32_t kReplacement = 0xFFFD;

}  // namespace tessaro::common::utf8

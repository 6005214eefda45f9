// UTF-8 and eight-bytes-at-a-time helpers of the codec (internal).
#pragma once

#include <cstdint>

#include "common/utf8.h"

namespace tessaro::json {

// The shared decoder (common/utf8.h) under the codec's own name.
namespace utf8 = common::utf8;

}  // namespace tessaro::json

namespace tessaro::json::swar {

// Eight bytes at a time: whether any byte is zero, equals b, or is below n
// (n at most 0x80).
inline uint64_t Load(const char* p) {
  uint64_t x;
  __builtin_memcpy(&x, p, 8);
  return x;
}
inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHighs = 0x8080808080808080ULL;
inline uint64_t HasZero(uint64_t v) { return (v - kOnes) & ~v & kHighs; }
inline uint64_t HasByte(uint64_t x, uint8_t b) { return HasZero(x ^ (kOnes * b)); }
inline uint64_t HasLess(uint64_t x, uint8_t n) { return (x - kOnes * n) & ~x & kHighs; }

}  // namespace tessaro::json::swar

// Generated file contents for the benchmarks: bytes that do not compress,
// and text that compresses about four to one, as a browser's files do.
// Each is the same for the same seed.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace tessaro::bench {

inline std::string RandomBytes(size_t n, uint64_t seed) {
  std::string out(n, '\0');
  uint64_t x = 0x9e3779b97f4a7c15ull ^ seed;
  for (size_t i = 0; i + 8 <= n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(out.data() + i, &x, 8);
  }
  return out;
}

inline std::string Text(size_t n, uint64_t seed) {
  static const char* words[] = {"render", "frame",  "layout", "script", "paint", "cache", "style", "node",
                                "buffer", "thread", "event",  "queue",  "image", "font",  "glyph", "tile"};
  std::string out;
  out.reserve(n + 16);
  uint64_t x = seed | 1;
  while (out.size() < n) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out += words[x % 16];
    out += (x >> 8) % 7 == 0 ? '\n' : ' ';
    if ((x >> 16) % 5 == 0) out += std::to_string(x % 1000);
  }
  out.resize(n);
  return out;
}

}  // namespace tessaro::bench

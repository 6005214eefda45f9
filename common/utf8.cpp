#include "common/utf8.h"

namespace tessaro::common {

char32_t DecodeRune(std::string_view s, size_t i, size_t& len) {
  len = 1;
  if (i >= s.size()) return kRuneError;
  uint32_t cp = 0;
  int n = utf8::Decode(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i, &cp);
  if (n == 0) return kRuneError;
  len = static_cast<size_t>(n);
  return static_cast<char32_t>(cp);
}

}  // namespace tessaro::common

/*
 * Turns percent escapes back into bytes in one left-to-right pass, shared by two entry points that
 * differ only in what a plus sign becomes.
 */
#include "common/urlescape.h"

#include "common/format.h"

namespace tessaro::common {
namespace {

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
      // Both digits must be present: in "a%4", i is 1 and 1 + 2 >= 3, so it fails.
      if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) {
        return Fail(Errorf("invalid URL escape %s", Quote(s.substr(i, 3))));
      }
      // "%2F" gives 2 << 4 | 15 = 47, a slash.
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

Result<std::string> QueryUnescape(std::string_view s) { return Unescape(s, true); }

Result<std::string> PathUnescape(std::string_view s) { return Unescape(s, false); }

}  // namespace tessaro::common

/*
 * Tries duration text first, then bare nanoseconds; if both fail, v stays unchanged and the first
 * error is returned.
 */
#include "common/json/duration.h"

namespace tessaro::json::detail {

Error SetTextDuration(Duration& v, std::string_view text) {
  auto d = ParseDuration(text);
  if (d) {
    v = *d;
    return nullptr;
  }
  int64_t ns = 0;
  if (SetTextInt(ns, text, 64)) return d.error();
  v = Duration(ns);
  return nullptr;
}

}  // namespace tessaro::json::detail

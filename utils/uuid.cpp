/*
 * Checks UUID text and makes random UUIDs from 16 secure random bytes.
 */
#include "utils/uuid.h"

#include <cstring>

#include "common/json/value.h"
#include "utils/random.h"

namespace tessaro::utils {

bool IsCanonicalUUID(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // The hyphens of 8-4-4-4-12 fall on these indexes.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

Result<std::string> NewRandomUUID() {
  auto bytes = SecureRandomBytes(16);
  if (!bytes) return Fail(bytes.error());
  json::Uuid u;
  std::memcpy(u.bytes.data(), bytes->data(), u.bytes.size());
  // Keeps the low four bits: 0xff becomes 0x4f.
  u.bytes[6] = static_cast<uint8_t>((u.bytes[6] & 0x0f) | 0x40);  // version 4
  // Sets the top two bits to 10, so the digit becomes 8, 9, a or b.
  u.bytes[8] = static_cast<uint8_t>((u.bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return u.String();
}

}  // namespace tessaro::utils

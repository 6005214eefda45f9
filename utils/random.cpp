/*
 * Draws bytes from OpenSSL and builds bounded numbers and hex text on them. SecureRandomBytes is
 * the one place that calls the generator; the others pass its error on unchanged.
 */
#include "utils/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

#include "common/format.h"
#include "common/strings.h"

namespace tessaro::utils {

const Error ErrRandomSource = NewError("random source failed");

Result<std::string> SecureRandomBytes(size_t n) {
  std::string out(n, '\0');
  if (n == 0) return out;
  // RAND_bytes takes its length as an int, so a larger n must be refused before the cast.
  if (n > static_cast<size_t>(INT_MAX)) return Fail(Errorf("%w: %d bytes asked for", ErrRandomSource, n));
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    unsigned long code = ERR_get_error();
    char buf[256] = {};
    ERR_error_string_n(code, buf, sizeof buf);
    ERR_clear_error();
    return Fail(Errorf("%w: %s", ErrRandomSource, code ? buf : "no entropy"));
  }
  return out;
}

Result<uint64_t> SecureRandomBelow(uint64_t n) {
  if (n == 0) return Fail(Errorf("%w: empty range", ErrRandomSource));
  // Rejection sampling: values at or above the largest multiple of n would
  // favour the low residues.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % n;
  // For n = 10, UINT64_MAX % 10 is 5, so the top six values are drawn again. At least half of all
  // draws pass, so the loop ends quickly.
  for (;;) {
    auto bytes = SecureRandomBytes(sizeof(uint64_t));
    if (!bytes) return Fail(bytes.error());
    uint64_t v = 0;
    for (unsigned char c : *bytes) v = v << 8 | c;
    if (v < limit) return v % n;
  }
}

Result<std::string> SecureRandomHex(size_t n) {
  auto bytes = SecureRandomBytes(n);
  if (!bytes) return Fail(bytes.error());
  return common::LowerHex(*bytes);
}

}  // namespace tessaro::utils

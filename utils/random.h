// Bytes and numbers from the operating system's cryptographically secure
// random source (OpenSSL's generator, seeded by the kernel).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/error.h"

namespace tessaro::utils {

// Fails with ErrRandomSource when the generator cannot deliver.
extern const Error ErrRandomSource;  // "random source failed"

// n random bytes.
Result<std::string> SecureRandomBytes(size_t n);

// A uniformly distributed integer in [0, n); n must be greater than zero.
Result<uint64_t> SecureRandomBelow(uint64_t n);

// 2*n lower-case hex digits of n random bytes (16 bytes: 128 bits).
Result<std::string> SecureRandomHex(size_t n);

}  // namespace tessaro::utils

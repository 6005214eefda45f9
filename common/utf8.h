// UTF-8 decoding by runes, over the codec's decoder.
#pragma once

#include <cstddef>
#include <string_view>

namespace tessaro::common {

inline constexpr char32_t kRuneError = 0xFFFD;

// The rune at s[i] and its length in bytes. An invalid or cut-off sequence
// (overlong forms and surrogates included) reads as kRuneError of length 1.
char32_t DecodeRune(std::string_view s, size_t i, size_t& len);

}  // namespace tessaro::common

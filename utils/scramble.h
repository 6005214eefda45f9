// Texts kept in the program only scrambled: TESSARO_STORED("plain") is the
// base64 text of plain XORed with the built-in key, made while compiling,
// so the plain text never reaches the binary. Unscramble reads it back.
//
//   const std::string_view kStoredURL = TESSARO_STORED("https://example.test");
//   std::string url = utils::Unscramble(kStoredURL);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaro::utils {

// The one-byte key the stored texts are scrambled with while compiling. It
// is a constant of the program, never a setting: any other key would read
// every stored address as garbage.
inline constexpr uint8_t kScrambleKey = 0x5a;

// Decodes standard base64 (a decoding error keeps the bytes decoded before
// it) and XORs every byte with the key.
std::string Unscramble(std::string_view stored);
// The inverse: what Unscramble reads back as plain.
std::string Scramble(std::string_view plain);

inline constexpr char kStoredB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Writes the base64 text of plain XOR key to out (4 characters per 3 bytes).
constexpr void ScrambleInto(std::string_view plain, uint8_t key, char* out) {
  size_t o = 0;
  for (size_t i = 0; i < plain.size(); i += 3) {
    uint32_t v = 0;
    size_t n = 0;
    for (size_t j = 0; j < 3; ++j) {
      v <<= 8;
      if (i + j < plain.size()) {
        v |= static_cast<uint8_t>(static_cast<uint8_t>(plain[i + j]) ^ key);
        ++n;
      }
    }
    out[o++] = kStoredB64[(v >> 18) & 63];
    out[o++] = kStoredB64[(v >> 12) & 63];
    out[o++] = n > 1 ? kStoredB64[(v >> 6) & 63] : '=';
    out[o++] = n > 2 ? kStoredB64[v & 63] : '=';
  }
}

// A text scrambled with the built-in key and base64-encoded at compile time.
template <size_t N>
struct Stored {
  static constexpr size_t kLen = (N - 1 + 2) / 3 * 4;
  char text[kLen + 1]{};

  consteval Stored(const char (&plain)[N]) {  // NOLINT: implicit on purpose
    ScrambleInto(std::string_view(plain, N - 1), kScrambleKey, text);
  }
  std::string_view View() const { return {text, kLen}; }
};

}  // namespace tessaro::utils

#define TESSARO_STORED(plain)                                 \
  ([]() -> std::string_view {                                 \
    static constexpr ::tessaro::utils::Stored kStored{plain}; \
    return kStored.View();                                    \
  }())

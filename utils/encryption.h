// The object cipher: AES in Galois/Counter Mode with a fresh random key and
// 12-byte nonce per workspace object, and the encryption_data text that
// carries both with the object's metadata.
//
//   auto kn = GenerateKeyAndIV();                       // 32-byte key, 12-byte nonce
//   std::string data = CreateEncryptionData(kn->first, kn->second);
//   auto sealed = Encrypt(content, kn->first, kn->second);
//   auto parsed = ParseEncryptionData(data);
//   auto plain = Decrypt(*sealed, parsed->first, parsed->second);
//
// Keys are secrets: never log them or the encryption_data.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"

namespace tessaro::utils {

inline constexpr size_t kObjectKeySize = 32;
inline constexpr size_t kGCMNonceSize = 12;
inline constexpr size_t kGCMTagSize = 16;

// A wrong key, a wrong nonce or a changed ciphertext.
extern const Error ErrAuthenticationFailed;  // "cipher: message authentication failed"
// Decoded encryption_data without ":" before its last 12 bytes.
extern const Error ErrInvalidEncryptionData;  // "invalid encryption_data format"
// A nonce of another length than 12 bytes.
extern const Error ErrInvalidNonceSize;  // "incorrect nonce length given to GCM"

// A 32-byte key and a 12-byte nonce from the secure random source.
Result<std::pair<std::string, std::string>> GenerateKeyAndIV();

// Standard base64 (padded) of key, ":" and nonce.
std::string CreateEncryptionData(std::string_view key, std::string_view nonce);

// Key and nonce back: the last 12 decoded bytes are the nonce, the byte
// before them must be ":", everything before it is the key.
Result<std::pair<std::string, std::string>> ParseEncryptionData(std::string_view text);

// The encrypted content followed by the 16-byte tag. The key has 16, 24 or
// 32 bytes; no additional authenticated data.
Result<std::string> Encrypt(std::string_view content, std::string_view key, std::string_view nonce);

// The content, or ErrAuthenticationFailed and nothing.
Result<std::string> Decrypt(std::string_view ciphertext, std::string_view key, std::string_view nonce);

}  // namespace tessaro::utils

/*
 * Seals and opens byte strings with AES-GCM through OpenSSL, and packs key and nonce into one
 * text. Encrypt and Decrypt share setUp, which checks the sizes and readies a context, and update,
 * which streams the data through it. Encrypt then appends the tag that Decrypt splits off and
 * verifies.
 */
#include "utils/encryption.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "common/format.h"
#include "common/json/value.h"
#include "utils/random.h"

namespace tessaro::utils {

const Error ErrAuthenticationFailed = NewError("cipher: message authentication failed");
const Error ErrInvalidEncryptionData = NewError("invalid encryption_data format");
const Error ErrInvalidNonceSize = NewError("incorrect nonce length given to GCM");

namespace {

// Lets each early return free the context, and with it the key state it holds.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const Error errGCMSetup = NewError("cipher context could not be set up");
const Error errCipherFailed = NewError("cipher operation failed");

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// A context set up for AES-GCM with key and nonce, encrypting or decrypting.
Result<CipherCtx> setUp(std::string_view key, std::string_view nonce, bool encrypt) {
  const EVP_CIPHER* cipher = nullptr;
  // The key length alone picks the AES variant. It is checked before the nonce, so when both are
  // wrong the key is reported.
  switch (key.size()) {
    case 16:
      cipher = EVP_aes_128_gcm();
      break;
    case 24:
      cipher = EVP_aes_192_gcm();
      break;
    case 32:
      cipher = EVP_aes_256_gcm();
      break;
    default:
      return Fail(Errorf("failed to create cipher: %w", Errorf("invalid key size %d", key.size())));
  }
  // The nonce is handed to OpenSSL as a bare pointer, so its length has to be settled here.
  if (nonce.size() != kGCMNonceSize) return Fail(ErrInvalidNonceSize);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Fail(Errorf("failed to create GCM: %w", errGCMSetup));
  auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce loaded, since the nonce is read at the length set before.
  if (init(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      init(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1) {
    return Fail(Errorf("failed to create GCM: %w", errGCMSetup));
  }
  return ctx;
}

// Runs in through the context in pieces that fit an int, appending to out.
bool update(EVP_CIPHER_CTX* ctx, std::string_view in, std::string& out, bool encrypt) {
  // OpenSSL takes lengths as int, which 1 GiB fits; 2.5 GiB of input goes through as 1, 1 and 0.5
  // GiB.
  constexpr size_t kPiece = 1 << 30;
  size_t at = out.size();
  // GCM output is as long as its input, so the room made here holds every piece. On failure out
  // keeps this size with partial content, and callers must drop it.
  out.resize(at + in.size());
  for (size_t off = 0; off < in.size(); off += kPiece) {
    std::string_view part = in.substr(off, kPiece);
    int n = 0;
    int ok = encrypt ? EVP_EncryptUpdate(ctx, bytes(out) + at, &n, bytes(part), static_cast<int>(part.size()))
                     : EVP_DecryptUpdate(ctx, bytes(out) + at, &n, bytes(part), static_cast<int>(part.size()));
    if (ok != 1) return false;
    at += static_cast<size_t>(n);
  }
  out.resize(at);
  return true;
}

}  // namespace

Result<std::pair<std::string, std::string>> GenerateKeyAndIV() {
  auto key = SecureRandomBytes(kObjectKeySize);
  if (!key) return Fail(Errorf("failed to generate key: %w", key.error()));
  auto iv = SecureRandomBytes(kGCMNonceSize);
  if (!iv) return Fail(Errorf("failed to generate IV: %w", iv.error()));
  return std::pair{std::move(*key), std::move(*iv)};
}

std::string CreateEncryptionData(std::string_view key, std::string_view nonce) {
  std::string raw;
  raw.reserve(key.size() + 1 + nonce.size());
  // The key is raw bytes and may itself hold ":", so the separator can only be found by counting
  // back from the end. 32 + 1 + 12 bytes make 45, or 60 base64 characters.
  raw.append(key).append(":").append(nonce);
  return json::Base64Encode(raw);
}

Result<std::pair<std::string, std::string>> ParseEncryptionData(std::string_view text) {
  auto raw = json::Base64Decode(text);
  if (!raw) return Fail(Errorf("failed to decode encryption_data: %w", raw.error()));
  // The size test comes first because the index after it would wrap below zero for fewer than 13
  // bytes. In 45 bytes the separator is at 45 - 12 - 1 = 32. An empty key passes here and is
  // refused by setUp.
  if (raw->size() < kGCMNonceSize + 1 || (*raw)[raw->size() - kGCMNonceSize - 1] != ':') {
    return Fail(ErrInvalidEncryptionData);
  }
  const size_t sep = raw->size() - kGCMNonceSize - 1;
  return std::pair{raw->substr(0, sep), raw->substr(sep + 1)};
}

Result<std::string> Encrypt(std::string_view content, std::string_view key, std::string_view nonce) {
  auto ctx = setUp(key, nonce, true);
  if (!ctx) return Fail(ctx.error());
  std::string out;
  // Room for the tag too, so that appending it needs no reallocation.
  out.reserve(content.size() + kGCMTagSize);
  if (!update(ctx->get(), content, out, true)) return Fail(errCipherFailed);
  int n = 0;
  unsigned char tail[32];
  // GCM leaves no bytes over here, but the tag can be read only after this call.
  if (EVP_EncryptFinal_ex(ctx->get(), tail, &n) != 1) return Fail(errCipherFailed);
  out.append(reinterpret_cast<const char*>(tail), static_cast<size_t>(n));
  unsigned char tag[kGCMTagSize];
  if (EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, kGCMTagSize, tag) != 1) return Fail(errCipherFailed);
  out.append(reinterpret_cast<const char*>(tag), kGCMTagSize);
  return out;
}

Result<std::string> Decrypt(std::string_view ciphertext, std::string_view key, std::string_view nonce) {
  auto ctx = setUp(key, nonce, false);
  if (!ctx) return Fail(ctx.error());
  // Without this the subtraction below would wrap around.
  if (ciphertext.size() < kGCMTagSize) return Fail(ErrAuthenticationFailed);
  std::string_view body = ciphertext.substr(0, ciphertext.size() - kGCMTagSize);
  // A copy, because the control call wants a non-const pointer.
  std::string tag(ciphertext.substr(body.size()));
  std::string out;
  // What lands in out is not yet authenticated and must not leave this function before the final
  // call succeeds.
  if (!update(ctx->get(), body, out, false)) return Fail(ErrAuthenticationFailed);
  if (EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, kGCMTagSize, tag.data()) != 1) {
    return Fail(ErrAuthenticationFailed);
  }
  int n = 0;
  unsigned char tail[32];
  // The tag set above is compared here; a mismatch discards the plaintext.
  if (EVP_DecryptFinal_ex(ctx->get(), tail, &n) != 1) return Fail(ErrAuthenticationFailed);
  out.append(reinterpret_cast<const char*>(tail), static_cast<size_t>(n));
  return out;
}

}  // namespace tessaro::utils

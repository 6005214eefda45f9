/*
 * Exercises the object cipher and its key-and-nonce text: round trips, altered input, size limits
 * and malformed text. Errors are compared both with the exported error values and by their
 * wording, so a changed message fails here too.
 */
#include "utils/encryption.h"

#include <gtest/gtest.h>

#include "common/json/value.h"

namespace tessaro::utils {
namespace {

const std::string kKey(32, '\x11');
const std::string kNonce = "nonce-12byte";

TEST(Encryption, RoundTripAndTag) {
  auto kn = GenerateKeyAndIV();
  ASSERT_TRUE(kn);
  EXPECT_EQ(kn->first.size(), 32u);
  EXPECT_EQ(kn->second.size(), 12u);
  EXPECT_NE(GenerateKeyAndIV()->first, kn->first);

  const std::string content = "workspace object \0 with a zero byte";
  auto sealed = Encrypt(content, kn->first, kn->second);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), content.size() + 16);
  EXPECT_EQ(*Decrypt(*sealed, kn->first, kn->second), content);

  // Empty content still gets a tag, so the result is exactly those 16 bytes.
  auto empty = Encrypt("", kKey, kNonce);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 16u);
  auto opened = Decrypt(*empty, kKey, kNonce);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, "");
}

// Any changed byte, a key one bit off or another nonce fail to open.
TEST(Encryption, TamperingFailsAuthentication) {
  const std::string content(100, 'c');
  const std::string sealed = *Encrypt(content, kKey, kNonce);
  // The sealed text has 116 bytes: offsets 0 and 50 hit the content, 100 and 115 the first and
  // last byte of the tag.
  for (size_t i : {size_t{0}, size_t{50}, sealed.size() - 16, sealed.size() - 1}) {
    std::string changed = sealed;
    changed[i] ^= 0x01;
    auto got = Decrypt(changed, kKey, kNonce);
    ASSERT_FALSE(got) << i;
    EXPECT_EQ(got.error(), ErrAuthenticationFailed);
  }
  std::string key = kKey;
  key[31] ^= 0x80;
  EXPECT_EQ(Decrypt(sealed, key, kNonce).error(), ErrAuthenticationFailed);
  EXPECT_EQ(Decrypt(sealed, kKey, "other-nonce!").error(), ErrAuthenticationFailed);
  // Ten bytes cannot even hold a tag, which must give the same error as a bad one.
  EXPECT_EQ(Decrypt(sealed.substr(0, 10), kKey, kNonce).error(), ErrAuthenticationFailed);
  // One byte less moves the split: the body is taken as 99 bytes, and the tag starts with the last
  // content byte.
  EXPECT_EQ(Decrypt(sealed.substr(0, sealed.size() - 1), kKey, kNonce).error(), ErrAuthenticationFailed);
}

TEST(Encryption, KeyAndNonceSizes) {
  EXPECT_EQ(Encrypt("x", std::string(20, 'k'), kNonce).error().Text(), "failed to create cipher: invalid key size 20");
  EXPECT_EQ(Decrypt(std::string(20, 'x'), std::string(20, 'k'), kNonce).error().Text(),
            "failed to create cipher: invalid key size 20");
  for (size_t n : {16u, 24u}) {
    const std::string key(n, 'k');
    EXPECT_EQ(*Decrypt(*Encrypt("short key", key, kNonce), key, kNonce), "short key") << n;
  }
  EXPECT_EQ(Encrypt("x", kKey, "8-bytes!").error(), ErrInvalidNonceSize);
  // The ciphertext is longer than a tag, so its length cannot be what is refused.
  EXPECT_EQ(Decrypt(std::string(20, 'x'), kKey, "").error(), ErrInvalidNonceSize);
}

// In the second case the first ":" is at 31, inside the key, and the last at 34, inside the nonce,
// while the separator is at 32. Searching from either end would split wrongly.
TEST(EncryptionData, ReadsBackKeysHoldingTheSeparator) {
  struct Case {
    std::string key, nonce;
  } cases[] = {
      {std::string(32, ':'), std::string(12, ':')},
      {std::string(31, 'a') + ":", "n:nce-12byte"},
      {kKey, kNonce},
  };
  for (const Case& c : cases) {
    std::string data = CreateEncryptionData(c.key, c.nonce);
    EXPECT_EQ(data.size(), 60u);  // base64 of 45 bytes
    auto back = ParseEncryptionData(data);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(back->first, c.key);
    EXPECT_EQ(back->second, c.nonce);
  }
}

TEST(EncryptionData, Malformed) {
  auto notB64 = ParseEncryptionData("not base64!");
  ASSERT_FALSE(notB64);
  EXPECT_EQ(notB64.error().Text(), "failed to decode encryption_data: illegal base64 data at input byte 3");
  // In turn: too short for a separator and nonce, a wrong byte at index 32 where the separator
  // belongs, and the least length of 13 with a wrong byte at index 0.
  for (std::string raw : {std::string("short"), std::string(32, 'k') + "x" + kNonce, std::string(13, 'x')}) {
    auto got = ParseEncryptionData(json::Base64Encode(raw));
    ASSERT_FALSE(got) << raw;
    EXPECT_EQ(got.error(), ErrInvalidEncryptionData);
    EXPECT_EQ(got.error().Text(), "invalid encryption_data format");
  }
  // The shortest form: an empty key.
  auto emptyKey = ParseEncryptionData(json::Base64Encode(":" + kNonce));
  ASSERT_TRUE(emptyKey);
  EXPECT_EQ(emptyKey->first, "");
}

}  // namespace
}  // namespace tessaro::utils

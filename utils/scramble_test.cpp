/*
 * Checks the round trip for each padding length and the handling of broken base64.
 */
#include "utils/scramble.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaro::utils {
namespace {

TEST(Scramble, UnscrambleReadsBackScrambleAndKeepsPrefixOfBadBase64) {
  for (std::string plain : {"", "a", "ab", "abc", "https://gw.tessaro.example/x?y=1"}) {
    EXPECT_EQ(Unscramble(Scramble(plain)), plain);
  }
  std::string stored = Scramble("abcdef");  // 8 characters
  EXPECT_EQ(Unscramble(stored.substr(0, 4) + "!!!!"), "abc");
  // The fourth character is a space, so the first group already fails.
  EXPECT_EQ(Unscramble("not base64 at all"), "");
}

}  // namespace
}  // namespace tessaro::utils

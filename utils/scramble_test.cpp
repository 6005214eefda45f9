#include "utils/scramble.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaro::utils {
namespace {

TEST(Scramble, UnscrambleReadsBackScrambleAndKeepsPrefixOfBadBase64) {
  for (std::string plain : {"", "a", "ab", "abc", "https://gw.tessaro.example/x?y=1"}) {
    EXPECT_EQ(Unscramble(Scramble(plain)), plain);
    EXPECT_EQ(Unscramble(Scramble(plain, 0x11), 0x11), plain);
  }
  std::string stored = Scramble("abcdef");  // 8 characters
  EXPECT_EQ(Unscramble(stored.substr(0, 4) + "!!!!"), "abc");
  EXPECT_EQ(Unscramble("not base64 at all"), "");
  // Another key reads other bytes, without an error.
  EXPECT_NE(Unscramble(stored, 0x01), "abcdef");
}

}  // namespace
}  // namespace tessaro::utils

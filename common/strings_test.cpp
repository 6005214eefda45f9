/*
 * Checks the text helpers against literal inputs: Atoi through one table where nullopt marks text
 * it must refuse, trimming and lower-casing through direct comparisons.
 */
#include "common/strings.h"

#include <gtest/gtest.h>

namespace tessaro::common {
namespace {

TEST(Strings, Atoi) {
  // Both int64 limits parse, while one past the maximum gives nullopt: overflow is refused, not
  // clamped.
  const std::pair<std::string_view, std::optional<int64_t>> cases[] = {
      {"8080", 8080},
      {"+80", 80},
      {"-1", -1},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-5", std::nullopt},
      {"--5", std::nullopt},
      {" 80", std::nullopt},
      {"80 ", std::nullopt},
      {"8o", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto &[text, want] : cases) {
    EXPECT_EQ(Atoi(text), want) << "'" << text << "'";
  }
}

TEST(Strings, TrimAndLower) {
  EXPECT_EQ(TrimSpace(" \t\r\n a b \v\f"), "a b");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(ToLowerAscii("Gate-EU.Example"), "gate-eu.example");
  // The expected literal is split because \x84b would be read as one hex escape.
  EXPECT_EQ(ToLowerAscii("ÄB"),
            "\xC3\x84"
            "b")
      << "only ASCII letters change";
}

}  // namespace
}  // namespace tessaro::common

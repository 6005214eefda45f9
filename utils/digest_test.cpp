#include "utils/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaro::utils {
namespace {

TEST(ContentMD5, PaddedBase64OfTheDigest) {
  struct Case {
    std::string bytes, want;
  } cases[] = {
      {"", "1B2M2Y8AsgTpgAmY7PhCfg=="},
      {"abc", "kAFQmDzST7DWlj99KOF/cg=="},
      {std::string("\0\xff", 2), "0H0076xjKAB61nx+CpheAA=="},
      {std::string(1 << 20, 'x'), "tWH4cgLQSVnjdYjuBc9bEA=="},
  };
  for (const Case& c : cases) {
    auto got = ContentMD5(c.bytes);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.bytes.size();
  }
}

}  // namespace
}  // namespace tessaro::utils

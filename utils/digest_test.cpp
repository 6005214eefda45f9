#include "utils/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(ContentMD5Each, EachPartInOrderWhetherSpreadOrNot) {
  // A few small parts stay on the caller's thread; 40 parts of 256 KiB are
  // spread over the threads. Either way each hash is its own part's.
  for (size_t size : {size_t{3}, size_t{256} << 10}) {
    SCOPED_TRACE(size);
    std::vector<std::string> bytes;
    for (int i = 0; i < 40; ++i) {
      bytes.push_back(std::string(size, static_cast<char>('a' + i % 26)) + std::to_string(i));
    }
    std::vector<std::string_view> parts(bytes.begin(), bytes.end());
    auto got = ContentMD5Each(parts, 7);
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_EQ(got->size(), parts.size());
    for (size_t i = 0; i < parts.size(); ++i) EXPECT_EQ((*got)[i], *ContentMD5(parts[i])) << i;
  }
  auto none = ContentMD5Each({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace tessaro::utils

#include "launcher/internal/response.h"

#include <gtest/gtest.h>

namespace tessaro::launcher {
namespace {

TEST(ResponseWithData, WritesStatusKeysInOrderAndLeavesOutAbsentData) {
  ResponseWithData ok{{"", 200, ""}, std::nullopt};
  EXPECT_EQ(WriteResponseWithData(ok), R"({"status":{"error_code":"","http_code":200,"message":""}})");
  ResponseWithData withData{{"", 200, "<done> & \"ok\"\n"}, std::string(R"({"port":9222})")};
  EXPECT_EQ(WriteResponseWithData(withData),
            R"({"status":{"error_code":"","http_code":200,"message":"\u003cdone\u003e \u0026 \"ok\"\n"},)"
            R"("data":{"port":9222}})");
}

TEST(ResponseWithData, ReadingRequiresTheStatusAndItsThreeKeys) {
  struct Case {
    std::string body;
    std::string error;  // empty: reads
  } cases[] = {
      {R"({"status":{"error_code":"E","http_code":500,"message":"m"},"data":[1]})", ""},
      {R"({"data":[1]})", "key 'status' is required"},
      {R"({"status":{"http_code":500,"message":"m"}})", "key 'error_code' is required"},
      {R"({"status":{"error_code":"E","message":"m","http_code":null}})", "key 'http_code' is required"},
      {R"({"status":{"error_code":"E","http_code":1}})", "key 'message' is required"},
  };
  for (const Case& c : cases) {
    auto r = ReadResponseWithData(c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.body;
      EXPECT_EQ(r->Status, (ResponseStatus{"E", 500, "m"}));
      EXPECT_EQ(r->Data, "[1]");
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().Text(), c.error);
    }
  }
}

}  // namespace
}  // namespace tessaro::launcher

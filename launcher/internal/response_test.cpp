/*
 * Pins the JSON form of the reply envelope in both directions: key order, the absent data key and
 * the escaping when writing, and the required status keys when reading. StartData stands for a
 * typed payload, which NewResponseWithData turns into raw JSON text before the envelope itself is
 * written.
 */
#include "launcher/internal/response.h"

#include <gtest/gtest.h>

namespace tessaro::launcher {
namespace {

struct StartData {
  int64_t Port = 0;
  static const json::Table& JsonTable() {
    static const json::Table t = json::Table::Of<StartData>("StartData", {{"port", &StartData::Port, json::Required}});
    return t;
  }
};

std::string Text(const ResponseWithData& r) {
  auto text = json::Marshal(r);
  // A failed write comes back as text in angle brackets, so the comparison fails and shows the
  // error.
  return text ? *text : "<" + text.error().Text() + ">";
}

TEST(ResponseWithData, WritesStatusKeysInOrderAndLeavesOutAbsentData) {
  EXPECT_EQ(Text(ResponseWithData{{"", 200, ""}, {}}), R"({"status":{"error_code":"","http_code":200,"message":""}})");

  auto withData = NewResponseWithData({"", 200, "<done> & \"ok\""}, StartData{9222});
  ASSERT_TRUE(withData);
  EXPECT_EQ(Text(*withData),
            R"({"status":{"error_code":"","http_code":200,"message":"\u003cdone\u003e \u0026 \"ok\""},)"
            R"("data":{"port":9222}})");
}

TEST(ResponseWithData, ReadingRequiresTheThreeStatusKeys) {
  struct Case {
    std::string body;
    std::string error;  // empty: reads
  } cases[] = {
      {R"({"status":{"error_code":"E","http_code":500,"message":"m"},"data":[1]})", ""},
      {R"({"status":{"http_code":500,"message":"m"}})", "key 'error_code' is required"},
      {R"({"status":{"error_code":"E","message":"m","http_code":null}})", "key 'http_code' is required"},
      {R"({"status":{"error_code":"E","http_code":1}})", "key 'message' is required"},
  };
  // A null http_code is reported just like a missing one.
  for (const Case& c : cases) {
    ResponseWithData r;
    Error err = json::Unmarshal(c.body, r);
    if (c.error.empty()) {
      ASSERT_EQ(err, nullptr) << c.body << ": " << err.Text();
      EXPECT_EQ(r.Status.ErrorCode, "E");
      EXPECT_EQ(r.Status.HttpCode, 500);
      // The data stays unparsed JSON text.
      EXPECT_EQ(r.Data.text, "[1]");
    } else {
      ASSERT_NE(err, nullptr) << c.body;
      EXPECT_EQ(err.Text(), c.error);
    }
  }
}

}  // namespace
}  // namespace tessaro::launcher

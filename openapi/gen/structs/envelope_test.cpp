// The reply envelope, its status and the shared lists.
#include "openapi/gen/structs/envelope.h"

#include <gtest/gtest.h>

namespace tessaro::gen::structs {
namespace {

const char kOkStatus[] = R"({"error_code":"","http_code":200,"message":""})";

TEST(Envelope, StatusOnlyReplyRoundTrips) {
  const std::string text = std::string(R"({"status":)") + kOkStatus + "}";
  QVXResponse r;
  ASSERT_FALSE(json::UnmarshalJSON(text, r));
  EXPECT_EQ(r.Status.HttpCode, 200);
  EXPECT_EQ(*json::MarshalJSON(r), text);
  r.Data = json::Bytes("ab");
  EXPECT_EQ(*json::MarshalJSON(r), std::string(R"({"data":"YWI=","status":)") + kOkStatus + "}");
}

TEST(Envelope, ReadFailures) {
  struct Case {
    std::string in, err;
  } cases[] = {
      {"{}", "key 'status' is required"},
      {R"({"status":null})", "key 'status' is required"},
      {R"({"status":{}})", "key 'error_code' is required"},
      {R"({"status":{"error_code":"","message":""}})", "key 'http_code' is required"},
      {R"({"status":{"error_code":"","http_code":1}})", "key 'message' is required"},
      {R"({"data":{},"status":{"error_code":"","http_code":1,"message":""}})",
       "parse error: expected string near offset 8 of '{'"},
      {R"({"data":[1],"status":{"error_code":"","http_code":1,"message":""}})",
       "parse error: expected string near offset 8 of '['"},
      {R"({"data":7,"status":{"error_code":"","http_code":1,"message":""}})",
       "parse error: expected string near offset 8 of '7'"},
      {R"({"data":"YW=I","status":{"error_code":"","http_code":1,"message":""}})",
       "parse error: illegal base64 data at input byte 2 near offset 8 of 'YW=I'"},
      {R"({"data":null,"status":{"error_code":"","http_code":1,"message":""}})", ""},
      {"null", ""},
  };
  for (const auto& c : cases) {
    QVXResponse r;
    Error err = json::UnmarshalJSON(c.in, r);
    EXPECT_EQ(err ? err.Text() : "", c.err) << c.in;
  }
  QVXResponse empty;
  ASSERT_FALSE(json::UnmarshalJSON("null", empty));
  EXPECT_TRUE(empty.Data.IsNil());
  EXPECT_EQ(empty.Status.ErrorCode, "");
}

TEST(Envelope, RepeatedStatusMerges) {
  ArrayOfIDsResponse r;
  ASSERT_FALSE(json::UnmarshalJSON(R"({"status":{"error_code":"E","http_code":400},)"
                                   R"("status":{"http_code":409,"message":"m"}})",
                                   r));
  EXPECT_EQ(r.Status.ErrorCode, "E");
  EXPECT_EQ(r.Status.HttpCode, 409);
  EXPECT_EQ(r.Status.Message, "m");
}

TEST(SharedLists, EdgeCases) {
  ArrayOfIDs ids;
  EXPECT_EQ(json::UnmarshalJSON(R"({"ids":null})", ids).Text(), "key 'ids' is required");
  EXPECT_EQ(*json::MarshalJSON(ArrayOfIDs{}), R"({"ids":null})");
  ids = {};
  ASSERT_FALSE(json::UnmarshalJSON(R"({"ids":[],"total_count":0})", ids));
  EXPECT_EQ(*json::MarshalJSON(ids), R"({"ids":[],"total_count":0})");

  ArrayOfLocks locks;
  ASSERT_FALSE(json::UnmarshalJSON(R"({"ids":[],"locks_detail":[null]})", locks));
  ASSERT_EQ(locks.LocksDetail.size(), 1u);
  EXPECT_EQ(locks.LocksDetail[0].LockReason, "");
  EXPECT_EQ(locks.LocksDetail[0].ProfileId, "");
  EXPECT_EQ(*json::MarshalJSON(locks),
            R"({"ids":[],"locks_detail":[{"lock_reason":"","locked_by":"","locked_on":"","profile_id":""}]})");
  EXPECT_EQ(json::UnmarshalJSON(R"({"ids":[],"locks_detail":[{"lock_reason":"r"}]})", locks).Text(),
            "key 'locked_by' is required");

  CreateSingleObjectResponse created;
  EXPECT_EQ(json::UnmarshalJSON(std::string(R"({"data":{},"status":)") + kOkStatus + "}", created).Text(),
            "key 'id' is required");
  ASSERT_FALSE(json::UnmarshalJSON(std::string(R"({"data":{"id":"x"},"status":)") + kOkStatus + "}", created));
  EXPECT_EQ(created.Data->Id, "x");

  ListOfStringIDs list;
  list.Ids = {"a", "b"};
  EXPECT_EQ(*json::MarshalJSON(list), R"({"ids":["a","b"]})");
}

TEST(Envelope, ThroughTheGeneralReader) {
  // The generated clients check the whole body first.
  QVXResponse r;
  EXPECT_EQ(json::Unmarshal(R"({"status":)", r).Text(), "unexpected end of JSON input");
  EXPECT_EQ(json::Unmarshal(R"({"status":{}})", r).Text(), "key 'error_code' is required");
  EXPECT_EQ(*json::Marshal(r), R"({"status":{"error_code":"","http_code":0,"message":""}})");
}

}  // namespace
}  // namespace tessaro::gen::structs

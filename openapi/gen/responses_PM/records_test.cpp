// Reading the profile manager's reply records.
#include <gtest/gtest.h>

#include "openapi/gen/responses_PM/profile.h"

namespace tessaro::gen::responses_PM {
namespace {

const std::string kStatus = R"("status":{"error_code":"","http_code":200,"message":""})";

TEST(ResponseRecords, RequiredKeys) {
  const std::string meta = *json::MarshalJSON(structs::ProfileMetaExport{});
  struct Case {
    std::string name;
    std::function<Error(std::string_view)> read;
    std::string in, err;
  };
  auto count = [](std::string_view in) {
    ProfilesCount c;
    return json::UnmarshalJSON(in, c);
  };
  auto fields = [](std::string_view in) {
    ProfileDataFields f;
    return json::UnmarshalJSON(in, f);
  };
  auto data = [](std::string_view in) {
    ProfileDataResponse r;
    return json::UnmarshalJSON(in, r);
  };
  Case cases[] = {
      {"count missing", count, R"({"cloud":1})", "key 'count' is required"},
      {"count alone", count, R"({"count":3})", ""},
      {"both missing", fields, "{}", "key 'fingerprint' is required"},
      {"profile_meta missing", fields, R"({"fingerprint":{}})", "key 'profile_meta' is required"},
      {"fingerprint null", fields, R"({"fingerprint":null,"profile_meta":)" + meta + "}",
       "key 'fingerprint' is required"},
      {"both present", fields, R"({"fingerprint":{},"profile_meta":)" + meta + "}", ""},
      {"a nested error wins over the envelope's", data, R"({"data":{"fingerprint":{}}})",
       "key 'profile_meta' is required"},
      {"envelope without status", data, "{}", "key 'status' is required"},
      {"data null", data, "{\"data\":null," + kStatus + "}", ""},
  };
  for (const auto& c : cases) {
    Error err = c.read(c.in);
    EXPECT_EQ(err ? err.Text() : "", c.err) << c.name;
  }

  ProfilesCount c;
  ASSERT_FALSE(json::UnmarshalJSON(R"({"count":3})", c));
  EXPECT_EQ(c.Count, 3);
  EXPECT_FALSE(c.Cloud || c.Local);

  ReadyProfileResponse ready;
  ASSERT_FALSE(json::UnmarshalJSON("{\"data\":null," + kStatus + "}", ready));
  EXPECT_FALSE(ready.Data);
  EXPECT_EQ(*json::MarshalJSON(ready), "{" + kStatus + "}");

  ExportDataResponse exp;
  ASSERT_FALSE(json::UnmarshalJSON(R"({"data":{"encryption_key":"k","export_id":"e","has_error":false,)"
                                   R"("profile_id":"p"},)" + kStatus + "}",
                                   exp));
  ASSERT_TRUE(exp.Data);
  EXPECT_EQ(exp.Data->EncryptionKey, "k");
}

}  // namespace
}  // namespace tessaro::gen::responses_PM

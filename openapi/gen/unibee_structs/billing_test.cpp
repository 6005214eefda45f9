// The billing records: the account's 31 keys, their widths, and the
// registration request.
#include "openapi/gen/unibee_structs/billing.h"

#include "openapi/gen/responses_BILLING_UNIBEE/billing.h"
#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::unibee_structs {
namespace {

using responses_BILLING_UNIBEE::UnibeeAccountDetailsResponse;
using structs::testing::Case;
using structs::testing::Rewrite;
using structs::testing::Text;

// Several numbers sit at the edge of a type: recurring_amount is the largest 64-bit integer,
// status and subscription_status are the largest and the smallest 32-bit ones, and user_id is one
// past the 32-bit range. All must come back digit for digit. The email a@ is no full address and
// still passes, as the member is not checked.
#define FULL_ACCOUNT                                                                                           \
  R"({"address":"a","billing_type":1,"company_name":"c","country_code":"DE","country_name":"Germany",)"        \
  R"("create_time":1700000000000,"custom":"x","email":"a@","external_user_id":"u1","first_name":"f",)"         \
  R"("gateway_id":2,"is_qvx":false,"language":"en","last_name":"l","merchant_id":3,"mobile":"m",)"             \
  R"("payment_method":"card","phone":"p","recurring_amount":9223372036854775807,"registration_number":"r",)"   \
  R"("status":2147483647,"subscription_id":"s1","subscription_name":"pro","subscription_status":-2147483648,)" \
  R"("tax_percentage":19,"timezone":"UTC","type":4,"user_id":2147483648,"user_name":"un","vat_number":"v",)"   \
  R"("version":0})"

// A macro, so that the compiler joins it with the string literals around it, which a named
// constant could not do. It brings no comma of its own: a row that puts data before it must end
// that piece with one.
#define STATUS R"("status":{"error_code":"","http_code":200,"message":""})"

TEST(BillingRecords, CapturedTexts) {
  // Rows on bad numbers leave the fourth and fifth fields empty and give the refused number in the
  // sixth. The limits are tried one step outside: 2147483648 and -2147483649 for 32 bits,
  // 9223372036854775808 for 64, and the first of them passes as a user_id. In the response rows a
  // null data reads as absent and is dropped on writing, whereas an empty data object is a record
  // and so needs its email.
  const Case cases[] = {
      {"every account key in order", Rewrite<UnibeeAccountDetailsObject>, FULL_ACCOUNT},
      {"account, only the address", Rewrite<UnibeeAccountDetailsObject>, R"({"email":"e"})"},
      {"account without an address",
       Rewrite<UnibeeAccountDetailsObject>,
       R"({"user_id":1})",
       {},
       "key 'email' is required"},
      {"status beyond 32 bits",
       Rewrite<UnibeeAccountDetailsObject>,
       R"({"email":"e","status":2147483648})",
       {},
       {},
       "2147483648"},
      {"version beyond 32 bits",
       Rewrite<UnibeeAccountDetailsObject>,
       R"({"email":"e","version":-2147483649})",
       {},
       {},
       "-2147483649"},
      {"the same number as a user id", Rewrite<UnibeeAccountDetailsObject>, R"({"email":"e","user_id":2147483648})"},
      {"a 64-bit key beyond 64 bits",
       Rewrite<UnibeeAccountDetailsObject>,
       R"({"create_time":9223372036854775808,"email":"e"})",
       {},
       {},
       "9223372036854775808"},
      {"a fraction in an integer",
       Rewrite<UnibeeAccountDetailsObject>,
       R"({"billing_type":1.5,"email":"e"})",
       {},
       {},
       "1.5"},
      {"metadata, empty", Rewrite<UnibeeRegisterUserMetadata>, "{}"},
      {"metadata, every key", Rewrite<UnibeeRegisterUserMetadata>,
       R"({"client_id":"1","external_referrer":"2","external_referrer_long":"3","first_page":"4",)"
       R"("first_page_long":"5","ga_session_id":"6","pap_visitor_id":"7","utm_campaign":"8",)"
       R"("utm_campaign_long":"9","utm_content":"10","utm_content_long":"11","utm_medium":"12",)"
       R"("utm_medium_long":"13","utm_source":"14","utm_source_long":"15","utm_term":"16","utm_term_long":"17"})"},
      {"register, every key", Rewrite<UnibeeRegisterUserRequest>,
       R"({"email":"a@","invoice_id":"i","metadata":{"utm_source":"s"},"password":"p","traffic":7})"},
      {"register, only the password", Rewrite<UnibeeRegisterUserRequest>, R"({"password":"p"})"},
      {"register, password then traffic", Rewrite<UnibeeRegisterUserRequest>, R"({"traffic":0,"password":"p"})",
       R"({"password":"p","traffic":0})"},
      {"register without a password",
       Rewrite<UnibeeRegisterUserRequest>,
       R"({"email":"e"})",
       {},
       "key 'password' is required"},
      {"details", Rewrite<UnibeeAccountDetailsResponse>, R"({"data":{"email":"e","status":1},)" STATUS "}"},
      {"details without data", Rewrite<UnibeeAccountDetailsResponse>, "{" STATUS "}"},
      {"details, null data", Rewrite<UnibeeAccountDetailsResponse>, R"({"data":null,)" STATUS "}", "{" STATUS "}"},
      {"details, data without an address",
       Rewrite<UnibeeAccountDetailsResponse>,
       R"({"data":{},)" STATUS "}",
       {},
       "key 'email' is required"},
      {"details without status",
       Rewrite<UnibeeAccountDetailsResponse>,
       R"({"data":{"email":"e"}})",
       {},
       "key 'status' is required"},
      {"details, status without its message",
       Rewrite<UnibeeAccountDetailsResponse>,
       R"({"status":{"error_code":"","http_code":200}})",
       {},
       "key 'message' is required"},
  };
  RunCases(cases);
}

TEST(BillingRecords, Writing) {
  EXPECT_EQ(Text(UnibeeRegisterUserMetadata{}), "{}");
  UnibeeRegisterUserRequest reg;
  // The other four members stay unset, so the password alone may appear in the text.
  reg.Password = "p";
  EXPECT_EQ(Text(reg), R"({"password":"p"})");
  // An empty email is still written, because a required key is not left out for being empty.
  EXPECT_EQ(Text(UnibeeAccountDetailsObject{}), R"({"email":""})");
  // The unset data is omitted, while the required status appears with its three members at their
  // defaults.
  EXPECT_EQ(Text(UnibeeAccountDetailsResponse{}), R"({"status":{"error_code":"","http_code":0,"message":""}})");

  UnibeeAccountDetailsObject acct;
  acct.Custom = "x";
  acct.Email = "e";
  acct.ExternalUserId = "u";
  // An optional holding false counts as set, so its key must appear; only one without a value is
  // left out.
  acct.IsQvx = false;
  EXPECT_EQ(Text(acct), R"({"custom":"x","email":"e","external_user_id":"u","is_qvx":false})");
}

}  // namespace
}  // namespace tessaro::gen::unibee_structs

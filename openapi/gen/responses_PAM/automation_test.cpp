// The automation-token, billing-page and commission replies: captured texts
// read and written again byte for byte, and the rules they show.
#include "openapi/gen/responses_PAM/automation.h"

#include "common/format.h"
#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::responses_PAM {
namespace {

using structs::testing::Case;
using structs::testing::kPrintable;
using structs::testing::Rewrite;
using structs::testing::Text;

// Automation tokens cannot be printed with the Go-style formatter.
static_assert(!kPrintable<AutomationToken> && !kPrintable<CreateAutomationTokenResponseData> &&
              !kPrintable<AutomationTokenResponse> && !kPrintable<CreateAutomationTokenResponse>);

// An empty error_code with 200 gives the plain success status; rows about a broken status spell
// out their own.
#define OK_STATUS R"("status":{"error_code":"","http_code":200,"message":""})"
// Sets the optional revoked_at, with a fraction and an offset, and serves both tests: the first
// expects the same text back, the second checks the instant it stands for.
#define TOKEN_ENTRY                                                                          \
  R"({"created_at":"2024-01-02T03:04:05Z","expires_at":"2025-01-02T03:04:05Z","name":"ci",)" \
  R"("revoked_at":"2024-06-01T00:00:00.25+02:00","state":"revoked","token_id":"t1"})"
// Includes created_at and source_payment_amount, two keys that the null commission row below
// leaves out of its output, so this entry covers them with values.
#define COMMISSION                                                                                     \
  R"({"commission_amount":1250,"created_at":"2024-01-02T03:04:05Z","invitee_email":"bo@example.com",)" \
  R"("source_payment_amount":12500,"state":"locked","unlock_date":"2024-02-02T00:00:00Z"})"

// Checks reading and writing together. Key names are case-sensitive, so "Status" is skipped as
// unknown and status is then reported missing. White space after the reply is accepted, a second
// value is not. A state keeps its exact text, down to the trailing space of "paused ", and a time
// keeps nine digits of fraction.
TEST(AutomationReplies, CapturedTexts) {
  // Null and {} differ inside a list of records. {} is checked like any entry and fails at its
  // first required key, created_at; null skips the checks and leaves a default record, whose times
  // are written as 0001-01-01T00:00:00Z. A list of strings has no such leniency: a null id fails
  // with "expected string". The revoked_ids rows show the absent and the empty list each coming
  // back in its own form.
  const Case cases[] = {
      {"status only", Rewrite<ListAutomationTokensResponse>, "{" OK_STATUS "}"},
      {"data null", Rewrite<CreateAutomationTokenResponse>, R"({"data":null,)" OK_STATUS "}", "{" OK_STATUS "}"},
      {"status null",
       Rewrite<AutomationTokenResponse>,
       R"({"data":{"token":"a"},"status":null})",
       {},
       "key 'status' is required"},
      {"status {}", Rewrite<GetAutomationTokenLimitsResponse>, R"({"status":{}})", {}, "key 'error_code' is required"},
      {"Status in capitals is skipped",
       Rewrite<BillingURLResponse>,
       R"({"Status":{"error_code":"","http_code":200,"message":""}})",
       {},
       "key 'status' is required"},
      {"trailing white space", Rewrite<BillingURLResponse>, "{" OK_STATUS "} \n", "{" OK_STATUS "}"},
      {"trailing text", Rewrite<BillingURLResponse>, "{" OK_STATUS "} {}", {}, {}, "after top-level value"},
      {"the token", Rewrite<AutomationTokenResponse>, R"({"data":{"token":"at_1"},)" OK_STATUS "}"},
      {"the token missing", Rewrite<AutomationToken>, "{}", {}, "key 'token' is required"},
      {"created", Rewrite<CreateAutomationTokenResponse>,
       R"({"data":{"created_at":"2024-01-02T03:04:05Z","expires_at":"2025-01-02T03:04:05.123456789Z","name":"ci",)"
       R"("token":"at_1","token_id":"t1"},)" OK_STATUS "}"},
      {"created, nothing in it", Rewrite<CreateAutomationTokenResponseData>, "{}", {}, "key 'created_at' is required"},
      {"created with a number as its time",
       Rewrite<CreateAutomationTokenResponseData>,
       R"({"created_at":1704164645,"expires_at":"2025-01-02T03:04:05Z","name":"n","token":"t","token_id":"i"})",
       {},
       "Time.UnmarshalJSON: input is not a JSON string"},
      {"over the limit", Rewrite<CreateAutomationTokenLimitExceeded>,
       R"({"data":{"active_count":5,"active_limit":5},)" OK_STATUS "}"},
      {"a quoted count",
       Rewrite<CreateAutomationTokenLimitExceededData>,
       R"({"active_count":"5","active_limit":5})",
       {},
       {},
       "expected number"},
      {"a count with a fraction",
       Rewrite<GetAutomationTokenLimitsResponseData>,
       R"({"active_count":1.5,"active_limit":5,"plan_name":"p"})",
       {},
       {},
       "invalid syntax"},
      {"limits", Rewrite<GetAutomationTokenLimitsResponse>,
       R"({"data":{"active_count":1,"active_limit":3,"plan_name":"Team"},)" OK_STATUS "}"},
      {"limits without a plan",
       Rewrite<GetAutomationTokenLimitsResponseData>,
       R"({"active_count":1,"active_limit":3})",
       {},
       "key 'plan_name' is required"},
      {"listed tokens", Rewrite<ListAutomationTokensResponse>,
       R"({"data":{"tokens":[)" TOKEN_ENTRY "]}," OK_STATUS "}"},
      {"a state the client does not know", Rewrite<ListAutomationTokensResponseDataTokens>,
       R"({"created_at":"2024-01-02T03:04:05Z","expires_at":"2024-01-02T03:04:05Z","name":"n","state":"paused ",)"
       R"("token_id":"t"})"},
      {"revoked_at null is no revocation", Rewrite<ListAutomationTokensResponseDataTokens>,
       R"({"created_at":"2024-01-02T03:04:05Z","expires_at":"2024-01-02T03:04:05Z","name":"n","revoked_at":null,)"
       R"("state":"active","token_id":"t"})",
       R"({"created_at":"2024-01-02T03:04:05Z","expires_at":"2024-01-02T03:04:05Z","name":"n","state":"active",)"
       R"("token_id":"t"})"},
      {"an empty token entry",
       Rewrite<ListAutomationTokensResponseData>,
       R"({"tokens":[{}]})",
       {},
       "key 'created_at' is required"},
      {"a null token entry is empty, unchecked", Rewrite<ListAutomationTokensResponseData>, R"({"tokens":[null]})",
       R"({"tokens":[{"created_at":"0001-01-01T00:00:00Z","expires_at":"0001-01-01T00:00:00Z","name":"",)"
       R"("state":"","token_id":""}]})"},
      {"no tokens", Rewrite<ListAutomationTokensResponseData>, R"({"tokens":[]})"},
      {"tokens missing", Rewrite<ListAutomationTokensResponseData>, "{}", {}, "key 'tokens' is required"},
      {"an entry without its state",
       Rewrite<ListAutomationTokensResponseDataTokens>,
       R"({"created_at":"2024-01-02T03:04:05Z","expires_at":"2024-01-02T03:04:05Z","name":"n","token_id":"t"})",
       {},
       "key 'state' is required"},
      {"revoked", Rewrite<RevokeAutomationTokensResponse>,
       R"({"data":{"revoked_count":2,"revoked_ids":["t1","t2"]},)" OK_STATUS "}"},
      {"revoked_ids absent", Rewrite<RevokeAutomationTokensResponseData>, R"({"revoked_count":0})"},
      {"revoked_ids []", Rewrite<RevokeAutomationTokensResponseData>, R"({"revoked_count":0,"revoked_ids":[]})"},
      {"a null revoked id",
       Rewrite<RevokeAutomationTokensResponseData>,
       R"({"revoked_count":1,"revoked_ids":[null]})",
       {},
       {},
       "expected string"},
      {"billing page", Rewrite<BillingURLResponse>,
       R"({"data":{"url":"https://billing.example.com/p?a=1\u0026b=2"},)" OK_STATUS "}"},
      {"billing page without its address", Rewrite<BillingURL>, R"({"url":null})", {}, "key 'url' is required"},
      {"commissions", Rewrite<CommissionHistoryArrayResponse>,
       R"({"data":{"commissions":[)" COMMISSION R"(],"total_count":1},)" OK_STATUS "}"},
      {"no commissions", Rewrite<CommissionHistoryArray>, R"({"commissions":[],"total_count":0})"},
      {"a null commission is empty, unchecked", Rewrite<CommissionHistoryArray>,
       R"({"commissions":[null],"total_count":1})",
       R"({"commissions":[{"commission_amount":0,"invitee_email":"","state":"",)"
       R"("unlock_date":"0001-01-01T00:00:00Z"}],"total_count":1})"},
      {"commissions missing",
       Rewrite<CommissionHistoryArray>,
       R"({"total_count":0})",
       {},
       "key 'commissions' is required"},
      {"a commission without its state",
       Rewrite<CommissionHistoryArray>,
       R"({"commissions":[{"commission_amount":1,"invitee_email":"e","unlock_date":"2024-02-02T00:00:00Z"}],)"
       R"("total_count":1})",
       {},
       "key 'state' is required"},
  };
  // Needs no using-declaration: the argument's element type, Case, lets the compiler find the
  // function in structs::testing.
  RunCases(cases);
}

// Looks at what the text comparisons cannot show: the members after a read, the output of records
// that were never read, and a write that must fail.
TEST(AutomationReplies, PresenceAndTimes) {
  RevokeAutomationTokensResponseData absent, empty;
  // The call returns an error that tests false on success. ASSERT ends the test on failure, so the
  // checks below never run on a half-read record.
  ASSERT_FALSE(json::UnmarshalJSON(R"({"revoked_count":0})", absent));
  ASSERT_FALSE(json::UnmarshalJSON(R"({"revoked_count":0,"revoked_ids":[]})", empty));
  EXPECT_FALSE(absent.RevokedIds);
  // Must come before the next line, since dereferencing an optional without a value is undefined.
  ASSERT_TRUE(empty.RevokedIds);
  EXPECT_TRUE(empty.RevokedIds->empty());

  // A list that was never filled is written as null, not []. As a required list rejects null, such
  // text cannot be read back; a record meant to say "none" needs a list that is set but empty.
  EXPECT_EQ(Text(ListAutomationTokensResponseData{}), R"({"tokens":null})");
  EXPECT_EQ(Text(CommissionHistoryArray{}), R"({"commissions":null,"total_count":0})");

  // A time RFC 3339 cannot hold fails the write.
  CreateAutomationTokenResponseData created;
  // This is the first second past 9999-12-31T23:59:59Z (253402300799), and RFC 3339 years have
  // four digits. CreatedAt keeps its default, year 1, which can be written, so the failure comes
  // from ExpiresAt.
  created.ExpiresAt = Time::FromUnix(253402300800);  // year 10000
  // Text reports a failed write in its result. Searching backwards from position 0 can match just
  // at the start, so this is a prefix test: a match gives 0, anything else npos.
  EXPECT_EQ(Text(created).rfind("error: ", 0), 0u) << Text(created);

  ListAutomationTokensResponse list;
  // Reads the whole envelope, so the entry is reached the way a caller would reach it: data, then
  // the list, then the item.
  ASSERT_FALSE(json::UnmarshalJSON(R"({"data":{"tokens":[)" TOKEN_ENTRY "]}," OK_STATUS "}", list));
  // Data is optional in an envelope, so its presence is asserted before the arrow below uses it.
  ASSERT_TRUE(list.Data);
  const ListAutomationTokensResponseDataTokens& entry = list.Data->Tokens.at(0);
  ASSERT_TRUE(entry.RevokedAt);
  // Midnight on 1 June at +02:00 is 22:00 on 31 May in UTC, and the quarter second stays. Equality
  // is by instant, although the two texts have different offsets.
  EXPECT_EQ(*entry.RevokedAt, *ParseRFC3339("2024-05-31T22:00:00.25Z"));
  EXPECT_EQ(entry.State, "revoked");
}

}  // namespace
}  // namespace tessaro::gen::responses_PAM

// The user request bodies: what each writes and reads, nested credentials,
// e-mail text against plain addresses and the one UUID key.
#include "openapi/gen/requests_PAM/user.h"

#include "common/format.h"
#include "openapi/gen/structs/cases_test_support.h"
#include "openapi/gen/structs/proxy.h"

namespace tessaro::gen::requests_PAM {
namespace {

using structs::testing::Case;
using structs::testing::kPrintable;
using structs::testing::Rewrite;
using structs::testing::Text;

// What a failed address check reports. The reading rows expect it as the whole error, while the
// writing test below looks for it only at the end of the text.
constexpr std::string_view kEmailErr = "email: failed to pass regex validation";

// Records holding a password, a one-time code or a reset or join token
// cannot be printed with the Go-style formatter.
static_assert(kPrintable<structs::Proxy>, "the check sees a redacting formatter");
// These checks run at compile time, so giving one of these records a formatter stops the test from
// building instead of failing when it runs.
static_assert(!kPrintable<UserCreds> && !kPrintable<ChangePassword> && !kPrintable<ResetPassword>);
// The two sign-up records hold their password one level down, in "creds". They need the check
// themselves, since a formatter on the outer record could otherwise print what the inner one
// withholds.
static_assert(!kPrintable<MigrationUserCreds> && !kPrintable<ComplexSignup> &&
              !kPrintable<ComplexSignupAndJoinWorkspace>);
// All three carry "totp_code"; UserVerify2FAOTP carries "temp_token" beside it.
static_assert(!kPrintable<UserVerify2FAOTP> && !kPrintable<Add2FADevice> && !kPrintable<UserEnable2FA>);
static_assert(!kPrintable<RevokeTokenRequest> && !kPrintable<unibee_structs::UnibeeRegisterUserRequest>);

// Each row reads a JSON text into a record and writes the record back. One row thus covers key
// names, which keys are required, and the order of the output: the registration that gives
// "idp_user_id" before "email" comes back with "email" first.
TEST(UserRequestRecords, CapturedTexts) {
  // A row holds a name, the record under test and the input, then the expected output, the
  // expected error and, last, a looser error text for messages not spelled out in full. A row with
  // the input alone expects the same text back. An output is given where the two differ:
  // "metadata":null reads as unset and disappears, while "metadata":{} is a set value and stays.
  // The id in braces and capitals comes back bare and in lower case.
  const Case cases[] = {
      {"add device", Rewrite<Add2FADevice>, R"({"device_id":"d1","totp_code":"123456"})"},
      {"add device without a code", Rewrite<Add2FADevice>, R"({"device_id":"d1"})", {}, "key 'totp_code' is required"},
      {"change password", Rewrite<ChangePassword>, R"({"new_password":"n","password":"p"})"},
      {"change password, empty", Rewrite<ChangePassword>, "{}", {}, "key 'new_password' is required"},
      {"registration, all keys", Rewrite<CognitoRegisterRequest>,
       R"({"email":"ana@example.com","idp_user_id":"i1","invoice_id":"in1","is_social":false,)"
       R"("metadata":{"client_id":"c","utm_term_long":"t"},"sso_provider":"google"})"},
      {"registration, required keys", Rewrite<CognitoRegisterRequest>,
       R"({"idp_user_id":"i1","email":"ana@example.com"})", R"({"email":"ana@example.com","idp_user_id":"i1"})"},
      {"registration, empty metadata", Rewrite<CognitoRegisterRequest>,
       R"({"email":"a@b.co","idp_user_id":"i","metadata":{}})"},
      {"registration, null metadata", Rewrite<CognitoRegisterRequest>,
       R"({"email":"a@b.co","idp_user_id":"i","metadata":null})", R"({"email":"a@b.co","idp_user_id":"i"})"},
      {"registration, a failing address",
       Rewrite<CognitoRegisterRequest>,
       R"({"email":"a@","idp_user_id":"i"})",
       {},
       kEmailErr},
      {"registration without an id",
       Rewrite<CognitoRegisterRequest>,
       R"({"email":"a@b.co"})",
       {},
       "key 'idp_user_id' is required"},
      {"sign-up", Rewrite<ComplexSignup>, R"({"creds":{"email":"a@","password":"p"}})"},
      {"sign-up with settings", Rewrite<ComplexSignup>,
       R"({"creds":{"email":"e","password":"p"},"settings":{"custom":[{"key":"k","value":"v"}],"language":"en"}})"},
      {"sign-up, settings without a language",
       Rewrite<ComplexSignup>,
       R"({"creds":{"email":"e","password":"p"},"settings":{}})",
       {},
       "key 'language' is required"},
      {"sign-up, half creds", Rewrite<ComplexSignup>, R"({"creds":{"email":"e"}})", {}, "key 'password' is required"},
      {"sign-up, creds without an address",
       Rewrite<ComplexSignup>,
       R"({"creds":{"password":"p"}})",
       {},
       "key 'email' is required"},
      {"sign-up, null creds", Rewrite<ComplexSignup>, R"({"creds":null})", {}, "key 'creds' is required"},
      {"sign-up and join", Rewrite<ComplexSignupAndJoinWorkspace>,
       R"({"creds":{"email":"e","password":"p"},"role":"admin","token":"j","workspace_id":"not-a-uuid"})"},
      {"sign-up and join, settings between", Rewrite<ComplexSignupAndJoinWorkspace>,
       R"({"creds":{"email":"e","password":"p"},"role":"r","settings":{"language":"de"},"token":"j",)"
       R"("workspace_id":"w"})"},
      {"sign-up and join, empty", Rewrite<ComplexSignupAndJoinWorkspace>, "{}", {}, "key 'creds' is required"},
      {"sign-up and join, inner keys first",
       Rewrite<ComplexSignupAndJoinWorkspace>,
       R"({"creds":{}})",
       {},
       "key 'email' is required"},
      {"sign-up and join without a token",
       Rewrite<ComplexSignupAndJoinWorkspace>,
       R"({"creds":{"email":"e","password":"p"},"role":"r","workspace_id":"w"})",
       {},
       "key 'token' is required"},
      {"forgot password, plain address", Rewrite<ForgotPassword>, R"({"email":"a@"})"},
      {"look-up", Rewrite<GetUserByEmail>, R"({"email":"ana@example.com"})"},
      {"look-up, a failing address", Rewrite<GetUserByEmail>, R"({"email":"a@"})", {}, kEmailErr},
      {"look-up, an address that is no text", Rewrite<GetUserByEmail>, R"({"email":1})", {}, {}, "string"},
      {"mark as social", Rewrite<MarkUserAsSocial>, R"({"idp_user_id":"i","sso_provider":"s"})"},
      {"mark as social, no provider", Rewrite<MarkUserAsSocial>, R"({"idp_user_id":"i"})"},
      {"migration", Rewrite<MigrationUserCreds>, R"({"otp":"o","user_id":"u"})"},
      {"migration without a user", Rewrite<MigrationUserCreds>, R"({"otp":"o"})", {}, "key 'user_id' is required"},
      {"reset password, plain address", Rewrite<ResetPassword>, R"({"email":"a@","password":"p","reset_token":"t"})"},
      {"reset password without a token",
       Rewrite<ResetPassword>,
       R"({"email":"e","password":"p"})",
       {},
       "key 'reset_token' is required"},
      {"revoke device", Rewrite<Revoke2FADevice>, R"({"device_id":"d"})"},
      {"revoke tokens, empty", Rewrite<RevokeTokenRequest>, "{}"},
      {"revoke tokens, only the token", Rewrite<RevokeTokenRequest>, R"({"token":"t"})"},
      {"revoke tokens, both", Rewrite<RevokeTokenRequest>, R"({"token":"t","is_automation":false})",
       R"({"is_automation":false,"token":"t"})"},
      {"current workspace", Rewrite<SetCurrentWorkspace>, R"({"workspace_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"},
      {"current workspace, all-zero id", Rewrite<SetCurrentWorkspace>,
       R"({"workspace_id":"00000000-0000-0000-0000-000000000000"})"},
      {"current workspace, escaped text", Rewrite<SetCurrentWorkspace>,
       R"({"workspace_id":"0f8fad5b\u002dd9cb-469f-a165-70867728950e"})",
       R"({"workspace_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"},
      {"current workspace, braces and capitals", Rewrite<SetCurrentWorkspace>,
       R"({"workspace_id":"{0F8FAD5B-D9CB-469F-A165-70867728950E}"})",
       R"({"workspace_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"},
      {"current workspace, not text", Rewrite<SetCurrentWorkspace>, R"({"workspace_id":1})", {}, {}, "string"},
      {"current workspace, bad id",
       Rewrite<SetCurrentWorkspace>,
       R"({"workspace_id":"not-a-uuid"})",
       {},
       "invalid UUID length: 10"},
      {"current workspace, missing", Rewrite<SetCurrentWorkspace>, "{}", {}, "key 'workspace_id' is required"},
      {"update idp id", Rewrite<UpdateIdpUserId>, R"({"email":"a@b.co","force":true,"idp_user_id":"i"})"},
      {"update idp id, no force", Rewrite<UpdateIdpUserId>, R"({"email":"a@b.co","idp_user_id":"i"})"},
      {"update idp id, a failing address",
       Rewrite<UpdateIdpUserId>,
       R"({"email":"a@","idp_user_id":"i"})",
       {},
       kEmailErr},
      {"credentials, plain address", Rewrite<UserCreds>, R"({"email":"a@","password":"p"})"},
      {"enable", Rewrite<UserEnable2FA>, R"({"device_id":"d","totp_code":"c"})"},
      {"setup", Rewrite<UserSetup2FA>, R"({"device_name":"phone"})"},
      {"setup, empty", Rewrite<UserSetup2FA>, "{}", {}, "key 'device_name' is required"},
      {"sync off", Rewrite<UserSync2FA>, R"({"enabled":false})"},
      {"sync, null", Rewrite<UserSync2FA>, R"({"enabled":null})", {}, "key 'enabled' is required"},
      {"verify code", Rewrite<UserVerify2FAOTP>, R"({"is_backup":false,"temp_token":"t","totp_code":"c"})"},
      {"verify code, empty", Rewrite<UserVerify2FAOTP>, "{}", {}, "key 'is_backup' is required"},
  };
  // The error rows also fix which problem is reported first. With several keys missing it is the
  // first in output order, so "{}" for ChangePassword names 'new_password'. A nested object is
  // checked while it is read, before the outer keys are counted: {"creds":{}} names 'email', not
  // 'role'. For a required key null counts as missing, as with "enabled":null.
  RunCases(cases);
}

// Builds the records in code instead of reading them, which shows what a field that was never
// assigned writes.
TEST(UserRequestRecords, Writing) {
  // Both keys of this record are optional, so a fresh one writes an empty object and setting the
  // token adds that key alone.
  RevokeTokenRequest revoke;
  EXPECT_EQ(Text(revoke), "{}");
  revoke.Token = "t";
  EXPECT_EQ(Text(revoke), R"({"token":"t"})");

  UpdateIdpUserId update;
  // The address sits in a wrapper that is checked on writing, not on assignment; that is why a bad
  // address can be stored further down.
  update.Email.value = "a@b.co";
  update.IdpUserId = "i";
  EXPECT_EQ(Text(update), R"({"email":"a@b.co","idp_user_id":"i"})");
  // False is not the same as unset. Once the optional holds a value the key is written, in its
  // place between "email" and "idp_user_id".
  update.Force = false;
  EXPECT_EQ(Text(update), R"({"email":"a@b.co","force":false,"idp_user_id":"i"})");

  // Required keys are written whatever they hold, so fresh records show their starting values:
  // false for a switch and empty text for a string.
  EXPECT_EQ(Text(UserSync2FA{}), R"({"enabled":false})");
  EXPECT_EQ(Text(UserVerify2FAOTP{}), R"({"is_backup":false,"temp_token":"","totp_code":""})");
  // A fresh id is written in full as zeros, because a required key is not left out. The reading
  // rows accept the same text, so an id that was never set gets no error on either side.
  EXPECT_EQ(Text(SetCurrentWorkspace{}), R"({"workspace_id":"00000000-0000-0000-0000-000000000000"})");
  // The nested credentials are written even when nothing was set, while the optional settings are
  // left out. The empty address passes because UserCreds keeps it as plain text.
  EXPECT_EQ(Text(ComplexSignup{}), R"({"creds":{"email":"","password":""}})");

  // The one address: refused by the e-mail text records, kept by the plain.
  const std::string bad = "a@";
  GetUserByEmail lookUp;
  lookUp.Email.value = bad;
  CognitoRegisterRequest reg;
  reg.Email.value = bad;
  // This record still holds its id and its "force" value from above; only the address changes, so
  // the address alone can cause the failure.
  update.Email.value = bad;
  // All three records are written before the loop starts, and the loop then checks each result in
  // turn.
  for (const Result<std::string>& r : {json::MarshalJSON(lookUp), json::MarshalJSON(reg), json::MarshalJSON(update)}) {
    // This has to stop the test, because the next line reads the error, which exists only when
    // writing failed. The text printed here is fetched only if writing succeeded against
    // expectation.
    ASSERT_FALSE(r) << *r;
    // Only the end is compared, which leaves room for a context in front of the message.
    EXPECT_TRUE(r.error().Text().ends_with(kEmailErr)) << r.error().Text();
  }
  // The records from here on keep the address as an ordinary string, so the same "a@" that failed
  // above is written unchanged.
  EXPECT_EQ(Text(ForgotPassword{.Email = bad}), R"({"email":"a@"})");
  EXPECT_EQ(Text(ResetPassword{.Email = bad, .Password = "p", .ResetToken = "t"}),
            R"({"email":"a@","password":"p","reset_token":"t"})");
  EXPECT_EQ(Text(UserCreds{.Email = bad, .Password = "p"}), R"({"email":"a@","password":"p"})");
}

}  // namespace
}  // namespace tessaro::gen::requests_PAM

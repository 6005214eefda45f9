// The account service's user operations against the fake cloud: sign-in,
// sign-up, registration, passwords, verification and identity. What goes on
// the wire, byte for byte, and which reply each answer gives.
#include <gtest/gtest.h>

#include "openapi/gen/pamapi/client.h"
#include "openapi/gen/structs/client_cases_test_support.h"
#include "testing/fake_cloud/account.h"

namespace tessaro::gen::pamapi {
namespace {

using structs::testing::AuthEditor;
using structs::testing::DefaultReplyOp;
using structs::testing::Out;
using structs::testing::ReplyScenario;
using structs::testing::WireCase;
using testing::EnvelopeJson;
using testing::Json;
using testing::Route;

// Tests compare this with ends_with, so whatever text the client puts in front of the check's own
// message doesn't matter.
constexpr std::string_view kEmailErr = "email: failed to pass regex validation";
// Both sign-in routes (UserSignin and UserMigrationSignIn) answer with these tokens, and
// DecodedReplies expects "t1" back. Changing the token here means changing it there.
const testing::AccountTokens kTokens{.token = "t1", .refreshToken = "r1"};
// Serves as the data part of the get_by_email reply. DecodedReplies reads idp_user_id and email
// back from it, so those two values are tied to that test.
const std::string kUserByEmail =
    R"({"created_at":"2024-01-02T03:04:05Z","email":"ana@example.com","idp_user_id":"i1","user_id":"u1"})";

// One route per operation, each answering 200 with a complete envelope.
struct UserRoutes {
  // InstallUserRoutes fills this with designated initializers, which C++ accepts in declaration
  // order alone. A new operation must take the same place in both lists or the build breaks.
  Route SSOSignin, UserChangePassword, UserCognitoRegister, UserForgotPassword, UserGetByEmail, UserIdentity,
      UserMarkAsSocial, UserMigrationSignIn, UserPostRegistration, UserResendVerification, UserResetPassword,
      UserSignin, UserSignup, UserSignupAndJoinWorkspace, UserUpdateIdpUserId, UserVerifyEmail;
};

// Registers every operation on the fake cloud under base and hands back the routes. With a base of
// "/gw", "/user/signin" becomes "/gw/user/signin", the form the wire cases expect. A test can
// later call Reply on a returned route to replace the answer installed here.
UserRoutes InstallUserRoutes(testing::FakeCloud& cloud, std::string_view base) {
  // The views are turned into strings before joining, since string_view has no + of its own here.
  // body is taken by value, so a caller may pass a shared constant and the move empties just the
  // copy.
  auto on = [&](std::string_view method, std::string_view path, std::string body) {
    return cloud.On(method, std::string(base) + std::string(path)).Reply(Json(200, std::move(body)));
  };
  // The plain success envelope, shared by the operations whose reply is given no data. Being
  // const, it is copied into each call of on and stays intact for the next one.
  const std::string qvx = EnvelopeJson(200);
  return {
      .SSOSignin = on("POST", "/sso/signin", EnvelopeJson(200, "", "", R"({"user_id":"u1","verified":true})")),
      .UserChangePassword = on("POST", "/user/change_password", qvx),
      .UserCognitoRegister = on("POST", "/user/cognito_register", qvx),
      .UserForgotPassword = on("POST", "/user/forgot_password", qvx),
      .UserGetByEmail = on("POST", "/user/p/get_by_email", EnvelopeJson(200, "", "", kUserByEmail)),
      .UserIdentity = on("GET", "/user/identity", EnvelopeJson(200, "", "", R"({"identity":"id-1"})")),
      .UserMarkAsSocial = on("POST", "/user/p/mark_user_as_social", qvx),
      .UserMigrationSignIn = on("POST", "/user/internal/signin", testing::SigninJson(kTokens)),
      .UserPostRegistration = on("POST", "/user/p/post_registration", qvx),
      .UserResendVerification = on("GET", "/user/resend_verification", qvx),
      .UserResetPassword = on("POST", "/user/reset_password", qvx),
      .UserSignin = on("POST", "/user/signin", testing::SigninJson(kTokens)),
      .UserSignup = on("POST", "/user/signup", qvx),
      .UserSignupAndJoinWorkspace = on("POST", "/user/signup_join_workspace", qvx),
      .UserUpdateIdpUserId = on("POST", "/user/p/update_idp_user_id", qvx),
      .UserVerifyEmail = on("GET", "/user/verify_email", qvx),
  };
}

using C = ClientWithResponses;
using Case = WireCase<C>;

// gtest runs SetUp before every TEST_F, so the routes are installed anew and an answer replaced in
// one test does not carry over to the next. The base class supplies the cloud, client and routes
// members the tests use.
class PamUserTest : public structs::testing::ClientTest<C, UserRoutes> {
 protected:
  void SetUp() override { Start(InstallUserRoutes, NewClientWithResponses); }
};

// Email is a plain string in this request, so no address check applies to it. WireForms relies on
// that when it passes "a@" and expects it on the wire.
requests_PAM::UserCreds Creds(std::string email = "ana@example.com") {
  return {.Email = std::move(email), .Password = "pw"};
}

// Email is a checked type here, but setting its value directly raises nothing. A bad address comes
// to light when the request is built, which is why Registration("a@") can be created in
// FailingAddressSendsNothing. Metadata gets one entry, and kRegistration expects just that entry
// to be written.
requests_PAM::CognitoRegisterRequest Registration(std::string email = "ana@example.com") {
  requests_PAM::CognitoRegisterRequest r;
  r.Email.value = std::move(email);
  r.IdpUserId = "i1";
  r.IsSocial = false;
  r.Metadata.emplace().UtmSource = "ad";
  return r;
}

// Takes any text, valid or not. The typed call refuses a bad address later, so the same helper
// serves both the good and the failing cases.
requests_PAM::GetUserByEmail LookUp(std::string email) {
  requests_PAM::GetUserByEmail r;
  r.Email.value = std::move(email);
  return r;
}

// Force is set to false and the wire case expects "force":false in the body, so a false value is
// written rather than left out.
requests_PAM::UpdateIdpUserId Update(std::string email) {
  requests_PAM::UpdateIdpUserId r;
  r.Email.value = std::move(email);
  r.Force = false;
  r.IdpUserId = "i2";
  return r;
}

// Expected body for both single sign-on and sign-in, which share the UserCreds request.
const std::string kCreds = R"({"email":"ana@example.com","password":"pw"})";
// Expected body for Registration() with its default address, used by the registration and
// post-registration cases. It must follow any change to that helper.
const std::string kRegistration =
    R"({"email":"ana@example.com","idp_user_id":"i1","is_social":false,"metadata":{"utm_source":"ad"}})";

// A case holds a label, the call, the method, the target and the body. The comparison is on exact
// text, so key order, escaping and left-out fields all count. AuthEditor is passed on each call as
// the extra request editor.
TEST_F(PamUserTest, WireForms) {
  // Custom is left empty and the expected settings object is {"language":"en"}, so an empty Custom
  // must not appear as a key.
  requests_PAM::ComplexSignup signup{.Creds = Creds(), .Settings = structs::Settings{.Custom = {}, .Language = "en"}};
  // Settings is empty here and the expected body has no settings key at all, in contrast to the
  // sign-up case, where the object is written.
  requests_PAM::ComplexSignupAndJoinWorkspace join{
      .Creds = Creds(), .Role = "admin", .Settings = {}, .Token = "j1", .WorkspaceId = "w1"};
  // Some calls capture signup and join by reference. Both are locals declared before this array,
  // so they are still alive when RunWireCases invokes the calls.
  const Case cases[] = {
      {"single sign-on",
       [](const C& c, const Ctx& ctx) { return Out(c.SSOSigninWithResponse(ctx, Creds(), {AuthEditor()})); }, "POST",
       "/gw/sso/signin", kCreds},
      {"sign-in: the same body",
       [](const C& c, const Ctx& ctx) { return Out(c.UserSigninWithResponse(ctx, Creds(), {AuthEditor()})); }, "POST",
       "/gw/user/signin", kCreds},
      {"sign-in, a plain address unchecked",
       [](const C& c, const Ctx& ctx) { return Out(c.UserSigninWithResponse(ctx, Creds("a@"), {AuthEditor()})); },
       "POST", "/gw/user/signin", R"({"email":"a@","password":"pw"})"},
      {"migration sign-in",
       [](const C& c, const Ctx& ctx) {
         return Out(c.UserMigrationSignInWithResponse(ctx, {.Otp = "o1", .UserId = "u1"}, {AuthEditor()}));
       },
       "POST", "/gw/user/internal/signin", R"({"otp":"o1","user_id":"u1"})"},
      {"sign-up with settings",
       [&](const C& c, const Ctx& ctx) { return Out(c.UserSignupWithResponse(ctx, signup, {AuthEditor()})); }, "POST",
       "/gw/user/signup", R"({"creds":{"email":"ana@example.com","password":"pw"},"settings":{"language":"en"}})"},
      {"sign-up and join",
       [&](const C& c, const Ctx& ctx) {
         // The body keys come out as creds, role, token, workspace_id, with the credentials nested
         // under creds rather than spread over the top level.
         return Out(c.UserSignupAndJoinWorkspaceWithResponse(ctx, join, {AuthEditor()}));
       },
       "POST", "/gw/user/signup_join_workspace",
       R"({"creds":{"email":"ana@example.com","password":"pw"},"role":"admin","token":"j1","workspace_id":"w1"})"},
      {"identity-provider registration",
       [](const C& c, const Ctx& ctx) {
         // The address has to pass the check here, because a typed registration with a bad one
         // would fail before anything reached the cloud.
         return Out(c.UserCognitoRegisterWithResponse(ctx, Registration(), {AuthEditor()}));
       },
       "POST", "/gw/user/cognito_register", kRegistration},
      {"post-registration: the same body",
       [](const C& c, const Ctx& ctx) {
         return Out(c.UserPostRegistrationWithResponse(ctx, Registration(), {AuthEditor()}));
       },
       "POST", "/gw/user/p/post_registration", kRegistration},
      {"look-up by address",
       [](const C& c, const Ctx& ctx) {
         return Out(c.UserGetByEmailWithResponse(ctx, LookUp("ana@example.com"), {AuthEditor()}));
       },
       "POST", "/gw/user/p/get_by_email", R"({"email":"ana@example.com"})"},
      {"look-up, a failing address in the caller's bytes",
       [](const C& c, const Ctx& ctx) {
         // The WithBody form sends the caller's bytes untouched and skips the address check, so
         // "a@" arrives at the cloud. The typed form with the same address is refused in
         // FailingAddressSendsNothing.
         return Out(c.UserGetByEmailWithBodyWithResponse(ctx, "application/json", R"({"email":"a@"})", {AuthEditor()}));
       },
       "POST", "/gw/user/p/get_by_email", R"({"email":"a@"})"},
      {"mark as social",
       [](const C& c, const Ctx& ctx) {
         return Out(c.UserMarkAsSocialWithResponse(ctx, {.IdpUserId = "i1", .SsoProvider = "g"}, {AuthEditor()}));
       },
       "POST", "/gw/user/p/mark_user_as_social", R"({"idp_user_id":"i1","sso_provider":"g"})"},
      {"update the idp id, force false between",
       [](const C& c, const Ctx& ctx) {
         return Out(c.UserUpdateIdpUserIdWithResponse(ctx, Update("ana@example.com"), {AuthEditor()}));
       },
       "POST", "/gw/user/p/update_idp_user_id", R"({"email":"ana@example.com","force":false,"idp_user_id":"i2"})"},
      {"forgot password",
       [](const C& c, const Ctx& ctx) {
         // Email is a plain string in this request, so "a@" goes out unchecked, as it does for
         // sign-in.
         return Out(c.UserForgotPasswordWithResponse(ctx, {.Email = "a@"}, {AuthEditor()}));
       },
       "POST", "/gw/user/forgot_password", R"({"email":"a@"})"},
      {"reset password",
       [](const C& c, const Ctx& ctx) {
         return Out(
             c.UserResetPasswordWithResponse(ctx, {.Email = "e", .Password = "n", .ResetToken = "rt"}, {AuthEditor()}));
       },
       "POST", "/gw/user/reset_password", R"({"email":"e","password":"n","reset_token":"rt"})"},
      {"change password",
       [](const C& c, const Ctx& ctx) {
         // "n" is the new password and "o" the current one. Mixing up the two fields would swap
         // the letters in the expected body.
         return Out(c.UserChangePasswordWithResponse(ctx, {.NewPassword = "n", .Password = "o"}, {AuthEditor()}));
       },
       "POST", "/gw/user/change_password", R"({"new_password":"n","password":"o"})"},
      {"verify: the token escaped",
       [](const C& c, const Ctx& ctx) {
         // In a query a space becomes + and & becomes %26, so "a b&c" is sent as "a+b%26c". A bare
         // & would end the token early and start another parameter.
         return Out(c.UserVerifyEmailWithResponse(ctx, {.Token = "a b&c"}, {AuthEditor()}));
       },
       "GET", "/gw/user/verify_email?token=a+b%26c", ""},
      {"verify: an empty token is sent",
       [](const C& c, const Ctx& ctx) { return Out(c.UserVerifyEmailWithResponse(ctx, {}, {AuthEditor()})); }, "GET",
       "/gw/user/verify_email?token=", ""},
      {"resend verification: nothing of its own",
       [](const C& c, const Ctx& ctx) { return Out(c.UserResendVerificationWithResponse(ctx, {AuthEditor()})); }, "GET",
       "/gw/user/resend_verification", ""},
      {"identity: nothing of its own",
       [](const C& c, const Ctx& ctx) { return Out(c.UserIdentityWithResponse(ctx, {AuthEditor()})); }, "GET",
       "/gw/user/identity", ""},
  };
  structs::testing::RunWireCases<C>(cloud, *client, cases);
}

// The typed forms of the four e-mail text operations send nothing for an
// address that fails the check.
TEST_F(PamUserTest, FailingAddressSendsNothing) {
  // Each lambda keeps just the error of its call, so four operations with their own reply wrappers
  // fit in one array and share one loop.
  const std::function<Error()> calls[] = {
      [&] { return client->UserGetByEmailWithResponse(Background(), LookUp("a@")).error(); },
      [&] { return client->UserCognitoRegisterWithResponse(Background(), Registration("a@")).error(); },
      [&] { return client->UserPostRegistrationWithResponse(Background(), Registration("a@")).error(); },
      [&] { return client->UserUpdateIdpUserIdWithResponse(Background(), Update("a@")).error(); },
  };
  for (const auto& call : calls) {
    Error err = call();
    // A call that wrongly succeeds stops the test here, before its error text is read.
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Text().ends_with(kEmailErr)) << err.Text();
  }
  // Building the request alone must already fail, which shows the check sits in the builder and
  // needs neither a client nor a connection.
  auto built = NewUserGetByEmailRequest("http://127.0.0.1:1/gw", LookUp("a@"));
  ASSERT_FALSE(built);
  EXPECT_TRUE(built.error().Text().ends_with(kEmailErr)) << built.error().Text();
  // Runs last so that it covers all four calls above. A request sent before the check would still
  // be counted, even if the call then reported an error.
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

// Pairs each route with a call that gets as far as the wire. The four operations with a checked
// address receive a valid one, while the others can take empty requests. The calls carry no
// AuthEditor, since what matters here is the reply.
std::vector<DefaultReplyOp<C>> AllSixteen(const UserRoutes& r) {
  auto creds = [](const C& c, const Ctx& ctx) { return Out(c.UserSigninWithResponse(ctx, Creds())); };
  return {
      {"SSOSignin", r.SSOSignin, [](const C& c, const Ctx& ctx) { return Out(c.SSOSigninWithResponse(ctx, Creds())); }},
      {"UserChangePassword", r.UserChangePassword,
       [](const C& c, const Ctx& ctx) { return Out(c.UserChangePasswordWithResponse(ctx, {})); }},
      {"UserCognitoRegister", r.UserCognitoRegister,
       [](const C& c, const Ctx& ctx) { return Out(c.UserCognitoRegisterWithResponse(ctx, Registration())); }},
      {"UserForgotPassword", r.UserForgotPassword,
       [](const C& c, const Ctx& ctx) { return Out(c.UserForgotPasswordWithResponse(ctx, {})); }},
      {"UserGetByEmail", r.UserGetByEmail,
       [](const C& c, const Ctx& ctx) { return Out(c.UserGetByEmailWithResponse(ctx, LookUp("a@b.co"))); }},
      {"UserIdentity", r.UserIdentity, [](const C& c, const Ctx& ctx) { return Out(c.UserIdentityWithResponse(ctx)); }},
      {"UserMarkAsSocial", r.UserMarkAsSocial,
       [](const C& c, const Ctx& ctx) { return Out(c.UserMarkAsSocialWithResponse(ctx, {})); }},
      {"UserMigrationSignIn", r.UserMigrationSignIn,
       [](const C& c, const Ctx& ctx) { return Out(c.UserMigrationSignInWithResponse(ctx, {})); }},
      {"UserPostRegistration", r.UserPostRegistration,
       [](const C& c, const Ctx& ctx) { return Out(c.UserPostRegistrationWithResponse(ctx, Registration())); }},
      {"UserResendVerification", r.UserResendVerification,
       [](const C& c, const Ctx& ctx) { return Out(c.UserResendVerificationWithResponse(ctx)); }},
      {"UserResetPassword", r.UserResetPassword,
       [](const C& c, const Ctx& ctx) { return Out(c.UserResetPasswordWithResponse(ctx, {})); }},
      {"UserSignin", r.UserSignin, creds},
      {"UserSignup", r.UserSignup, [](const C& c, const Ctx& ctx) { return Out(c.UserSignupWithResponse(ctx, {})); }},
      {"UserSignupAndJoinWorkspace", r.UserSignupAndJoinWorkspace,
       [](const C& c, const Ctx& ctx) { return Out(c.UserSignupAndJoinWorkspaceWithResponse(ctx, {})); }},
      {"UserUpdateIdpUserId", r.UserUpdateIdpUserId,
       [](const C& c, const Ctx& ctx) { return Out(c.UserUpdateIdpUserIdWithResponse(ctx, Update("a@b.co"))); }},
      {"UserVerifyEmail", r.UserVerifyEmail,
       [](const C& c, const Ctx& ctx) { return Out(c.UserVerifyEmailWithResponse(ctx, {.Token = "t"})); }},
  };
}

// First runs the shared default-reply checks over all sixteen operations, then two extra scenarios
// on each. A scenario lists its label, the answer, whether the JSON slot must be filled, and the
// expected error text, empty for none.
TEST_F(PamUserTest, ReplySlots) {
  const auto ops = AllSixteen(*routes);
  structs::testing::RunDefaultReplies<C>(*client, ops);

  const std::string denied = EnvelopeJson(401, "UNAUTHORIZED", "no");
  testing::Answer plusJson = Json(200, EnvelopeJson(200));
  // The assignment replaces the whole header list that Json set. A type ending in +json has to be
  // decoded just like application/json.
  plusJson.headers = {{"Content-Type", "application/vnd.qvx+json"}};
  const ReplyScenario more[] = {
      {"401 without data", Json(401, denied), true, ""},
      {"a +json type", plusJson, true, ""},
  };
  for (const auto& op : ops) {
    // Sixteen operations with two scenarios each give 32 runs. The operation's name is passed
    // along so that a failure can be traced to it.
    structs::testing::RunReplyScenarios<C>(*client, op.name, op.route, op.call, more);
  }
}

// The decoded records hold what the service sent.
TEST_F(PamUserTest, DecodedReplies) {
  // The first four lookups depend on the answers installed by SetUp. The two parts that replace an
  // answer come after them and use routes already read.
  auto sso = client->SSOSigninWithResponse(Background(), Creds());
  // The chain tests the result, then the slot, then the data, and stops at the first empty one, so
  // the reads below do not dereference nothing.
  ASSERT_TRUE(sso && sso->JSONDefault && sso->JSONDefault->Data);
  EXPECT_EQ(sso->JSONDefault->Data->UserId, "u1");
  EXPECT_TRUE(sso->JSONDefault->Data->Verified);

  auto signin = client->UserSigninWithResponse(Background(), Creds());
  ASSERT_TRUE(signin && signin->JSONDefault && signin->JSONDefault->Data);
  EXPECT_EQ(signin->JSONDefault->Data->Token, "t1");

  auto found = client->UserGetByEmailWithResponse(Background(), LookUp("ana@example.com"));
  ASSERT_TRUE(found && found->JSONDefault && found->JSONDefault->Data);
  EXPECT_EQ(found->JSONDefault->Data->IdpUserId, "i1");
  EXPECT_EQ(found->JSONDefault->Data->Email, "ana@example.com");

  auto identity = client->UserIdentityWithResponse(Background());
  ASSERT_TRUE(identity && identity->JSONDefault && identity->JSONDefault->Data);
  // Naming the type makes the compiler confirm that the slot holds the responses_PAM record and
  // not the reply wrapper with the similar name.
  const responses_PAM::UserIdentityResponse& record = *identity->JSONDefault;
  EXPECT_EQ(record.Data->Identity, "id-1");

  // A 401 is still a reply and not a failed call: the result holds a value, the envelope is
  // decoded into JSONDefault, and Data stays empty because none was sent.
  routes->UserSignin.Reply(Json(401, EnvelopeJson(401, "UNAUTHORIZED", "bad password")));
  auto denied = client->UserSigninWithResponse(Background(), Creds());
  // The error is read just when the call failed, since the message would otherwise ask a
  // successful result for its error.
  ASSERT_TRUE(denied && denied->JSONDefault) << (denied ? "" : denied.error().Text());
  EXPECT_EQ(denied->StatusCode(), 401);
  EXPECT_EQ(denied->JSONDefault->Status.Message, "bad password");
  EXPECT_FALSE(denied->JSONDefault->Data);

  // The data lacks verified, which the record requires. One missing required key fails the whole
  // call, even with status 200, so the caller does not get a half-filled record.
  routes->SSOSignin.Reply(Json(200, EnvelopeJson(200, "", "", R"({"user_id":"u1"})")));
  auto partial = client->SSOSigninWithResponse(Background(), Creds());
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().Text(), "key 'verified' is required");
}

// A failed send names the address without its query: the verification
// token stays out of the error text.
TEST(PamUserErrors, TokenLeftOutOfErrors) {
  // Nothing is expected to listen on port 1, so the client can be created but the send fails. No
  // fixture or fake cloud is involved.
  auto c = NewClient("http://127.0.0.1:1/gw");
  ASSERT_TRUE(c) << c.error().Text();
  auto sent = (*c)->UserVerifyEmail(Background(), {.Token = "s3cr3t"});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Text().find("s3cr3t"), std::string::npos) << sent.error().Text();
  // The path must still be in the text, so cutting the query does not cost the reader the name of
  // the failing operation.
  EXPECT_NE(sent.error().Text().find("/gw/user/verify_email"), std::string::npos) << sent.error().Text();
}

}  // namespace
}  // namespace tessaro::gen::pamapi

// The account service's six launcher operations against the fake cloud:
// what goes on the wire, byte for byte, and which reply each answer gives.
#include "openapi/gen/pamapi/client.h"

#include <gtest/gtest.h>

#include "common/format.h"
#include "openapi/gen/structs/client_cases_test_support.h"
#include "testing/fake_cloud/account.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/profile_manager.h"

namespace tessaro::gen::pamapi {
namespace {

using openapi::Editors;
using openapi::Request;
using testing::EnvelopeJson;
using testing::Json;
using testing::Text;

// DecodedReplies expects the default sign-in to hand back exactly this pair, and kBearer repeats
// t1 as the caller's token.
const testing::AccountTokens kTokens{.token = "t1", .refreshToken = "r1"};

// Fills the three fields with one-letter values, so the expected JSON can be spelled out in
// WireForms: {"email":"e","refresh_token":"r","workspace_id":"w"}, 52 bytes.
requests_PAM::RefreshToken SomeRefresh() {
  requests_PAM::RefreshToken r;
  r.Email = "e";
  r.RefreshToken = "r";
  r.WorkspaceId = "w";
  return r;
}

using Call = structs::testing::Call<ClientWithResponsesInterface>;
using structs::testing::Out;

// Builds an editor that sets one header: a header of that name keeps its place and gets the new
// value, a missing one goes to the end. WireForms relies on the appending, since TenantID and then
// Authorization must follow what the builder wrote. The lambda owns both strings, so an editor can
// outlive the arguments, as kBearer does.
RequestEditorFn SetHeader(std::string name, std::string value) {
  return [name = std::move(name), value = std::move(value)](const Ctx&, Request& req) -> Error {
    for (auto& [n, v] : req.headers) {
      // The comparison is exact, so "tenantid" would not replace "TenantID" but add a second
      // header.
      if (n == name) {
        v = value;
        return {};
      }
    }
    // Name and value are copied, not moved out of the lambda: the client's tenant editor runs
    // again for later requests.
    req.headers.emplace_back(name, value);
    return {};
  };
}

// GoogleTest builds a new fixture for each test, so a reply changed in one test does not reach
// another.
class PamClientTest : public ::testing::Test {
 protected:
  // The cloud has to run before its URL is read for the client. A fatal failure here makes
  // GoogleTest skip the test body, so the tests use client and routes without checking them.
  void SetUp() override {
    auto started = cloud.Start();
    ASSERT_TRUE(started) << started.error().Text();
    routes.emplace(testing::InstallAccountRoutes(cloud, "/gw", kTokens));
    // The base URL ends in the same /gw prefix the routes were installed under; operation paths
    // are joined to it. The tenant editor belongs to the client and therefore comes before the
    // editors of a single call.
    auto c = NewClientWithResponses(cloud.URL() + "/gw", {WithRequestEditorFn(SetHeader("TenantID", "qvx"))});
    ASSERT_TRUE(c) << c.error().Text();
    client = *c;
  }

  std::string Host() const { return Sprintf("127.0.0.1:%d", cloud.Port()); }

  // Members are destroyed in reverse order, so the client and the routes go before the cloud they
  // were made from.
  testing::FakeCloud cloud;
  // Empty until SetUp, because installing the routes needs the cloud.
  std::optional<testing::AccountRoutes> routes;
  std::shared_ptr<ClientWithResponses> client;
};

const Editors kBearer = {SetHeader("Authorization", "Bearer t1")};

TEST_F(PamClientTest, WireForms) {
  // After Host: what the builder sets, the tenant editor's line, the
  // caller's bearer, then the body's length.
  const std::string editors = "TenantID: qvx\r\nAuthorization: Bearer t1\r\n";
  // Puts the header lines in wire order: type, header parameters, editors, length. For the body
  // "{}" with no parameters that is the JSON type, TenantID, Authorization and Content-Length: 2.
  auto jsonFields = [&](std::string_view body, std::string_view params = "") {
    return Sprintf("Content-Type: application/json\r\n%s%sContent-Length: %d\r\n", params, editors, body.size());
  };
  // The fields text holds the header lines between Host and the blank line, each with its own line
  // end.
  struct Case {
    std::string name;
    Call call;
    std::string method, target, fields, body;
  };
  const std::vector<Case> cases = {
      {"workspace key: a JSON body on a GET",
       [](const auto& c, const Ctx& ctx) { return Out(c.WorkspaceGetKeyWithResponse(ctx, {}, kBearer)); }, "GET",
       "/gw/pam/workspace/key", jsonFields("{}"), "{}"},
      {"launcher sign-in",
       [](const auto& c, const Ctx& ctx) {
         // The JSON encoder escapes angle brackets: the four characters m<1> become 14 on the
         // wire, and the whole body is 31 bytes. Content-Length counts the escaped form.
         requests_PAM::LauncherSigninRequest b;
         b.MachineId = "m<1>";
         return Out(c.UserLauncherSigninWithResponse(ctx, b, kBearer));
       },
       "POST", "/gw/user/launcher_signin", jsonFields(R"({"machine_id":"m\u003c1\u003e"})"),
       R"({"machine_id":"m\u003c1\u003e"})"},
      {"refresh, strict mode after Content-Type",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.UserRefreshTokenWithResponse(ctx, {.XStrictMode = "true"}, SomeRefresh(), kBearer));
       },
       "POST", "/gw/user/refresh_token",
       jsonFields(R"({"email":"e","refresh_token":"r","workspace_id":"w"})", "X-Strict-Mode: true\r\n"),
       R"({"email":"e","refresh_token":"r","workspace_id":"w"})"},
      {"refresh, strict mode unset",
       [](const auto& c, const Ctx& ctx) {
         // An unset parameter leaves out the whole X-Strict-Mode line; it does not send an empty
         // one.
         return Out(c.UserRefreshTokenWithResponse(ctx, {}, SomeRefresh(), kBearer));
       },
       "POST", "/gw/user/refresh_token", jsonFields(R"({"email":"e","refresh_token":"r","workspace_id":"w"})"),
       R"({"email":"e","refresh_token":"r","workspace_id":"w"})"},
      {"refresh with the caller's body and an empty type",
       [](const auto& c, const Ctx& ctx) {
         // The body form passes type and bytes through as given. An empty type still yields a
         // Content-Type line, without a space after the colon, and "raw" goes out although it is
         // not JSON.
         return Out(c.UserRefreshTokenWithBodyWithResponse(ctx, {.XStrictMode = "true"}, "", "raw", kBearer));
       },
       "POST", "/gw/user/refresh_token", "Content-Type:\r\nX-Strict-Mode: true\r\n" + editors + "Content-Length: 3\r\n",
       "raw"},
      {"workspaces info: no body",
       [](const auto& c, const Ctx& ctx) { return Out(c.UserWorkspacesInfoWithResponse(ctx, kBearer)); }, "GET",
       "/gw/user/workspaces_info", editors, ""},
      {"feature check in the caller's order",
       [](const auto& c, const Ctx& ctx) {
         requests_PAM::IsFeatureEnabledRequest b;
         // Deliberately not in alphabetical order, so a sorted list would fail the comparison.
         b.Features = {"b", "a"};
         return Out(c.IsFeatureEnabledWithResponse(ctx, b, kBearer));
       },
       "POST", "/gw/workspace/p/is_feature_enabled", jsonFields(R"({"features":["b","a"]})"),
       R"({"features":["b","a"]})"},
      {"restrictions: no body",
       [](const auto& c, const Ctx& ctx) { return Out(c.GetWorkspaceRestrictionsWithResponse(ctx, kBearer)); }, "GET",
       "/gw/workspace/restrictions", editors, ""},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the previous case's request, so the count below must be one.
    cloud.ClearRequests();
    auto out = c.call(*client, Background());
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_TRUE(out->filled) << "the default answer decodes";
    EXPECT_EQ(out->status, 200);
    auto got = cloud.Requests();
    // Fatal, because got[0] is read next.
    ASSERT_EQ(got.size(), 1u);
    // The whole head is compared, up to the blank line that ends it, so an extra header or a
    // changed order fails too.
    EXPECT_EQ(got[0].Head(), c.method + " " + c.target + " HTTP/1.1\r\nHost: " + Host() + "\r\n" + c.fields + "\r\n");
    EXPECT_EQ(got[0].body, c.body);
  }

  // The raw body form, called on the typed client, sends the same request.
  cloud.ClearRequests();
  // This form gives back the undecoded response, hence the plain status member and no check of a
  // decoded record.
  auto raw = client->UserRefreshTokenWithBody(Background(), {.XStrictMode = "true"}, "", "raw", kBearer);
  ASSERT_TRUE(raw) << raw.error().Text();
  EXPECT_EQ(raw->status, 200);
  auto got = cloud.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Head(), "POST /gw/user/refresh_token HTTP/1.1\r\nHost: " + Host() +
                               "\r\nContent-Type:\r\nX-Strict-Mode: true\r\n" + editors + "Content-Length: 3\r\n\r\n");
  EXPECT_EQ(got[0].body, "raw");
}

// The calls each operation is driven by in the reply tests.
struct Driven {
  std::string name;
  testing::Route route;
  Call call;
};

// Pairs each operation with its route and a call using minimal arguments. No call passes editors,
// so what goes out beyond the builder's headers is the tenant line.
std::vector<Driven> AllSix(const testing::AccountRoutes& r) {
  return {
      {"GetWorkspaceRestrictions", r.GetWorkspaceRestrictions,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetWorkspaceRestrictionsWithResponse(ctx)); }},
      {"IsFeatureEnabled", r.IsFeatureEnabled,
       [](const auto& c, const Ctx& ctx) { return Out(c.IsFeatureEnabledWithResponse(ctx, {})); }},
      {"UserLauncherSignin", r.UserLauncherSignin,
       [](const auto& c, const Ctx& ctx) { return Out(c.UserLauncherSigninWithResponse(ctx, {})); }},
      {"UserRefreshToken", r.UserRefreshToken,
       [](const auto& c, const Ctx& ctx) { return Out(c.UserRefreshTokenWithResponse(ctx, {}, SomeRefresh())); }},
      {"UserWorkspacesInfo", r.UserWorkspacesInfo,
       [](const auto& c, const Ctx& ctx) { return Out(c.UserWorkspacesInfoWithResponse(ctx)); }},
      {"WorkspaceGetKey", r.WorkspaceGetKey,
       [](const auto& c, const Ctx& ctx) { return Out(c.WorkspaceGetKeyWithResponse(ctx, {})); }},
  };
}

// One table fits the six operations because each of them declares a single Default slot: 14
// answers for 6 operations make 84 replies.
TEST_F(PamClientTest, ReplySlots) {
  const auto ops = AllSix(*routes);
  // The code inside the envelope stays 500 while the HTTP status varies between rows; decoding
  // does not compare the two.
  const std::string envelope = EnvelopeJson(500, "E", "service error");
  for (const auto& op : ops) {
    // Each row gives the answer, whether the record is filled, and the error text, empty for none.
    // The content type decides first: a type that does not match leaves the record unset without
    // an error. A bare null counts as filled, while {} fails for its missing status. For "{} x"
    // the syntax error is reported, not the missing key.
    structs::testing::ReplyScenario scenarios[] = {
        {"JSON at 200", Json(200, envelope), true, ""},
        {"JSON at 500", Json(500, envelope), true, ""},
        {"JSON at 201", Json(201, envelope), true, ""},
        {"text", Text(200, envelope), false, ""},
        {"JSON type in capitals", structs::testing::JsonInCapitals(200, envelope), false, ""},
        {"null", Json(200, "null"), true, ""},
        {"not JSON", Json(200, "{\"status\":"), false, "unexpected end of JSON input"},
        {"no status", Json(200, "{}"), false, "key 'status' is required"},
        {"a problem type", Json(400, envelope), true, ""},
        {"a charset", Json(200, envelope), true, ""},
        {"an empty body", Json(200, ""), false, "unexpected end of JSON input"},
        {"text after the value", Json(200, "{} x"), false, "invalid character 'x' after top-level value"},
        {"401 with a complete status", Json(401, EnvelopeJson(401, "UNAUTHORIZED", "no")), true, ""},
        {"401 whose status lacks its message", Json(401, R"({"status":{"error_code":"UNAUTHORIZED","http_code":401}})"),
         false, "key 'message' is required"},
    };
    // Indexes 8 and 9 are the rows "a problem type" and "a charset", counted from 0. A row
    // inserted above them shifts both.
    scenarios[8].answer.headers = {{"Content-Type", "application/problem+json"}};
    scenarios[9].answer.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    structs::testing::RunReplyScenarios<ClientWithResponsesInterface>(*client, op.name, op.route, op.call, scenarios);
  }
}

// The decoded records hold what the service sent: the fake cloud's ready
// answers, a 401 envelope, and a broken workspace entry.
TEST_F(PamClientTest, DecodedReplies) {
  auto signin = client->UserLauncherSigninWithResponse(Background(), {});
  // The tests short-circuit from left to right, so nothing is dereferenced before it is known to
  // exist, and error() is read just when the call failed.
  ASSERT_TRUE(signin && signin->JSONDefault && signin->JSONDefault->Data) << (signin ? "" : signin.error().Text());
  EXPECT_EQ(signin->JSONDefault->Data->Token, "t1");
  EXPECT_EQ(signin->JSONDefault->Data->RefreshToken, "r1");

  auto info = client->UserWorkspacesInfoWithResponse(Background());
  ASSERT_TRUE(info && info->JSONDefault && info->JSONDefault->Data);
  // Refers into info, which must stay alive while data is used.
  const responses_PAM::UserWorkspacesInfo& data = *info->JSONDefault->Data;
  EXPECT_EQ(data.UserId, testing::kAccountUserId);
  EXPECT_EQ(data.CurrentWorkspaceId, std::string(testing::kAccountWorkspaceId));
  ASSERT_EQ(data.Workspaces.size(), 1u);
  EXPECT_EQ(data.Workspaces[0].Role, testing::kAccountWorkspaceRole);

  auto key = client->WorkspaceGetKeyWithResponse(Background(), {});
  ASSERT_TRUE(key && key->JSONDefault && key->JSONDefault->Data);
  EXPECT_EQ(key->JSONDefault->Data->KeyType, "server_generated");
  EXPECT_EQ(key->JSONDefault->Data->Prv, testing::kAccountKeyPrv);

  auto restrictions = client->GetWorkspaceRestrictionsWithResponse(Background());
  ASSERT_TRUE(restrictions && restrictions->JSONDefault && restrictions->JSONDefault->Data);
  // Encoding the decoded record again checks it whole: a field lost in decoding would change the
  // text.
  EXPECT_EQ(*json::MarshalJSON(*restrictions->JSONDefault->Data), testing::RestrictionsJson());

  requests_PAM::IsFeatureEnabledRequest asked;
  asked.Features = {"browsers:quick", "browsers:local"};
  auto features = client->IsFeatureEnabledWithResponse(Background(), asked);
  ASSERT_TRUE(features && features->JSONDefault && features->JSONDefault->Data);
  // The default answer reports both requested names as enabled.
  EXPECT_EQ(features->JSONDefault->Data->Features,
            (json::Map<bool>{{"browsers:local", true}, {"browsers:quick", true}}));

  // The route keeps this answer from here on, so the default sign-in had to be checked first.
  routes->UserLauncherSignin.Reply(Json(401, EnvelopeJson(401, "UNAUTHORIZED", "bad token")));
  auto denied = client->UserLauncherSigninWithResponse(Background(), {});
  // An HTTP 401 is not an error of the call. The result holds a reply, and the caller learns of
  // the refusal from StatusCode() and the decoded status.
  ASSERT_TRUE(denied && denied->JSONDefault);
  EXPECT_EQ(denied->StatusCode(), 401);
  EXPECT_EQ(denied->JSONDefault->Status.ErrorCode, "UNAUTHORIZED");
  EXPECT_FALSE(denied->JSONDefault->Data);
  // The reply keeps the raw bytes next to the decoded record.
  EXPECT_EQ(denied->Body, EnvelopeJson(401, "UNAUTHORIZED", "bad token"));

  // The two literals join into one JSON object whose single workspace entry has no workspace_id.
  // That one nested gap fails the whole call, even at 200, and no partial record comes back.
  routes->UserWorkspacesInfo.Reply(
      Json(200, EnvelopeJson(200, "", "",
                             R"({"created_at":"2024-01-02T03:04:05Z","is_had_2fa":false,"total_count":1,"user_id":"u",)"
                             R"("workspaces":[{"mfa_enabled":false,"name":"n","plan_name":"p","role":"owner"}]})")));
  auto broken = client->UserWorkspacesInfoWithResponse(Background());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(), "key 'workspace_id' is required");
}

// An ended Ctx sends nothing; a dot path segment cannot occur (no path
// parameters), and a header value the doer refuses sends nothing either.
TEST_F(PamClientTest, RefusedBeforeSending) {
  auto [ctx, cancel] = WithCancel(Background());
  // Cancelled before the first call, so the six operations below have to notice it without
  // contacting the cloud.
  cancel();
  for (const auto& op : AllSix(*routes)) {
    auto out = op.call(*client, ctx);
    ASSERT_FALSE(out) << op.name;
    EXPECT_TRUE(Is(out.error(), Canceled)) << op.name << ": " << out.error().Text();
  }
  // The value contains a line break that would begin another header on the wire. The whole call
  // fails; the value is not cut or escaped.
  auto bad = client->UserRefreshTokenWithResponse(Background(), {.XStrictMode = "true\r\nX-Evil: 1"}, SomeRefresh());
  ASSERT_FALSE(bad);
  // Covers all seven calls of this test; the fixture's cloud is new, so nothing needed clearing.
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

}  // namespace
}  // namespace tessaro::gen::pamapi

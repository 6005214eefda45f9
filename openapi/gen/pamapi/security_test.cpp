// The account service's user security, token, settings, workspace and
// billing operations against the fake cloud: what goes on the wire, byte
// for byte, and which reply each answer gives.
#include <gtest/gtest.h>

#include "openapi/gen/pamapi/client.h"
#include "openapi/gen/structs/client_cases_test_support.h"
#include "testing/fake_cloud/account.h"

namespace tessaro::gen::pamapi {
namespace {

using structs::testing::AuthEditor;
using structs::testing::Out;
using structs::testing::ReplyScenario;
using structs::testing::SlotReplyOp;
using structs::testing::WireCase;
using testing::EnvelopeJson;
using testing::Json;
using testing::Route;

// Current() parses this text and WireForms spells the same UUID out in its expected body, so a
// change here has to be made in both places.
constexpr std::string_view kWorkspaceId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// One route per operation, each answering 200 with a complete reply.
struct SecurityRoutes {
  // The names stand in the order of the designated initialisers in InstallSecurityRoutes; C++
  // rejects designators out of declaration order, so a new route goes into the same position in
  // both. The handles are kept because tests change a route's reply after the client has started.
  Route Add2FADevice, Get2FADevices, GetBackupCodes, GetUnibeeAccountDetailsByInvoiceId, Revoke2FADevice,
      SetUserSettings, Setup2FA, UnibeeRegisterUser, UserDisable2FA, UserEnable2FA, UserGetBillingUrl,
      UserGetMigrationBillingUrl, UserRevokeTokens, UserSetCurrentWorkspace, UserSettings, UserSync2FA, UserTokensList,
      UserWorkspaces, Verify2FAOTP;
};

// Registers each operation under base and returns the handles. The fixture hands this function to
// Start, and the paths expected in WireForms show the base as "/gw".
SecurityRoutes InstallSecurityRoutes(testing::FakeCloud& cloud, std::string_view base) {
  // Joins base and path into the address to match, and gives back the route with its 200 JSON
  // reply already set, ready to be stored in the struct.
  auto on = [&](std::string_view method, std::string_view path, std::string body) {
    return cloud.On(method, std::string(base) + std::string(path)).Reply(Json(200, std::move(body)));
  };
  // Wraps a JSON text as the data of a successful envelope. The two empty arguments are the error
  // code and the message, which the refused replies further down fill in, as in EnvelopeJson(400,
  // "BAD_CODE", "wrong code").
  auto data = [](std::string d) { return EnvelopeJson(200, "", "", std::move(d)); };
  // An envelope without data, shared by the operations whose reply carries a status only.
  const std::string qvx = EnvelopeJson(200);
  const std::string billing = data(R"({"url":"https://billing.example.com/p/1"})");
  // Settings are registered twice on one path, GET to read and POST to write, so the method alone
  // tells them apart. The token list is the odd one out: its tokens sit at the top level with no
  // envelope around them, which is why tests read it through JSON200 without a Data step.
  return {
      .Add2FADevice = on("POST", "/user/add_2fa_device", qvx),
      .Get2FADevices = on("GET", "/user/get_2fa_devices", data(R"({"devices":[{"id":"d1","name":"Phone"}]})")),
      .GetBackupCodes = on("GET", "/user/backup_codes", data(R"({"backup_codes":["1111","2222"]})")),
      .GetUnibeeAccountDetailsByInvoiceId =
          on("GET", "/user/unibee_account_details_by_invoice_id", data(R"({"email":"ana@example.com","user_id":7})")),
      .Revoke2FADevice = on("POST", "/user/revoke_2fa_device", qvx),
      .SetUserSettings = on("POST", "/user/settings", qvx),
      .Setup2FA = on("POST", "/user/setup_2fa", data(R"({"device_id":"d1","otp_url_bytes":"otpauth://totp/a"})")),
      .UnibeeRegisterUser = on("POST", "/user/unibee_register_user", qvx),
      .UserDisable2FA = on("POST", "/user/disable_2fa", qvx),
      .UserEnable2FA = on("POST", "/user/enable_2fa", data(R"({"backup_codes":["3333"]})")),
      .UserGetBillingUrl = on("GET", "/user/get_billing_url", billing),
      .UserGetMigrationBillingUrl = on("GET", "/user/migration/get_billing_url", billing),
      .UserRevokeTokens = on("POST", "/user/revoke_tokens", qvx),
      .UserSetCurrentWorkspace = on("POST", "/user/current_workspace", qvx),
      .UserSettings = on("GET", "/user/settings", data(R"({"language":"en"})")),
      .UserSync2FA = on("POST", "/user/sync_2fa", qvx),
      .UserTokensList = on("GET", "/user/tokens_list", R"({"tokens":[{"expired_at":"soon","token":"t1"}]})"),
      .UserWorkspaces = on("GET", "/user/workspaces",
                           data(R"({"total_count":1,"workspaces":[{"mfa_enabled":false,"name":"n","role":"owner",)"
                                R"("workspace_id":"w"}]})")),
      .Verify2FAOTP = on("POST", "/user/verify_2fa_otp", testing::SigninJson({.token = "t1", .refreshToken = "r1"})),
  };
}

using C = ClientWithResponses;
using Case = WireCase<C>;

// GoogleTest builds a new fixture for each TEST_F, so a reply swapped in one test does not reach
// the next one.
class PamSecurityTest : public structs::testing::ClientTest<C, SecurityRoutes> {
 protected:
  // Start takes the route installer and the client factory; the tests rely on it having filled
  // cloud, client and routes before their bodies run.
  void SetUp() override { Start(InstallSecurityRoutes, NewClientWithResponses); }
};

// The parse result is dereferenced without a check, so kWorkspaceId must stay a valid UUID.
requests_PAM::SetCurrentWorkspace Current() { return {.WorkspaceId = *json::Uuid::Parse(kWorkspaceId)}; }

// IsAutomation is set to false on purpose: a set false is written as "is_automation":false, while
// a request with nothing set encodes as "{}". The WireForms cases cover both.
requests_PAM::RevokeTokenRequest Revoke() { return {.IsAutomation = false, .Token = "t1"}; }

// Traffic is set to zero so that the expected body can show "traffic":0, a zero that is written
// and not dropped.
unibee_structs::UnibeeRegisterUserRequest Registration() {
  unibee_structs::UnibeeRegisterUserRequest r;
  r.Email = "ana@example.com";
  r.Password = "pw";
  r.Traffic = 0;
  return r;
}

// The exact encoding of Revoke(), key order included; a change to either needs the same change in
// the other.
const std::string kRevoke = R"({"is_automation":false,"token":"t1"})";
// One whole header line with its CRLF, because it is spliced into the raw header text that a case
// expects.
const std::string kStrict = "X-Strict-Mode: true\r\n";

// Each case gives a name, the call, then the method, target and body the service must receive. An
// optional sixth value spells out the header fields where a case needs its own. Every call passes
// AuthEditor, so the editor's fields are part of what is expected.
TEST_F(PamSecurityTest, WireForms) {
  // Lives outside the table because the write-settings case captures it by reference; it must
  // outlast RunWireCases, which is when that call is made.
  const structs::Settings settings{.Custom = json::List<structs::Setting>{{.Key = "theme", .Value = "dark"}},
                                   .Language = "en"};
  const Case cases[] = {
      {"add a device",
       [](const C& c, const Ctx& ctx) {
         return Out(c.Add2FADeviceWithResponse(ctx, {.DeviceId = "d1", .TotpCode = "123456"}, {AuthEditor()}));
       },
       "POST", "/gw/user/add_2fa_device", R"({"device_id":"d1","totp_code":"123456"})"},
      {"devices", [](const C& c, const Ctx& ctx) { return Out(c.Get2FADevicesWithResponse(ctx, {AuthEditor()})); },
       "GET", "/gw/user/get_2fa_devices", ""},
      {"backup codes",
       [](const C& c, const Ctx& ctx) { return Out(c.GetBackupCodesWithResponse(ctx, {AuthEditor()})); }, "GET",
       "/gw/user/backup_codes", ""},
      {"revoke a device",
       [](const C& c, const Ctx& ctx) {
         return Out(c.Revoke2FADeviceWithResponse(ctx, {.DeviceId = "d1"}, {AuthEditor()}));
       },
       "POST", "/gw/user/revoke_2fa_device", R"({"device_id":"d1"})"},
      {"set up a device",
       [](const C& c, const Ctx& ctx) {
         return Out(c.Setup2FAWithResponse(ctx, {.DeviceName = "Phone"}, {AuthEditor()}));
       },
       "POST", "/gw/user/setup_2fa", R"({"device_name":"Phone"})"},
      {"disable: a POST without a body or its type",
       [](const C& c, const Ctx& ctx) { return Out(c.UserDisable2FAWithResponse(ctx, {AuthEditor()})); }, "POST",
       "/gw/user/disable_2fa", "", std::string(structs::testing::kEditorFields) + "Content-Length: 0\r\n"},
      {"enable",
       [](const C& c, const Ctx& ctx) {
         return Out(c.UserEnable2FAWithResponse(ctx, {.DeviceId = "d1", .TotpCode = "654321"}, {AuthEditor()}));
       },
       "POST", "/gw/user/enable_2fa", R"({"device_id":"d1","totp_code":"654321"})"},
      {"sync, false written",
       [](const C& c, const Ctx& ctx) {
         return Out(c.UserSync2FAWithResponse(ctx, {.Enabled = false}, {AuthEditor()}));
       },
       "POST", "/gw/user/sync_2fa", R"({"enabled":false})"},
      {"verify a backup code",
       [](const C& c, const Ctx& ctx) {
         // A backup code travels in the same totp_code key as an ordinary code, and is_backup
         // tells the two apart.
         return Out(c.Verify2FAOTPWithResponse(ctx, {.IsBackup = true, .TempToken = "tt", .TotpCode = "1111"},
                                               {AuthEditor()}));
       },
       "POST", "/gw/user/verify_2fa_otp", R"({"is_backup":true,"temp_token":"tt","totp_code":"1111"})"},
      {"token list", [](const C& c, const Ctx& ctx) { return Out(c.UserTokensListWithResponse(ctx, {AuthEditor()})); },
       "GET", "/gw/user/tokens_list", ""},
      {"revoke tokens, strict mode unset",
       [](const C& c, const Ctx& ctx) {
         // Empty parameters leave XStrictMode unset. The case lists no header text of its own,
         // whereas the next one has to add kStrict.
         return Out(c.UserRevokeTokensWithResponse(ctx, {}, Revoke(), {AuthEditor()}));
       },
       "POST", "/gw/user/revoke_tokens", kRevoke},
      {"revoke tokens, strict mode once, after Content-Type",
       [](const C& c, const Ctx& ctx) {
         // The parameter's text goes out as the header value unchanged. The header line is an
         // addition to the fields expected for this body, and the body itself stays kRevoke.
         return Out(c.UserRevokeTokensWithResponse(ctx, {.XStrictMode = "true"}, Revoke(), {AuthEditor()}));
       },
       "POST", "/gw/user/revoke_tokens", kRevoke, structs::testing::Fields(kRevoke, kStrict)},
      {"revoke tokens, nothing set",
       [](const C& c, const Ctx& ctx) { return Out(c.UserRevokeTokensWithResponse(ctx, {}, {}, {AuthEditor()})); },
       "POST", "/gw/user/revoke_tokens", "{}"},
      {"revoke tokens with the caller's body and type",
       [](const C& c, const Ctx& ctx) {
         // This variant sends the given bytes as they are: "raw" is not quoted as JSON, the type
         // is the caller's text/plain, and the length is 3. The expected text also fixes the
         // order: Content-Type, the strict header, the editor's fields, Content-Length.
         return Out(
             c.UserRevokeTokensWithBodyWithResponse(ctx, {.XStrictMode = "true"}, "text/plain", "raw", {AuthEditor()}));
       },
       "POST", "/gw/user/revoke_tokens", "raw",
       "Content-Type: text/plain\r\n" + kStrict + std::string(structs::testing::kEditorFields) +
           "Content-Length: 3\r\n"},
      {"read settings", [](const C& c, const Ctx& ctx) { return Out(c.UserSettingsWithResponse(ctx, {AuthEditor()})); },
       "GET", "/gw/user/settings", ""},
      {"write settings: the same path, the record as the body",
       [&](const C& c, const Ctx& ctx) { return Out(c.SetUserSettingsWithResponse(ctx, settings, {AuthEditor()})); },
       "POST", "/gw/user/settings", R"({"custom":[{"key":"theme","value":"dark"}],"language":"en"})"},
      {"current workspace as UUID text",
       [](const C& c, const Ctx& ctx) {
         // The typed UUID is written back as lower-case hyphenated text, so the body repeats
         // kWorkspaceId exactly.
         return Out(c.UserSetCurrentWorkspaceWithResponse(ctx, Current(), {AuthEditor()}));
       },
       "POST", "/gw/user/current_workspace", R"({"workspace_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"},
      {"workspaces", [](const C& c, const Ctx& ctx) { return Out(c.UserWorkspacesWithResponse(ctx, {AuthEditor()})); },
       "GET", "/gw/user/workspaces", ""},
      {"billing page",
       [](const C& c, const Ctx& ctx) { return Out(c.UserGetBillingUrlWithResponse(ctx, {AuthEditor()})); }, "GET",
       "/gw/user/get_billing_url", ""},
      {"migration billing page: the user escaped",
       [](const C& c, const Ctx& ctx) {
         // Query values are form-encoded: in "a b&c" the space becomes + and the ampersand %26,
         // giving a+b%26c. Left bare, the ampersand would end the value and begin another
         // parameter.
         return Out(c.UserGetMigrationBillingUrlWithResponse(ctx, {.UserId = "a b&c"}, {AuthEditor()}));
       },
       "GET", "/gw/user/migration/get_billing_url?user_id=a+b%26c", ""},
      {"migration billing page: an empty user is sent",
       [](const C& c, const Ctx& ctx) {
         // An unset UserId is an empty string, and the key still goes out as "user_id=" instead of
         // being left off the address.
         return Out(c.UserGetMigrationBillingUrlWithResponse(ctx, {}, {AuthEditor()}));
       },
       "GET", "/gw/user/migration/get_billing_url?user_id=", ""},
      {"billing account by invoice",
       [](const C& c, const Ctx& ctx) {
         // The slash in "in_1/2" becomes %2F and the underscore stays as it is, giving in_1%2F2.
         return Out(c.GetUnibeeAccountDetailsByInvoiceIdWithResponse(ctx, {.InvoiceId = "in_1/2"}, {AuthEditor()}));
       },
       "GET", "/gw/user/unibee_account_details_by_invoice_id?invoice_id=in_1%2F2", ""},
      {"billing account by an empty invoice",
       [](const C& c, const Ctx& ctx) {
         // The invoice follows the same rule as the user above: the key is kept with nothing after
         // the equals sign.
         return Out(c.GetUnibeeAccountDetailsByInvoiceIdWithResponse(ctx, {}, {AuthEditor()}));
       },
       "GET", "/gw/user/unibee_account_details_by_invoice_id?invoice_id=", ""},
      {"billing registration",
       [](const C& c, const Ctx& ctx) {
         return Out(c.UnibeeRegisterUserWithResponse(ctx, Registration(), {AuthEditor()}));
       },
       "POST", "/gw/user/unibee_register_user", R"({"email":"ana@example.com","password":"pw","traffic":0})"},
  };
  // The cases are sent through the client and checked against what the fake cloud received, so
  // both are passed in.
  structs::testing::RunWireCases<C>(cloud, *client, cases);
}

// One row per route of SecurityRoutes, each with the smallest call that reaches it and no request
// editors. The number after the route is 0 for operations whose record is read from JSONDefault,
// and 200 for the token list, whose record is read from JSON200. The row names serve as keys for
// CallOf in ReplySlots, so renaming a row means renaming it there too.
std::vector<SlotReplyOp<C>> AllNineteen(const SecurityRoutes& r) {
  return {
      {"Add2FADevice", r.Add2FADevice, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.Add2FADeviceWithResponse(ctx, {})); }},
      {"Get2FADevices", r.Get2FADevices, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.Get2FADevicesWithResponse(ctx)); }},
      {"GetBackupCodes", r.GetBackupCodes, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.GetBackupCodesWithResponse(ctx)); }},
      {"GetUnibeeAccountDetailsByInvoiceId", r.GetUnibeeAccountDetailsByInvoiceId, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.GetUnibeeAccountDetailsByInvoiceIdWithResponse(ctx, {})); }},
      {"Revoke2FADevice", r.Revoke2FADevice, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.Revoke2FADeviceWithResponse(ctx, {})); }},
      {"SetUserSettings", r.SetUserSettings, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.SetUserSettingsWithResponse(ctx, {})); }},
      {"Setup2FA", r.Setup2FA, 0, [](const C& c, const Ctx& ctx) { return Out(c.Setup2FAWithResponse(ctx, {})); }},
      {"UnibeeRegisterUser", r.UnibeeRegisterUser, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.UnibeeRegisterUserWithResponse(ctx, {})); }},
      {"UserDisable2FA", r.UserDisable2FA, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.UserDisable2FAWithResponse(ctx)); }},
      {"UserEnable2FA", r.UserEnable2FA, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.UserEnable2FAWithResponse(ctx, {})); }},
      {"UserGetBillingUrl", r.UserGetBillingUrl, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.UserGetBillingUrlWithResponse(ctx)); }},
      {"UserGetMigrationBillingUrl", r.UserGetMigrationBillingUrl, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.UserGetMigrationBillingUrlWithResponse(ctx, {})); }},
      {"UserRevokeTokens", r.UserRevokeTokens, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.UserRevokeTokensWithResponse(ctx, {}, {})); }},
      {"UserSetCurrentWorkspace", r.UserSetCurrentWorkspace, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.UserSetCurrentWorkspaceWithResponse(ctx, Current())); }},
      {"UserSettings", r.UserSettings, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.UserSettingsWithResponse(ctx)); }},
      {"UserSync2FA", r.UserSync2FA, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.UserSync2FAWithResponse(ctx, {})); }},
      {"UserTokensList", r.UserTokensList, 200,
       [](const C& c, const Ctx& ctx) { return Out(c.UserTokensListWithResponse(ctx)); }, false},
      {"UserWorkspaces", r.UserWorkspaces, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.UserWorkspacesWithResponse(ctx)); }},
      {"Verify2FAOTP", r.Verify2FAOTP, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.Verify2FAOTPWithResponse(ctx, {})); }},
  };
}

// Runs the shared reply checks over every operation first, then adds replies particular to one
// operation from each group: the token list, which fills its record on 200 only, and Add2FADevice,
// which fills it on other statuses as well.
TEST_F(PamSecurityTest, ReplySlots) {
  // Kept in a variable because the shared run and both CallOf lookups below read the same rows.
  const auto ops = AllNineteen(*routes);
  structs::testing::RunSlotReplies<C>(*client, ops);

  const std::string denied = EnvelopeJson(401, "UNAUTHORIZED", "no");
  // The flag after each reply says whether a decoded record is expected. The plain-text row
  // carries a body that would be a valid token list, so its content type is what keeps it from
  // being decoded.
  const ReplyScenario tokens[] = {
      {"401 JSON: no record, the body kept", Json(401, denied), false, ""},
      {"200 {}: a record without a list", Json(200, "{}"), true, ""},
      {"200 as plain text", testing::Text(200, R"({"tokens":[]})"), false, ""},
  };
  // CallOf picks the call out of the table by its name, so the scenario sends the same request as
  // the shared run did.
  structs::testing::RunReplyScenarios<C>(*client, "UserTokensList", routes->UserTokensList,
                                         structs::testing::CallOf<C>(ops, "UserTokensList"), tokens);
  // An error status still yields a record here, unlike the 401 of the token list, because this
  // operation's record does not depend on the status.
  const ReplyScenario refused[] = {
      {"400 JSON fills the reply", Json(400, EnvelopeJson(400, "BAD_CODE", "wrong code")), true, ""},
  };
  structs::testing::RunReplyScenarios<C>(*client, "Add2FADevice", routes->Add2FADevice,
                                         structs::testing::CallOf<C>(ops, "Add2FADevice"), refused);
}

// The decoded records hold what the service sent.
TEST_F(PamSecurityTest, DecodedReplies) {
  // Each ASSERT_TRUE walks the chain from the call's result to the record to its data before
  // anything is dereferenced. A failed ASSERT returns from the test, so the lines below it never
  // read through an empty step.
  auto setup = client->Setup2FAWithResponse(Background(), {.DeviceName = "Phone"});
  ASSERT_TRUE(setup && setup->JSONDefault && setup->JSONDefault->Data);
  // A reference into setup's reply, valid as long as setup is.
  const responses_PAM::UserSetup2FA& device = *setup->JSONDefault->Data;
  EXPECT_EQ(device.DeviceId, "d1");
  EXPECT_EQ(device.OtpUrlBytes, "otpauth://totp/a");

  auto codes = client->GetBackupCodesWithResponse(Background());
  ASSERT_TRUE(codes && codes->JSONDefault && codes->JSONDefault->Data);
  EXPECT_EQ(codes->JSONDefault->Data->BackupCodes, (json::List<std::string>{"1111", "2222"}));

  // An empty request is enough, since the route answers the same whatever the body holds. Its code
  // "3333" differs from the codes of the backup route, so a mix-up of the two replies would show.
  auto enabled = client->UserEnable2FAWithResponse(Background(), {});
  ASSERT_TRUE(enabled && enabled->JSONDefault && enabled->JSONDefault->Data);
  EXPECT_EQ(enabled->JSONDefault->Data->BackupCodes, (json::List<std::string>{"3333"}));

  auto devices = client->Get2FADevicesWithResponse(Background());
  ASSERT_TRUE(devices && devices->JSONDefault && devices->JSONDefault->Data);
  ASSERT_EQ(devices->JSONDefault->Data->Devices.size(), 1u);
  EXPECT_EQ(devices->JSONDefault->Data->Devices[0].Name, "Phone");

  auto verified = client->Verify2FAOTPWithResponse(Background(), {});
  ASSERT_TRUE(verified && verified->JSONDefault && verified->JSONDefault->Data);
  EXPECT_EQ(verified->JSONDefault->Data->RefreshToken, "r1");

  // The list has no Data step, and Tokens is itself optional, so it is checked before it is
  // indexed.
  auto tokens = client->UserTokensListWithResponse(Background());
  ASSERT_TRUE(tokens && tokens->JSON200 && tokens->JSON200->Tokens);
  EXPECT_EQ((*tokens->JSON200->Tokens)[0].Token, "t1");

  auto settings = client->UserSettingsWithResponse(Background());
  ASSERT_TRUE(settings && settings->JSONDefault && settings->JSONDefault->Data);
  EXPECT_EQ(settings->JSONDefault->Data->Language, "en");

  auto workspaces = client->UserWorkspacesWithResponse(Background());
  ASSERT_TRUE(workspaces && workspaces->JSONDefault && workspaces->JSONDefault->Data);
  EXPECT_EQ(workspaces->JSONDefault->Data->Workspaces.at(0).Role, "owner");

  // Both billing routes answer with the same URL, so this checks the decoding only; which address
  // is asked for is covered in WireForms.
  auto billing = client->UserGetMigrationBillingUrlWithResponse(Background(), {.UserId = "u1"});
  ASSERT_TRUE(billing && billing->JSONDefault && billing->JSONDefault->Data);
  EXPECT_EQ(billing->JSONDefault->Data->Url, "https://billing.example.com/p/1");

  auto account = client->GetUnibeeAccountDetailsByInvoiceIdWithResponse(Background(), {.InvoiceId = "i"});
  ASSERT_TRUE(account && account->JSONDefault && account->JSONDefault->Data);
  EXPECT_EQ(account->JSONDefault->Data->UserId, 7);

  // Two reply shapes of the token list.
  routes->UserTokensList.Reply(Json(200, "{}"));
  // The route now answers "{}". A missing tokens key leaves the list unset and does not fail the
  // call, so a caller has to check Tokens even after a 200.
  auto none = client->UserTokensListWithResponse(Background());
  ASSERT_TRUE(none && none->JSON200);
  EXPECT_FALSE(none->JSON200->Tokens);
  // Kept in a variable so that the body can be compared with exactly what was sent.
  const std::string denied = EnvelopeJson(401, "UNAUTHORIZED", "no");
  routes->UserTokensList.Reply(Json(401, denied));
  auto refused = client->UserTokensListWithResponse(Background());
  // A refusal by the service is not a failed call: the result holds a reply, JSON200 is empty, and
  // the status and raw body are what the caller has left to read.
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->JSON200);
  EXPECT_EQ(refused->StatusCode(), 401);
  EXPECT_EQ(refused->Body, denied);

  // With this operation the 400 envelope is decoded, so the error code can be read from the
  // record's Status instead of from the raw body.
  routes->Add2FADevice.Reply(Json(400, EnvelopeJson(400, "BAD_CODE", "wrong code")));
  auto added = client->Add2FADeviceWithResponse(Background(), {});
  ASSERT_TRUE(added && added->JSONDefault);
  EXPECT_EQ(added->StatusCode(), 400);
  EXPECT_EQ(added->JSONDefault->Status.ErrorCode, "BAD_CODE");

  // The envelope is sound, but its data lacks device_id, which this record requires.
  routes->Setup2FA.Reply(Json(200, EnvelopeJson(200, "", "", "{}")));
  auto broken = client->Setup2FAWithResponse(Background(), {});
  // Here the call itself fails although the HTTP status was 200: a body that cannot be decoded
  // becomes an error and not a reply with an empty record. Compare the token list, where the
  // missing key is allowed.
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(), "key 'device_id' is required");
}

// Each reply wrapper of the client is its own type beside the record of
// the same name, and the status-gated list has JSON200 only.
TEST(PamSecurityShapes, NamesStayApart) {
  // Unqualified, the name means the reply wrapper of this namespace; the record needs the
  // responses_PAM prefix. The two could be swapped by accident, which these checks turn into a
  // compile error.
  static_assert(!std::is_same_v<GetBackupCodesResponse, responses_PAM::GetBackupCodesResponse>);
  static_assert(!std::is_same_v<UserEnable2FAResponse, responses_PAM::UserEnable2FAResponse>);
  // The wrapper points at the record that shares its name, so an unqualified name inside the
  // wrapper would refer to the wrong type. decltype reads the member's type without needing an
  // object.
  static_assert(
      std::is_same_v<decltype(UserEnable2FAResponse::JSONDefault)::element_type, responses_PAM::UserEnable2FAResponse>);
  static_assert(
      std::is_same_v<decltype(UserTokensListResponse::JSON200)::element_type, responses_PAM::TokenListResponse>);
  // The checks above are settled by the compiler, so nothing is left to run; this only records a
  // success.
  SUCCEED();
}

// A failed send names the address without its query, and a header value
// the doer refuses sends nothing.
TEST(PamSecurityErrors, RefusedAndRedacted) {
  // Creating a client does not need a listening server, so this succeeds; the send below is what
  // fails, as nothing is expected to listen on port 1 of the local host.
  auto c = NewClient("http://127.0.0.1:1/gw");
  ASSERT_TRUE(c) << c.error().Text();
  // The user goes into the query string, the part of the address that must stay out of the error
  // text.
  auto sent = (*c)->UserGetMigrationBillingUrl(Background(), {.UserId = "s3cr3t"});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Text().find("s3cr3t"), std::string::npos) << sent.error().Text();

  // This half needs a running server: with one that could be reached, a request count of zero
  // shows that nothing was sent, and not merely that the connection failed.
  testing::FakeCloud cloud;
  ASSERT_TRUE(cloud.Start());
  // No routes are installed, because no request is meant to arrive.
  auto pam = NewClient(cloud.URL() + "/gw");
  ASSERT_TRUE(pam);
  // The CRLF inside the value would end the strict header and make "X-Evil: 1" a header line of
  // its own, so the whole call has to be refused.
  auto bad = (*pam)->UserRevokeTokens(Background(), {.XStrictMode = "true\r\nX-Evil: 1"}, Revoke());
  ASSERT_FALSE(bad);
  // Checked after the error, since an error alone could also come from a request that had already
  // gone out.
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

}  // namespace
}  // namespace tessaro::gen::pamapi

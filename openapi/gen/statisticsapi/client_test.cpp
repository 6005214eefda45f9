// Every usage statistics event against the fake cloud: what goes on the
// wire, byte for byte, and what each answer gives.
#include "openapi/gen/statisticsapi/client.h"

#include <gtest/gtest.h>

#include "openapi/gen/structs/client_cases_test_support.h"
#include "testing/fake_cloud/statistics.h"

namespace tessaro::gen::statisticsapi {
namespace {

using structs::testing::AuthEditor;
using structs::testing::Out;
using testing::EnvelopeJson;
using testing::Json;

// The base supplies cloud, routes and client. gtest builds a new fixture for each TEST_F, so an
// answer scripted on a route in one test does not carry over to the next.
class StatsClientTest : public structs::testing::ClientTest<ClientWithResponses, testing::StatisticsRoutes> {
 protected:
  // The base path is left at its default "/gw", which is why the expected targets below begin with
  // it. Start uses ASSERTs, and gtest skips the test body after a fatal failure in SetUp, so no
  // test dereferences an empty client.
  void SetUp() override { Start(testing::InstallStatisticsRoutes, NewClientWithResponses); }
};

// No case sets the fields member, so the expected header lines are derived from the body:
// Content-Type and Content-Length when there is one, only the two editors' lines when it is empty.
TEST_F(StatsClientTest, WireForms) {
  // Each call runs twice, first live and then on a cancelled Ctx, so a lambda must be repeatable.
  // Each also has to pass AuthEditor(), because the expected head contains the Authorization line
  // after the client's own TenantID.
  const std::vector<structs::testing::WireCase<ClientWithResponses>> cases = {
      {"bookmarks copied",
       [](const auto& c, const Ctx& ctx) {
         // ErrMsg is left unset here, so its key is missing from the body altogether.
         return Out(c.BookmarksCopyWithResponse(ctx, {.BrowserType = "verdin", .IsSuccess = true}, {AuthEditor()}));
       },
       "POST", "/gw/bookmarks_copy", R"({"browser_type":"verdin","is_success":true})"},
      {"bookmarks copy failed: the error between the two",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.BookmarksCopyWithResponse(ctx, {.BrowserType = "verdin", .ErrMsg = "e", .IsSuccess = false},
                                                {AuthEditor()}));
       },
       "POST", "/gw/bookmarks_copy", R"({"browser_type":"verdin","err_msg":"e","is_success":false})"},
      {"bookmarks exported, empty texts written",
       [](const auto& c, const Ctx& ctx) {
         // An ErrMsg holding "" counts as present and is written, unlike an unset one. BrowserType
         // is unset too, yet goes out as "" without an error although its row is marked Required.
         return Out(c.BookmarksExportWithResponse(ctx, {.ErrMsg = "", .IsSuccess = false}, {AuthEditor()}));
       },
       "POST", "/gw/bookmarks_export", R"({"browser_type":"","err_msg":"","is_success":false})"},
      {"bookmarks imported: storage type always sent",
       [](const auto& c, const Ctx& ctx) {
         // The operation "o" reaches the wire unchanged: writing does not check the value against
         // a fixed list.
         return Out(c.BookmarksImportWithResponse(ctx, {.BrowserType = "verdin", .IsSuccess = true, .Operation = "o"},
                                                  {AuthEditor()}));
       },
       "POST", "/gw/bookmarks_import",
       R"({"browser_type":"verdin","is_success":true,"operation":"o","storage_type":""})"},
      {"cookies exported",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.CookieExportWithResponse(
             ctx,
             {.BrowserType = "tarsier", .ErrMsg = "disk <full>", .IsLocal = true, .OsType = "linux", .ProfileId = "p"},
             {AuthEditor()}));
       },
       "POST", "/gw/cookie_export",
       R"({"browser_type":"tarsier","err_msg":"disk \u003cfull\u003e","is_local":true,"is_success":false,)"
       R"("os_type":"linux","profile_id":"p"})"},
      {"cookies imported: the query in name order",
       [](const auto& c, const Ctx& ctx) {
         // ParamTable lists profile_id first, but the target starts with browser_type, so the
         // order of the table does not decide the order of the query.
         return Out(c.CookieImportWithResponse(
             ctx, {.ProfileId = "p", .OsType = "linux", .BrowserType = "verdin", .IsLocal = true}, {AuthEditor()}));
       },
       "GET", "/gw/cookie_import?browser_type=verdin&is_local=true&os_type=linux&profile_id=p", ""},
      {"extension imported",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.ExtensionImportWithResponse(
             ctx, {.BrowserType = "verdin", .IsSuccess = true, .Name = "Ad & Block", .StorageType = "cloud"},
             {AuthEditor()}));
       },
       "POST", "/gw/extension_import",
       R"({"browser_type":"verdin","is_success":true,"name":"Ad \u0026 Block","storage_type":"cloud"})"},
      {"profile exported",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.ProfileExportEventWithResponse(ctx, {.IsError = true}, {AuthEditor()}));
       },
       "POST", "/gw/profile_export", R"({"is_error":true})"},
      {"profile imported",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.ProfileImportEventWithResponse(ctx, {.IsError = false, .IsLocal = true}, {AuthEditor()}));
       },
       "POST", "/gw/profile_import", R"({"is_error":false,"is_local":true})"},
      {"profile started, empty texts still sent",
       [](const auto& c, const Ctx& ctx) {
         // A space turns into + and & into %26. Left as it is, the & would end the value after "a
         // b" and start another parameter.
         return Out(c.StartProfileWithResponse(ctx, {.ProfileId = "a b&c"}, {AuthEditor()}));
       },
       "GET", "/gw/start_profile?browser_type=&is_local=false&os_type=&profile_id=a+b%26c", ""},
      {"profile stopped after 1.5 s",
       [](const auto& c, const Ctx& ctx) {
         // Lifetime is the last row of its table, yet lifetime sorts between is_local and os_type.
         return Out(c.StopProfileWithResponse(
             ctx,
             {.ProfileId = "p", .OsType = "linux_amd64", .BrowserType = "verdin", .IsLocal = false, .Lifetime = 1500},
             {AuthEditor()}));
       },
       "GET", "/gw/stop_profile?browser_type=verdin&is_local=false&lifetime=1500&os_type=linux_amd64&profile_id=p", ""},
      {"profile stopped, a negative lifetime in decimal",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.StopProfileWithResponse(ctx, {.ProfileId = "p", .Lifetime = -1}, {AuthEditor()}));
       },
       "GET", "/gw/stop_profile?browser_type=&is_local=false&lifetime=-1&os_type=&profile_id=p", ""},
      {"an event with the caller's body",
       [](const auto& c, const Ctx& ctx) {
         // The number 1 could not come from the typed record, whose IsError is a bool, so this
         // shows that the caller's text is sent as given. The content type must be
         // application/json to match the derived header lines.
         return Out(
             c.ProfileExportEventWithBodyWithResponse(ctx, "application/json", R"({"is_error":1})", {AuthEditor()}));
       },
       "POST", "/gw/profile_export", R"({"is_error":1})"},
  };
  // The template argument is spelled out because C cannot be deduced from a vector passed where a
  // span is expected. The routes must still have their default answers, since every live call is
  // expected to fill JSONDefault.
  structs::testing::RunWireCases<ClientWithResponses>(cloud, *client, cases);
}

// Only what comes back is checked here, so the calls send empty records and leave out
// AuthEditor().
TEST_F(StatsClientTest, ReplySlots) {
  // The route is copied into each entry and again before scripting, so Reply on a copy has to
  // affect the route the cloud serves. The unset data and missing members keep their defaults: no
  // data in the envelope, and "key 'status' is required" as the error for a reply without status.
  const std::vector<structs::testing::DefaultReplyOp<ClientWithResponses>> ops = {
      {"BookmarksCopy", routes->BookmarksCopy,
       [](const auto& c, const Ctx& ctx) { return Out(c.BookmarksCopyWithResponse(ctx, {})); }},
      {"BookmarksExport", routes->BookmarksExport,
       [](const auto& c, const Ctx& ctx) { return Out(c.BookmarksExportWithResponse(ctx, {})); }},
      {"BookmarksImport", routes->BookmarksImport,
       [](const auto& c, const Ctx& ctx) { return Out(c.BookmarksImportWithResponse(ctx, {})); }},
      {"CookieExport", routes->CookieExport,
       [](const auto& c, const Ctx& ctx) { return Out(c.CookieExportWithResponse(ctx, {})); }},
      {"CookieImport", routes->CookieImport,
       [](const auto& c, const Ctx& ctx) { return Out(c.CookieImportWithResponse(ctx, {})); }},
      {"ExtensionImport", routes->ExtensionImport,
       [](const auto& c, const Ctx& ctx) { return Out(c.ExtensionImportWithResponse(ctx, {})); }},
      {"ProfileExportEvent", routes->ProfileExportEvent,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileExportEventWithResponse(ctx, {})); }},
      {"ProfileImportEvent", routes->ProfileImportEvent,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileImportEventWithResponse(ctx, {})); }},
      {"StartProfile", routes->StartProfile,
       [](const auto& c, const Ctx& ctx) { return Out(c.StartProfileWithResponse(ctx, {})); }},
      {"StopProfile", routes->StopProfile,
       [](const auto& c, const Ctx& ctx) { return Out(c.StopProfileWithResponse(ctx, {})); }},
  };
  // Ten operations with eleven scripted answers each give 110 calls. A failed ASSERT leaves only
  // the current operation's scenarios; the remaining operations still run.
  structs::testing::RunDefaultReplies<ClientWithResponses>(*client, ops);
}

// Looks inside the decoded envelope, which the Outcome used by the table-driven tests does not
// carry.
TEST_F(StatsClientTest, DecodedReplies) {
  routes->StopProfile.Reply(Json(401, EnvelopeJson(401, "INVALID_JWT_TOKEN", "expired")));
  // A 401 is not a failed call: the result holds a reply, and the refusal has to be read from its
  // status and envelope.
  auto denied = client->StopProfileWithResponse(Background(), {.ProfileId = "p"});
  ASSERT_TRUE(denied && denied->JSONDefault) << (denied ? "" : denied.error().Text());
  EXPECT_EQ(denied->StatusCode(), 401);
  EXPECT_EQ(denied->JSONDefault->Status.ErrorCode, "INVALID_JWT_TOKEN");

  // The envelope's "data" is base64 text: a JSON object there is no envelope.
  routes->ProfileImportEvent.Reply(Json(200, EnvelopeJson(200, "", "", R"({"id":1})")));
  auto odd = client->ProfileImportEventWithResponse(Background(), {});
  // The HTTP status is 200, but an envelope that cannot be decoded fails the whole call, so the
  // caller gets an error and no partly filled reply.
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Text(), "parse error: expected string near offset 8 of '{'");

  // The same work in two steps: the untyped call returns the raw response, and the parse function
  // then builds the typed reply. StartProfile has no scripted answer in this test, so the cloud's
  // default one is read.
  auto raw = client->StartProfile(Background(), {.ProfileId = "p", .IsLocal = true});
  ASSERT_TRUE(raw) << raw.error().Text();
  // The response is moved into the parser, so raw must not be read afterwards.
  auto parsed = ParseStartProfileResponse(std::move(*raw));
  ASSERT_TRUE(parsed && parsed->JSONDefault);
  // HttpCode comes from the envelope in the body, while Status() below gives the status of the
  // HTTP response itself.
  EXPECT_EQ(parsed->JSONDefault->Status.HttpCode, 200);
  EXPECT_EQ(parsed->Status(), "200 OK");
}

// Records the client never reads back still follow the general reader:
// no required key, unknown keys skipped, missing ones at zero.
TEST(StatsRecords, ReadByTheGeneralReader) {
  CookieExportParams p;
  // UnmarshalJSON returns an Error, so false means success. "Browser_Type" still finds
  // browser_type, which shows that keys match regardless of case.
  ASSERT_FALSE(json::UnmarshalJSON(R"({"Browser_Type":"verdin","unknown":[1],"is_local":true})", p));
  EXPECT_EQ(p.BrowserType, "verdin");
  EXPECT_TRUE(p.IsLocal);
  EXPECT_FALSE(p.ErrMsg);
  // Three keys were never read and come out as false or "", while err_msg stays out because its
  // optional is still empty.
  EXPECT_EQ(*json::MarshalJSON(p),
            R"({"browser_type":"verdin","is_local":true,"is_success":false,"os_type":"","profile_id":""})");
}

}  // namespace
}  // namespace tessaro::gen::statisticsapi

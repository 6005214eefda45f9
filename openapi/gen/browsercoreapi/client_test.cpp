// Every browser core service operation against the fake cloud: what goes
// on the wire, byte for byte, and what each answer gives.
#include "openapi/gen/browsercoreapi/client.h"

#include <gtest/gtest.h>

#include "openapi/gen/structs/client_cases_test_support.h"
#include "testing/fake_cloud/browser_core.h"

namespace tessaro::gen::browsercoreapi {
namespace {

using structs::testing::AuthEditor;
using structs::testing::Fields;
using structs::testing::Out;
using testing::EnvelopeJson;
using testing::Json;

// MinorVersion is text here and encodes as "3" in quotes, while the core version in Wanted and its
// minor version are numbers.
structs::BrowserCoreMain SomeCore() {
  return {.BrowserType = "verdin", .MajorVersion = 120, .MinorVersion = "3", .OsType = "linux_amd64"};
}

// An unset minor version leaves core_minor_version out of the JSON. Wanted(3) writes it as a bare
// 3.
structs::ProfileMetaCore Wanted(std::optional<int64_t> minor = std::nullopt) {
  return {.BrowserType = "verdin", .CoreMinorVersion = minor, .CoreVersion = 120, .OsType = "linux_amd64"};
}

// Binds the shared fixture to the browser core client and its routes; the cloud, routes and client
// members come from the base.
class CoreClientTest : public structs::testing::ClientTest<ClientWithResponses, testing::BrowserCoreRoutes> {
 protected:
  // Runs before each test body, which relies on client and routes being set.
  void SetUp() override { Start(testing::InstallBrowserCoreRoutes, NewClientWithResponses); }
};

// Compares each call with the exact request text. The sixth column, the header block, is given
// only where the headers differ from the usual ones.
TEST_F(CoreClientTest, WireForms) {
  const std::string core =
      R"({"browser_type":"verdin","major_version":120,"minor_version":"3","os_type":"linux_amd64"})";
  const std::string wanted = R"({"browser_type":"verdin","core_version":120,"os_type":"linux_amd64"})";
  const std::vector<structs::testing::WireCase<ClientWithResponses>> cases = {
      {"latest, the gateway's query: names in byte order",
       [](const auto& c, const Ctx& ctx) {
         // Designated initializers must follow the order of declaration, so OsType comes first
         // here. The query is sorted by name, which is why browser_type leads in the expected URL.
         return Out(
             c.GetLatestCoreWithResponse(ctx, {.OsType = "linux_amd64", .BrowserType = "verdin"}, {AuthEditor()}));
       },
       "GET", "/gw/bcs/core/latest?browser_type=verdin&os_type=linux_amd64", ""},
      {"latest without parameters: no query",
       [](const auto& c, const Ctx& ctx) { return Out(c.GetLatestCoreWithResponse(ctx, {}, {AuthEditor()})); }, "GET",
       "/gw/bcs/core/latest", ""},
      {"latest, a type escaped for the query",
       [](const auto& c, const Ctx& ctx) {
         // In the query a space becomes "+" and "&" becomes "%26", so "a b&c" turns into a+b%26c
         // and the "&" cannot start another parameter.
         return Out(c.GetLatestCoreWithResponse(ctx, {.BrowserType = "a b&c"}, {AuthEditor()}));
       },
       "GET", "/gw/bcs/core/latest?browser_type=a+b%26c", ""},
      {"latest, OS type only",
       [](const auto& c, const Ctx& ctx) {
         // The unset browser type is left out completely, not sent as an empty value.
         return Out(c.GetLatestCoreWithResponse(ctx, {.OsType = "linux_amd64"}, {AuthEditor()}));
       },
       "GET", "/gw/bcs/core/latest?os_type=linux_amd64", ""},
      {"links: a GET with a body",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.GetCoreDownloadLinkWithResponse(ctx, Wanted(), {AuthEditor()}));
       },
       "GET", "/gw/bcs/core/links", wanted},
      {"links with a minor version",
       [](const auto& c, const Ctx& ctx) {
         // The minor version's key falls between browser_type and core_version, in name order.
         return Out(c.GetCoreDownloadLinkWithResponse(ctx, Wanted(3), {AuthEditor()}));
       },
       "GET", "/gw/bcs/core/links",
       R"({"browser_type":"verdin","core_minor_version":3,"core_version":120,"os_type":"linux_amd64"})"},
      {"list of every type, strict mode unset",
       [](const auto& c, const Ctx& ctx) { return Out(c.GetAvailableCoresWithResponse(ctx, {}, {}, {AuthEditor()})); },
       "GET", "/gw/bcs/core/list", "{}"},
      {"list, strict mode set: one line, text unchanged",
       [](const auto& c, const Ctx& ctx) {
         // The first braces are the header parameters, the second the body. A header value is sent
         // as it is, so the comma, space and "&" stay, unlike in the query. Fields builds the
         // usual header block for the body "{}" with one more line.
         return Out(c.GetAvailableCoresWithResponse(ctx, {.XStrictMode = "on, a&b"}, {}, {AuthEditor()}));
       },
       "GET", "/gw/bcs/core/list", "{}", Fields("{}", "X-Strict-Mode: on, a&b\r\n")},
      {"list of one type",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.GetAvailableCoresWithResponse(ctx, {}, {.BrowserType = "tarsier"}, {AuthEditor()}));
       },
       "GET", "/gw/bcs/core/list", R"({"browser_type":"tarsier"})"},
      {"list with the caller's body",
       [](const auto& c, const Ctx& ctx) {
         // A set but empty parameter still sends its header line, with nothing after the colon; an
         // unset one sends no line. The block also fixes the order: content type, parameter, the
         // editor's two fields, then the length, 3 for "raw".
         return Out(
             c.GetAvailableCoresWithBodyWithResponse(ctx, {.XStrictMode = ""}, "text/plain", "raw", {AuthEditor()}));
       },
       "GET", "/gw/bcs/core/list", "raw",
       "Content-Type: text/plain\r\nX-Strict-Mode:\r\nTenantID: qvx\r\nAuthorization: Bearer t0k\r\n"
       "Content-Length: 3\r\n"},
      {"update status: status first",
       [](const auto& c, const Ctx& ctx) {
         // The core is a nested record in C++, but its fields are written flat beside status.
         // Status comes first, so this body is not in name order.
         return Out(
             c.UpdateCoreStatusWithResponse(ctx, {.BrowserCoreMain = SomeCore(), .Status = "s"}, {AuthEditor()}));
       },
       "POST", "/gw/bcs/core/update_status",
       R"({"status":"s","browser_type":"verdin","major_version":120,"minor_version":"3","os_type":"linux_amd64"})"},
      {"add",
       [](const auto& c, const Ctx& ctx) {
         // The nested core adds no key of its own: the body is exactly the core text.
         return Out(c.AddNewCoreWithResponse(ctx, {.BrowserCoreMain = SomeCore()}, {AuthEditor()}));
       },
       "POST", "/gw/bcs/core/add", core},
      {"remove",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.RemoveCoreWithResponse(ctx, {.BrowserCoreMain = SomeCore()}, {AuthEditor()}));
       },
       "POST", "/gw/bcs/core/remove", core},
  };
  structs::testing::RunWireCases<ClientWithResponses>(cloud, *client, cases);
}

// Pairs each operation with its route to test the reply side; the contents of the requests do not
// matter here.
TEST_F(CoreClientTest, ReplySlots) {
  const std::vector<structs::testing::DefaultReplyOp<ClientWithResponses>> ops = {
      {"AddNewCore", routes->AddNewCore,
       [](const auto& c, const Ctx& ctx) { return Out(c.AddNewCoreWithResponse(ctx, {})); }},
      {"GetAvailableCores", routes->GetAvailableCores,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetAvailableCoresWithResponse(ctx, {}, {})); }},
      {"GetCoreDownloadLink", routes->GetCoreDownloadLink,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetCoreDownloadLinkWithResponse(ctx, Wanted())); }},
      {"GetLatestCore", routes->GetLatestCore,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetLatestCoreWithResponse(ctx, {})); }},
      {"RemoveCore", routes->RemoveCore,
       [](const auto& c, const Ctx& ctx) { return Out(c.RemoveCoreWithResponse(ctx, {})); }},
      {"UpdateCoreStatus", routes->UpdateCoreStatus,
       [](const auto& c, const Ctx& ctx) { return Out(c.UpdateCoreStatusWithResponse(ctx, {})); }},
  };
  structs::testing::RunDefaultReplies<ClientWithResponses>(*client, ops);
}

// The fake cloud's default answers are what the gateway reads.
TEST_F(CoreClientTest, DefaultAnswersDecode) {
  // No reply is set on a route in this test, so the calls get the fake cloud's built-in answers.
  auto latest = client->GetLatestCoreWithResponse(Background(), {.BrowserType = "verdin"});
  ASSERT_TRUE(latest && latest->JSONDefault && latest->JSONDefault->Data) << (latest ? "" : latest.error().Text());
  // The data is a map from browser type to major version, not a record with fixed fields.
  EXPECT_EQ(*latest->JSONDefault->Data, (json::Map<int64_t>{{"verdin", testing::kLatestCoreVersion}}));

  auto links = client->GetCoreDownloadLinkWithResponse(Background(), Wanted());
  ASSERT_TRUE(links && links->JSONDefault && links->JSONDefault->Data);
  const auto& data = *links->JSONDefault->Data;
  EXPECT_EQ(data.BrowserVersion, testing::kCoreBrowserVersion);
  // The link leads back to the fake cloud itself, so the expected text needs its URL at run time.
  EXPECT_EQ(data.UrlLinuxAmd64, cloud.URL() + std::string(testing::kCoreArchivePath));
  // The joined text is empty only if all three links are empty, so one check covers them.
  EXPECT_EQ(data.UrlDarwinAmd64 + data.UrlDarwinArm64 + data.UrlWindowsAmd64, "");

  auto list = client->GetAvailableCoresWithResponse(Background(), {}, {});
  ASSERT_TRUE(list && list->JSONDefault && list->JSONDefault->Data);
  // An empty list and a null one are told apart: the service sent a list with nothing in it. A
  // null would fail the call, as the "list null" row below shows.
  EXPECT_FALSE(list->JSONDefault->Data->CoreVersions.IsNil());
  EXPECT_TRUE(list->JSONDefault->Data->CoreVersions.empty());
  EXPECT_EQ(list->JSONDefault->Status.HttpCode, 200);
}

TEST_F(CoreClientTest, DecodedReplies) {
  // A service error is read like a success.
  routes->GetCoreDownloadLink.Reply(Json(500, EnvelopeJson(500, "CORE_NOT_FOUND", "no such core")));
  // The call yields a value although the status is 500; the error is found in the envelope, and
  // its data is unset.
  auto failed = client->GetCoreDownloadLinkWithResponse(Background(), Wanted());
  ASSERT_TRUE(failed && failed->JSONDefault) << (failed ? "" : failed.error().Text());
  EXPECT_EQ(failed->StatusCode(), 500);
  EXPECT_EQ(failed->JSONDefault->Status.ErrorCode, "CORE_NOT_FOUND");
  EXPECT_FALSE(failed->JSONDefault->Data);

  // A record that does not read fails the whole call.
  struct {
    std::string name;
    // Held by value, yet the Reply that the loop makes through this copy has to reach the route
    // the client calls.
    testing::Route route;
    std::string data;
    // The operations return different reply types, so each row's lambda reduces its result to an
    // Error, which lets one table hold them all.
    std::function<Error()> call;
    std::string err;
  } broken[] = {
      {"links without two platforms", routes->GetCoreDownloadLink,
       R"({"browser_version":"1","url_darwin_amd64":"","url_linux_amd64":""})",
       [&] {
         // Two link keys are absent from the data, but the error names just one of them.
         auto r = client->GetCoreDownloadLinkWithResponse(Background(), Wanted());
         return r ? Error() : r.error();
       },
       "key 'url_darwin_arm64' is required"},
      {"latest as a fraction", routes->GetLatestCore, R"({"verdin":1.5})",
       [&] {
         // The map's values must be whole numbers: 1.5 is refused, not rounded.
         auto r = client->GetLatestCoreWithResponse(Background(), {});
         return r ? Error() : r.error();
       },
       R"(parse error: strconv.ParseInt: parsing "1.5": invalid syntax near offset 17 of '1.5')"},
      {"latest quoted", routes->GetLatestCore, R"({"verdin":"120"})",
       [&] {
         // A number in quotes is not converted. Counting from 0, {"data":{"verdin": takes offsets
         // 0 to 17, so the quoted value starts at offset 18.
         auto r = client->GetLatestCoreWithResponse(Background(), {});
         return r ? Error() : r.error();
       },
       R"(parse error: expected number near offset 18 of '"120"')"},
      {"list null", routes->GetAvailableCores, R"({"core_versions":null})",
       [&] {
         // A required key that is present but null gives the same error as a key that is absent.
         auto r = client->GetAvailableCoresWithResponse(Background(), {}, {});
         return r ? Error() : r.error();
       },
       "key 'core_versions' is required"},
  };
  for (auto& b : broken) {
    // Set just before the call, because two rows share the GetLatestCore route. The status and
    // envelope are good in each row, so a failure can only come from the data.
    b.route.Reply(Json(200, EnvelopeJson(200, "", "", b.data)));
    Error err = b.call();
    // The "no error" text turns an unexpected success into a readable mismatch, and the row's name
    // shows which case it was.
    EXPECT_EQ(err ? err.Text() : "no error", b.err) << b.name;
  }

  routes->GetLatestCore.Reply(Json(200, EnvelopeJson(200, "", "", R"({"a":1,"a":2})")));
  // A repeated key is not an error, and the last value wins: {"a":1,"a":2} reads as a = 2.
  auto repeated = client->GetLatestCoreWithResponse(Background(), {});
  ASSERT_TRUE(repeated && repeated->JSONDefault && repeated->JSONDefault->Data);
  EXPECT_EQ(*repeated->JSONDefault->Data, (json::Map<int64_t>{{"a", 2}}));

  routes->GetLatestCore.Reply(Json(200, EnvelopeJson(200)));
  // This envelope carries only a status, so Data stays unset while the reply itself is decoded.
  auto noData = client->GetLatestCoreWithResponse(Background(), {});
  ASSERT_TRUE(noData && noData->JSONDefault);
  EXPECT_FALSE(noData->JSONDefault->Data) << "a reply without data is told apart from {}";
}

// Builders on their own (the client's Server ends in "/": the wire table's
// base "/gw" got it from NewClient); the raw call and its parser.
TEST_F(CoreClientTest, BuildersAndRawCalls) {
  auto req = NewGetAvailableCoresRequest("http://h/base/", {}, {});
  ASSERT_TRUE(req) << req.error().Text();
  EXPECT_EQ(req->url, "http://h/base/bcs/core/list");
  // An empty body record still encodes as "{}", so this GET has a body and a Content-Type. The
  // unset strict mode adds no header.
  EXPECT_EQ(req->body, "{}");
  EXPECT_EQ(req->headers, (common::http::Headers{{"Content-Type", "application/json"}}));

  auto latest = NewGetLatestCoreRequest("http://h/base/", {.OsType = "linux_amd64"});
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->url, "http://h/base/bcs/core/latest?os_type=linux_amd64");
  // Here the body is absent, which is a different state from an empty or "{}" body.
  EXPECT_FALSE(latest->body);
  EXPECT_TRUE(latest->headers.empty()) << "no body, no Content-Type";

  // The raw call returns the undecoded response, with the status as a plain field.
  auto raw = client->GetLatestCore(Background(), {.BrowserType = "verdin"});
  ASSERT_TRUE(raw) << raw.error().Text();
  EXPECT_EQ(raw->status, 200);
  // The response is moved into the parser, so raw's contents must not be read after this line.
  auto parsed = ParseGetLatestCoreResponse(std::move(*raw));
  ASSERT_TRUE(parsed && parsed->JSONDefault && parsed->JSONDefault->Data);
  EXPECT_EQ(parsed->JSONDefault->Data->at("verdin"), testing::kLatestCoreVersion);

  // A header parameter that would split the request sends nothing.
  cloud.ClearRequests();
  // The CR LF inside the value would end the header line and start X-Injected as a second one.
  auto split = client->GetAvailableCoresWithResponse(Background(), {.XStrictMode = "a\r\nX-Injected: 1"}, {});
  ASSERT_FALSE(split);
  // The requests were cleared just before the call, so zero proves that the refusal came before
  // anything was sent.
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

}  // namespace
}  // namespace tessaro::gen::browsercoreapi

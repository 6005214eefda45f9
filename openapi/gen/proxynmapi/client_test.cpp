// Every proxy network operation and form against the fake cloud: what goes
// on the wire, byte for byte, and which reply member each answer fills.
#include "openapi/gen/proxynmapi/client.h"

#include <gtest/gtest.h>

#include "openapi/gen/structs/client_cases_test_support.h"
#include "testing/fake_cloud/proxy_network.h"

namespace tessaro::gen::proxynmapi {
namespace {

using structs::testing::AuthEditor;
using structs::testing::Fields;
using structs::testing::Out;
using testing::EnvelopeJson;
using testing::Json;
using testing::Text;

namespace req = requests_proxyNM;

// Ties the shared client fixture to the typed proxy network client and its routes. The tests
// script answers through routes, call through client and read what was sent from cloud.
class ProxyNetworkClientTest : public structs::testing::ClientTest<ClientWithResponses, testing::ProxyNetworkRoutes> {
 protected:
  // Start must run before each test, because the tests dereference client and routes without
  // checking them.
  void SetUp() override { Start(testing::InstallProxyNetworkRoutes, NewClientWithResponses); }
};

using Case = structs::testing::WireCase<ClientWithResponses>;

// The fields of a request without body: the editors' only.
const std::string kNoBody(structs::testing::kEditorFields);

// Cases whose input travels in the path and query. Each row holds a label, the call, the method,
// the exact target and the body, and optionally the exact header fields. The targets fix three
// rules: keys are in byte order, an optional parameter left unset is omitted, and a required one
// is sent even when empty.
std::vector<Case> QueryCases() {
  return {
      {"connection URL, the four a profile sets: names in byte order",
       [](const auto& c, const Ctx& ctx) {
         // The fields are declared with Country first, but the query is sorted: count comes before
         // country because "cou" is followed by "n" in both and then "t" comes after "count" has
         // ended its shared part only at the fifth letter, "r" against "t" being settled by byte
         // value.
         return Out(c.GetProxyConnectionURLWithResponse(
             ctx, {.Country = "de", .Protocol = "http", .SessionType = "sticky", .Count = 1}, {AuthEditor()}));
       },
       "GET", "/gw/proxynm/connection_url?count=1&country=de&protocol=http&session_type=sticky", ""},
      {"connection URL with every parameter, escaped",
       [](const auto& c, const Ctx& ctx) {
         // Values are form-encoded: a space becomes +, the separators & = / become %26 %3D %2F,
         // and é becomes its two UTF-8 bytes %C3%A9. A literal + must become %2B, or it would be
         // read back as a space. Count 0 and IpTtl -60 are sent because they are set.
         return Out(c.GetProxyConnectionURLWithResponse(ctx,
                                                        {.Country = "de",
                                                         .Region = "be",
                                                         .City = "a b&c=d/é",
                                                         .Protocol = "socks5",
                                                         .SessionType = "rotating",
                                                         .IpTtl = -60,
                                                         .Count = 0,
                                                         .ConnectionType = "mobile",
                                                         .Isp = "x+y"},
                                                        {AuthEditor()}));
       },
       "GET",
       "/gw/proxynm/connection_url?city=a+b%26c%3Dd%2F%C3%A9&connection_type=mobile&count=0&country=de&ip_ttl=-60"
       "&isp=x%2By&protocol=socks5&region=be&session_type=rotating",
       ""},
      {"connection URL, required texts empty still sent",
       [](const auto& c, const Ctx& ctx) { return Out(c.GetProxyConnectionURLWithResponse(ctx, {}, {AuthEditor()})); },
       "GET", "/gw/proxynm/connection_url?country=&protocol=&session_type=", ""},
      {"delete a user of an empty workspace id: DELETE without body",
       [](const auto& c, const Ctx& ctx) { return Out(c.DeleteInternalUserWithResponse(ctx, {}, {AuthEditor()})); },
       "DELETE", "/gw/proxynm/internal/user?workspace_id=", "", kNoBody},
      {"internal user",
       [](const auto& c, const Ctx& ctx) {
         // The same form encoding applies to a single parameter: "w 1" is sent as w+1, not w%201.
         return Out(c.GetInternalProxyUserWithResponse(ctx, {.WorkspaceId = "w 1"}, {AuthEditor()}));
       },
       "GET", "/gw/proxynm/internal/user?workspace_id=w+1", ""},
      {"ISP info", [](const auto& c, const Ctx& ctx) { return Out(c.GetISPInfoWithResponse(ctx, {AuthEditor()})); },
       "GET", "/gw/proxynm/isp/info", ""},
      {"orders without paging: no query",
       [](const auto& c, const Ctx& ctx) { return Out(c.GetISPOrdersWithResponse(ctx, {}, {AuthEditor()})); }, "GET",
       "/gw/proxynm/isp/orders", ""},
      {"orders, zero and negative",
       [](const auto& c, const Ctx& ctx) {
         // A set zero is not the same as an unset value: limit=0 is sent here, while the case
         // above sends no query. Negative numbers pass through without clamping.
         return Out(c.GetISPOrdersWithResponse(ctx, {.Limit = 0, .Offset = -5}, {AuthEditor()}));
       },
       "GET", "/gw/proxynm/isp/orders?limit=0&offset=-5", ""},
      {"order of the all-zero UUID",
       [](const auto& c, const Ctx& ctx) { return Out(c.GetISPOrderWithResponse(ctx, json::Uuid{}, {AuthEditor()})); },
       "GET", "/gw/proxynm/isp/orders/00000000-0000-0000-0000-000000000000", ""},
      {"order in canonical lower case",
       [](const auto& c, const Ctx& ctx) {
         // Parse accepts the braced upper-case form, and the path gets the id without braces and
         // in lower case, so the input's spelling does not reach the wire.
         return Out(c.GetISPOrderWithResponse(ctx, *json::Uuid::Parse("{A0B1C2D3-E4F5-4678-9ABC-DEF012345678}"),
                                              {AuthEditor()}));
       },
       "GET", "/gw/proxynm/isp/orders/a0b1c2d3-e4f5-4678-9abc-def012345678", ""},
      {"proxies of every country",
       [](const auto& c, const Ctx& ctx) { return Out(c.ListIspProxiesWithResponse(ctx, {}, {AuthEditor()})); }, "GET",
       "/gw/proxynm/isp/proxies", ""},
      {"proxies of one country",
       [](const auto& c, const Ctx& ctx) {
         // Country is optional here, so leaving it out drops the key; in the connection URL call
         // the same field is required and an empty one is still sent.
         return Out(c.ListIspProxiesWithResponse(ctx, {.Country = "us"}, {AuthEditor()}));
       },
       "GET", "/gw/proxynm/isp/proxies?country=us", ""},
      {"launch credentials of a profile",
       [](const auto& c, const Ctx& ctx) {
         // The parameters are set profile first, and the sorted query still puts isp_ip_id before
         // profile_id.
         return Out(c.GetIspLaunchCredentialsWithResponse(ctx, {.ProfileId = "p", .IspIpId = "i"}, {AuthEditor()}));
       },
       "GET", "/gw/proxynm/launch/isp_credentials?isp_ip_id=i&profile_id=p", ""},
      {"launch credentials without a profile",
       [](const auto& c, const Ctx& ctx) {
         // With ProfileId unset the key disappears altogether; an empty profile_id= would be a
         // different request.
         return Out(c.GetIspLaunchCredentialsWithResponse(ctx, {.IspIpId = "i"}, {AuthEditor()}));
       },
       "GET", "/gw/proxynm/launch/isp_credentials?isp_ip_id=i", ""},
      {"cities with every parameter",
       [](const auto& c, const Ctx& ctx) {
         // All nine parameters together pin the full sort order, for instance code before
         // connection_type and offset before ordering. The leading minus of "-name" is sent
         // unescaped.
         return Out(c.GetProxyCitiesWithResponse(ctx,
                                                 {.CountryCode = "de",
                                                  .RegionCode = "be",
                                                  .Code = "ber",
                                                  .Name = "Berlin",
                                                  .Ordering = "-name",
                                                  .Limit = 10,
                                                  .Offset = 20,
                                                  .Search = "b",
                                                  .ConnectionType = "residential"},
                                                 {AuthEditor()}));
       },
       "GET",
       "/gw/proxynm/locations/cities?code=ber&connection_type=residential&country_code=de&limit=10&name=Berlin"
       "&offset=20&ordering=-name&region_code=be&search=b",
       ""},
      {"countries, none set",
       [](const auto& c, const Ctx& ctx) { return Out(c.GetProxyCountriesWithResponse(ctx, {}, {AuthEditor()})); },
       "GET", "/gw/proxynm/locations/countries", ""},
      {"countries searched",
       [](const auto& c, const Ctx& ctx) {
         // Two of the optional parameters are set and only those two appear, with the space in the
         // search text sent as +.
         return Out(c.GetProxyCountriesWithResponse(ctx, {.Limit = 1, .Search = "ger many"}, {AuthEditor()}));
       },
       "GET", "/gw/proxynm/locations/countries?limit=1&search=ger+many", ""},
      {"ISPs, the required three at zero and empty",
       [](const auto& c, const Ctx& ctx) { return Out(c.GetProxyISPsWithResponse(ctx, {}, {AuthEditor()})); }, "GET",
       "/gw/proxynm/locations/isps?country_code=&limit=0&offset=0", ""},
      {"ISPs with every parameter",
       [](const auto& c, const Ctx& ctx) {
         // Limit and Offset are plain required numbers here, unlike in the cities call, so the
         // case before this one sends them as 0. A limit of -1 is sent as given, and city_code
         // sorts before code.
         return Out(c.GetProxyISPsWithResponse(ctx,
                                               {.Limit = -1,
                                                .Offset = 3,
                                                .CountryCode = "de",
                                                .RegionCode = "be",
                                                .CityCode = "ber",
                                                .Name = "n",
                                                .Code = "c",
                                                .ConnectionType = "mobile"},
                                               {AuthEditor()}));
       },
       "GET",
       "/gw/proxynm/locations/isps?city_code=ber&code=c&connection_type=mobile&country_code=de&limit=-1&name=n"
       "&offset=3&region_code=be",
       ""},
      {"regions",
       [](const auto& c, const Ctx& ctx) {
         // Only the two set parameters are sent, in byte order, with no empty keys for the others.
         return Out(c.GetProxyRegionsWithResponse(ctx, {.CountryCode = "de", .Ordering = "name"}, {AuthEditor()}));
       },
       "GET", "/gw/proxynm/locations/regions?country_code=de&ordering=name", ""},
      {"profile set-up",
       [](const auto& c, const Ctx& ctx) {
         // The @ of a user name is escaped as %40, so a name shaped like a mail address arrives
         // whole.
         return Out(c.GetProxyProfileSetUPWithResponse(ctx, {.Username = "u@x"}, {AuthEditor()}));
       },
       "GET", "/gw/proxynm/profile_setup?username=u%40x", ""},
      {"user", [](const auto& c, const Ctx& ctx) { return Out(c.GetProxyUserWithResponse(ctx, {AuthEditor()})); },
       "GET", "/gw/proxynm/user", ""},
      {"every user",
       [](const auto& c, const Ctx& ctx) { return Out(c.GetAllProxyUserWithResponse(ctx, {AuthEditor()})); }, "GET",
       "/gw/proxynm/user/all", ""},
  };
}

// Cases for the POST operations, comparing the JSON body byte for byte. The requests are built
// first as locals, and the lambdas capture them by value because the cases run after this function
// has returned.
std::vector<Case> BodyCases() {
  req::ClaimISPIPRequest claim;
  // The record's keys are written in byte order, so assignments comes before workspace_id, and
  // within an assignment isp_ip_id, profile_id and profile_type follow in turn.
  claim.Assignments = {{.IspIpId = "i", .ProfileId = "p", .ProfileType = "browser"}};
  claim.WorkspaceId = "w";
  req::ValidateISPIPRequest validate;
  // An explicitly empty list is written as [], whereas a list never set is written as null, as the
  // release case below shows. The two must stay distinct on the wire. The element type is the
  // claim's assignment record.
  validate.Assignments = json::List<req::ClaimISPIPAssignment>::Empty();
  validate.WorkspaceId = "w";
  // WorkspaceId is left alone on purpose for the expected body: a required text that was not set
  // is written as "" and is not dropped.
  req::ReleaseISPIPRequest release;
  // A release assignment is written with two keys only; profile_type belongs to the claim.
  release.Assignments = {{.IspIpId = "i", .ProfileId = "p"}};
  req::ResolveISPIPRequest resolve;
  resolve.IspIpIds = {"a", "b"};
  resolve.WorkspaceId = "w";
  req::AssignAnnualTrafficRequest annual;
  // The plan is appended first and then filled through index 0, which is valid only after
  // emplace_back.
  annual.UserPlans.emplace_back();
  annual.UserPlans[0].BillingId = "b";
  annual.UserPlans[0].Plan = "p";
  annual.UserPlans[0].Traffic = 100;
  annual.UserPlans[0].WorkspaceId = "w";
  // Shared by the three traffic cases below as the expected body, and passed to Fields where the
  // expected header fields depend on that body.
  const std::string traffic = R"({"traffic":1024})";
  return {
      {"claim",
       [claim](const auto& c, const Ctx& ctx) { return Out(c.ClaimISPIPWithResponse(ctx, claim, {AuthEditor()})); },
       "POST", "/gw/proxynm/internal/isp/claim",
       R"({"assignments":[{"isp_ip_id":"i","profile_id":"p","profile_type":"browser"}],"workspace_id":"w"})"},
      {"claim with the caller's body",
       [](const auto& c, const Ctx& ctx) {
         // The WithBody form sends the caller's bytes untouched under the caller's content type.
         // The whole header block is spelled out because it is not the JSON default;
         // Content-Length is 3 for "raw".
         return Out(c.ClaimISPIPWithBodyWithResponse(ctx, "text/plain", "raw", {AuthEditor()}));
       },
       "POST", "/gw/proxynm/internal/isp/claim", "raw",
       "Content-Type: text/plain\r\nTenantID: qvx\r\nAuthorization: Bearer t0k\r\nContent-Length: 3\r\n"},
      {"release: a list never set is null",
       [](const auto& c, const Ctx& ctx) { return Out(c.ReleaseISPIPWithResponse(ctx, {}, {AuthEditor()})); }, "POST",
       "/gw/proxynm/internal/isp/release", R"({"assignments":null,"workspace_id":""})"},
      {"release",
       [release](const auto& c, const Ctx& ctx) {
         // The list is set and the workspace is not, so the body holds one assignment beside an
         // empty workspace_id.
         return Out(c.ReleaseISPIPWithResponse(ctx, release, {AuthEditor()}));
       },
       "POST", "/gw/proxynm/internal/isp/release",
       R"({"assignments":[{"isp_ip_id":"i","profile_id":"p"}],"workspace_id":""})"},
      {"resolve",
       [resolve](const auto& c, const Ctx& ctx) {
         // A list of plain texts is written as a JSON array in the order given, with no sorting of
         // the ids.
         return Out(c.ResolveISPIPWithResponse(ctx, resolve, {AuthEditor()}));
       },
       "POST", "/gw/proxynm/internal/isp/resolve", R"({"isp_ip_ids":["a","b"],"workspace_id":"w"})"},
      {"validate, no assignments",
       [validate](const auto& c, const Ctx& ctx) {
         // The captured list was set to Empty(), hence [] in the body where the unset list of the
         // release case gives null.
         return Out(c.ValidateISPIPWithResponse(ctx, validate, {AuthEditor()}));
       },
       "POST", "/gw/proxynm/internal/isp/validate", R"({"assignments":[],"workspace_id":"w"})"},
      {"create a user",
       [](const auto& c, const Ctx& ctx) {
         // The request is written inline with its fields in declaration order, and they come out
         // as three required texts.
         return Out(c.CreateInternalUserWithResponse(ctx, {.BillingId = "b", .NodemavenId = "n", .WorkspaceId = "w"},
                                                     {AuthEditor()}));
       },
       "POST", "/gw/proxynm/internal/user", R"({"billing_id":"b","nodemaven_id":"n","workspace_id":"w"})"},
      {"order without protocol",
       [](const auto& c, const Ctx& ctx) {
         // An optional body field left unset is omitted, not written as null or as an empty text.
         return Out(
             c.CreateISPOrderWithResponse(ctx, {.Country = "us", .DurationDays = 30, .Quantity = 2}, {AuthEditor()}));
       },
       "POST", "/gw/proxynm/isp/order", R"({"country":"us","duration_days":30,"quantity":2})"},
      {"order with protocol",
       [](const auto& c, const Ctx& ctx) {
         // Once set, protocol takes its sorted place between duration_days and quantity instead of
         // being appended at the end.
         return Out(c.CreateISPOrderWithResponse(
             ctx, {.Country = "us", .DurationDays = 30, .Protocol = "http", .Quantity = 2}, {AuthEditor()}));
       },
       "POST", "/gw/proxynm/isp/order", R"({"country":"us","duration_days":30,"protocol":"http","quantity":2})"},
      {"renew: a POST without body or Content-Type",
       [](const auto& c, const Ctx& ctx) {
         // A POST without a body still announces Content-Length: 0, so the expected fields are
         // those of a bodiless request plus that line. The id stands in the middle of the path,
         // before /renew.
         return Out(c.RenewISPOrderWithResponse(ctx, json::Uuid{}, {AuthEditor()}));
       },
       "POST", "/gw/proxynm/isp/orders/00000000-0000-0000-0000-000000000000/renew", "",
       kNoBody + "Content-Length: 0\r\n"},
      {"annual traffic",
       [annual](const auto& c, const Ctx& ctx) {
         // One plan gives a one-element array, with the number written bare and the texts quoted.
         return Out(c.AssignAnnualTrafficWithResponse(ctx, annual, {AuthEditor()}));
       },
       "POST", "/gw/proxynm/user/assign_annual_traffic",
       R"({"user_plans":[{"billing_id":"b","plan":"p","traffic":100,"workspace_id":"w"}]})"},
      {"decrease with a key",
       [](const auto& c, const Ctx& ctx) {
         // The key is a separate argument from the body and travels as a header, so neither the
         // target nor the JSON changes because of it.
         return Out(
             c.DecreaseProxyTrafficWithResponse(ctx, {.IdempotencyKey = "k-1"}, {.Traffic = 1024}, {AuthEditor()}));
       },
       "POST", "/gw/proxynm/user/decrease_proxy_traffic", traffic, Fields(traffic, "Idempotency-Key: k-1\r\n")},
      {"increase without a key: no header",
       [](const auto& c, const Ctx& ctx) {
         // An unset key leaves the header out completely instead of sending it empty. The row
         // gives no header fields of its own, so the case's default applies.
         return Out(c.IncreaseProxyTrafficWithResponse(ctx, {}, {.Traffic = 1024}, {AuthEditor()}));
       },
       "POST", "/gw/proxynm/user/increase_proxy_traffic", traffic},
      {"increase with a key, text unchanged",
       [](const auto& c, const Ctx& ctx) {
         // Header text is not form-encoded: "a b&c" is sent as it is, while the same text in a
         // query would become a+b%26c.
         return Out(
             c.IncreaseProxyTrafficWithResponse(ctx, {.IdempotencyKey = "a b&c"}, {.Traffic = 1024}, {AuthEditor()}));
       },
       "POST", "/gw/proxynm/user/increase_proxy_traffic", traffic, Fields(traffic, "Idempotency-Key: a b&c\r\n")},
      {"increase with the caller's body and a key",
       [](const auto& c, const Ctx& ctx) {
         // Header parameters still apply when the caller supplies the body, and the body is not
         // examined: a traffic of -1 goes out unchanged.
         return Out(c.IncreaseProxyTrafficWithBodyWithResponse(ctx, {.IdempotencyKey = "k"}, "application/json",
                                                               R"({"traffic":-1})", {AuthEditor()}));
       },
       "POST", "/gw/proxynm/user/increase_proxy_traffic", R"({"traffic":-1})",
       Fields(R"({"traffic":-1})", "Idempotency-Key: k\r\n")},
  };
}

// Both tables go through one runner against one fake cloud, so a new operation needs only a row in
// the table that fits it.
TEST_F(ProxyNetworkClientTest, WireForms) {
  std::vector<Case> cases = QueryCases();
  for (const Case& c : BodyCases()) cases.push_back(c);
  structs::testing::RunWireCases<ClientWithResponses>(cloud, *client, cases);
}

// No status is an error of the client; the reply comes back as it was.
TEST_F(ProxyNetworkClientTest, RepliesComeBackWhole) {
  // Kept in a variable because the raw Body is later compared with exactly these bytes.
  const std::string busy = EnvelopeJson(500, "BUSY", "try later");
  routes->GetProxyUser.Reply(Json(500, busy));
  auto user = client->GetProxyUserWithResponse(Background());
  ASSERT_TRUE(user) << user.error().Text();
  // A 500 with a readable envelope is a successful call; callers have to check the status
  // themselves.
  EXPECT_EQ(user->StatusCode(), 500);
  EXPECT_EQ(user->Status(), "500 Internal Server Error");
  // Decoding does not consume the body: the record holds the original bytes beside the decoded
  // member.
  EXPECT_EQ(user->Body, busy);
  ASSERT_TRUE(user->HTTPResponse);
  EXPECT_EQ(user->HTTPResponse->HeaderValue("Content-Type"), "application/json");

  ASSERT_TRUE(user->JSONDefault);
  EXPECT_EQ(user->JSONDefault->Status.ErrorCode, "BUSY");

  // The same malformed text is served twice, first as plain text and then as JSON, to show that
  // the content type alone decides whether it is decoded.
  routes->GetISPInfo.Reply(Text(404, "{not json"));
  // The raw call stops before decoding and returns the HTTP reply; parsing is then a separate step
  // the caller takes.
  auto raw = client->GetISPInfo(Background());
  ASSERT_TRUE(raw) << raw.error().Text();
  EXPECT_EQ(raw->status, 404);
  // The reply is moved into the parser, so raw must not be read after this line.
  auto parsed = ParseGetISPInfoResponse(std::move(*raw));
  ASSERT_TRUE(parsed) << "not JSON: nothing is decoded, so nothing fails";
  EXPECT_EQ(parsed->Body, "{not json");
  EXPECT_FALSE(parsed->JSONDefault);

  // Now declared as JSON, the text is decoded and the call fails. The caller gets the decoder's
  // error and no record, so the 404 status is not available from this result.
  routes->GetISPInfo.Reply(Json(404, "{not json"));
  auto broken = client->GetISPInfoWithResponse(Background());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(), "invalid character 'n' looking for beginning of object key string");

  // A record made without a reply answers with an empty status text and code 0, so the accessors
  // can be called on it.
  const GetProxyUserResponse byHand;
  EXPECT_EQ(byHand.Status(), "");
  EXPECT_EQ(byHand.StatusCode(), 0);
}

// These are macros and not constants because adjacent string literals join only at compile time;
// that lets STATUS and UUID be placed inside the longer literals below. Key order matters, since
// replies are compared with their re-encoded form byte for byte.
#define STATUS R"("status":{"error_code":"","http_code":200,"message":""})"
#define UUID "6ba7b810-9dad-11d1-80b4-00c04fd430c8"
// The complete order record. Its amount stays a text, "9.50", so the trailing zero survives the
// round trip; as a number it could come back as 9.5.
#define SYNC                                                                                                 \
  R"({"balance_after":"9.50","country":"DE","expires_at":"2024-06-01T00:00:00Z","ips":{"a":{"port":8080}},)" \
  R"("ips_amount":1,"order_id":")" UUID R"(","protocol":"http","quantity":1,"status":"completed",)"          \
  R"("workspace_id":"w"})"
// The accepted order record, four keys in all. It lacks country, which the complete record
// requires, and OrderSlots relies on that difference.
#define ASYNC R"({"balance_after":"9.50","order_id":")" UUID R"(","status":"pending","workspace_id":"w"})"

// Which order slot an answer filled: "200", "202", "default" or "none".
template <class R>
Result<std::string> OrderSlot(Result<R> r) {
  // A failed call is passed on as an error, so it cannot be mistaken for the answer "none".
  if (!r) return Fail(r.error());
  // The slots are counted first; otherwise the tests below would report the first one set and hide
  // a second.
  const int set = (r->JSON200 != nullptr) + (r->JSON202 != nullptr) + (r->JSONDefault != nullptr);
  if (set > 1) return std::string("several");
  // The decoded record is written out again and compared with the body. A difference means that
  // the record dropped or altered something, which is reported as "changed" after the slot's name.
  if (r->JSON200) return *json::MarshalJSON(*r->JSON200) == r->Body ? "200" : "200, changed";
  if (r->JSON202) return *json::MarshalJSON(*r->JSON202) == r->Body ? "202" : "202, changed";
  if (r->JSONDefault) return *json::MarshalJSON(*r->JSONDefault) == r->Body ? "default" : "default, changed";
  return std::string("none");
}

// Placing and renewing an order: 200 the complete record, 202 the accepted
// one, every other JSON status the complete one in JSONDefault.
TEST_F(ProxyNetworkClientTest, OrderSlots) {
  using Order = std::function<Result<std::string>(const ClientWithResponses&)>;
  // The two operations return different record types; OrderSlot reduces both to a text, so one
  // table and one loop can serve them.
  const std::pair<std::string, Order> ops[] = {
      {"CreateISPOrder",
       [](const auto& c) { return OrderSlot(c.CreateISPOrderWithResponse(Background(), {.Country = "DE"})); }},
      {"RenewISPOrder", [](const auto& c) { return OrderSlot(c.RenewISPOrderWithResponse(Background(), {})); }},
  };
  // The data key precedes status because the envelope is written in that order, and the comparison
  // in OrderSlot is by bytes.
  const std::string sync = R"({"data":)" SYNC "," STATUS "}";
  const std::string async = R"({"data":)" ASYNC "," STATUS "}";
  // Only 200 and 202 have slots of their own, so 201, 409 and 500 fall to the default one. A 202
  // that is not declared as JSON fills none. The last row has no data key and still comes back
  // unchanged, so absent data is omitted rather than written as null.
  const struct {
    testing::Answer answer;
    std::string slot;
  } rows[] = {
      {Json(200, sync), "200"},
      {Json(202, async), "202"},
      {Json(201, sync), "default"},
      {Json(409, sync), "default"},
      {Json(500, sync), "default"},
      {Text(202, async), "none"},
      {Json(500, "{" STATUS "}"), "default"},
  };
  for (const auto& [name, call] : ops) {
    // The route is held by value, and an answer set through this copy is still what the server
    // gives. Any name other than CreateISPOrder selects the renew route.
    testing::Route route = name == "CreateISPOrder" ? routes->CreateISPOrder : routes->RenewISPOrder;
    for (const auto& row : rows) {
      // Names the operation and status in a failure message, since every row shares the same
      // assertions.
      SCOPED_TRACE(name + " answered " + std::to_string(row.answer.status));
      route.Reply(row.answer);
      auto got = call(*client);
      // Holds for the 409 and 500 rows too: an HTTP error status is not an error of the call.
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, row.slot);
    }
    // A 202 is read as the accepted record, a 200 as the complete one.
    SCOPED_TRACE(name);
    // The complete body under a 202 is decoded as the accepted record. Its extra keys, such as
    // country and ips, are ignored, so writing it again gives a shorter text and hence "changed".
    route.Reply(Json(202, sync));
    EXPECT_EQ(call(*client).value_or(""), "202, changed");
    // The reverse does fail: the accepted body lacks keys the complete record requires, and
    // country is the one reported.
    route.Reply(Json(200, async));
    auto wrong = call(*client);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().Text(), "key 'country' is required");
  }
}

using Call = structs::testing::Call<ClientWithResponses>;
using SlotOp = structs::testing::SlotReplyOp<ClientWithResponses>;

// The 23 operations of one Default slot.
std::vector<SlotOp> DefaultSlotOps(const testing::ProxyNetworkRoutes& r) {
  // The calls pass empty parameters and bodies because only the reply is under test here. Each row
  // pairs an operation with its own route, so a mismatched pair would script one answer and call
  // another.
  return {
      {"AssignAnnualTraffic", r.AssignAnnualTraffic, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.AssignAnnualTrafficWithResponse(ctx, {})); }},
      {"ClaimISPIP", r.ClaimISPIP, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ClaimISPIPWithResponse(ctx, {})); }},
      {"CreateInternalUser", r.CreateInternalUser, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.CreateInternalUserWithResponse(ctx, {})); }},
      {"DecreaseProxyTraffic", r.DecreaseProxyTraffic, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.DecreaseProxyTrafficWithResponse(ctx, {}, {})); }},
      {"DeleteInternalUser", r.DeleteInternalUser, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.DeleteInternalUserWithResponse(ctx, {})); }},
      {"GetAllProxyUser", r.GetAllProxyUser, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetAllProxyUserWithResponse(ctx)); }},
      {"GetISPInfo", r.GetISPInfo, 0, [](const auto& c, const Ctx& ctx) { return Out(c.GetISPInfoWithResponse(ctx)); }},
      {"GetISPOrder", r.GetISPOrder, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetISPOrderWithResponse(ctx, {})); }},
      {"GetISPOrders", r.GetISPOrders, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetISPOrdersWithResponse(ctx, {})); }},
      {"GetInternalProxyUser", r.GetInternalProxyUser, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetInternalProxyUserWithResponse(ctx, {})); }},
      {"GetIspLaunchCredentials", r.GetIspLaunchCredentials, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetIspLaunchCredentialsWithResponse(ctx, {})); }},
      {"GetProxyCities", r.GetProxyCities, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetProxyCitiesWithResponse(ctx, {})); }},
      {"GetProxyConnectionURL", r.GetProxyConnectionURL, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetProxyConnectionURLWithResponse(ctx, {})); }},
      {"GetProxyCountries", r.GetProxyCountries, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetProxyCountriesWithResponse(ctx, {})); }},
      {"GetProxyISPs", r.GetProxyISPs, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetProxyISPsWithResponse(ctx, {})); }},
      {"GetProxyProfileSetUP", r.GetProxyProfileSetUP, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetProxyProfileSetUPWithResponse(ctx, {})); }},
      {"GetProxyRegions", r.GetProxyRegions, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetProxyRegionsWithResponse(ctx, {})); }},
      {"GetProxyUser", r.GetProxyUser, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetProxyUserWithResponse(ctx)); }},
      {"IncreaseProxyTraffic", r.IncreaseProxyTraffic, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.IncreaseProxyTrafficWithResponse(ctx, {}, {})); }},
      {"ListIspProxies", r.ListIspProxies, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ListIspProxiesWithResponse(ctx, {})); }},
      {"ReleaseISPIP", r.ReleaseISPIP, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ReleaseISPIPWithResponse(ctx, {})); }},
      {"ResolveISPIP", r.ResolveISPIP, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ResolveISPIPWithResponse(ctx, {})); }},
      {"ValidateISPIP", r.ValidateISPIP, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ValidateISPIPWithResponse(ctx, {})); }},
  };
}

TEST_F(ProxyNetworkClientTest, DefaultSlots) {
  const std::vector<SlotOp> ops = DefaultSlotOps(*routes);
  // The client lists 25 operations, and CreateISPOrder and RenewISPOrder are tested in OrderSlots
  // because they have more slots. The count catches a row lost from the table.
  ASSERT_EQ(ops.size(), 23u);
  // The shared runner takes each row's route to set answers and its call to read them back through
  // the client.
  structs::testing::RunSlotReplies<ClientWithResponses>(*client, ops);
}

// The filled member's record, written again: a captured reply comes back
// byte for byte only when it was decoded into the right record.
template <class R>
Result<std::string> Member(Result<R> r) {
  // A call error is handed on, so the test prints the decoder's own message.
  if (!r) return Fail(r.error());
  // Only the two order records have a JSON200 member. The requires test is settled at compile
  // time, so the same template also compiles for records without it.
  if constexpr (requires { r->JSON200; }) {
    if (r->JSON200) return json::MarshalJSON(*r->JSON200);
  }
  // Reached with no JSON200 set. A reply held only in JSON202 also ends here as an error, so this
  // helper suits answers with status 200 and not accepted orders.
  if (!r->JSONDefault) return Fail(NewError("no JSONDefault"));
  return json::MarshalJSON(*r->JSONDefault);
}

// A captured reply of every operation fills its member and record.
TEST_F(ProxyNetworkClientTest, DecodedReplies) {
  using Read = std::function<Result<std::string>(const ClientWithResponses&)>;
  // The body for the operations that reply with the generic envelope, whose data is base64 text.
  // It has to be valid base64 and be written back in the same form.
  const std::string qvx = R"({"data":"eyJvayI6dHJ1ZX0=",)" STATUS "}";
  // One entry of the ISP proxy list; the row below wraps it in brackets, as that operation's data
  // is an array.
  const std::string item = R"({"assignment_state":"assigned","country":"DE","expires_at":"2024-06-01T00:00:00Z",)"
                           R"("ip_id":")" UUID R"(","profile_id":"p","profile_type":"browser","protocol":"http",)"
                           R"("status":"active"})";
  // The time has a fraction and a +02:00 offset. Since the result is compared by bytes, the record
  // must keep both; converting to UTC would give 2024-05-31T22:00:00.5Z and fail.
  const std::string ispIp = R"({"country":"DE","expires_at":"2024-06-01T00:00:00.5+02:00","ip_address":"h",)"
                            R"("ip_id":")" UUID R"(","order_id":")" UUID R"(","password":"pw","port":"1",)"
                            R"("protocol":"http","proxy_string":"h:1:u:pw","status":"active","username":"u"})";
  // Wraps a record in an envelope with the 200 status. The record text must already be in the form
  // the encoder writes, without added spaces.
  auto data = [](std::string d) { return "{\"data\":" + d + "," STATUS "}"; };
  // The body serves as both the answer and the expected result. A row therefore fails if its
  // record has a missing, renamed or reordered key.
  const struct Row {
    std::string name;
    testing::Route route;
    std::string body;
    Read read;
  } rows[] = {
      {"AssignAnnualTraffic", routes->AssignAnnualTraffic, qvx,
       [](const auto& c) { return Member(c.AssignAnnualTrafficWithResponse(Background(), {})); }},
      {"ClaimISPIP", routes->ClaimISPIP, qvx,
       [](const auto& c) { return Member(c.ClaimISPIPWithResponse(Background(), {})); }},
      {"CreateISPOrder", routes->CreateISPOrder, data(SYNC),
       [](const auto& c) { return Member(c.CreateISPOrderWithResponse(Background(), {})); }},
      {"CreateInternalUser", routes->CreateInternalUser, qvx,
       [](const auto& c) { return Member(c.CreateInternalUserWithResponse(Background(), {})); }},
      {"DecreaseProxyTraffic", routes->DecreaseProxyTraffic, qvx,
       [](const auto& c) { return Member(c.DecreaseProxyTrafficWithResponse(Background(), {}, {})); }},
      {"DeleteInternalUser", routes->DeleteInternalUser, qvx,
       [](const auto& c) { return Member(c.DeleteInternalUserWithResponse(Background(), {})); }},
      {"GetAllProxyUser", routes->GetAllProxyUser,
       data(R"({"users":[{"billing_id":"b","created_at":"2024-05-01T10:00:00Z","nodemaven_id":"n",)"
            R"("workspace_id":"w"}]})"),
       [](const auto& c) { return Member(c.GetAllProxyUserWithResponse(Background())); }},
      {"GetISPInfo", routes->GetISPInfo,
       data(R"({"available_countries":[{"country_code":"DE","country_name":"Germany","in_stock":5}],)"
            R"("available_durations":[30],"available_quantities":[1,5],"minimum_quantity":1})"),
       [](const auto& c) { return Member(c.GetISPInfoWithResponse(Background())); }},
      {"GetISPOrder", routes->GetISPOrder,
       data(R"({"country":"DE","expires_at":"2024-06-01T00:00:00Z","ips":{"a":[1,2]},"ips_amount":1,)"
            R"("order_id":")" UUID R"(","protocol":"http","status":"active"})"),
       [](const auto& c) { return Member(c.GetISPOrderWithResponse(Background(), {})); }},
      {"GetISPOrders", routes->GetISPOrders,
       data(R"({"count":1,"is_last_page":true,"results":[{"country":"DE","expires_at":"2024-06-01T00:00:00Z",)"
            R"("order_id":")" UUID R"(","protocol":"http","quantity":1,"status":"active"}]})"),
       [](const auto& c) { return Member(c.GetISPOrdersWithResponse(Background(), {})); }},
      {"GetInternalProxyUser", routes->GetInternalProxyUser,
       data(R"({"billing_id":"b","traffic":-1,"workspace_id":"w"})"),
       [](const auto& c) { return Member(c.GetInternalProxyUserWithResponse(Background(), {})); }},
      {"GetIspLaunchCredentials", routes->GetIspLaunchCredentials,
       data(std::string(testing::kIspLaunchCredentialsData)),
       [](const auto& c) { return Member(c.GetIspLaunchCredentialsWithResponse(Background(), {})); }},
      {"GetProxyCities", routes->GetProxyCities,
       data(R"({"cities":[{"code":"c","country":{"code":"DE","name":"Germany"},"name":"n",)"
            R"("region":{"code":"r","name":"R"}}]})"),
       [](const auto& c) { return Member(c.GetProxyCitiesWithResponse(Background(), {})); }},
      {"GetProxyConnectionURL", routes->GetProxyConnectionURL, data(std::string(testing::kProxyConnectionURLData)),
       [](const auto& c) { return Member(c.GetProxyConnectionURLWithResponse(Background(), {})); }},
      {"GetProxyCountries", routes->GetProxyCountries, data(R"({"countries":[{"code":"DE","name":"Germany"}]})"),
       [](const auto& c) { return Member(c.GetProxyCountriesWithResponse(Background(), {})); }},
      {"GetProxyISPs", routes->GetProxyISPs,
       data(R"({"city":"c","country":"DE","isps":[{"code":"i","name":"I"}],"region":"r"})"),
       [](const auto& c) { return Member(c.GetProxyISPsWithResponse(Background(), {})); }},
      {"GetProxyProfileSetUP", routes->GetProxyProfileSetUP, data(std::string(testing::kProxySettingsData)),
       [](const auto& c) { return Member(c.GetProxyProfileSetUPWithResponse(Background(), {})); }},
      {"GetProxyRegions", routes->GetProxyRegions,
       data(R"({"regions":[{"code":"r","country":{"code":"DE","name":"Germany"},"name":"R"}]})"),
       [](const auto& c) { return Member(c.GetProxyRegionsWithResponse(Background(), {})); }},
      {"GetProxyUser", routes->GetProxyUser, data(std::string(testing::kProxyUserData)),
       [](const auto& c) { return Member(c.GetProxyUserWithResponse(Background())); }},
      {"IncreaseProxyTraffic", routes->IncreaseProxyTraffic, qvx,
       [](const auto& c) { return Member(c.IncreaseProxyTrafficWithResponse(Background(), {}, {})); }},
      {"ListIspProxies", routes->ListIspProxies, data("[" + item + "]"),
       [](const auto& c) { return Member(c.ListIspProxiesWithResponse(Background(), {})); }},
      {"ReleaseISPIP", routes->ReleaseISPIP, qvx,
       [](const auto& c) { return Member(c.ReleaseISPIPWithResponse(Background(), {})); }},
      {"RenewISPOrder", routes->RenewISPOrder, data(SYNC),
       [](const auto& c) { return Member(c.RenewISPOrderWithResponse(Background(), {})); }},
      {"ResolveISPIP", routes->ResolveISPIP, data("[" + ispIp + "]"),
       [](const auto& c) { return Member(c.ResolveISPIPWithResponse(Background(), {})); }},
      {"ValidateISPIP", routes->ValidateISPIP, qvx,
       [](const auto& c) { return Member(c.ValidateISPIPWithResponse(Background(), {})); }},
  };
  // Matches the 25 operations of the client's list, both order operations included; an operation
  // added there needs a row here and a new count.
  ASSERT_EQ(std::size(rows), 25u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows are const, so the answer is set through a copy of the route.
    testing::Route route = row.route;
    // Each answer is a 200, so the two order operations fill JSON200 and the others JSONDefault;
    // Member reads whichever applies.
    route.Reply(Json(200, row.body));
    auto got = row.read(*client);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, row.body);
  }

  // An error envelope fills JSONDefault, with no error of the call.
  routes->GetProxyUser.Reply(Json(404, EnvelopeJson(404, "NOT_FOUND", "no proxy user")));
  auto missing = client->GetProxyUserWithResponse(Background());
  ASSERT_TRUE(missing) << missing.error().Text();
  EXPECT_EQ(missing->StatusCode(), 404);
  ASSERT_TRUE(missing->JSONDefault);
  // The envelope is decoded but has no data, so Data must be tested before use even when
  // JSONDefault is set.
  EXPECT_FALSE(missing->JSONDefault->Data);
  EXPECT_EQ(missing->JSONDefault->Status.ErrorCode, "NOT_FOUND");

  // The generic envelope keeps "data" as base64 text: an object fails.
  routes->ClaimISPIP.Reply(Json(200, R"({"data":{"ip_id":"x"},)" STATUS "}"));
  auto object = client->ClaimISPIPWithResponse(Background(), {});
  ASSERT_FALSE(object);
  // The offset points into the body: {"data": takes eight characters, so the object's opening
  // brace is at offset 8, counted from 0.
  EXPECT_EQ(object.error().Text(), "parse error: expected string near offset 8 of '{'");
  // A null data and a missing data key are both accepted and both give empty Data, so a caller
  // cannot tell them apart from the record.
  for (const std::string& body : std::vector<std::string>{R"({"data":null,)" STATUS "}", "{" STATUS "}"}) {
    routes->ClaimISPIP.Reply(Json(200, body));
    auto claimed = client->ClaimISPIPWithResponse(Background(), {});
    ASSERT_TRUE(claimed && claimed->JSONDefault) << body;
    EXPECT_TRUE(claimed->JSONDefault->Data.empty()) << body;
  }
}

// The gateway's four calls against their default answers.
TEST_F(ProxyNetworkClientTest, GatewayCalls) {
  // Earlier requests are dropped so that the single request counted below is the one made here.
  cloud.ClearRequests();
  auto urls = client->GetProxyConnectionURLWithResponse(
      Background(), {.Country = "de", .Protocol = "http", .SessionType = "sticky", .Count = 1}, {AuthEditor()});
  // The order of these checks matters: each one guards the dereference that follows it, and Data
  // is the last to be tested.
  ASSERT_TRUE(urls && urls->StatusCode() == 200 && urls->JSONDefault && urls->JSONDefault->Data);
  // Asserted, not expected, because the next line reads element 0.
  ASSERT_FALSE(urls->JSONDefault->Data->ConnectionUrls.empty());
  EXPECT_EQ(urls->JSONDefault->Data->ConnectionUrls[0], testing::kProxyConnectionURL);
  auto sent = cloud.Requests("GET", "/gw/proxynm/connection_url");
  ASSERT_EQ(sent.size(), 1u);
  // The target pins the sorted query on the recorded request itself, while the check above covers
  // the decoded answer.
  EXPECT_EQ(sent[0].target, "/gw/proxynm/connection_url?count=1&country=de&protocol=http&session_type=sticky");

  // Username is the one parameter set, and the answer is the route's default since no reply was
  // scripted in this test.
  auto setup = client->GetProxyProfileSetUPWithResponse(Background(), {.Username = "u"}, {AuthEditor()});
  ASSERT_TRUE(setup && setup->JSONDefault && setup->JSONDefault->Data);
  EXPECT_EQ(setup->JSONDefault->Data->SessionType, "sticky");
  // Writing the record again and comparing it with the served data shows that no field was lost,
  // beyond the one checked by name above.
  EXPECT_EQ(*json::MarshalJSON(*setup->JSONDefault->Data), testing::kProxySettingsData);

  auto user = client->GetProxyUserWithResponse(Background(), {AuthEditor()});
  ASSERT_TRUE(user && user->JSONDefault && user->JSONDefault->Data);
  EXPECT_EQ(user->JSONDefault->Data->Traffic, testing::kProxyTraffic);

  // The record starts afresh for the last call, so its own request can be counted.
  cloud.ClearRequests();
  // No ProfileId is given; the target checked at the end shows that the key is left out.
  auto creds = client->GetIspLaunchCredentialsWithResponse(Background(), {.IspIpId = "i"}, {AuthEditor()});
  ASSERT_TRUE(creds && creds->JSONDefault && creds->JSONDefault->Data);
  const auto& c = *creds->JSONDefault->Data;
  EXPECT_EQ(c.Host, "127.0.0.1");
  // The port is a text in this record, so it is compared with "8080" and not with a number.
  EXPECT_EQ(c.Port, "8080");
  // The condition is true as soon as one of the three is empty, so expecting false requires all
  // three to be filled.
  EXPECT_FALSE(c.Username.empty() || c.Password.empty() || c.Protocol.empty());
  sent = cloud.Requests("GET", "/gw/proxynm/launch/isp_credentials");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/gw/proxynm/launch/isp_credentials?isp_ip_id=i");
}

// The builders keep the base path.
TEST_F(ProxyNetworkClientTest, Builders) {
  // The builders need no server. The base ends in a slash and has its own path, and the result
  // keeps /base with a single slash before proxynm.
  auto user = NewGetProxyUserRequest("http://h/base/");
  ASSERT_TRUE(user) << user.error().Text();
  EXPECT_EQ(user->url, "http://h/base/proxynm/user");
  // The all-zero id is a valid argument, so the builder succeeds and leaves the meaning of the id
  // to the service.
  auto renew = NewRenewISPOrderRequest("http://h/base/", json::Uuid{});
  ASSERT_TRUE(renew);
  EXPECT_EQ(renew->method, "POST");
  // No body means no Content-Type either, hence the empty headers. The Content-Length: 0 seen on
  // the wire is not part of the built request.
  EXPECT_FALSE(renew->body);
  EXPECT_TRUE(renew->headers.empty());
  auto increase = NewIncreaseProxyTrafficRequest("http://h/", {.IdempotencyKey = "k"}, {.Traffic = 1});
  ASSERT_TRUE(increase);
  // Header parameters are already in the request when the builder returns; TenantID and
  // Authorization are absent because no editor has run.
  EXPECT_EQ(increase->headers, (common::http::Headers{{"Content-Type", "application/json"}, {"Idempotency-Key", "k"}}));

  // A key that would split the request sends nothing.
  cloud.ClearRequests();
  // Header text is sent unescaped, so a CR LF in the key would end its line and make "X: 1" a
  // header of its own. The call must fail instead.
  auto split = client->IncreaseProxyTrafficWithResponse(Background(), {.IdempotencyKey = "k\r\nX: 1"}, {});
  ASSERT_FALSE(split);
  // The count of 0 shows that the call failed before anything reached the server, not after a
  // rejected request.
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

}  // namespace
}  // namespace tessaro::gen::proxynmapi

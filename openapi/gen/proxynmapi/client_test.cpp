// Every proxy network operation and form against the fake cloud: what goes
// on the wire, byte for byte. The replies carry no JSON slot yet.
#include "openapi/gen/proxynmapi/client.h"

#include <gtest/gtest.h>

#include "openapi/gen/structs/client_cases_test.h"

namespace tessaro::gen::proxynmapi {
namespace {

using structs::testing::AuthEditor;
using structs::testing::Fields;
using structs::testing::Out;
using testing::EnvelopeJson;
using testing::Json;

namespace req = requests_proxyNM;

// Every path of the service answers the status-only envelope.
testing::Route InstallProxyNetwork(testing::FakeCloud& cloud, std::string_view base) {
  return cloud.On("*", std::string(base) + "/proxynm/*").Reply(Json(200, EnvelopeJson(200)));
}

class ProxyNetworkClientTest : public structs::testing::ClientTest<ClientWithResponses, testing::Route> {
 protected:
  void SetUp() override { Start(InstallProxyNetwork, NewClientWithResponses); }
};

using Case = structs::testing::WireCase<ClientWithResponses>;

// The fields of a request without body: the editors' only.
const std::string kNoBody(structs::testing::kEditorFields);

std::vector<Case> QueryCases() {
  return {
      {"connection URL, the four a profile sets: names in byte order",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.GetProxyConnectionURLWithResponse(
             ctx, {.Country = "de", .Protocol = "http", .SessionType = "sticky", .Count = 1}, {AuthEditor()}));
       },
       "GET", "/gw/proxynm/connection_url?count=1&country=de&protocol=http&session_type=sticky", ""},
      {"connection URL with every parameter, escaped",
       [](const auto& c, const Ctx& ctx) {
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
         return Out(c.GetISPOrdersWithResponse(ctx, {.Limit = 0, .Offset = -5}, {AuthEditor()}));
       },
       "GET", "/gw/proxynm/isp/orders?limit=0&offset=-5", ""},
      {"order of the all-zero UUID",
       [](const auto& c, const Ctx& ctx) { return Out(c.GetISPOrderWithResponse(ctx, json::Uuid{}, {AuthEditor()})); },
       "GET", "/gw/proxynm/isp/orders/00000000-0000-0000-0000-000000000000", ""},
      {"order in canonical lower case",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.GetISPOrderWithResponse(ctx, *json::Uuid::Parse("{A0B1C2D3-E4F5-4678-9ABC-DEF012345678}"),
                                              {AuthEditor()}));
       },
       "GET", "/gw/proxynm/isp/orders/a0b1c2d3-e4f5-4678-9abc-def012345678", ""},
      {"proxies of every country",
       [](const auto& c, const Ctx& ctx) { return Out(c.ListIspProxiesWithResponse(ctx, {}, {AuthEditor()})); }, "GET",
       "/gw/proxynm/isp/proxies", ""},
      {"proxies of one country",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.ListIspProxiesWithResponse(ctx, {.Country = "us"}, {AuthEditor()}));
       },
       "GET", "/gw/proxynm/isp/proxies?country=us", ""},
      {"launch credentials of a profile",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.GetIspLaunchCredentialsWithResponse(ctx, {.ProfileId = "p", .IspIpId = "i"}, {AuthEditor()}));
       },
       "GET", "/gw/proxynm/launch/isp_credentials?isp_ip_id=i&profile_id=p", ""},
      {"launch credentials without a profile",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.GetIspLaunchCredentialsWithResponse(ctx, {.IspIpId = "i"}, {AuthEditor()}));
       },
       "GET", "/gw/proxynm/launch/isp_credentials?isp_ip_id=i", ""},
      {"cities with every parameter",
       [](const auto& c, const Ctx& ctx) {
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
         return Out(c.GetProxyCountriesWithResponse(ctx, {.Limit = 1, .Search = "ger many"}, {AuthEditor()}));
       },
       "GET", "/gw/proxynm/locations/countries?limit=1&search=ger+many", ""},
      {"ISPs, the required three at zero and empty",
       [](const auto& c, const Ctx& ctx) { return Out(c.GetProxyISPsWithResponse(ctx, {}, {AuthEditor()})); }, "GET",
       "/gw/proxynm/locations/isps?country_code=&limit=0&offset=0", ""},
      {"ISPs with every parameter",
       [](const auto& c, const Ctx& ctx) {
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
         return Out(c.GetProxyRegionsWithResponse(ctx, {.CountryCode = "de", .Ordering = "name"}, {AuthEditor()}));
       },
       "GET", "/gw/proxynm/locations/regions?country_code=de&ordering=name", ""},
      {"profile set-up",
       [](const auto& c, const Ctx& ctx) {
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

std::vector<Case> BodyCases() {
  req::ClaimISPIPRequest claim;
  claim.Assignments = {{.IspIpId = "i", .ProfileId = "p", .ProfileType = "browser"}};
  claim.WorkspaceId = "w";
  req::ValidateISPIPRequest validate;
  validate.Assignments = json::List<req::ClaimISPIPAssignment>::Empty();
  validate.WorkspaceId = "w";
  req::ReleaseISPIPRequest release;
  release.Assignments = {{.IspIpId = "i", .ProfileId = "p"}};
  req::ResolveISPIPRequest resolve;
  resolve.IspIpIds = {"a", "b"};
  resolve.WorkspaceId = "w";
  req::AssignAnnualTrafficRequest annual;
  annual.UserPlans.emplace_back();
  annual.UserPlans[0].BillingId = "b";
  annual.UserPlans[0].Plan = "p";
  annual.UserPlans[0].Traffic = 100;
  annual.UserPlans[0].WorkspaceId = "w";
  const std::string traffic = R"({"traffic":1024})";
  return {
      {"claim",
       [claim](const auto& c, const Ctx& ctx) { return Out(c.ClaimISPIPWithResponse(ctx, claim, {AuthEditor()})); },
       "POST", "/gw/proxynm/internal/isp/claim",
       R"({"assignments":[{"isp_ip_id":"i","profile_id":"p","profile_type":"browser"}],"workspace_id":"w"})"},
      {"claim with the caller's body",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.ClaimISPIPWithBodyWithResponse(ctx, "text/plain", "raw", {AuthEditor()}));
       },
       "POST", "/gw/proxynm/internal/isp/claim", "raw",
       "Content-Type: text/plain\r\nTenantID: qvx\r\nAuthorization: Bearer t0k\r\nContent-Length: 3\r\n"},
      {"release: a list never set is null",
       [](const auto& c, const Ctx& ctx) { return Out(c.ReleaseISPIPWithResponse(ctx, {}, {AuthEditor()})); }, "POST",
       "/gw/proxynm/internal/isp/release", R"({"assignments":null,"workspace_id":""})"},
      {"release",
       [release](const auto& c, const Ctx& ctx) {
         return Out(c.ReleaseISPIPWithResponse(ctx, release, {AuthEditor()}));
       },
       "POST", "/gw/proxynm/internal/isp/release",
       R"({"assignments":[{"isp_ip_id":"i","profile_id":"p"}],"workspace_id":""})"},
      {"resolve",
       [resolve](const auto& c, const Ctx& ctx) {
         return Out(c.ResolveISPIPWithResponse(ctx, resolve, {AuthEditor()}));
       },
       "POST", "/gw/proxynm/internal/isp/resolve", R"({"isp_ip_ids":["a","b"],"workspace_id":"w"})"},
      {"validate, no assignments",
       [validate](const auto& c, const Ctx& ctx) {
         return Out(c.ValidateISPIPWithResponse(ctx, validate, {AuthEditor()}));
       },
       "POST", "/gw/proxynm/internal/isp/validate", R"({"assignments":[],"workspace_id":"w"})"},
      {"create a user",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.CreateInternalUserWithResponse(ctx, {.BillingId = "b", .NodemavenId = "n", .WorkspaceId = "w"},
                                                     {AuthEditor()}));
       },
       "POST", "/gw/proxynm/internal/user", R"({"billing_id":"b","nodemaven_id":"n","workspace_id":"w"})"},
      {"order without protocol",
       [](const auto& c, const Ctx& ctx) {
         return Out(
             c.CreateISPOrderWithResponse(ctx, {.Country = "us", .DurationDays = 30, .Quantity = 2}, {AuthEditor()}));
       },
       "POST", "/gw/proxynm/isp/order", R"({"country":"us","duration_days":30,"quantity":2})"},
      {"order with protocol",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.CreateISPOrderWithResponse(
             ctx, {.Country = "us", .DurationDays = 30, .Protocol = "http", .Quantity = 2}, {AuthEditor()}));
       },
       "POST", "/gw/proxynm/isp/order", R"({"country":"us","duration_days":30,"protocol":"http","quantity":2})"},
      {"renew: a POST without body or Content-Type",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.RenewISPOrderWithResponse(ctx, json::Uuid{}, {AuthEditor()}));
       },
       "POST", "/gw/proxynm/isp/orders/00000000-0000-0000-0000-000000000000/renew", "",
       kNoBody + "Content-Length: 0\r\n"},
      {"annual traffic",
       [annual](const auto& c, const Ctx& ctx) {
         return Out(c.AssignAnnualTrafficWithResponse(ctx, annual, {AuthEditor()}));
       },
       "POST", "/gw/proxynm/user/assign_annual_traffic",
       R"({"user_plans":[{"billing_id":"b","plan":"p","traffic":100,"workspace_id":"w"}]})"},
      {"decrease with a key",
       [](const auto& c, const Ctx& ctx) {
         return Out(
             c.DecreaseProxyTrafficWithResponse(ctx, {.IdempotencyKey = "k-1"}, {.Traffic = 1024}, {AuthEditor()}));
       },
       "POST", "/gw/proxynm/user/decrease_proxy_traffic", traffic, Fields(traffic, "Idempotency-Key: k-1\r\n")},
      {"increase without a key: no header",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.IncreaseProxyTrafficWithResponse(ctx, {}, {.Traffic = 1024}, {AuthEditor()}));
       },
       "POST", "/gw/proxynm/user/increase_proxy_traffic", traffic},
      {"increase with a key, text unchanged",
       [](const auto& c, const Ctx& ctx) {
         return Out(
             c.IncreaseProxyTrafficWithResponse(ctx, {.IdempotencyKey = "a b&c"}, {.Traffic = 1024}, {AuthEditor()}));
       },
       "POST", "/gw/proxynm/user/increase_proxy_traffic", traffic, Fields(traffic, "Idempotency-Key: a b&c\r\n")},
      {"increase with the caller's body and a key",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.IncreaseProxyTrafficWithBodyWithResponse(ctx, {.IdempotencyKey = "k"}, "application/json",
                                                               R"({"traffic":-1})", {AuthEditor()}));
       },
       "POST", "/gw/proxynm/user/increase_proxy_traffic", R"({"traffic":-1})",
       Fields(R"({"traffic":-1})", "Idempotency-Key: k\r\n")},
  };
}

TEST_F(ProxyNetworkClientTest, WireForms) {
  std::vector<Case> cases = QueryCases();
  for (const Case& c : BodyCases()) cases.push_back(c);
  structs::testing::RunWireCases<ClientWithResponses>(cloud, *client, cases, /*filled=*/false);
}

// No status is an error of the client; the reply comes back as it was.
TEST_F(ProxyNetworkClientTest, RepliesComeBackWhole) {
  const std::string busy = EnvelopeJson(500, "BUSY", "try later");
  routes->Reply(Json(500, busy));
  auto user = client->GetProxyUserWithResponse(Background());
  ASSERT_TRUE(user) << user.error().Text();
  EXPECT_EQ(user->StatusCode(), 500);
  EXPECT_EQ(user->Status(), "500 Internal Server Error");
  EXPECT_EQ(user->Body, busy);
  ASSERT_TRUE(user->HTTPResponse);
  EXPECT_EQ(user->HTTPResponse->HeaderValue("Content-Type"), "application/json");

  routes->Reply(Json(404, "{not json"));
  auto raw = client->ClientInterface->GetISPInfo(Background());
  ASSERT_TRUE(raw) << raw.error().Text();
  EXPECT_EQ(raw->status, 404);
  auto parsed = ParseGetISPInfoResponse(std::move(*raw));
  ASSERT_TRUE(parsed) << "no slot: nothing is decoded, so nothing fails";
  EXPECT_EQ(parsed->Body, "{not json");
}

// The builders keep the base path.
TEST_F(ProxyNetworkClientTest, Builders) {
  auto user = NewGetProxyUserRequest("http://h/base/");
  ASSERT_TRUE(user) << user.error().Text();
  EXPECT_EQ(user->url, "http://h/base/proxynm/user");
  auto renew = NewRenewISPOrderRequest("http://h/base/", json::Uuid{});
  ASSERT_TRUE(renew);
  EXPECT_EQ(renew->method, "POST");
  EXPECT_FALSE(renew->body);
  EXPECT_TRUE(renew->headers.empty());
  auto increase = NewIncreaseProxyTrafficRequest("http://h/", {.IdempotencyKey = "k"}, {.Traffic = 1});
  ASSERT_TRUE(increase);
  EXPECT_EQ(increase->headers, (common::http::Headers{{"Content-Type", "application/json"}, {"Idempotency-Key", "k"}}));

  // A key that would split the request sends nothing.
  cloud.ClearRequests();
  auto split = client->IncreaseProxyTrafficWithResponse(Background(), {.IdempotencyKey = "k\r\nX: 1"}, {});
  ASSERT_FALSE(split);
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

}  // namespace
}  // namespace tessaro::gen::proxynmapi

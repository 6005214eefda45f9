// The IP lookup client against the fake cloud, directly and through a
// user's proxy: what goes on the wire and what each answer gives.
#include "openapi/gen/proxyapi/client.h"

#include <gtest/gtest.h>

#include "common/format.h"
#include "openapi/gen/structs/client_cases_test_support.h"
#include "testing/fake_cloud/ip_lookup.h"
#include "testing/forward_proxy/forward_proxy.h"

namespace tessaro::gen::proxyapi {
namespace {

using common::http::ProxyMode;
using common::http::ProxyURL;
using structs::testing::AuthEditor;
using structs::testing::Out;
using testing::EnvelopeJson;
using testing::Json;

// Ties the shared client fixture to this service's typed client and route set; the cloud, client
// and routes used below come from that base.
class IpLookupClientTest : public structs::testing::ClientTest<ClientWithResponses, testing::IpLookupRoutes> {
 protected:
  // Start gets the route installer and the client constructor, and must run before a test
  // dereferences client or routes.
  void SetUp() override { Start(testing::InstallIpLookupRoutes, NewClientWithResponses); }
};

TEST_F(IpLookupClientTest, WireForm) {
  const std::vector<structs::testing::WireCase<ClientWithResponses>> cases = {
      {"a GET on proxy/ip below the base path, without body",
       [](const auto& c, const Ctx& ctx) { return Out(c.ConnectionIpWithResponse(ctx, {AuthEditor()})); }, "GET",
       "/gw/proxy/ip", ""},
      {"the raw form on the typed client sends the same",
       [](const auto& c, const Ctx& ctx) {
         // The raw call's result goes straight into the parser, so both call forms end in the same
         // kind of result.
         return Out(ParseConnectionIpResponse(c.ConnectionIp(ctx, {AuthEditor()})));
       },
       "GET", "/gw/proxy/ip", ""},
  };
  structs::testing::RunWireCases<ClientWithResponses>(cloud, *client, cases);

  // The operation path starts with a slash, yet the base path must survive: /api/ and /proxy/ip
  // give /api/proxy/ip, with one slash between them.
  auto req = NewConnectionIpRequest("http://h/api/");
  ASSERT_TRUE(req) << req.error().Text();
  EXPECT_EQ(req->url, "http://h/api/proxy/ip");
  EXPECT_FALSE(req->body);
  EXPECT_TRUE(req->headers.empty());
}

TEST_F(IpLookupClientTest, Replies) {
  auto direct = client->ConnectionIpWithResponse(Background());
  ASSERT_TRUE(direct && direct->JSONDefault && direct->JSONDefault->Data) << (direct ? "" : direct.error().Text());
  const auto& data = *direct->JSONDefault->Data;
  EXPECT_EQ(data.Ip, "198.51.100.23");
  // The f suffix matters: 52.52 has no exact binary form, so a float field compared with the
  // double 52.52 would differ.
  EXPECT_EQ(data.Latitude, 52.52f);
  EXPECT_EQ(data.Timezone, "Europe/Berlin");
  EXPECT_EQ(*json::MarshalJSON(data), testing::kLookupIpData) << "the captured data round-trips";

  const std::vector<structs::testing::DefaultReplyOp<ClientWithResponses>> ops = {
      {"ConnectionIp", routes->ConnectionIp,
       [](const auto& c, const Ctx& ctx) { return Out(c.ConnectionIpWithResponse(ctx)); }},
  };
  structs::testing::RunDefaultReplies<ClientWithResponses>(*client, ops);

  // The body is a valid envelope but is not declared as JSON. Decoding goes by the content type,
  // so the call succeeds and JSONDefault stays null.
  routes->ConnectionIp.Reply(testing::Text(200, EnvelopeJson(200, "", "", testing::kLookupIpData)));
  auto text = client->ConnectionIpWithResponse(Background());
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_FALSE(text->JSONDefault);

  // A 500 fills the same slot as a 200. The envelope has no data, so Data stays unset and callers
  // must test it apart from JSONDefault.
  routes->ConnectionIp.Reply(Json(500, EnvelopeJson(500, "LOOKUP_FAILED", "no data")));
  auto failed = client->ConnectionIpWithResponse(Background());
  ASSERT_TRUE(failed && failed->JSONDefault) << (failed ? "" : failed.error().Text());
  EXPECT_EQ(failed->StatusCode(), 500);
  EXPECT_EQ(failed->JSONDefault->Status.ErrorCode, "LOOKUP_FAILED");
  EXPECT_FALSE(failed->JSONDefault->Data);

  // Declared as JSON, zero bytes still go to the decoder, so the call itself fails instead of
  // returning a reply with a null slot.
  routes->ConnectionIp.Reply(Json(200, ""));
  auto empty = client->ConnectionIpWithResponse(Background());
  ASSERT_FALSE(empty) << "an empty JSON body gives no wrapper";
  EXPECT_EQ(empty.error().Text(), "unexpected end of JSON input");

  // One key of the record is present and the rest are not; a missing required key fails the whole
  // call rather than leaving a default value.
  routes->ConnectionIp.Reply(Json(200, EnvelopeJson(200, "", "", R"({"ip":"1"})")));
  auto partial = client->ConnectionIpWithResponse(Background());
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().Text(), "key 'accuracy' is required");
}

// The gateway's check through a user's proxy: a fresh client whose one
// option installs a doer through that proxy, so no TenantID is sent.
class ThroughProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud.Start());
    ASSERT_TRUE(proxy.Start());
    testing::InstallIpLookupRoutes(cloud, "/gw");
  }

  // The URL is captured by value because the option runs after this function has returned. A doer
  // that cannot be built becomes the option's error.
  static openapi::ClientOption ViaProxy(std::string proxyUrl) {
    return [proxyUrl](openapi::ClientFields& c) -> Error {
      auto doer = common::http::NewHttpClient(
          {.timeout = std::chrono::seconds(10), .proxyMode = ProxyMode::kUrl, .proxyUrl = proxyUrl});
      if (!doer) return doer.error();
      // Only the doer is set, no request editor, which is why a client made this way sends no
      // TenantID.
      c.Doer = *doer;
      return Error();
    };
  }

  // One lookup on base through proxyUrl; the request the fake cloud saw.
  std::optional<testing::RecordedRequest> Lookup(const std::string& base, const std::string& proxyUrl) {
    auto c = NewClientWithResponses(base, {ViaProxy(proxyUrl)});
    // EXPECT with an explicit return, since gtest's ASSERT macros cannot be used in a function
    // that returns a value. The streamed error text is evaluated only on failure.
    EXPECT_TRUE(c) << c.error().Text();
    if (!c) return std::nullopt;
    // Cleared so that the count below covers this lookup alone.
    cloud.ClearRequests();
    auto r = (*c)->ConnectionIpWithResponse(Background(), {AuthEditor()});
    EXPECT_TRUE(r && r->JSONDefault && r->JSONDefault->Data) << (r ? r->Body : r.error().Text());
    auto got = cloud.Requests("GET", "/gw/proxy/ip");
    if (got.size() != 1) {
      ADD_FAILURE() << got.size() << " requests";
      return std::nullopt;
    }
    return got[0];
  }

  testing::FakeCloud cloud;
  testing::ForwardProxy proxy;
};

TEST_F(ThroughProxyTest, HttpProxyCarriesOnlyTheCallersAuthorization) {
  auto got = Lookup(cloud.URL() + "/gw", ProxyURL("http", "127.0.0.1", proxy.Port()));
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->Header("Authorization"));
  EXPECT_EQ(*got->Header("Authorization"), "Bearer t0k");
  EXPECT_FALSE(got->Header("TenantID"));

  auto seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].protocol, "http");
  EXPECT_EQ(seen[0].address, Sprintf("127.0.0.1:%d", cloud.Port()));
  // Plain HTTP through a proxy uses the absolute form, so the request line carries scheme, host
  // and port before the path.
  EXPECT_TRUE(seen[0].head.starts_with("GET " + cloud.URL() + "/gw/proxy/ip HTTP/1.1\r\n")) << seen[0].head;
  EXPECT_FALSE(seen[0].proxyAuthorization);
}

TEST_F(ThroughProxyTest, ProxyCredentialsArriveEncoded) {
  ASSERT_TRUE(Lookup(cloud.URL() + "/gw", ProxyURL("http", "127.0.0.1", proxy.Port(), "u", "p@ss")));
  auto seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 1u);
  // The base64 of u:p@ss. The @ has to be escaped inside the proxy URL and restored before this
  // header is made.
  EXPECT_EQ(seen[0].proxyAuthorization, "Basic dTpwQHNz");
}

TEST_F(ThroughProxyTest, Socks5ProxyResolvesTheName) {
  // The base names localhost so that the proxy can show whether it was handed the name or an
  // address resolved on the client's side.
  auto got = Lookup(Sprintf("http://localhost:%d/gw", cloud.Port()), ProxyURL("socks5", "127.0.0.1", proxy.Port()));
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->Header("TenantID"));
  auto seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].protocol, "socks5");
  EXPECT_EQ(seen[0].address, Sprintf("localhost:%d", cloud.Port())) << "the name, not an address";
}

}  // namespace
}  // namespace tessaro::gen::proxyapi

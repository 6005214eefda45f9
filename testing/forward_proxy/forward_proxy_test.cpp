// The forward proxy relays plain requests, CONNECT tunnels and SOCKS5
// streams to loopback targets and records what it was asked.
#include "testing/forward_proxy/forward_proxy.h"

#include <gtest/gtest.h>

#include "common/format.h"
#include "common/http/client.h"
#include "testing/fake_cloud/fake_cloud.h"

namespace tessaro::testing {
namespace {

using common::http::NewHttpClient;
using common::http::ProxyMode;
using common::http::ProxyURL;

// Every test gets its own cloud and proxy. The cloud answers GET /x with the body "relayed", so a
// client that sees this body knows the reply came from the target and was not made up by the
// proxy.
class ForwardProxyTest : public ::testing::Test {
 protected:
  // The ASSERTs stop a test before its body runs if either server can't listen, since the ports
  // used there would mean nothing.
  void SetUp() override {
    ASSERT_TRUE(cloud.Start());
    ASSERT_TRUE(proxy.Start());
    cloud.On("GET", "/x").Reply(Text(200, "relayed"));
  }

  // Makes a client whose calls all go through proxyUrl. A failed construction is reported here and
  // gives null.
  std::shared_ptr<common::http::HttpRequestDoer> Via(std::string proxyUrl) {
    // Both certificates are trusted because TLS can end in two places: at the proxy for an "https"
    // proxy and at the cloud for an https URL. With only one of them, the tests that use the other
    // would fail in the handshake.
    auto doer = NewHttpClient({.timeout = std::chrono::seconds(10),
                               .proxyMode = ProxyMode::kUrl,
                               .proxyUrl = std::move(proxyUrl),
                               .extraCaPem = cloud.CertificatePEM() + proxy.CertificatePEM()});
    EXPECT_TRUE(doer) << doer.error().Text();
    return doer ? *doer : nullptr;
  }

  // Members are destroyed in reverse order, so the proxy goes before the cloud it relays to.
  FakeCloud cloud;
  ForwardProxy proxy;
};

TEST_F(ForwardProxyTest, PlainRequestsGoOnInOriginForm) {
  // The "@" in the password is also the character that ends the user part of a URL, so this checks
  // that it survives being put into the proxy URL and read back.
  auto doer = Via(ProxyURL("http", "127.0.0.1", proxy.Port(), "u", "p@ss"));
  const std::string url = cloud.URL() + "/x";
  // The second round shows that the client copes with the proxy closing the connection after the
  // first reply. It must dial again, which gives the two records checked below.
  for (int i = 0; i < 2; ++i) {
    auto resp = doer->Do(Background(), {.url = url, .headers = {{"X-A", "1"}}});
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(resp->body, "relayed");
  }

  auto seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 2u) << "one request per proxy connection";
  const std::string hostPort = Sprintf("127.0.0.1:%d", cloud.Port());
  EXPECT_EQ(seen[0].protocol, "http");
  EXPECT_EQ(seen[0].address, hostPort);
  EXPECT_TRUE(seen[0].relayed);
  // The proxy's record keeps the absolute URL the client sent, while the cloud further down must
  // see only "/x". Together the two checks prove that the proxy rewrote the request line.
  EXPECT_TRUE(seen[0].head.starts_with("GET " + url + " HTTP/1.1\r\n")) << seen[0].head;
  EXPECT_TRUE(seen[0].head.ends_with("\r\n\r\n"));
  EXPECT_EQ(seen[0].proxyAuthorization, "Basic dTpwQHNz");

  auto got = cloud.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].target, "/x");
  // The proxy credentials are for the proxy alone and must be gone at the target, while an
  // ordinary field such as X-A has to arrive.
  EXPECT_FALSE(got[0].Header("Proxy-Authorization"));
  ASSERT_TRUE(got[0].Header("X-A"));
  EXPECT_EQ(*got[0].Header("Connection"), "close");
}

TEST_F(ForwardProxyTest, ConnectTunnelsTls) {
  auto doer = Via(ProxyURL("http", "127.0.0.1", proxy.Port()));
  for (int i = 0; i < 2; ++i) {
    auto resp = doer->Do(Background(), {.url = cloud.HttpsURL() + "/x"});
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(resp->body, "relayed");
  }
  auto seen = proxy.Requests();
  // The client may send both requests through one tunnel or open a second, so one record is enough
  // here. The cloud must still count exactly two requests.
  ASSERT_GE(seen.size(), 1u);
  EXPECT_EQ(seen[0].protocol, "connect");
  EXPECT_EQ(seen[0].address, Sprintf("127.0.0.1:%d", cloud.HttpsPort()));
  EXPECT_TRUE(seen[0].relayed);
  EXPECT_EQ(seen[0].head, "") << "a tunnel's content is not recorded";
  ASSERT_EQ(cloud.Requests().size(), 2u);
  // TLS is seen at the cloud, so it ran from the client through the tunnel and was not ended by
  // the proxy.
  EXPECT_TRUE(cloud.Requests()[0].tls);
}

TEST_F(ForwardProxyTest, Socks5KeepsNamesAndCredentials) {
  auto doer = Via(ProxyURL("socks5", "127.0.0.1", proxy.Port(), "u", "p@ss"));
  // Asks for a name, not an address. The record must read "localhost:port", which shows that the
  // client left the lookup to the proxy.
  auto resp = doer->Do(Background(), {.url = Sprintf("http://localhost:%d/x", cloud.Port())});
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->body, "relayed");

  // A second client without credentials sends an https URL, so the two records differ in address
  // and in credentials. For this one socksUser must be unset, not empty.
  auto plain = Via(ProxyURL("socks5", "127.0.0.1", proxy.Port()));
  auto tls = plain->Do(Background(), {.url = cloud.HttpsURL() + "/x"});
  ASSERT_TRUE(tls) << tls.error().Text();

  auto seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].protocol, "socks5");
  EXPECT_EQ(seen[0].address, Sprintf("localhost:%d", cloud.Port()));
  EXPECT_EQ(seen[0].socksUser, "u");
  EXPECT_EQ(seen[0].socksPassword, "p@ss");
  EXPECT_TRUE(seen[0].relayed);
  EXPECT_EQ(seen[1].address, Sprintf("127.0.0.1:%d", cloud.HttpsPort()));
  EXPECT_FALSE(seen[1].socksUser);
}

// A target off loopback is refused before anything is dialled (a name the
// proxy would have to look up counts as one).
TEST_F(ForwardProxyTest, RefusesTargetsOffLoopback) {
  for (std::string scheme : {"http", "socks5"}) {
    SCOPED_TRACE(scheme);
    // Both schemes share one proxy, so the record of the first round has to go or the size check
    // would find two in the second.
    proxy.ClearRequests();
    auto doer = Via(ProxyURL(scheme, "127.0.0.1", proxy.Port()));
    // The top-level domain "invalid" is reserved and never resolves, so the outcome does not
    // depend on the network the test runs in.
    auto resp = doer->Do(Background(), {.url = "http://name.invalid:8080/x"});
    // Over HTTP the refusal is itself a response, so the call succeeds with status 502. SOCKS5
    // refuses before any HTTP is exchanged, so there the call fails.
    if (scheme == "http") {
      ASSERT_TRUE(resp) << resp.error().Text();
      EXPECT_EQ(resp->status, 502);
    } else {
      EXPECT_FALSE(resp);
    }
    auto seen = proxy.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].address, "name.invalid:8080");
    EXPECT_FALSE(seen[0].relayed);
  }
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

// The TLS port is an "https" proxy: the client's own TLS ends at the proxy,
// which reads the tunnel's head in the clear.
TEST_F(ForwardProxyTest, TlsPortServesHttpsProxies) {
  auto doer = Via(ProxyURL("https", "127.0.0.1", proxy.TlsPort(), "u", "p"));
  // The order matters for the checks below: the http URL gives the "http" record, then the https
  // URL gives "connect", with the cloud's TLS running inside the proxy's.
  for (const std::string& url : {cloud.URL() + "/x", cloud.HttpsURL() + "/x"}) {
    auto resp = doer->Do(Background(), {.url = url});
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(resp->body, "relayed");
  }
  auto seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].protocol, "http");
  EXPECT_EQ(seen[1].protocol, "connect");
  for (const auto& r : seen) {
    EXPECT_TRUE(r.tls);
    EXPECT_TRUE(r.relayed);
    EXPECT_EQ(r.proxyAuthorization, "Basic dTpw");
  }
}

// The client starts a TLS handshake on the port that speaks in the clear. The plain answer is no
// TLS record, so the client must report a handshake failure, and nothing is recorded because no
// request was ever read.
TEST_F(ForwardProxyTest, PlainPortAnswersATlsHandshakeInTheClear) {
  auto doer = Via(ProxyURL("https", "127.0.0.1", proxy.Port()));
  auto resp = doer->Do(Background(), {.url = cloud.URL() + "/x"});
  ASSERT_FALSE(resp);
  auto transport = common::http::AsTransportError(resp.error());
  ASSERT_TRUE(transport) << resp.error().Text();
  EXPECT_EQ(transport->Kind(), common::http::TransportKind::kTlsHandshake) << resp.error().Text();
  EXPECT_TRUE(proxy.Requests().empty());
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

// What a proxy operator reads: a plain request whole, of a TLS tunnel only
// the CONNECT head.
TEST_F(ForwardProxyTest, ClearTextHoldsWhatPassedUnencrypted) {
  auto doer = Via(ProxyURL("http", "127.0.0.1", proxy.Port()));
  ASSERT_TRUE(doer->Do(Background(), {.url = cloud.URL() + "/x", .headers = {{"X-Secret", "plain-1"}}}));
  EXPECT_NE(proxy.ClearText().find("X-Secret: plain-1"), std::string::npos);
  EXPECT_NE(proxy.ClearText().find("relayed"), std::string::npos) << "the reply passes too";

  // The first half left "relayed" in the clear text, which would make the last check below fail.
  proxy.ClearRequests();
  ASSERT_TRUE(doer->Do(Background(), {.url = cloud.HttpsURL() + "/x", .headers = {{"X-Secret", "tunnelled-1"}}}));
  const std::string text = proxy.ClearText();
  // Finding the CONNECT line proves that the call went through the proxy. Without it, the two
  // absence checks would also hold for a call that went around it.
  EXPECT_NE(text.find("CONNECT 127.0.0.1:"), std::string::npos);
  EXPECT_EQ(text.find("tunnelled-1"), std::string::npos);
  EXPECT_EQ(text.find("relayed"), std::string::npos);
}

// Stands outside the fixture because this proxy needs credentials set when it is constructed.
TEST(ForwardProxyCredentials, OnlyTheGivenCredentialsPass) {
  FakeCloud cloud;
  ASSERT_TRUE(cloud.Start());
  cloud.On("GET", "/x").Reply(Text(200, "relayed"));
  ForwardProxy proxy({.credentials = ProxyCredentials{"u", "right"}});
  ASSERT_TRUE(proxy.Start());
  struct Case {
    std::string scheme, user, password, url;
    bool passes;
  };
  // An http URL gives a plain request and an https URL a CONNECT, so refusals are tried on both as
  // well as on SOCKS5, with wrong and with empty credentials.
  const std::vector<Case> cases = {
      {"http", "u", "right", cloud.URL() + "/x", true},   {"http", "u", "wrong", cloud.URL() + "/x", false},
      {"http", "", "", cloud.HttpsURL() + "/x", false},   {"http", "u", "wrong", cloud.HttpsURL() + "/x", false},
      {"socks5", "u", "right", cloud.URL() + "/x", true}, {"socks5", "u", "wrong", cloud.URL() + "/x", false},
      {"socks5", "", "", cloud.URL() + "/x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme + " " + c.user + ":" + c.password + " " + c.url);
    auto doer = NewHttpClient({.timeout = std::chrono::seconds(10),
                               .proxyMode = ProxyMode::kUrl,
                               .proxyUrl = ProxyURL(c.scheme, "127.0.0.1", proxy.Port(), c.user, c.password),
                               .extraCaPem = cloud.CertificatePEM()});
    ASSERT_TRUE(doer);
    auto resp = (*doer)->Do(Background(), {.url = c.url});
    const bool passed = resp && resp->status == 200;
    EXPECT_EQ(passed, c.passes) << (resp ? std::to_string(resp->status) : resp.error().Text());
    // A refusal may surface as a response or as a failed call, as it does over SOCKS5, so the
    // status is checked only where there is one.
    if (resp && !c.passes) {
      EXPECT_EQ(resp->status, 407);
    }
  }
  // Two of the cases pass, one over HTTP and one over SOCKS5. A higher count would mean that a
  // refused request still reached the target.
  EXPECT_EQ(cloud.RequestCount(), 2u);
}

// Stop closes tunnels that clients keep open.
TEST_F(ForwardProxyTest, StopClosesOpenTunnels) {
  // SOCKS5 is used because its tunnel can stay open after a reply, while a plain proxied request
  // ends its connection.
  auto doer = Via(ProxyURL("socks5", "127.0.0.1", proxy.Port()));
  ASSERT_TRUE(doer->Do(Background(), {.url = cloud.URL() + "/x"}));
  proxy.Stop();
  // Whether the client tries the old tunnel or dials a new one, the call must fail.
  auto after = doer->Do(Background(), {.url = cloud.URL() + "/x"});
  EXPECT_FALSE(after) << "the proxy is gone";
}

}  // namespace
}  // namespace tessaro::testing

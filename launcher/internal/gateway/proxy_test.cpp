// The proxy methods: IP checks direct and through the forward proxy of
// testing/ to the TLS port of the fake cloud, and the proxy network
// service's ISP credentials, set-ups, connection URLs and traffic.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/format.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/cloud_test_support.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/rest/restmw/restmw.h"
#include "openapi/gen/responses_PROXY/ip.h"
#include "openapi/gen/responses_proxyNM/isp.h"
#include "testing/fake_cloud/ip_lookup.h"
#include "testing/fake_cloud/proxy_network.h"
#include "testing/forward_proxy/forward_proxy.h"

namespace tessaro::launcher::gateway {
namespace {

using tessaro::testing::Answer;
using tessaro::testing::EnvelopeJson;
using tessaro::testing::ForwardProxy;
using tessaro::testing::Json;
using tessaro::testing::Status;
using tessaro::testing::Text;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::kWorkspace;
using testing::Logged;
using ::testing::Not;

// The type is passed on as given and the port is an int rather than a uint16_t, so tests can hand
// the gateway values it must refuse, such as "ftp" or 70000; a uint16_t would wrap that port to
// 4464, which is in range.
adapter::Proxy ProxyOf(std::string type, int port, std::string user = "", std::string password = "") {
  return {.Type = std::move(type),
          .Host = "127.0.0.1",
          .Port = port,
          .Username = std::move(user),
          .Password = std::move(password)};
}

// Each test joins three parties: the fake cloud of CloudTest, a forward proxy and a gateway that
// knows the addresses of both. The IP lookup is installed on the cloud twice, under "/gw" where
// DirectConnectionIP asks and under "/ip" where ProxyIP asks, so the path of a recorded request
// tells which method sent it. Tests set replies on the routes, call the gateway, then read the
// requests seen by the cloud and the proxy and the captured log.
class ProxyTest : public testing::CloudTest {
 protected:
  // The base class goes first because the routes are installed on its cloud. The gateway is built
  // after the cloud and the proxy are up, since it takes the HTTPS address and both certificates
  // at construction. A failed start of the proxy is fatal, so the test body is not run.
  void SetUp() override {
    CloudTest::SetUp();
    ASSERT_TRUE(proxy.Start());
    direct.emplace(tessaro::testing::InstallIpLookupRoutes(cloud, "/gw"));
    check.emplace(tessaro::testing::InstallIpLookupRoutes(cloud, "/ip"));
    nm.emplace(tessaro::testing::InstallProxyNetworkRoutes(cloud, "/gw"));
    gw = Gateway(cloud.HttpsURL() + "/ip");
    // Clearing the log last leaves out what the set-up wrote, so a test may expect the log to be
    // empty.
    Logged().Clear();
  }

  // Within this class the helper's name hides the type, hence the qualified gateway::Gateway. An
  // empty base stands for Base(). Both certificates are needed: the cloud's for the TLS session
  // with the service, the proxy's for the hop to an "https" proxy.
  std::shared_ptr<gateway::Gateway> Gateway(std::string ipCheckURL, std::string base = "") {
    return NewGateway(base.empty() ? Base() : base, std::move(ipCheckURL), jwt,
                      {.extraCaPem = cloud.CertificatePEM() + proxy.CertificatePEM()});
  }
  // Only lookups made by ProxyIP count here; those of DirectConnectionIP arrive under
  // "/gw/proxy/ip".
  std::vector<tessaro::testing::RecordedRequest> Checks() const { return cloud.Requests("GET", "/ip/proxy/ip"); }

  ForwardProxy proxy;
  // Optional because the routes can be installed only once SetUp has the cloud ready. Set replies
  // on "direct" for DirectConnectionIP and on "check" for ProxyIP; mixing them up leaves the
  // method under test with its default answer.
  std::optional<tessaro::testing::IpLookupRoutes> direct, check;
  std::optional<tessaro::testing::ProxyNetworkRoutes> nm;
  std::shared_ptr<gateway::Gateway> gw;
};

// The bearer reaches the IP-check service inside TLS; the proxy sees only
// a tunnel.
TEST_F(ProxyTest, ProxyIPThroughEachKindOfProxy) {
  struct Case {
    std::string type;
    uint16_t port;
    // What the proxy records, which is not the type: "http" and "https" proxies both see a CONNECT
    // tunnel.
    std::string protocol;
    // Whether the hop from the gateway to the proxy is encrypted. The TLS inside the tunnel is a
    // separate matter, checked on the request the cloud received.
    bool tls;
  };
  // One plain port serves both HTTP CONNECT and SOCKS5; the "https" type alone needs the TLS port.
  const std::vector<Case> cases = {
      {"http", proxy.Port(), "connect", false},
      {"https", proxy.TlsPort(), "connect", true},
      {"socks5", proxy.Port(), "socks5", false},
  };
  // A value put in the context's map has to come out as a request header at the IP-check service,
  // at the far end of the tunnel.
  const Ctx ctx = restmw::AddContextMapsValue(Background(), "X-Request-Origin", "DESKTOP");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // All three records are emptied for each kind of proxy, because the checks below expect
    // exactly one request at the cloud, one at the proxy and an empty log.
    cloud.ClearRequests();
    proxy.ClearRequests();
    Logged().Clear();
    auto ip = gw->ProxyIP(ctx, kWorkspace, ProxyOf(c.type, c.port));
    ASSERT_TRUE(ip) << ip.error().Text();
    EXPECT_EQ((*ip)->Ip, "198.51.100.23");
    EXPECT_EQ((*ip)->Timezone, "Europe/Berlin");

    auto sent = Checks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].tls);
    EXPECT_EQ(*sent[0].Header("Authorization"), "Bearer " + token);
    EXPECT_EQ(*sent[0].Header("X-Request-Origin"), "DESKTOP");
    // The check through a proxy carries no TenantID, while the direct lookup does; IPLookupReplies
    // expects "qvx" there.
    EXPECT_FALSE(sent[0].Header("TenantID"));

    auto seen = proxy.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].protocol, c.protocol);
    EXPECT_EQ(seen[0].tls, c.tls);
    EXPECT_EQ(seen[0].address, Sprintf("127.0.0.1:%d", cloud.HttpsPort()));
    // This must hold first: had the proxy captured nothing, the two searches for the token below
    // would pass without proving anything.
    EXPECT_FALSE(proxy.ClearText().empty());
    EXPECT_THAT(proxy.ClearText(), Not(HasSubstr(token)));
    EXPECT_THAT(proxy.ClearText(), Not(HasSubstr("Bearer")));
    EXPECT_THAT(Logged().Text(), IsEmpty()) << "no request line for the check through a proxy";
  }
}

// With SOCKS5 the gateway must send "localhost" as a name and let the proxy resolve it. Had it
// looked the name up itself, the proxy would have recorded an IP address instead.
TEST_F(ProxyTest, Socks5LeavesTheNameToTheProxy) {
  auto byName = Gateway(Sprintf("https://localhost:%d/ip", cloud.HttpsPort()));
  auto ip = byName->ProxyIP(Background(), kWorkspace, ProxyOf("socks5", proxy.Port()));
  ASSERT_TRUE(ip) << ip.error().Text();
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].address, Sprintf("localhost:%d", cloud.HttpsPort()));
}

// The password holds '@', ':' and '/', which have a meaning of their own in a URL: left raw in a
// proxy URL, they could end the user part early and turn the rest into a host or path. The proxy
// must still receive the credentials as they were given.
TEST_F(ProxyTest, CredentialsArePercentEncodedAndOnlySentWithAUserName) {
  struct Case {
    std::string type, user, password;
    // An empty optional means that the proxy must have received no such value at all, which is not
    // the same as an empty string.
    std::optional<std::string> authorization;  // HTTP
    std::optional<std::string> socksUser, socksPassword;
  };
  // The rows with an empty user name still have the password "p", yet expect nothing to be sent: a
  // password alone does not count as credentials, for HTTP or for SOCKS5.
  const std::vector<Case> cases = {
      {"http", "u", "p@ss:w/rd", "Basic dTpwQHNzOncvcmQ=", {}, {}},
      {"https", "u", "p@ss:w/rd", "Basic dTpwQHNzOncvcmQ=", {}, {}},
      {"http", "", "p", {}, {}, {}},
      {"socks5", "u", "p@ss:w/rd", {}, "u", "p@ss:w/rd"},
      {"socks5", "", "p", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.user + ":" + c.password);
    proxy.ClearRequests();
    const uint16_t port = c.type == "https" ? proxy.TlsPort() : proxy.Port();
    auto ip = gw->ProxyIP(Background(), kWorkspace, ProxyOf(c.type, port, c.user, c.password));
    ASSERT_TRUE(ip) << ip.error().Text();
    auto seen = proxy.Requests();
    ASSERT_EQ(seen.size(), 1u);
    // The tunnel target must stay the IP-check service whatever characters the credentials
    // contain.
    EXPECT_EQ(seen[0].address, Sprintf("127.0.0.1:%d", cloud.HttpsPort())) << "the password moved the host";
    EXPECT_EQ(seen[0].proxyAuthorization, c.authorization);
    EXPECT_EQ(seen[0].socksUser, c.socksUser);
    EXPECT_EQ(seen[0].socksPassword, c.socksPassword);
  }
}

// ErrTLSHandshake is kept for a peer that does not speak TLS, be it the proxy or the service. A
// certificate that is not trusted gives the general error of the method called, so the same cause
// reads differently through a proxy and directly.
TEST_F(ProxyTest, TlsHandshakeFailuresAreToldApart) {
  // An "https" proxy that answers in the clear.
  auto viaPlain = gw->ProxyIP(Background(), kWorkspace, ProxyOf("https", proxy.Port()));
  ASSERT_FALSE(viaPlain);
  EXPECT_EQ(viaPlain.error(), ErrTLSHandshake);
  EXPECT_THAT(Logged().Text(), HasSubstr("TLS Handshake error"));

  // The service itself on a port that does not speak TLS.
  auto plainService = Gateway("", Sprintf("https://127.0.0.1:%d/gw", cloud.Port()));
  // This local hides the fixture's "direct" routes for the rest of the test.
  auto direct = plainService->DirectConnectionIP(Background(), kWorkspace);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), ErrTLSHandshake);

  // A certificate that fails verification is an ordinary transport failure.
  auto untrusted = NewGateway(Base(), cloud.HttpsURL() + "/ip", jwt);
  // Drops the handshake lines logged above, so the text found below comes from the untrusted
  // gateway.
  Logged().Clear();
  auto viaProxy = untrusted->ProxyIP(Background(), kWorkspace, ProxyOf("http", proxy.Port()));
  ASSERT_FALSE(viaProxy);
  EXPECT_EQ(viaProxy.error(), ErrProxyConnectionIPData);
  EXPECT_THAT(Logged().Text(), HasSubstr("error detecting ip: "));
  // The base is the HTTPS address here, so that the direct lookup meets the untrusted certificate
  // as well.
  auto untrustedDirect = NewGateway(cloud.HttpsURL() + "/gw", "", jwt);
  EXPECT_EQ(untrustedDirect->DirectConnectionIP(Background(), kWorkspace).error(), ErrHTTPClientError);
  // The connection is given up during verification, before the request and its bearer are sent.
  EXPECT_TRUE(Checks().empty());
}

// Whatever stops the tunnel from being built, the caller gets the one error
// ErrProxyConnectionIPData; the details go to the log, which must not show the password.
TEST_F(ProxyTest, ProxyFailuresAreConnectionIPDataAndNameNoPassword) {
  ForwardProxy guarded({.credentials = tessaro::testing::ProxyCredentials{"u", "right"}});
  ASSERT_TRUE(guarded.Start());
  // Started only to obtain a port and then stopped, so that nothing listens there. The port is
  // read before the stop.
  ForwardProxy gone;
  ASSERT_TRUE(gone.Start());
  const uint16_t gonePort = gone.Port();
  gone.Stop();
  // The rows are, in order: wrong password over HTTP, wrong password over SOCKS5, a port nobody
  // listens on, an unsupported type, and a port above 65535. The "ftp" row points at the running
  // proxy on purpose, so a connection attempt would be recorded there.
  const std::vector<adapter::Proxy> proxies = {
      ProxyOf("http", guarded.Port(), "u", "secret-pw-1"), ProxyOf("socks5", guarded.Port(), "u", "secret-pw-1"),
      ProxyOf("http", gonePort, "u", "secret-pw-1"),       ProxyOf("ftp", proxy.Port(), "u", "secret-pw-1"),
      ProxyOf("http", 70000, "u", "secret-pw-1"),
  };
  for (const auto& p : proxies) {
    SCOPED_TRACE(p.Type + Sprintf(" %d", p.Port));
    auto ip = gw->ProxyIP(Background(), kWorkspace, p);
    ASSERT_FALSE(ip);
    EXPECT_EQ(ip.error(), ErrProxyConnectionIPData);
  }
  EXPECT_THAT(Logged().Text(), HasSubstr("error detecting ip: "));
  EXPECT_THAT(Logged().Text(), Not(HasSubstr("secret-pw-1")));
  // The shorter text also catches a password that was cut off before its end.
  EXPECT_THAT(Logged().Text(), Not(HasSubstr("secret-pw")));
  EXPECT_TRUE(Checks().empty());
  // Only the "ftp" row names this proxy, so an empty record shows that the type was refused before
  // connecting.
  EXPECT_TRUE(proxy.Requests().empty());
  EXPECT_EQ(ErrProxyConnectionIPData.Text(), "couldn't get proxy connection ip data");
}

// The check carries the bearer, so a URL without TLS must never be used. Such a gateway is still
// built; its ProxyIP calls then fail.
TEST_F(ProxyTest, OnlyAnHttpsIPCheckURLIsAsked) {
  // Loopback gets no exception, by number or by name, and an empty URL fails in the same way.
  for (std::string url : {cloud.URL() + "/ip", Sprintf("http://localhost:%d/ip", cloud.Port()), std::string()}) {
    SCOPED_TRACE(url);
    Logged().Clear();
    auto plain = Gateway(url);
    // A plain URL is reported when the gateway is built, before any call. For the empty one the
    // test makes no claim about the log.
    if (!url.empty()) {
      EXPECT_THAT(Logged().Text(), HasSubstr("\terror\t"));
      EXPECT_THAT(Logged().Text(), HasSubstr("is not https"));
    }
    auto ip = plain->ProxyIP(Background(), kWorkspace, ProxyOf("http", proxy.Port()));
    ASSERT_FALSE(ip);
    EXPECT_EQ(ip.error(), ErrProxyConnectionIPData);
  }
  // Neither the proxy nor the cloud was contacted in any round, so the refusal comes before any
  // network traffic.
  EXPECT_TRUE(proxy.Requests().empty());
  EXPECT_EQ(cloud.RequestCount(), 0u);

  Logged().Clear();
  auto upper = Gateway(Sprintf("HTTPS://127.0.0.1:%d/ip", cloud.HttpsPort()));
  EXPECT_THAT(Logged().Text(), IsEmpty());
  EXPECT_TRUE(upper->ProxyIP(Background(), kWorkspace, ProxyOf("http", proxy.Port())));
}

// Shows how a reply of the IP service becomes an error: by its status, its error code, and whether
// it holds usable data. The direct lookup goes through every case; one last call shows the same
// for ProxyIP.
TEST_F(ProxyTest, IPLookupReplies) {
  auto ip = gw->DirectConnectionIP(Background(), kWorkspace);
  ASSERT_TRUE(ip) << ip.error().Text();
  EXPECT_EQ((*ip)->CountryCode, "DE");
  auto sent = cloud.Requests("GET", "/gw/proxy/ip");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(*sent[0].Header("TenantID"), "qvx");
  EXPECT_EQ(*sent[0].Header("Authorization"), "Bearer " + token);

  // Valid lookup data, put into some of the failing replies to show that a status or code rules
  // them out even when the data could be used.
  const std::string data(tessaro::testing::kLookupIpData);
  struct Case {
    std::string name;
    Answer answer;
    // Matched with Is rather than by equality, because the error may add text to the one it wraps,
    // as in "service is temporarily unavailable: ip check returned 503".
    Error is;          // the result matches it
    std::string text;  // "": not checked
  };
  // Two pairs deserve care. A 404 gives ErrIPInfoNotFound even with a code, while a 200 with a
  // code counts as unavailable. A body that is not JSON gives ErrExtData, while broken JSON gives
  // ErrHTTPClientError.
  const std::vector<Case> cases = {
      {"503 whatever the body", Json(503, EnvelopeJson(503, "LOOKUP", "busy")), ErrServiceUnavailable,
       "service is temporarily unavailable: ip check returned 503"},
      {"404 with a code", Json(404, EnvelopeJson(404, "NO_GEO", "unknown", data)), ErrIPInfoNotFound,
       "ip information not found for the proxy exit ip"},
      {"200 with a code and data", Json(200, EnvelopeJson(200, "STALE", "old", data)), ErrServiceUnavailable,
       "service is temporarily unavailable: ip check returned STALE"},
      {"200 without data", Json(200, EnvelopeJson(200)), ErrExtData,
       "service returned unusable data: ip check returned no data"},
      {"200 without JSON", Text(200, "1.2.3.4"), ErrExtData, ""},
      {"401 without a code", Status(401), ErrUnauthorized, ""},
      {"undecodable", Json(200, "{"), ErrHTTPClientError, "http client error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    direct->ConnectionIp.Once(c.answer);
    auto r = gw->DirectConnectionIP(Background(), kWorkspace);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), c.is)) << r.error().Text();
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().Text(), c.text);
    }
  }
  // A 400 with a code keeps the service's own words: HandleError gets back its code, status and
  // message.
  direct->ConnectionIp.Once(Json(400, EnvelopeJson(400, "BAD_IP", "bad")));
  EXPECT_EQ(HandleError(gw->DirectConnectionIP(Background(), kWorkspace).error()), (ErrorReply{"BAD_IP", 400, "bad"}));
  // The log is not cleared between the cases, so these checks at the end find lines from the 503,
  // the STALE and the empty reply.
  EXPECT_THAT(Logged().Text(), HasSubstr("get proxy ip http status code 503"));
  EXPECT_THAT(Logged().Text(), HasSubstr("get proxy ip error code STALE old"));
  EXPECT_THAT(Logged().Text(), HasSubstr("proxy ip data is empty"));

  // Through a proxy the same errors pass unchanged.
  check->ConnectionIp.Once(Json(404, EnvelopeJson(404)));
  // ProxyIP reports ErrProxyConnectionIPData when the tunnel fails, but once the service has
  // answered, the error of that answer counts.
  EXPECT_EQ(gw->ProxyIP(Background(), kWorkspace, ProxyOf("http", proxy.Port())).error(), ErrIPInfoNotFound);
}

TEST_F(ProxyTest, IspLaunchCredentials) {
  // An empty profile ID is left out of the query altogether, as the first of the two queries below
  // shows; it is not sent as "profile_id=".
  auto creds = gw->IspLaunchCredentials(Background(), kWorkspace, "", "I");
  ASSERT_TRUE(creds) << creds.error().Text();
  EXPECT_EQ((*creds)->Username, "isp-user");
  EXPECT_EQ((*creds)->Password, "isp-pass");
  ASSERT_TRUE(gw->IspLaunchCredentials(Background(), kWorkspace, "P", "I"));
  auto sent = cloud.Requests("GET", "/gw/proxynm/launch/isp_credentials");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Query(), "isp_ip_id=I");
  EXPECT_EQ(sent[1].Query(), "isp_ip_id=I&profile_id=P");

  // The code of a 200 reply is not read.
  nm->GetIspLaunchCredentials.Once(
      Json(200, EnvelopeJson(200, "DEPRECATED", "soon", tessaro::testing::kIspLaunchCredentialsData)));
  EXPECT_TRUE(gw->IspLaunchCredentials(Background(), kWorkspace, "P", "I"));

  struct Case {
    std::string name;
    Answer answer;
    // A function, since the cases need different proof: equality with a known error, the reply
    // HandleError makes, or a match plus the exact text.
    std::function<void(const Error&)> check;
  };
  // ErrISPProxyNotAssigned and ErrISPProxyExpired stand in for 409 and 410 only when the reply has
  // no code. With one, such as ISP_TAKEN, the service's code and message reach the caller.
  const std::vector<Case> cases = {
      {"409 without a code", Json(409, EnvelopeJson(409)),
       [](const Error& e) { EXPECT_EQ(e, ErrISPProxyNotAssigned); }},
      {"410 without a code", Status(410), [](const Error& e) { EXPECT_EQ(e, ErrISPProxyExpired); }},
      {"409 with a code", Json(409, EnvelopeJson(409, "ISP_TAKEN", "taken")),
       [](const Error& e) {
         EXPECT_EQ(HandleError(e), (ErrorReply{"ISP_TAKEN", 409, "taken"}));
       }},
      {"410 with a code", Json(410, EnvelopeJson(410, "ISP_GONE", "gone")),
       [](const Error& e) {
         EXPECT_EQ(HandleError(e), (ErrorReply{"ISP_GONE", 410, "gone"}));
       }},
      {"401 without a code", Status(401), [](const Error& e) { EXPECT_TRUE(Is(e, ErrUnauthorized)) << e.Text(); }},
      {"200 without data", Json(200, EnvelopeJson(200)),
       [](const Error& e) {
         EXPECT_TRUE(Is(e, ErrExtData));
         EXPECT_EQ(e.Text(), "service returned unusable data: empty isp launch credentials");
       }},
      {"a transport failure", Json(200, "{"),
       [](const Error& e) {
         EXPECT_EQ(e.Text(), "service is temporarily unavailable: isp launch credentials request failed");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nm->GetIspLaunchCredentials.Once(c.answer);
    auto r = gw->IspLaunchCredentials(Background(), kWorkspace, "P", "I");
    ASSERT_FALSE(r);
    c.check(r.error());
  }
  EXPECT_THAT(Logged().Text(), HasSubstr("isp launch credentials for profile P returned 409 http status: "));
  EXPECT_THAT(Logged().Text(), HasSubstr("got empty isp launch credentials response for profile P"));
  // The successful calls above did return this password, so its absence shows that the replies are
  // not logged whole.
  EXPECT_THAT(Logged().Text(), Not(HasSubstr("isp-pass")));
}

TEST_F(ProxyTest, ProfileSetup) {
  auto settings = gw->ProxyProfileSetup(Background(), kWorkspace, "U");
  ASSERT_TRUE(settings) << settings.error().Text();
  EXPECT_EQ((*settings)->Country, "de");
  EXPECT_EQ((*settings)->IpTtl, 600);
  EXPECT_EQ(cloud.Requests("GET", "/gw/proxynm/profile_setup")[0].Query(), "username=U");

  nm->GetProxyProfileSetUP.Once(Json(500, EnvelopeJson(500)));
  auto failed = gw->ProxyProfileSetup(Background(), kWorkspace, "U");
  ASSERT_FALSE(failed);
  // The error matches both the step that failed and its cause, so callers can test for either. For
  // the 500 the cause is ErrServiceUnavailable; for the 403 below, HandleError still finds the
  // service's code inside.
  EXPECT_TRUE(Is(failed.error(), ErrReadProxySettingsForRefresh));
  EXPECT_TRUE(Is(failed.error(), ErrServiceUnavailable)) << failed.error().Text();
  nm->GetProxyProfileSetUP.Once(Json(403, EnvelopeJson(403, "NO_PROXY_USER", "none")));
  auto refused = gw->ProxyProfileSetup(Background(), kWorkspace, "U");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Is(refused.error(), ErrReadProxySettingsForRefresh));
  EXPECT_EQ(HandleError(refused.error()), (ErrorReply{"NO_PROXY_USER", 403, "none"}));
  EXPECT_THAT(Logged().Text(), HasSubstr("proxy profile setup returned 500 http status: "));

  // Replies without usable settings give the bare error, hence equality here where the refusals
  // above need Is.
  for (const Answer& a : {Json(200, EnvelopeJson(200)), Text(200, "x"), Json(200, "{")}) {
    nm->GetProxyProfileSetUP.Once(a);
    EXPECT_EQ(gw->ProxyProfileSetup(Background(), kWorkspace, "U").error(), ErrReadProxySettingsForRefresh);
  }
  EXPECT_EQ(ErrReadProxySettingsForRefresh.Text(), "couldn't read proxy settings for ip refresh");
}

TEST_F(ProxyTest, ConnectionURL) {
  // Only three fields are set, to show that the unset ones do not appear in the query, not even as
  // empty parameters.
  structs::ProxySettings minimal;
  minimal.Country = "us";
  minimal.Protocol = "http";
  minimal.SessionType = "sticky";
  // Two URLs come back although count=1 is asked for; the method must return the first.
  nm->GetProxyConnectionURL.Reply(
      Json(200, EnvelopeJson(200, "", "", R"({"connection_urls":["first:1:u:p","second:2:u:p"]})")));
  auto url = gw->ProxyConnectionURL(Background(), kWorkspace, minimal);
  ASSERT_TRUE(url) << url.error().Text();
  EXPECT_EQ(*url, "first:1:u:p");
  auto sent = cloud.Requests("GET", "/gw/proxynm/connection_url");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Query(), "count=1&country=us&protocol=http&session_type=sticky");

  // Every field has its own value, so a parameter filled from the wrong field would show in the
  // query.
  const structs::ProxySettings full{.City = "berlin",
                                    .ConnectionType = "residential",
                                    .Country = "de",
                                    .IpTtl = 600,
                                    .Isp = "dtag",
                                    .Protocol = "socks5",
                                    .Region = "be",
                                    .SessionType = "rotating"};
  ASSERT_TRUE(gw->ProxyConnectionURL(Background(), kWorkspace, full));
  // Index 1, because the request made with the minimal settings is still recorded before it.
  EXPECT_EQ(cloud.Requests("GET", "/gw/proxynm/connection_url")[1].Query(),
            "city=berlin&connection_type=residential&count=1&country=de&ip_ttl=600&isp=dtag&protocol=socks5&"
            "region=be&session_type=rotating");

  // An empty list, no data, no body and broken JSON all mean that there is no URL to return, and
  // all give the same error.
  for (const Answer& a : {Json(200, EnvelopeJson(200, "", "", R"({"connection_urls":[]})")),
                          Json(200, EnvelopeJson(200)), Status(200), Json(200, "{")}) {
    nm->GetProxyConnectionURL.Once(a);
    EXPECT_EQ(gw->ProxyConnectionURL(Background(), kWorkspace, minimal).error(), ErrGenerateRefreshedProxyURL);
  }
  nm->GetProxyConnectionURL.Once(Json(429, EnvelopeJson(429, "SLOW_DOWN", "later")));
  auto limited = gw->ProxyConnectionURL(Background(), kWorkspace, minimal);
  ASSERT_FALSE(limited);
  // A refusal with a code is wrapped: it matches the general error and still yields SLOW_DOWN with
  // its status and message.
  EXPECT_TRUE(Is(limited.error(), ErrGenerateRefreshedProxyURL));
  EXPECT_EQ(HandleError(limited.error()), (ErrorReply{"SLOW_DOWN", 429, "later"}));
  EXPECT_THAT(Logged().Text(), HasSubstr("got empty proxy connection url response"));
  EXPECT_THAT(Logged().Text(), HasSubstr("proxy connection url returned 429 http status: SLOW_DOWN: later"));
}

TEST_F(ProxyTest, TrafficRemaining) {
  auto traffic = gw->ProxyTrafficRemaining(Background(), kWorkspace);
  ASSERT_TRUE(traffic) << traffic.error().Text();
  EXPECT_EQ(*traffic, tessaro::testing::kProxyTraffic);

  // Zero traffic is a valid answer meaning that nothing is left. It must not be taken for missing
  // data, which is an error in the loop below.
  nm->GetProxyUser.Once(Json(200, EnvelopeJson(200, "", "", R"({"billing_id":"b","traffic":0,"workspace_id":"w"})")));
  auto exhausted = gw->ProxyTrafficRemaining(Background(), kWorkspace);
  ASSERT_TRUE(exhausted) << exhausted.error().Text();
  EXPECT_EQ(*exhausted, 0);

  // Unlike the connection URL, a refusal with a code ends here as the bare ErrGetProxyTraffic.
  for (const Answer& a :
       {Json(404, EnvelopeJson(404, "NO_USER", "none")), Json(200, EnvelopeJson(200)), Status(200), Json(200, "{")}) {
    nm->GetProxyUser.Once(a);
    EXPECT_EQ(gw->ProxyTrafficRemaining(Background(), kWorkspace).error(), ErrGetProxyTraffic);
  }
  // As the error is the same for all four replies, the log is where the causes can be told apart.
  EXPECT_THAT(Logged().Text(), HasSubstr("proxy user traffic returned 404 http status"));
  EXPECT_THAT(Logged().Text(), HasSubstr("got empty proxy user traffic response"));
  EXPECT_THAT(Logged().Text(), HasSubstr("failed to get proxy user traffic: "));
}

}  // namespace
}  // namespace tessaro::launcher::gateway

// The proxy factory: its type and port rules, proxy lists served by the
// fake cloud, ISP credentials from a scripted gateway, and the connection
// check through the test forward proxy.
#include "launcher/internal/browser/proxy/proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/format.h"
#include "launcher/internal/browser/proxy/test_support.h"
#include "launcher/internal/browser/storage/test_support.h"
#include "launcher/internal/errors.h"
#include "openapi/gen/responses_proxyNM/isp.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/ip_lookup.h"
#include "testing/forward_proxy/forward_proxy.h"
#include "testing/log_capture.h"

namespace tessaro::launcher::proxy {
namespace {

using testing::LookupGateway;

using tessaro::testing::EnvelopeJson;
using tessaro::testing::Json;
using ::testing::HasSubstr;
using ::testing::Not;

namespace responses_proxyNM = gen::responses_proxyNM;

tessaro::testing::CaptureWriter& Logged() { return tessaro::testing::AppLog(); }

// An address seen through the proxy, other than kLookupIpData's.
constexpr std::string_view kProxyIpData =
    R"({"accuracy":5,"altitude":0,"country_code":"NL","ip":"203.0.113.7","latitude":52.37,)"
    R"("longitude":4.89,"timezone":"Europe/Amsterdam"})";

// Answers IspLaunchCredentials with creds (or err) and records its arguments.
class IspGateway final : public storage::testing::StubGateway {
 public:
  Result<std::shared_ptr<responses_proxyNM::ISPLaunchCredentials>> IspLaunchCredentials(
      const Ctx&, std::string_view workspaceID, std::string_view profileID, std::string_view ispIPID) override {
    asked.push_back(Sprintf("%s|%s|%s", workspaceID, profileID, ispIPID));
    if (err) return Fail(err);
    return creds;
  }

  std::shared_ptr<responses_proxyNM::ISPLaunchCredentials> creds;
  Error err;
  std::vector<std::string> asked;
};

// got is want, or fails with err when want is none.
void ExpectProxy(const Result<adapter::Proxy>& got, const std::optional<adapter::Proxy>& want, const Error& err) {
  if (want) {
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, *want);
  } else {
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), err)) << got.error().Text();
  }
}

class ProxyFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logged();
    ASSERT_TRUE(cloud.Start());
    factory = New(std::make_shared<storage::testing::StubGateway>(), {.listTimeout = std::chrono::milliseconds(500)});
  }

  std::string ListURL(std::string_view path = "/list") const { return cloud.URL() + std::string(path); }

  tessaro::testing::FakeCloud cloud;
  std::shared_ptr<Proxy> factory;
};

TEST_F(ProxyFactoryTest, CreateNormalisesTypesAndFillsDefaultPorts) {
  struct Case {
    std::string name, type, host;
    int64_t port;
    std::optional<adapter::Proxy> want;
    Error err{};
  };
  const Case cases[] = {
      {"socks in capitals with blanks", " SOCKS ", "10.0.0.1", 0,
       adapter::Proxy{"socks5", "10.0.0.1", 1080, "u", "pw", true}},
      {"https in capitals", "HTTPS", "h", 0, adapter::Proxy{"https", "h", 443, "u", "pw", true}},
      {"http without a port", "http", "h", 0, adapter::Proxy{"http", "h", 80, "u", "pw", true}},
      {"a negative port takes the default", "socks5", "h", -1, adapter::Proxy{"socks5", "h", 1080, "u", "pw", true}},
      {"a given port stays", "Http", "h", 3128, adapter::Proxy{"http", "h", 3128, "u", "pw", true}},
      {"the highest port", "http", "h", 65535, adapter::Proxy{"http", "h", 65535, "u", "pw", true}},
      {"the host is not trimmed", "http", " h ", 8080, adapter::Proxy{"http", " h ", 8080, "u", "pw", true}},
      {"socks4 is no type", "socks4", "h", 0, std::nullopt, ErrInvalidProxyType},
      {"an empty type", "", "h", 0, std::nullopt, ErrInvalidProxyType},
      {"an empty host comes first", "ftp", "", 0, std::nullopt, ErrInvalidProxyHost},
      {"an empty host of a list", "url", "", 0, std::nullopt, ErrInvalidProxyHost},
      {"a port beyond TCP's", "http", "h", 65536, std::nullopt, ErrBadRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = factory->Create(c.type, c.host, c.port, "u", "pw", true);
    ExpectProxy(got, c.want, c.err);
  }
  EXPECT_EQ(cloud.RequestCount(), 0u) << "no list was fetched";
}

TEST_F(ProxyFactoryTest, NormalisedTypeWords) {
  EXPECT_EQ(normalizeISPProxyType("\tsOcKs\n"), "socks5");
  EXPECT_EQ(normalizeISPProxyType(" SOCKS5 "), "socks5");
  EXPECT_EQ(normalizeISPProxyType("URL"), "url");
  EXPECT_EQ(normalizeISPProxyType("socks 5"), "socks 5");
}

TEST_F(ProxyFactoryTest, ProxyListRecords) {
  struct Case {
    std::string name;
    tessaro::testing::Answer answer;
    std::optional<adapter::Proxy> want;
    Error err{};
  };
  const Case cases[] = {
      {"an http proxy", Json(200, R"({"type":"http","host":"10.0.0.1","port":3128})"),
       adapter::Proxy{"http", "10.0.0.1", 3128, "", "", false}},
      {"every key, in any letter case, unknown keys ignored",
       Json(200, R"({"TYPE":"socks5","Host":"p.example","port":1081,"username":"u","PassWord":"p:w",)"
                 R"("save_traffic":true,"region":"eu"})"),
       adapter::Proxy{"socks5", "p.example", 1081, "u", "p:w", true}},
      {"a status of 500 with a valid body", Json(500, R"({"type":"http","host":"h","port":8080})"),
       adapter::Proxy{"http", "h", 8080, "", "", false}},
      {"a plain text reply is read all the same", tessaro::testing::Text(200, R"({"type":"http","host":"","port":1})"),
       adapter::Proxy{"http", "", 1, "", "", false}},
      {"the type in capitals", Json(200, R"({"type":"HTTP","host":"h","port":3128})"), std::nullopt,
       ErrProxyURLInvalidType},
      {"https is not a list type", Json(200, R"({"type":"https","host":"h","port":3128})"), std::nullopt,
       ErrProxyURLInvalidType},
      {"port 0 has no default", Json(200, R"({"type":"http","host":"h","port":0})"), std::nullopt,
       ErrProxyURLInvalidPort},
      {"no port", Json(200, R"({"type":"socks5","host":"h"})"), std::nullopt, ErrProxyURLInvalidPort},
      {"a port beyond TCP's", Json(200, R"({"type":"http","host":"h","port":4294967377})"), std::nullopt,
       ErrProxyURLInvalidPort},
      {"a port as text", Json(200, R"({"type":"http","host":"h","port":"80"})"), std::nullopt, ErrLoadProxyFromURL},
      {"no JSON", Json(200, "<html>"), std::nullopt, ErrLoadProxyFromURL},
      {"no body", tessaro::testing::Status(204), std::nullopt, ErrLoadProxyFromURL},
      {"a body of 65 KiB",
       Json(200, R"({"type":"http","host":"h","port":80,"pad":")" + std::string(65 * 1024, 'x') + "\"}"), std::nullopt,
       ErrLoadProxyFromURL},
  };
  tessaro::testing::Route& list = cloud.On("GET", "/list");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    list.Reply(c.answer);
    cloud.ClearRequests();
    auto got = factory->Create(" url ", ListURL(), 9999, "ignored", "ignored", true);
    ASSERT_EQ(cloud.RequestCount(), 1u);
    ExpectProxy(got, c.want, c.err);
  }
}

TEST_F(ProxyFactoryTest, AFailedListFetchLogsTheStepThatFailed) {
  struct Case {
    std::string name;
    tessaro::testing::Answer answer;
    std::string log;  // after "couldn't "
  };
  const Case cases[] = {
      {"no reply at all", tessaro::testing::Answer{.raw = ""}, "get proxy data from url " + ListURL() + ": "},
      {"a body that breaks off",
       tessaro::testing::Answer{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"type\""},
       "read proxy data from body Get \"" + ListURL() + "\": "},
      {"a body beyond the cap", Json(200, R"({"pad":")" + std::string(65 * 1024, 'x') + "\"}"),
       "read proxy data from body Get \"" + ListURL() + "\": "},
      {"a body that is no record", Json(200, "[1]"), "parse proxy data from url " + ListURL()},
  };
  tessaro::testing::Route& list = cloud.On("GET", "/list");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    list.Reply(c.answer);
    Logged().Clear();
    auto got = factory->Create("url", ListURL(), 0, "", "", false);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), ErrLoadProxyFromURL);
    EXPECT_THAT(Logged().Text(), HasSubstr("couldn't " + c.log));
  }
}

TEST_F(ProxyFactoryTest, ProxyListFetchIsAPlainGet) {
  cloud.On("GET", "/list").Reply(Json(200, R"({"type":"http","host":"h","port":80})"));
  ASSERT_TRUE(factory->Create("url", ListURL(), 0, "", "", false));
  auto got = cloud.Requests("GET", "/list");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Head(), Sprintf("GET /list HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n", cloud.Port()));
}

TEST_F(ProxyFactoryTest, ProxyListRedirectsOnlyToHttp) {
  cloud.On("GET", "/moved").Reply(tessaro::testing::Redirect(302, "/list"));
  cloud.On("GET", "/list").Reply(Json(200, R"({"type":"socks5","host":"h","port":1080})"));
  auto moved = factory->Create("url", ListURL("/moved"), 0, "", "", false);
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(moved->Type, "socks5");

  cloud.On("GET", "/to-file").Reply(tessaro::testing::Redirect(302, "file:///etc/passwd"));
  auto toFile = factory->Create("url", ListURL("/to-file"), 0, "", "", false);
  ASSERT_FALSE(toFile);
  EXPECT_TRUE(Is(toFile.error(), ErrLoadProxyFromURL)) << toFile.error().Text();

  cloud.On("GET", "/loop").Reply(tessaro::testing::Redirect(302, "/loop"));
  cloud.ClearRequests();
  auto loop = factory->Create("url", ListURL("/loop"), 0, "", "", false);
  ASSERT_FALSE(loop);
  EXPECT_TRUE(Is(loop.error(), ErrLoadProxyFromURL)) << loop.error().Text();
  EXPECT_EQ(cloud.Requests("GET", "/loop").size(), 1u + kListMaxRedirects);
}

TEST_F(ProxyFactoryTest, OnlyHttpListAddressesAreFetched) {
  for (std::string address : {std::string("file:///etc/passwd"), Sprintf("ftp://127.0.0.1:%d/list", cloud.Port()),
                              Sprintf("gopher://127.0.0.1:%d/list", cloud.Port()), std::string("127.0.0.1/list"),
                              std::string("not an address")}) {
    SCOPED_TRACE(address);
    auto got = factory->Create("url", address, 0, "", "", false);
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), ErrLoadProxyFromURL)) << got.error().Text();
  }
  EXPECT_EQ(cloud.RequestCount(), 0u);

  cloud.On("GET", "/list").Reply(Json(200, R"({"type":"http","host":"h","port":80})"));
  EXPECT_TRUE(factory->Create("url", Sprintf("HTTP://127.0.0.1:%d/list", cloud.Port()), 0, "", "", false))
      << "the scheme in capitals is http";
}

TEST_F(ProxyFactoryTest, StallingListEndsAtTheDeadline) {
  cloud.On("GET", "/list").Reply(tessaro::testing::Stall());
  const auto began = std::chrono::steady_clock::now();
  auto got = factory->Create("url", ListURL(), 0, "", "", false);
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrLoadProxyFromURL)) << got.error().Text();
  EXPECT_GE(took, std::chrono::milliseconds(450));
  EXPECT_LT(took, std::chrono::seconds(10));
}

// A reply whose head came is a body that could not be read, also when not
// one byte of the body follows.
TEST_F(ProxyFactoryTest, AListReplyWhoseBodyNeverStartsIsAFailedRead) {
  tessaro::testing::Answer silent = Json(200, R"({"type":"http","host":"h","port":80})");
  silent.stallAfter = 0;
  cloud.On("GET", "/silent").Reply(silent);
  cloud.On("GET", "/huge")
      .Reply(tessaro::testing::Answer{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\n\r\n"});
  for (std::string path : {"/silent", "/huge"}) {
    SCOPED_TRACE(path);
    Logged().Clear();
    auto got = factory->Create("url", ListURL(path), 0, "", "", false);
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), ErrLoadProxyFromURL)) << got.error().Text();
    const std::string log = Logged().Text();
    EXPECT_THAT(log, HasSubstr(Sprintf(
                         "couldn't read proxy data from body Get \"http://127.0.0.1:%d%s\": ", cloud.Port(), path)));
    EXPECT_THAT(log, Not(HasSubstr("couldn't get proxy data")));
  }
}

TEST_F(ProxyFactoryTest, ListAddressCredentialsNeverReachTheLog) {
  cloud.On("GET", "/list").Reply(Json(200, R"({"type":"HTTP","host":"h","port":80})"));
  cloud.On("GET", "/broken").Reply(Json(200, "{"));
  Logged().Clear();
  const std::string base = Sprintf("http://lister:s3cret@127.0.0.1:%d", cloud.Port());
  EXPECT_FALSE(factory->Create("url", base + "/list?token=t0ken", 0, "", "", false));
  EXPECT_FALSE(factory->Create("url", base + "/broken?token=t0ken", 0, "", "", false));
  EXPECT_FALSE(factory->Create("url", "ftp://lister:s3cret@127.0.0.1/x?token=t0ken", 0, "", "", false));
  cloud.On("GET", "/gone").Reply(tessaro::testing::Answer{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{"});
  EXPECT_FALSE(factory->Create("url", base + "/gone?token=t0ken", 0, "", "", false));

  const std::string log = Logged().Text();
  EXPECT_THAT(log,
              HasSubstr(Sprintf("proxy data from url http://127.0.0.1:%d/list got wrong type HTTP", cloud.Port())));
  EXPECT_THAT(log, HasSubstr(Sprintf("couldn't parse proxy data from url http://127.0.0.1:%d/broken", cloud.Port())));
  EXPECT_THAT(
      log, HasSubstr(Sprintf("couldn't read proxy data from body Get \"http://127.0.0.1:%d/gone\": ", cloud.Port())));
  EXPECT_THAT(log, HasSubstr("couldn't get proxy data from url ftp://127.0.0.1/x"));
  EXPECT_THAT(log, Not(HasSubstr("s3cret")));
  EXPECT_THAT(log, Not(HasSubstr("t0ken")));
}

TEST(ProxyFactoryISP, CredentialsBecomeAProxy) {
  auto gw = std::make_shared<IspGateway>();
  auto factory = New(gw);
  auto creds = [](std::string port, std::string protocol = "SOCKS") {
    return std::make_shared<responses_proxyNM::ISPLaunchCredentials>(
        responses_proxyNM::ISPLaunchCredentials{"isp.example", "p:w", std::move(port), std::move(protocol), "u"});
  };

  gw->creds = creds(" 8080\t");
  auto got = factory->CreateISP(Background(), "ws", "isp-1", true);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, (adapter::Proxy{"socks5", "isp.example", 8080, "u", "p:w", true}));
  EXPECT_EQ(gw->asked, std::vector<std::string>{"ws||isp-1"}) << "no profile id is sent";

  struct Case {
    std::string name;
    std::shared_ptr<responses_proxyNM::ISPLaunchCredentials> creds;
    Error gatewayErr;
    std::string text;
  };
  const Error refused = NewServiceError(410, "ISP_PROXY_EXPIRED", "expired");
  const Case cases[] = {
      {"a port with letters", creds("80a"), {}, "service returned unusable data: isp proxy port is not a number"},
      {"an empty port", creds(" "), {}, "service returned unusable data: isp proxy port is not a number"},
      {"no credentials", nullptr, {}, "service returned unusable data: empty isp proxy credentials"},
      {"the gateway's error as it is", nullptr, refused, "ISP_PROXY_EXPIRED: expired"},
      {"an unknown protocol", creds("80", "ftp"), {}, "invalid proxy type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gw->creds = c.creds;
    gw->err = c.gatewayErr;
    auto failed = factory->CreateISP(Background(), "ws", "isp-1", false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Text(), c.text);
    if (c.gatewayErr) {
      EXPECT_EQ(failed.error(), c.gatewayErr);
    }
  }
}

class ConnectionCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logged();
    ASSERT_TRUE(cloud.Start());
    ASSERT_TRUE(forward.Start());
    direct = tessaro::testing::InstallIpLookupRoutes(cloud, "/gw").ConnectionIp;
    throughProxy = tessaro::testing::InstallIpLookupRoutes(cloud, "/check").ConnectionIp;
    throughProxy->Reply(Json(200, EnvelopeJson(200, "", "", kProxyIpData)));
    gw = std::make_shared<LookupGateway>(cloud.URL());
    factory = New(gw);
  }

  adapter::Proxy Forward(std::string type = "http") const {
    return adapter::Proxy{std::move(type), "127.0.0.1", forward.Port(), "u", "p@ss", false};
  }

  tessaro::testing::FakeCloud cloud;
  tessaro::testing::ForwardProxy forward;
  std::optional<tessaro::testing::Route> direct, throughProxy;
  std::shared_ptr<LookupGateway> gw;
  std::shared_ptr<Proxy> factory;
};

TEST_F(ConnectionCheckTest, DirectFirstThenThroughTheProxy) {
  for (std::string type : {"http", "socks5"}) {
    SCOPED_TRACE(type);
    cloud.ClearRequests();
    forward.ClearRequests();
    auto got = factory->CheckConnection(Background(), "ws", Forward(type), true);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Ip, "203.0.113.7");
    EXPECT_EQ(got->Timezone, "Europe/Amsterdam");

    auto seen = cloud.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Path(), "/gw/proxy/ip");
    EXPECT_EQ(seen[1].Path(), "/check/proxy/ip");
    auto proxied = forward.Requests();
    ASSERT_EQ(proxied.size(), 1u) << "only the second lookup went through the proxy";
    EXPECT_EQ(proxied[0].address, Sprintf("127.0.0.1:%d", cloud.Port()));
  }
  EXPECT_EQ(gw->Calls(), (std::vector<std::string>{"direct", "proxy", "direct", "proxy"}));
}

TEST_F(ConnectionCheckTest, WithoutAProxyTheMachinesOwnAddress) {
  for (bool leakCheck : {true, false}) {
    auto got = factory->CheckConnection(Background(), "ws", std::nullopt, leakCheck);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Ip, "198.51.100.23");
  }
  EXPECT_EQ(gw->Calls(), (std::vector<std::string>{"direct", "direct"}));
  EXPECT_TRUE(forward.Requests().empty());
}

TEST_F(ConnectionCheckTest, FailedDirectLookupStopsTheCheck) {
  direct->Reply(Json(500, EnvelopeJson(500, "LOOKUP_FAILED", "down")));
  Logged().Clear();
  auto got = factory->CheckConnection(Background(), "ws", Forward(), true);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ErrDirectConnectionIPData);
  EXPECT_EQ(HandleError(got.error()).Code, "GET_DIRECT_CONNECTION_IP_ERROR");
  EXPECT_EQ(gw->Calls(), std::vector<std::string>{"direct"});
  EXPECT_TRUE(forward.Requests().empty()) << "nothing went through the proxy";
  EXPECT_THAT(Logged().Text(), HasSubstr("couldn't get direct connection ip data: ip check returned 500"));
}

TEST_F(ConnectionCheckTest, LeakIsCaughtOnlyWithTheFlag) {
  throughProxy->Reply(Json(200, EnvelopeJson(200, "", "", tessaro::testing::kLookupIpData)));
  auto caught = factory->CheckConnection(Background(), "ws", Forward(), true);
  ASSERT_FALSE(caught);
  EXPECT_EQ(caught.error(), ErrProxyIPEqualsLocal);
  EXPECT_EQ(forward.Requests().size(), 1u);

  auto allowed = factory->CheckConnection(Background(), "ws", Forward(), false);
  ASSERT_TRUE(allowed) << allowed.error().Text();
  EXPECT_EQ(allowed->Ip, "198.51.100.23");
}

TEST_F(ConnectionCheckTest, DeadProxyIsAFailedLookupAsTheGatewaySaysIt) {
  adapter::Proxy dead = Forward();
  forward.Stop();
  Logged().Clear();
  auto got = factory->CheckConnection(Background(), "ws", dead, true);
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrProxyConnectionIPData)) << got.error().Text();
  EXPECT_THAT(Logged().Text(), HasSubstr("proxy ip lookup failed: couldn't get proxy connection ip data"));
  EXPECT_THAT(Logged().Text(), Not(HasSubstr("p@ss")));
}

}  // namespace
}  // namespace tessaro::launcher::proxy

// The proxy address refresh: when it is allowed, one attempt through a
// scripted proxy network and the real proxy factory, the write-back through
// the launch client on the fake cloud, and the error a failed refresh gives.
#include "launcher/internal/browser/service/proxy_refresh.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/format.h"
#include "launcher/internal/browser/proxy/proxy.h"
#include "launcher/internal/browser/service/test_support.h"
#include "launcher/internal/browser/storage/test_support.h"
#include "launcher/internal/errors.h"
#include "openapi/gen/structs/proxy.h"

namespace tessaro::launcher::service {
namespace {

using tessaro::testing::EnvelopeJson;
using tessaro::testing::Json;
using ::testing::HasSubstr;
using testing::kProfile;
using testing::kWorkspace;
using testing::Logged;
using ::testing::Not;

using IpResponseData = gen::responses_PROXY::IpResponseData;

// Has to stay one of kDefaultBuiltinGateHosts: the tests that pass empty settings rely on it
// counting as a gate host.
constexpr std::string_view kGate = "gate.tessaro.example";

IpResponseData Ip(std::string ip) {
  return IpResponseData{.CountryCode = "DE", .Ip = std::move(ip), .Timezone = "UTC"};
}

// The proxy network and the IP lookups, scripted. The machine's own address
// is 198.51.100.1; a proxy's address is what throughProxy gives for it.
class NetworkGateway final : public storage::testing::StubGateway {
 public:
  Result<int64_t> traffic = 1000;
  // The protocol differs from the "HTTP" type in GateCore, so a noted "url http de sticky" shows
  // that the protocol was replaced while country and session type came through.
  Result<std::shared_ptr<gen::structs::ProxySettings>> settings = [] {
    auto s = std::make_shared<gen::structs::ProxySettings>();
    s->Country = "de";
    s->Protocol = "socks5";
    s->SessionType = "sticky";
    return s;
  }();
  // Port, user and password all differ from those in GateCore, so the new proxy can be told from
  // the old one. The colon in the password tests that the fourth part is kept whole.
  Result<std::string> address = std::string("gate.tessaro.example:8001:user-2:pa:ss");
  // The default answer differs from the machine's own address, so the new proxy passes the leak
  // rule unless a test scripts otherwise.
  std::function<Result<IpResponseData>(const adapter::Proxy &)> throughProxy = [](const adapter::Proxy &) {
    return Result<IpResponseData>(Ip("203.0.113.9"));
  };

  // What was asked, in order: "traffic", "setup <user>", "url <protocol>",
  // "direct", "proxy <host>:<port>".
  std::vector<std::string> Asked() const {
    // The copy is made under the lock that Note takes, so a request noted from another thread
    // cannot change the vector while it is read.
    std::lock_guard lock(mu_);
    return asked_;
  }

  Result<int64_t> ProxyTrafficRemaining(const Ctx &, std::string_view) override {
    Note("traffic");
    return traffic;
  }
  Result<std::shared_ptr<gen::structs::ProxySettings>> ProxyProfileSetup(const Ctx &, std::string_view,
                                                                         std::string_view username) override {
    Note("setup " + std::string(username));
    // Hands out the same shared object on each call. A caller that changed it in place would alter
    // what later calls see, which is why buildRefreshedProxy works on a copy.
    return settings;
  }
  Result<std::string> ProxyConnectionURL(const Ctx &, std::string_view, const gen::structs::ProxySettings &s) override {
    // The entry carries country and session type after the protocol, as in "url http de sticky".
    Note(Sprintf("url %s %s %s", s.Protocol, s.Country, s.SessionType));
    return address;
  }
  Result<std::shared_ptr<IpResponseData>> DirectConnectionIP(const Ctx &, std::string_view) override {
    Note("direct");
    return std::make_shared<IpResponseData>(Ip("198.51.100.1"));
  }
  Result<std::shared_ptr<IpResponseData>> ProxyIP(const Ctx &, std::string_view, const adapter::Proxy &p) override {
    Note(Sprintf("proxy %s:%d", p.Host, p.Port));
    // The request was noted before the script runs, so a lookup that fails still shows up in
    // Asked().
    auto got = throughProxy(p);
    if (!got) return Fail(got.error());
    return std::make_shared<IpResponseData>(*got);
  }

 private:
  void Note(std::string what) {
    std::lock_guard lock(mu_);
    asked_.push_back(std::move(what));
  }
  mutable std::mutex mu_;
  std::vector<std::string> asked_;
};

// A profile's core with a proxy of host.
Core GateCore(std::string host = std::string(kGate)) {
  Core core;
  core.Browser = Browser{.BrowserType = "verdin", .OsType = "linux", .MajorVersion = 132};
  // The type is in upper case, while the new proxy and the stored record are both expected to say
  // "http".
  core.Proxy = Proxy{.Type = "HTTP",
                     .Host = std::move(host),
                     .Password = "old-pw",
                     .Username = "user-1",
                     .Port = 8000,
                     .SaveTraffic = true};
  // The leak case depends on this flag: with it on, a proxy that shows the machine's own address
  // fails the check.
  core.AbortStartIfProxyLeaks = true;
  return core;
}

// A failed lookup through the proxy, as the gateway reports it.
Error LookupFailed() {
  // Wrapped with %w, so Is finds ErrProxyConnectionIPData in it. Only a check error of this kind
  // lets refreshFailedError report something other than the check error itself.
  static const Error err = Errorf("%w: dial tcp: connection refused", ErrProxyConnectionIPData);
  return err;
}

// Ties a ProxyRefresh to two fakes: gw answers for the proxy network and the IP lookups, while the
// write-back goes through client to the fake cloud of the base class.
class ProxyRefreshTest : public testing::LaunchCloud {
 protected:
  void SetUp() override {
    LaunchCloud::SetUp();
    // The base is set up first because client comes from it. The proxy factory and the refresh
    // share gw, so address requests and IP lookups land in one ordered Asked() list.
    refresh.emplace(gw, proxy::New(gw), client, ProxyRefreshSettings{});
  }

  // The adapter form of the proxy in GateCore. proxyRefreshEligible only tests whether this
  // pointer is null, so its fields do not affect the outcome there.
  adapter::Proxy Current() const { return adapter::Proxy{"http", std::string(kGate), 8000, "user-1", "old-pw", true}; }

  std::shared_ptr<NetworkGateway> gw = std::make_shared<NetworkGateway>();
  // Optional because ProxyRefresh has no default constructor and can only be built once SetUp has
  // run the base.
  std::optional<ProxyRefresh> refresh;
};

TEST(ProxyRefreshHosts, OnlyTheProfilesHostIsTrimmedAndLowered) {
  auto gw = std::make_shared<storage::testing::StubGateway>();
  // The proxy factory and the profile client may be null here, since isGateProxyHost reads nothing
  // but the settings.
  const ProxyRefresh configured(gw, nullptr, nullptr, {.gateHosts = {"gate.one.example", "Gate.Two.Example"}});
  const ProxyRefresh builtin(gw, nullptr, nullptr, {});
  const ProxyRefresh ownBuiltin(gw, nullptr, nullptr, {.builtinGateHosts = {"b.example"}});
  struct Case {
    const ProxyRefresh *refresh;
    std::string host;
    bool gate;
  };
  // A trailing dot is not stripped, so "gate.one.example." is a different host. "Gate.Two.Example"
  // fails even in its configured spelling, because the argument is lowered and the entry is not.
  // The last case of the configured object and the last of ownBuiltin show that a default gate
  // host stops matching once another list takes its place.
  const Case cases[] = {
      {&configured, "gate.one.example", true},
      {&configured, " \tGATE.One.Example ", true},
      {&configured, "gate.one.example.", false},
      {&configured, "gate.two.example", false},
      {&configured, "Gate.Two.Example", false},
      {&configured, "", false},
      {&configured, "gate.tessaro.example", false},
      {&builtin, "gate.tessaro.example", true},
      {&builtin, "GATE-EU.tessaro.example", true},
      {&builtin, "proxy.other.example", false},
      {&ownBuiltin, "b.example", true},
      {&ownBuiltin, "gate.tessaro.example", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.refresh->isGateProxyHost(c.host), c.gate) << "'" << c.host << "'";
  }
}

TEST(ProxyRefreshErrors, NeverRefreshed) {
  // The bare 503 ServiceError wraps none of the refused constants, yet false is expected, so Is
  // has to match it to one of them. The handshake case also wraps a failed lookup, which alone
  // would be refreshable; the refused error wins. The last case shows that an unlisted error
  // counts as refreshable.
  const std::pair<Error, bool> cases[] = {
      {Error(), false},
      {Errorf("check: %w", ErrDirectConnectionIPData), false},
      {Errorf("%w: ip check failed", ErrServiceUnavailable), false},
      {NewServiceError(503, "DOWN", "down"), false},
      {Errorf("%w: ip check returned no data", ErrExtData), false},
      {ErrProxyIPEqualsLocal, false},
      {Errorf("%w: %w", ErrTLSHandshake, ErrProxyConnectionIPData), false},
      {LookupFailed(), true},
      {ProxyConnectionError(false, LookupFailed()), true},
      {NewError("something else"), true},
  };
  for (const auto &[err, refreshable] : cases) {
    EXPECT_EQ(refreshableProxyError(err), refreshable) << err.Text();
  }
}

TEST(ProxyRefreshErrors, WhatAFailedRefreshReports) {
  const Error leak = ErrProxyIPEqualsLocal;
  struct Case {
    std::string name;
    Error check, refresh;
    std::string code;
    int status;
  };
  // The first case has a code that may pass, but the check error is a leak, so the refresh error
  // is not even looked at. The second hides the ServiceError behind a wrapper, so it passes only
  // if As searches the whole chain. The last two have no code on the list and fall to
  // ErrProxyRefreshIPFailed with status 502.
  const Case cases[] = {
      {"a check other than a failed lookup stays", leak, NewServiceError(404, "PROXY_USER_NOT_FOUND", "no user"),
       "PROXY_IP_EQUALS_LOCAL", 400},
      {"a user unknown to the network", LookupFailed(),
       Errorf("%w: %w", ErrReadProxySettingsForRefresh, NewServiceError(404, "PROXY_USER_NOT_FOUND", "no user")),
       "PROXY_USER_NOT_FOUND", 404},
      {"invalid credentials", LookupFailed(), NewServiceError(401, "QVX_PROXY_CREDENTIALS_INVALID", "bad"),
       "QVX_PROXY_CREDENTIALS_INVALID", 401},
      {"no traffic", LookupFailed(), NewServiceError(403, "PROXY_TRAFFIC_EXHAUSTED", "none"), "PROXY_TRAFFIC_EXHAUSTED",
       403},
      {"another code of the network", LookupFailed(), NewServiceError(500, "PROXY_DOWN", "down"),
       "PROXY_REFRESH_IP_FAILED", 502},
      {"no code at all", LookupFailed(), ErrGenerateRefreshedProxyURL, "PROXY_REFRESH_IP_FAILED", 502},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Error got = refreshFailedError(c.check, c.refresh);
    // Goes through the HTTP reply, because a start's caller sees code and status: a passed error
    // keeps the network's status, such as 404 or 401.
    auto reply = HandleError(got);
    EXPECT_EQ(reply.Code, c.code);
    EXPECT_EQ(reply.HTTPStatus, c.status);
  }
  // These compare the errors themselves: the check error comes back unchanged, and a refresh error
  // without a ServiceError becomes the general constant.
  EXPECT_EQ(refreshFailedError(leak, LookupFailed()), leak);
  EXPECT_EQ(refreshFailedError(LookupFailed(), LookupFailed()), ErrProxyRefreshIPFailed);
}

TEST(ProxyRefreshAddress, ConnectionAddresses) {
  struct Case {
    std::string text;
    std::optional<ProxyConnection> want;
  };
  // "+80" is a valid port because the number parser takes a sign. "h:80::" still has four parts,
  // so empty credentials are accepted. "h: 80:u:p" fails since trimming reaches only the outer
  // ends of the text, and "h::u:p" since an empty port is no number.
  const Case cases[] = {
      {"gate.example:8000:user:pa:ss", ProxyConnection{"gate.example", 8000, "user", "pa:ss"}},
      {" gate.example:8000:user:pass\n", ProxyConnection{"gate.example", 8000, "user", "pass"}},
      {"h:+80:u:p", ProxyConnection{"h", 80, "u", "p"}},
      {"h:80::", ProxyConnection{"h", 80, "", ""}},
      {"a:b:c", std::nullopt},
      {"h:80:u", std::nullopt},
      {"h:http:u:p", std::nullopt},
      {"h: 80:u:p", std::nullopt},
      {"h::u:p", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parseProxyConnectionURL(c.text);
    if (!c.want) {
      ASSERT_FALSE(got);
      // A wrong count of parts and a bad port give the same error, so a caller cannot tell them
      // apart.
      EXPECT_EQ(got.error(), ErrGenerateRefreshedProxyURL);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Host, c.want->Host);
    EXPECT_EQ(got->Port, c.want->Port);
    EXPECT_EQ(got->Username, c.want->Username);
    EXPECT_EQ(got->Password, c.want->Password);
  }
}

TEST_F(ProxyRefreshTest, Eligibility) {
  const Core gate = GateCore();
  Core isp = GateCore();
  isp.Proxy->IspIPID = "isp-1";
  Core emptyIsp = GateCore();
  // The optional holds a value here, so testing only for its presence would wrongly treat this as
  // an ISP proxy.
  emptyIsp.Proxy->IspIPID = "";
  const Core custom = GateCore("proxy.other.example");
  Core noProxy = GateCore();
  noProxy.Proxy.reset();
  const adapter::Proxy built = Current();
  const Error tls = Errorf("%w: remote error", ErrTLSHandshake);

  struct Case {
    std::string name;
    const Core *core;
    const adapter::Proxy *adapter;
    Error check;
    // A Result, so that a case can script an unreadable balance as well as a number.
    Result<int64_t> traffic;
    Result<bool> want;
    // False where a local test already refuses, in which case the gateway must not be asked at
    // all.
    bool asksTraffic;
  };
  // From "an ISP proxy" to "no check error" each case changes one condition of the first case, so
  // a failure points at that condition. The traffic cases then keep the local conditions met and
  // vary the balance; the last one pairs an empty balance with an error that is no failed lookup,
  // which gives false instead of an error.
  const Case cases[] = {
      {"a gate proxy whose lookup failed", &gate, &built, LookupFailed(), 5, true, true},
      {"an empty ISP id is none", &emptyIsp, &built, LookupFailed(), 5, true, true},
      {"an ISP proxy", &isp, &built, LookupFailed(), 5, false, false},
      {"a custom proxy", &custom, &built, LookupFailed(), 5, false, false},
      {"no proxy record", &noProxy, &built, LookupFailed(), 5, false, false},
      {"no core", nullptr, &built, LookupFailed(), 5, false, false},
      {"no adapter proxy", &gate, nullptr, LookupFailed(), 5, false, false},
      {"a TLS handshake failure", &gate, &built, tls, 5, false, false},
      {"no check error", &gate, &built, Error(), 5, false, false},
      {"traffic unreadable: refreshed anyway", &gate, &built, LookupFailed(), Fail(ErrGetProxyTraffic), true, true},
      {"no traffic after a failed lookup", &gate, &built, LookupFailed(), 0, Fail(ErrProxyTrafficExhausted), true},
      {"negative traffic after a failed lookup", &gate, &built, LookupFailed(), -3, Fail(ErrProxyTrafficExhausted),
       true},
      {"no traffic after another error", &gate, &built, NewError("odd"), 0, false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new gateway for each case keeps Asked() down to the requests of this one call.
    auto fresh = std::make_shared<NetworkGateway>();
    fresh->traffic = c.traffic;
    const ProxyRefresh r(fresh, proxy::New(fresh), client, {});
    auto got = r.proxyRefreshEligible(Background(), kWorkspace, kProfile, c.core, c.adapter, c.check);
    // Result<bool> has two layers: first whether there is an answer at all, then whether that
    // answer is true. Testing got alone would take an answer of false for success.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? "eligible" : got.error().Text());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error(), c.want.error());
      EXPECT_EQ(HandleError(got.error()).Code, "PROXY_TRAFFIC_EXHAUSTED");
    }
    EXPECT_EQ(fresh->Asked(), c.asksTraffic ? std::vector<std::string>{"traffic"} : std::vector<std::string>{})
        << "no address is asked for here";
  }
  EXPECT_THAT(Logged().Text(), HasSubstr(Sprintf("could not read proxy traffic for profile %s, refreshing anyway: "
                                                 "couldn't get proxy traffic",
                                                 kProfile)));
  EXPECT_THAT(Logged().Text(),
              HasSubstr(Sprintf("skipping ip refresh for profile %s: no proxy traffic left", kProfile)));
}

TEST_F(ProxyRefreshTest, OneRefreshThatWorksIsStored) {
  auto got = refresh->refreshProxyIP(Background(), kWorkspace, kProfile, GateCore(), LookupFailed());
  ASSERT_TRUE(got) << got.error().Text();
  // Host, port and credentials come from the scripted address; the type "http" and the traffic
  // flag come from the profile's old proxy.
  EXPECT_EQ(got->Proxy, (adapter::Proxy{"http", std::string(kGate), 8001, "user-2", "pa:ss", true}));
  EXPECT_EQ(got->IP.Ip, "203.0.113.9");
  // The settings come first because the address request needs them, and both lookups belong to the
  // check. There is no "traffic" entry, since refreshProxyIP leaves that question to
  // proxyRefreshEligible.
  EXPECT_EQ(gw->Asked(), (std::vector<std::string>{"setup user-1", "url http de sticky", "direct",
                                                   "proxy gate.tessaro.example:8001"}));

  auto stored = cloud.Requests("POST", "/gw/profile/partial_update");
  ASSERT_EQ(stored.size(), 1u);
  // The body is compared as a whole, so an extra field, such as an ISP id, would fail the test
  // too.
  EXPECT_EQ(stored[0].body, Sprintf(R"({"profile_id":"%s","proxy":{"host":"gate.tessaro.example","password":"pa:ss",)"
                                    R"("port":8001,"save_traffic":true,"type":"http","username":"user-2"}})",
                                    kProfile));
  EXPECT_EQ(*stored[0].Header("Authorization"), "Bearer " + token);
  EXPECT_THAT(Logged().Text(), HasSubstr(Sprintf("automatic ip refresh succeeded for profile %s", kProfile)));
}

TEST_F(ProxyRefreshTest, AFailedWriteBackStillAnswersTheNewProxy) {
  // The fake cloud refuses the update, so UpdateProfileProxy returns an error, which
  // refreshProxyIP logs before it answers with port 8001 as usual.
  routes->PartialProfileUpdate.Reply(Json(500, EnvelopeJson(500, "DB", "down")));
  auto got = refresh->refreshProxyIP(Background(), kWorkspace, kProfile, GateCore(), LookupFailed());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Proxy.Port, 8001);
  EXPECT_EQ(cloud.Requests("POST", "/gw/profile/partial_update").size(), 1u);
  EXPECT_THAT(Logged().Text(), HasSubstr(Sprintf("could not persist refreshed proxy for profile %s: "
                                                 "profile proxy update returned 500 http status",
                                                 kProfile)));
}

TEST_F(ProxyRefreshTest, RefreshesThatDoNotHelp) {
  const Error noUser =
      Errorf("%w: %w", ErrReadProxySettingsForRefresh, NewServiceError(404, "PROXY_USER_NOT_FOUND", "no such user"));
  struct Case {
    std::string name;
    std::function<void(NetworkGateway &)> script;
    Error check;
    std::string code;
    // Shows how far the attempt got: the list ends at the step that failed.
    std::vector<std::string> asked;
  };
  const std::vector<std::string> all = {"setup user-1", "url http de sticky", "direct",
                                        "proxy gate.tessaro.example:8001"};
  // The first two cases share one network failure and differ in the check error alone: after "odd
  // check" the network's code is dropped and the check error is reported. Port 70000 has a valid
  // form for the parser, which does no range check, yet the attempt has to end before "direct", so
  // no lookup is made with it.
  const Case cases[] = {
      {"the network does not know the user",
       [&](NetworkGateway &g) { g.settings = Fail(noUser); },
       LookupFailed(),
       "PROXY_USER_NOT_FOUND",
       {"setup user-1"}},
      {"the same after another check error",
       [&](NetworkGateway &g) { g.settings = Fail(noUser); },
       NewError("odd check"),
       std::string(kUnmappedCondition),
       {"setup user-1"}},
      {"no settings",
       [](NetworkGateway &g) { g.settings = std::shared_ptr<gen::structs::ProxySettings>(); },
       LookupFailed(),
       "PROXY_REFRESH_IP_FAILED",
       {"setup user-1"}},
      {"credentials refused",
       [](NetworkGateway &g) {
         // The wrapper's own constant would give PROXY_REFRESH_IP_FAILED; the ServiceError inside
         // it has a passed code and takes precedence.
         g.address = Fail(Errorf("%w: %w", ErrGenerateRefreshedProxyURL,
                                 NewServiceError(401, "QVX_PROXY_CREDENTIALS_INVALID", "bad")));
       },
       LookupFailed(),
       "QVX_PROXY_CREDENTIALS_INVALID",
       {"setup user-1", "url http de sticky"}},
      {"an address of three parts",
       [](NetworkGateway &g) { g.address = std::string("a:b:c"); },
       LookupFailed(),
       "PROXY_REFRESH_IP_FAILED",
       {"setup user-1", "url http de sticky"}},
      {"a port beyond TCP's",
       [](NetworkGateway &g) { g.address = std::string("h:70000:u:p"); },
       LookupFailed(),
       "PROXY_REFRESH_IP_FAILED",
       {"setup user-1", "url http de sticky"}},
      {"the new proxy fails its lookup too",
       [](NetworkGateway &g) {
         g.throughProxy = [](const adapter::Proxy &) { return Result<IpResponseData>(Fail(LookupFailed())); };
       },
       LookupFailed(), "PROXY_REFRESH_IP_FAILED", all},
      {"the new proxy leaks",
       [](NetworkGateway &g) {
         // The same address that DirectConnectionIP answers, so the new proxy appears to expose
         // the machine. This error is reported as it is, although the first check was a failed
         // lookup.
         g.throughProxy = [](const adapter::Proxy &) { return Result<IpResponseData>(Ip("198.51.100.1")); };
       },
       LookupFailed(), "PROXY_IP_EQUALS_LOCAL", all},
      {"the new proxy's handshake fails",
       [](NetworkGateway &g) {
         g.throughProxy = [](const adapter::Proxy &) { return Result<IpResponseData>(Fail(ErrTLSHandshake)); };
       },
       LookupFailed(), "PROXY_TLS_HANDSHAKE_FAILED", all},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto g = std::make_shared<NetworkGateway>();
    c.script(*g);
    const ProxyRefresh r(g, proxy::New(g), client, {});
    // Requests left over from before would otherwise be counted by RequestCount() below.
    cloud.ClearRequests();
    auto got = r.refreshProxyIP(Background(), kWorkspace, kProfile, GateCore(), c.check);
    ASSERT_FALSE(got);
    EXPECT_EQ(HandleError(got.error()).Code, c.code) << got.error().Text();
    EXPECT_EQ(g->Asked(), c.asked) << "one attempt, nothing loops";
    EXPECT_EQ(cloud.RequestCount(), 0u) << "a failed refresh stores nothing";
  }
  auto passed = refreshFailedError(LookupFailed(), noUser);
  EXPECT_EQ(HandleError(passed).HTTPStatus, 404) << "the code comes with its status";

  const std::string log = Logged().Text();
  EXPECT_THAT(log, HasSubstr(Sprintf("could not parse refreshed proxy connection url for profile %s: "
                                     "couldn't generate refreshed proxy connection url",
                                     kProfile)));
  EXPECT_THAT(log, HasSubstr(Sprintf("profile %s still has no working proxy after "
                                     "the ip refresh: proxy ip equals local",
                                     kProfile)));
  // The new password is "pa:ss" and the old one "old-pw"; the log read here also covers the cases
  // that got as far as checking the new proxy.
  EXPECT_THAT(log, Not(HasSubstr("pa:ss")));
  EXPECT_THAT(log, Not(HasSubstr("old-pw")));
}

}  // namespace
}  // namespace tessaro::launcher::service

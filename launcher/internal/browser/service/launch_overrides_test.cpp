// The launch overrides through the real proxy factory, the IP lookups on the
// fake cloud and a test forward proxy, with the statuses a WebSocket client
// sees; and the platform-version parameter of a start payload.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/json/record.h"
#include "launcher/internal/browser/service/browser_service_test_support.h"
#include "launcher/internal/errors.h"

namespace tessaro::launcher::service {
namespace {

using tessaro::testing::EnvelopeJson;
using tessaro::testing::Json;
using ::testing::HasSubstr;
using testing::kProfile;
using testing::kWorkspace;
using testing::Logged;
using ::testing::Not;

// What the lookup through a proxy answers by default: not the machine's own
// address (kLookupIpData's 198.51.100.23).
constexpr std::string_view kProxyIpData =
    R"({"accuracy":5,"altitude":1.5,"country_code":"NL","ip":"203.0.113.7","latitude":52.37,)"
    R"("longitude":4.89,"timezone":"Europe/Amsterdam"})";
// Three different passwords, one for each place a proxy password can come from here: the start
// request, the ISP credentials and the refreshed connection URL. The search of the log at the end
// of the table test can then tell which source leaked.
constexpr std::string_view kPassword = "s3cret-pw";
constexpr std::string_view kIspPassword = "isp-secret-pw";
constexpr std::string_view kFreshPassword = "fresh-secret-pw";

// The port is text, as in the credentials record, so a case can hand over one that does not parse,
// such as " 8080".
std::shared_ptr<gen::responses_proxyNM::ISPLaunchCredentials> Isp(std::string port) {
  auto c = std::make_shared<gen::responses_proxyNM::ISPLaunchCredentials>();
  c->Host = "127.0.0.1";
  c->Port = std::move(port);
  c->Protocol = "http";
  c->Username = "isp-user";
  c->Password = std::string(kIspPassword);
  return c;
}

// Adds to the base fixture a loopback port that nothing serves and builders for proxies that point
// at it or at the test forward proxy.
class OverridesTest : public testing::ServiceTest {
 protected:
  void SetUp() override {
    testing::ServiceTest::SetUp();
    // An ASSERT that fails in the base SetUp returns from that function alone, so without this
    // check the lines below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    // Starting and stopping a proxy yields a port number that was free a moment ago and has no
    // listener now. A connection to it should be refused at once instead of waiting for a timeout.
    tessaro::testing::ForwardProxy gone;
    ASSERT_TRUE(gone.Start());
    deadPort = gone.Port();
    gone.Stop();
    Known(kProfile);
    Listen();
  }

  // The user name "u" matters beyond the login: the refresh rows expect it back in the recorded
  // network step "setup u".
  Proxy At(std::string host, int64_t port) const {
    return Proxy{
        .Type = "http", .Host = std::move(host), .Password = std::string(kPassword), .Username = "u", .Port = port};
  }
  Proxy Forward() const { return At("127.0.0.1", forward.Port()); }

  uint16_t deadPort = 0;
};

// Runs createLauncherOverrides once per row against one shared fixture and compares the result,
// the pushed statuses, the lookups, the network steps and the log. Because the recorders keep
// growing from row to row, each row is judged by what it added.
TEST_F(OverridesTest, ChecksTheProxyRefreshesAtMostOnceAndPushesTheStatusesInOrder) {
  // Fields left out are compared too, as empty values. The plain working proxy row therefore also
  // proves that no time zone is filled in without the flag, although the lookup answers
  // "Europe/Amsterdam".
  struct Want {
    std::string publicIP{}, timezone{};
    std::optional<adapter::Proxy> proxy{};
    adapter::Geo coordinate{};
    bool refreshed = false;
  };
  struct Case {
    std::string name;
    // Changes a fresh Core, in which nothing but the browser has been set.
    std::function<void(Core &)> core;
    // Runs after the default lookup replies are put in place, so what it sets replaces them for
    // this row.
    std::function<void()> arrange;
    std::optional<Want> want;  // none: no overrides at all (when no error)
    const Error *error;        // the sentinel the error matches; null: success
    std::string errorText;     // the exact text, when given
    // Compared in full and in order. A failure need not end in "validate_proxy_error": the rows
    // for a refused type, an unreadable ISP port and a missing time zone expect "validate_proxy"
    // alone.
    std::vector<std::string> statuses;
    // "direct" is a lookup from the machine itself, "proxy" one through the proxy. A refresh
    // repeats the pair, which gives four entries.
    std::vector<std::string> lookups;
    std::vector<std::string> network;
    // A part of the text this row must add to the log; empty skips the check.
    std::string logged;
  };
  // The order is latitude, longitude, altitude, accuracy. The proxy's answer shows it: latitude
  // 52.37, longitude 4.89, altitude 1.5 and accuracy 5 are expected as {52.37, 4.89, 1.5, 5}.
  const adapter::Geo berlin{52.52f, 13.405f, 34.5f, 20.0f};
  // Rows keep a pointer to this error, so it has to be declared before the table and live as long
  // as it.
  const Error ispRefused = NewServiceError(410, "ISP_PROXY_EXPIRED", "expired");
  const Case cases[] = {
      {"no proxy and no flags", [](Core &) {}, [] {}, std::nullopt, nullptr, "", {}, {}, {}, ""},
      {"time zone fill without a proxy",
       [](Core &c) { c.TimezoneFillBasedOnExternalIP = true; },
       [] {},
       Want{.publicIP = "198.51.100.23", .timezone = "Europe/Berlin"},
       nullptr,
       "",
       {},
       {"direct"},
       {},
       ""},
      {"position fill without a proxy",
       [](Core &c) { c.GeolocationFillBasedOnExternalIP = true; },
       [] {},
       Want{.publicIP = "198.51.100.23", .coordinate = berlin},
       nullptr,
       "",
       {},
       {"direct"},
       {},
       ""},
      {"fill with a failed direct lookup",
       [](Core &c) { c.TimezoneFillBasedOnExternalIP = true; },
       [&] { direct->Reply(Json(500, EnvelopeJson(500, "LOOKUP_FAILED", "down"))); },
       std::nullopt,
       &ErrDirectConnectionIPData,
       "",
       {"validate_proxy_error"},
       {"direct"},
       {},
       Sprintf("error on checking connection for profile %s: ", kProfile)},
      {"a working proxy",
       [&](Core &c) { c.Proxy = Forward(); },
       [] {},
       Want{.publicIP = "203.0.113.7",
            .proxy = adapter::Proxy{"http", "127.0.0.1", forward.Port(), "u", std::string(kPassword), false}},
       nullptr,
       "",
       {"validate_proxy"},
       {"direct", "proxy"},
       {},
       ""},
      {"a proxy with both fills",
       [&](Core &c) {
         // The same proxy as in the row before, now with both flags, so the time zone and the
         // position are the only differences expected.
         c.Proxy = Forward();
         c.TimezoneFillBasedOnExternalIP = c.GeolocationFillBasedOnExternalIP = true;
       },
       [] {},
       Want{.publicIP = "203.0.113.7",
            .timezone = "Europe/Amsterdam",
            .proxy = adapter::Proxy{"http", "127.0.0.1", forward.Port(), "u", std::string(kPassword), false},
            .coordinate = {52.37f, 4.89f, 1.5f, 5.0f}},
       nullptr,
       "",
       {"validate_proxy"},
       {"direct", "proxy"},
       {},
       ""},
      {"a leak on a gate host is not refreshed",
       [&](Core &c) {
         // The lookup through the proxy is made to answer with the machine's own address. The
         // connection works, so this is a leak and not a dead proxy, and no refresh step may
         // appear even though the host is a gate host.
         c.Proxy = Forward();
         c.AbortStartIfProxyLeaks = true;
       },
       [&] { throughProxy->Reply(Json(200, EnvelopeJson(200, "", "", tessaro::testing::kLookupIpData))); },
       std::nullopt,
       &ErrProxyIPEqualsLocal,
       "",
       {"validate_proxy", "validate_proxy_error"},
       {"direct", "proxy"},
       {},
       ""},
      {"a time zone wanted but none seen",
       [&](Core &c) {
         c.Proxy = Forward();
         c.TimezoneFillBasedOnExternalIP = true;
       },
       [&] {
         // The same answer as the default one except for the empty time zone, so nothing else can
         // be the cause of the error.
         throughProxy->Reply(
             Json(200, EnvelopeJson(200, "", "",
                                    R"({"accuracy":5,"altitude":1.5,"country_code":"NL","ip":"203.0.113.7",)"
                                    R"("latitude":52.37,"longitude":4.89,"timezone":""})")));
       },
       std::nullopt,
       &ErrMissingProxyTimezone,
       "",
       {"validate_proxy"},
       {"direct", "proxy"},
       {},
       ""},
      {"a proxy the factory refuses",
       [&](Core &c) {
         // Everything but the type is usable. The empty lookup list shows that the refusal comes
         // before any lookup, the direct one included.
         c.Proxy = Forward();
         c.Proxy->Type = "ftp";
       },
       [] {},
       std::nullopt,
       &ErrInvalidProxyType,
       "",
       {"validate_proxy"},
       {},
       {},
       Sprintf(R"(invalid proxy for profile %s, type "ftp": )", kProfile)},
      {"an ISP proxy",
       [&](Core &c) {
         c.Proxy = At("ignored.example", 1);
         c.Proxy->IspIPID = "ip-1";
       },
       [&] { gw->isp = Isp(std::to_string(forward.Port())); },
       Want{.publicIP = "203.0.113.7",
            .proxy = adapter::Proxy{"http", "127.0.0.1", forward.Port(), "isp-user", std::string(kIspPassword), false}},
       nullptr,
       "",
       {"validate_proxy"},
       {"direct", "proxy"},
       {"isp ip-1"},
       ""},
      {"an ISP port with a blank",
       [&](Core &c) {
         // The blank in " 8080" is not trimmed away: the port is refused before any lookup, and
         // the log quotes it so that the blank can be seen.
         c.Proxy = At("ignored.example", 1);
         c.Proxy->IspIPID = "ip-1";
       },
       [&] { gw->isp = Isp(" 8080"); },
       std::nullopt,
       &ErrExtData,
       "service returned unusable data: isp proxy port is not a number",
       {"validate_proxy"},
       {},
       {"isp ip-1"},
       Sprintf(R"(invalid isp proxy port " 8080" for profile %s: )", kProfile)},
      {"ISP credentials refused",
       [&](Core &c) {
         // The refusal has to come out as the service's own error, and no lookup may follow it.
         c.Proxy = At("ignored.example", 1);
         c.Proxy->IspIPID = "ip-1";
       },
       [&] { gw->isp = Fail(ispRefused); },
       std::nullopt,
       &ispRefused,
       "",
       {"validate_proxy", "validate_proxy_error"},
       {},
       {"isp ip-1"},
       Sprintf("error resolving isp proxy credentials for profile %s: ", kProfile)},
      {"a failed ISP lookup is an ISP connection failure",
       [&](Core &c) {
         c.Proxy = At("ignored.example", 1);
         c.Proxy->IspIPID = "ip-1";
       },
       [&] { gw->isp = Isp(std::to_string(deadPort)); },
       std::nullopt,
       &ErrISPProxyConnectionFailed,
       "",
       {"validate_proxy", "validate_proxy_error"},
       {"direct", "proxy"},
       {"isp ip-1"},
       ""},
      {"a dead custom proxy is not refreshed",
       [&](Core &c) { c.Proxy = At("localhost", deadPort); },
       [] {},
       std::nullopt,
       &ErrCustomProxyConnectionFailed,
       "",
       {"validate_proxy", "validate_proxy_error"},
       {"direct", "proxy"},
       {},
       Sprintf("error on checking connection for profile %s: ", kProfile)},
      {"a dead gate proxy is refreshed once",
       [&](Core &c) { c.Proxy = At("127.0.0.1", deadPort); },
       [&] { gw->connectionURL = Sprintf("127.0.0.1:%d:fresh-user:%s", forward.Port(), kFreshPassword); },
       Want{.publicIP = "203.0.113.7",
            .proxy =
                adapter::Proxy{"http", "127.0.0.1", forward.Port(), "fresh-user", std::string(kFreshPassword), false},
            .refreshed = true},
       nullptr,
       "",
       {"validate_proxy"},
       {"direct", "proxy", "direct", "proxy"},
       {"traffic", "setup u", "url"},
       ""},
      {"a gate proxy whose refresh fails too",
       [&](Core &c) { c.Proxy = At("127.0.0.1", deadPort); },
       [&] { gw->connectionURL = Sprintf("127.0.0.1:%d:fresh-user:%s", deadPort, kFreshPassword); },
       std::nullopt,
       &ErrProxyRefreshIPFailed,
       "",
       {"validate_proxy", "validate_proxy_error"},
       {"direct", "proxy", "direct", "proxy"},
       {"traffic", "setup u", "url"},
       ""},
  };

  Logged().Clear();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the lookup replies of the row before. The ISP credentials and the connection URL are
    // not reset, so a row that needs one of them has to set it in arrange.
    direct->Reply(Json(200, EnvelopeJson(200, "", "", tessaro::testing::kLookupIpData)));
    throughProxy->Reply(Json(200, EnvelopeJson(200, "", "", kProxyIpData)));
    c.arrange();
    // Marks where the recorders stand now. If they hold five lookups, this row's own begin at
    // index 5.
    const size_t lookupsBefore = gw->Calls().size(), networkBefore = gw->Network().size();
    const size_t updatesBefore = routes->PartialProfileUpdate.Hits();
    const std::string logBefore = Logged().Text();

    Core core;
    core.Browser = Browser{.BrowserType = "verdin", .OsType = "linux", .MajorVersion = 134};
    c.core(core);
    auto got = Impl().createLauncherOverrides(Background(), std::string(kWorkspace), std::string(kProfile), core);

    if (c.error) {
      ASSERT_FALSE(got) << "overrides for " << got->Overrides.has_value();
      EXPECT_TRUE(Is(got.error(), *c.error)) << got.error().Text();
      if (!c.errorText.empty()) {
        EXPECT_EQ(got.error().Text(), c.errorText);
      }
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      // Success without overrides is a result of its own, different from an error and from
      // overrides with empty fields.
      ASSERT_EQ(got->Overrides.has_value(), c.want.has_value());
      if (c.want) {
        EXPECT_EQ(got->Overrides->PublicIP, c.want->publicIP);
        EXPECT_EQ(got->Overrides->Timezone, c.want->timezone);
        EXPECT_EQ(got->Overrides->Proxy, c.want->proxy);
        EXPECT_EQ(got->Overrides->Coordinate, c.want->coordinate);
        EXPECT_EQ(got->Refreshed, c.want->refreshed);
      }
    }
    EXPECT_EQ(PushedStatuses(kProfile), c.statuses);
    // The stored code is compared only when the last status is the error one; those rows all
    // expect a failure, so reading got.error() is valid here.
    if (!c.statuses.empty() && c.statuses.back() == "validate_proxy_error") {
      EXPECT_EQ(status->GetStatus(std::string(kProfile)).ErrorCode, ErrorCode(got.error()));
    }
    auto lookups = gw->Calls();
    EXPECT_EQ(std::vector<std::string>(lookups.begin() + lookupsBefore, lookups.end()), c.lookups);
    auto network = gw->Network();
    EXPECT_EQ(std::vector<std::string>(network.begin() + networkBefore, network.end()), c.network);
    // Both refresh rows fetch a new URL, but they differ here: the one whose new proxy answers
    // expects one profile update, the one whose new proxy is dead as well expects none.
    const bool refreshWorked = c.want && c.want->refreshed;
    EXPECT_EQ(routes->PartialProfileUpdate.Hits() - updatesBefore, refreshWorked ? 1u : 0u)
        << "only a working fresh proxy is written back";
    // Cutting off the older text matters because two rows expect the same "error on checking
    // connection" message; the second could otherwise pass on the first one's line.
    if (!c.logged.empty()) {
      EXPECT_THAT(Logged().Text().substr(logBefore.size()), HasSubstr(c.logged));
    }
  }
  // The log was cleared before the loop and not since, so this covers the rows' messages together,
  // failures included.
  for (auto secret : {kPassword, kIspPassword, kFreshPassword}) {
    EXPECT_THAT(Logged().Text(), Not(HasSubstr(secret)));
  }
}

// ---- Platform version
// ----------------------------------------------------------

// A start payload whose data holds a key the record does not know.
std::string Payload(std::optional<std::string> version, std::optional<std::vector<std::string>> flags) {
  // An absent version leaves the whole navigator part out, and absent flags leave the parameter
  // part out, which differs from an empty list.
  gen::responses_PM::ReadyProfileResponse r;
  r.Data.emplace();
  r.Data->Name = "p";
  if (version) {
    r.Data->Fingerprint.Navigator.emplace();
    r.Data->Fingerprint.Navigator->PlatformVersion = *version;
  }
  if (flags) {
    r.Data->Fingerprint.CmdParams.emplace();
    for (const auto &f : *flags) r.Data->Fingerprint.CmdParams->Params.push_back({.Flag = f, .Value = "x"});
  }
  auto text = json::Marshal(r);
  // An ASSERT cannot be used in a function that returns a value, hence EXPECT and the fallback to
  // an empty string.
  EXPECT_TRUE(text);
  std::string out = text.value_or("");
  // Depends on the encoder writing no blanks. The inserted text ends in a comma, as the record's
  // own keys follow it.
  const std::string at = R"("data":{)";
  out.insert(out.find(at) + at.size(), R"("unknown_key":1,)");
  return out;
}

// The unknown key tells the two outcomes apart: it survives when the payload is handed back as it
// came, and is lost when the record is encoded anew.
TEST(PlatformVersion, AppendsTheTrimmedVersionLastOrLeavesThePayloadByteForByte) {
  struct Case {
    std::string name;
    std::string payload;
    bool changed;
  };
  const Case cases[] = {
      {"a version without the flag", Payload(" 15.0.0 ", std::vector<std::string>{"--lang"}), true},
      {"no parameters yet", Payload("15.0.0", std::nullopt), true},
      {"the long flag present", Payload(" 15.0.0 ", std::vector<std::string>{"--platform_version"}), false},
      {"the flag present", Payload("15.0.0", std::vector<std::string>{"platform_version"}), false},
      {"a blank version", Payload("  ", std::vector<std::string>{"--lang"}), false},
      {"no version", Payload(std::nullopt, std::vector<std::string>{"--lang"}), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto got = applyPlatformVersionCmdParam(c.payload);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Changed, c.changed);
    if (!c.changed) {
      EXPECT_EQ(got->Payload, c.payload);
      continue;
    }
    // The closing brackets in the pattern pin the new parameter to the end of the list, and
    // "15.0.0" without blanks shows the trimming of " 15.0.0 ".
    EXPECT_THAT(got->Payload, HasSubstr(R"({"flag":"platform_version","value":"15.0.0"}]})"));
    EXPECT_THAT(got->Payload, Not(HasSubstr("unknown_key"))) << "the record's own encoding";
    gen::responses_PM::ReadyProfileResponse back;
    // Unmarshal returns an error value, so false means that the payload decoded.
    ASSERT_FALSE(json::Unmarshal(got->Payload, back));
    EXPECT_EQ(back.Data->Fingerprint.CmdParams->Params.back().Value, "15.0.0");
  }

  // Both inputs must give an error and not count as "unchanged": the first is cut off in the
  // middle, the second is valid JSON with an empty data object.
  EXPECT_FALSE(applyPlatformVersionCmdParam(R"({"data":)")) << "a payload that does not decode";
  EXPECT_FALSE(applyPlatformVersionCmdParam(R"({"data":{}})")) << "required keys missing";
}

}  // namespace
}  // namespace tessaro::launcher::service

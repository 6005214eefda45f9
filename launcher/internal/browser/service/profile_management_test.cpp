// The launch client against the fake cloud with a session in the token
// store: what each operation sends, and what each kind of reply gives.
#include "launcher/internal/browser/service/profile_management.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/format.h"
#include "launcher/internal/browser/service/test_support.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/jwt_token.h"
#include "launcher/internal/rest/restmw/restmw.h"
#include "openapi/gen/launcherapi/records.h"
#include "openapi/gen/requests_PM/profile_start.h"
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

// A macro and not a constant, because the texts below join it to neighbouring raw string literals
// at compile time, which a string_view cannot do. The object serves both as input and as expected
// output, so its keys stand in the sorted order in which the encoded bodies are compared.
#define FLAGS                                                                                                       \
  R"({"audio_masking":"natural","fonts_masking":"mask","geolocation_masking":"mask","geolocation_popup":"prompt",)" \
  R"("graphics_masking":"mask","graphics_noise":"natural","localization_masking":"mask",)"                          \
  R"("media_devices_masking":"mask","navigator_masking":"mask","ports_masking":"natural",)"                         \
  R"("proxy_masking":"disabled","screen_masking":"mask","timezone_masking":"mask","webrtc_masking":"mask"})"

// The keys are sorted because the quick-profile tests compare the re-encoded payload with this
// text byte for byte. The password doubles as a marker: ProfileMetadataReplies searches the log
// for "pw-secret" and must not find it.
constexpr std::string_view kGateProxy =
    R"({"host":"gate.tessaro.example","password":"pw-secret","port":8000,"type":"http","username":"user-1"})";

// A start payload's data, with proxy as the core's (none when empty).
std::string ReadyData(std::string_view proxy = kGateProxy, std::string_view name = "Shop") {
  // The core object is left open here so that the proxy can be added as its last key. With an
  // empty proxy the key is missing altogether, which is the "no proxy is fine" case, and not an
  // empty object.
  std::string core =
      R"({"abort_start_if_proxy_leaks":true,"auto_update_core":false,"browser":{"browser_type":"verdin",)"
      R"("core_minor_version":3,"core_version":132,"os_type":"windows"},"browser_version":"132.0.6834.83")";
  if (!proxy.empty()) core += R"(,"proxy":)" + std::string(proxy);
  core += "}";
  // The name is pasted in without escaping, so a caller must pass text that needs none inside a
  // JSON string.
  return R"({"core":)" + core + R"(,"fingerprint":{},"flags":)" FLAGS R"(,"folder_id":"f1","is_local":true,"name":")" +
         std::string(name) + R"("})";
}

// Wraps the data in an envelope with status 200 and no error code or message. The default argument
// is evaluated on each call, so Ready() gives the payload named "Shop" with the gate proxy.
std::string Ready(std::string data = ReadyData()) { return EnvelopeJson(200, "", "", data); }

// Builds the local record by decoding JSON, as the keys are easier to compare with the request
// that way. An empty name leaves the key out, so the record's Name stays unset, which differs from
// a Name set to "". The cookies and script file are there to be left behind: the request expected
// in WireForms has neither.
gen::launcherapi::QuickProfile LocalQuickProfile(std::string_view name = "") {
  gen::launcherapi::QuickProfile q;
  std::string text =
      R"({"browser_type":"tarsier","core_version":128,"core_minor_version":2,"os_type":"linux","cookies":"[]",)"
      R"("script_file":"s.js","parameters":{"fingerprint":{},"flags":)" FLAGS
      R"(},"proxy":{"host":"127.0.0.1","port":3128,"type":"http"})";
  // %q supplies the quotes, so "mine" adds ,"name":"mine" before the closing brace.
  if (!name.empty()) text += Sprintf(R"(,"name":%q)", name);
  text += "}";
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot be used
  // in a function that returns a record.
  Error err = json::Unmarshal(text, q);
  EXPECT_FALSE(err) << err.Text();
  return q;
}

// Every value that is also in kGateProxy, apart from host and type, differs from it, so a request
// built from the wrong proxy shows. SaveTraffic is true so that the key is seen in the partial
// update, and "new:secret" is the marker looked for in the log by ReportsAndEnvelopes.
gen::structs::Proxy StoredProxy() {
  gen::structs::Proxy p;
  p.Host = "gate.tessaro.example";
  p.Port = 8001;
  p.Username = "user-2";
  p.Password = "new:secret";
  p.Type = "http";
  p.SaveTraffic = true;
  return p;
}

// Sets the fingerprint to empty bytes and leaves the profile meta untouched. WireForms relies on
// the difference: the first is sent as "" and the second as null.
gen::requests_PM::QuickToLocalArray QuickToLocal() {
  gen::requests_PM::QuickToLocal item;
  item.Name = "name_1";
  item.OriginalFingerprint = json::Bytes::Empty();
  item.ProfileId = std::string(kProfile);
  gen::requests_PM::QuickToLocalArray a;
  a.Data = {item};
  return a;
}

// The time is in UTC with whole seconds, so formatting it again gives the same text, which
// WireForms expects in the launched report. The result is dereferenced unchecked because the
// literal is valid.
Time LaunchedAt() { return *ParseRFC3339("2026-03-07T09:05:01Z"); }

// Each operation, called with ctx; ok when it succeeded.
using Op = std::function<Error(ProfileManagement&, const Ctx&, std::string_view workspace)>;

// One operation under a common signature, so that a test can run the same check over the whole
// interface. An empty request marks UpdateProfileProxy, whose failures are plain errors without a
// request text; the missing-token test branches on that.
struct NamedOp {
  std::string name;
  Op op;
  std::string request;  // the request text of the failures
};

// The order is part of the contract: WireForms walks this list and its own table by the same
// index. A new operation needs an entry at the same position in both.
std::vector<NamedOp> AllOps() {
  const std::string id(kProfile);
  return {
      {"ChangeProfileStorage",
       [](ProfileManagement& c, const Ctx&, std::string_view ws) { return c.ChangeProfileStorage(ws, kProfile, true); },
       "storage type update request"},
      {"DownloadProfileMetadata",
       [](ProfileManagement& c, const Ctx& ctx, std::string_view ws) {
         auto r = c.DownloadProfileMetadata(
             ctx,
             BrowserStartParams{.UserID = "u1", .WorkspaceID = std::string(ws), .ProfileID = std::string(kProfile)});
         // A Result is reduced to its error, and an empty Error stands for success, so that
         // downloads fit the same signature as the reports.
         return r ? Error() : r.error();
       },
       "profile " + id + " request"},
      {"DownloadQuickProfileMetadata",
       [](ProfileManagement& c, const Ctx& ctx, std::string_view ws) {
         // The record has no name here, so a successful call takes one from the generator. The
         // name does not appear in the request, so the expected body stays the same.
         auto r = c.DownloadQuickProfileMetadata(ctx, ws, LocalQuickProfile());
         return r ? Error() : r.error();
       },
       "quick profile request"},
      {"StoreQuickToLocal",
       [](ProfileManagement& c, const Ctx& ctx, std::string_view ws) {
         return c.StoreQuickToLocal(ctx, ws, QuickToLocal());
       },
       "store quick to local request"},
      {"UpdateLastLaunchInfo",
       [](ProfileManagement& c, const Ctx& ctx, std::string_view ws) {
         return c.UpdateLastLaunchInfo(ctx, ws, kProfile, LaunchedAt());
       },
       "profile " + id + " update launched at request"},
      {"UpdateOnStopProfileMetadata",
       [](ProfileManagement& c, const Ctx& ctx, std::string_view ws) {
         return c.UpdateOnStopProfileMetadata(ctx, ws, kProfile);
       },
       "profile " + id + " update in use by request"},
      {"UpdateProfileProxy",
       [](ProfileManagement& c, const Ctx& ctx, std::string_view ws) {
         return c.UpdateProfileProxy(ctx, ws, kProfile, StoredProxy());
       },
       ""},
  };
}

// Adds start payloads for the two downloads to the shared cloud fixture, which supplies the
// client, routes, token and name generator used below.
class LaunchClientTest : public testing::LaunchCloud {
 protected:
  // Both downloads refuse a reply without a core and browser, so their routes get a complete
  // payload here. Tests that run every operation count on this, and single tests put their own
  // answer over it.
  void SetUp() override {
    LaunchCloud::SetUp();
    routes->Baked.Reply(Json(200, Ready()));
    routes->ProfileQuick.Reply(Json(200, Ready()));
  }

  // Fetches the test profile from the workspace that has a token. The deadline test passes its own
  // context; the others take the background one.
  Result<ProfileMetadata> Baked(const Ctx& ctx = Background()) {
    return client->DownloadProfileMetadata(
        ctx, BrowserStartParams{.WorkspaceID = std::string(kWorkspace), .ProfileID = std::string(kProfile)});
  }
};

// Compares each request as a whole, header order and body bytes included, so an added, missing or
// moved header fails as surely as a wrong value.
TEST_F(LaunchClientTest, WireForms) {
  // The caller's headers: one to pass on, one that must not replace ours.
  Ctx caller = restmw::AddContextMapsValue(Background(), "X-Request-Origin", "DESKTOP");
  // Written in lower case while the client sets "Authorization", so the check for a header already
  // set has to ignore case. The expected fields hold the session's token and nothing of this
  // value.
  caller = restmw::AddContextMapsValue(caller, "authorization", "Bearer forged");
  const std::string id(kProfile);
  const std::string auth = "TenantID: qvx\r\nAuthorization: Bearer " + token + "\r\n";
  const std::string origin = "X-Request-Origin: DESKTOP\r\n";
  // Header lines of a request with a JSON body, in the order they are sent; the length is taken
  // from the expected body. Pass false for ChangeProfileStorage, which runs under a fresh context
  // and so carries no X-Request-Origin.
  auto withBody = [&](std::string_view body, bool propagated = true) {
    return Sprintf("Content-Type: application/json\r\n%s%sContent-Length: %d\r\n", auth, propagated ? origin : "",
                   body.size());
  };

  // Here fields means the header lines between Host and the blank line that ends the head; an
  // empty body means none is sent.
  struct Case {
    std::string op, method, target, body, fields;
  };
  const std::string convert = R"({"convert_to_local":true,"profile_id":")" + id + R"("})";
  // The local record lists core_version before core_minor_version, but the request has its keys
  // sorted. Cookies, script file and name are not sent.
  const std::string quick =
      R"({"browser_type":"tarsier","core_minor_version":2,"core_version":128,"os_type":"linux",)"
      R"("parameters":{"fingerprint":{},"flags":)" FLAGS R"(},"proxy":{"host":"127.0.0.1","port":3128,"type":"http"}})";
  const std::string store = R"({"data":[{"name":"name_1","original_fingerprint":"","original_profile_meta":null,)"
                            R"("profile_id":")" +
                            id + R"("}]})";
  const std::string launched = R"({"last_launched_at":"2026-03-07T09:05:01Z"})";
  const std::string partial = R"({"profile_id":")" + id +
                              R"(","proxy":{"host":"gate.tessaro.example","password":"new:secret","port":8001,)"
                              R"("save_traffic":true,"type":"http","username":"user-2"}})";
  // Rows follow the order of AllOps. The two requests without a body differ: the GET has no
  // Content-Length, while the stopped report, a POST, sends "Content-Length: 0".
  const Case cases[] = {
      {"ChangeProfileStorage", "POST", "/gw/profile/convert", convert, withBody(convert, false)},
      {"DownloadProfileMetadata", "GET", "/gw/profile/baked?meta_id=" + id, "", auth + origin},
      {"DownloadQuickProfileMetadata", "POST", "/gw/profile/quick", quick, withBody(quick)},
      {"StoreQuickToLocal", "POST", "/gw/profile/quick/store", store, withBody(store)},
      {"UpdateLastLaunchInfo", "POST", "/gw/profile/launched/" + id, launched, withBody(launched)},
      {"UpdateOnStopProfileMetadata", "POST", "/gw/profile/stopped/" + id, "", auth + origin + "Content-Length: 0\r\n"},
      {"UpdateProfileProxy", "POST", "/gw/profile/partial_update", partial, withBody(partial)},
  };
  const auto ops = AllOps();
  // Fatal, because the loop indexes both lists with one counter and would read past the shorter
  // one. The name check inside the loop catches rows that are merely out of order.
  ASSERT_EQ(std::size(cases), ops.size());
  for (size_t i = 0; i < ops.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.op);
    ASSERT_EQ(ops[i].name, c.op);
    // Forgets the previous operation's request, so that exactly one recorded request proves this
    // call was sent once and not repeated.
    cloud.ClearRequests();
    Error err = ops[i].op(*client, caller, kWorkspace);
    ASSERT_FALSE(err) << err.Text();
    auto got = cloud.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Head(), c.method + " " + c.target + " HTTP/1.1\r\nHost: " + Host() + "\r\n" + c.fields + "\r\n");
    EXPECT_EQ(got[0].body, c.body);
  }
  EXPECT_THAT(Logged().Text(), Not(HasSubstr(token)));
}

// Uses a workspace with no session in the token store. Since the token is looked up before
// sending, the failure must come from the client itself.
TEST_F(LaunchClientTest, WithoutATokenNothingIsSent) {
  for (const auto& op : AllOps()) {
    SCOPED_TRACE(op.name);
    Error err = op.op(*client, Background(), "another-workspace");
    ASSERT_TRUE(err);
    // UpdateProfileProxy keeps its cause, so the token sentinel is still found by Is, but no
    // sentinel of the service layer is wrapped and HandleError has no code to map it to. The other
    // operations hide the cause behind the unavailable error and leave it in the log.
    if (op.request.empty()) {
      EXPECT_EQ(err.Text(), "failed to call PartialProfileUpdate API: jwt token not found");
      EXPECT_TRUE(Is(err, gateway::ErrJwtTokenNotFound));
      EXPECT_EQ(HandleError(err).Code, kUnmappedCondition);
    } else {
      EXPECT_EQ(err.Text(), "service is temporarily unavailable: " + op.request + " failed");
      EXPECT_EQ(HandleError(err).Code, "EXT_CONN_ERROR");
      EXPECT_FALSE(Is(err, gateway::ErrJwtTokenNotFound)) << "the cause is only logged";
      EXPECT_THAT(Logged().Text(), HasSubstr(op.request + " failed: jwt token not found"));
    }
  }
  // Checked once after the loop: the count is never cleared, so a single request from any
  // operation would show here.
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

// The route never answers, so only a deadline can end the call.
TEST_F(LaunchClientTest, TheCallersDeadlineEndsTheCall) {
  routes->Baked.Reply(tessaro::testing::Stall());
  auto [ctx, cancel] = WithTimeout(Background(), std::chrono::milliseconds(200));
  const auto began = std::chrono::steady_clock::now();
  auto got = Baked(ctx);
  // Called before the first fatal assertion, which would leave the test and skip it.
  cancel();
  ASSERT_FALSE(got);
  // The bound lies between the two deadlines: the caller's 200 ms and the client's own 30 s. If
  // the client ignored the caller's context, the call would last about 30 s and fail here, while
  // 10 s leaves ample room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  EXPECT_EQ(got.error().Text(),
            "service is temporarily unavailable: profile " + std::string(kProfile) + " request failed");
}

TEST_F(LaunchClientTest, ProfileMetadataReplies) {
  const std::string id(kProfile);
  struct Case {
    std::string name;
    tessaro::testing::Answer answer;
    std::string code;  // empty: success
    std::string text{};
  };
  // The order of checks shows in the rows. The HTTP status comes first, so 423 gives the manager's
  // own code. Then an error code inside a success reply is refused even beside complete data.
  // After that come missing data, core or browser, and last a proxy without a type. A body that
  // does not decode, such as a port given as text, gets the same "invalid response" as missing
  // data.
  const Case cases[] = {
      {"an error code inside a 200",
       Json(200, R"({"status":{"error_code":"PROFILE_LOCKED","http_code":423,"message":"locked"}})"), "EXT_DATA_ERROR",
       "service returned unusable data: profile " + id + " request returned PROFILE_LOCKED: locked"},
      {"an error code beside complete data", Json(200, EnvelopeJson(200, "E", "m", ReadyData())), "EXT_DATA_ERROR",
       "service returned unusable data: profile " + id + " request returned E: m"},
      {"399 is success", Json(399, Ready()), ""},
      {"a text type is read all the same", tessaro::testing::Text(200, Ready()), ""},
      {"keys in capitals, unknown keys", Json(200, R"({"DATA":{"Core":{"BROWSER":{"browser_type":"verdin"}},"x":1}})"),
       ""},
      {"no proxy is fine", Json(200, Ready(ReadyData(""))), ""},
      {"400 without a code", Json(400, EnvelopeJson(400)), "BAD_REQUEST_BODY", "bad request"},
      {"the manager's own code", Json(423, EnvelopeJson(423, "PROFILE_LOCKED", "locked")), "PROFILE_LOCKED",
       "PROFILE_LOCKED: locked"},
      {"500 without a body", tessaro::testing::Status(500), "EXT_CONN_ERROR", "service is temporarily unavailable"},
      {"a 204 without a body", tessaro::testing::Status(204), "EXT_DATA_ERROR",
       "service returned unusable data: profile " + id + " request returned invalid response"},
      {"no data", Json(200, EnvelopeJson(200)), "EXT_DATA_ERROR",
       "service returned unusable data: profile " + id + " request returned invalid response"},
      {"no core", Json(200, R"({"data":{"name":"x"}})"), "EXT_DATA_ERROR",
       "service returned unusable data: profile " + id + " request returned invalid response"},
      {"no browser", Json(200, R"({"data":{"core":{"proxy":{"type":"http"}}}})"), "EXT_DATA_ERROR",
       "service returned unusable data: profile " + id + " request returned invalid response"},
      {"a proxy without a type", Json(200, Ready(ReadyData(R"({"host":"h","port":1,"password":"pw-secret"})"))),
       "PROXY_INVALID_TYPE", "invalid proxy type: profile " + id + " proxy has no type"},
      {"a port as text", Json(200, Ready(ReadyData(R"({"type":"http","port":"8000"})"))), "EXT_DATA_ERROR",
       "service returned unusable data: profile " + id + " request returned invalid response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routes->Baked.Reply(c.answer);
    auto got = Baked();
    if (c.code.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      // Compared with the answer that was sent, so a body that was decoded and encoded again would
      // fail: the row with capital and unknown keys would not survive that unchanged.
      EXPECT_EQ(got->Body, c.answer.body) << "the body exactly as received";
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(HandleError(got.error()).Code, c.code) << got.error().Text();
    EXPECT_EQ(got.error().Text(), c.text);
  }
  // These look for lines from particular rows, so they run after the loop. The row without a proxy
  // type carries "pw-secret", and its log line may name the host and port but not the password.
  EXPECT_THAT(Logged().Text(),
              HasSubstr("profile " + id + " request returned 423 http status code: PROFILE_LOCKED: locked"));
  EXPECT_THAT(Logged().Text(),
              HasSubstr("profile " + id + " request returned a proxy without a type, host \"h\" port 1"));
  EXPECT_THAT(Logged().Text(), Not(HasSubstr("pw-secret")));
}

TEST_F(LaunchClientTest, ProfileMetadataFields) {
  const std::string body = Ready(ReadyData(R"({"host":"gate.tessaro.example","isp_ip_id":"isp-1","password":"pw",)"
                                           R"("port":8000,"save_traffic":true,"type":"HTTP","username":"user-1"})"));
  routes->Baked.Reply(Json(200, body));
  auto got = Baked();
  ASSERT_TRUE(got) << got.error().Text();
  // Both values come from the payload's data, where is_local is true and folder_id is "f1", and
  // are repeated at the top of the result.
  EXPECT_TRUE(got->IsLocal);
  EXPECT_EQ(got->FolderID, "f1");
  EXPECT_EQ(got->Data.Name, "Shop");
  // Dereferenced without a check, as a successful result always has a core and a browser. The
  // proxy may be missing, so it is asserted before use.
  const Core& core = *got->Data.Core;
  EXPECT_TRUE(core.AbortStartIfProxyLeaks);
  // The payload has no key for this, so it shows that a missing key leaves the member at false.
  EXPECT_FALSE(core.TimezoneFillBasedOnExternalIP);
  EXPECT_EQ(core.Browser->BrowserType, "verdin");
  EXPECT_EQ(core.Browser->MajorVersion, 132);
  EXPECT_EQ(core.Browser->MinorVersion, 3);
  ASSERT_TRUE(core.Proxy);
  // The type is kept in the letter case it was received in; code that compares it must allow for
  // that.
  EXPECT_EQ(core.Proxy->Type, "HTTP");
  EXPECT_EQ(core.Proxy->Port, 8000);
  EXPECT_EQ(core.Proxy->IspIPID, "isp-1");
  EXPECT_TRUE(core.Proxy->SaveTraffic);
  // Members print in the order type, host, password, username, port, save traffic, ISP id. Both
  // credentials are replaced, and the optional id prints as its value.
  EXPECT_EQ(Sprintf("%v", *core.Proxy), "{HTTP gate.tessaro.example [redacted] [redacted] 8000 true isp-1}");
  EXPECT_THAT(Logged().Text(), HasSubstr("got metadata profileID=" + std::string(kProfile) +
                                         " browserID=verdin core_major_version=132 core_minor_version=3"));
}

TEST_F(LaunchClientTest, QuickProfileNameLandsInBothRecords) {
  struct Case {
    std::string name, given, want;
  };
  // The order matters for the generated names: the first case takes name_1, the given name takes
  // none, and the empty name after the loop therefore gets name_2.
  const Case cases[] = {
      {"no name: a generated one", "", "name_1"},
      {"a given name stays", "mine", "mine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = client->DownloadQuickProfileMetadata(Background(), kWorkspace, LocalQuickProfile(c.given));
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Data.Name, c.want);
    // The reply says "Shop", so this also proves that the chosen name was written into the start
    // payload and not just into the metadata.
    EXPECT_EQ(got->Body, Ready(ReadyData(kGateProxy, c.want))) << "re-encoded by the payload's codec";
  }
  auto empty = LocalQuickProfile();
  // Name is now present but empty, unlike the first case where it is not set at all. Both must
  // lead to a generated name.
  empty.Name = "";
  auto got = client->DownloadQuickProfileMetadata(Background(), kWorkspace, empty);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Data.Name, "name_2") << "an empty name is generated too";
  EXPECT_TRUE(names->Freed().empty()) << "generated names stay taken";
}

TEST_F(LaunchClientTest, QuickProfileReplies) {
  struct Case {
    std::string name;
    tessaro::testing::Answer answer;
    std::string code;
    std::string text{};  // the error's, or the rewritten body
  };
  // The rows edit ReadyData by position. insert(1, ...) puts an unknown key right after the
  // opening brace, and replace removes the 17 characters of "folder_id":"f1", with its comma, so
  // that number must follow any change to the key or value. The row with "Data" passes the launch
  // records, which ignore letter case, but the payload's codec matches the exact key, finds no
  // data and the reply is refused.
  const Case cases[] = {
      {"the reply's error code is not looked at", Json(200, EnvelopeJson(200, "E", "m", ReadyData())), "",
       EnvelopeJson(200, "E", "m", ReadyData(kGateProxy, "q"))},
      {"unknown keys are dropped by the codec", Json(200, Ready(ReadyData().insert(1, R"("vendor":{"x":1},)"))), "",
       Ready(ReadyData(kGateProxy, "q"))},
      {"no browser", Json(200, R"({"data":{"core":{}},"status":{"error_code":"","http_code":200,"message":""}})"),
       "EXT_DATA_ERROR", "service returned unusable data: quick profile request returned invalid response"},
      {"not JSON", Json(200, "{"), "EXT_DATA_ERROR",
       "service returned unusable data: quick profile request returned invalid response"},
      {"a proxy without a type", Json(200, Ready(ReadyData(R"({"host":"h","port":1})"))), "PROXY_INVALID_TYPE",
       "invalid proxy type: quick profile proxy has no type"},
      {"a payload the codec refuses",
       Json(200, Ready(ReadyData().replace(ReadyData().find(R"("folder_id":"f1",)"), 17, ""))),
       std::string(kUnmappedCondition), "key 'folder_id' is required"},
      {"data the codec does not see",
       Json(200, R"({"status":{"error_code":"","http_code":200,"message":""},"Data":)" + ReadyData() + "}"),
       "EXT_DATA_ERROR", "service returned unusable data: quick profile request returned invalid response"},
      {"the manager's own code", Json(403, EnvelopeJson(403, "QUICK_LIMIT", "too many")), "QUICK_LIMIT",
       "QUICK_LIMIT: too many"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routes->ProfileQuick.Reply(c.answer);
    // A given name keeps the generator out of it, so the expected bodies can hold a fixed "q".
    auto got = client->DownloadQuickProfileMetadata(Background(), kWorkspace, LocalQuickProfile("q"));
    if (c.code.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->Body, c.text);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(HandleError(got.error()).Code, c.code) << got.error().Text();
    EXPECT_EQ(got.error().Text(), c.text);
  }
}

TEST_F(LaunchClientTest, ReportsAndEnvelopes) {
  const std::string id(kProfile);
  // The route and the call must belong together: the answer is set on the route, and the call has
  // to be the one that reaches it.
  struct Case {
    std::string name;
    tessaro::testing::Route route;
    std::function<Error()> call;
    tessaro::testing::Answer answer;
    std::string text;  // empty: success
  };
  auto launched = [&] { return client->UpdateLastLaunchInfo(Background(), kWorkspace, kProfile, LaunchedAt()); };
  auto stopped = [&] { return client->UpdateOnStopProfileMetadata(Background(), kWorkspace, kProfile); };
  auto convert = [&] { return client->ChangeProfileStorage(kWorkspace, kProfile, false); };
  auto store = [&] { return client->StoreQuickToLocal(Background(), kWorkspace, QuickToLocal()); };
  auto proxy = [&] { return client->UpdateProfileProxy(Background(), kWorkspace, kProfile, StoredProxy()); };
  // An empty body separates the operations. The launched and stopped reports must decode the
  // reply, so a 204 is an error, while the proxy update never reads it, so a bare 399 or a broken
  // "{" is success. Convert and store sit between: a status envelope must be there, but its code
  // "E" changes nothing.
  const Case cases[] = {
      {"launched: any body that decodes", routes->ProfileLaunched, launched,
       Json(200, R"({"status":{"error_code":"E"}})"), ""},
      {"launched: 204 without a body", routes->ProfileLaunched, launched, tessaro::testing::Status(204),
       "service returned unusable data: failed to unmarshal response: unexpected end of JSON input"},
      {"stopped: 204 without a body", routes->ProfileStopped, stopped, tessaro::testing::Status(204),
       "service returned unusable data: failed to unmarshal response: unexpected end of JSON input"},
      {"stopped: the manager's own code", routes->ProfileStopped, stopped,
       Json(409, EnvelopeJson(409, "IN_USE", "busy")), "IN_USE: busy"},
      {"convert: the status is not looked at", routes->ProfileStorageUpdate, convert,
       Json(200, EnvelopeJson(200, "E", "m")), ""},
      {"convert: no status envelope", routes->ProfileStorageUpdate, convert, Json(200, R"({"data":"AA=="})"),
       "service returned unusable data: storage type update request returned invalid response"},
      {"store: no status envelope", routes->StoreQuickToLocal, store, Json(200, "{}"),
       "service returned unusable data: store quick to local request returned invalid response"},
      {"store: 399 is success", routes->StoreQuickToLocal, store, Json(399, EnvelopeJson(399)), ""},
      {"proxy: the body is never read", routes->PartialProfileUpdate, proxy, Json(200, "{"), ""},
      {"proxy: 399 is success", routes->PartialProfileUpdate, proxy, tessaro::testing::Status(399), ""},
      {"proxy: 400 and above", routes->PartialProfileUpdate, proxy, Json(400, EnvelopeJson(400, "BAD", "bad")),
       "profile proxy update returned 400 http status"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The table is const, so the answer is set through a copy; the test relies on the copy
    // steering the same route in the fake cloud.
    tessaro::testing::Route r = c.route;
    r.Reply(c.answer);
    Error err = c.call();
    if (c.text.empty()) {
      EXPECT_FALSE(err) << err.Text();
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), c.text);
    // Ties the text to the sentinel in both directions: an error that starts with the sentinel's
    // text must wrap it, and the manager's own codes and the plain proxy errors must not.
    EXPECT_EQ(Is(err, ErrExtData), c.text.starts_with(ErrExtData.Text()));
  }
  EXPECT_THAT(Logged().Text(), HasSubstr(id + " profile storage location updated successfully to cloud"));
  EXPECT_THAT(Logged().Text(), HasSubstr("profile " + id + " proxy update returned 400 http status"));
  // The stored proxy's password was sent in each proxy row, including the one refused with 400,
  // whose failure is logged.
  EXPECT_THAT(Logged().Text(), Not(HasSubstr("new:secret")));
}

}  // namespace
}  // namespace tessaro::launcher::service

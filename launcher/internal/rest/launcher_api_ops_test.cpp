// Handlers of logs, scripts, export and import, objects, bookmarks, window
// mode and phones, over real sockets with a recording use-case service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "common/format.h"
#include "launcher/internal/auth/test_support.h"
#include "launcher/internal/cfg/values.h"
#include "launcher/internal/rest/api_test_support.h"
#include "launcher/internal/rest/launcher_api.h"
#include "launcher/internal/rest/servers.h"
#include "launcher/internal/rest/servers_test_support.h"
#include "launcher/internal/rest/wsConnection/hub.h"
#include "testing/local_client.h"
#include "testing/temp_dir.h"

namespace tessaro::launcher::rest {
namespace {

using testfixture::Headers;
using testfixture::LogCatcher;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Rec = apitest::RecordingLauncherService;
namespace stdfs = std::filesystem;

// Drives the launcher's REST handlers through a local HTTP server and checks the replies, the
// calls that reach the use-case service, the log lines and the files left on disk. LauncherOpsTest
// wires a recording service and fake token and browser services into a LauncherAPI, and each test
// sends requests over a socket and compares the recorded calls as text. A call count that does not
// move shows that a request was refused before the use case. ImportUploadTest adds a private
// TMPDIR in which saved archives can be counted, and SmallUploadLimitsTest lowers the size limits
// before the server starts.
std::string Fixed(FixedReply r) { return json::Marshal(FixedResponse(r)).value(); }

// Tests compare this text with the reply byte for byte, so key order and spacing matter. The
// message goes in without JSON escaping and must hold no quote or backslash.
std::string StatusBody(std::string_view code, int http, std::string_view message) {
  return Sprintf(R"({"status":{"error_code":"%s","http_code":%d,"message":"%s"}})", code, http, message);
}

// Answers the workspace restrictions as a test sets them.
class RestrictingBrowserService final : public auth::testing::CountingBrowserService {
 public:
  // kAbsent leaves the setting unset, which is a different answer from false: the handlers let an
  // absent setting through as they do an enabled one.
  enum class Bookmarks { kAbsent, kEnabled, kDisabled, kLookupFails };
  void Set(Bookmarks b) { bookmarks_ = b; }

  Result<gen::structs::WorkspaceRestrictions> GetWorkspaceRestrictions(const Ctx&, const std::string&) override {
    gen::structs::WorkspaceRestrictions r;
    switch (bookmarks_.load()) {
      case Bookmarks::kAbsent:
        break;
      case Bookmarks::kEnabled:
        r.Restriction.IsBookmarksEnabled = true;
        break;
      case Bookmarks::kDisabled:
        r.Restriction.IsBookmarksEnabled = false;
        break;
      // The lookup itself fails here, so the handler gets an error instead of restrictions and has
      // to answer differently from a disabled feature.
      case Bookmarks::kLookupFails:
        return Fail(NewError("restrictions service down"));
    }
    return r;
  }

 private:
  // Atomic because the test thread sets it while the server's handlers read it on another thread.
  std::atomic<Bookmarks> bookmarks_{Bookmarks::kAbsent};
};

// One member of a multipart form. The file name decides between file and text value, so the same
// member name can be sent as either to see how a handler tells them apart.
struct Part {
  std::string name;
  std::optional<std::string> filename;  // nullopt: a text value
  std::string content;
};

// Must not occur in the content of a part, or the form would be split there. The contents used
// here are short texts and runs of one letter.
constexpr std::string_view kBoundary = "b0undary-of-the-test";

// Builds the form body by hand: for each part a delimiter line, the disposition header, a blank
// line and the content, then the closing delimiter. An empty list gives the closing delimiter
// alone. Names are not escaped, so they must hold no quotes.
std::string Multipart(const std::vector<Part>& parts) {
  std::string out;
  for (const Part& p : parts) {
    out += "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    // The filename attribute is what makes the part a file, so it is written only when one is set.
    if (p.filename) out += "; filename=\"" + *p.filename + "\"";
    out += "\r\n\r\n" + p.content + "\r\n";
  }
  return out + "--" + std::string(kBoundary) + "--\r\n";
}

// Runs a fresh server with its own fakes for each test, so recorded calls start at zero each time.
// The fakes are shared with the API: a test steers them before a request and reads them after it.
class LauncherOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testfixture::Captured();
    auth_ = auth::NewAuth(jwt_, browser_, nullptr, {.phoneAppSecret = "phone-secret-of-the-test"});
    auto api = std::make_shared<LauncherAPI>(auth_, browser_, svc_, uploads_);
    ServerSettings s = testfixture::Settings();
    s.DisableHTTPS = true;
    // Set before the start is checked: when that check fails, GoogleTest skips the test body but
    // still runs TearDown, which uses servers_.
    servers_ = NewLocalServers(s, LauncherAPIRoutes(api), wsConnection::NewHub());
    ASSERT_TRUE(servers_->Start());
    // Asked for after the start, so that requests go to the port the running server reports.
    port_ = servers_->Port("HTTP");
  }
  void TearDown() override { servers_->Shutdown(Background()); }

  tessaro::testing::HttpReply Do(std::string_view method, std::string_view target, const Headers& headers = {},
                                 std::string body = "") {
    return testfixture::Request(port_, method, target, headers, std::move(body));
  }
  // Sends a request that has no body at all. Do with blank text does have one, and the window and
  // phone handlers answer the two cases differently.
  tessaro::testing::HttpReply DoWithoutBody(std::string_view method, std::string_view target, const Headers& headers) {
    return testfixture::RequestWithoutBody(port_, method, target, headers);
  }
  // Posts the parts as a form under the fixed boundary. An empty authorization leaves the header
  // out instead of sending it blank.
  tessaro::testing::HttpReply Upload(std::string_view target, const std::vector<Part>& parts,
                                     std::string authorization) {
    Headers headers = {{"Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary)}};
    if (!authorization.empty()) headers.emplace_back("Authorization", authorization);
    return Do("POST", target, headers, Multipart(parts));
  }

  // Mints a new token valid for an hour. The ids user-1 and ws-1 are the ones the expected call
  // lines spell out, and SavedPath searches for ws-1 too, so they have to change together.
  static std::string Bearer(std::string_view role = "owner") {
    return "Bearer " + apitest::MintToken("user-1", "ws-1", std::chrono::hours(1), role);
  }
  // Tests take this before and after a request. The service records calls in this process, so the
  // count is up to date once the reply has arrived.
  size_t CallCount() const { return svc_->Calls().size(); }

  std::shared_ptr<apitest::ClaimsJwtToken> jwt_ = std::make_shared<apitest::ClaimsJwtToken>();
  std::shared_ptr<RestrictingBrowserService> browser_ = std::make_shared<RestrictingBrowserService>();
  std::shared_ptr<Rec> svc_ = std::make_shared<Rec>();
  std::shared_ptr<auth::Auth> auth_;
  std::shared_ptr<LocalServers> servers_;
  uint16_t port_ = 0;
  UploadLimits uploads_;  // a test may lower them before SetUp
};

// The same UUID in upper and lower case. Requests carry the upper form and expected calls the
// lower one, which shows that handlers pass on the parsed id and not the path text.
constexpr std::string_view kUpperID = "0F8FAD5B-D9CB-469F-A165-70867728950E";
constexpr std::string_view kLowerID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Sends one good request per row and compares the recorded call, arguments joined by "|". Swapped
// arguments of one type would still compile, so the values in a row differ where they can. A "-"
// in an expected line stands for an optional value that was left out.
TEST_F(LauncherOpsTest, EachHandlerPassesItsArgumentsInOrder) {
  struct Case {
    std::string method, target, body, call;  // "{A}" in call: the Authorization text
  };
  // The key is a process-wide setting that RunScripts receives as its last argument. It is given a
  // visible value here and emptied again at the end, so that it does not leak into other tests.
  cfg::SetLogsServiceAPIKey("logs-key");
  // Some calls record the id as JSON text with quotes and others as a plain string, hence both the
  // quoted and the bare form.
  const std::string id(kUpperID), low(kLowerID), quoted = "\"" + low + "\"";
  const std::string fileData = R"({"encrypt":true,"object_path":"/o","object_type_id":"t","storage_type":"local"})";
  // The expected value of fileData once parsed. The second member is nullopt because the JSON
  // leaves that field out, and the service's own J turns the struct into the text to compare.
  launcherapi::FileData file{true, std::nullopt, "/o", "t", "local"};
  const Case cases[] = {
      {"GET", "/api/v1/machine_id", "", "GetMachineID()"},
      {"GET", "/api/v1/scripts", "", "GetScripts()"},
      {"POST", "/api/v1/run_script",
       R"({"is_builtin":true,"object_id":")" + id +
           R"(","profile_ids":[{"profile_id":"P1"},{"profile_id":"P2","is_headless":true}],"script_file":"s.js",)"
           R"("script_params":[{"name":"n","value":{"k":1}}]})",
       "RunScripts({A}|user-1|ws-1|true|" + quoted + "|2|s.js|1|logs-key)"},
      {"POST", "/api/v1/run_script", R"({"profile_ids":[],"script_file":"s.js"})",
       "RunScripts({A}|user-1|ws-1|-|-|0|s.js|-|logs-key)"},
      {"POST", "/api/v1/profile/stop_script", R"({"profile_ids":["a","b"]})", "StopScript([a,b])"},
      {"POST", "/api/v1/profile/" + id + "/export", "", "InitiateProfileExport({A}|p tok|" + low + ")"},
      {"GET", "/api/v1/profile/exports/" + id + "/status", "", "GetProfileExportStatusByID({A}|" + low + ")"},
      {"GET", "/api/v1/profile/exports/statuses", "", "GetProfileExportStatuses({A})"},
      {"GET", "/api/v1/profile/imports/" + id + "/status", "", "GetProfileImportStatusByID({A}|" + low + ")"},
      {"GET", "/api/v1/profile/imports/statuses", "", "GetProfileImportStatuses({A})"},
      {"POST", "/api/v1/profile/import", R"({"import_path":"/a/b.zip","is_local":true})",
       "InitiateProfileImport(user-1|ws-1|/a/b.zip|true)"},
      {"POST", "/api/v1/object_storage/upload", fileData + " trailing", "ObjStoreUpload(ws-1|" + Rec::J(file) + ")"},
      {"POST", "/api/v1/object_storage/create_and_upload",
       R"({"object_body":"b","object_extension":"txt","object_name":"n","object_type_id":"t"})",
       "ObjCreateAndUpload(ws-1|-|b|txt|-|n|t)"},
      {"POST", "/api/v1/object_storage/create_and_upload",
       R"({"encrypt":false,"object_body":"b","object_extension":"txt","object_meta":"m","object_name":"n","object_type_id":"t"})",
       "ObjCreateAndUpload(ws-1|false|b|txt|m|n|t)"},
      {"GET", "/api/v1/object_storage/" + id + "/download?builtin=true", "",
       "ObjStoreDownload({A}|" + quoted + "|true)"},
      {"GET", "/api/v1/object_storage/" + id + "/open", "", "OpenObjectByID({A}|-|" + quoted + ")"},
      {"POST", "/api/v1/object_storage/local_to_cloud", R"({"object_id":"o1","object_path":"/p"})",
       "ObjLocalToCloud(ws-1|o1|/p)"},
      {"POST", "/api/v1/object_storage/cloud_to_local", R"({"object_id":"o1"})", "ObjCloudToLocal(ws-1|o1)"},
      {"POST", "/api/v1/profile/P1/convert", R"({"convert_to_local":true,"workspace_id":"ws-9"})",
       "ConvertProfileStorage(user-1|P1|true|ws-9|ws-1)"},
      {"POST", "/api/v1/create_extension_from_url", R"({"storage_type":"cloud","url":"https://store/x"})",
       "CreateExtensionFromURL(ws-1||cloud|https://store/x)"},
      {"GET", "/api/v1/profile/P1/bookmarks/export", "", "ProfileBookmarksExport({A}|P1)"},
      {"POST", "/api/v1/profile/P1/bookmarks/import", R"({"operation":"append","paths":["/a","/b"]})",
       "ProfileBookmarksImport(user-1|ws-1|P1|append|[/a,/b])"},
      {"POST", "/api/v1/profile/T1/bookmarks/copy/S1", R"({"operation":"override"})",
       "ProfileBookmarksCopy(user-1|ws-1|T1|S1|override)"},
      {"POST", "/api/v1/profile/window/mode", R"({"mode":"minimized","profile_id":"P1"})",
       "ChangeProfileWindowMode(minimized|P1)"},
      {"POST", "/api/v1/mobile_phone/shutdown", R"({"ids":["m1","m2"]})", "StopMobileProfiles(ws-1|[m1,m2]|false)"},
  };
  // One token for the request and the expected call: minted twice, they can
  // straddle a second and differ in "exp".
  const std::string bearer = Bearer();
  // The extra headers are there to be seen again: "p tok" turns up in the export call and SCRIPT
  // as the origin of the recorded calls.
  const Headers headers = {
      {"Authorization", bearer}, {"X-Profile-Authentication", "p tok"}, {"X-Request-Origin", "SCRIPT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    size_t before = CallCount();
    auto r = Do(c.method, c.target, headers, c.body);
    EXPECT_EQ(r.status, 200) << r.body;
    auto calls = svc_->Calls();
    // Exactly one new call per request. It is a fatal check because the lines below read the last
    // call.
    ASSERT_EQ(calls.size(), before + 1);
    std::string want = c.call;
    // Replaces the first marker only, which is enough as no row holds more than one.
    if (auto at = want.find("{A}"); at != std::string::npos) want.replace(at, 3, bearer);
    EXPECT_EQ(calls.back().line, want);
    // The machine id and script list calls are left out of the origin check; the other rows must
    // show the header's value arriving with the call.
    if (c.call != "GetMachineID()" && c.call != "GetScripts()") {
      EXPECT_EQ(calls.back().origin, "SCRIPT");
    }
  }
  cfg::SetLogsServiceAPIKey("");
}

// Sends a blank, a trailing and a cut-off body to each handler. A refused body must give that
// handler's fixed reply, one log line with its own prefix, and no call.
TEST_F(LauncherOpsTest, BodyFailuresAnswerEachHandlersFixedReply) {
  enum class Body { kEmpty, kTrailing, kMalformed };
  struct Handler {
    std::string target, valid;
    FixedReply parse;
    // True for handlers that read one JSON value and ignore what follows it. The others parse the
    // whole body as one document and refuse trailing text.
    bool stream;
    std::string log;
  };
  const Handler handlers[] = {
      {"/api/v1/run_script", R"({"script_file":"s"})", FixedReply::kP2, false, "failed to unmarshal request body: "},
      {"/api/v1/profile/stop_script", R"({"profile_ids":["a"]})", FixedReply::kP2, false,
       "failed to unmarshal request body: "},
      {"/api/v1/profile/import", R"({"import_path":"/a"})", FixedReply::kP2, false,
       "error reading json in profile import request: "},
      {"/api/v1/object_storage/upload", "{}", FixedReply::kP2, true, "failed to parse ObjStoreUpload request body: "},
      {"/api/v1/object_storage/create_and_upload", "{}", FixedReply::kP2, true,
       "failed to parse CreateAndUpload request body: "},
      {"/api/v1/object_storage/local_to_cloud", "{}", FixedReply::kP2, true,
       "failed to parse ObjLocalToCloud request body: "},
      {"/api/v1/object_storage/cloud_to_local", "{}", FixedReply::kP2, true,
       "failed to parse ObjCloudToLocal request body: "},
      {"/api/v1/profile/P1/convert", "{}", FixedReply::kP2, true, "failed to parse ProfileConvert request body: "},
      {"/api/v1/create_extension_from_url", "{}", FixedReply::kP2, true,
       "failed to parse ExtensionFromURL request body: "},
      {"/api/v1/profile/P1/bookmarks/import", "{}", FixedReply::kP2, true,
       "error reading json in bookmarks import request: "},
      {"/api/v1/profile/P1/bookmarks/copy/S1", "{}", FixedReply::kP2, true,
       "error reading json in bookmarks copy request: "},
      {"/api/v1/profile/window/mode", "{}", FixedReply::kP2, true,
       "error reading json in validate change windoew mode request: "},
      {"/api/v1/mobile_phone/launch", "{}", FixedReply::kP1, true,
       "error reading json in LaunchMobileProfile request: "},
      {"/api/v1/mobile_phone/shutdown", "{}", FixedReply::kP2, true,
       "error reading json in ShutdownMobileProfile request: "},
  };
  const Headers headers = {{"Authorization", Bearer()}};
  for (const Handler& h : handlers) {
    for (Body b : {Body::kEmpty, Body::kTrailing, Body::kMalformed}) {
      SCOPED_TRACE(h.target + " case " + std::to_string(static_cast<int>(b)));
      // A new catcher per round, so that the expected count of one is not raised by the bodies
      // sent before.
      LogCatcher logs;
      size_t before = CallCount();
      // For stop_script the three bodies are white space only, {"profile_ids":["a"]} x, and {"a":.
      // The middle one starts with a complete, valid value, so only the text after it can be the
      // reason for a refusal.
      std::string body = b == Body::kEmpty ? " \n " : b == Body::kTrailing ? h.valid + " x" : R"({"a":)";
      auto r = Do("POST", h.target, headers, body);
      // A streaming handler stops after the first value, so the trailing x does no harm and the
      // request goes through to the use case.
      if (b == Body::kTrailing && h.stream) {
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(CallCount(), before + 1);
        continue;
      }
      EXPECT_EQ(r.body, Fixed(h.parse));
      EXPECT_EQ(CallCount(), before);
      EXPECT_EQ(logs.Count(h.log), 1u);
    }
  }
}

// The body is well-formed JSON and fails only when object_id is read as a UUID. The reply is the
// same as for malformed JSON.
TEST_F(LauncherOpsTest, ScriptRunRefusesAnObjectIDThatIsNoUUID) {
  auto r = Do("POST", "/api/v1/run_script", {{"Authorization", Bearer()}},
              R"({"object_id":"not-a-uuid","profile_ids":[],"script_file":"s"})");
  EXPECT_EQ(r.body, Fixed(FixedReply::kP2));
  EXPECT_EQ(CallCount(), 0u);
}

// Sends requests that are wrong twice, with no Authorization header and a malformed body. The 401
// shows which check comes first; a handler that parsed earlier would answer with its body error
// instead.
TEST_F(LauncherOpsTest, CallerIsCheckedBeforeTheBody) {
  const std::string targets[] = {"/api/v1/logs/upload",
                                 "/api/v1/profile/stop_script",
                                 "/api/v1/run_script",
                                 "/api/v1/profile/import",
                                 "/api/v1/profile/import/upload",
                                 "/api/v1/object_storage/upload",
                                 "/api/v1/object_storage/create_and_upload",
                                 "/api/v1/object_storage/local_to_cloud",
                                 "/api/v1/object_storage/cloud_to_local",
                                 "/api/v1/profile/P1/convert",
                                 "/api/v1/create_extension_from_url",
                                 "/api/v1/profile/P1/bookmarks/import",
                                 "/api/v1/profile/P1/bookmarks/copy/S1",
                                 "/api/v1/profile/window/mode",
                                 "/api/v1/mobile_phone/launch",
                                 "/api/v1/mobile_phone/shutdown",
                                 "/api/v1/p/mobile_phone/shutdown"};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    auto r = Do("POST", target, {}, "{malformed");
    EXPECT_EQ(r.status, 401) << r.body;
    EXPECT_THAT(r.body, HasSubstr("Authorization error"));
  }
  // Checked before the open operations below, which may reach the service and raise the count.
  EXPECT_EQ(CallCount(), 0u);
  // The open operations need no header.
  EXPECT_EQ(Do("GET", "/api/v1/machine_id").status, 200);
  EXPECT_EQ(Do("GET", "/api/v1/scripts").status, 200);
  EXPECT_EQ(Do("GET", "/api/v1/version").status, 200);
}

TEST_F(LauncherOpsTest, LogUploadKeysEachFileByItsOwnName) {
  const std::string target = "/api/v1/logs/upload?day=2026-12-15";
  // The day in the file name differs from the day in the query, which shows that each is handed on
  // as it came and neither is derived from the other.
  auto one = Upload(target, {{"launcher", "launcher_20261216.log", "L1"}}, Bearer());
  EXPECT_EQ(one.status, 200) << one.body;
  EXPECT_THAT(svc_->Lines(), ElementsAre("UploadLocalLogs(2026-12-15|launcher_20261216.log)"));
  EXPECT_EQ(svc_->LogFiles(), (std::map<std::string, std::string>{{"launcher_20261216.log", "L1"}}));

  // The body's day wins over the query's; a later part of one name wins.
  auto all = Upload(target,
                    {{"machine_info", "same.log", "M"},
                     {"day", std::nullopt, "2026-12-16"},
                     {"launcher", "same.log", "L"},
                     {"agent", "dir/agent.log", "A"}},
                    Bearer());
  EXPECT_EQ(all.status, 200) << all.body;
  // The day is now the 16th from the form, although the query still says the 15th. dir/agent.log
  // arrives as agent.log, so only the last part of a sent name is kept.
  EXPECT_EQ(svc_->Lines().back(), "UploadLocalLogs(2026-12-16|agent.log,same.log)");
  // Two members share the name same.log and one entry remains. It holds M although machine_info
  // stands before launcher in the form, so the order that counts is the one in which the handler
  // takes the members, not their place in the form.
  EXPECT_EQ(svc_->LogFiles(), (std::map<std::string, std::string>{{"agent.log", "A"}, {"same.log", "M"}}));
}

TEST_F(LauncherOpsTest, LogUploadWithoutLauncherFileIsRefused) {
  // One text for three causes: no launcher part, a launcher part that is a text value, and a body
  // that is no form at all.
  const std::string refused =
      R"({"status":{"error_code":"BAD_REQUEST_VALUES","http_code":400,"message":"Failed to read file launcher from request"}})";
  auto noLauncher = Upload("/api/v1/logs/upload", {{"agent", "a.log", "A"}, {"machine_info", "m.json", "M"}}, Bearer());
  EXPECT_EQ(noLauncher.status, 400);
  EXPECT_EQ(noLauncher.body, refused);
  // A launcher member that is a text value is no file either.
  auto textOnly = Upload("/api/v1/logs/upload", {{"launcher", std::nullopt, "L"}}, Bearer());
  EXPECT_EQ(textOnly.body, refused);
  // Valid JSON with a launcher key, but not multipart. It is answered like a form without the file
  // and not with a parse error.
  auto json = Do("POST", "/api/v1/logs/upload", {{"Authorization", Bearer()}, {"Content-Type", "application/json"}},
                 R"({"launcher":"x"})");
  EXPECT_EQ(json.status, 400);
  EXPECT_EQ(json.body, refused);
  EXPECT_EQ(CallCount(), 0u);
}

TEST_F(LauncherOpsTest, LogUploadLeavesNoFileBehind) {
  tessaro::testing::TempDir tmp;
  // The server runs in this process, so changing the variable here also changes where its handlers
  // put temporary files.
  tessaro::testing::ScopedEnv env("TMPDIR", tmp.Path());
  // 40 MiB, or 41,943,040 bytes. The service must get all of it, and the temporary folder must be
  // empty again once the reply is there.
  std::string big(40u << 20, 'x');
  auto r = Upload("/api/v1/logs/upload", {{"launcher", "launcher.log", big}}, Bearer());
  EXPECT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(svc_->LogFiles().size(), 1u);
  EXPECT_EQ(svc_->LogFiles().at("launcher.log").size(), big.size());
  EXPECT_TRUE(stdfs::is_empty(tmp.Path()));
}

// Role names are compared exactly, so "Owner" is refused like admin or an empty role. The bodies
// are unusable on purpose: a 403 for them shows that the role is checked before the body is read.
TEST_F(LauncherOpsTest, ImportsAreForOwnersOnly) {
  const std::string restricted = StatusBody("PERMISSIONS_NOT_OK", 403, "restricted permission");
  for (std::string role : {"admin", "launcher", "Owner", ""}) {
    SCOPED_TRACE(role);
    auto path = Do("POST", "/api/v1/profile/import", {{"Authorization", Bearer(role)}}, "{malformed");
    EXPECT_EQ(path.status, 403);
    EXPECT_EQ(path.body, restricted);
    auto upload = Do("POST", "/api/v1/profile/import/upload", {{"Authorization", Bearer(role)}}, "not a form");
    EXPECT_EQ(upload.body, restricted);
  }
  EXPECT_EQ(CallCount(), 0u);
  // The same route with the owner role and a usable body, to show that the refusals above came
  // from the role.
  auto owner = Do("POST", "/api/v1/profile/import", {{"Authorization", Bearer("owner")}}, R"({"import_path":"/a"})");
  EXPECT_EQ(owner.status, 200);
  EXPECT_EQ(CallCount(), 1u);
}

// Gives uploads a TMPDIR of their own, one level below a folder that is also watched. Tests can
// then list what an upload saved and notice anything written above the temporary folder.
class ImportUploadTest : public LauncherOpsTest {
 protected:
  void SetUp() override {
    LauncherOpsTest::SetUp();
    // The folder exists before the first request, so an empty listing later means that nothing was
    // left in it. Tests about a missing folder point TMPDIR elsewhere.
    ASSERT_TRUE(stdfs::create_directory(tmpDir_));
  }
  // The saved path the use case was given by call i.
  std::string SavedPath(size_t i) const {
    auto lines = svc_->Lines();
    // A fatal assertion cannot be used in a function that returns a value, so a missing call is
    // reported here and the next line returns early instead of reading past the end.
    EXPECT_GT(lines.size(), i);
    if (lines.size() <= i) return "";
    std::string line = lines[i];
    // The path is the argument after the workspace: in
    // "InitiateProfileImportWithFile(user-1|ws-1|/t/a.zip|true|true)" it starts five characters
    // after the found "ws-1|" and ends at the next bar, giving /t/a.zip. A path with a bar in it
    // would be cut short.
    size_t start = line.find("ws-1|") + 5;
    return line.substr(start, line.find('|', start) - start);
  }

  // The order of these three members matters. tmpDir_ is built from outer_ and env_ from tmpDir_,
  // and on destruction the variable is put back before the folder goes away.
  tessaro::testing::TempDir outer_;
  std::string tmpDir_ = outer_.Join("tmp");
  tessaro::testing::ScopedEnv env_{"TMPDIR", tmpDir_};
};

// The rows follow the order of the checks: form, file, presence of the flag, value of the flag. A
// row that is wrong in two ways must get the earlier answer, so a missing file beside the flag
// "yes" is reported as the missing file.
TEST_F(ImportUploadTest, ChecksRunInOrder) {
  struct Case {
    std::vector<Part> parts;
    std::string body;  // "" for a multipart form of parts
    // Empty for the row whose reply ends in the parser's own wording; that one is checked by its
    // fixed parts instead.
    std::string reply;
  };
  // Also the answer for an empty flag and for an is_local part sent with a file name, since a file
  // does not count as the value.
  const std::string missing = StatusBody("BAD_REQUEST_BODY", 400, "Required parameter 'is_local' is missing");
  const std::string notBool =
      StatusBody("BAD_REQUEST_VALUES", 400, "Parameter 'is_local' must be a boolean value (true/false)");
  const Case cases[] = {
      {{}, "not a form", ""},
      {{{"is_local", std::nullopt, "yes"}}, "", StatusBody("BAD_REQUEST_BODY", 400, "No file was provided")},
      {{{"file", std::nullopt, "x"}, {"is_local", std::nullopt, "true"}},
       "",
       StatusBody("BAD_REQUEST_BODY", 400, "No file was provided")},
      {{{"file", "a.zip", "x"}}, "", missing},
      {{{"file", "a.zip", "x"}, {"is_local", std::nullopt, ""}}, "", missing},
      {{{"file", "a.zip", "x"}, {"is_local", std::nullopt, "yes"}}, "", notBool},
      {{{"file", "a.zip", "x"}, {"is_local", std::nullopt, "tRUE"}}, "", notBool},
      {{{"file", "a.zip", "x"}, {"is_local", std::nullopt, " true"}}, "", notBool},
      {{{"file", "a.zip", "x"}, {"is_local", "v.txt", "true"}}, "", missing},
  };
  const Headers multipart = {{"Authorization", Bearer()},
                             {"Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.empty() ? Multipart(c.parts) : c.body);
    tessaro::testing::HttpReply r;
    if (c.body.empty()) {
      r = Do("POST", "/api/v1/profile/import/upload", multipart, Multipart(c.parts));
    } else {
      // Sent without a multipart content type, so reading it as a form has to fail.
      r = Do("POST", "/api/v1/profile/import/upload", {{"Authorization", Bearer()}}, c.body);
    }
    if (c.reply.empty()) {
      EXPECT_EQ(r.status, 400);
      EXPECT_THAT(r.body, HasSubstr(R"("error_code":"BAD_REQUEST_BODY")"));
      EXPECT_THAT(r.body, HasSubstr("Invalid multipart form: "));
    } else {
      EXPECT_EQ(r.body, c.reply);
    }
  }
  EXPECT_EQ(CallCount(), 0u);
  // Several rows do carry a file, so this also shows that a refused upload leaves no archive or
  // folder behind.
  EXPECT_TRUE(stdfs::is_empty(tmpDir_));
}

// The accepted spellings are a closed list, not a comparison that ignores case: TRUE, True and
// true pass, while ChecksRunInOrder has tRUE refused.
TEST_F(ImportUploadTest, AcceptsTheTwelveBooleanTexts) {
  const std::pair<std::string, bool> texts[] = {{"1", true},    {"t", true},      {"T", true},      {"TRUE", true},
                                                {"true", true}, {"True", true},   {"0", false},     {"f", false},
                                                {"F", false},   {"FALSE", false}, {"false", false}, {"False", false}};
  for (const auto& [text, value] : texts) {
    SCOPED_TRACE(text);
    size_t before = CallCount();
    auto r =
        Upload("/api/v1/profile/import/upload", {{"file", "a.zip", "zip"}, {"is_local", std::nullopt, text}}, Bearer());
    EXPECT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(CallCount(), before + 1);
    EXPECT_THAT(svc_->Lines().back(), StartsWith("InitiateProfileImportWithFile(user-1|ws-1|" + tmpDir_ + "/"));
    // The flag is the argument before the last one, so "0" must give a line ending in
    // "|false|true)".
    EXPECT_THAT(svc_->Lines().back(), HasSubstr(Sprintf("|%t|true)", value)));
  }
}

TEST_F(ImportUploadTest, SizeLimitDependsOnWhereTheProfileIsKept) {
  // One byte more than 100 MiB: 100 * 1024 * 1024 is 104,857,600. The same bytes are refused for
  // the cloud and accepted for a local profile, so the flag picks the limit.
  std::string archive(104'857'601, 'z');
  auto cloud = Upload("/api/v1/profile/import/upload",
                      {{"file", "big.zip", archive}, {"is_local", std::nullopt, "false"}}, Bearer());
  EXPECT_EQ(cloud.status, 413);
  EXPECT_EQ(cloud.body, StatusBody("FILE_TOO_LARGE", 413, "File size exceeds the maximum limit of 100 MB"));
  EXPECT_EQ(CallCount(), 0u);
  EXPECT_TRUE(stdfs::is_empty(tmpDir_));

  auto local = Upload("/api/v1/profile/import/upload",
                      {{"file", "big.zip", archive}, {"is_local", std::nullopt, "true"}}, Bearer());
  EXPECT_EQ(local.status, 200) << local.body;
  ASSERT_EQ(CallCount(), 1u);
  // The size on disk is compared as well, since an accepted upload that was cut short would still
  // answer 200.
  EXPECT_EQ(stdfs::file_size(SavedPath(0)), archive.size());

  // Down to exactly 104,857,600 bytes, which must pass for the cloud: the limit itself is still
  // allowed.
  archive.pop_back();
  auto exact = Upload("/api/v1/profile/import/upload", {{"file", "big.zip", archive}, {"is_local", std::nullopt, "0"}},
                      Bearer());
  EXPECT_EQ(exact.status, 200) << exact.body;
}

// The sent name climbs two folders up. Only its last part, x, may be used, and the file has to
// land in a new folder directly below TMPDIR.
TEST_F(ImportUploadTest, SavesUnderItsBaseNameInAFreshPrivateFolder) {
  auto r = Upload("/api/v1/profile/import/upload",
                  {{"file", "../../x", "archive bytes"}, {"is_local", std::nullopt, "true"}}, Bearer());
  EXPECT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(CallCount(), 1u);
  EXPECT_THAT(svc_->Lines()[0], HasSubstr("|true|true)"));
  const stdfs::path saved = SavedPath(0);
  EXPECT_EQ(saved.filename(), "x");
  // Two steps up from the file is TMPDIR itself, so exactly one folder lies between them.
  EXPECT_EQ(saved.parent_path().parent_path(), stdfs::path(tmpDir_));
  EXPECT_EQ(tessaro::testing::ReadFile(saved), "archive bytes");
  struct stat st {};
  ASSERT_EQ(::stat(saved.parent_path().c_str(), &st), 0);
  // The mask 07777 keeps the special bits next to the permission bits, so the folder must be
  // exactly 0700, open to its owner alone. The file is held to 0600 in the same way.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(saved.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // 128 random bits name the folder.
  EXPECT_EQ(saved.parent_path().filename().string().size(), std::string("tessaro-import-").size() + 32);

  // Nothing else was written, here or above.
  std::vector<stdfs::path> inTmp(stdfs::directory_iterator(tmpDir_), stdfs::directory_iterator{});
  // Lists three levels: TMPDIR holds just the new folder, the folder above holds just TMPDIR, and
  // the new folder holds just the archive. A file written along the climbing name would show up as
  // an extra entry.
  EXPECT_THAT(inTmp, ElementsAre(saved.parent_path()));
  std::vector<stdfs::path> inOuter(stdfs::directory_iterator(outer_.Path()), stdfs::directory_iterator{});
  EXPECT_THAT(inOuter, ElementsAre(stdfs::path(tmpDir_)));
  std::vector<stdfs::path> inFolder(stdfs::directory_iterator(saved.parent_path()), stdfs::directory_iterator{});
  EXPECT_THAT(inFolder, ElementsAre(saved));
}

TEST_F(ImportUploadTest, EmptyTMPDIRMeansSlashTmp) {
  // Overrides the fixture's value for this test. A variable that is set but empty must give /tmp
  // and not a path relative to the working directory.
  tessaro::testing::ScopedEnv empty("TMPDIR", "");
  auto r = Upload("/api/v1/profile/import/upload", {{"file", "t.zip", "t"}, {"is_local", std::nullopt, "1"}}, Bearer());
  EXPECT_EQ(r.status, 200) << r.body;
  const stdfs::path saved = SavedPath(0);
  EXPECT_EQ(saved.parent_path().parent_path(), stdfs::path("/tmp"));
  EXPECT_EQ(tessaro::testing::ReadFile(saved), "t");
  std::error_code ec;
  // The archive lies in the real /tmp, outside the folders the fixture cleans up, so the test
  // removes it itself. The error_code form keeps a failed removal from throwing.
  stdfs::remove_all(saved.parent_path(), ec);
}

TEST_F(ImportUploadTest, AMissingTemporaryFolderIsMade) {
  // Two levels are missing below the existing folder, so creating only the last one would not be
  // enough.
  const std::string deeper = tmpDir_ + "/not/yet";
  tessaro::testing::ScopedEnv missing("TMPDIR", deeper);
  auto r = Upload("/api/v1/profile/import/upload", {{"file", "t.zip", "t"}, {"is_local", std::nullopt, "1"}}, Bearer());
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(stdfs::path(SavedPath(0)).parent_path().parent_path(), stdfs::path(deeper));
}

// The form is read into the system's folder while the missing one is not
// there; on another file system the saved archive is copied across.
TEST_F(ImportUploadTest, AMissingTemporaryFolderOnAnotherFileSystemIsMade) {
  struct stat shm {
  }, tmp{};
  // Equal device numbers mean one file system, where a plain rename would work and the copy would
  // not be exercised. The test is skipped then, as it is when either folder does not exist.
  if (::stat("/dev/shm", &shm) != 0 || ::stat("/tmp", &tmp) != 0 || shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "no second file system beside /tmp";
  }
  std::string other = "/dev/shm/tessaro-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so afterwards the string holds the real folder
  // name.
  ASSERT_NE(::mkdtemp(other.data()), nullptr);
  // Removes the folder when the test ends, also when a fatal assertion returns early. No TempDir
  // covers this place.
  struct Remove {
    std::string path;
    ~Remove() { stdfs::remove_all(path); }
  } removed{other};
  const std::string deeper = other + "/not/yet";
  tessaro::testing::ScopedEnv missing("TMPDIR", deeper);
  auto r = Upload("/api/v1/profile/import/upload",
                  {{"file", "t.zip", "archive bytes"}, {"is_local", std::nullopt, "1"}}, Bearer());
  EXPECT_EQ(r.status, 200) << r.body;
  const stdfs::path saved = SavedPath(0);
  EXPECT_EQ(saved.parent_path().parent_path(), stdfs::path(deeper));
  EXPECT_EQ(tessaro::testing::ReadFile(saved), "archive bytes");
  // The struct is used again for the saved file. A copied file is a newly created one, so its mode
  // has to be set to 0600 there as well and is not carried over as with a rename.
  ASSERT_EQ(::stat(saved.c_str(), &shm), 0);
  EXPECT_EQ(shm.st_mode & 07777, 0600u);
}

// Both uploads use the name same.zip at about the same time. Each must get its own folder, or one
// archive would overwrite the other.
TEST_F(ImportUploadTest, TwoUploadsOfOneNameLandInTwoFiles) {
  std::thread first([&] {
    Upload("/api/v1/profile/import/upload", {{"file", "same.zip", "first"}, {"is_local", std::nullopt, "1"}}, Bearer());
  });
  std::thread second([&] {
    Upload("/api/v1/profile/import/upload", {{"file", "same.zip", "second"}, {"is_local", std::nullopt, "1"}},
           Bearer());
  });
  first.join();
  second.join();
  // The threads do not look at their replies; two recorded calls after both joins show that both
  // uploads went through.
  ASSERT_EQ(CallCount(), 2u);
  const std::string a = SavedPath(0), b = SavedPath(1);
  EXPECT_NE(a, b);
  // Either upload may reach the service first, so the contents are compared as a set and not by
  // position.
  std::set<std::string> contents = {tessaro::testing::ReadFile(a), tessaro::testing::ReadFile(b)};
  EXPECT_EQ(contents, (std::set<std::string>{"first", "second"}));
}

// Limits of a few MiB, so that a part just over each is quick to send.
class SmallUploadLimitsTest : public ImportUploadTest {
 protected:
  // Set in the constructor because the base SetUp hands the limits to the API, and GoogleTest runs
  // SetUp after construction. An assignment in a test body would come after the API was built.
  SmallUploadLimitsTest() { uploads_ = {.localArchive = 2 << 20, .cloudArchive = 1 << 20, .logFile = 1 << 20}; }

  // The same values as in the constructor, 2,097,152 and 1,048,576 bytes, and they must change
  // together. kCloud also serves as the log file limit, which is equally 1 MiB.
  static constexpr size_t kLocal = 2 << 20, kCloud = 1 << 20;
  // The "MB" in the message counts units of 1,048,576 bytes: a limit of 2 << 20 is shown as 2.
  const std::string tooLargeHere_ = StatusBody("FILE_TOO_LARGE", 413, "File size exceeds the maximum limit of 2 MB");
  const std::string tooLargeForCloud_ =
      StatusBody("FILE_TOO_LARGE", 413, "File size exceeds the maximum limit of 1 MB");
  const std::string noFile_ = StatusBody("BAD_REQUEST_BODY", 400, "No file was provided");
  const std::string noFlag_ = StatusBody("BAD_REQUEST_BODY", 400, "Required parameter 'is_local' is missing");
  const std::string notBool_ =
      StatusBody("BAD_REQUEST_VALUES", 400, "Parameter 'is_local' must be a boolean value (true/false)");
};

// A part past the local limit is as too large as its flag says, wherever
// the flag stands in the form, and the checks before the size still come
// first; nothing of a refused upload stays.
TEST_F(SmallUploadLimitsTest, ImportUploadOverALimitAnswersTheLimitOfItsFlag) {
  // overCloud is one byte past 1 MiB and still below the local limit, so its flag alone decides.
  // atLocal is exactly 2 MiB and must pass; overLocal is the first size refused with either flag.
  const std::string overCloud(kCloud + 1, 'c'), atLocal(kLocal, 'a'), overLocal(kLocal + 1, 'l');
  // Longer than any part the local limit lets the form keep: counted only.
  const std::string farOver(kLocal + 2, 'f');
  struct Case {
    const char* name;
    std::vector<Part> parts;
    std::string reply;  // "": accepted
  };
  const Case cases[] = {
      {"over the cloud limit, kept here", {{"file", "a.zip", overCloud}, {"is_local", std::nullopt, "true"}}, ""},
      {"over the cloud limit, for the cloud",
       {{"file", "a.zip", overCloud}, {"is_local", std::nullopt, "false"}},
       tooLargeForCloud_},
      {"at the local limit", {{"file", "a.zip", atLocal}, {"is_local", std::nullopt, "1"}}, ""},
      {"over the local limit, kept here",
       {{"file", "a.zip", overLocal}, {"is_local", std::nullopt, "true"}},
       tooLargeHere_},
      {"far over the local limit, kept here",
       {{"file", "a.zip", farOver}, {"is_local", std::nullopt, "true"}},
       tooLargeHere_},
      {"far over the local limit, for the cloud",
       {{"file", "a.zip", farOver}, {"is_local", std::nullopt, "false"}},
       tooLargeForCloud_},
      {"far over the local limit, the flag first",
       {{"is_local", std::nullopt, "f"}, {"file", "a.zip", farOver}},
       tooLargeForCloud_},
      {"far over the local limit under another name",
       {{"attachment", "a.zip", farOver}, {"is_local", std::nullopt, "true"}},
       noFile_},
      {"far over the local limit without a flag", {{"file", "a.zip", farOver}}, noFlag_},
      {"far over the local limit with an empty flag",
       {{"file", "a.zip", farOver}, {"is_local", std::nullopt, ""}},
       noFlag_},
      {"far over the local limit, no boolean",
       {{"file", "a.zip", farOver}, {"is_local", std::nullopt, "yes"}},
       notBool_},
  };
  // Counts the accepted rows and serves as the expected number of service calls and of folders on
  // disk, as well as the position of the latest call.
  size_t accepted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Upload("/api/v1/profile/import/upload", c.parts, Bearer());
    if (c.reply.empty()) {
      EXPECT_EQ(r.status, 200) << r.body;
      ++accepted;
      // The file is the first part in every accepted row, so its size is the one to find on disk.
      EXPECT_EQ(stdfs::file_size(SavedPath(accepted - 1)), c.parts[0].content.size());
    } else {
      EXPECT_EQ(r.body, c.reply);
    }
    EXPECT_EQ(CallCount(), accepted);
    size_t folders = 0;
    // Accepted uploads keep their folder, because the recording service leaves them alone. A
    // refused row must therefore leave the number as it was.
    for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(tmpDir_)) ++folders;
    EXPECT_EQ(folders, accepted) << "a refused upload left something";
  }
}

// A temporary folder that cannot be made fails the save alone: every check
// before it answers as usual.
TEST_F(SmallUploadLimitsTest, ATemporaryFolderThatCannotBeMadeFailsOnlyTheSave) {
  // A plain file stands where a folder would be needed, so creating plain/tmp fails however the
  // permissions are set.
  tessaro::testing::WriteFile(outer_.Join("plain"), "a file, no folder");
  tessaro::testing::ScopedEnv env("TMPDIR", outer_.Join("plain/tmp"));
  struct Case {
    std::vector<Part> parts;
    std::string reply;
  };
  // The first four rows must give the answers they would give with a usable folder. Only the last
  // one, with nothing wrong in the request, gets as far as saving and receives the 500 that names
  // the path in the way.
  const Case cases[] = {
      {{{"is_local", std::nullopt, "true"}}, noFile_},
      {{{"file", "a.zip", "zip"}}, noFlag_},
      {{{"file", "a.zip", "zip"}, {"is_local", std::nullopt, "maybe"}}, notBool_},
      {{{"file", "a.zip", std::string(kCloud + 1, 'c')}, {"is_local", std::nullopt, "false"}}, tooLargeForCloud_},
      {{{"file", "a.zip", "zip"}, {"is_local", std::nullopt, "true"}},
       StatusBody("FILE_UPLOAD_FAILED", 500,
                  "Failed to save file: mkdir " + outer_.Join("plain") + ": not a directory")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(Upload("/api/v1/profile/import/upload", c.parts, Bearer()).body, c.reply);
  }
  EXPECT_EQ(CallCount(), 0u);
}

// An agent part too large to keep is that member's read failure, even with
// a good launcher part beside it.
TEST_F(SmallUploadLimitsTest, LogUploadAnswersForThePartThatIsTooLarge) {
  LogCatcher logs;
  auto r = Upload("/api/v1/logs/upload",
                  {{"agent", "agent.log", std::string(kCloud + 1, 'a')}, {"launcher", "launcher.log", "L"}}, Bearer());
  // A log part over the limit is answered with 500 as a read failure of that member, unlike an
  // import, which gets a 413. The byte limit appears only in the log line: 1,048,576 is 1 << 20.
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, StatusBody("INTERNAL_SERVER_ERROR", 500, "Failed to read file agent content"));
  EXPECT_EQ(logs.Count("failed to read file agent content, err: multipart file \"agent.log\" is larger than "
                       "1048576 bytes"),
            1u)
      << ::testing::PrintToString(logs.Lines());
  EXPECT_EQ(CallCount(), 0u);

  // The same form with the agent part at exactly 1 MiB passes, so the limit itself is still
  // allowed here too.
  auto atLimit =
      Upload("/api/v1/logs/upload",
             {{"agent", "agent.log", std::string(kCloud, 'a')}, {"launcher", "launcher.log", "L"}}, Bearer());
  EXPECT_EQ(atLimit.status, 200) << atLimit.body;
  ASSERT_EQ(svc_->LogFiles().size(), 2u);
  EXPECT_EQ(svc_->LogFiles().at("agent.log").size(), kCloud);
}

// Fifty file parts of 10 MiB that no route reads: the form passes the
// limits of the members its route reads long before its end, and the answer
// comes with most of the body unsent and nothing of it on disk.
TEST_F(SmallUploadLimitsTest, AFormPastTheLimitsOfItsMembersIsAnsweredUnread) {
  // For the log upload the whole form may take three files of 1 MiB plus 10 MiB for values:
  // 3,145,728 + 10,485,760 = 13,631,488 bytes, the number expected in the log line.
  constexpr size_t kPart = 10 << 20, kValues = 10 << 20;
  struct Case {
    std::string name, target;
    std::vector<Part> first;  // before the parts no route reads
    std::string reply, log;
  };
  // The log upload names the agent file even when its three members had arrived whole before the
  // excess. An import answers with the limit of the flag read so far: 1 MB after a false, and the
  // local 2 MB when no flag has come yet.
  const Case cases[] = {
      {"log upload",
       "/api/v1/logs/upload",
       {},
       StatusBody("INTERNAL_SERVER_ERROR", 500, "Failed to read file agent content"),
       Sprintf("failed to read file agent content, err: multipart form is larger than %d bytes", 3 * kCloud + kValues)},
      {"log upload after its members",
       "/api/v1/logs/upload",
       {{"agent", "a.log", "A"}, {"launcher", "l.log", "L"}, {"machine_info", "m.log", "M"}},
       StatusBody("INTERNAL_SERVER_ERROR", 500, "Failed to read file agent content"),
       "failed to read file agent content, err: multipart form is larger than"},
      {"import for the cloud",
       "/api/v1/profile/import/upload",
       {{"is_local", std::nullopt, "false"}},
       tooLargeForCloud_,
       ""},
      {"import before its flag", "/api/v1/profile/import/upload", {}, tooLargeHere_, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCatcher logs;
    std::string first = Multipart(c.first);
    // Cuts off the closing delimiter so that more parts can follow. With no parts before it that
    // is the whole text, and first becomes empty.
    first.resize(first.rfind("--" + std::string(kBoundary) + "--"));  // no closing boundary yet
    const std::string partHead = "--" + std::string(kBoundary) +
                                 "\r\nContent-Disposition: form-data; name=\"attachment\"; filename=\"x.bin\"\r\n\r\n";
    // The length the complete form would have: the parts so far, fifty times head, content and
    // line end (2), and the closing delimiter, which is the boundary plus four dashes and a line
    // end (6).
    const size_t whole = first.size() + 50 * (partHead.size() + kPart + 2) + kBoundary.size() + 6;
    // Past every bound here, and a small share of the whole.
    std::string sent = first;
    // 13 MiB plus 256 KiB, or 13,893,632 bytes. That is beyond the bound of either route, while
    // the announced length is more than 500 MiB.
    const size_t past = 3 * kCloud + kValues + (256 << 10);
    while (sent.size() < past) sent += partHead + std::string(kPart, 'x') + "\r\n";
    // Two parts are about 20 MiB, so the cut falls inside the second one and the server is left
    // with an unfinished part.
    sent.resize(past);
    ASSERT_LT(sent.size(), whole / 10);
    auto client = tessaro::testing::HttpClient::Connect(port_);
    ASSERT_TRUE(client) << client.error().Text();
    // Written raw because the header has to promise more bytes than are sent. A server that waited
    // for the promised length would not answer, so getting a reply at all shows that it stopped
    // reading early.
    auto wrote =
        client->WriteRaw(Sprintf("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: %s\r\n"
                                 "Content-Type: multipart/form-data; boundary=%s\r\nContent-Length: %d\r\n\r\n",
                                 c.target, port_, Bearer(), kBoundary, whole) +
                         sent);
    ASSERT_TRUE(wrote) << wrote.error().Text();
    auto r = client->ReadReply("POST");
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->body, c.reply);
    // The import rows have no log line to check and leave this empty.
    if (!c.log.empty()) {
      EXPECT_EQ(logs.Count(c.log), 1u) << ::testing::PrintToString(logs.Lines());
    }
    EXPECT_EQ(CallCount(), 0u);
    EXPECT_TRUE(stdfs::is_empty(tmpDir_));
  }
}

TEST_F(ImportUploadTest, AnImportThatDoesNotStartTakesItsArchiveAway) {
  // The service is called and refuses the import. Its reply goes to the client unchanged, but the
  // archive was saved before the call and has to be removed again, unlike after an accepted
  // import.
  svc_->Answer(
      "InitiateProfileImportWithFile",
      R"({"status":{"error_code":"RESTRICTED_BY_PLAN","http_code":403,"message":"Feature not available on your plan"}})");
  auto r =
      Upload("/api/v1/profile/import/upload", {{"file", "a.zip", "zip"}, {"is_local", std::nullopt, "1"}}, Bearer());
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(CallCount(), 1u);
  EXPECT_TRUE(stdfs::is_empty(tmpDir_));
}

TEST_F(LauncherOpsTest, LauncherRoleCannotConvertStorage) {
  const std::string refused = StatusBody("ROLE_NOT_ALLOWED", 403, "The launcher role cannot convert profile storage");
  // An empty, a malformed and a valid body must all get the same refusal, which shows that the
  // role is looked at before the body.
  for (std::string body : {"", "{malformed", R"({"convert_to_local":true,"workspace_id":"ws-1"})"}) {
    auto r = Do("POST", "/api/v1/profile/P1/convert", {{"Authorization", Bearer("launcher")}}, body);
    EXPECT_EQ(r.body, refused);
  }
  EXPECT_EQ(CallCount(), 0u);
  // Another role that is not the owner gets through, so the refusal is about the launcher role and
  // not about ownership.
  auto admin = Do("POST", "/api/v1/profile/P1/convert", {{"Authorization", Bearer("admin")}},
                  R"({"convert_to_local":false,"workspace_id":"ws-1"})");
  EXPECT_EQ(admin.status, 200);
  EXPECT_THAT(svc_->Lines(), ElementsAre("ConvertProfileStorage(user-1|P1|false|ws-1|ws-1)"));
}

TEST_F(LauncherOpsTest, BookmarkRestrictionComesBeforeTheBody) {
  using B = RestrictingBrowserService::Bookmarks;
  struct Case {
    B bookmarks;
    std::string reply, log;
  };
  // A failed lookup and a disabled feature stop the request before the malformed body is noticed.
  // Absent and enabled both go on to the parser and get its reply. The shortened log text is the
  // start shared by the import and the copy message.
  const Case cases[] = {
      {B::kLookupFails, Fixed(FixedReply::kX1), "error getting restrictions for workspace ws-1: "},
      {B::kDisabled, Fixed(FixedReply::kX2), "bookmarks feature for workspace ws-1 is not enabled"},
      {B::kAbsent, Fixed(FixedReply::kP2), "error reading json in bookmarks"},
      {B::kEnabled, Fixed(FixedReply::kP2), "error reading json in bookmarks"},
  };
  for (const Case& c : cases) {
    // The fake is the same object the API holds, so the new setting applies from the next request
    // on.
    browser_->Set(c.bookmarks);
    for (std::string target : {"/api/v1/profile/P1/bookmarks/import", "/api/v1/profile/P1/bookmarks/copy/S1"}) {
      SCOPED_TRACE(target + " " + c.reply);
      LogCatcher logs;
      auto r = Do("POST", target, {{"Authorization", Bearer()}}, "{malformed");
      EXPECT_EQ(r.body, c.reply);
      EXPECT_EQ(logs.Count(c.log), 1u);
    }
  }
  EXPECT_EQ(CallCount(), 0u);
  // The export leaves the plan to its use case.
  browser_->Set(B::kDisabled);
  // The feature is still disabled here and the export succeeds all the same, because its handler
  // does not ask for the restriction.
  EXPECT_EQ(Do("GET", "/api/v1/profile/P1/bookmarks/export", {{"Authorization", Bearer()}}).status, 200);
}

TEST_F(LauncherOpsTest, WindowAndPhonesAnswerM1WithoutBody) {
  struct Case {
    std::string target;
    FixedReply blank;
  };
  const Case cases[] = {{"/api/v1/profile/window/mode", FixedReply::kP2},
                        {"/api/v1/mobile_phone/launch", FixedReply::kP1},
                        {"/api/v1/mobile_phone/shutdown", FixedReply::kP2},
                        {"/api/v1/p/mobile_phone/shutdown", FixedReply::kP2}};
  // The route under /p/ accepts a phone-app token and not an ordinary one, so one is issued from a
  // minted token by the same Auth object the server uses.
  auto phone = auth_->IssuePhoneAppTokenFromToken(apitest::MintToken("user-1", "ws-1"));
  ASSERT_TRUE(phone.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string authorization = c.target == "/api/v1/p/mobile_phone/shutdown" ? "Bearer " + *phone : Bearer();
    auto none = DoWithoutBody("POST", c.target, {{"Authorization", authorization}});
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(none.body,
              R"({"status":{"error_code":"BAD_REQUEST_BODY","http_code":400,"message":"Request body missing"}})");
    // White space counts as a body, so it gets past the missing-body check and fails in the
    // parser, with the handler's own reply: kP1 for the launch, kP2 for the other three.
    auto blank = Do("POST", c.target, {{"Authorization", authorization}}, " \t\n");
    EXPECT_EQ(blank.body, Fixed(c.blank));
  }
  EXPECT_EQ(CallCount(), 0u);
}

// Takes the token the launch handler gave to the use case and uses it on the quit route, so
// issuing and accepting are tested as a pair.
TEST_F(LauncherOpsTest, PhoneLaunchHandsOnAPhoneTokenThatTheQuitAccepts) {
  auto launch = Do("POST", "/api/v1/mobile_phone/launch", {{"Authorization", Bearer()}},
                   R"({"ids":["m1"],"phones":[{"id":"m1","serial_no":"s"}]})");
  EXPECT_EQ(launch.status, 200) << launch.body;
  ASSERT_EQ(CallCount(), 1u);
  std::string line = svc_->Lines()[0];
  ASSERT_THAT(line, StartsWith("StartMobileProfiles("));
  // The token is the first argument, from just behind the opening bracket to the first bar. A JWT
  // consists of base64url text and dots, so it holds no bar itself.
  const std::string token = line.substr(std::string("StartMobileProfiles(").size(),
                                        line.find('|') - std::string("StartMobileProfiles(").size());
  EXPECT_NE("Bearer " + token, Bearer());
  EXPECT_THAT(line, HasSubstr(R"(|ws-1|{"ids":["m1"],"phones":[{"id":"m1","serial_no":"s"}]})"));

  // This route takes a single id and hands it on as a list of one. The last argument is true here
  // and false on the ordinary shutdown route. The text after the object is ignored, as with other
  // streaming handlers.
  auto quit =
      Do("POST", "/api/v1/p/mobile_phone/shutdown", {{"Authorization", "Bearer " + token}}, R"({"id":"m1"} ignored)");
  EXPECT_EQ(quit.status, 200) << quit.body;
  EXPECT_EQ(svc_->Lines().back(), "StopMobileProfiles(ws-1|[m1]|true)");

  // The caller's own token is no phone-app token.
  auto ordinary = Do("POST", "/api/v1/p/mobile_phone/shutdown", {{"Authorization", Bearer()}}, R"({"id":"m1"})");
  EXPECT_EQ(ordinary.status, 401);
  EXPECT_THAT(ordinary.body, HasSubstr(R"("error_code":"INVALID_JWT_TOKEN")"));
  // The launch and the quit make two; the refused request added none.
  EXPECT_EQ(CallCount(), 2u);
}

TEST_F(LauncherOpsTest, PhoneLaunchNeedsABearerText) {
  // Accepted by the authenticator, but no "Bearer " form.
  const std::string lower = "bearer " + apitest::MintToken("user-1", "ws-1");
  auto r = Do("POST", "/api/v1/mobile_phone/launch", {{"Authorization", lower}}, R"({"ids":["m1"]})");
  // The launch has to take the bare token out of the header to issue a phone token from it.
  // Without the exact "Bearer " prefix it refuses before the use case is called.
  EXPECT_EQ(r.status, 401) << r.body;
  EXPECT_EQ(CallCount(), 0u);
}

TEST_F(LauncherOpsTest, UseCaseRepliesAreWrittenWithTheirStatus) {
  const std::string answer = R"({"data":{"fail_amount":1,"success_amount":0,"total_amount":1},)"
                             R"("status":{"error_code":"PHONE_STOP_FAILED","http_code":502,"message":"m"}})";
  // The status code is taken from http_code inside the reply, so a service answer with 502 must
  // arrive as HTTP 502 and not as 200 with an error in the body.
  svc_->Answer("StopMobileProfiles", answer);
  auto r = Do("POST", "/api/v1/mobile_phone/shutdown", {{"Authorization", Bearer()}}, R"({"ids":["m1"]})");
  EXPECT_EQ(r.status, 502);
  // Compared as parsed JSON, so key order and spacing do not matter here.
  EXPECT_EQ(nlohmann::json::parse(r.body), nlohmann::json::parse(answer));
}

}  // namespace
}  // namespace tessaro::launcher::rest

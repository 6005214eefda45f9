// The route bindings of versions 1 to 4, served on the local servers over a
// real socket into a handler object that records what it was handed.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/format.h"
#include "launcher/internal/rest/servers.h"
#include "launcher/internal/rest/servers_test_support.h"
#include "launcher/internal/rest/wsConnection/hub.h"
#include "openapi/gen/launcherapi/server.h"
#include "openapi/gen/launcherapi_v2/server.h"
#include "openapi/gen/launcherapi_v3/server.h"
#include "openapi/gen/launcherapi_v4/server.h"

namespace tessaro::gen::launcherapi {
namespace {

namespace rest = launcher::rest;
namespace v2 = launcherapi_v2;
namespace v3 = launcherapi_v3;
namespace v4 = launcherapi_v4;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Every operation of the four versions: one line per call, the operation's
// name, its path arguments and its parameter record as JSON.
class Recorder final : public ServerInterface,
                       public v2::ServerInterface,
                       public v3::ServerInterface,
                       public v4::ServerInterface {
 public:
  // An operation without arguments leaves just its name, and the test tables compare that text
  // character for character, so the literal passed to Record has to match the override it stands
  // in.
  void ExportCookies(rest::Exchange& ex) override { Record(ex, "ExportCookies"); }
  // The parameter record follows the name as JSON: a request carrying X-Strict-Mode: true leaves
  // ImportCookies {"X-Strict-Mode":"true"}.
  void ImportCookies(rest::Exchange& ex, const ImportCookiesParams& p) override { Record(ex, "ImportCookies", p); }
  void CreateExtensionFromURL(rest::Exchange& ex) override { Record(ex, "CreateExtensionFromURL"); }
  void DeleteBrowserCore(rest::Exchange& ex, const DeleteBrowserCoreParams& p) override {
    Record(ex, "DeleteBrowserCore", p);
  }
  void LoadBrowserCore(rest::Exchange& ex, const LoadBrowserCoreParams& p) override {
    Record(ex, "LoadBrowserCore", p);
  }
  void LoadedBrowserCores(rest::Exchange& ex) override { Record(ex, "LoadedBrowserCores"); }
  void UploadLocalLogs(rest::Exchange& ex) override { Record(ex, "UploadLocalLogs"); }
  void GetMachineID(rest::Exchange& ex) override { Record(ex, "GetMachineID"); }
  void LaunchMobileProfile(rest::Exchange& ex) override { Record(ex, "LaunchMobileProfile"); }
  void ShutdownMobileProfile(rest::Exchange& ex) override { Record(ex, "ShutdownMobileProfile"); }
  void ObjCloudToLocal(rest::Exchange& ex) override { Record(ex, "ObjCloudToLocal"); }
  void ObjCreateAndUpload(rest::Exchange& ex) override { Record(ex, "ObjCreateAndUpload"); }
  void ObjLocalToCloud(rest::Exchange& ex) override { Record(ex, "ObjLocalToCloud"); }
  void ObjStoreUpload(rest::Exchange& ex) override { Record(ex, "ObjStoreUpload"); }
  // The id arrives already parsed, so what is recorded is the UUID's own text form and not the
  // characters of the path. The route test sends it in upper case and expects lower case back.
  void ObjStoreDownload(rest::Exchange& ex, json::Uuid id, const ObjStoreDownloadParams& p) override {
    Record(ex, "ObjStoreDownload", id, p);
  }
  void OpenObjectByID(rest::Exchange& ex, json::Uuid id, const OpenObjectByIDParams& p) override {
    Record(ex, "OpenObjectByID", id, p);
  }
  void QuitMobileProfile(rest::Exchange& ex) override { Record(ex, "QuitMobileProfile"); }
  void GetProfileExportStatuses(rest::Exchange& ex) override { Record(ex, "GetProfileExportStatuses"); }
  void GetProfileExportStatusByID(rest::Exchange& ex, json::Uuid id) override {
    Record(ex, "GetProfileExportStatusByID", id);
  }
  // Folder and profile are recorded in path order and after unescaping:
  // /profile/f/f1/p/p%201/start leaves "f1" "p 1".
  void StartBrowserProfile(rest::Exchange& ex, std::string folder, std::string profile,
                           const StartBrowserProfileParams& p) override {
    Record(ex, "StartBrowserProfile", folder, profile, p);
  }
  void InitiateProfileImport(rest::Exchange& ex) override { Record(ex, "InitiateProfileImport"); }
  void InitiateProfileImportWithFile(rest::Exchange& ex) override { Record(ex, "InitiateProfileImportWithFile"); }
  void GetProfileImportStatuses(rest::Exchange& ex) override { Record(ex, "GetProfileImportStatuses"); }
  void GetProfileImportStatusByID(rest::Exchange& ex, json::Uuid id) override {
    Record(ex, "GetProfileImportStatusByID", id);
  }
  void BrowserProfileInfo(rest::Exchange& ex, const BrowserProfileInfoParams& p) override {
    Record(ex, "BrowserProfileInfo", p);
  }
  void RemoveBrowserProfileLocalData(rest::Exchange& ex, std::string profile) override {
    Record(ex, "RemoveBrowserProfileLocalData", profile);
  }
  // Shares its path with RemoveBrowserProfileLocalData. Only the HTTP method separates them, PUT
  // here and DELETE there, so the distinct names show which route matched.
  void SyncBrowserProfileData(rest::Exchange& ex, std::string profile) override {
    Record(ex, "SyncBrowserProfileData", profile);
  }
  void StartQuickBrowserProfile(rest::Exchange& ex) override { Record(ex, "StartQuickBrowserProfile"); }
  void SaveQuickToLocal(rest::Exchange& ex) override { Record(ex, "SaveQuickToLocal"); }
  void GetQuickBrowserProfileStates(rest::Exchange& ex) override { Record(ex, "GetQuickBrowserProfileStates"); }
  void RemoveBrowserProfiles(rest::Exchange& ex, const RemoveBrowserProfilesParams& p) override {
    Record(ex, "RemoveBrowserProfiles", p);
  }
  void GetBrowserProfileState(rest::Exchange& ex, std::string profile) override {
    Record(ex, "GetBrowserProfileState", profile);
  }
  void GetBrowserProfileStates(rest::Exchange& ex) override { Record(ex, "GetBrowserProfileStates"); }
  void StopBrowserProfile(rest::Exchange& ex, std::string profile) override {
    Record(ex, "StopBrowserProfile", profile);
  }
  void StopAll(rest::Exchange& ex, const StopAllParams& p) override { Record(ex, "StopAll", p); }
  void StopScript(rest::Exchange& ex) override { Record(ex, "StopScript"); }
  void ChangeProfileWindowMode(rest::Exchange& ex) override { Record(ex, "ChangeProfileWindowMode"); }
  // The order matters: /profile/p1/bookmarks/copy/p2 must give "p1" "p2", so a binding that
  // swapped the two strings would show up in the record.
  void ProfileBookmarksCopy(rest::Exchange& ex, std::string profile, std::string source) override {
    Record(ex, "ProfileBookmarksCopy", profile, source);
  }
  void ProfileBookmarksExport(rest::Exchange& ex, std::string profile) override {
    Record(ex, "ProfileBookmarksExport", profile);
  }
  void ProfileBookmarksImport(rest::Exchange& ex, std::string profile) override {
    Record(ex, "ProfileBookmarksImport", profile);
  }
  void ConvertProfileStorage(rest::Exchange& ex, std::string profile) override {
    Record(ex, "ConvertProfileStorage", profile);
  }
  // Here the profile is a UUID, unlike the plain strings of the neighbouring profile operations,
  // so it is recorded without quotes.
  void InitiateProfileExport(rest::Exchange& ex, json::Uuid profile) override {
    Record(ex, "InitiateProfileExport", profile);
  }
  void ValidateProxy(rest::Exchange& ex, const ValidateProxyParams& p) override { Record(ex, "ValidateProxy", p); }
  void RunScripts(rest::Exchange& ex) override { Record(ex, "RunScripts"); }
  void GetScripts(rest::Exchange& ex) override { Record(ex, "GetScripts"); }
  void GetVersion(rest::Exchange& ex) override { Record(ex, "GetVersion"); }

  // The parameter type needs the v2 qualifier because the enclosing namespace is version 1's,
  // which has its own StartBrowserProfileParams. The operation's version suffix keeps this
  // override apart from the version 1 one in the same class.
  void StartBrowserProfileV2(rest::Exchange& ex, std::string folder, std::string profile,
                             const v2::StartBrowserProfileV2Params& p) override {
    Record(ex, "StartBrowserProfileV2", folder, profile, p);
  }
  void StartQuickBrowserProfileV2(rest::Exchange& ex) override { Record(ex, "StartQuickBrowserProfileV2"); }
  // The quick start takes a parameter record only in version 3. Versions 1, 2 and 4 hand over just
  // the exchange, which is why their entries end at the name.
  void StartQuickBrowserProfileV3(rest::Exchange& ex, const v3::StartQuickBrowserProfileV3Params& p) override {
    Record(ex, "StartQuickBrowserProfileV3", p);
  }
  void StartQuickBrowserProfileV4(rest::Exchange& ex) override { Record(ex, "StartQuickBrowserProfileV4"); }

  // The calls and the route middlewares' visits since the last Take.
  std::vector<std::string> Take() {
    // One lock covers both reading and emptying, so an event noted at the same moment lands either
    // in this result or in the next, and is not lost between them.
    std::lock_guard lock(mu_);
    // Leaves an empty list behind, so each table row is compared with the events of its own
    // request. Without this the second row would also see those of the first.
    return std::exchange(events_, {});
  }
  // Handler calls and middleware visits go through here into one list, so their relative order is
  // kept and can be asserted.
  void Note(std::string event) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
  }

 private:
  // Quoting marks where a string begins and ends: "p 1" reads as one argument with a space, and an
  // empty one would still be visible as a pair of quotes.
  static std::string Show(const std::string& s) { return Sprintf("%q", s); }
  static std::string Show(const json::Uuid& u) { return u.String(); }
  // The constraint limits this overload to parameter records, while strings and UUIDs take the two
  // above. Absent optional parameters leave no key, so a record with nothing set reads {}, and a
  // header parameter appears under its header name.
  template <json::Record R>
  static std::string Show(const R& r) {
    auto text = json::Marshal(r);
    // A failed marshal becomes part of the recorded text, so it surfaces as a mismatch in the
    // test's comparison together with its reason.
    return text ? *text : "error: " + text.error().Text();
  }

  // The fold appends the arguments from left to right, each after one space, using the Show
  // overload for its type. OpenObjectByID with an id and an empty record becomes the name, the
  // bare UUID and {}; with no arguments the name stays as it is.
  template <class... A>
  void Record(rest::Exchange& ex, std::string op, const A&... a) {
    ((op += " " + Show(a)), ...);
    // Noted before the reply is produced, so a test that has received the 200 is sure to find the
    // event when it calls Take.
    Note(std::move(op));
    // A fixed 200 tells a request that reached an operation from the 400, 403 and 404 answers
    // checked below.
    ex.JSON(200, "{}");
  }

  // Guards events_. Take and Note each lock it themselves, so neither may be called with it
  // already held.
  std::mutex mu_;
  std::vector<std::string> events_;
};

// Written in lower case, the form in which a parsed UUID is recorded, so the same constant serves
// in request paths and in expected calls.
constexpr const char* kId = "5d2f1c7a-1b2e-4c3d-8e9f-0a1b2c3d4e5f";

// GoogleTest builds a new fixture for each test, so every test starts with its own servers and an
// empty recorder.
class BindingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two route middlewares on every version; the first aborts a request
    // that asks for it.
    auto middlewares = [this](std::string version) {
      // Each middleware keeps its own copy of the version, because it runs long after this lambda
      // has returned. They also hold the fixture's pointer, so requests must be over before the
      // fixture goes away; TearDown shuts the servers down first.
      return std::vector<MiddlewareFunc>{
          [this, version](rest::Exchange& ex) {
            // Noted ahead of the abort check, so an aborted request still leaves this one visit as
            // proof of how far it got.
            recorder_->Note(version + " mw1");
            if (ex.Req().header.Has("X-Test-Abort")) ex.AbortWithStatus(403);
          },
          [this, version](rest::Exchange&) { recorder_->Note(version + " mw2"); },
      };
    };
    // The callback receives the main router, and all four versions are registered on it side by
    // side, kept apart by their base URL. They share one recorder, so a request routed to the
    // wrong version would show in the same list.
    servers_ = rest::NewLocalServers(
        rest::testfixture::Settings(),
        [this, middlewares](rest::Router& main) {
          launcherapi::RegisterHandlersWithOptions(main, recorder_,
                                                   {.BaseURL = "/api/v1", .Middlewares = middlewares("v1")});
          v2::RegisterHandlersWithOptions(main, recorder_, {.BaseURL = "/api/v2", .Middlewares = middlewares("v2")});
          v3::RegisterHandlersWithOptions(main, recorder_, {.BaseURL = "/api/v3", .Middlewares = middlewares("v3")});
          v4::RegisterHandlersWithOptions(main, recorder_, {.BaseURL = "/api/v4", .Middlewares = middlewares("v4")});
        },
        launcher::wsConnection::NewHub());
    auto started = servers_->Start();
    // A fatal failure in SetUp keeps the test body from running, so no test asks for the port of
    // servers that did not start.
    ASSERT_TRUE(started.has_value()) << started.error().Text();
  }
  void TearDown() override {
    // TearDown runs even after a fatal failure in SetUp, hence the check that there is something
    // to shut down.
    if (servers_) servers_->Shutdown(Background());
  }

  // The outer Result reports whether the exchange over the socket worked at all; the HTTP status
  // is inside the reply. Headers are a list of pairs and not a map, so a test can send the same
  // name twice.
  Result<testing::HttpReply> Do(std::string_view method, std::string_view target, const Headers& headers = {}) {
    return testing::HttpDo(servers_->Port("HTTP"), method, target, headers);
  }

  // Declared before servers_ and therefore destroyed after it. Shared ownership lets the
  // registered routes and the tests hold the same object.
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::shared_ptr<rest::LocalServers> servers_;
};

TEST_F(BindingsTest, EveryRouteHandsItsArgumentsToItsOperation) {
  const std::string id = kId;
  // The same UUID as kId in capitals. It is sent in one download path whose expected call contains
  // the lower-case id, which shows that the argument was parsed and not passed through as text.
  const std::string upperId = "5D2F1C7A-1B2E-4C3D-8E9F-0A1B2C3D4E5F";
  const Headers strict = {{"X-Strict-Mode", "true"}};
  // The call is the complete text the recorder should hold, so types show too: version=120 is the
  // number 120 for delete_browser_core, while load_browser_core keeps "120.0.1" as a string. A
  // plus sign in a path segment is decoded as well, a+b becoming "a b".
  struct Case {
    std::string method, target;
    Headers headers;
    std::string call;
  } cases[] = {
      {"POST", "/api/v1/cookie_export", {}, "ExportCookies"},
      {"POST", "/api/v1/cookie_import", strict, R"(ImportCookies {"X-Strict-Mode":"true"})"},
      {"POST", "/api/v1/create_extension_from_url", {}, "CreateExtensionFromURL"},
      {"DELETE",
       "/api/v1/delete_browser_core?browser_type=verdin&version=120",
       {{"x-strict-mode", "false"}},
       R"(DeleteBrowserCore {"browser_type":"verdin","version":120,"X-Strict-Mode":"false"})"},
      {"GET", "/api/v1/load_browser_core?version=120.0.1", {}, R"(LoadBrowserCore {"version":"120.0.1"})"},
      {"GET", "/api/v1/loaded_browser_cores", {}, "LoadedBrowserCores"},
      {"POST", "/api/v1/logs/upload", {}, "UploadLocalLogs"},
      {"GET", "/api/v1/machine_id", {}, "GetMachineID"},
      {"POST", "/api/v1/mobile_phone/launch", {}, "LaunchMobileProfile"},
      {"POST", "/api/v1/mobile_phone/shutdown", {}, "ShutdownMobileProfile"},
      {"POST", "/api/v1/object_storage/cloud_to_local", {}, "ObjCloudToLocal"},
      {"POST", "/api/v1/object_storage/create_and_upload", {}, "ObjCreateAndUpload"},
      {"POST", "/api/v1/object_storage/local_to_cloud", {}, "ObjLocalToCloud"},
      {"POST", "/api/v1/object_storage/upload", {}, "ObjStoreUpload"},
      {"GET",
       "/api/v1/object_storage/" + upperId + "/download?builtin=true",
       {},
       "ObjStoreDownload " + id + R"( {"builtin":true})"},
      {"GET", "/api/v1/object_storage/" + id + "/open", {}, "OpenObjectByID " + id + " {}"},
      {"POST", "/api/v1/p/mobile_phone/shutdown", {}, "QuitMobileProfile"},
      {"GET", "/api/v1/profile/exports/statuses", {}, "GetProfileExportStatuses"},
      {"GET", "/api/v1/profile/exports/" + id + "/status", {}, "GetProfileExportStatusByID " + id},
      {"GET",
       "/api/v1/profile/f/f1/p/p%201/start?automation_type=anything&headless_mode=true&window_mode=maximized",
       {},
       R"(StartBrowserProfile "f1" "p 1" {"automation_type":"anything","headless_mode":true,"window_mode":"maximized"})"},
      {"POST", "/api/v1/profile/import", {}, "InitiateProfileImport"},
      {"POST", "/api/v1/profile/import/upload", {}, "InitiateProfileImportWithFile"},
      {"GET", "/api/v1/profile/imports/statuses", {}, "GetProfileImportStatuses"},
      {"GET", "/api/v1/profile/imports/" + id + "/status", {}, "GetProfileImportStatusByID " + id},
      {"GET", "/api/v1/profile/info?profile_id=p1", {}, R"(BrowserProfileInfo {"profile_id":"p1"})"},
      {"DELETE", "/api/v1/profile/p/p1/localdata", {}, R"(RemoveBrowserProfileLocalData "p1")"},
      {"PUT", "/api/v1/profile/p/p1/localdata", {}, R"(SyncBrowserProfileData "p1")"},
      {"POST", "/api/v1/profile/quick", {}, "StartQuickBrowserProfile"},
      {"POST", "/api/v1/profile/quick/save", {}, "SaveQuickToLocal"},
      {"GET", "/api/v1/profile/quick/statuses", {}, "GetQuickBrowserProfileStates"},
      {"POST", "/api/v1/profile/remove", {}, "RemoveBrowserProfiles {}"},
      {"GET", "/api/v1/profile/status/p/a+b", {}, R"(GetBrowserProfileState "a b")"},
      {"GET", "/api/v1/profile/statuses", {}, "GetBrowserProfileStates"},
      {"GET", "/api/v1/profile/stop/p/p1", {}, R"(StopBrowserProfile "p1")"},
      {"GET",
       "/api/v1/profile/stop_all?type=quick",
       {{"X-Strict-Mode", "yes"}},
       R"(StopAll {"type":"quick","X-Strict-Mode":"yes"})"},
      {"POST", "/api/v1/profile/stop_script", {}, "StopScript"},
      {"POST", "/api/v1/profile/window/mode", {}, "ChangeProfileWindowMode"},
      {"POST", "/api/v1/profile/p1/bookmarks/copy/p2", {}, R"(ProfileBookmarksCopy "p1" "p2")"},
      {"GET", "/api/v1/profile/p1/bookmarks/export", {}, R"(ProfileBookmarksExport "p1")"},
      {"POST", "/api/v1/profile/p1/bookmarks/import", {}, R"(ProfileBookmarksImport "p1")"},
      {"POST", "/api/v1/profile/p1/convert", {}, R"(ConvertProfileStorage "p1")"},
      {"POST", "/api/v1/profile/" + id + "/export", {}, "InitiateProfileExport " + id},
      {"POST", "/api/v1/proxy/validate", strict, R"(ValidateProxy {"X-Strict-Mode":"true"})"},
      {"POST", "/api/v1/run_script", {}, "RunScripts"},
      {"GET", "/api/v1/scripts", {}, "GetScripts"},
      {"GET", "/api/v1/version", {}, "GetVersion"},
      // The default of headless_mode is not applied.
      {"GET", "/api/v2/profile/f/f1/p/p1/start", {}, R"(StartBrowserProfileV2 "f1" "p1" {})"},
      {"POST", "/api/v2/profile/quick", {}, "StartQuickBrowserProfileV2"},
      {"POST", "/api/v3/profile/quick", strict, R"(StartQuickBrowserProfileV3 {"X-Strict-Mode":"true"})"},
      // Version 4 binds no header, so even two are no failure.
      {"POST",
       "/api/v4/profile/quick",
       {{"X-Strict-Mode", "true"}, {"X-Strict-Mode", ""}},
       "StartQuickBrowserProfileV4"},
      // Beside the table's routes: every parameter absent, an unknown query
      // argument, a repeated optional header value empty in v2.
      {"GET", "/api/v1/profile/f/f1/p/p1/start?other=1", {}, R"(StartBrowserProfile "f1" "p1" {})"},
      {"GET", "/api/v2/profile/f/f1/p/p1/start?headless_mode=false&automation_type=selenium", strict,
       R"(StartBrowserProfileV2 "f1" "p1" {"automation_type":"selenium","headless_mode":false,"X-Strict-Mode":"true"})"},
  };
  for (const Case& c : cases) {
    // All rows share the same assertion lines, so the trace is what names the failing request in
    // the output.
    SCOPED_TRACE(c.method + " " + c.target);
    auto reply = Do(c.method, c.target, c.headers);
    // Has to come before the reply is dereferenced. Being fatal, it ends the whole test and not
    // just this row.
    ASSERT_TRUE(reply.has_value()) << reply.error().Text();
    EXPECT_EQ(reply->status, 200) << reply->body;
    // In "/api/v1/version" the characters 0 to 4 are "/api/", and the two from 5 are "v1". This
    // holds for one-digit versions only; "v10" would be cut to "v1".
    std::string version = c.target.substr(5, 2);  // "/api/vN/..."
    // Comparing the whole list also catches an extra, missing or misplaced event. For
    // /api/v3/profile/quick it must be v3 mw1, v3 mw2 and then the call.
    EXPECT_EQ(recorder_->Take(), (std::vector<std::string>{version + " mw1", version + " mw2", c.call}));
  }
}

// Parameters are bound before the middlewares run, so a request that fails to bind must leave the
// recorder empty. Each row also fixes the exact wording of the error.
TEST_F(BindingsTest, BindingFailuresAnswer400AndReachNoMiddlewareNorHandler) {
  // Besides valid paths this supplies a nearly valid one: id.substr(1) drops one of the 36
  // characters, which gives the length 35 in the expected message.
  const std::string id = kId;
  // An empty required query argument is answered like a missing one, whereas an empty
  // X-Strict-Mode is an error although the header may be left out. A repeated header fails even
  // when both values are equal.
  struct Case {
    std::string method, target;
    Headers headers;
    std::string body;
  } cases[] = {
      {"DELETE", "/api/v1/delete_browser_core", {}, R"({"msg":"Query argument version is required, but not found"})"},
      {"DELETE",
       "/api/v1/delete_browser_core?version=",
       {},
       R"({"msg":"Query argument version is required, but not found"})"},
      {"DELETE",
       "/api/v1/delete_browser_core?version=abc",
       {},
       R"({"msg":"Invalid format for parameter version: error binding string parameter: strconv.ParseInt: parsing \"abc\": invalid syntax"})"},
      {"DELETE",
       "/api/v1/delete_browser_core?version=1",
       {{"X-Strict-Mode", "true"}, {"X-Strict-Mode", "true"}},
       R"({"msg":"Expected one value for X-Strict-Mode, got 2"})"},
      {"POST",
       "/api/v1/cookie_import",
       {{"X-Strict-Mode", ""}},
       R"({"msg":"Invalid format for parameter X-Strict-Mode: parameter 'X-Strict-Mode' is empty, can't bind its value"})"},
      {"GET",
       "/api/v1/profile/info?profile_id=",
       {},
       R"({"msg":"Query argument profile_id is required, but not found"})"},
      {"GET",
       "/api/v1/object_storage/not-a-uuid/download",
       {},
       R"({"msg":"Invalid format for parameter id: error unmarshalling 'not-a-uuid' text as *uuid.UUID: invalid UUID length: 10"})"},
      {"GET",
       "/api/v1/profile/exports/" + id.substr(1) + "/status",
       {},
       R"({"msg":"Invalid format for parameter export_id: error unmarshalling ')" + id.substr(1) +
           R"(' text as *uuid.UUID: invalid UUID length: 35"})"},
      {"GET",
       "/api/v1/profile/f/f1/p/p1/start?headless_mode=yes",
       {},
       R"({"msg":"Invalid format for parameter headless_mode: error binding string parameter: strconv.ParseBool: parsing \"yes\": invalid syntax"})"},
      {"GET",
       "/api/v1/object_storage/" + id + "/open?builtin=true&builtin=false",
       {},
       R"({"msg":"Invalid format for parameter builtin: multiple values for single value parameter 'builtin'"})"},
      // The path is answered first.
      {"GET",
       "/api/v1/object_storage/xyz/download?builtin=maybe",
       {},
       R"({"msg":"Invalid format for parameter id: error unmarshalling 'xyz' text as *uuid.UUID: invalid UUID length: 3"})"},
      // The query before the header.
      {"GET",
       "/api/v1/profile/stop_all?type=a&type=b",
       {{"X-Strict-Mode", ""}},
       R"({"msg":"Invalid format for parameter type: multiple values for single value parameter 'type'"})"},
      {"GET",
       "/api/v2/profile/f/f1/p/p1/start",
       {{"X-Strict-Mode", "true"}, {"X-Strict-Mode", "false"}},
       R"({"msg":"Expected one value for X-Strict-Mode, got 2"})"},
      {"GET",
       "/api/v2/profile/f/f1/p/p1/start?headless_mode=1x",
       {},
       R"({"msg":"Invalid format for parameter headless_mode: error binding string parameter: strconv.ParseBool: parsing \"1x\": invalid syntax"})"},
      {"POST",
       "/api/v3/profile/quick",
       {{"X-Strict-Mode", ""}},
       R"({"msg":"Invalid format for parameter X-Strict-Mode: parameter 'X-Strict-Mode' is empty, can't bind its value"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto reply = Do(c.method, c.target, c.headers);
    ASSERT_TRUE(reply.has_value()) << reply.error().Text();
    EXPECT_EQ(reply->status, 400);
    // The message sits inside a JSON string, so the quotes around a rejected value are escaped:
    // the value abc appears as \"abc\" in the body.
    EXPECT_EQ(reply->body, c.body);
    EXPECT_EQ(reply->Header("Content-Type"), "application/json; charset=utf-8");
    // Not even the first middleware may have been visited. Taking the list here also stops a stray
    // event from being blamed on the next row.
    EXPECT_EQ(recorder_->Take(), std::vector<std::string>{});
  }
}

TEST_F(BindingsTest, AnAbortingMiddlewareStopsTheRest) {
  auto reply = Do("GET", "/api/v1/version", {{"X-Test-Abort", "1"}});
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  // The status comes from the middleware's abort; had the operation been reached, the recorder
  // would have answered 200.
  EXPECT_EQ(reply->status, 403);
  EXPECT_EQ(recorder_->Take(), std::vector<std::string>{"v1 mw1"});

  // A bound request is stopped just the same, after binding.
  reply = Do("GET", "/api/v2/profile/f/f1/p/p1/start?headless_mode=true", {{"X-Test-Abort", "1"}});
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_EQ(reply->status, 403);
  // headless_mode=true binds without error, so the request gets as far as the first middleware. A
  // value such as yes would have been answered with 400 before it, leaving no visit at all.
  EXPECT_EQ(recorder_->Take(), std::vector<std::string>{"v2 mw1"});
}

// The three requests are a wrong method on an existing path, a version 1 and 2 path under version
// 3, and a version 1 path under version 4.
TEST_F(BindingsTest, MethodsAndPathsWithoutARouteAreTheRouters) {
  // Only the first element spells out std::pair; the list's element type is deduced from it, and
  // the other two braced entries are converted to that type.
  for (auto [method, target] : {std::pair{"GET", "/api/v1/cookie_export"},
                                {"GET", "/api/v3/profile/f/f1/p/p1/start"},
                                {"POST", "/api/v4/version"}}) {
    SCOPED_TRACE(target);
    auto reply = Do(method, target);
    ASSERT_TRUE(reply.has_value()) << reply.error().Text();
    // A known path with the wrong method is answered like an unknown path, with 404 and not 405.
    EXPECT_EQ(reply->status, 404);
  }
  // One check after the loop covers all three requests, since nothing has emptied the list in
  // between. Middlewares belong to the registered routes, so they must not have run either.
  EXPECT_EQ(recorder_->Take(), std::vector<std::string>{});
}

// The wrapper on its own: a given error handler answers in place of the
// default one, and a wrapper without middlewares calls the handler at once.
TEST(ServerInterfaceWrapper, UsesTheGivenErrorHandler) {
  auto recorder = std::make_shared<Recorder>();
  // Filled by the error handler through a reference, so it is declared before the wrapper that
  // holds that handler.
  std::vector<std::pair<std::string, int>> failures;
  // The braces give the handler object, an empty middleware list and the error handler, in that
  // order. The error handler receives the status as an argument and has to write the answer
  // itself.
  ServerInterfaceWrapper w{recorder, {}, [&](rest::Exchange& ex, const Error& err, int status) {
                             failures.emplace_back(err.Text(), status);
                             // A plain body unlike the default JSON message, so seeing "bad" in
                             // the response proves which handler answered.
                             ex.String(status, "bad");
                           }};
  // Calls the wrapper directly, without socket or router, on a fresh request and response each
  // time. The wrapper reads the parameters from the exchange, so only the method and the raw
  // query, without its question mark, are filled in.
  auto serve = [&](std::string rawQuery) {
    rest::Request req;
    req.method = "DELETE";
    req.rawQuery = std::move(rawQuery);
    rest::Response res;
    rest::Exchange ex(req, res);
    w.DeleteBrowserCore(ex);
    return res;
  };
  EXPECT_EQ(serve("version=x").body, "bad");
  // The error's own text is compared here, before any JSON wrapping, so the quotes around x are
  // not escaped as they are in the bodies above.
  EXPECT_EQ(
      failures,
      (std::vector<std::pair<std::string, int>>{
          {R"(Invalid format for parameter version: error binding string parameter: strconv.ParseInt: parsing "x": invalid syntax)",
           400}}));
  // The query names version first, but the record prints browser_type first: the order is that of
  // the parameter record, not of the request. The %20 arrives as a space.
  EXPECT_EQ(serve("version=7&browser_type=a%20b").status, 200);
  // This is the first Take in the test, so a single entry also shows that the failed call before
  // it did not reach the handler.
  EXPECT_EQ(recorder->Take(), std::vector<std::string>{R"(DeleteBrowserCore {"browser_type":"a b","version":7})"});
}

}  // namespace
}  // namespace tessaro::gen::launcherapi

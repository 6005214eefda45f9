/*
 * Runs the launcher service's profile data operations (bookmarks, cookies, storage conversion,
 * local data, sync and removal) against scripted collaborators. DataEnv wires the service from
 * doubles that write to one shared call log, a real local storage in a temporary directory and a
 * fake cloud that answers the cookie requests. A test sets fields on the doubles, calls the
 * service, then compares the status text and often the logged calls, which show how far a request
 * got before it was refused. Init must run before svc is used. The log is not cleared between
 * calls, so later checks look at its end or count past earlier entries.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json/record.h"
#include "launcher/internal/browser/cleanup/cleaner.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/browser/storage/profileexport/service.h"
#include "launcher/internal/browser/storage/sync/jobs.h"
#include "launcher/internal/cookies/cookies.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/usecase/test_support.h"
#include "testing/fake_cloud/cookies.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/profile_manager.h"
#include "testing/sync/folder_browser_process.h"
#include "testing/temp_dir.h"

namespace tessaro::launcher::usecase {
namespace {

using tessaro::testing::FakeCloud;
using testing::CallLog;
using testing::Fakes;
using testing::StatusText;

constexpr std::string_view kAuthorization = "Bearer caller-token";
constexpr std::string_view kProfileAuth = "";  // no profile password
const std::string kUser = "0b8e1c52-1111-4a8e-9c3e-5d6f7a8b9c01";
const std::string kWorkspace = "0b8e1c52-2222-4a8e-9c3e-5d6f7a8b9c02";
const std::string kProfile = "0b8e1c52-3333-4a8e-9c3e-5d6f7a8b9c03";
const std::string kProfile2 = "0b8e1c52-4444-4a8e-9c3e-5d6f7a8b9c04";
const std::string kProfile3 = "0b8e1c52-5555-4a8e-9c3e-5d6f7a8b9c05";

// Two cookie objects without the enclosing brackets, so a test can wrap them as a whole array or
// splice them in after a custom cookie.
constexpr std::string_view kPremade =
    R"({"domain":".example.com","name":"sid","value":"fake-sid"},{"name":"theme","value":"dark"})";

// The browser service's data operations, scripted and logged.
class DataBrowser : public testing::FakeBrowserService {
 public:
  // The base class is initialised before log_, so it gets its copy of the pointer before the
  // parameter is moved from.
  explicit DataBrowser(std::shared_ptr<CallLog> log) : FakeBrowserService(log), log_(std::move(log)) {}

  // A Result, so a test can script either the restrictions themselves or a failure to read them;
  // workErr does not touch this call.
  Result<gen::structs::WorkspaceRestrictions> restrictions = gen::structs::WorkspaceRestrictions{};
  // When set, the data operations below still write their log entry and then fail with it, so a
  // test can tell "reached and failed" from "not reached".
  Error workErr;
  // Stays empty until ImportCookies is reached. It is stored before workErr is looked at, so a
  // failing import fills it too.
  std::optional<gen::launcherapi::CookieImport> imported;

  Result<gen::structs::WorkspaceRestrictions> GetWorkspaceRestrictions(const Ctx&, const std::string& ws) override {
    log_->Add("GetWorkspaceRestrictions " + ws);
    return restrictions;
  }
  Result<std::string> ExportBookmarks(const Ctx&, const std::string& p, const std::string& u,
                                      const std::string& w) override {
    log_->Add("ExportBookmarks " + p + " " + u + " " + w);
    if (workErr) return Fail(workErr);
    return std::string("/data/bookmarks/b.json");
  }
  // Logs the number of paths, not the paths: two files with "append" give "ImportBookmarks
  // <profile> 2 append".
  Result<void> ImportBookmarks(const Ctx&, const std::string& p, const std::string&, const std::string&,
                               const std::vector<std::string>& paths,
                               const adapter::BookmarkImportOperation& op) override {
    log_->Add("ImportBookmarks " + p + " " + std::to_string(paths.size()) + " " + op);
    return done();
  }
  // The log puts the target before the source, which is the order to expect when reading the copy
  // test.
  Result<void> CopyBookmarks(const Ctx&, const std::string&, const std::string&, const std::string& target,
                             const std::string& source, const adapter::BookmarkImportOperation& op) override {
    log_->Add("CopyBookmarks " + target + " " + source + " " + op);
    return done();
  }
  Result<void> ConvertProfile(const Ctx&, const std::string& u, const std::string& w, const std::string& p,
                              const service::ConvertAction& action) override {
    log_->Add("ConvertProfile " + u + " " + w + " " + p + " " + action.Value);
    return done();
  }
  Result<void> SaveQuickToLocal(const Ctx&, const std::string& w,
                                const gen::launcherapi::QuickToLocalArray& a) override {
    log_->Add("SaveQuickToLocal " + w + " " + std::to_string(a.Data.size()));
    return done();
  }
  Result<void> ImportCookies(const Ctx&, const std::string& w, const std::string& u,
                             const gen::launcherapi::CookieImport& c) override {
    log_->Add("ImportCookies " + w + " " + u);
    imported = c;
    return done();
  }
  Result<gen::launcherapi::CookieExport> ExportCookies(const Ctx&, const std::string& u, const std::string& p,
                                                       const std::string& w) override {
    log_->Add("ExportCookies " + u + " " + p + " " + w);
    if (workErr) return Fail(workErr);
    return gen::launcherapi::CookieExport{"[]", p, 1700000000};
  }

 private:
  // Shared ending of the operations that return no data; call it after logging, or a failing call
  // would leave no trace.
  Result<void> done() const {
    if (workErr) return Fail(workErr);
    return {};
  }
  std::shared_ptr<CallLog> log_;
};

// Profile manager whose removal is scripted through removeErr and logged with its ids in the order
// given, so tests can check both the order and the permanent flag.
class RemovingPM : public testing::FakePM {
 public:
  explicit RemovingPM(std::shared_ptr<CallLog> log) : FakePM(log), log_(std::move(log)) {}
  Error removeErr;
  Error RemoveProfiles(const Ctx&, const std::vector<std::string>& ids, bool permanently,
                       std::string_view workspaceID) override {
    std::string call = "RemoveProfiles";
    for (const auto& id : ids) call += " " + id;
    // Two ids give "RemoveProfiles a b permanently ws" when permanent and "RemoveProfiles a b ws"
    // when not; the flag shows up as a word or not at all.
    log_->Add(call + (permanently ? " permanently " : " ") + std::string(workspaceID));
    return removeErr;
  }

 private:
  std::shared_ptr<CallLog> log_;
};

class FakeJobs : public sync::StorageJobs {
 public:
  explicit FakeJobs(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  bool synced = true;
  bool SyncProfile(const Ctx&, std::string_view, std::string_view, std::string_view profileID) override {
    log_->Add("SyncProfile " + std::string(profileID));
    return synced;
  }
  Error UpdateLocalVersion(std::string_view, std::string_view, std::string_view) override { return {}; }

 private:
  std::shared_ptr<CallLog> log_;
};

// The real local storage, with Remove logged, made to fail for one id, or
// held inside by a hook.
class RemovalStorage : public local::ProfileLocalStorage {
 public:
  RemovalStorage(std::shared_ptr<CallLog> log, std::string dir)
      : log_(std::move(log)), inner_(local::NewProfileLocalStorage(std::move(dir))) {}
  // Removal of this id fails with "disk refused" before the inner storage is called, so its folder
  // stays on disk.
  std::string failFor;
  // Runs on the removing thread before the folder is deleted, so inside the hook the data still
  // exists and whatever lock the caller took is still held.
  std::function<void()> duringRemove;

  Result<local::ProfileFolder> Create(std::string_view u, std::string_view w, std::string_view p) override {
    return inner_->Create(u, w, p);
  }
  Result<std::string> Get(std::string_view u, std::string_view w, std::string_view p) override {
    return inner_->Get(u, w, p);
  }
  void Init() override { inner_->Init(); }
  Result<std::vector<std::string>> Profiles(std::string_view u, std::string_view w) override {
    return inner_->Profiles(u, w);
  }
  Error Remove(std::string_view u, std::string_view w, std::string_view p) override {
    // Logged ahead of the scripted failure, so a refused removal is visible in the call order as
    // well.
    log_->Add("Remove " + std::string(p));
    if (p == failFor) return NewError("disk refused");
    if (duringRemove) duringRemove();
    return inner_->Remove(u, w, p);
  }
  Result<std::vector<std::string>> Users() override { return inner_->Users(); }
  Result<std::vector<std::string>> Workspaces(std::string_view u) override { return inner_->Workspaces(u); }

 private:
  std::shared_ptr<CallLog> log_;
  std::shared_ptr<local::ProfileLocalStorage> inner_;
};

// A plain struct rather than a fixture, so table tests can build a fresh one for each row. The
// order of members matters: the doubles take fakes.log and the storage takes dir in their
// initialisers, so fakes and dir must be declared above them. Destruction runs the other way,
// which drops this struct's hold on svc before the cloud and the temporary directory go.
struct DataEnv {
  FakeCloud cloud;
  Fakes fakes;
  tessaro::testing::TempDir dir;
  std::shared_ptr<DataBrowser> browser = std::make_shared<DataBrowser>(fakes.log);
  std::shared_ptr<RemovingPM> pm = std::make_shared<RemovingPM>(fakes.log);
  std::shared_ptr<FakeJobs> jobs = std::make_shared<FakeJobs>(fakes.log);
  std::shared_ptr<RemovalStorage> storage = std::make_shared<RemovalStorage>(fakes.log, dir.Join("profiles"));
  std::shared_ptr<status::ProfileStatus> registry = status::NewProfileStatus(nullptr);
  std::shared_ptr<tessaro::testing::FolderBrowserProcess> bp =
      std::make_shared<tessaro::testing::FolderBrowserProcess>();
  std::optional<tessaro::testing::CookiesRoutes> cookieRoutes;
  std::shared_ptr<LauncherService> svc;

  // A void method and not a constructor because ASSERT_TRUE leaves the enclosing function with a
  // plain return.
  void Init() {
    ASSERT_TRUE(cloud.Start());
    // The "/c" prefix has to match the base URL given to the cookie service below and the request
    // path that the import test looks up.
    cookieRoutes.emplace(tessaro::testing::InstallCookiesRoutes(cloud, "/c"));
    fakes.auth->identity = auth::Identity{kUser, kWorkspace};
    // Tests start with the four gates open. A gate missing from the map counts as closed, which is
    // why tests close them with an empty map.
    browser->gates = std::map<std::string, bool>{{"browsers:quick", true},
                                                 {"browsers:local", true},
                                                 {"browsers:convert_storage", true},
                                                 {"browsers:cookie_export_import", true}};
    // Starts from the common fakes and replaces those that the data operations need to script or
    // observe.
    Fields f = fakes.MakeFields();
    f.browserService = browser;
    f.pmClient = pm;
    f.syncStorageJob = jobs;
    // The same storage object also goes to the data state and the cleanup, so a removal that comes
    // through the cleanup is logged and obeys failFor and duringRemove.
    f.localStorage = storage;
    f.profileDataState = local::NewProfileDataState(storage, nullptr);
    f.profileStatus = registry;
    // The locker works on bp, so a test that calls bp->WithStoppedProfile competes for the very
    // lock the service takes.
    f.dataLocker = profileexport::NewProcessDataLocker(bp);
    // Reads the URL and certificate of the running cloud, so this must follow cloud.Start(). The
    // certificate is passed as an extra CA so that the HTTPS client accepts the fake server.
    f.cookies = cookies::NewCookiesService(cloud.HttpsURL() + "/c", {.extraCaPem = cloud.CertificatePEM()});
    // Both state files live in the temporary directory, so no cleanup state passes from one
    // environment to the next.
    f.cleanup = cleanup::newWithPaths(storage, pm, nullptr, dir.Join("pending.json"), dir.Join("scan.json"));
    svc = NewFromFields(std::move(f));
  }

  // Creates the profile's folder with one file in it, whose presence later tells whether the data
  // was kept. Create is not logged, so calling this does not disturb the expected call lists.
  std::string Folder(const std::string& id) {
    auto made = storage->Create(kUser, kWorkspace, id);
    EXPECT_TRUE(made) << made.error().Text();
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the path is returned.
    std::ofstream(made->path + "/Cookies") << "data";
    return made->path;
  }
  std::vector<std::string> Calls() const { return fakes.log->Calls(); }
};

// Inherits DataEnv so that test bodies reach svc, browser, storage and the rest as their own
// members.
struct DataTest : ::testing::Test, DataEnv {
  void SetUp() override { Init(); }
};

// ---- Bookmarks ----

TEST_F(DataTest, BookmarkExportFollowsTheRestriction) {
  struct Row {
    std::string name;
    std::function<void(DataBrowser&)> setup;
    std::string status;
    // Whether the export call was reached, not whether it worked: the failing export has true here
    // because the call is logged before it fails.
    bool exported;
  };
  // The expected texts hold error code, HTTP status and message; success has no error code, so its
  // text begins with a blank. The first row shows that an unset bookmark restriction allows the
  // export, and the second that an explicit false forbids it.
  const Row rows[] = {
      {"no restriction given allows", nullptr, " 200 Bookmarks successfully exported", true},
      {"restricted by the plan", [](DataBrowser& b) { b.restrictions->Restriction.IsBookmarksEnabled = false; },
       "RESTRICTED_BY_PLAN 403 Bookmarks feature is disabled for workspace or restricted by plan", false},
      {"restrictions cannot be read", [](DataBrowser& b) { b.restrictions = Fail(ErrServiceUnavailable); },
       "INTERNAL_SERVER_ERROR 500 Error getting restrictions data for workspace", false},
      {"the export fails", [](DataBrowser& b) { b.workErr = ErrProfileAlreadyRunning; },
       StatusText(ToStatus(HandleError(ErrProfileAlreadyRunning))), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one browser double, so both fields are reset first; otherwise the unreadable
    // restrictions of the third row would also stop the fourth.
    browser->restrictions = gen::structs::WorkspaceRestrictions{};
    browser->workErr = {};
    if (row.setup) row.setup(*browser);
    auto reply = svc->ProfileBookmarksExport(Background(), kAuthorization, kProfile);
    EXPECT_EQ(StatusText(reply.Status), row.status);
    EXPECT_EQ(reply.Data.has_value(), reply.Status.HttpCode == 200);
    // The log grows over the rows, so just the last entry is compared. A refused row must
    // therefore have logged something after the previous row's export, namely reading the
    // restrictions.
    auto calls = Calls();
    EXPECT_EQ(calls.back() == "ExportBookmarks " + kProfile + " " + kUser + " " + kWorkspace, row.exported);
  }
  browser->workErr = {};
  auto reply = svc->ProfileBookmarksExport(Background(), kAuthorization, kProfile);
  ASSERT_TRUE(reply.Data);
  EXPECT_EQ(reply.Data->Path, "/data/bookmarks/b.json");
}

// The operation words are compared exactly: "Override" with a capital is refused just like an
// unrelated word or an empty one.
TEST_F(DataTest, BookmarkImportAndCopyTakeOnlyTheTwoOperationWords) {
  for (std::string op : {"replace", "Override", ""}) {
    SCOPED_TRACE(op);
    EXPECT_EQ(StatusText(svc->ProfileBookmarksImport(Background(), kUser, kWorkspace, kProfile, op, {"/a"}).Status),
              "BAD_REQUEST_VALUES 400 Invalid operation");
    EXPECT_EQ(StatusText(svc->ProfileBookmarksCopy(Background(), kUser, kWorkspace, kProfile, kProfile2, op).Status),
              "BAD_REQUEST_VALUES 400 Invalid operation");
  }
  // A bad operation word is refused before any collaborator is called.
  EXPECT_TRUE(Calls().empty());

  EXPECT_EQ(
      StatusText(svc->ProfileBookmarksImport(Background(), kUser, kWorkspace, kProfile, "append", {"/a", "/b"}).Status),
      " 200 Bookmarks successfully imported");
  EXPECT_EQ(
      StatusText(svc->ProfileBookmarksCopy(Background(), kUser, kWorkspace, kProfile, kProfile2, "override").Status),
      " 200 Bookmarks successfully copied");
  // The full list shows that these two operations, which are given the user and workspace ids
  // directly, log no authentication, gate or right check.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"ImportBookmarks " + kProfile + " 2 append",
                                               "CopyBookmarks " + kProfile + " " + kProfile2 + " override"}));
  // The expected text is computed with the service's own error mapping, so this pins that the
  // mapping is applied, not how it words the error.
  browser->workErr = ErrProfileNotRunning;
  EXPECT_EQ(
      StatusText(svc->ProfileBookmarksCopy(Background(), kUser, kWorkspace, kProfile, kProfile2, "append").Status),
      StatusText(ToStatus(HandleError(ErrProfileNotRunning))));
}

// ---- Cookies ----

TEST_F(DataTest, ImportCookiesMergesPremadeCookiesAfterTheCustomOnes) {
  struct Row {
    std::string name;
    std::string strict;
    // Three states matter. Unset acts as true when the text is empty and as false when a text is
    // given; an explicit false with an empty text imports the empty text as it is.
    std::optional<bool> flag;
    std::string text;
    std::string status;
    std::optional<std::string> imported;  // the cookie text handed on
    bool asked;                           // the cookie service
  };
  const std::string custom = R"([{"name":"c","value":"1"}])";
  // In the third row the custom array loses its closing bracket, and a comma, the two pre-made
  // cookies and a new bracket follow, giving one array of three with the custom cookie first. In
  // the fourth, "{oops" cannot be merged and is dropped, so the pre-made cookies are imported
  // alone.
  const Row rows[] = {
      {"no flag, empty text: pre-made ones", "", std::nullopt, "", " 200 Cookies successfully imported",
       "[" + std::string(kPremade) + "]", true},
      {"no flag, a text: the text unchanged", "", std::nullopt, custom, " 200 Cookies successfully imported", custom,
       false},
      {"flag: custom first", "", true, custom, " 200 Cookies successfully imported",
       R"([{"name":"c","value":"1"},)" + std::string(kPremade) + "]", true},
      {"flag, text that is no array", "", true, "{oops", " 200 Cookies successfully imported",
       "[" + std::string(kPremade) + "]", true},
      {"flag false, empty text", "", false, "", " 200 Cookies successfully imported", "", false},
      {"strict without the flag", "true", std::nullopt, custom,
       "BAD_REQUEST_BODY 400 In strict mode import_advanced_cookies is required", std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears what the previous row left behind, so that both the import and the number of cookie
    // requests belong to this row.
    browser->imported.reset();
    cloud.ClearRequests();
    auto reply = svc->ImportCookies(Background(), kAuthorization, kProfileAuth, row.strict, kUser, kWorkspace, row.text,
                                    row.flag, kProfile);
    EXPECT_EQ(StatusText(reply.Status), row.status);
    if (row.imported) {
      ASSERT_TRUE(browser->imported);
      EXPECT_EQ(browser->imported->Cookies, *row.imported);
      // The flag handed on is filled in even when the caller left it unset: an unset flag with
      // empty text becomes true, and an unset flag with a text becomes false.
      EXPECT_EQ(browser->imported->ImportAdvancedCookies, std::optional<bool>(row.asked || row.flag.value_or(false)));
      EXPECT_EQ(browser->imported->ProfileId, kProfile);
    } else {
      EXPECT_FALSE(browser->imported);
    }
    auto asked = cloud.Requests("GET", "/c/api/v1/cookies/" + kProfile);
    // The cookie service is asked once or not at all; a row that needs no pre-made cookies must
    // not cause a request.
    EXPECT_EQ(asked.size(), row.asked ? 1u : 0u);
    if (!asked.empty()) {
      // The caller's own authorization is forwarded to the cookie service.
      EXPECT_EQ(*asked[0].Header("Authorization"), kAuthorization);
    }
  }
  // The strict refusal came after the right check.
  auto calls = Calls();
  // Relies on the strict row being the last in the table; a row added after it would change the
  // last log entry.
  EXPECT_EQ(calls.back(),
            "CheckProfilePermission " + kProfile + " " + kWorkspace + " [] " + std::string(kRightProfileDataChange));
}

// Each row breaks a different step of the import and has its own environment, because the setups
// change gates, permissions and routes that would otherwise carry over.
TEST_F(DataTest, ImportCookiesRefusals) {
  struct Row {
    std::string name;
    std::function<void(DataEnv&)> setup;
    std::string profileAuth;
    std::string status;
  };
  const Row rows[] = {
      {"gate off", [](DataEnv& t) { t.browser->gates = std::map<std::string, bool>{}; }, std::string(kProfileAuth),
       "RESTRICTED_BY_PLAN 403 Feature not available on your plan"},
      {"unreadable profile token", nullptr, "garbage", "UNAUTHORIZED_REQUEST 401 Authorization error"},
      {"right refused", [](DataEnv& t) { t.pm->permission = ErrRestrictedPermission; }, std::string(kProfileAuth),
       StatusText(ToStatus(HandleError(ErrRestrictedPermission)))},
      {"no pre-made cookies",
       [](DataEnv& t) {
         // The HTTP status is 200 and the 404 sits inside the envelope, so the service has to read
         // the body to tell "none available" from a failure. The 502 row covers a failure of the
         // request itself.
         t.cookieRoutes->ListCookies.Reply(
             tessaro::testing::Json(200, tessaro::testing::EnvelopeJson(404, "COOKIES_NOT_AVAILABLE", "none")));
       },
       std::string(kProfileAuth),
       "COOKIES_NOT_AVAILABLE 404 No pre-made cookies are available for the selected website at the moment"},
      {"cookie service fails", [](DataEnv& t) { t.cookieRoutes->ListCookies.Reply(tessaro::testing::Status(502)); },
       std::string(kProfileAuth), "INTERNAL_SERVER_ERROR 500 Error retrieving cookies"},
      {"import fails", [](DataEnv& t) { t.browser->workErr = ErrProfileAlreadyRunning; }, std::string(kProfileAuth),
       StatusText(ToStatus(HandleError(ErrProfileAlreadyRunning)))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    DataEnv t;
    t.Init();
    if (row.setup) row.setup(t);
    // Empty text and no flag select the pre-made cookies, which the two cookie service rows need
    // in order to reach that service at all.
    auto reply = t.svc->ImportCookies(Background(), kAuthorization, row.profileAuth, "", kUser, kWorkspace, "",
                                      std::nullopt, kProfile);
    EXPECT_EQ(StatusText(reply.Status), row.status);
  }
}

TEST_F(DataTest, ExportCookiesChecksTheExportRight) {
  auto reply = svc->ExportCookies(Background(), kProfileAuth, kUser, kWorkspace, kProfile);
  EXPECT_EQ(StatusText(reply.Status), " 200 Cookies downloaded successfully.");
  ASSERT_TRUE(reply.Data);
  EXPECT_EQ(reply.Data->ProfileId, kProfile);
  // Fixes the order gate, right, work. The right asked for is the export one, not the data change
  // right that the import checks.
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"IsFeatureEnabled " + kWorkspace + " browsers:cookie_export_import",
                                      "CheckProfilePermission " + kProfile + " " + kWorkspace + " [] profile_export",
                                      "ExportCookies " + kUser + " " + kProfile + " " + kWorkspace}));
  // Comes after the comparison of the whole log, since this second call adds its own entries.
  browser->workErr = ErrProfileNotRunning;
  reply = svc->ExportCookies(Background(), kProfileAuth, kUser, kWorkspace, kProfile);
  EXPECT_EQ(StatusText(reply.Status), StatusText(ToStatus(HandleError(ErrProfileNotRunning))));
  EXPECT_FALSE(reply.Data);
}

// ---- Storage conversion and quick to local ----

TEST_F(DataTest, ConversionActsOnlyOnTheCallersWorkspace) {
  const std::string other = "0b8e1c52-9999-4a8e-9c3e-5d6f7a8b9c09";
  // The last two arguments are workspace ids that must agree; here they differ, and the refusal
  // comes before the gate is even asked.
  auto refused = svc->ConvertProfileStorage(Background(), kUser, kProfile, true, other, kWorkspace);
  EXPECT_EQ(StatusText(refused.Status), "PERMISSIONS_NOT_OK 403 restricted permission");
  EXPECT_TRUE(Calls().empty());

  EXPECT_EQ(StatusText(svc->ConvertProfileStorage(Background(), kUser, kProfile, true, kWorkspace, kWorkspace).Status),
            " 200 profile successfully converted from cloud to local");
  EXPECT_EQ(StatusText(svc->ConvertProfileStorage(Background(), kUser, kProfile, false, kWorkspace, kWorkspace).Status),
            " 200 profile successfully converted from local to cloud");
  auto calls = Calls();
  // Each conversion logs its gate check and then the work, so the second conversion's work is at
  // index 3. True converts to local storage and false to the cloud.
  EXPECT_EQ(calls[0], "IsFeatureEnabled " + kWorkspace + " browsers:convert_storage");
  EXPECT_EQ(calls[1], "ConvertProfile " + kUser + " " + kWorkspace + " " + kProfile + " toLocal");
  EXPECT_EQ(calls[3], "ConvertProfile " + kUser + " " + kWorkspace + " " + kProfile + " toCloud");

  browser->gates = std::map<std::string, bool>{};
  EXPECT_EQ(StatusText(svc->ConvertProfileStorage(Background(), kUser, kProfile, true, kWorkspace, kWorkspace).Status),
            "RESTRICTED_BY_PLAN 403 Feature not available on your plan");
}

// Saving a quick profile as local needs the quick and the local gate together, so the loop opens
// one at a time and expects a refusal for both.
TEST_F(DataTest, SaveQuickToLocalNeedsBothGates) {
  launcherapi::QuickToLocalArray profiles{json::List<launcherapi::QuickToLocal>{{kProfile}}};
  EXPECT_EQ(StatusText(svc->SaveQuickToLocal(Background(), kWorkspace, profiles).Status),
            " 200 Quick profile successfully saved as local");
  for (const char* on : {"browsers:quick", "browsers:local"}) {
    browser->gates = std::map<std::string, bool>{{on, true}};
    EXPECT_EQ(StatusText(svc->SaveQuickToLocal(Background(), kWorkspace, profiles).Status),
              "RESTRICTED_BY_PLAN 403 Feature not available on your plan");
  }
  // Both gates are asked in a single call, and the two refused attempts end there without a save
  // entry.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"IsFeatureEnabled " + kWorkspace + " browsers:quick browsers:local",
                                               "SaveQuickToLocal " + kWorkspace + " 1",
                                               "IsFeatureEnabled " + kWorkspace + " browsers:quick browsers:local",
                                               "IsFeatureEnabled " + kWorkspace + " browsers:quick browsers:local"}));
}

// ---- Local data ----

TEST_F(DataTest, LocalDataOfARunningOrDirtyProfileIsKept) {
  // Belongs to the fixture's own storage and is used by the last check; each row makes its folder
  // in a separate temporary directory.
  const std::string folder = Folder(kProfile);
  struct Row {
    std::string name;
    std::function<void(DataEnv&)> setup;
    std::string status;
  };
  // Two independent sources can report a running profile, the status registry and the browser
  // process, and either one alone is enough to keep the data.
  const Row rows[] = {
      {"the registry says it runs",
       [](DataEnv& t) { t.registry->OnBrowserRunning(kProfile, "9222", status::AdditionalStatusData{}); },
       "INTERNAL_SERVER_ERROR 500 profile is started"},
      {"the supervisor says it runs", [](DataEnv& t) { t.bp->SetRunning(true); },
       "INTERNAL_SERVER_ERROR 500 profile is started"},
      {"not uploaded yet", nullptr, "INTERNAL_SERVER_ERROR 500 profile is not uploaded to cloud"},
      {"gate off", [](DataEnv& t) { t.browser->gates = std::map<std::string, bool>{}; },
       "RESTRICTED_BY_PLAN 403 Feature not available on your plan"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    DataEnv t;
    t.Init();
    const std::string path = t.Folder(kProfile);
    if (row.setup) row.setup(t);
    // The marker file needs the folder's path, which the setup functions do not receive, so this
    // row is picked by name; renaming the row without changing this line would leave the profile
    // clean and removable.
    if (row.name == "not uploaded yet") std::ofstream(path + "/" + std::string(local::kDirtyFile)) << "1";
    EXPECT_EQ(StatusText(t.svc->RemoveBrowserProfileLocalData(Background(), kAuthorization, kProfile).Status),
              row.status);
    EXPECT_TRUE(std::filesystem::exists(path + "/Cookies"));
  }

  // Neither running nor dirty and with the gates open, the same call deletes the whole folder and
  // not just its files.
  EXPECT_EQ(StatusText(svc->RemoveBrowserProfileLocalData(Background(), kAuthorization, kProfile).Status), " 200 ");
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// An id must be a lower-case UUID with nothing around it. The last sample is kProfile in capitals,
// so a well-formed id in another case is refused like the path fragments.
TEST_F(DataTest, PathIdentifiersMustBeCanonical) {
  for (const std::string& id :
       std::vector<std::string>{"../x", "", kProfile + "/..", "0B8E1C52-3333-4A8E-9C3E-5D6F7A8B9C03"}) {
    SCOPED_TRACE(id);
    // The removal call mixes a valid id with the bad one: one bad id refuses the whole list, and
    // the valid profile is not removed either.
    for (auto reply : {svc->RemoveBrowserProfileLocalData(Background(), kAuthorization, id),
                       svc->SyncBrowserProfileData(Background(), kAuthorization, id),
                       svc->RemoveBrowserProfiles(Background(), kAuthorization, {kProfile, id}, true)}) {
      EXPECT_EQ(reply.Status.ErrorCode, "BAD_REQUEST_BODY");
      EXPECT_EQ(reply.Status.HttpCode, 400);
    }
  }
  // Not even an authentication is logged, so the ids are checked before anything else happens.
  EXPECT_TRUE(Calls().empty());
}

// Proves that removal deletes the folder while it holds the profile's data lock. A competing start
// is launched from inside the removal; it must stay blocked until the removal is over and then
// find no folder.
TEST_F(DataTest, AStartWaitsWhileTheRemovalHoldsTheDataLock) {
  const std::string folder = Folder(kProfile);
  bp->SetAdapterRunning(true);
  // Guards startEntered and sawFolder, which the start thread writes while the removing thread may
  // be waiting on cv.
  std::mutex mu;
  std::condition_variable cv;
  bool startEntered = false;
  bool sawFolder = false;
  std::thread start;
  // Launching the start from this hook makes sure the removal has already begun, so the outcome
  // does not depend on which thread happens to be first.
  storage->duringRemove = [&] {
    start = std::thread([&] {
      // What a start does first: take the profile's data lock.
      auto r = bp->WithStoppedProfile(kProfile, [&]() -> Result<void> {
        std::lock_guard lock(mu);
        startEntered = true;
        sawFolder = std::filesystem::exists(folder);
        cv.notify_all();
        return {};
      });
      EXPECT_TRUE(r);
    });
    // Held inside the lock: the start must not get in meanwhile.
    std::unique_lock lock(mu);
    // Waiting releases mu, so the start could set the flag if the data lock let it in. False means
    // the 300 ms ran out with the flag still unset; without the lock the start would get in and
    // the wait would return true.
    EXPECT_FALSE(cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return startEntered; }));
  };
  EXPECT_EQ(StatusText(svc->RemoveBrowserProfileLocalData(Background(), kAuthorization, kProfile).Status), " 200 ");
  // The join must wait until the removal has returned. Inside the hook it would deadlock, because
  // the start waits for the lock that the removal still holds. After it the flags can be read
  // without mu.
  start.join();
  EXPECT_TRUE(startEntered);
  EXPECT_FALSE(sawFolder);
}

// Goes through the four outcomes in turn: no local folder, synced, sync failed and gate closed.
TEST_F(DataTest, ManualSyncAnswersItsOutcome) {
  // No folder here: nothing to sync, and the engine is not asked.
  EXPECT_EQ(StatusText(svc->SyncBrowserProfileData(Background(), kAuthorization, kProfile).Status),
            "LOCAL_PROFILE_DATA_NOT_FOUND 404 local profile data is not on this machine: profile " + kProfile);
  (void)Folder(kProfile);
  EXPECT_EQ(StatusText(svc->SyncBrowserProfileData(Background(), kAuthorization, kProfile).Status), " 200 ");
  jobs->synced = false;
  EXPECT_EQ(StatusText(svc->SyncBrowserProfileData(Background(), kAuthorization, kProfile).Status),
            "INTERNAL_COMM_ERROR 500 profile failed to sync");
  browser->gates = std::map<std::string, bool>{};
  EXPECT_EQ(StatusText(svc->SyncBrowserProfileData(Background(), kAuthorization, kProfile).Status),
            "RESTRICTED_BY_PLAN 403 Feature not available on your plan");
  // Four calls but two syncs: the first stops after the gate because there is no folder, and the
  // last stops at the gate itself.
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "Authenticate Bearer caller-token", "IsFeatureEnabled " + kWorkspace + " browsers:local",
                         "Authenticate Bearer caller-token", "IsFeatureEnabled " + kWorkspace + " browsers:local",
                         "SyncProfile " + kProfile, "Authenticate Bearer caller-token",
                         "IsFeatureEnabled " + kWorkspace + " browsers:local", "SyncProfile " + kProfile,
                         "Authenticate Bearer caller-token", "IsFeatureEnabled " + kWorkspace + " browsers:local"}));
}

// ---- Removal of profiles ----

TEST_F(DataTest, ProfileManagerRefusalsAreMapped) {
  struct Row {
    std::string name;
    Error err;
    std::string status;
  };
  // The first six rows get their status from the shared error mapping, and the wrapped rate limit
  // shows that a %w chain is passed to it as well. The last two get one fixed "failed to remove
  // profiles" answer, so neither a raw transport text nor the unavailable error reaches the
  // caller.
  const Row rows[] = {
      {"rate limit", ErrTooManyRequests, StatusText(ToStatus(HandleError(ErrTooManyRequests)))},
      {"wrapped rate limit", Errorf("pm: %w", ErrTooManyRequests),
       StatusText(ToStatus(HandleError(Errorf("pm: %w", ErrTooManyRequests))))},
      {"restricted", ErrRestrictedPermission, StatusText(ToStatus(HandleError(ErrRestrictedPermission)))},
      {"unauthorized", ErrUnauthorized, StatusText(ToStatus(HandleError(ErrUnauthorized)))},
      {"bad request", ErrBadRequest, StatusText(ToStatus(HandleError(ErrBadRequest)))},
      {"internal", ErrInternalServer, StatusText(ToStatus(HandleError(ErrInternalServer)))},
      {"transport", NewError("connection reset"), "INTERNAL_COMM_ERROR 500 failed to remove profiles"},
      {"unavailable", ErrServiceUnavailable, "INTERNAL_COMM_ERROR 500 failed to remove profiles"},
  };
  const std::string folder = Folder(kProfile);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    pm->removeErr = row.err;
    EXPECT_EQ(StatusText(svc->RemoveBrowserProfiles(Background(), kAuthorization, {kProfile}, true).Status),
              row.status);
  }
  // The calls above asked for a permanent removal, yet the folder survives: local data is touched
  // only once the profile manager has agreed.
  EXPECT_TRUE(std::filesystem::exists(folder));
  EXPECT_EQ(StatusText(svc->RemoveBrowserProfiles(Background(), kAuthorization, {}, true).Status),
            "BAD_REQUEST_VALUES 400 ids must contain at least one profile id");
}

TEST_F(DataTest, OnlyAPermanentRemovalCleansLocalDataInOrder) {
  const std::string f1 = Folder(kProfile), f2 = Folder(kProfile2), f3 = Folder(kProfile3);
  // Leaving the permanent flag unset counts as not permanent, so the profile manager is called and
  // the local folders stay.
  EXPECT_EQ(
      StatusText(svc->RemoveBrowserProfiles(Background(), kAuthorization, {kProfile, kProfile2}, std::nullopt).Status),
      " 200 ");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Authenticate Bearer caller-token",
                                               "RemoveProfiles " + kProfile + " " + kProfile2 + " " + kWorkspace}));
  EXPECT_TRUE(std::filesystem::exists(f1));

  // The middle id is made to fail to show that one refused folder neither stops the removal of the
  // third nor changes the reply, which is still 200.
  storage->failFor = kProfile2;
  auto reply = svc->RemoveBrowserProfiles(Background(), kAuthorization, {kProfile, kProfile2, kProfile3}, true);
  EXPECT_EQ(StatusText(reply.Status), " 200 ");
  auto calls = Calls();
  // Skips the two entries of the first call, its authentication and its RemoveProfiles. In what
  // remains the profile manager comes before the local folders, which follow in the order of the
  // ids.
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 2, calls.end()),
            (std::vector<std::string>{
                "Authenticate Bearer caller-token",
                "RemoveProfiles " + kProfile + " " + kProfile2 + " " + kProfile3 + " permanently " + kWorkspace,
                "Remove " + kProfile, "Remove " + kProfile2, "Remove " + kProfile3}));
  EXPECT_FALSE(std::filesystem::exists(f1));
  EXPECT_TRUE(std::filesystem::exists(f2));
  EXPECT_FALSE(std::filesystem::exists(f3));
}

}  // namespace
}  // namespace tessaro::launcher::usecase

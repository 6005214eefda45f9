// Cookie import and export of stopped profiles, and the preparation and
// locked cloud sync they share, against the fake cloud and the fake adapter
// (which keeps imported cookies in a file of the profile folder).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/format.h"
#include "launcher/internal/browser/service/data_ops_test_support.h"
#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/browser/storage/sync/cloud_storage.h"
#include "launcher/internal/browser/storage/sync/errors.h"
#include "launcher/internal/errors.h"
#include "utils/path.h"

namespace tessaro::launcher::service {
namespace {

using tessaro::testing::EnvelopeJson;
using tessaro::testing::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::JsonValue;
using testing::kFolder;
using testing::kLogsKey;
using testing::kProfile;
using testing::kUser;
using testing::kWorkspace;
using testing::Logged;
using ::testing::Not;
using utils::JoinPath;

// The cookie value doubles as a marker: several tests search the log for it to prove that cookie
// text is not written there. Change it here and those searches pass without checking anything.
constexpr std::string_view kCookies = R"([{"name":"sid","value":"c00k1e-t3xt-never-logged","domain":".shop"}])";
const std::string kID(kProfile);

using testing::Metadata;
using testing::ReadAll;

// Drives both operations through the service with the fixture's user, workspace and profile. A
// test shapes the fakes first, calls Import() or Export(), then looks at the requests, the status,
// the files and the log.
class CookiesTest : public testing::DataOpsTest {
 protected:
  // The context is a parameter so that a test can pass one that gets cancelled halfway.
  Result<void> Import(std::string_view cookies = kCookies, const Ctx &ctx = Background()) {
    gen::launcherapi::CookieImport rec;
    rec.Cookies = cookies;
    rec.ProfileId = kID;
    return svc->ImportCookies(ctx, std::string(kWorkspace), std::string(kUser), rec);
  }
  Result<gen::launcherapi::CookieExport> Export(const Ctx &ctx = Background()) {
    return svc->ExportCookies(ctx, std::string(kUser), kID, std::string(kWorkspace));
  }
  // Both operations, as errors.
  std::vector<std::pair<std::string, std::function<Error()>>> Operations() {
    // Each entry runs its operation anew when called, and ErrorOf gives an empty error on success.
    // Loops over this list check rules that import and export share through their common
    // preparation.
    return {{"import", [this] { return ErrorOf(Import()); }}, {"export", [this] { return ErrorOf(Export()); }}};
  }
};

// ---- Preparation ---------------------------------------------------------------------

TEST_F(CookiesTest, ARunningProfileIsRefusedBeforeAnyCloudCall) {
  Known(kProfile);
  process::StartParam param;
  param.AdapterStartRequest.ProfileID = kID;
  // Starts the process directly in the browser process layer, so the profile is running without
  // the service having started it.
  auto started = bp->Start(param);
  ASSERT_TRUE(started) << started.error().Text();
  // Drops whatever the setup sent, so that the zero count at the end covers only the two refused
  // operations.
  cloud.ClearRequests();
  for (auto &[name, op] : Operations()) {
    SCOPED_TRACE(name);
    Error err = op();
    EXPECT_EQ(err, ErrProfileAlreadyRunning);
    EXPECT_EQ(Code(err), "PROFILE_ALREADY_RUNNING");
  }
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

TEST_F(CookiesTest, AProfileBeingStartedIsRefusedBeforeAnyCloudCall) {
  // Takes the start claim by hand. No process exists yet, so the refusal below can only come from
  // the claim.
  ASSERT_TRUE(Impl().beginStart(kID));
  cloud.ClearRequests();
  for (auto &[name, op] : Operations()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(op(), ErrProfileAlreadyRunning);
  }
  EXPECT_EQ(cloud.RequestCount(), 0u);
  EXPECT_THAT(tessaro::testing::ReadFakeAdapterCalls(fakeCore), IsEmpty()) << "no record was replaced";
  // The claim has to be returned before the next part, or the export would be refused as already
  // running and never reach the metadata check.
  Impl().endStart(kID);

  // The preparation gives its claim back on every way out.
  routes->Baked.Reply(Json(200, Metadata(false, "", 134)));
  EXPECT_EQ(ErrorOf(Export()), ErrInvalidBrowserMetadata);
  // A second claim succeeds only if the failed export gave its own back.
  EXPECT_TRUE(Impl().beginStart(kID));
  Impl().endStart(kID);
}

TEST_F(CookiesTest, InvalidMetadataStartsNoAdapter) {
  struct Case {
    std::string name, browserType;
    int major;
  };
  // Either gap alone is enough to reject the metadata: a missing browser type with a good major,
  // or a known type with major 0.
  const Case cases[] = {{"no browser type", "", 134}, {"major version 0", "verdin", 0}};
  for (const auto &c : cases) {
    routes->Baked.Reply(Json(200, Metadata(false, c.browserType, c.major)));
    for (auto &[name, op] : Operations()) {
      SCOPED_TRACE(c.name + ", " + name);
      Error err = op();
      EXPECT_EQ(err, ErrInvalidBrowserMetadata);
      EXPECT_EQ(Code(err), "INVALID_BROWSER_METADATA");
    }
  }
  // The metadata is checked before a core is looked up, so neither the core registry nor the
  // adapter hears of these four runs.
  EXPECT_THAT(cores->CoreCalls(), IsEmpty());
  EXPECT_THAT(tessaro::testing::ReadFakeAdapterCalls(fakeCore), IsEmpty()) << "no adapter was started";
  EXPECT_FALSE(HasStatus());
}

TEST_F(CookiesTest, AMissingCoresDownloadComesBackUnchangedWithoutReport) {
  // The fake registry answers that a download has begun. This arrives as an error but is not a
  // failed start, so it must leave no status, lock or usage event behind.
  cores->coreInRoutine = Fail(ErrCoreDownloadingStarted);
  for (auto &[name, op] : Operations()) {
    SCOPED_TRACE(name);
    Error err = op();
    EXPECT_EQ(err, ErrCoreDownloadingStarted);
    EXPECT_EQ(Code(err), "CORE_DOWNLOADING_STARTED");
  }
  EXPECT_FALSE(HasStatus());
  EXPECT_EQ(Locks(), 0u);
  // Hit counts cannot be negative, so a sum of 0 means neither event was sent.
  EXPECT_EQ(stats->CookieExport.Hits() + stats->CookieImport.Hits(), 0u);
  EXPECT_THAT(tessaro::testing::ReadFakeAdapterCalls(fakeCore), IsEmpty());
}

TEST_F(CookiesTest, AFailedMetadataFetchIsRecordedWithItsCode) {
  // The recorded error code is expected to be the one in the cloud's envelope, not something
  // derived from the HTTP status.
  routes->Baked.Reply(Json(423, EnvelopeJson(423, "PROFILE_LOCKED", "locked")));
  for (auto &[name, op] : Operations()) {
    SCOPED_TRACE(name);
    Error err = op();
    ASSERT_TRUE(err);
    // A failed fetch has its own status, distinct from the start_browser_error that later failures
    // record.
    EXPECT_EQ(status->GetStatus(kID).Status, "download_meta_error");
    EXPECT_EQ(status->GetStatus(kID).ErrorCode, "PROFILE_LOCKED");
  }
  EXPECT_THAT(Logged().Text(), HasSubstr("error downloading profile metadata " + kID + ": "));
  EXPECT_THAT(tessaro::testing::ReadFakeAdapterCalls(fakeCore), IsEmpty());
}

// ---- Import --------------------------------------------------------------------------

TEST_F(CookiesTest, ACloudImportHoldsTheLockAroundTheAdapterCall) {
  // Where the adapter stands when the cloud sees the lock and its release.
  auto imported = [&] {
    // Reads the calls the fake adapter has recorded so far, so the answer depends on when it is
    // asked. The two cloud handlers below use it to place the adapter call between lock and
    // release.
    for (const auto &call : tessaro::testing::ReadFakeAdapterCalls(fakeCore)) {
      if (call.method == "Plugin.ImportCookies") return true;
    }
    return false;
  };
  // Empty until the handler runs. Comparing an empty optional with false fails, so the checks
  // below also prove that both requests arrived.
  std::optional<bool> importedAtLock, importedAtRelease;
  bpds->LockProfile.Handle([&](const tessaro::testing::RecordedRequest &) {
    importedAtLock = imported();
    return Json(200, EnvelopeJson(200));
  });
  bpds->RemoveProfileLock.Handle([&](const tessaro::testing::RecordedRequest &) {
    importedAtRelease = imported();
    return Json(200, EnvelopeJson(200));
  });
  // Makes the sync report that nothing newer exists, so this success also shows that the import
  // carries on after that answer.
  pcs->toLocal = sync::ErrVersionDifferenceIsWrong;
  // Has to come before the import, or the pushed statuses checked at the end would be missed.
  Listen();

  auto got = Import();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(importedAtLock, false);
  EXPECT_EQ(importedAtRelease, true);
  const auto locks = cloud.Requests("PUT", "/gw/bpds/profile/lock");
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_THAT(locks[0].body, HasSubstr(R"("reason":"cookies import is in progress")"));
  EXPECT_THAT(locks[0].body, HasSubstr(R"("version":0)")) << "no version marker yet";
  EXPECT_EQ(Releases(), 1u);

  // One download and no upload: the import changes the local folder and does not send it to the
  // cloud.
  EXPECT_THAT(pcs->Calls(), ElementsAre("local " + kID));
  auto marker = pds->GetBrowserVersion(kUser, kWorkspace, kID);
  ASSERT_TRUE(marker) << marker.error().Text();
  // The marker holds the full version of the core, while the metadata named only a major one.
  EXPECT_EQ(marker->second, "134.0.6998.35");
  EXPECT_TRUE(pds->IsCloudSync(kUser, kWorkspace, kID));
  // The fake adapter stores what it is given in a file, so an equal file shows that the text
  // passed through unchanged.
  EXPECT_EQ(ReadAll(JoinPath(ProfileFolder(), tessaro::testing::kFakeCookiesFile)), kCookies);

  const auto events = cloud.Requests("GET", "/gw/cookie_import");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_THAT(events[0].target, HasSubstr("is_local=false"));
  EXPECT_EQ(status->GetStatus(kID).Status, "stopped");
  EXPECT_THAT(PushedStatuses(kID), ElementsAre("start_browser", "stopped"));
  EXPECT_THAT(Logged().Text(), Not(HasSubstr("c00k1e-t3xt-never-logged")));
}

TEST_F(CookiesTest, ALocalImportTakesNoLockAndStillSendsTheRelease) {
  routes->Baked.Reply(Json(200, Metadata(true)));
  auto got = Import();
  ASSERT_TRUE(got) << got.error().Text();
  // ImportCookies takes the lock only for a cloud profile but sends the release at its end for
  // both kinds, hence 0 and 1.
  EXPECT_EQ(Locks(), 0u);
  EXPECT_EQ(Releases(), 1u);
  EXPECT_THAT(pcs->Calls(), IsEmpty());
  // The whole cloud branch is skipped, so the folder must not carry the cloud-sync marker either.
  EXPECT_FALSE(pds->IsCloudSync(kUser, kWorkspace, kID));
  EXPECT_EQ(ReadAll(JoinPath(ProfileFolder(), tessaro::testing::kFakeCookiesFile)), kCookies);
  const auto events = cloud.Requests("GET", "/gw/cookie_import");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_THAT(events[0].target, HasSubstr("is_local=true"));
  EXPECT_EQ(status->GetStatus(kID).Status, "stopped");
}

TEST_F(CookiesTest, EachImportFailureReleasesTheLockAndRecordsItsCodeAndMessage) {
  const Error boom = testing::FaultyDataState::ErrInjected;
  // One row for each step after the lock that can fail. The code and message are those written to
  // the status record, which is shorter than the returned error.
  struct Case {
    std::string name;
    std::function<void()> inject;
    const Error *sentinel;  // the returned error matches it
    std::string code, message;
  };
  const Case cases[] = {
      {"cloud sync cannot be enabled", [&] { pds->failing = "EnableCloudSync"; }, &ErrEnableProfileCloudSync,
       "ENABLE_PROFILE_CLOUD_SYNC_ERROR", "can't enable cloud sync for profile " + kID + " "},
      {"no core info", [&] { cores->coreInfo = nullptr; }, &ErrBrowserVersionNotFound, "BROWSER_VERSION_NOT_FOUND",
       "can't find core for " + kID},
      {"core marker", [&] { pds->failing = "UpdateBrowserVersion"; }, &ErrUpdateBrowserVersion,
       ErrorCode(ErrUpdateBrowserVersion), "can't set core data for profile " + kID},
      {"sync to local", [&] { pcs->toLocal = boom; }, &ErrSyncProfile, ErrorCode(ErrSyncProfile),
       "can't sync profile " + kID},
      {"adapter", [&] { ScriptAdapterError("Plugin.ImportCookies", "disk on fire"); }, &ErrImportCookies,
       "IMPORT_COOKIES_ERROR", "failed to import cookies"},
  };
  // The rows share one set of fakes, so each round first clears the earlier faults. Without that,
  // an early fault such as the failing EnableCloudSync would hide the later rows.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    pds->failing.clear();
    pcs->toLocal = {};
    cores->coreInfo = CoreInfo();
    // Writes the plain adapter script back, which removes an error scripted by another row. The
    // call returns an error, so false means it worked.
    ASSERT_FALSE(tessaro::testing::WriteFakeAdapterConfig(fakeCore, Adapter()));
    c.inject();
    cloud.ClearRequests();

    auto got = Import();
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), *c.sentinel)) << got.error().Text();
    // These two have no injected cause to find: a missing core is reported by its sentinel alone,
    // and the adapter's error comes from the script.
    if (c.sentinel != &ErrBrowserVersionNotFound && c.sentinel != &ErrImportCookies) {
      EXPECT_TRUE(Is(got.error(), boom)) << "the cause stays reachable";
    }
    // Each row fails after the lock was granted, so one lock must be matched by exactly one
    // release.
    EXPECT_EQ(Locks(), 1u);
    EXPECT_EQ(Releases(), 1u);
    const auto rec = status->GetStatus(kID);
    EXPECT_EQ(rec.Status, "start_browser_error");
    EXPECT_EQ(rec.ErrorCode, c.code);
    EXPECT_EQ(rec.Message, c.message);
    // The usage event is sent only once the adapter has taken the cookies, so a failed import
    // sends none.
    EXPECT_EQ(cloud.Requests("GET", "/gw/cookie_import").size(), 0u);
  }
  // The blank before the line end belongs to the log format and is checked on purpose.
  EXPECT_THAT(Logged().Text(), HasSubstr("can't enable cloud sync for profile " + kID + ": marker write refused \n"));
  EXPECT_THAT(Logged().Text(), Not(HasSubstr("c00k1e-t3xt-never-logged")));
}

// The caller leaves while the cloud takes the lock, or once the lock is
// held (as the folder's cloud-sync marker is written): the lock still goes
// back, and the usage event still goes out, on success and on failure.
TEST_F(CookiesTest, ALockTakenForACallerWhoLeftIsGivenBack) {
  // Pairs a moment of leaving with an operation. An empty event means that the row does not check
  // for one, as when the import fails before reaching it.
  struct Case {
    std::string name;
    bool duringLock;  // else at the marker
    std::function<void()> inject;
    std::function<Error(const Ctx &)> run;
    std::optional<bool> ok;  // none: either
    std::string event;       // the usage event's method and path
  };
  auto import = [&](const Ctx &ctx) { return ErrorOf(Import(kCookies, ctx)); };
  auto exportCookies = [&](const Ctx &ctx) { return ErrorOf(Export(ctx)); };
  const Case cases[] = {
      {"import", false, nullptr, import, true, "GET /gw/cookie_import"},
      {"failed import", false, [&] { pds->failing = "UpdateBrowserVersion"; }, import, false, ""},
      {"export", false, nullptr, exportCookies, true, "POST /gw/cookie_export"},
      {"import whose lock call is cut short", true, nullptr, import, std::nullopt, ""},
      {"export whose lock call is cut short", true, nullptr, exportCookies, std::nullopt, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    pds->failing.clear();
    // Keeps the sync step from failing, so the outcome depends on the caller's leaving and the
    // injected fault.
    pcs->toLocal = sync::ErrVersionDifferenceIsWrong;
    if (c.inject) c.inject();
    cloud.ClearRequests();
    auto [ctx, leave] = WithCancel(Background());
    // Also replaces the handler that an earlier row may have installed, which would otherwise
    // cancel through an old context.
    bpds->LockProfile.Reply(Json(200, EnvelopeJson(200)));
    pds->onWrite = nullptr;
    if (c.duringLock) {
      // Cancels the context while the lock request is being answered: the cloud has granted the
      // lock, but the caller may not get to see the reply. The copy of leave lets the handler
      // outlive this round of the loop.
      bpds->LockProfile.Handle([leave = leave](const tessaro::testing::RecordedRequest &) {
        leave();
        return Json(200, EnvelopeJson(200));
      });
    } else {
      pds->onWrite = [leave = leave](std::string_view method) {
        // EnableCloudSync is the first marker written once the lock is held, so the caller leaves
        // with the lock taken and the rest of the work still ahead.
        if (method == "EnableCloudSync") leave();
      };
    }

    Error err = c.run(ctx);
    pds->onWrite = nullptr;
    // When the lock call is cut short, the reply and the cancellation race, so success and failure
    // are both accepted. Only the lock and its release are then checked.
    if (c.ok) {
      EXPECT_EQ(!err, *c.ok) << (err ? err.Text() : "");
    }
    EXPECT_EQ(Locks(), 1u);
    EXPECT_EQ(Releases(), 1u) << "the lock stays taken";
    if (!c.event.empty()) {
      // Splits the method from the path at the blank: "GET /gw/cookie_import" has it at 3, giving
      // "GET" and "/gw/cookie_import".
      const auto blank = c.event.find(' ');
      EXPECT_EQ(cloud.Requests(c.event.substr(0, blank), c.event.substr(blank + 1)).size(), 1u) << "no usage event";
    }
  }
}

TEST_F(CookiesTest, ARefusedLockRecordsAndReleasesNothing) {
  // The refusal comes with HTTP 200 and is told only by the code inside the envelope.
  bpds->LockProfile.Reply(Json(200, EnvelopeJson(200, "PROFILE_LOCKED", "locked elsewhere")));
  auto got = Import();
  ASSERT_FALSE(got);
  // A release here could free the lock of whoever really holds it.
  EXPECT_EQ(Releases(), 0u);
  EXPECT_NE(status->GetStatus(kID).Status, "start_browser_error");
  EXPECT_THAT(Logged().Text(), HasSubstr("can't start locked profile " + kID + ": "));
  // The adapter is started during the preparation, before the lock is asked for, so its call list
  // may not be empty. Only the import call itself must be missing.
  EXPECT_THAT(
      tessaro::testing::ReadFakeAdapterCalls(fakeCore),
      Not(::testing::Contains(::testing::Field(&tessaro::testing::FakeAdapterCall::method, "Plugin.ImportCookies"))));
}

TEST_F(CookiesTest, AFailedImportEventLeavesTheImportSuccessful) {
  stats->CookieImport.Reply(Json(500, EnvelopeJson(500, "INTERNAL", "down")));
  auto got = Import();
  ASSERT_TRUE(got) << got.error().Text();
  // A single hit shows that the failed event is not tried again.
  EXPECT_EQ(stats->CookieImport.Hits(), 1u);
  EXPECT_EQ(ReadAll(JoinPath(ProfileFolder(), tessaro::testing::kFakeCookiesFile)), kCookies);
  EXPECT_EQ(status->GetStatus(kID).Status, "stopped");
  EXPECT_EQ(Releases(), 1u);
  EXPECT_THAT(Logged().Text(), HasSubstr("can't send on profile " + kID + " cookie import event. error: "));
}

// ---- Export --------------------------------------------------------------------------

TEST_F(CookiesTest, ALocalExportMovesNoDataAndStampsMilliseconds) {
  routes->Baked.Reply(Json(200, Metadata(true)));
  // The clock is read on both sides of the call. A timestamp in seconds would fall far below the
  // lower bound, so the range also checks the unit.
  const int64_t before = SystemClock()->Now().UnixMilli();
  auto got = Export();
  const int64_t after = SystemClock()->Now().UnixMilli();
  ASSERT_TRUE(got) << got.error().Text();
  // What the fake adapter answers when nothing was imported before.
  EXPECT_EQ(got->Cookies, "cookies of " + kID);
  EXPECT_EQ(got->ProfileId, kID);
  EXPECT_GE(got->Timestamp, before);
  EXPECT_LE(got->Timestamp, after);
  // Unlike a local import, a local export sends no release, because its lock and release both live
  // inside the cloud sync that is skipped here.
  EXPECT_EQ(Locks() + Releases(), 0u);
  EXPECT_THAT(pcs->Calls(), IsEmpty());
  const auto events = cloud.Requests("POST", "/gw/cookie_export");
  ASSERT_EQ(events.size(), 1u);
  const auto body = JsonValue::parse(events[0].body);
  EXPECT_EQ(body["is_local"], true);
  EXPECT_EQ(body["is_success"], true);
  EXPECT_EQ(body["profile_id"], kID);
  EXPECT_EQ(status->GetStatus(kID).Status, "stopped");
}

TEST_F(CookiesTest, AnExportGivesBackWhatAnImportPutIn) {
  ASSERT_TRUE(Import());
  auto got = Export();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Cookies, kCookies);
  // The import and the export each take a lock of their own and give it back.
  EXPECT_EQ(Locks(), 2u);
  EXPECT_EQ(Releases(), 2u);
  // Requests are kept in order of arrival, so index 1 is the export's lock, after the import's at
  // 0.
  EXPECT_THAT(cloud.Requests("PUT", "/gw/bpds/profile/lock")[1].body,
              HasSubstr(R"("reason":"cookies export is in progress")"));
  EXPECT_THAT(Logged().Text(), Not(HasSubstr("c00k1e-t3xt-never-logged")));
}

TEST_F(CookiesTest, AFailingExportAdapterStillSendsTheEventWithTheFailure) {
  // The sync before it succeeds, so the failure comes from the adapter alone, after the lock is
  // gone.
  ScriptAdapterError("Plugin.ExportCookies", "disk on fire");
  Listen();
  auto got = Export();
  ASSERT_FALSE(got);
  const auto events = cloud.Requests("POST", "/gw/cookie_export");
  ASSERT_EQ(events.size(), 1u);
  const auto body = JsonValue::parse(events[0].body);
  EXPECT_EQ(body["is_success"], false);
  // The event carries the full error text the caller receives, while the status record keeps only
  // the short message.
  EXPECT_EQ(body["err_msg"], got.error().Text());
  const auto rec = status->GetStatus(kID);
  EXPECT_EQ(rec.Status, "start_browser_error");
  EXPECT_EQ(rec.Message, "failed to export cookies " + kID);
  EXPECT_EQ(rec.ErrorCode, Code(got.error()));
  EXPECT_THAT(PushedStatuses(kID), ElementsAre("start_browser", "start_browser_error"));
  EXPECT_THAT(Logged().Text(), HasSubstr("failed to export cookies " + kID + ": "));
  EXPECT_EQ(Releases(), 1u) << "the lock went with the sync";
}

TEST_F(CookiesTest, AFailedExportEventIsOnlyLogged) {
  stats->CookieExport.Reply(Json(500, EnvelopeJson(500, "INTERNAL", "down")));
  // A local profile leaves the cloud sync out of it, so the refused event is the only thing that
  // goes wrong.
  routes->Baked.Reply(Json(200, Metadata(true)));
  auto got = Export();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(status->GetStatus(kID).Status, "stopped");
  EXPECT_THAT(Logged().Text(), HasSubstr("can't send on profile " + kID + " cookie export event: "));
}

// Tests the report on its own, without an export around it. The inner blocks matter: closing one
// destroys the report, and that is when it records the outcome and sends the event.
TEST_F(CookiesTest, TheOutcomeReportRunsOnceWithTheFinalErrorAndItsOwnLogLine) {
  std::vector<std::string> sent;
  const Error broken = Errorf("%w: disk", ErrSyncProfile);
  {
    browserServiceImpl::OutcomeReport report(Impl(), kID,
                                             {.trailingBlank = false,
                                              .event =
                                                  [&](const Error &final) {
                                                    sent.push_back(final ? final.Text() : "none");
                                                    // A failing event must show up only in the log,
                                                    // under the format given as eventErrorLog.
                                                    return NewError("stats down");
                                                  },
                                              .eventErrorLog = "event of %s lost: %v"});
    (void)report.Fail(NewError("first"), "an earlier step");
    // Fail() hands back the error it was given, and the later call replaces the earlier one:
    // "first" must appear neither in the event nor in the status.
    EXPECT_EQ(report.Fail(broken, "the last step"), broken);
    EXPECT_THAT(sent, IsEmpty()) << "nothing before the way out";
  }
  EXPECT_THAT(sent, ElementsAre(broken.Text()));
  const auto rec = status->GetStatus(kID);
  EXPECT_EQ(rec.Status, "start_browser_error");
  EXPECT_EQ(rec.ErrorCode, ErrorCode(ErrSyncProfile));
  EXPECT_EQ(rec.Message, "the last step");
  // With trailingBlank off, the line ends right after the error text, which the line break in the
  // expected text checks.
  EXPECT_THAT(Logged().Text(), HasSubstr("the last step: " + broken.Text() + "\n"));
  EXPECT_THAT(Logged().Text(), HasSubstr("event of " + kID + " lost: stats down"));

  sent.clear();
  {
    // Here Fail() is not called, so the event gets an empty error and the profile ends as stopped.
    browserServiceImpl::OutcomeReport report(Impl(), kID, {.event = [&](const Error &final) {
                                               sent.push_back(final ? final.Text() : "none");
                                               return Error{};
                                             }});
  }
  EXPECT_THAT(sent, ElementsAre("none"));
  EXPECT_EQ(status->GetStatus(kID).Status, "stopped");
}

// ---- Locked cloud sync -----------------------------------------------------------------

TEST_F(CookiesTest, TheLockedSyncReleasesItsLockOnEveryWayOut) {
  const Error boom = testing::FaultyDataState::ErrInjected;
  // Describes one way out of the sync. The direction is part of the row because download and
  // upload tolerate different errors: ErrVersionDifferenceIsWrong for the first, ErrNoDataToSync
  // for the second.
  struct Case {
    std::string name;
    bool toLocal;
    std::function<void()> inject;
    const Error *sentinel;  // the error matches it, when set
    std::string text;       // empty: success
    size_t releases;
  };
  const Case cases[] = {
      {"nothing newer in the cloud", true, [&] { pcs->toLocal = sync::ErrVersionDifferenceIsWrong; }, nullptr, "", 1},
      {"nothing to upload", false, [&] { pcs->toCloud = sync::ErrNoDataToSync; }, nullptr, "", 1},
      {"refused lock", true,
       [&] { bpds->LockProfile.Reply(Json(200, EnvelopeJson(200, "PROFILE_LOCKED", "locked elsewhere"))); }, nullptr,
       "lock profile " + kID + ": ", 0},
      {"cloud sync", true, [&] { pds->failing = "EnableCloudSync"; }, &ErrEnableProfileCloudSync,
       "can't enable profile cloud sync: profile " + kID + ": marker write refused", 1},
      {"core info", true, [&] { cores->coreInfo = nullptr; }, &ErrBrowserVersionNotFound,
       "browser version not found: " + kID, 1},
      {"core marker", true, [&] { pds->failing = "UpdateBrowserVersion"; }, &ErrUpdateBrowserVersion,
       "error updating browser version: profile " + kID + ": marker write refused", 1},
      {"download", true, [&] { pcs->toLocal = boom; }, &ErrSyncProfile,
       "can't sync profile: sync profile " + kID + " to local: marker write refused", 1},
      {"upload", false, [&] { pcs->toCloud = boom; }, &ErrSyncProfile,
       "can't sync profile: sync profile " + kID + " to cloud: marker write refused", 1},
  };
  // Built by hand because the sync is called directly, without the preparation that would fetch
  // the metadata.
  process::ProfileMeta meta;
  meta.UserID = kUser;
  meta.WorkspaceID = kWorkspace;
  meta.FolderID = kFolder;
  meta.ProfileID = kID;
  meta.BrowserType = "verdin";
  meta.MajorVersion = 134;
  // The callers create the profile folder before they sync, so the test has to do the same.
  ASSERT_TRUE(storage->Create(kUser, kWorkspace, kID));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    pds->failing.clear();
    pcs->toLocal = pcs->toCloud = {};
    cores->coreInfo = CoreInfo();
    // Undoes the refused lock of an earlier row, which would otherwise end each later row at its
    // first step.
    bpds->LockProfile.Reply(Json(200, EnvelopeJson(200)));
    c.inject();
    cloud.ClearRequests();

    Error err = Impl().syncCloudProfileData(Background(), c.toLocal, "cloud data sync is in progress", meta);
    if (c.text.empty()) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      ASSERT_TRUE(err);
      // The refused lock has no sentinel in its row, so only its text is compared.
      if (c.sentinel) {
        EXPECT_TRUE(Is(err, *c.sentinel)) << err.Text();
      }
      // The texts go from general to specific. A failed download reads "can't sync profile", then
      // the profile and direction, then the cause "marker write refused".
      EXPECT_THAT(err.Text(), HasSubstr(c.text));
    }
    // Counts lock requests, granted or not, so the refused row also has 1 here but 0 releases.
    EXPECT_EQ(Locks(), 1u);
    EXPECT_EQ(Releases(), c.releases);
  }
}

}  // namespace
}  // namespace tessaro::launcher::service

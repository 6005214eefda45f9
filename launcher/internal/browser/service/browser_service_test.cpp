// The service frame (the push, the failed-start event, the lock release on a
// failed start, the once-per-process clean-up of stale cloud locks) and the
// core, gate, counter and window operations, against the fake cloud, the
// fake adapter and a WebSocket client of the hub.
#include "launcher/internal/browser/service/browser_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "common/format.h"
#include "launcher/internal/browser/service/browser_service_test_support.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/lock_file.h"

namespace tessaro::launcher::service {
namespace {

using namespace std::chrono_literals;
using tessaro::testing::EnvelopeJson;
using tessaro::testing::Json;
using ::testing::HasSubstr;
using testing::JsonValue;
using testing::kFolder;
using testing::kLogsKey;
using testing::kProfile;
using testing::kUser;
using testing::kWorkspace;
using testing::Logged;
using ::testing::Not;

// Drives a browser service through its public calls and, by way of Impl(), its internal steps,
// then checks what comes out: requests recorded by the fake cloud, WebSocket frames, adapter
// calls, log text and the status store. FrameTest puts the run in a private HOME; CleanupTest adds
// a lock file with two stale locks, and CoresTest adds replies for the core list. A test sets a
// fake's reply before the call that needs it, and clears the log first where it checks the text.
// The two ids here serve as a second and a third profile beside kProfile.
constexpr std::string_view kOther = "6a1f0b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b";
constexpr std::string_view kThird = "2e3f4a5b-6c7d-4e8f-9a0b-1c2d3e4f5a6b";

TEST(ConvertAction, OnlyTheExactWordsOfTheCurrentStorageNeedNoConversion) {
  struct Case {
    std::string action;
    bool isLocal;
    bool local, cloud, required;
  };
  // The match is by exact spelling and case. "toLocal" on a local profile sets Local() and needs
  // no conversion; "tolocal" on the same profile sets neither Local() nor Cloud(), so a conversion
  // counts as required. An unknown word therefore falls on the side of converting.
  const Case cases[] = {
      {"toLocal", true, true, false, false},  {"toLocal", false, true, false, true},
      {"toCloud", false, false, true, false}, {"toCloud", true, false, true, true},
      {"tolocal", true, false, false, true},  {"TOCLOUD", false, false, false, true},
      {"", true, false, false, true},         {"", false, false, false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.action + (c.isLocal ? " on a local profile" : " on a cloud profile"));
    const ConvertAction a{c.action};
    EXPECT_EQ(a.Local(), c.local);
    EXPECT_EQ(a.Cloud(), c.cloud);
    EXPECT_EQ(a.IsConversionRequired(c.isLocal), c.required);
  }
}

// The lock file of the process lives in a private HOME of this test
// program, never in the user's own.
const std::string &PrivateHome() {
  // Both statics are initialised once, in this order, because the lambda reads the path of home.
  // The directory stays until the program ends, so tests that run later in the same process share
  // it.
  static tessaro::testing::TempDir home;
  static const bool set = [] { return ::setenv("HOME", home.Path().c_str(), 1) == 0; }();
  EXPECT_TRUE(set);
  return home.Path();
}

// Every fixture here runs in the private HOME, set before the first test.
class FrameTest : public testing::ServiceTest {
 protected:
  // HOME has to change before the base SetUp runs, or whatever that builds could still pick up the
  // user's own directory.
  void SetUp() override {
    (void)PrivateHome();
    testing::ServiceTest::SetUp();
  }
};

TEST_F(FrameTest, NewKeepsTheLogsSettingsAsGiven) {
  EXPECT_EQ(svc->GetLogsServiceURL(), cloud.URL() + "/logs");
  EXPECT_EQ(svc->GetLogsServiceAPIKey(), kLogsKey);
  EXPECT_EQ(Build("")->GetLogsServiceAPIKey(), "");
}

TEST_F(FrameTest, APushWithWarningsOnlyIsExactlyTheWarnings) {
  auto &client = Listen();
  // The returned record is kept for its Timestamp, which the expected text below needs; the clock
  // value cannot be known in advance.
  const auto held = Impl().extensionWarnings->OnSkipped(
      std::string(kProfile),
      {{.ID = "obj-1", .Name = "Tabs", .ErrorCode = "EXTENSION_UNAVAILABLE", .Message = "archive <unusable>"}});
  Impl().push();
  auto frame = client.Read(20s);
  ASSERT_TRUE(frame) << frame.error().Text();
  EXPECT_EQ(*frame, Sprintf(R"({"Profiles":[],"Cores":[],"Exports":null,"Imports":null,"Extensions":[)"
                            R"({"profile_id":"%s","timestamp":%d,"skipped":[{"id":"obj-1","name":"Tabs",)"
                            R"("error_code":"EXTENSION_UNAVAILABLE","message":"archive \u003cunusable\u003e"}]}]})"
                            "\n",
                            kProfile, held.Timestamp));

  // The producer does not clear them: the next push carries them again.
  Impl().push();
  auto again = client.Read(20s);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(*again, *frame);
}

TEST_F(FrameTest, CoreChangesAndUnknownProfilesPushNothing) {
  // A client has to be connected first, or an empty result below would prove nothing.
  Listen();
  (void)status->OnDownloadBrowserCore("verdin_134", 0.5);
  status->OnDownloadBrowserCoreFinished("verdin_133");
  status->OnValidateProxy(std::string(kOther));  // a profile the supervisor does not know
  Impl().push();

  EXPECT_TRUE(Pushed().empty()) << "the marker's push is the first one read";
  // Read after the push to see what it took out of the store. The three changes end differently:
  // the running download stays, while the finished one and the one of the unknown profile are
  // gone.
  const auto pending = status->GetChanges();
  EXPECT_TRUE(pending.contains("verdin_134")) << "a core change stays for the core producer";
  EXPECT_FALSE(pending.contains("verdin_133")) << "a finished download is dropped";
  EXPECT_FALSE(pending.contains(std::string(kOther))) << "the unknown profile's change is dropped";
}

TEST_F(FrameTest, AKnownProfilesChangeIsPushedWithItsQuickFlag) {
  // The flags are isLocal and isQuick, in that order; the second one has to come back as IsQuick
  // in the frame.
  Known(kProfile, true, true);
  Listen();
  status->OnValidateProxyError(std::string(kProfile), "PROXY_IP_EQUALS_LOCAL", "leak");
  Impl().push();
  auto frames = Pushed();
  // Stops the test here if the count is wrong, because the next lines index frames[0].
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]["Profiles"], JsonValue::parse(Sprintf(R"([{"ProfileID":"%s","IsQuick":true,"Status":)"
                                                            R"("validate_proxy_error","Message":"leak",)"
                                                            R"("error_code":"PROXY_IP_EQUALS_LOCAL"}])",
                                                            kProfile)));
  EXPECT_TRUE(frames[0]["Extensions"].empty());
}

TEST_F(FrameTest, TheFailedStartEventCarriesThePrefixAndTheErrorJoinedByAColon) {
  Impl().sendErrorLog(Background(), "profile start failed on lock profile:", NewError("lock refused"), kUser,
                      kWorkspace, kProfile);
  auto sent = cloud.Requests("POST", "/logs/events/create");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(*sent[0].Header("Api-Key"), kLogsKey);
  auto body = JsonValue::parse(sent[0].body);
  std::vector<std::string> keys;
  // The names are collected so that the check covers the exact set: an extra field fails it as
  // well as a lost one. The date is checked by its presence only, since its value changes from run
  // to run.
  for (const auto &[k, v] : body.items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::UnorderedElementsAre("operator", "workspace_id", "operation_entity", "event_type",
                                                    "action", "date", "ip_address"))
      << sent[0].body;
  EXPECT_EQ(body["operator"], kUser);
  EXPECT_EQ(body["workspace_id"], kWorkspace);
  EXPECT_EQ(body["operation_entity"], kProfile);
  EXPECT_EQ(body["event_type"], "profiles");
  // The prefix already ends in a colon and the join adds another, hence the double colon: "...lock
  // profile:" + ":" + "lock refused".
  EXPECT_EQ(body["action"], "profile start failed on lock profile::lock refused");
  EXPECT_EQ(body["ip_address"], "");
  EXPECT_EQ(*sent[0].Header("Tenantid"), "qvx");

  // Without a key nothing is sent; a failing logs service is only logged.
  cloud.ClearRequests();
  auto keyless = Build("");
  // Build hands back the service behind a pointer, and the cast reaches the internal method; it is
  // valid only while the object really is a browserServiceImpl.
  static_cast<browserServiceImpl &>(*keyless).sendErrorLog(Background(), "p:", NewError("e"), kUser, kWorkspace,
                                                           kProfile);
  EXPECT_TRUE(cloud.Requests("POST", "/logs/events/create").empty());

  // The proxy is started only to obtain a port and then stopped, so the URL points at a local port
  // where nothing should be listening and the send fails without a real network.
  tessaro::testing::ForwardProxy gone;
  ASSERT_TRUE(gone.Start());
  const std::string unreachable = Sprintf("http://127.0.0.1:%d", gone.Port());
  gone.Stop();
  auto lost = Build(std::string(kLogsKey), unreachable);
  Logged().Clear();
  static_cast<browserServiceImpl &>(*lost).sendErrorLog(Background(), "p:", NewError("e"), kUser, kWorkspace, kProfile);
  EXPECT_THAT(Logged().Text(), HasSubstr("failed to send error log: "));
  // The failure text must not carry the API key into the log.
  EXPECT_THAT(Logged().Text(), Not(HasSubstr(kLogsKey)));
}

TEST_F(FrameTest, AFailedStartReleasesTheLockAndRecordsTheErrorWithoutStoppingTheBrowser) {
  Known(kProfile);
  Listen();
  // The release is made to fail on purpose: the status and the push checked below must still
  // happen after a refused release.
  bpds->RemoveProfileLock.Reply(Json(500, EnvelopeJson(500, "LOCK_GONE", "no lock")));
  Logged().Clear();
  Impl().stopOnErrorAndRemoveLock(Background(), kWorkspace, kFolder, kProfile, "PROXY_REFRESH_IP_FAILED",
                                  "proxy check failed");

  auto released = cloud.Requests("DELETE", "/gw/bpds/profile/lock");
  ASSERT_EQ(released.size(), 1u);
  EXPECT_THAT(released[0].body, HasSubstr(std::string(kProfile)));
  EXPECT_THAT(released[0].body, HasSubstr(std::string(kFolder)));
  // The failed release shows up only as a log line; the start error recorded for the profile stays
  // the one passed in.
  EXPECT_THAT(Logged().Text(), HasSubstr(Sprintf("couldn't remove profile lock %s, error: ", kProfile)));

  const auto now = status->GetStatus(std::string(kProfile));
  EXPECT_EQ(now.Status, "start_browser_error");
  EXPECT_EQ(now.Message, "proxy check failed");
  EXPECT_EQ(PushedStatuses(kProfile), std::vector<std::string>{"start_browser_error"});
  // Looks through the recorded adapter calls for a Stop. An empty record passes too, since the
  // claim is only that no stop was asked for.
  for (const auto &call : tessaro::testing::ReadFakeAdapterCalls(fakeCore)) {
    EXPECT_NE(call.method, "Stop") << "no browser is stopped";
  }
}

// ---- The stale-lock clean-up
// ----------------------------------------------------

class CleanupTest : public FrameTest {
 protected:
  void SetUp() override {
    const std::string &home = PrivateHome();
    FrameTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so without this check
    // the set-up would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    file = gateway::ProcessLockFile();
    // Checked before anything is removed or written: if the path lay outside the private HOME, the
    // next lines would touch the user's real lock file.
    ASSERT_TRUE(file->Path().starts_with(home)) << file->Path();
    // Clears what an earlier test may have left. These calls return an Error, which is false on
    // success, so ASSERT_FALSE means it worked.
    ASSERT_FALSE(file->RemoveProfileLockFile());
    // Two stale locks of different profiles give the count of 2 that the tests expect from
    // Releases(), and let them see whether the second is still handled after trouble with the
    // first.
    ASSERT_FALSE(file->createLockFile(kWorkspace, kFolder, kProfile));
    ASSERT_FALSE(file->createLockFile(kWorkspace, kFolder, kOther));
  }
  void TearDown() override {
    FrameTest::TearDown();
    // The pointer is still null when SetUp returned early, and TearDown runs even then.
    if (file) (void)file->RemoveProfileLockFile();
  }

  size_t Releases() const { return cloud.Requests("DELETE", "/gw/bpds/profile/lock").size(); }
  bool FileExists() const {
    // lstat looks at the path itself and does not follow a symbolic link, so a dangling link would
    // count as a file that exists.
    struct stat st {};
    return ::lstat(file->Path().c_str(), &st) == 0;
  }

  std::shared_ptr<gateway::LockFile> file;
};

TEST_F(CleanupTest, RunsOnceEvenAfterAFailedReleaseAndLaterCallersDoNotRetry) {
  bpds->RemoveProfileLock.Reply(Json(500, EnvelopeJson(500, "LOCK_GONE", "no lock")));
  EXPECT_FALSE(Impl().disasterRecoveryCheck(Background()));
  // Both locks were tried although the first was refused: one request for each lock, and no second
  // attempt.
  EXPECT_EQ(Releases(), 2u);
  EXPECT_TRUE(FileExists()) << "a failed release keeps the file";

  // From here a release would succeed, so a retry would show up as a third request and could
  // remove the file. The unchanged count and the kept file show there was none.
  bpds->RemoveProfileLock.Reply(Json(200, EnvelopeJson(200)));
  EXPECT_FALSE(Impl().disasterRecoveryCheck(Background()));
  svc->OnAuthenticationSuccess(Background());
  svc->OnAuthenticationSuccess(Background());
  svc.reset();  // joins whatever a sign-in started
  EXPECT_EQ(Releases(), 2u) << "never tried again";
  EXPECT_TRUE(FileExists());
}

TEST_F(CleanupTest, ASignInDoesNotWaitAndItsCleanupOutlivesTheCallersCancellation) {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  // Holds the reply until the test sets open, which keeps the clean-up in the middle of its first
  // release. The lambda uses mu, cv and open by reference, so no request may still be waiting in
  // it when the test body ends.
  bpds->RemoveProfileLock.Handle([&](const tessaro::testing::RecordedRequest &) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
    return Json(200, EnvelopeJson(200));
  });
  auto [ctx, cancel] = WithCancel(Background());
  svc->OnAuthenticationSuccess(ctx);  // returns while the first release hangs
  // The count stays at 1 while the first reply is held back, as the locks are released one after
  // the other. Waiting for it makes sure that cancel() falls inside a running release.
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return Releases() == 1; }, 10s));
  cancel();
  // A second caller waits for the first and finds the work done.
  auto second = std::async(std::launch::async, [&] { return Impl().disasterRecoveryCheck(Background()); });
  {
    // open is set under the mutex that the waiting handler uses, so the change cannot slip in
    // between its check and its sleep and leave it waiting for good.
    std::lock_guard lock(mu);
    open = true;
  }
  cv.notify_all();
  EXPECT_FALSE(second.get());
  EXPECT_TRUE(tessaro::testing::Eventually([&] { return !FileExists(); }, 10s)) << "both locks were released";

  svc->OnAuthenticationSuccess(Background());
  svc.reset();
  // Two requests for two locks: neither the waiting second caller nor the later sign-in added any.
  EXPECT_EQ(Releases(), 2u);
}

// The first caller leaves while the cloud releases the first stale lock:
// the clean-up, which runs once per run, still releases every stale lock.
TEST_F(CleanupTest, AFirstCallerWhoLeavesLosesNoStaleLock) {
  auto [ctx, leave] = WithCancel(Background());
  // The caller's context is cancelled from inside the first reply, before the second lock is
  // handled. If the clean-up used that context directly, the second release could be dropped and
  // the count would stop at 1.
  bpds->RemoveProfileLock.Handle([leave = leave](const tessaro::testing::RecordedRequest &) {
    leave();
    return Json(200, EnvelopeJson(200));
  });
  EXPECT_FALSE(Impl().disasterRecoveryCheck(ctx));
  EXPECT_EQ(Releases(), 2u);
  EXPECT_FALSE(FileExists()) << "a stale line stays for the next run";
}

// ---- Cores, gates, counter and window
// -----------------------------------------------

class CoresTest : public FrameTest {
 protected:
  void OfferCores(std::string_view list) {
    bcs->GetAvailableCores.Reply(Json(200, EnvelopeJson(200, "", "", Sprintf(R"({"core_versions":%s})", list))));
  }
  // Builds the JSON list for the given majors, in the given order. The comma depends on the
  // length: out is just "[" (size 1) before the first entry and longer after it. {91, 89} gives
  // two entries with full versions "91.0.1" and "89.0.1".
  static std::string Versions(std::initializer_list<int> majors) {
    std::string out = "[";
    for (int m : majors)
      out += Sprintf(R"(%s{"major_version":%d,"full_versions":["%d.0.1"]})", out.size() > 1 ? "," : "", m, m);
    return out + "]";
  }
};

TEST_F(CoresTest, TheCatalogueKeepsReplyOrderAndTheLastEntryOfARepeatedType) {
  OfferCores(Sprintf(R"([{"browser_type":"verdin","versions":%s},{"browser_type":"tarsier","versions":%s},)"
                     R"({"browser_type":"tarsier","versions":%s}])",
                     Versions({134, 130, 132}), Versions({90}), Versions({91, 89})));
  const auto catalogue = svc->AvailableCores(Background(), std::string(kWorkspace));
  // The majors stay as sent, 134, 130, 132, and are not sorted. The second tarsier entry replaces
  // the first, so 90 is gone and is not merged with 91 and 89.
  EXPECT_EQ(catalogue, (CoreCatalogue{{"verdin", {134, 130, 132}}, {"tarsier", {91, 89}}}));

  // The download asks for the highest major, with no minor, and answers the
  // registry's error as it is.
  const Error started = NewError("core download started");
  cores->coreInRoutine = Fail(started);
  auto got = svc->DownloadLatestCore(Background(), std::string(kWorkspace), "verdin");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), started);
  EXPECT_EQ(cores->CoreCalls(),
            (std::vector<testing::RecordingCores::CoreCall>{{std::string(kWorkspace), "verdin", 134, std::nullopt}}));
  cores->coreInRoutine = std::string("/deps/tarsier_91");
  EXPECT_TRUE(svc->DownloadLatestCore(Background(), std::string(kWorkspace), "tarsier"));
}

TEST_F(CoresTest, AFailedListIsAnEmptyCatalogueAndNothingToDownload) {
  bcs->GetAvailableCores.Reply(Json(500, EnvelopeJson(500, "BCS_DOWN", "down")));
  Logged().Clear();
  EXPECT_TRUE(svc->AvailableCores(Background(), std::string(kWorkspace)).empty());
  EXPECT_THAT(Logged().Text(), HasSubstr("error downloading available cores: "));
  EXPECT_FALSE(svc->DownloadLatestCore(Background(), std::string(kWorkspace), "verdin"));

  // Two different empty cases follow: verdin is listed but has no versions, while tarsier is not
  // listed at all. Both have to fail before a highest major is looked for.
  OfferCores(Sprintf(R"([{"browser_type":"verdin","versions":[]}])"));
  EXPECT_FALSE(svc->DownloadLatestCore(Background(), std::string(kWorkspace), "verdin"));
  EXPECT_FALSE(svc->DownloadLatestCore(Background(), std::string(kWorkspace), "tarsier"));
  EXPECT_TRUE(cores->CoreCalls().empty()) << "the registry is never asked";
}

TEST_F(CoresTest, TheLatestCoreIsTheOneEntryTheCloudNames) {
  struct Case {
    std::string name;
    tessaro::testing::Answer reply;
    std::optional<int64_t> want;
    std::string error;
  };
  // The reply is judged by its number of entries, not by its key: the call asks for verdin, and
  // {"tarsier":121} still gives 121. Two entries fail even though one of them is the requested
  // type, and an empty object has its own message.
  const Case cases[] = {
      {"one entry, whatever its key", Json(200, EnvelopeJson(200, "", "", R"({"tarsier":121})")), 121, ""},
      {"two entries", Json(200, EnvelopeJson(200, "", "", R"({"verdin":121,"tarsier":7})")), std::nullopt,
       "error resolving latest core, more than 1 cores returned"},
      {"none", Json(200, EnvelopeJson(200, "", "", "{}")), std::nullopt,
       "error resolving latest core, no cores were returned by backend"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bcs->GetLatestCore.Reply(c.reply);
    auto got = svc->GetLatestCore(Background(), std::string(kWorkspace), "verdin");
    if (c.want) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
  auto asked = cloud.Requests("GET", "/gw/bcs/core/latest");
  ASSERT_FALSE(asked.empty());
  EXPECT_THAT(asked[0].Query(), HasSubstr("verdin"));
  // The platform is part of the query, so this expectation holds only where the service runs as
  // linux_amd64.
  EXPECT_THAT(asked[0].Query(), HasSubstr("linux_amd64"));

  bcs->GetLatestCore.Reply(Json(500, EnvelopeJson(500, "BCS_DOWN", "down")));
  // The same failing call is made straight at the gateway to get the error to compare with. The
  // log is cleared after it, so the text found later comes from the service's call.
  auto direct = gw->GetLatestCores(Background(), kWorkspace, "verdin", "linux_amd64");
  ASSERT_FALSE(direct);
  Logged().Clear();
  auto failed = svc->GetLatestCore(Background(), std::string(kWorkspace), "verdin");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), direct.error()) << "the gateway's error as it is";
  EXPECT_THAT(Logged().Text(), HasSubstr("error fetching latest cores: "));
}

TEST_F(CoresTest, ForwardersAnswerWhatTheirCalleeAnswers) {
  EXPECT_EQ(svc->LoadedCores("verdin"), cores->local);
  EXPECT_TRUE(svc->LoadedCores("tarsier").empty());

  auto path = svc->DownloadCore(Background(), std::string(kWorkspace), "verdin", 134, 2);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, "/deps/verdin_134");
  // The minor 2 has to arrive as given, where the download of the latest core passes nullopt.
  EXPECT_EQ(cores->CoreCalls().back(), (testing::RecordingCores::CoreCall{std::string(kWorkspace), "verdin", 134, 2}));

  const Error missing = NewError("no such core");
  cores->deleted = Fail(missing);
  auto deleted = svc->DeleteCore("tarsier", 90);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), missing);
  EXPECT_EQ(cores->Deletes(), (std::vector<std::pair<std::string, int>>{{"tarsier", 90}}));

  svc->SetUseTestAdapter();
  EXPECT_TRUE(cores->TestAdapter());

  auto gates = svc->IsFeatureEnabled(Background(), std::string(kWorkspace), {"cookies_v2", "phones"});
  ASSERT_TRUE(gates) << gates.error().Text();
  EXPECT_EQ(*gates, (std::map<std::string, bool>{{"cookies_v2", true}, {"phones", true}}));

  auto restrictions = svc->GetWorkspaceRestrictions(Background(), std::string(kWorkspace));
  auto viaGateway = gw->GetWorkspaceRestriction(Background(), kWorkspace);
  ASSERT_TRUE(restrictions) << restrictions.error().Text();
  ASSERT_TRUE(viaGateway);
  // Compared as JSON text, so a difference in any marshalled field shows.
  EXPECT_EQ(*json::Marshal(*restrictions), *json::Marshal(*viaGateway));

  account->GetWorkspaceRestrictions.Reply(Json(403, EnvelopeJson(403, "WORKSPACE_FORBIDDEN", "no")));
  auto refused = svc->GetWorkspaceRestrictions(Background(), std::string(kWorkspace));
  ASSERT_FALSE(refused);
  // The two errors come from separate requests, so only their codes are compared.
  EXPECT_EQ(ErrorCode(refused.error()), ErrorCode(gw->GetWorkspaceRestriction(Background(), kWorkspace).error()));
}

TEST_F(CoresTest, TheCounterCountsRunningProfilesTheSupervisorKnows) {
  Known(kProfile, /*isLocal=*/true);
  Known(kOther, /*isLocal=*/true, /*isQuick=*/true);
  const std::string stoppedCloud = "4b5c6d7e-8f90-4a1b-8c2d-3e4f5a6b7c8d";
  Known(stoppedCloud);
  // Three profiles run, but kThird was not made known, and stoppedCloud is known without running.
  // Neither may be counted.
  for (auto id : {kProfile, kOther, kThird}) status->OnBrowserRunning(std::string(id), "9222", {});
  Logged().Clear();

  const auto counter = svc->GetCounterInfo();
  EXPECT_EQ(counter.Cloud, 0);
  // kOther is local and quick but counts only as quick, so Local is 1 for kProfile alone. Cloud
  // stays 0 because the one known cloud profile is stopped.
  EXPECT_EQ(counter.Local, 1);
  EXPECT_EQ(counter.Quick, 1);
  // An unknown running profile is logged and skipped; it does not spoil the count of the others.
  EXPECT_THAT(Logged().Text(), HasSubstr(Sprintf("GetCounterInfo error profile %s is unknown", kThird)));

  auto meta = svc->GetProfileMeta(std::string(kOther));
  ASSERT_TRUE(meta) << meta.error().Text();
  EXPECT_TRUE(meta->IsQuick);
}

TEST_F(CoresTest, AWindowModeForAStoppedProfileIsRefusedWithoutAWindowCall) {
  Known(kProfile);
  auto got = svc->ActivateWindowMode(Background(), std::string(kProfile), "maximized");
  ASSERT_FALSE(got);
  // The profile is known but was not marked as running, and this gives its own error, which
  // HandleError turns into a 409 rather than a general failure.
  EXPECT_EQ(got.error(), ErrProfileNotRunning);
  EXPECT_EQ(HandleError(got.error()).Code, "PROFILE_IS_NOT_RUNNING");
  EXPECT_EQ(HandleError(got.error()).HTTPStatus, 409);
  EXPECT_FALSE(svc->ActivateWindowMode(Background(), std::string(kThird), "maximized")) << "no record at all";

  const auto calls = tessaro::testing::ReadFakeAdapterCalls(fakeCore);
  // Without this the loop below would pass on an empty list. It shows that the adapter was reached
  // and that the window call was held back after the running check.
  EXPECT_FALSE(calls.empty()) << "the adapter was asked whether the browser runs";
  for (const auto &call : calls) EXPECT_THAT(call.method, Not(HasSubstr("Window")));
}

}  // namespace
}  // namespace tessaro::launcher::service

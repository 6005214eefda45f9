/*
 * Drives the profile, export, import and extension-warning trackers through their transitions and
 * checks both the stored records and the JSON frames a push would send. In the fixture tests a
 * status call changes a record or queues a change, Push runs the producer over that queue, and
 * Take hands back the marshalled frames and empties the list. Time comes from a hand-moved clock,
 * so timestamps are compared to the exact millisecond. The order of calls within a test matters,
 * because a push consumes pending profile changes and a stop depends on the record left by the
 * calls before it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

#include "common/format.h"
#include "launcher/internal/browser/status/changes.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/browser/status/registries.h"

namespace tessaro::launcher::status {
namespace {

// The fixture's lookup knows both ids: kP as a regular profile and kQ as a quick one, which is why
// frames for kQ carry IsQuick true.
constexpr const char* kP = "0b9a3f4e-8a4c-4d1e-9f43-3f7f9b1b2c11";
constexpr const char* kQ = "5d2f1c7a-1b2e-4c3d-8e9f-0a1b2c3d4e5f";
// Not a UUID, so it is treated as a browser core key in the same store that holds the profiles.
constexpr const char* kCore = "verdin_120";

// Script executor whose answers the test sets by hand. An id without an entry gives nullopt, which
// status code must tell apart from a script in some known state.
class FakeScripts final : public ScriptExecutor {
 public:
  std::optional<std::string> ScriptState(const std::string& id) override {
    std::lock_guard lock(mu);
    auto it = states.find(id);
    if (it == states.end()) return std::nullopt;
    return it->second;
  }
  // Overwrites an earlier word for the same id, so a test can move one script from state to state.
  void Set(const std::string& id, std::string word) {
    std::lock_guard lock(mu);
    states[id] = std::move(word);
  }
  // Makes the executor answer nullopt for the id again; forgetting an id that was not set does
  // nothing.
  void Forget(const std::string& id) {
    std::lock_guard lock(mu);
    states.erase(id);
  }

 private:
  std::mutex mu;
  std::map<std::string, std::string> states;
};

// Stands in for the WebSocket hub: runs each producer under one lock and
// keeps the frames it would send.
class CapturingPusher final : public Pusher {
 public:
  // The producer runs while mu_ is held, so it must not call Send or Take on this pusher: the
  // mutex is not recursive. A producer that returns no set leaves no frame, which is how tests see
  // that nothing was pushed. A marshalling error is stored as a frame, so it shows up in the
  // comparison instead of vanishing.
  void Send(const ChangeSetProducer& producer) override {
    std::lock_guard lock(mu_);
    auto set = producer();
    if (!set) return;
    auto text = MarshalChanges(*set);
    frames.push_back(text ? *text : "marshal failed: " + text.error().Text());
  }
  // Empties the list as it returns it, so a second Take in a test sees just the frames sent since
  // the first.
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(frames, {});
  }
  std::vector<std::string> frames;

 private:
  std::mutex mu_;
};

// Builds the whole expected message as text, so field order and null against [] count. Cores is an
// empty array because the profile producer adds no cores; Extensions stays null unless a test
// passes warnings.
std::string Frame(const std::string& profiles, const std::string& extensions = "null") {
  return R"({"Profiles":[)" + profiles + R"(],"Cores":[],"Exports":null,"Imports":null,"Extensions":)" + extensions +
         "}";
}

// An empty code leaves the error_code key out altogether, as the expected JSON does for changes
// without an error. Arguments are inserted unescaped, so they must not need JSON escaping.
std::string Entry(const std::string& id, bool quick, const std::string& word, const std::string& message,
                  const std::string& code = "") {
  std::string e = Sprintf(R"({"ProfileID":"%s","IsQuick":%t,"Status":"%s","Message":"%s")", id, quick, word, message);
  if (!code.empty()) e += Sprintf(R"(,"error_code":"%s")", code);
  return e + "}";
}

// A record with only its word and timestamp set.
ProfileDynamicState Only(const char* word, int64_t timestamp) {
  // Fields not set here keep their defaults, so comparing a record with this one also proves that
  // no message, port, code or launch data is left in it.
  ProfileDynamicState s;
  s.Status = word;
  s.Timestamp = timestamp;
  return s;
}

// Common setup: one status store on a manual clock and fake scripts, and a pusher that captures
// frames. gtest builds a new fixture for each test, so no records or pending changes carry over.
class StatusTest : public ::testing::Test {
 protected:
  // The supervisor's push: the profile producer with its quick lookup.
  void Push() {
    // The producer is a callback, so the pending changes are collected inside Send, under the
    // pusher's lock, and not before it.
    pusher.Send([&] { return ProfileChangeSet(*status, quickLookup); });
  }

  // The 123 ms tail shows whether timestamps keep their milliseconds. The clock and scripts are
  // declared before status because its initialiser uses them, and members are built in declaration
  // order.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Time::FromUnixMilli(1'700'000'000'123));
  std::shared_ptr<FakeScripts> scripts = std::make_shared<FakeScripts>();
  std::shared_ptr<ProfileStatus> status = NewProfileStatus(scripts, clock);
  CapturingPusher pusher;
  std::map<std::string, bool> known = {{kP, false}, {kQ, true}};
  // An unknown id is an error, not false: the producer must drop such a profile instead of
  // reporting it as a regular one. The lambda reads known through this at call time, so a test
  // could still alter the map.
  QuickProfileLookup quickLookup = [this](const std::string& id) -> Result<bool> {
    auto it = known.find(id);
    if (it == known.end()) return Fail(Errorf("profile %s is unknown", id));
    return it->second;
  };
  // Port is unset here; tests that need one copy this value and fill it in. Since a stop is given
  // this same data, a stopped record ends up without a port.
  AdditionalStatusData launch{
      .LaunchedBy = "user-1", .LaunchedOn = "", .LaunchedAt = Time::FromUnix(1'700'000'000), .Port = std::nullopt};
};

// The supervisor's road: adapter start, browser start, running with the
// port as message, then the browser found gone.
TEST_F(StatusTest, RegularStartAndStopPushExactlyTheseChangeSets) {
  // The same transition is reported twice on purpose: the second call queues a change again, so
  // two equal frames are expected, not one.
  status->OnStartBrowser(kP, launch);  // StartAdapter
  Push();
  status->OnStartBrowser(kP, launch);  // Start
  Push();
  auto running = launch;
  running.Port = 9222;
  status->OnBrowserRunning(kP, "9222", running);
  Push();
  EXPECT_TRUE(status->IsRunning(kP));
  EXPECT_EQ(status->GetRunningProfiles(), std::vector<std::string>{kP});
  // Moves the clock from ...000'123 to ...005'123 ms, so the timestamp checked below can only come
  // from the stop.
  clock->Advance(std::chrono::seconds(5));
  status->OnStopBrowser(kP, launch);
  Push();

  EXPECT_EQ(pusher.Take(), (std::vector<std::string>{
                               Frame(Entry(kP, false, "start_browser", "")),
                               Frame(Entry(kP, false, "start_browser", "")),
                               Frame(Entry(kP, false, "browser_running", "9222")),
                               Frame(Entry(kP, false, "stopped", "9222")),
                           }));
  // The record stays, stopped, with the port text and the stop's launch data.
  auto s = status->GetStatus(kP);
  // A stop keeps a record that has a message and changes its status. Here "9222" survives from the
  // running state, while Port is cleared by the stop's launch data.
  EXPECT_EQ(s.Status, "stopped");
  EXPECT_EQ(s.Message, "9222");
  EXPECT_EQ(s.LastLaunchedBy, "user-1");
  EXPECT_EQ(s.LastLaunchedAt, launch.LaunchedAt);
  EXPECT_EQ(s.Timestamp, 1'700'000'005'123);
  EXPECT_FALSE(s.Port);
  EXPECT_FALSE(status->IsRunning(kP));
  // Each push took its change out of the queue, so nothing is pending after the last one.
  EXPECT_TRUE(status->GetChanges().empty());
}

// A script start leaves the message empty, so the stop removes the record instead of keeping it.
// The stop frame is still sent: with no record left, the producer reports the default "stopped"
// with an empty message.
TEST_F(StatusTest, ScriptStartedProfileLosesItsRecordAndPushesOneStop) {
  status->OnStartScript(kQ, "/scripts/a.js", 9333, launch);
  Push();
  status->OnStopBrowser(kQ, launch);
  Push();
  EXPECT_EQ(pusher.Take(), (std::vector<std::string>{
                               Frame(Entry(kQ, true, "browser_running", "")),
                               Frame(Entry(kQ, true, "stopped", "")),
                           }));
  EXPECT_FALSE(status->IsRunning(kQ));
  EXPECT_TRUE(status->GetStatuses().empty());
  EXPECT_TRUE(status->GetRunningProfiles().empty());
}

// Three pushes give two frames. The error has already been pushed when the stop comes, and
// stopping a failed start queues no change of its own, so the last push has nothing to send. The
// record still turns to "stopped" and keeps the error text for later queries.
TEST_F(StatusTest, FailedStartKeepsItsMessageAfterTheStop) {
  status->OnStartBrowser(kP, launch);
  Push();
  status->OnStartBrowserError(kP, "STARTING_PROFILE_ERROR", "adapter said no");
  Push();
  status->OnStopBrowser(kP, launch);
  Push();
  EXPECT_EQ(pusher.Take(),
            (std::vector<std::string>{
                Frame(Entry(kP, false, "start_browser", "")),
                Frame(Entry(kP, false, "start_browser_error", "adapter said no", "STARTING_PROFILE_ERROR")),
            }));
  auto s = status->GetStatus(kP);
  EXPECT_EQ(s.Status, "stopped");
  EXPECT_EQ(s.Message, "adapter said no");
  EXPECT_EQ(s.LastLaunchedBy, "user-1");
}

// No push happens between the error and the stop, so the error's change is still pending. The
// empty message makes the stop remove the record; the push then combines the default "stopped"
// status with the code of the pending change.
TEST_F(StatusTest, StopOverAPendingErrorWithoutMessageCarriesItsCode) {
  status->OnStartBrowserError(kP, "STARTING_PROFILE_ERROR", "");
  status->OnStopBrowser(kP, launch);
  Push();
  EXPECT_EQ(pusher.Take(),
            (std::vector<std::string>{Frame(Entry(kP, false, "stopped", "", "STARTING_PROFILE_ERROR"))}));
  EXPECT_TRUE(status->GetStatuses().empty());
}

TEST_F(StatusTest, ProducerSendsCurrentStatusWithThePendingCode) {
  // Queues a change with PROXY_CHECK_FAILED and stores "no route" in the record. There is one
  // pending change per key, so only the later code reaches the frame.
  status->OnValidateProxyError(kP, "PROXY_CHECK_FAILED", "no route");
  // The warning replaces the pending change: the entry carries its code
  // with the status and message of push time.
  status->OnProfileWarning(kP, "SYNC_UPLOAD_FAILED");
  Push();
  EXPECT_EQ(
      pusher.Take(),
      (std::vector<std::string>{Frame(Entry(kP, false, "validate_proxy_error", "no route", "SYNC_UPLOAD_FAILED"))}));
}

// A push of profiles also tidies the queue: changes of finished cores and of profiles the lookup
// rejects are removed, while a core still downloading is left alone.
TEST_F(StatusTest, ProducerLeavesCoresAndDropsUnknownProfiles) {
  const std::string stranger = "11111111-2222-4333-8444-555555555555";
  status->OnDownloadBrowserCore(kCore, 0.5);
  status->OnDownloadBrowserCoreFinished("tarsier_115");
  status->OnDownloadBrowserProfileMetadata(stranger);
  Push();
  EXPECT_TRUE(pusher.Take().empty());  // no profile entry: nothing pushed
  auto left = status->GetChanges();
  // Three keys were queued; tarsier_115 is gone as finished and the stranger as unknown, which
  // leaves kCore.
  EXPECT_EQ(left.size(), 1u);  // the unfinished core stays for the core producer
  EXPECT_TRUE(left.count(kCore));

  // Once finished, the core is dropped by the next profile push, so it does not stay in the queue
  // for good.
  status->OnDownloadBrowserCoreFinished(kCore);
  Push();
  EXPECT_TRUE(status->GetChanges().empty());
}

TEST_F(StatusTest, ProfileKeysAreReadAsUuids) {
  // Four spellings of one UUID are accepted: plain with hyphens, in braces, with the urn:uuid:
  // prefix, and 32 hex digits without hyphens. Narrowing this would make some profile keys look
  // like cores.
  for (std::string_view key : {"0b9a3f4e-8a4c-4d1e-9f43-3f7f9b1b2c11", "{0b9a3f4e-8a4c-4d1e-9f43-3f7f9b1b2c11}",
                               "urn:uuid:0b9a3f4e-8a4c-4d1e-9f43-3f7f9b1b2c11", "0b9a3f4e8a4c4d1e9f433f7f9b1b2c11"}) {
    EXPECT_TRUE(IsProfileKey(key)) << key;
  }
  // Core names and the empty string must be refused, since the answer decides whether a key is
  // handled as a profile.
  for (std::string_view key : {"verdin_120", "tarsier_115.0", "", "quickprofiles"})
    EXPECT_FALSE(IsProfileKey(key)) << key;
}

// Warnings are passed to the producer as an optional third argument. They are state, not queued
// changes, so a push does not use them up.
TEST_F(StatusTest, WarningsTravelWithTheServiceProducer) {
  auto warnings = NewExtensionWarnings(clock);
  warnings->OnSkipped(kQ, {ExtensionSkip{"abc", "Ad <Blocker>", "EXTENSION_NOT_FOUND", "gone"}});
  pusher.Send([&] { return ProfileChangeSet(*status, quickLookup, warnings.get()); });
  const std::string ext =
      R"([{"profile_id":"5d2f1c7a-1b2e-4c3d-8e9f-0a1b2c3d4e5f","timestamp":1700000000123,"skipped":[{"id":"abc","name":"Ad \u003cBlocker\u003e","error_code":"EXTENSION_NOT_FOUND","message":"gone"}]}])";
  // No profile change is pending, yet a frame is sent: warnings alone are enough, with an empty
  // Profiles list.
  EXPECT_EQ(pusher.Take(), (std::vector<std::string>{Frame("", ext)}));
  // Repeated with every push of the service until cleared.
  status->OnValidateProxy(kP);
  pusher.Send([&] { return ProfileChangeSet(*status, quickLookup, warnings.get()); });
  EXPECT_EQ(pusher.Take(), (std::vector<std::string>{Frame(Entry(kP, false, "validate_proxy", ""), ext)}));
  warnings->Clear(kQ);
  pusher.Send([&] { return ProfileChangeSet(*status, quickLookup, warnings.get()); });
  // With the warning cleared and the kP change consumed by the push before, the producer has
  // nothing to report and returns no set.
  EXPECT_TRUE(pusher.Take().empty());
}

// A query for a key without a record does not fail: it answers "stopped" stamped with the clock's
// current time.
TEST_F(StatusTest, UnknownKeyAnswersTheDefaultRecordOfNow) {
  auto s = status->GetStatus(kP);
  EXPECT_EQ(s, Only("stopped", 1'700'000'000'123));

  // Scripts the executor knows show their word, mapped, without a path.
  const std::pair<const char*, const char*> words[] = {
      {"failed", "error"}, {"running", "running"}, {"finished", "finished"}, {"paused", "stopped"}};
  // "failed" is shown as "error", and a word outside the known ones, here "paused", is shown as
  // "stopped". The path is known only from OnStartScript, which was not called, so it stays unset.
  for (auto [state, shown] : words) {
    scripts->Set(kP, state);
    auto d = status->GetStatus(kP);
    ASSERT_TRUE(d.ScriptData) << state;
    EXPECT_EQ(d.ScriptData->ScriptStatusValue, shown);
    EXPECT_FALSE(d.ScriptData->Path);
  }
}

// The word shown is looked up at query time: after the executor says "failed" the record reads
// "error", with no status call in between, while path and port still come from the stored record.
TEST_F(StatusTest, ScriptWordsFollowTheExecutor) {
  status->OnStartScript(kP, "/scripts/a.js", 9333, launch);
  EXPECT_TRUE(status->IsRunning(kP));
  scripts->Set(kP, "failed");
  auto s = status->GetStatus(kP);
  EXPECT_EQ(s.ScriptData->ScriptStatusValue, "error");
  EXPECT_EQ(s.ScriptData->Path, "/scripts/a.js");
  EXPECT_EQ(s.Port, 9333);

  scripts->Forget(kP);
  // When the executor no longer knows the script the two queries differ: the single lookup falls
  // back to the word stored at the start, whereas the listing shows "stopped". Callers of either
  // may rely on its answer.
  EXPECT_EQ(status->GetStatus(kP).ScriptData->ScriptStatusValue, "running");      // the stored word
  EXPECT_EQ(status->GetStatuses()[kP].ScriptData->ScriptStatusValue, "stopped");  // the listing's
}

// Whoever keeps what the records gave may reuse it while the generation
// stays: every change of a stored record moves it, nothing else does, and
// the records themselves are handed out shared, not copied.
TEST_F(StatusTest, TheGenerationMovesWithEveryChangeOfTheRecords) {
  // One action and whether it must move the generation.
  struct Step {
    const char* name;
    std::function<void()> act;
    bool changes;
  };
  // The steps build on each other and cannot be reordered freely: the first stop keeps its record
  // because "9222" was stored just before, and the last one removes a record that the script start
  // created. A warning and a cleanup touch only the queue, and a script's word lives in the
  // executor, so these leave the generation alone.
  const Step steps[] = {
      {"a start", [&] { status->OnStartBrowser(kP, launch); }, true},
      {"queries",
       [&] {
         (void)status->GetStatus(kP);
         (void)status->GetStatuses();
         (void)status->GetChanges();
         (void)status->IsRunning(kQ);
       },
       false},
      {"a warning", [&] { status->OnProfileWarning(kP, "SYNC_UPLOAD_FAILED"); }, false},
      {"running", [&] { status->OnBrowserRunning(kP, "9222", launch); }, true},
      {"a stop that keeps the message", [&] { status->OnStopBrowser(kP, launch); }, true},
      {"changes dropped", [&] { status->CleanupChanges(); }, false},
      {"a core's progress", [&] { (void)status->OnDownloadBrowserCore(kCore, 0.5); }, true},
      {"a script start", [&] { status->OnStartScript(kQ, "/scripts/a.js", 9333, launch); }, true},
      {"a script's word", [&] { scripts->Set(kQ, "finished"); }, false},
      {"a stop that removes the record", [&] { status->OnStopBrowser(kQ, launch); }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const uint64_t before = status->Generation();
    const auto kept = status->GetStatusSnapshots();
    // Time moves before each action, so a record rewritten with otherwise equal content would
    // still differ in its timestamp.
    clock->Advance(std::chrono::milliseconds(1));
    step.act();
    // Only inequality is tested, so the counter may move by more than one for a single action.
    EXPECT_EQ(status->Generation() != before, step.changes);
    if (!step.changes) {
      EXPECT_EQ(status->GetStatusSnapshots(), kept) << "the very same records";
    }
  }
}

TEST_F(StatusTest, ProfileWarningQueuesWithoutTouchingTheRecord) {
  status->OnDownloadBrowserProfileData(kP, 0.25);
  // Empties the queue of the download's own change, so the pending entry read below can only come
  // from the warning.
  status->CleanupChanges();
  auto before = status->GetStatus(kP);
  clock->Advance(std::chrono::milliseconds(40));
  status->OnProfileWarning(kP, "SYNC_UPLOAD_FAILED");
  EXPECT_EQ(status->GetStatus(kP), before);
  // The pending change is a copy of the record with the code added and the time of the warning, 40
  // ms after the record's own. Status and progress are carried over unchanged.
  auto pending = status->GetChanges().at(kP);
  EXPECT_EQ(pending.Status, "download_browser_profile_data");
  EXPECT_EQ(pending.ErrorCode, "SYNC_UPLOAD_FAILED");
  EXPECT_EQ(pending.Timestamp, before.Timestamp + 40);
  EXPECT_EQ(pending.DownloadProgress, (api::DownloadProgress{0, 0.25}));
}

// Each transition writes a fresh record instead of editing the old one, so nothing from an earlier
// state can linger.
TEST_F(StatusTest, TransitionsSetOnlyTheirFields) {
  status->OnBrowserRunning(kP, "9222",
                           {.LaunchedBy = "u", .LaunchedOn = "m", .LaunchedAt = std::nullopt, .Port = 9222});
  status->OnValidateProxy(kP);  // replaces the whole record
  auto s = status->GetStatus(kP);
  // The message, port and launch data of the running state are gone, which Only proves by its
  // default fields.
  EXPECT_EQ(s, Only("validate_proxy", 1'700'000'000'123));

  status->OnDownloadBrowserProfileMetaError(kP, "META_FAILED");
  EXPECT_EQ(status->GetStatus(kP).ErrorCode, "META_FAILED");
  EXPECT_EQ(status->GetStatus(kP).Status, "download_meta_error");
  status->OnDownloadBrowserProfileDataError(kP, "DATA_FAILED");
  EXPECT_EQ(status->GetStatus(kP).Status, "download_data_error");
  status->OnDownloadBrowserCoreError(kCore, "CORE_FAILED");
  EXPECT_EQ(status->GetStatus(kCore).Status, "download_core_error");
  // A failed core has a record but does not count as finished; only the finished transition makes
  // this true.
  EXPECT_FALSE(status->IsDownloadBrowserCoreFinished(kCore));
  status->OnDownloadBrowserCoreFinished(kCore);
  EXPECT_TRUE(status->IsDownloadBrowserCoreFinished(kCore));
}

// Progress bar that counts the bytes reported to it and can be told to fail.
class FailingBar final : public ProgressBar {
 public:
  // Counts n even when it then fails, so a test can tell that the bar was reached.
  Error Add(int64_t n) override {
    added += n;
    return fail ? NewError("terminal gone") : Error();
  }
  int64_t added = 0;
  bool fail = false;
};

TEST_F(StatusTest, DownloadSinkReportsTheFractionWritten) {
  auto sink = status->OnDownloadBrowserCore(kCore, 0);
  // The sink holds the very same status object, so its writes update the records the test queries.
  EXPECT_EQ(sink->Status.get(), status.get());
  // A total of zero or below means no usable size: the fraction stays 0 and no division takes
  // place. The bytes are still counted, 4 in each round.
  for (int64_t total : {0, -1}) {
    sink->SetTotalBytes(total);
    ASSERT_TRUE(sink->Write("abcd"));
    EXPECT_EQ(status->GetStatus(kCore).DownloadProgress->BrowserCorePercent, 0) << total;
  }
  sink->SetTotalBytes(1000);
  // 248 bytes on top of the 8 from the loop make 256 of 1000, hence a fraction of 0.256 despite
  // the field's name.
  ASSERT_TRUE(sink->Write(std::string(248, 'x')));
  EXPECT_EQ(sink->GetWrittenBytes(), 256);
  EXPECT_DOUBLE_EQ(status->GetStatus(kCore).DownloadProgress->BrowserCorePercent, 0.256);

  auto bar = std::make_shared<FailingBar>();
  sink->ProgressBar = bar;
  ASSERT_TRUE(sink->Write("xx"));
  EXPECT_EQ(bar->added, 0);  // only with the terminal bar switched on
  sink->SetTerminalProgressBar(true);
  bar->fail = true;
  // An error from the bar becomes the result of Write, so a broken bar fails the write. The count
  // of 3 shows that the earlier "xx" was not reported late.
  auto r = sink->Write("xyz");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "terminal gone");
  EXPECT_EQ(bar->added, 3);
}

// Each transfer is stored under its own id and also under the id it concerns: the profile for
// exports, the export for imports. The second key holds whichever transition came last.
TEST(ExportImportStatus, RecordsUnderBothKeys) {
  auto clock = std::make_shared<ManualClock>(Time::FromUnixMilli(5000));
  auto exports = NewExportProfileStatus(clock);
  // An unknown id gives an empty record, not an error.
  EXPECT_EQ(exports->GetStatus("e1"), api::ProfileExportStatus{});
  EXPECT_TRUE(exports->GetStatuses().empty());

  exports->OnStart("e1", "p1");
  clock->Advance(std::chrono::milliseconds(1));
  exports->OnStart("e2", "p1");
  clock->Advance(std::chrono::milliseconds(1));
  auto failed = exports->OnFailed("e1", "p1", "disk full");
  // The clock moved 1 ms twice from 5000, so the failure is stamped 5002.
  EXPECT_EQ(failed, (api::ProfileExportStatus{"e1", "", "disk full", "p1", "failed", 5002}));
  EXPECT_EQ(exports->GetStatusByProfileID("p1"), failed);  // the last transition, of either export
  exports->OnDone("e2", "p1", "/exports/e2.zip");
  EXPECT_EQ(exports->GetStatusByProfileID("p1").ExportId, "e2");
  EXPECT_EQ(exports->GetStatus("e2").Message, "");
  EXPECT_EQ(exports->GetStatuses().size(), 2u);

  auto imports = NewImportProfileStatus(clock);
  auto running = imports->OnStart("i1", "e1", "/tmp/up/a.zip");
  auto done = imports->OnDone("i2", "e1", "", "/tmp/up/b.zip", "/tmp/x", "ok");
  // i1 and i2 share the export e1, so the lookup gives i2, whose transition was the later one.
  EXPECT_EQ(imports->GetStatusByExportID("e1"), done);
  // Optional fields that are unset are left out of the JSON: a running import has no
  // extracted_path or new_profile_id. A finished one writes new_profile_id even when it was passed
  // as an empty string.
  EXPECT_EQ(
      *json::Marshal(running),
      R"({"export_id":"e1","import_id":"i1","import_path":"/tmp/up/a.zip","message":"","status":"running","timestamp":5002})");
  EXPECT_EQ(
      *json::Marshal(done),
      R"({"export_id":"e1","extracted_path":"/tmp/x","import_id":"i2","import_path":"/tmp/up/b.zip","message":"ok","new_profile_id":"","status":"done","timestamp":5002})");
  EXPECT_FALSE(imports->OnFailed("i1", "e1", "/tmp/up/a.zip", "bad archive").NewProfileId);
}

// The check-and-start refuses only while the concerned id's last record is
// "running"; a refusal stores nothing.
TEST(ExportImportStatus, StartUnlessRunningRefusesOnlyARunningTransfer) {
  auto exports = NewExportProfileStatus(std::make_shared<ManualClock>(Time::FromUnixMilli(5000)));
  auto first = exports->StartUnlessRunning("e1", "p1");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, exports->GetStatus("e1"));
  EXPECT_EQ(first->Status, "running");
  // The check goes by profile, not by export id: e2 is new, but p1 still has e1 running.
  EXPECT_FALSE(exports->StartUnlessRunning("e2", "p1"));
  EXPECT_EQ(exports->GetStatus("e2"), api::ProfileExportStatus{});
  EXPECT_TRUE(exports->StartUnlessRunning("e3", "p2"));  // another profile
  // Failure and completion both end the running state, so the same profile may start again after
  // either.
  exports->OnFailed("e1", "p1", "disk full");
  EXPECT_TRUE(exports->StartUnlessRunning("e4", "p1"));
  exports->OnDone("e4", "p1", "/exports/e4.zip");
  EXPECT_TRUE(exports->StartUnlessRunning("e5", "p1"));

  auto imports = NewImportProfileStatus(std::make_shared<ManualClock>(Time::FromUnixMilli(5000)));
  auto running = imports->StartUnlessRunning("i1", "e1", "/tmp/a.zip");
  ASSERT_TRUE(running);
  EXPECT_EQ(running->ImportPath, "/tmp/a.zip");
  // For imports the concerned id is the export: i2 is refused because i1 is still running for e1.
  EXPECT_FALSE(imports->StartUnlessRunning("i2", "e1", "/tmp/b.zip"));
  EXPECT_EQ(imports->GetStatus("i2"), api::ProfileImportStatus{});
  imports->OnDone("i1", "e1", "p9", "/tmp/a.zip", "/tmp/x", "");
  EXPECT_TRUE(imports->StartUnlessRunning("i3", "e1", "/tmp/b.zip"));
}

TEST(ExtensionWarningsTest, LastListWinsAndClearIsQuiet) {
  auto clock = std::make_shared<ManualClock>(Time::FromUnixMilli(7000));
  auto w = NewExtensionWarnings(clock);
  // Clearing a profile that has no warnings is allowed and creates no entry.
  w->Clear("p");
  EXPECT_TRUE(w->GetStatuses().empty());
  w->OnSkipped("p", {ExtensionSkip{"a", "A", "X", "m"}});
  // A second report replaces the first list instead of adding to it, so one skip is left, not two.
  w->OnSkipped("p", {ExtensionSkip{"b", "B", "Y", "n"}});
  auto got = w->GetStatus("p");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->Skipped.size(), 1u);
  EXPECT_EQ(got->Skipped[0].ID, "b");
  EXPECT_EQ(w->GetStatuses().size(), 1u);
  w->Clear("p");
  EXPECT_FALSE(w->GetStatus("p"));
}

}  // namespace
}  // namespace tessaro::launcher::status

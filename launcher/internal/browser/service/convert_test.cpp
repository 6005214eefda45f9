// Storage conversion, quick profiles kept as local ones and the data sync
// for the profile export, against the fake cloud, the fake adapter, real
// folder markers and a scripted cloud data engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/format.h"
#include "launcher/internal/browser/service/data_ops_test_support.h"
#include "launcher/internal/browser/storage/sync/errors.h"
#include "launcher/internal/errors.h"

namespace tessaro::launcher::service {
namespace {

using tessaro::testing::EnvelopeJson;
using tessaro::testing::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::JsonValue;
using testing::kFolder;
using testing::kProfile;
using testing::kUser;
using testing::kWorkspace;
using testing::Logged;
using testing::Metadata;
using ::testing::Not;

// Runs the service's storage operations against scripted cloud answers and checks the traces they
// leave: requests, data transfers, folder markers, supervisor records, status and log. A test sets
// the metadata answer, the transfer result or a failing marker method, makes one call through the
// helpers, and reads the traces back. Where several cases share a test, the recorded requests are
// cleared between them so that counts belong to one case. Refusals are checked by what did not
// happen as much as by the error returned.
const std::string kID(kProfile);
const std::string kOther = "5b1f0f7e-2c5d-4c1a-9e0b-6f2d8a3b4c5d";
const std::string kUnknown = "0f0f0f0f-1111-4222-8333-444455556666";

class ConvertTest : public testing::DataOpsTest {
 protected:
  // Hands the word over unchecked, so a test can also send a direction that does not exist.
  Result<void> Convert(std::string action) {
    return svc->ConvertProfile(Background(), std::string(kUser), std::string(kWorkspace), kID, {std::move(action)});
  }
  Result<std::string> SyncToLocal() {
    return svc->SyncProfileDataToLocal(Background(), std::string(kUser), std::string(kWorkspace), kID);
  }
  Result<void> SaveQuick(const std::vector<std::string> &ids) {
    gen::launcherapi::QuickToLocalArray profiles;
    // Starts from an explicit empty list, so that a call without ids still carries a list with no
    // elements.
    profiles.Data = json::List<gen::launcherapi::QuickToLocal>::Empty();
    for (const auto &id : ids) profiles.Data.push_back({.ProfileId = id});
    return svc->SaveQuickToLocal(Background(), std::string(kWorkspace), profiles);
  }
  // The storage flag requests the profile manager received.
  std::vector<JsonValue> FlagChanges() {
    std::vector<JsonValue> out;
    // Parsed rather than kept as text, so comparisons do not depend on key order or spacing.
    for (const auto &r : cloud.Requests("POST", "/gw/profile/convert")) out.push_back(JsonValue::parse(r.body));
    return out;
  }
  std::vector<JsonValue> QuickStores() {
    std::vector<JsonValue> out;
    for (const auto &r : cloud.Requests("POST", "/gw/profile/quick/store")) out.push_back(JsonValue::parse(r.body));
    return out;
  }
  bool CloudSync() { return pds->IsCloudSync(kUser, kWorkspace, kID); }
  std::string FolderMarker(std::string_view id = kProfile) {
    auto got = pds->GetFolder(kUser, kWorkspace, id);
    // A read error comes back in angle brackets: it can't be taken for a folder id, and the failed
    // comparison prints the reason.
    return got ? *got : "<" + got.error().Text() + ">";
  }
  // A quick profile the supervisor runs the adapter for, with its folder.
  void KnownQuick(const std::string &id, std::string name) {
    ASSERT_TRUE(storage->Create(kUser, kWorkspace, id));
    Known(id, true, true);
    // The record that Known stored lacks the quick profile's details, so a copy is filled in and
    // written back.
    auto meta = bp->GetProfileMeta(id);
    ASSERT_TRUE(meta) << meta.error().Text();
    meta->Name = std::move(name);
    meta->FolderID = "quickprofiles";
    // Differs by profile so that mixed-up records are noticed: the id starting with "5b1f" gets
    // "fp-5b1f".
    meta->FpDB = "fp-" + id.substr(0, 4);
    meta->MetaDB = "meta";
    ASSERT_TRUE(bp->UpdateProfileMeta(id, *meta));
  }
  process::ProfileMeta Record(const std::string &id) {
    auto meta = bp->GetProfileMeta(id);
    EXPECT_TRUE(meta) << meta.error().Text();
    // After a failed lookup the caller gets an empty record, since a function with a return value
    // can't use ASSERT.
    return meta ? *meta : process::ProfileMeta{};
  }
};

// ---- Conversion ------------------------------------------------------------------------

TEST_F(ConvertTest, TheSameStorageIsRefusedBeforeAnyAdapter) {
  struct Case {
    std::string action;
    bool isLocal;
  };
  // Each direction is paired with metadata that already has the target storage.
  for (const Case &c : {Case{"toLocal", true}, Case{"toCloud", false}}) {
    SCOPED_TRACE(c.action);
    routes->Baked.Reply(Json(200, Metadata(c.isLocal)));
    auto got = Convert(c.action);
    ASSERT_FALSE(got);
    // Compared for equality and not with Is, as the refusal is expected to come back unwrapped.
    EXPECT_EQ(got.error(), ErrStorageTypeUnchanged);
    EXPECT_EQ(Code(got.error()), "OBJECT_STORAGE_TYPE_UNCHANGED");
  }
  EXPECT_THAT(cores->CoreCalls(), IsEmpty());
  EXPECT_THAT(tessaro::testing::ReadFakeAdapterCalls(fakeCore), IsEmpty());
  EXPECT_FALSE(HasStatus());
  EXPECT_THAT(FlagChanges(), IsEmpty());
}

TEST_F(ConvertTest, AnUnknownDirectionIsRefusedBeforeAnyCall) {
  auto got = Convert("sideways");
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrBadRequest)) << got.error().Text();
  // Zero requests shows that the word is checked before even the metadata is downloaded.
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

TEST_F(ConvertTest, ToLocalBringsTheDataDownAndSwitchesCloudSyncOff) {
  // Has to come before the conversion, otherwise the statuses pushed during it have no client to
  // reach.
  Listen();
  auto got = Convert("toLocal");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_THAT(pcs->Calls(), ElementsAre("local " + kID));
  const auto locks = cloud.Requests("PUT", "/gw/bpds/profile/lock");
  ASSERT_EQ(locks.size(), 1u);
  // The reason is the text that the conversion passes to the data sync, so this lock belongs to
  // the transfer.
  EXPECT_THAT(locks[0].body, HasSubstr(R"("reason":"cloud data sync is in progress")"));
  EXPECT_EQ(Releases(), 1u);
  EXPECT_FALSE(CloudSync());
  EXPECT_EQ(FolderMarker(), kFolder);
  EXPECT_THAT(FlagChanges(), ElementsAre(JsonValue::parse(R"({"convert_to_local":true,"profile_id":")" + kID + "\"}")));
  EXPECT_TRUE(Record(kID).IsLocal) << "the record carries the target storage";
  EXPECT_EQ(status->GetStatus(kID).Status, "stopped");
  EXPECT_THAT(PushedStatuses(kID), ElementsAre("start_browser", "stopped"));
}

TEST_F(ConvertTest, ToCloudWithNothingToUploadStillConverts) {
  routes->Baked.Reply(Json(200, Metadata(true)));
  // Having nothing to upload must count as a finished transfer, or a profile that was never used
  // could not be converted.
  pcs->toCloud = sync::ErrNoDataToSync;
  auto got = Convert("toCloud");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_THAT(pcs->Calls(), ElementsAre("cloud " + kID));
  EXPECT_TRUE(CloudSync());
  auto version = pds->GetLocalVersion(kUser, kWorkspace, kID);
  ASSERT_TRUE(version) << version.error().Text();
  // The version is raised before the transfer is tried, so it goes up although no data moved.
  EXPECT_GT(*version, 0) << "the local version was raised";
  EXPECT_THAT(FlagChanges(),
              ElementsAre(JsonValue::parse(R"({"convert_to_local":false,"profile_id":")" + kID + "\"}")));
  EXPECT_FALSE(Record(kID).IsLocal);
  EXPECT_EQ(status->GetStatus(kID).Status, "stopped");
}

TEST_F(ConvertTest, ARefusedFlagChangePutsCloudSyncBackBeforeTheReport) {
  struct Case {
    std::string action;
    bool isLocal;       // the profile before
    bool syncAfter;     // cloud sync after the revert
    std::string moved;  // the data transfer that happened
  };
  // Each case starts from the opposite storage and ends with cloud sync as it was: off for the
  // refused "toCloud", on for the refused "toLocal".
  const Case cases[] = {{"toCloud", true, false, "cloud " + kID}, {"toLocal", false, true, "local " + kID}};
  // The refusal leaves the profile "stopped"; the report changes that only
  // after the revert.
  routes->ProfileStorageUpdate.Handle([&](const tessaro::testing::RecordedRequest &) {
    status->OnStopBrowser(kID, {});
    return Json(403, EnvelopeJson(403, "NO_PERMISSION", "denied"));
  });
  for (const auto &c : cases) {
    SCOPED_TRACE(c.action);
    routes->Baked.Reply(Json(200, Metadata(c.isLocal)));
    std::optional<std::string> statusAtRevert;
    const std::string revert = c.action == "toCloud" ? "DisableCloudSync" : "EnableCloudSync";
    bool flagAsked = false;
    // Looks only at writes made after the flag request, because the conversion itself also
    // switches sync earlier on. The status read at that moment tells the order: "stopped" means
    // the report has not run yet, while "start_browser_error" would mean it ran first.
    pds->onWrite = [&](std::string_view method) {
      flagAsked = !FlagChanges().empty();
      if (flagAsked && method == revert) statusAtRevert = status->GetStatus(kID).Status;
    };
    auto got = Convert(c.action);
    // The callback holds references to variables of this loop pass, so it must be gone before they
    // are.
    pds->onWrite = nullptr;
    ASSERT_FALSE(got);
    EXPECT_EQ(FlagChanges().size(), 1u);
    // Contains and not an exact list, since the transfers of the earlier case are not cleared
    // here.
    EXPECT_THAT(pcs->Calls(), ::testing::Contains(c.moved)) << "the data moved first";
    EXPECT_EQ(CloudSync(), c.syncAfter);
    ASSERT_TRUE(statusAtRevert) << "the revert ran";
    EXPECT_EQ(*statusAtRevert, "stopped") << "the revert runs before the report";
    const auto rec = status->GetStatus(kID);
    EXPECT_EQ(rec.Status, "start_browser_error");
    EXPECT_EQ(rec.Message, "failed to change profile storage flag in PM " + kID + ": " + got.error().Text());
    EXPECT_EQ(rec.ErrorCode, Code(got.error()));
    // The message already ends with the error's text and the log line adds it once more, so the
    // text is expected twice.
    EXPECT_THAT(Logged().Text(), HasSubstr(rec.Message + ": " + got.error().Text() + "\n"));
    cloud.ClearRequests();
  }
  // Reads the state after the second case, whose revert switched sync on again; the version raised
  // by the first case is gone.
  auto version = pds->GetLocalVersion(kUser, kWorkspace, kID);
  ASSERT_TRUE(version) << version.error().Text();
  EXPECT_EQ(*version, 0) << "switched on again, the marker starts over";
}

TEST_F(ConvertTest, AFailedLocalStateStepIsReportedWithoutAFlagChange) {
  struct Case {
    std::string name, action;
    bool isLocal;
    // Names the data state method that refuses, which is how each case picks the step that breaks.
    std::string failing;
    // Steps that add a sentinel are matched by it. The folder marker and the version add none, so
    // there the injected error itself is expected.
    const Error *sentinel;
    std::string message;  // empty: the error's own text
  };
  const Case cases[] = {
      {"folder marker", "toLocal", false, "SetFolder", &testing::FaultyDataState::ErrInjected,
       "can't set folder for profile " + kID},
      {"switching sync off", "toLocal", false, "DisableCloudSync", &ErrDisableProfileCloudSync, ""},
      {"switching sync on", "toCloud", true, "EnableCloudSync", &ErrEnableProfileCloudSync, ""},
      {"raising the version", "toCloud", true, "IncreaseLocalVersion", &testing::FaultyDataState::ErrInjected, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    routes->Baked.Reply(Json(200, Metadata(c.isLocal)));
    pds->failing = c.failing;
    cloud.ClearRequests();
    auto got = Convert(c.action);
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), *c.sentinel)) << got.error().Text();
    // Holds for the sentinel cases too, because the conversion wraps the cause next to the
    // sentinel.
    EXPECT_TRUE(Is(got.error(), testing::FaultyDataState::ErrInjected)) << "the cause stays reachable";
    EXPECT_THAT(FlagChanges(), IsEmpty());
    const auto rec = status->GetStatus(kID);
    EXPECT_EQ(rec.Status, "start_browser_error");
    EXPECT_EQ(rec.Message, c.message.empty() ? got.error().Text() : c.message);
    // Compares the two numbers instead of fixing them: the folder marker fails before the data
    // sync takes its lock, switching sync off fails after it, and neither may leave a lock behind.
    EXPECT_EQ(Locks(), Releases());
  }
}

// ---- Quick profiles kept ------------------------------------------------------------------

TEST_F(ConvertTest, AnUnknownQuickProfileSendsNothing) {
  KnownQuick(kID, "name_1");
  KnownQuick(kOther, "name_2");
  // The unknown id stands between two known ones, so the test also shows that a valid profile
  // ahead of it is neither sent nor changed.
  auto got = SaveQuick({kID, kUnknown, kOther});
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrProfileNotRunning)) << got.error().Text();
  EXPECT_EQ(Code(got.error()), "PROFILE_IS_NOT_RUNNING");
  EXPECT_THAT(got.error().Text(), HasSubstr("quick profile " + kUnknown));
  EXPECT_THAT(QuickStores(), IsEmpty());
  EXPECT_TRUE(Record(kID).IsQuick);
  EXPECT_THAT(Logged().Text(), HasSubstr("GetProfileMeta on SaveQuickToLocal error "));
}

TEST_F(ConvertTest, AnEmptyListIsStillSent) {
  ASSERT_TRUE(SaveQuick({}));
  EXPECT_THAT(QuickStores(), ElementsAre(JsonValue::parse(R"({"data":[]})")));
}

TEST_F(ConvertTest, SavedQuickProfilesBecomeLocalProfilesOfTheWorkspace) {
  KnownQuick(kID, "name_1");
  KnownQuick(kOther, "name_2");
  // Given in the reverse of the order in which the profiles became known, so the checks below
  // prove that the request follows the caller's list.
  auto got = SaveQuick({kOther, kID});
  ASSERT_TRUE(got) << got.error().Text();
  const auto stores = QuickStores();
  ASSERT_EQ(stores.size(), 1u);
  const auto &data = stores[0]["data"];
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0]["profile_id"], kOther);
  EXPECT_EQ(data[0]["name"], "name_2");
  EXPECT_EQ(data[0]["original_fingerprint"], "ZnAtNWIxZg==");  // "fp-5b1f"
  EXPECT_EQ(data[0]["original_profile_meta"], "bWV0YQ==");     // "meta"
  EXPECT_EQ(data[1]["profile_id"], kID);
  for (const auto &id : {kID, kOther}) {
    SCOPED_TRACE(id);
    const auto rec = Record(id);
    EXPECT_TRUE(rec.IsLocal);
    EXPECT_FALSE(rec.IsQuick);
    // The folder changes from "quickprofiles" to the workspace's own id, in the record and in the
    // marker alike.
    EXPECT_EQ(rec.FolderID, kWorkspace);
    EXPECT_EQ(FolderMarker(id), kWorkspace);
  }
}

TEST_F(ConvertTest, AFailingFolderMarkerLeavesTheRestAsTheyAre) {
  KnownQuick(kID, "name_1");
  KnownQuick(kOther, "name_2");
  pds->failing = "SetFolder";
  auto got = SaveQuick({kID, kOther});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "set folder after saving quick profile " + kID + ": marker write refused");
  // The profile manager has already been told when the marker fails, so the request is there
  // despite the error.
  EXPECT_EQ(QuickStores().size(), 1u);
  EXPECT_FALSE(Record(kID).IsQuick) << "the record went before the marker";
  // The work stops at the first failure, so the second profile keeps its quick record.
  EXPECT_TRUE(Record(kOther).IsQuick);
  EXPECT_THAT(Logged().Text(), HasSubstr("SetFolder on SaveQuickToLocal error marker write refused"));
}

// ---- Data sync for the profile export --------------------------------------------------------

TEST_F(ConvertTest, ACloudProfilesDataIsBroughtIntoItsFolder) {
  auto got = SyncToLocal();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, ProfileFolder());
  EXPECT_THAT(pcs->Calls(), ElementsAre("local " + kID));
  const auto locks = cloud.Requests("PUT", "/gw/bpds/profile/lock");
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_THAT(locks[0].body, HasSubstr(R"("reason":"profile export is in progress")"));
  EXPECT_EQ(Releases(), 1u);
  EXPECT_EQ(FolderMarker(), kFolder);
  // Unlike a conversion, which ends with "stopped", the export's sync leaves the status to its
  // caller.
  EXPECT_NE(status->GetStatus(kID).Status, "stopped") << "no status of its own";
}

TEST_F(ConvertTest, TheDataSyncRefusesWhatItCannotExport) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::function<void(const Error &)> check;
  };
  // The order matters: the first case expects no adapter calls at all, and the second one starts
  // an adapter.
  const Case cases[] = {
      {"a local profile", [&] { routes->Baked.Reply(Json(200, Metadata(true))); },
       [&](const Error &err) {
         EXPECT_EQ(err, ErrProfileDataLocalOnly);
         EXPECT_EQ(err.Text(), "profile data is stored locally only");
         EXPECT_THAT(tessaro::testing::ReadFakeAdapterCalls(fakeCore), IsEmpty()) << "no adapter started";
       }},
      {"a running profile",
       [&] {
         // Being known is not enough to count as running, so the browser is started through the
         // supervisor as well. The local metadata from the first case is not reset, so the error
         // expected here also shows that a running profile is refused ahead of a local one.
         Known(kProfile);
         process::StartParam param;
         param.AdapterStartRequest.ProfileID = kID;
         auto started = bp->Start(param);
         ASSERT_TRUE(started) << started.error().Text();
       },
       [](const Error &err) { EXPECT_EQ(err, ErrProfileAlreadyRunning); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    cloud.ClearRequests();
    auto got = SyncToLocal();
    ASSERT_FALSE(got);
    c.check(got.error());
    // A refused export must not take the profile's lock, so there is nothing to release either.
    EXPECT_EQ(Locks(), 0u);
    EXPECT_THAT(pcs->Calls(), IsEmpty());
  }
}

TEST_F(ConvertTest, TheDataSyncRecordsNoMetadataFailure) {
  routes->Baked.Reply(Json(423, EnvelopeJson(423, "PROFILE_LOCKED", "locked")));
  auto got = SyncToLocal();
  ASSERT_FALSE(got);
  // The failure goes to the caller and the log only; a status entry would show an error for a
  // profile that nobody tried to start.
  EXPECT_FALSE(HasStatus());
  EXPECT_THAT(Logged().Text(), HasSubstr("error downloading profile metadata " + kID + " on SyncProfileDataToLocal: "));
}

}  // namespace
}  // namespace tessaro::launcher::service

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/datadir.h"
#include "common/format.h"
#include "common/json/record.h"
#include "launcher/internal/browser/service/browser_service_test_support.h"
#include "launcher/internal/browser/storage/cloud/object_storage.h"
#include "testing/archives.h"
#include "testing/fake_cloud/object_storage.h"
#include "testing/fake_cloud/profile_manager.h"

namespace tessaro::launcher::service {
namespace {

using tessaro::testing::EnvelopeJson;
using tessaro::testing::Json;
using tessaro::testing::ReadFile;
using tessaro::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::kLogsKey;
using testing::kProfile;
using testing::kUser;
using testing::kWorkspace;
using ::testing::Not;
namespace stdfs = std::filesystem;

constexpr std::string_view kTabs = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kNotes = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kOther = "5b0c2f6e-1d3a-4e8b-9c7d-6f5e4d3c2b1a";  // a second profile

// The data folder lives in a private HOME; a HOME another test of this
// program made private already is kept.
void PrivateHome() {
  static tessaro::testing::TempDir home;
  const char* current = std::getenv("HOME");
  if (current && std::string_view(current).find("/tessaro-test-") != std::string_view::npos) return;
  ASSERT_EQ(::setenv("HOME", home.Path().c_str(), 1), 0);
}

// A start payload with these parameters (none when absent).
std::string Payload(std::optional<std::vector<gen::structs::CmdParam>> params, bool withData = true) {
  gen::responses_PM::ReadyProfileResponse r;
  if (withData) {
    r.Data.emplace();
    r.Data->Name = "p";
    if (params) {
      r.Data->Fingerprint.CmdParams.emplace();
      for (auto& p : *params) r.Data->Fingerprint.CmdParams->Params.push_back(p);
    }
  }
  auto text = json::Marshal(r);
  EXPECT_TRUE(text);
  return text.value_or("");
}

gen::structs::CmdParams ParamsOf(const std::string& payload) {
  gen::responses_PM::ReadyProfileResponse r;
  EXPECT_FALSE(json::Unmarshal(payload, r)) << payload;
  if (!r.Data || !r.Data->Fingerprint.CmdParams) return {};
  return *r.Data->Fingerprint.CmdParams;
}

std::string Usage(std::string_view id, std::string_view name, bool enabled = true) {
  return Sprintf(R"({"id":%q,"is_enabled":%t,"meta_info":{},"name":%q,"profile_id":%q,"type":"Extensions"})", id,
                 enabled, name, kProfile);
}

const std::string kExtensionZip = tessaro::testing::MakeZip(
    {{.name = "manifest.json", .data = R"({"name":"Tabs","version":"1"})"}, {.name = "js/a.js", .data = "a"}});

class ExtensionSyncTest : public testing::ServiceTest {
 protected:
  void SetUp() override {
    PrivateHome();
    testing::ServiceTest::SetUp();
    if (HasFatalFailure()) return;
    data = common::GetDataDir();
    stdfs::remove_all(data + "/ObjectStorage");
    os.emplace(tessaro::testing::InstallObjectStorageRoutes(cloud, "/gw/api/v1"));
    // Each object is served under its own key, with the bytes a test puts in served.
    os->GetDownloadURLByObjectID.Handle([this](const tessaro::testing::RecordedRequest& r) {
      const std::string id = r.params.at("id");
      return Json(200, EnvelopeJson(200, "", "",
                                    Sprintf(R"({"key":%q,"url":%q})", "Extensions/" + id + "/" + names[id],
                                            cloud.URL() + "/presigned/" + id)));
    });
    get = &cloud.On("GET", "/presigned/{id}").Handle([this](const tessaro::testing::RecordedRequest& r) {
      std::lock_guard lock(mu);
      return tessaro::testing::Text(200, served[r.params.at("id")]);
    });
    auto real = gateway::NewGateway(Base(), "", jwt);
    auto objects = cloud::NewObjectStorage(real, data);
    svc = New(bp, cores, nullptr, client, nullptr, nullptr, nullptr, real, proxy::New(real), status, nullptr, objects,
              cloud.URL() + "/logs", std::string(kLogsKey), {}, {"127.0.0.1"}, hub);
  }

  void Usages(const std::vector<std::string>& usages) {
    std::string list = "[";
    for (const auto& u : usages) list += (list.size() > 1 ? "," : "") + u;
    os->GetProfileObjectUsages.Reply(Json(200, EnvelopeJson(200, "", "", list + "]")));
  }
  // The object's archive is served with these bytes under its name.
  void Serve(std::string_view id, std::string_view name, std::string bytes) {
    std::lock_guard lock(mu);
    names[std::string(id)] = name;
    served[std::string(id)] = std::move(bytes);
  }
  std::string Archive(std::string_view id, std::string_view name) const {
    return Sprintf("%s/ObjectStorage/Extensions/%s/%s", data, id, name);
  }
  // The object is in the cache, archive and extracted folder.
  std::string Extracted(std::string_view id, std::string_view stem) {
    const std::string archive = Archive(id, std::string(stem) + ".zip");
    stdfs::create_directories(Archive(id, stem));
    WriteFile(archive, kExtensionZip);
    WriteFile(Archive(id, stem) + "/manifest.json", "{}");
    return Archive(id, stem);
  }
  browserServiceImpl::ExtensionSyncOutcome Sync(const std::string& payload, std::string_view browserType = "verdin",
                                                std::string_view profile = kProfile) {
    return Impl().syncExtensions(Background(), std::string(kWorkspace), std::string(profile), std::string(browserType),
                                 payload);
  }
  size_t Events() const { return cloud.Requests("POST", "/logs/events/create").size(); }

  std::string data;
  std::optional<tessaro::testing::ObjectStorageRoutes> os;
  tessaro::testing::Route* get = nullptr;
  std::mutex mu;
  std::map<std::string, std::string> names, served;
};

gen::structs::CmdParam Param(std::string flag, std::optional<std::string> value) {
  return {.Flag = std::move(flag), .Value = std::move(value)};
}

// The paths sorted and joined with ",".
std::string Joined(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  std::string out;
  for (size_t i = 0; i < paths.size(); ++i) out += (i ? "," : "") + paths[i];
  return out;
}

TEST_F(ExtensionSyncTest, TheLoadExtensionParameterIsTheSortedUnion) {
  struct Case {
    std::string name;
    std::optional<std::vector<gen::structs::CmdParam>> params;
    std::function<std::vector<std::string>()> usages;  // prepares the cache, answers the usages
    std::function<std::vector<gen::structs::CmdParam>()> want;
    std::vector<std::string> skipped;  // reasons
  };
  const auto lang = Param("--lang", "de");
  const std::vector<Case> cases = {
      {"an extracted object joins the baked entries in place",
       std::vector{lang, Param("load-extension", "/z/baked,,/a/baked"), Param("load-extension", "/second")},
       [&] {
         Extracted(kTabs, "Tabs");
         return std::vector{Usage(kTabs, "Tabs.zip")};
       },
       [&] {
         return std::vector{lang, Param("load-extension", Joined({"/z/baked", "/a/baked", Archive(kTabs, "Tabs")})),
                            Param("load-extension", "/second")};
       },
       {}},
      {"a disabled usage keeps its baked entry",
       std::vector{Param("load-extension", "/a/baked," + Archive(kNotes, "Notes"))},
       [&] {
         Extracted(kTabs, "Tabs");
         return std::vector{Usage(kNotes, "Notes.zip", false), Usage(kTabs, "Tabs.zip")};
       },
       [&] {
         return std::vector{
             Param("load-extension", Joined({"/a/baked", Archive(kNotes, "Notes"), Archive(kTabs, "Tabs")}))};
       },
       {}},
      {"a skip removes both its paths",
       std::vector{Param("load-extension", Archive(kNotes, "Notes.zip") + "," + Archive(kNotes, "Notes") + ",/a")},
       [&] {
         os->GetDownloadURLByObjectID.Once(Json(404, EnvelopeJson(404, "OBJECT_IS_DELETED", "deleted")));
         return std::vector{Usage(kNotes, "Notes.zip")};
       },
       [&] { return std::vector{Param("load-extension", "/a")}; },
       {"EXTENSION_UNAVAILABLE"}},
      {"every usage skipped appends an empty parameter",
       std::vector{lang},
       [&] {
         os->GetDownloadURLByObjectID.Once(Json(404, EnvelopeJson(404, "OBJECT_IN_TRASH_BIN", "trash")));
         return std::vector{Usage(kNotes, "Notes.zip")};
       },
       [&] {
         return std::vector{lang, Param("load-extension", "")};
       },
       {"EXTENSION_UNAVAILABLE"}},
      {"a new object is downloaded and extracted",
       std::nullopt,
       [&] {
         Serve(kTabs, "Tabs.zip", kExtensionZip);
         return std::vector{Usage(kTabs, "Tabs.zip")};
       },
       [&] { return std::vector{Param("load-extension", Archive(kTabs, "Tabs"))}; },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(data + "/ObjectStorage");
    Usages(c.usages());
    auto got = Sync(Payload(c.params));
    ASSERT_FALSE(got.Err) << got.Err.Text();
    ASSERT_TRUE(got.Payload);
    const auto want = c.want();
    const auto params = ParamsOf(*got.Payload).Params;
    ASSERT_EQ(params.size(), want.size()) << *got.Payload;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(params[i].Flag, want[i].Flag);
      EXPECT_EQ(params[i].Value, want[i].Value);
    }
    std::vector<std::string> reasons;
    for (const auto& s : got.Skipped) reasons.push_back(s.Reason);
    EXPECT_EQ(reasons, c.skipped);
  }
}

TEST_F(ExtensionSyncTest, WithoutUsagesThePayloadStaysByteForByte) {
  Usages({});
  const std::string payload = Payload(std::vector{Param("load-extension", "/a,,/b")});
  auto got = Sync(payload);
  ASSERT_FALSE(got.Err) << got.Err.Text();
  EXPECT_EQ(got.Payload, payload);
  EXPECT_TRUE(got.Skipped.empty());
}

TEST_F(ExtensionSyncTest, FailuresKeepThePayloadAndJoinTheirErrors) {
  const std::string payload = Payload(std::vector{Param("load-extension", "/a")});

  auto undecodable = Sync(R"({"data":)");
  EXPECT_FALSE(undecodable.Payload);
  EXPECT_THAT(undecodable.Err.Text(), ::testing::StartsWith("failed to unmarshal backed profile: "));

  os->GetProfileObjectUsages.Once(Json(500, EnvelopeJson(500, "BOOM", "down")));
  auto noUsages = Sync(payload);
  EXPECT_EQ(noUsages.Payload, payload);
  EXPECT_TRUE(noUsages.Err);

  Usages({Usage(kTabs, "Tabs.zip")});
  auto noData = Sync(Payload(std::nullopt, false));
  EXPECT_EQ(noData.Payload, Payload(std::nullopt, false));
  EXPECT_TRUE(Is(noData.Err, extensions::ErrBakedProfileMetadataMissing));
  EXPECT_EQ(noData.Err.Text(), "failed to sync extensions: baked profile metadata is missing profile data");
  EXPECT_EQ(get->Hits(), 0u);
}

TEST_F(ExtensionSyncTest, ADeletedObjectIsReportedAndATransportFailureOnlyLogged) {
  Usages({Usage(kTabs, "Tabs.zip"), Usage(kNotes, "Notes.zip")});
  os->GetDownloadURLByObjectID.Once(Json(404, EnvelopeJson(404, "OBJECT_IS_DELETED", "deleted")));
  os->GetDownloadURLByObjectID.Once(tessaro::testing::Answer{.raw = "not http\r\n\r\n"});  // a broken reply
  auto got = Sync(Payload(std::nullopt));
  ASSERT_FALSE(got.Err) << got.Err.Text();
  ASSERT_EQ(got.Skipped.size(), 2u);

  const auto& deleted = got.Skipped[0];
  EXPECT_EQ(deleted.ID, kTabs);
  EXPECT_EQ(deleted.Name, "Tabs");
  EXPECT_EQ(deleted.Reason, "EXTENSION_UNAVAILABLE");
  EXPECT_EQ(deleted.Message, R"("Tabs" was not loaded: it no longer exists in this workspace.)");
  EXPECT_FALSE(deleted.IsTransient);
  const auto& dropped = got.Skipped[1];
  EXPECT_EQ(dropped.Reason, "EXTENSION_DOWNLOAD_FAILED");
  EXPECT_EQ(dropped.Message,
            R"("Notes" was not loaded: it could not be downloaded right now. Start the profile again to retry.)");
  EXPECT_TRUE(dropped.IsTransient);

  auto warning = Impl().extensionWarnings->GetStatus(std::string(kProfile));
  ASSERT_TRUE(warning);
  ASSERT_EQ(warning->Skipped.size(), 2u);
  EXPECT_EQ(
      warning->Skipped[0],
      (status::ExtensionSkip{
          .ID = std::string(kTabs), .Name = "Tabs", .ErrorCode = "EXTENSION_UNAVAILABLE", .Message = deleted.Message}));

  const BrowserStartParams params{
      .UserID = std::string(kUser), .WorkspaceID = std::string(kWorkspace), .ProfileID = std::string(kProfile)};
  Impl().reportSkippedExtensions(Background(), got.Skipped, params);
  auto sent = cloud.Requests("POST", "/logs/events/create");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(sent[0].body, HasSubstr(Sprintf("profile started without some extensions::Tabs (%s): "
                                              "EXTENSION_UNAVAILABLE",
                                              kTabs)));
  EXPECT_THAT(sent[0].body, Not(HasSubstr("Notes")));

  Impl().reportSkippedExtensions(Background(), {dropped}, params);
  EXPECT_EQ(Events(), 1u) << "a transient skip reaches the log only";
  EXPECT_THAT(gateway::testing::Logged().Text(),
              HasSubstr(Sprintf("profile %s starts without extension Notes (%s), reason EXTENSION_DOWNLOAD_FAILED",
                                kProfile, kNotes)));

  // The next sync starts from an empty warning.
  Usages({});
  (void)Sync(Payload(std::nullopt));
  EXPECT_FALSE(Impl().extensionWarnings->GetStatus(std::string(kProfile)));
}

TEST_F(ExtensionSyncTest, AnObjectWhoseNameLeavesTheCacheIsSkippedUntouched) {
  const std::string outside = stdfs::path(data).parent_path().string() + "/outside.zip";
  WriteFile(outside, "not a zip");
  Usages({Usage(kTabs, "../../../../outside.zip")});
  auto got = Sync(Payload(std::nullopt), "tarsier");
  ASSERT_FALSE(got.Err) << got.Err.Text();
  ASSERT_EQ(got.Skipped.size(), 1u);
  EXPECT_EQ(got.Skipped[0].Reason, "EXTENSION_DOWNLOAD_FAILED");
  EXPECT_TRUE(got.Skipped[0].IsTransient);
  EXPECT_EQ(ReadFile(outside), "not a zip");
  EXPECT_FALSE(stdfs::exists(outside + ".corrupt"));
  EXPECT_TRUE(os->GetDownloadURLByObjectID.Hits() == 0u);
  EXPECT_EQ(ParamsOf(*got.Payload).Params.back().Value, "");
}

TEST_F(ExtensionSyncTest, ACorruptTarsierArchiveIsQuarantinedAndDownloadedAgain) {
  Usages({Usage(kTabs, "Tabs.xpi")});
  Serve(kTabs, "Tabs.xpi", "not a zip");
  auto first = Sync(Payload(std::nullopt), "tarsier");
  ASSERT_EQ(first.Skipped.size(), 1u);
  EXPECT_EQ(first.Skipped[0].Reason, "EXTENSION_CORRUPTED");
  EXPECT_FALSE(first.Skipped[0].IsTransient);
  EXPECT_EQ(first.Skipped[0].Message,
            "\"Tabs\" was not loaded: its package is damaged. It will be downloaded again "
            "the next time you start this profile.");
  EXPECT_FALSE(stdfs::exists(Archive(kTabs, "Tabs.xpi")));
  EXPECT_EQ(ReadFile(Archive(kTabs, "Tabs.xpi") + ".corrupt"), "not a zip");

  Serve(kTabs, "Tabs.xpi", kExtensionZip);
  auto second = Sync(Payload(std::nullopt), "tarsier");
  EXPECT_TRUE(second.Skipped.empty());
  EXPECT_EQ(get->Hits(), 2u);
  EXPECT_EQ(ParamsOf(*second.Payload).Params.back().Value, Archive(kTabs, "Tabs.xpi"));
}

TEST_F(ExtensionSyncTest, AVerdinArchiveWithoutManifestIsQuarantined) {
  Usages({Usage(kTabs, "Tabs.zip")});
  Serve(kTabs, "Tabs.zip", tessaro::testing::MakeZip({{.name = "tabs/manifest.json", .data = "{}"}}));
  auto got = Sync(Payload(std::nullopt));
  ASSERT_EQ(got.Skipped.size(), 1u);
  EXPECT_EQ(got.Skipped[0].Reason, "EXTENSION_CORRUPTED");
  EXPECT_TRUE(stdfs::exists(Archive(kTabs, "Tabs.zip") + ".corrupt"));
  EXPECT_FALSE(stdfs::exists(Archive(kTabs, "Tabs")));
}

TEST_F(ExtensionSyncTest, TwoStartsWithOneObjectDownloadItOnce) {
  Usages({Usage(kTabs, "Tabs.zip")});
  Serve(kTabs, "Tabs.zip", kExtensionZip);
  // The download is slow enough that the second start meets the lock.
  cloud.On("GET", "/presigned/{id}")
      .Reply(tessaro::testing::Answer{.status = 200, .body = kExtensionZip, .delay = std::chrono::milliseconds(300)});
  std::optional<browserServiceImpl::ExtensionSyncOutcome> a, b;
  std::thread other([&] { b = Sync(Payload(std::nullopt), "verdin", kOther); });
  a = Sync(Payload(std::nullopt));
  other.join();
  for (const auto* got : {&*a, &*b}) {
    ASSERT_FALSE(got->Err) << got->Err.Text();
    EXPECT_TRUE(got->Skipped.empty());
    EXPECT_EQ(ParamsOf(*got->Payload).Params.back().Value, Archive(kTabs, "Tabs"));
  }
  EXPECT_EQ(cloud.Requests("GET", "/presigned/" + std::string(kTabs)).size(), 1u);
  EXPECT_EQ(ReadFile(Archive(kTabs, "Tabs") + "/js/a.js"), "a");
}

}  // namespace
}  // namespace tessaro::launcher::service

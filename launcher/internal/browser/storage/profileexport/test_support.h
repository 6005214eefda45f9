// What the export and import tests share: the profile manager on a fake
// cloud with a session of kWorkspace, a gateway that answers the hash, core
// list and event calls from memory, sample records and folder helpers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/process/process.h"
#include "launcher/internal/browser/storage/test_support.h"
#include "launcher/internal/gateway/clients.h"
#include "launcher/internal/gateway/jwt_token.h"
#include "launcher/internal/gateway/pm.h"
#include "launcher/internal/gateway/test_support.h"
#include "openapi/gen/responses_BCS/core.h"
#include "openapi/gen/responses_BPDS/profile_data.h"
#include "openapi/gen/responses_PM/profile.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/profile_manager.h"
#include "testing/log_capture.h"

namespace tessaro::launcher::transfer_testing {

namespace structs = gen::structs;

// These ids are shared by the session token, the sample metadata and the tests' calls. kWorkspace
// has to agree across them, as the session in PMCloud is stored under it.
inline constexpr std::string_view kUser = "6c1f0b2e-3d4a-4b5c-8d6e-7f8091a2b3c4";
inline constexpr std::string_view kWorkspace = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr std::string_view kProfile = "f0e1d2c3-b4a5-4968-a7b6-c5d4e3f2a1b0";
inline constexpr std::string_view kFolder = "3b241101-e2bb-4255-8caf-4136c566a962";

inline tessaro::testing::CaptureWriter& Logged() { return tessaro::testing::AppLog(); }

// Answers GetRemoteHashes, GetCoresList and the two transfer events from
// its members; records the events.
class MemoryGateway final : public storage::testing::StubGateway {
 public:
  // The field order matters, because ProfileImportEvent fills the struct by position.
  struct ImportEvent {
    bool isError, isLocal;
  };

  // Replaces the whole list. Each item gets the same hash "h", so tests tell items apart by key
  // alone.
  void SetHashes(std::vector<std::string> keys) {
    std::lock_guard lock(mu_);
    hashes_.clear();
    for (auto& k : keys)
      hashes_.push_back(std::make_shared<gen::responses_BPDS::HashItem>(gen::responses_BPDS::HashItem{"h", k}));
  }
  // Majors of one browser type; the list holds one entry per call.
  void AddCores(std::string browserType, std::vector<int64_t> majors) {
    std::lock_guard lock(mu_);
    gen::responses_BCS::BrowserCoresData entry{.BrowserType = std::move(browserType), .Versions = {}};
    // AddCores("verdin", {119, 120}) adds one entry with two versions, each with an empty
    // FullVersions.
    for (int64_t m : majors) entry.Versions.push_back({.FullVersions = {}, .MajorVersion = m});
    cores_.CoreVersions.push_back(std::move(entry));
  }
  // Returns a copy taken under the lock, so a test can poll it while the task's thread is still
  // adding events. An element is true when the event reported an error.
  std::vector<bool> ExportEvents() const {
    std::lock_guard lock(mu_);
    return exportEvents_;
  }
  std::vector<ImportEvent> ImportEvents() const {
    std::lock_guard lock(mu_);
    return importEvents_;
  }
  size_t HashCalls() const {
    std::lock_guard lock(mu_);
    return hashCalls_;
  }

  Result<std::pair<int64_t, std::vector<std::shared_ptr<gen::responses_BPDS::HashItem>>>> GetRemoteHashes(
      const Ctx&, std::string_view, std::string_view, std::string_view) override {
    std::lock_guard lock(mu_);
    ++hashCalls_;
    // The number 3 is the same for every call, whatever keys are set; an empty key list is still a
    // successful answer.
    return std::pair{int64_t(3), hashes_};
  }
  // Runs in GetCoresList before it answers.
  std::function<void(const Ctx&)> onCores;

  Result<std::shared_ptr<gen::responses_BCS::BrowserCoresListResponseData>> GetCoresList(const Ctx& ctx,
                                                                                         std::string_view) override {
    // Called before mu_ is taken, so the hook may itself call the setters and getters of this
    // class without a deadlock.
    if (onCores) onCores(ctx);
    // If the hook waited until the Ctx ended, the call fails with the Ctx's error, as a cancelled
    // request would.
    if (ctx.Done()) return Fail(ctx.Err());
    std::lock_guard lock(mu_);
    return std::make_shared<gen::responses_BCS::BrowserCoresListResponseData>(cores_);
  }
  Error ProfileExportEvent(const Ctx&, bool isError, std::string_view) override {
    std::lock_guard lock(mu_);
    // Export tests wait for this entry to appear, so it is recorded before the call returns.
    exportEvents_.push_back(isError);
    return {};
  }
  Error ProfileImportEvent(const Ctx&, bool isError, bool isLocal, std::string_view) override {
    std::lock_guard lock(mu_);
    importEvents_.push_back({isError, isLocal});
    return {};
  }

 private:
  // Mutable so that the const getters can lock it as well.
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<gen::responses_BPDS::HashItem>> hashes_;
  // Set explicitly so that a gateway without any AddCores call answers with an empty list.
  gen::responses_BCS::BrowserCoresListResponseData cores_{
      .CoreVersions = json::List<gen::responses_BCS::BrowserCoresData>::Empty()};
  std::vector<bool> exportEvents_;
  std::vector<ImportEvent> importEvents_;
  size_t hashCalls_ = 0;
};

// A profile's metadata as the profile manager gives it.
inline structs::ProfileMetaExport SampleMeta() {
  structs::ProfileMetaExport m;
  m.ProfileMetaPAM = {.FolderId = std::string(kFolder), .WorkspaceId = std::string(kWorkspace)};
  // The browser type and version 120 come back in export_info.json, where the export test compares
  // them.
  m.ProfileMetaCore = {
      .BrowserType = "verdin", .CoreMinorVersion = std::nullopt, .CoreVersion = 120, .OsType = "linux"};
  m.ProfileMetaUpdate.Name = "exported";
  // Each masking flag set here gets a plain value; Storage.IsLocal is left at its default for
  // tests to change.
  auto& f = m.ProfileMetaUpdate.Parameters.Flags;
  f.AudioMasking = f.GraphicsNoise = f.PortsMasking = "mask";
  f.FontsMasking = f.GraphicsMasking = f.LocalizationMasking = f.MediaDevicesMasking = f.NavigatorMasking =
      f.ScreenMasking = f.TimezoneMasking = "natural";
  f.GeolocationMasking = "custom";
  f.GeolocationPopup = "prompt";
  f.ProxyMasking = "disabled";
  f.WebrtcMasking = "natural";
  return m;
}

inline structs::FingerprintData SampleFingerprint() {
  structs::FingerprintData fp;
  fp.Fonts = json::List<std::string>{"Arial", "Verdana"};
  fp.Screen = structs::Screen{.Height = 1080, .PixelRatio = 1, .Width = 1920};
  // The address is from a block reserved for documentation and carries a /32 suffix, so a round
  // trip has to keep the suffix too.
  fp.Webrtc = structs::Webrtc{.PublicIp = "203.0.113.7/32"};
  return fp;
}

// The profile manager with a session of kWorkspace, on a fake cloud.
class PMCloud {
 public:
  PMCloud() {
    Logged();
    // Started first, because the clients below take their address from Base(). The routes are
    // already in place, as members are initialised before this body runs.
    auto started = cloud.Start();
    EXPECT_TRUE(started) << started.error().Text();
    // The token store and the signer share one manual clock, so the session's age changes only
    // when a test moves that clock.
    jwt = gateway::New(gateway::CreatePamClient(Base()),
                       {.clock = clock, .hostID = [] { return Result<std::string>("h"); }});
    const std::string token = signer.Sign(gateway::testing::FirstPartyClaims(kUser, kWorkspace), std::chrono::hours(1));
    // Stores the session before pm is built on jwt; the token is good for one hour on the manual
    // clock.
    EXPECT_FALSE(jwt->Update(kWorkspace, token, "refresh-secret"));
    pm = gateway::NewGatewayPMClient(gateway::CreatePmClient(Base()), jwt);
  }

  // The prefix matches the one the routes are installed under, and Sent adds it as well:
  // Sent("POST", "/profile/exports") looks for "/gw/profile/exports".
  std::string Base() const { return cloud.URL() + "/gw"; }
  std::vector<tessaro::testing::RecordedRequest> Sent(std::string_view method, std::string_view path) const {
    return cloud.Requests(method, "/gw" + std::string(path));
  }
  // The profile data reply for meta and fp.
  void ServeProfile(const structs::ProfileMetaExport& meta, const structs::FingerprintData& fp) {
    // Serialises meta and fp at once, so a test that changes its meta afterwards has to call this
    // again.
    gen::responses_PM::ProfileDataFields fields{.Fingerprint = fp, .ProfileMeta = meta};
    routes.ProfileData.Reply(
        tessaro::testing::Json(200, tessaro::testing::EnvelopeJson(200, "", "", *json::MarshalJSON(fields))));
  }
  void ServeExportRecord(std::string_view exportID, std::string_view password, bool hasError = false) {
    // The record names kProfile whatever export id is given.
    structs::ExportRecord r{.EncryptionKey = std::string(password),
                            .ExportId = std::string(exportID),
                            .HasError = hasError,
                            .ProfileId = std::string(kProfile)};
    routes.GetProfileExportData.Reply(
        tessaro::testing::Json(200, tessaro::testing::EnvelopeJson(200, "", "", *json::MarshalJSON(r))));
  }

  // Starts at the system's present time. It is declared before signer, which is built from it,
  // just as cloud comes before routes.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(SystemClock()->Now());
  gateway::testing::Signer signer{clock};
  tessaro::testing::FakeCloud cloud;
  tessaro::testing::ProfileManagerRoutes routes = tessaro::testing::InstallProfileManagerRoutes(cloud, "/gw");
  std::shared_ptr<gateway::JwtToken> jwt;
  std::shared_ptr<gateway::PM> pm;
};

// Files below root with their content, by relative path.
using Files = std::map<std::string, std::string>;

// Missing parent folders are created and an existing file is overwritten. An empty map does
// nothing, not even create root.
inline void WriteFiles(const std::string& root, const Files& files) {
  for (const auto& [rel, body] : files) {
    const std::filesystem::path p = std::filesystem::path(root) / rel;
    std::filesystem::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the content is on file
    // before the next one is written.
    std::ofstream(p, std::ios::binary) << body;
  }
}

inline Files ReadFiles(const std::string& root) {
  Files out;
  // A missing root reads as an empty map, so callers can look into a folder that may not exist
  // yet.
  if (!std::filesystem::exists(root)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    // Directories get no entry of their own, so an empty one leaves no trace in the result.
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[std::filesystem::relative(e.path(), root).string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// 7zz with args; its exit code and output.
inline std::pair<int, std::string> SevenZip(std::vector<std::string> args) {
  auto r = common::RunProcess(Background(), {.path = "7zz", .args = std::move(args)});
  // A run that fails to start gives -1 with the error as its output, which keeps it apart from
  // exit code 0.
  if (!r) return {-1, r.error().Text()};
  return {r->status.code, r->output};
}

}  // namespace tessaro::launcher::transfer_testing

#include <zip.h>

#include "launcher/internal/export_info.h"

namespace tessaro::launcher::transfer_testing {

// By default an item is a regular, encrypted file; the two flags let a test build entries that
// differ from that.
struct ZipItem {
  std::string name;
  std::string data{};
  bool symlink = false;  // a link entry whose target is data
  bool encrypted = true;
};

// An archive of items, each deflated and (unless told) AES-256 encrypted under password.
inline bool WriteEncryptedZip(const std::string& path, const std::vector<ZipItem>& items, const std::string& password) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!z) return false;
  for (const ZipItem& it : items) {
    // libzip does not copy the buffer and reads it in zip_close, so items must stay unchanged
    // until then.
    zip_source_t* src = zip_source_buffer(z, it.data.data(), it.data.size(), 0);
    // Without an overwrite flag a second item of the same name is refused, and the function
    // returns false.
    zip_int64_t idx = zip_file_add(z, it.name.c_str(), src, ZIP_FL_ENC_GUESS);
    // Drops the archive without writing it; the comma expression then returns false.
    if (idx < 0) return zip_discard(z), false;
    const auto i = static_cast<zip_uint64_t>(idx);
    zip_set_file_compression(z, i, ZIP_CM_DEFLATE, 6);
    if (it.encrypted) zip_file_set_encryption(z, i, ZIP_EM_AES_256, password.c_str());
    if (it.symlink) {
      // Unix modes sit in the upper 16 bits of the external attributes: S_IFLNK | 0777 is 0xA1FF,
      // which becomes 0xA1FF0000 after the shift.
      zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
  }
  // The entries are compressed, encrypted and written here, so errors in that work show up in this
  // result.
  return zip_close(z) == 0;
}

// The three JSON entries of an archive of meta and fp.
inline std::vector<ZipItem> JsonItems(const structs::ProfileMetaExport& meta, const structs::FingerprintData& fp,
                                      std::optional<bool> hasBrowserData) {
  // An unset hasBrowserData is passed on unset, which is distinct from false.
  const ExportInfo info{.BrowserType = meta.ProfileMetaCore.BrowserType,
                        .CoreVersion = meta.ProfileMetaCore.CoreVersion,
                        .ExportAt = SystemClock()->Now(),
                        .OsType = meta.ProfileMetaCore.OsType,
                        .HasBrowserData = hasBrowserData};
  // The names and their order are those the export test expects after the browser_data entries.
  return {{"export_info.json", *json::MarshalIndent(info, "", "  ")},
          {"fingerprint.json", *json::MarshalIndent(fp, "", "  ")},
          {"profile_config.json", *structs::MarshalProfileConfig(meta)}};
}

}  // namespace tessaro::launcher::transfer_testing

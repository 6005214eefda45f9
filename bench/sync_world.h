// What the sync benchmarks share: a profile of 400 files (300 MiB in all),
// the fake profile data service on loopback, and the engine over one
// profile folder with as many transfers in flight as the comparison loops
// keep (16).
//
//   SyncWorld world;
//   if (std::string err = world.Start(browserProcess); !err.empty()) ...
//   return world.RunCompared(argc, argv, "SyncToLocal");   // BM_SyncToLocal against BM_BareCurlMulti
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "bench/rate_reporter.h"
#include "common/format.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/browser/storage/sync/engine.h"
#include "testing/fake_cloud/profile_data_service.h"
#include "testing/sync/folder_browser_process.h"
#include "testing/sync/test_gateway.h"
#include "testing/temp_dir.h"

namespace tessaro::bench {

inline constexpr int kFiles = 400;
inline constexpr size_t kFileSize = 300u * 1024 * 1024 / kFiles;
inline constexpr int kConcurrency = 16;
inline constexpr std::string_view kUser = "6c1f0b2e-3d4a-4b5c-8d6e-7f8091a2b3c4";
inline constexpr std::string_view kWorkspace = "0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3";
inline constexpr std::string_view kProfile = "f0e1d2c3-b4a5-4968-a7b6-c5d4e3f2a1b0";
inline constexpr std::string_view kFolder = "5b1e6a0c-2f3d-4e8a-9b7c-1d2e3f4a5b6c";

// The generation written into a dirty profile's marker.
inline constexpr std::string_view kGeneration = "0d9f1c2b-3a4e-4f5a-8b6c-7d8e9fa0b1c2";

// Hands over the data map it was given, once.
class HandingBrowserProcess final : public testing::FolderBrowserProcess {
 public:
  Result<adapter::GetProfileDataResponse> GetBrowserData(const Ctx&, const adapter::GetProfileDataRequest&) override {
    adapter::GetProfileDataResponse out;
    out.Data = std::move(next);
    next = adapter::DataItems::Empty();
    return out;
  }
  adapter::DataItems next = adapter::DataItems::Empty();
};

struct SyncWorld {
  testing::TempDir tmp;
  testing::FakeCloud cloud;
  std::unique_ptr<testing::FakeProfileDataService> bpds;
  std::shared_ptr<testing::BpdsGateway> gw;
  std::shared_ptr<launcher::local::ProfileDataState> pds;
  std::shared_ptr<launcher::sync::profileCloudStorage> engine;
  std::string dir;  // the profile folder, with its QCF
  // The profile's files: "Default/file-NNN", each of kFileSize bytes.
  testing::ProfileFiles files;

  // Starts the cloud and builds the rest around bp; the failure's text, or
  // "" on success.
  std::string Start(std::shared_ptr<testing::FolderBrowserProcess> bp) {
    if (auto started = cloud.Start(); !started) return "fake cloud: " + started.error().Text();
    bpds = std::make_unique<testing::FakeProfileDataService>(cloud, "/gw");
    for (int i = 0; i < kFiles; ++i) {
      std::string bytes(kFileSize, '\0');
      for (size_t j = 0; j < bytes.size(); j += 64) bytes[j] = static_cast<char>(i * 31 + j);
      files[Sprintf("Default/file-%03d", i)] = std::move(bytes);
    }
    gw = std::make_shared<testing::BpdsGateway>(cloud.URL() + "/gw");
    auto storage = launcher::local::NewProfileLocalStorage(tmp.Join("profiles"));
    storage->Init();
    auto folder = storage->Create(kUser, kWorkspace, kProfile);
    if (!folder) return "profile folder: " + folder.error().Text();
    dir = folder->path;
    pds = launcher::local::NewProfileDataState(storage, gw);
    if (Error err = pds->SetFolder(kUser, kWorkspace, kProfile, kFolder)) return "folder id: " + err.Text();
    engine = launcher::sync::newProfileCloudStorage(
        {.browserProcess = std::move(bp),
         .profileStatus = launcher::status::NewProfileStatus(nullptr),
         .pusher = std::make_shared<testing::RecordingPusher>(),
         .localStorage = storage,
         .s3 = nullptr,
         .gateway = gw,
         .pds = pds},
        {.settings = {.transferConcurrency = kConcurrency}, .clock = nullptr, .lifetime = Background()});
    return "";
  }

  // Runs the benchmarks of the program interleaved, prints the median rate
  // of BM_<engine> as a share of BM_BareCurlMulti's, and stops the cloud;
  // main's exit status.
  int RunCompared(int argc, char** argv, std::string_view engineName) {
    if (!InitializeInterleaved({argv, argv + argc})) return 1;
    RateReporter reporter(static_cast<double>(kFiles * kFileSize) / (1 << 20));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double mine = reporter.Median("BM_" + std::string(engineName));
    const double bare = reporter.Median("BM_BareCurlMulti");
    if (mine > 0 && bare > 0) {
      std::printf("%s %.0f MiB/s, bare libcurl multi %.0f MiB/s: ratio %.3f\n", std::string(engineName).c_str(), mine,
                  bare, mine / bare);
    }
    benchmark::Shutdown();
    cloud.Stop();
    return 0;
  }
};

}  // namespace tessaro::bench

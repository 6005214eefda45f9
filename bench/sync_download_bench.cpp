// Throughput of a profile download through SyncToLocal: 400 files, 300 MB
// in all, from the fake profile data service on loopback, next to a bare
// libcurl multi loop that fetches the same URLs with as many transfers in
// flight as the engine allows (16). The closing line gives the engine's
// rate as a share of the loop's.
//
// The browser process hashes nothing and drops what it is given to load,
// so both sides do the same work: every byte is fetched and kept in memory
// until the download is complete.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/rate_reporter.h"
#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/browser/storage/sync/engine.h"
#include "testing/fake_cloud/profile_data_service.h"
#include "testing/sync/folder_browser_process.h"
#include "testing/sync/test_gateway.h"
#include "testing/temp_dir.h"

namespace {

namespace sync = tessaro::launcher::sync;
namespace local = tessaro::launcher::local;
using tessaro::Background;

constexpr int kFiles = 400;
constexpr size_t kFileSize = 300u * 1024 * 1024 / kFiles;
constexpr int kConcurrency = 16;
constexpr std::string_view kUser = "6c1f0b2e-3d4a-4b5c-8d6e-7f8091a2b3c4";
constexpr std::string_view kWorkspace = "0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3";
constexpr std::string_view kProfile = "f0e1d2c3-b4a5-4968-a7b6-c5d4e3f2a1b0";
constexpr std::string_view kFolder = "5b1e6a0c-2f3d-4e8a-9b7c-1d2e3f4a5b6c";

// Hashes nothing, so every file is downloaded, and loads by counting.
class DiscardingBrowserProcess final : public tessaro::testing::FolderBrowserProcess {
 public:
  tessaro::Result<tessaro::adapter::HashResponse> GetHash(const tessaro::adapter::HashRequest&) override {
    return tessaro::adapter::HashResponse{.Hashes = tessaro::json::Map<std::string>::Empty()};
  }
  tessaro::Result<void> LoadBrowserData(const tessaro::adapter::LoadProfileDataRequest& req) override {
    size_t n = 0;
    for (const auto& [key, bytes] : req.Data) n += bytes.size();
    loaded = n;
    return {};
  }
  size_t loaded = 0;
};

struct World {
  tessaro::testing::TempDir tmp;
  tessaro::testing::FakeCloud cloud;
  std::unique_ptr<tessaro::testing::FakeProfileDataService> bpds;
  std::shared_ptr<DiscardingBrowserProcess> bp = std::make_shared<DiscardingBrowserProcess>();
  std::shared_ptr<local::ProfileDataState> pds;
  std::shared_ptr<sync::profileCloudStorage> engine;
  std::string dir;
  std::vector<std::string> urls;
};
World* g = nullptr;

void BM_SyncToLocal(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    if (tessaro::Error err = local::WriteMarker(g->dir, local::kVersionFile, "3")) {
      state.SkipWithError(err.Text().c_str());
      break;
    }
    g->bp->loaded = 0;
    state.ResumeTiming();
    tessaro::Error err = g->engine->SyncToLocal(Background(), kUser, kWorkspace, kFolder, kProfile);
    if (err || g->bp->loaded != kFiles * kFileSize) {
      state.SkipWithError(err ? err.Text().c_str() : "short download");
      break;
    }
  }
}

size_t Append(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

void BM_BareCurlMulti(benchmark::State& state) {
  CURLM* multi = curl_multi_init();
  std::vector<CURL*> handles;
  for (int i = 0; i < kConcurrency; ++i) {
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Append);
    handles.push_back(h);
  }
  bool failed = false;
  for (auto _ : state) {
    std::vector<std::string> bodies(g->urls.size());
    size_t next = 0, done = 0;
    auto start = [&](CURL* h) {
      bodies[next].reserve(kFileSize);
      curl_easy_setopt(h, CURLOPT_URL, g->urls[next].c_str());
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &bodies[next]);
      curl_easy_setopt(h, CURLOPT_PRIVATE, reinterpret_cast<char*>(next));
      ++next;
      curl_multi_add_handle(multi, h);
    };
    for (CURL* h : handles) {
      if (next < g->urls.size()) start(h);
    }
    while (done < g->urls.size() && !failed) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* h = msg->easy_handle;
        long code = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        if (msg->data.result != CURLE_OK || code != 200) failed = true;
        curl_multi_remove_handle(multi, h);
        ++done;
        if (next < g->urls.size()) start(h);
      }
      if (done < g->urls.size()) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    if (failed) {
      state.SkipWithError("transfer failed");
      break;
    }
    benchmark::DoNotOptimize(bodies.data());
  }
  for (CURL* h : handles) curl_easy_cleanup(h);
  curl_multi_cleanup(multi);
}

// Whole downloads, repeated in random order so that drift of the machine
// falls on both alike; the comparison uses the medians.
BENCHMARK(BM_BareCurlMulti)->UseRealTime()->Iterations(1)->Repetitions(7);
BENCHMARK(BM_SyncToLocal)->UseRealTime()->Iterations(1)->Repetitions(7);

}  // namespace

int main(int argc, char** argv) {
  World world;
  g = &world;
  if (auto started = world.cloud.Start(); !started) {
    std::fprintf(stderr, "fake cloud: %s\n", started.error().Text().c_str());
    return 1;
  }
  world.bpds = std::make_unique<tessaro::testing::FakeProfileDataService>(world.cloud, "/gw");
  tessaro::testing::ProfileFiles files;
  for (int i = 0; i < kFiles; ++i) {
    std::string bytes(kFileSize, '\0');
    for (size_t j = 0; j < bytes.size(); j += 64) bytes[j] = static_cast<char>(i * 31 + j);
    files[tessaro::Sprintf("Default/file-%03d", i)] = std::move(bytes);
  }
  world.bpds->Commit(kProfile, 5, files);
  for (const auto& [key, bytes] : files) world.urls.push_back(world.bpds->ReadURL(kProfile, key));

  auto gw = std::make_shared<tessaro::testing::BpdsGateway>(world.cloud.URL() + "/gw");
  auto storage = local::NewProfileLocalStorage(world.tmp.Join("profiles"));
  storage->Init();
  auto folder = storage->Create(kUser, kWorkspace, kProfile);
  if (!folder) {
    std::fprintf(stderr, "profile folder: %s\n", folder.error().Text().c_str());
    return 1;
  }
  world.dir = folder->path;
  world.pds = local::NewProfileDataState(storage, gw);
  (void)world.pds->SetFolder(kUser, kWorkspace, kProfile, kFolder);
  world.engine = sync::newProfileCloudStorage(
      {.browserProcess = world.bp,
       .profileStatus = tessaro::launcher::status::NewProfileStatus(nullptr),
       .pusher = std::make_shared<tessaro::testing::RecordingPusher>(),
       .localStorage = storage,
       .s3 = nullptr,
       .gateway = gw,
       .pds = world.pds},
      {.settings = {.transferConcurrency = kConcurrency}, .clock = nullptr, .lifetime = Background()});

  if (!tessaro::bench::InitializeInterleaved({argv, argv + argc})) return 1;
  tessaro::bench::RateReporter reporter(static_cast<double>(kFiles * kFileSize) / (1 << 20));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double engine = reporter.Median("BM_SyncToLocal"), bare = reporter.Median("BM_BareCurlMulti");
  if (engine > 0 && bare > 0) {
    std::printf("SyncToLocal %.0f MiB/s, bare libcurl multi %.0f MiB/s: ratio %.3f\n", engine, bare, engine / bare);
  }
  benchmark::Shutdown();
  world.cloud.Stop();
  return 0;
}

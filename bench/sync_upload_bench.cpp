// Throughput of a profile upload through SyncToCloud: 400 files, 300 MB in
// all, to the fake profile data service on loopback, next to a bare libcurl
// multi loop that PUTs the same bytes to write URLs of the same storage
// with as many transfers in flight as the engine allows (16). The closing
// line gives the engine's rate as a share of the loop's.
//
// The browser process hands over data it holds in memory (prepared while
// the clock is stopped), so both sides start from the bytes in memory. The
// engine's run is the whole of SyncToCloud: the data hash, the write URLs
// with the announced hashes, the transfers, the record and the
// acknowledgement. The loop sends each file with its Content-MD5, worked
// out as it goes, as any PUT to that storage must.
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
#include "utils/digest.h"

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
constexpr std::string_view kGeneration = "0d9f1c2b-3a4e-4f5a-8b6c-7d8e9fa0b1c2";

// Hands over the data map it was given, once.
class HandingBrowserProcess final : public tessaro::testing::FolderBrowserProcess {
 public:
  tessaro::Result<tessaro::adapter::GetProfileDataResponse> GetBrowserData(
      const tessaro::adapter::GetProfileDataRequest&) override {
    tessaro::adapter::GetProfileDataResponse out;
    out.Data = std::move(next);
    next = tessaro::adapter::DataItems::Empty();
    return out;
  }
  tessaro::adapter::DataItems next = tessaro::adapter::DataItems::Empty();
};

struct World {
  tessaro::testing::TempDir tmp;
  tessaro::testing::FakeCloud cloud;
  std::unique_ptr<tessaro::testing::FakeProfileDataService> bpds;
  std::shared_ptr<tessaro::testing::BpdsGateway> gw;
  std::shared_ptr<HandingBrowserProcess> bp = std::make_shared<HandingBrowserProcess>();
  std::shared_ptr<local::ProfileDataState> pds;
  std::shared_ptr<sync::profileCloudStorage> engine;
  std::string dir;
  tessaro::testing::ProfileFiles files;
  tessaro::adapter::DataItems items = tessaro::adapter::DataItems::Empty();
};
World* g = nullptr;

void BM_SyncToCloud(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // A new version above the cloud's, a dirty folder and the data to hand.
    const std::string version = std::to_string(g->bpds->Version(kProfile) + 1);
    if (tessaro::Error err = local::WriteMarker(g->dir, local::kVersionFile, version)) {
      state.SkipWithError(err.Text().c_str());
      break;
    }
    if (tessaro::Error err = local::WriteMarker(g->dir, local::kDirtyFile, kGeneration)) {
      state.SkipWithError(err.Text().c_str());
      break;
    }
    g->bp->next = g->items;
    state.ResumeTiming();
    tessaro::Error err = g->engine->SyncToCloud(Background(), kUser, kWorkspace, kFolder, kProfile);
    if (err || std::to_string(g->bpds->Version(kProfile)) != version) {
      state.SkipWithError(err ? err.Text().c_str() : "not confirmed");
      break;
    }
  }
}

struct Upload {
  std::string_view bytes;
  size_t sent = 0;
  curl_slist* headers = nullptr;
};

size_t ReadBody(char* out, size_t size, size_t n, void* user) {
  auto* up = static_cast<Upload*>(user);
  const size_t len = std::min(size * n, up->bytes.size() - up->sent);
  std::memcpy(out, up->bytes.data() + up->sent, len);
  up->sent += len;
  return len;
}

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

void BM_BareCurlMulti(benchmark::State& state) {
  CURLM* multi = curl_multi_init();
  std::vector<CURL*> handles;
  for (int i = 0; i < kConcurrency; ++i) {
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadBody);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Discard);
    handles.push_back(h);
  }
  bool failed = false;
  for (auto _ : state) {
    state.PauseTiming();
    // Write URLs of a fresh version, as the engine gets them.
    std::map<std::string, std::string> data(g->files.begin(), g->files.end());
    auto items = g->gw->GetProfileDataWriteUrls(Background(), kWorkspace, kFolder, kProfile,
                                                g->bpds->Version(kProfile) + 1, data);
    if (!items || items->size() != g->files.size()) {
      state.SkipWithError("no write URLs");
      break;
    }
    std::vector<Upload> uploads(items->size());
    state.ResumeTiming();

    size_t next = 0, done = 0;
    auto start = [&](CURL* h) {
      const auto& item = (*items)[next];
      Upload& up = uploads[next];
      up.bytes = g->files.at(item->Key);
      up.headers = curl_slist_append(nullptr, ("Content-MD5: " + *tessaro::utils::ContentMD5(up.bytes)).c_str());
      up.headers = curl_slist_append(up.headers, "Expect:");
      curl_easy_setopt(h, CURLOPT_URL, item->Url.c_str());
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, up.headers);
      curl_easy_setopt(h, CURLOPT_READDATA, &up);
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(up.bytes.size()));
      ++next;
      curl_multi_add_handle(multi, h);
    };
    for (CURL* h : handles) {
      if (next < items->size()) start(h);
    }
    while (done < items->size() && !failed) {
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
        if (next < items->size()) start(h);
      }
      if (done < items->size()) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    for (Upload& up : uploads) curl_slist_free_all(up.headers);
    if (failed) {
      state.SkipWithError("transfer failed");
      break;
    }
  }
  for (CURL* h : handles) curl_easy_cleanup(h);
  curl_multi_cleanup(multi);
}

// Whole uploads, repeated in random order so that drift of the machine
// falls on both alike; the comparison uses the medians.
BENCHMARK(BM_BareCurlMulti)->UseRealTime()->Iterations(1)->Repetitions(7);
BENCHMARK(BM_SyncToCloud)->UseRealTime()->Iterations(1)->Repetitions(7);

}  // namespace

int main(int argc, char** argv) {
  World world;
  g = &world;
  if (auto started = world.cloud.Start(); !started) {
    std::fprintf(stderr, "fake cloud: %s\n", started.error().Text().c_str());
    return 1;
  }
  world.bpds = std::make_unique<tessaro::testing::FakeProfileDataService>(world.cloud, "/gw");
  for (int i = 0; i < kFiles; ++i) {
    std::string bytes(kFileSize, '\0');
    for (size_t j = 0; j < bytes.size(); j += 64) bytes[j] = static_cast<char>(i * 31 + j);
    world.files[tessaro::Sprintf("Default/file-%03d", i)] = std::move(bytes);
  }
  for (const auto& [key, bytes] : world.files) world.items.emplace(key, tessaro::json::Bytes(bytes));

  world.gw = std::make_shared<tessaro::testing::BpdsGateway>(world.cloud.URL() + "/gw");
  auto storage = local::NewProfileLocalStorage(world.tmp.Join("profiles"));
  storage->Init();
  auto folder = storage->Create(kUser, kWorkspace, kProfile);
  if (!folder) {
    std::fprintf(stderr, "profile folder: %s\n", folder.error().Text().c_str());
    return 1;
  }
  world.dir = folder->path;
  world.pds = local::NewProfileDataState(storage, world.gw);
  (void)world.pds->SetFolder(kUser, kWorkspace, kProfile, kFolder);
  world.engine = sync::newProfileCloudStorage(
      {.browserProcess = world.bp,
       .profileStatus = tessaro::launcher::status::NewProfileStatus(nullptr),
       .pusher = std::make_shared<tessaro::testing::RecordingPusher>(),
       .localStorage = storage,
       .s3 = nullptr,
       .gateway = world.gw,
       .pds = world.pds},
      {.settings = {.transferConcurrency = kConcurrency}, .clock = nullptr, .lifetime = Background()});

  if (!tessaro::bench::InitializeInterleaved({argv, argv + argc})) return 1;
  tessaro::bench::RateReporter reporter(static_cast<double>(kFiles * kFileSize) / (1 << 20));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double engine = reporter.Median("BM_SyncToCloud"), bare = reporter.Median("BM_BareCurlMulti");
  if (engine > 0 && bare > 0) {
    std::printf("SyncToCloud %.0f MiB/s, bare libcurl multi %.0f MiB/s: ratio %.3f\n", engine, bare, engine / bare);
  }
  benchmark::Shutdown();
  world.cloud.Stop();
  return 0;
}

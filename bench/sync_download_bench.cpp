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

#include "bench/curl_multi.h"
#include "bench/sync_world.h"

namespace {

namespace local = tessaro::launcher::local;
using namespace tessaro::bench;
using tessaro::Background;

// Hashes nothing, so every file is downloaded, and loads by counting.
class DiscardingBrowserProcess final : public tessaro::testing::FolderBrowserProcess {
 public:
  tessaro::Result<tessaro::adapter::HashResponse> GetHash(const tessaro::Ctx&,
                                                          const tessaro::adapter::HashRequest&) override {
    return tessaro::adapter::HashResponse{.Hashes = tessaro::json::Map<std::string>::Empty()};
  }
  tessaro::Result<void> LoadBrowserData(const tessaro::Ctx&,
                                        const tessaro::adapter::LoadProfileDataRequest& req) override {
    size_t n = 0;
    for (const auto& [key, bytes] : req.Data) n += bytes.size();
    loaded = n;
    return {};
  }
  size_t loaded = 0;
};

struct World : SyncWorld {
  std::shared_ptr<DiscardingBrowserProcess> bp = std::make_shared<DiscardingBrowserProcess>();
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
  CurlMulti loop(kConcurrency, [](CURL* h) { curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Append); });
  for (auto _ : state) {
    std::vector<std::string> bodies(g->urls.size());
    const bool ok = loop.Run(g->urls.size(), [&](CURL* h, size_t i) {
      bodies[i].reserve(kFileSize);
      curl_easy_setopt(h, CURLOPT_URL, g->urls[i].c_str());
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &bodies[i]);
    });
    if (!ok) {
      state.SkipWithError("transfer failed");
      break;
    }
    benchmark::DoNotOptimize(bodies.data());
  }
}

// Whole downloads, repeated in random order so that drift of the machine
// falls on both alike; the comparison uses the medians.
BENCHMARK(BM_BareCurlMulti)->UseRealTime()->Iterations(1)->Repetitions(7);
BENCHMARK(BM_SyncToLocal)->UseRealTime()->Iterations(1)->Repetitions(7);

}  // namespace

int main(int argc, char** argv) {
  World world;
  g = &world;
  if (std::string err = world.Start(world.bp); !err.empty()) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  world.bpds->Commit(kProfile, 5, world.files);
  for (const auto& [key, bytes] : world.files) world.urls.push_back(world.bpds->ReadURL(kProfile, key));

  return world.RunCompared(argc, argv, "SyncToLocal");
}

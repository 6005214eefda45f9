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

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/curl_multi.h"
#include "bench/sync_world.h"
#include "utils/digest.h"

namespace {

namespace local = tessaro::launcher::local;
using namespace tessaro::bench;
using tessaro::Background;

struct World : SyncWorld {
  std::shared_ptr<HandingBrowserProcess> bp = std::make_shared<HandingBrowserProcess>();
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
  CurlMulti loop(kConcurrency, [](CURL* h) {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadBody);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Discard);
  });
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

    const bool ok = loop.Run(items->size(), [&](CURL* h, size_t i) {
      const auto& item = (*items)[i];
      Upload& up = uploads[i];
      up.bytes = g->files.at(item->Key);
      up.headers = curl_slist_append(nullptr, ("Content-MD5: " + *tessaro::utils::ContentMD5(up.bytes)).c_str());
      up.headers = curl_slist_append(up.headers, "Expect:");
      curl_easy_setopt(h, CURLOPT_URL, item->Url.c_str());
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, up.headers);
      curl_easy_setopt(h, CURLOPT_READDATA, &up);
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(up.bytes.size()));
    });
    for (Upload& up : uploads) curl_slist_free_all(up.headers);
    if (!ok) {
      state.SkipWithError("transfer failed");
      break;
    }
  }
}

// Whole uploads, repeated in random order so that drift of the machine
// falls on both alike; the comparison uses the medians.
BENCHMARK(BM_BareCurlMulti)->UseRealTime()->Iterations(1)->Repetitions(7);
BENCHMARK(BM_SyncToCloud)->UseRealTime()->Iterations(1)->Repetitions(7);

}  // namespace

int main(int argc, char** argv) {
  World world;
  g = &world;
  if (std::string err = world.Start(world.bp); !err.empty()) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  for (const auto& [key, bytes] : world.files) world.items.emplace(key, tessaro::json::Bytes(bytes));

  return world.RunCompared(argc, argv, "SyncToCloud");
}

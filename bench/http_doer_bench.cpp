// Requests per second of the HTTP client against the fake cloud on loopback,
// one reused connection, next to a bare libcurl loop on the same route. The
// closing line gives the client's rate as a share of the bare loop's.
//
// The process runs on one CPU (pass --spread to let it use all): a loopback
// round trip across cores mostly measures how fast idle cores wake up, which
// swings by more than the difference being measured; on one core the rate is
// the cost of a request on both sides.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench/pinning.h"
#include "bench/rate_reporter.h"
#include "common/http/client.h"
#include "testing/fake_cloud/fake_cloud.h"

namespace {

using tessaro::Background;
using tessaro::testing::FakeCloud;
namespace http = tessaro::common::http;

FakeCloud* g_cloud = nullptr;
std::string g_url;

void BM_Doer(benchmark::State& state) {
  g_cloud->ClearRequests();
  auto doer = http::NewHttpClient({.timeout = std::chrono::seconds(30)});
  if (!doer) {
    state.SkipWithError(doer.error().Text().c_str());
    return;
  }
  const http::Request req{.method = "GET", .url = g_url};
  for (auto _ : state) {
    auto resp = (*doer)->Do(Background(), req);
    if (!resp || resp->status != 200) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(resp->body.data());
  }
  state.SetItemsProcessed(state.iterations());
}

size_t Append(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

void BM_BareCurl(benchmark::State& state) {
  g_cloud->ClearRequests();
  CURL* h = curl_easy_init();
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, g_url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    body.clear();
    long code = 0;
    if (curl_easy_perform(h) != CURLE_OK || curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK ||
        code != 200) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(body.data());
  }
  state.SetItemsProcessed(state.iterations());
  curl_easy_cleanup(h);
}

// Short repetitions in random order, so that drift of the machine falls on
// both alike; the comparison uses the medians.
BENCHMARK(BM_BareCurl)->UseRealTime()->MinTime(0.3)->Repetitions(9);
BENCHMARK(BM_Doer)->UseRealTime()->MinTime(0.3)->Repetitions(9);

}  // namespace

int main(int argc, char** argv) {
  // Before the fake's threads start, so that they inherit it.
  std::vector<char*> args = tessaro::bench::PinUnlessSpread(argc, argv);
  FakeCloud cloud;
  if (auto started = cloud.Start(); !started) {
    std::fprintf(stderr, "fake cloud: %s\n", started.error().Text().c_str());
    return 1;
  }
  cloud.On("GET", "/bench")
      .Reply(tessaro::testing::Json(200, R"({"status":{"error_code":"","http_code":200},"data":{}})"));
  g_cloud = &cloud;
  g_url = cloud.URL() + "/bench";

  if (!tessaro::bench::InitializeInterleaved(args)) return 1;
  tessaro::bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double doer = reporter.Median("BM_Doer"), bare = reporter.Median("BM_BareCurl");
  if (doer > 0 && bare > 0) {
    std::printf("doer %.0f req/s, bare libcurl %.0f req/s: ratio %.3f (overhead %.1f%%)\n", doer, bare, doer / bare,
                (1 - doer / bare) * 100);
  }
  benchmark::Shutdown();
  cloud.Stop();
  return 0;
}

// Throughput of the local API's profile-state list through the whole chain
// (binding, caller authentication, the handler, encoding 100 states) beside
// a trivial JSON route on the same servers, in one run, over many
// kept-alive connections.
//
//   launcher_api_bench [--connections=N] [--requests=N] [--states=N]  (plus Google Benchmark flags)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/http_load.h"
#include "common/format.h"
#include "launcher/internal/auth/auth.h"
#include "launcher/internal/auth/test_support.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/rest/api_test_support.h"
#include "launcher/internal/rest/launcher_api.h"
#include "launcher/internal/rest/servers.h"
#include "launcher/internal/rest/wsConnection/hub.h"

namespace {

namespace rest = tessaro::launcher::rest;
namespace launcherapi = tessaro::gen::launcherapi;

int gConnections = 64;
int gRequests = 1000;  // per connection and round
int gStates = 100;     // states in the list

// The anchor route's answer, as in rest_bench.
constexpr std::string_view kBody = R"({"status":{"error_code":"","http_code":200,"message":"ok"}})";

using tessaro::bench::LoadResult;
using tessaro::bench::Median;

LoadResult Drive(uint16_t port, const std::string& request) {
  return tessaro::bench::Drive(port, request, gConnections, gRequests);
}

// gStates profile states as the use case would answer them.
std::string HundredStates() {
  launcherapi::ProfileStatusesResponse r;
  launcherapi::ProfileStatuses data;
  data.ActiveCounter = {.Cloud = 60, .Local = 30, .Quick = 10};
  for (int i = 0; i < gStates; ++i) {
    launcherapi::ProfileStatus s;
    s.BrowserType = "verdin";
    s.CoreVersion = 132;
    s.FolderId = "5b0f6a2e-3c1d-4e8f-9a7b-2c4d6e8f0a1b";
    s.Name = tessaro::Sprintf("profile %d", i);
    s.Port = 40000 + i;
    s.ProfileId = tessaro::Sprintf("0d5f3c2a-1b4e-4c6d-8e9f-%012d", i);
    s.Status = std::string(launcherapi::ProfileStatusStatusBrowserRunning);
    s.Timestamp = 1734567890123 + i;
    s.WorkspaceId = "9c8b7a6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
    data.States[s.ProfileId] = s;
  }
  r.Data = std::move(data);
  r.Status = {"", 200, "ok"};
  return tessaro::json::Marshal(r).value();
}

// The parts of one state-list request alone, without sockets.
void BM_EncodeHundredStates(benchmark::State& state) {
  launcherapi::ProfileStatusesResponse r;
  (void)tessaro::json::Unmarshal(HundredStates(), r);
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = tessaro::json::Marshal(r);
    bytes = text->size();
    benchmark::DoNotOptimize(text->data());
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeHundredStates);

void BM_CopyHundredStates(benchmark::State& state) {
  launcherapi::ProfileStatusesResponse r;
  (void)tessaro::json::Unmarshal(HundredStates(), r);
  for (auto _ : state) {
    launcherapi::ProfileStatusesResponse copy = r;
    benchmark::DoNotOptimize(&copy);
  }
}
BENCHMARK(BM_CopyHundredStates);

void BM_AuthenticateSignedIn(benchmark::State& state) {
  auto browser = std::make_shared<tessaro::launcher::auth::testing::CountingBrowserService>();
  auto jwt = std::make_shared<rest::apitest::ClaimsJwtToken>();
  auto auth = tessaro::launcher::auth::NewAuth(jwt, browser, nullptr);
  const std::string bearer = "Bearer " + rest::apitest::MintToken("user-1", "ws-1");
  for (auto _ : state) benchmark::DoNotOptimize(auth->Authenticate(tessaro::Background(), bearer).has_value());
}
BENCHMARK(BM_AuthenticateSignedIn);

// Rounds alternate between the two routes, so a change in the machine's
// other load hits both alike; the figures are the medians of the rounds.
void BM_ProfileStatesVsTrivialRoute(benchmark::State& state) {
  auto browser = std::make_shared<tessaro::launcher::auth::testing::CountingBrowserService>();
  auto jwt = std::make_shared<rest::apitest::ClaimsJwtToken>();
  auto svc = std::make_shared<rest::apitest::RecordingLauncherService>();
  // The state list authenticates its caller, as the use case does.
  auto useCaseAuth = tessaro::launcher::auth::NewAuth(jwt, browser, nullptr);
  svc->KeepCalls(false);
  svc->Answer("GetBrowserProfileStates", HundredStates());
  std::atomic<int64_t> refused{0};
  svc->onCall = [&](const tessaro::Ctx& ctx, std::string_view, const std::vector<std::string>& args) {
    if (!useCaseAuth->Authenticate(ctx, args.at(0))) ++refused;
  };
  auto api = std::make_shared<rest::LauncherAPI>(tessaro::launcher::auth::NewAuth(jwt, browser, nullptr), browser, svc);
  rest::ServerSettings s;
  s.DisableHTTPS = true;
  s.Origins = {"https://app.tessaro.example"};
  s.ListenPorts = std::array<uint16_t, 4>{0, 0, 0, 0};
  // The same answer as ready-made text: what sending it costs without the chain.
  const std::string ready = HundredStates();
  auto servers = rest::NewLocalServers(
      s,
      [api, &ready](rest::Router& main) {
        rest::LauncherAPIRoutes(api)(main);
        main.GET("/bench/ping", [](rest::Exchange& ex) { ex.JSON(200, std::string(kBody)); });
        main.GET("/bench/ready", [&ready](rest::Exchange& ex) { ex.JSON(200, ready); });
      },
      tessaro::launcher::wsConnection::NewHub());
  if (auto r = servers->Start(); !r) {
    state.SkipWithError(r.error().Text().c_str());
    return;
  }
  const uint16_t port = servers->Port("HTTP");
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string ping = "GET /bench/ping HTTP/1.1\r\n" + host + "\r\n";
  const std::string readyReq = "GET /bench/ready HTTP/1.1\r\n" + host + "\r\n";
  const std::string states = "GET /api/v1/profile/statuses HTTP/1.1\r\n" + host + "Authorization: Bearer " +
                             rest::apitest::MintToken("user-1", "ws-1") + "\r\n\r\n";
  const int rounds = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<double> pingRps, statesRps, ratio, statesP99, readyRatio;
    int64_t failures = 0;
    Drive(port, ping);  // warm-up
    Drive(port, states);
    for (int r = 0; r < rounds; ++r) {
      LoadResult p = Drive(port, ping);
      LoadResult l = Drive(port, states);
      LoadResult b = Drive(port, readyReq);
      failures += p.failures + l.failures + b.failures;
      readyRatio.push_back(b.rps / p.rps);
      pingRps.push_back(p.rps);
      statesRps.push_back(l.rps);
      ratio.push_back(l.rps / p.rps);
      statesP99.push_back(l.p99us);
    }
    state.counters["trivial_rps"] = Median(pingRps);
    state.counters["states_rps"] = Median(statesRps);
    state.counters["states_vs_trivial"] = Median(ratio);
    state.counters["states_p99_us"] = Median(statesP99);
    state.counters["ready_body_vs_trivial"] = Median(readyRatio);
    state.counters["failed_conns"] = static_cast<double>(failures);
    state.counters["refused_auth"] = static_cast<double>(refused.load());
    std::printf(
        "profile states (%d, signed-in token): %.0f req/s, p99 %.0f us; trivial JSON route: %.0f req/s; "
        "ratio %.1f%% (median of %d alternating rounds, %d connections); the same body as ready-made text: "
        "%.1f%% of the trivial route\n",
        gStates, Median(statesRps), Median(statesP99), Median(pingRps), 100 * Median(ratio), rounds, gConnections,
        100 * Median(readyRatio));
  }
  servers->Shutdown(tessaro::Background());
}

BENCHMARK(BM_ProfileStatesVsTrivialRoute)->Arg(9)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--connections=")) {
      gConnections = std::atoi(argv[i] + 14);
    } else if (a.starts_with("--states=")) {
      gStates = std::atoi(argv[i] + 9);
    } else if (a.starts_with("--requests=")) {
      gRequests = std::atoi(argv[i] + 11);
    } else {
      rest.push_back(argv[i]);
    }
  }
  // The launcher's logger as in production: info and above.
  tessaro::launcher::cfg::LauncherConfig logConfig;
  logConfig.LogConsole = true;
  logConfig.LogLevel = "info";
  tessaro::launcher::log::Init("/tmp", logConfig);
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Throughput of the local API's profile-state list through the whole chain
// (binding, the caller check against the real token store and
// authenticator, the use case over the real status registry with 100
// running profiles, encoding) beside a trivial JSON route on the same
// servers, in one run, over many kept-alive connections. The supervisor's
// side (records and counter) is a stand-in that answers from memory as the
// supervisor does; the account service is the fake cloud on loopback.
//
//   launcher_api_bench [--connections=N] [--requests=N] [--states=N]  (plus Google Benchmark flags)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/http_load.h"
#include "common/format.h"
#include "launcher/internal/auth/auth.h"
#include "launcher/internal/auth/test_support.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/gateway/clients.h"
#include "launcher/internal/gateway/jwt_token.h"
#include "launcher/internal/gateway/test_support.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/rest/launcher_api.h"
#include "launcher/internal/rest/servers.h"
#include "launcher/internal/rest/wsConnection/hub.h"
#include "launcher/internal/usecase/launcher_service_impl.h"
#include "testing/fake_cloud/account.h"
#include "testing/fake_cloud/fake_cloud.h"

namespace {

namespace rest = tessaro::launcher::rest;
namespace launcherapi = tessaro::gen::launcherapi;
namespace gw = tessaro::launcher::gateway;
namespace status = tessaro::launcher::status;
namespace process = tessaro::launcher::process;

int gConnections = 64;
int gRequests = 1000;  // per connection and round
int gStates = 100;     // states in the list

// The anchor route's answer, as in rest_bench.
constexpr std::string_view kBody = R"({"status":{"error_code":"","http_code":200,"message":"ok"}})";
constexpr std::string_view kWorkspace = tessaro::testing::kAccountWorkspaceId;

using tessaro::bench::LoadResult;
using tessaro::bench::Median;

LoadResult Drive(uint16_t port, const std::string& request) {
  return tessaro::bench::Drive(port, request, gConnections, gRequests);
}

std::string ProfileID(int i) { return tessaro::Sprintf("0d5f3c2a-1b4e-4c6d-8e9f-%012d", i); }

// The supervisor's side of the browser service: its records (filled before
// the servers start, read-only after), the counter made from the registry's
// running profiles as the browser service makes it, and a generation that
// nothing here changes. Answers are copies, as the supervisor's are.
class Supervisor final : public tessaro::launcher::auth::testing::CountingBrowserService {
 public:
  explicit Supervisor(std::shared_ptr<status::ProfileStatus> registry) : registry_(std::move(registry)) {}

  void Add(const process::ProfileMeta& meta) { metas_[meta.ProfileID] = meta; }

  tessaro::Result<process::ProfileMeta> GetProfileMeta(const std::string& id) override {
    auto it = metas_.find(id);
    if (it == metas_.end()) return tessaro::Fail(tessaro::Errorf("profile %s is unknown", id));
    return it->second;
  }
  launcherapi::ProfileCounter GetCounterInfo() override {
    launcherapi::ProfileCounter counter;
    for (const auto& id : registry_->GetRunningProfiles()) {
      auto meta = GetProfileMeta(id);
      if (!meta) continue;
      ++(meta->IsQuick ? counter.Quick : meta->IsLocal ? counter.Local : counter.Cloud);
    }
    return counter;
  }
  std::optional<uint64_t> ProfileMetaGeneration() override { return 1; }

 private:
  std::shared_ptr<status::ProfileStatus> registry_;
  std::map<std::string, process::ProfileMeta> metas_;
};

// The account service, the token store over it, the registry with gStates
// running profiles and the supervisor's records of them.
struct World {
  tessaro::testing::FakeCloud cloud;
  std::shared_ptr<gw::JwtToken> jwt;
  std::shared_ptr<status::ProfileStatus> registry = status::NewProfileStatus(nullptr);
  std::shared_ptr<Supervisor> supervisor = std::make_shared<Supervisor>(registry);
  std::string bearer;  // "Bearer " and a caller token the account service accepts

  tessaro::Error Start() {
    if (auto started = cloud.Start(); !started) return started.error();
    auto clock = tessaro::SystemClock();
    gw::testing::Signer signer(clock);
    const auto claims = gw::testing::FirstPartyClaims("u1", kWorkspace);
    tessaro::testing::InstallAccountRoutes(cloud, "/gw",
                                           {.token = signer.Sign(claims, std::chrono::hours(2)), .refreshToken = "r1"});
    jwt = gw::New(gw::CreatePamClient(cloud.URL() + "/gw"), {.clock = clock});
    bearer = "Bearer " + signer.Sign(claims, std::chrono::hours(1));
    for (int i = 0; i < gStates; ++i) {
      process::ProfileMeta m;
      m.ProfileID = ProfileID(i);
      m.Name = tessaro::Sprintf("profile %d", i);
      m.FolderID = "5b0f6a2e-3c1d-4e8f-9a7b-2c4d6e8f0a1b";
      m.WorkspaceID = std::string(kWorkspace);
      m.BrowserType = "verdin";
      m.MajorVersion = 132;
      m.IsLocal = i % 3 == 0;
      supervisor->Add(m);
      const status::AdditionalStatusData launched{"u1@example.com", "bench-machine",
                                                  tessaro::Time::FromUnix(1734567890), 40000 + i};
      registry->OnStartBrowser(m.ProfileID, launched);
      registry->OnBrowserRunning(m.ProfileID, std::to_string(40000 + i), launched);
    }
    return {};
  }
};
World* gWorld = nullptr;

std::shared_ptr<tessaro::launcher::auth::Auth> NewAuth() {
  return tessaro::launcher::auth::NewAuth(gWorld->jwt, gWorld->supervisor, nullptr);
}

std::shared_ptr<tessaro::launcher::usecase::LauncherService> NewUseCase() {
  tessaro::launcher::usecase::Fields f;
  f.auth = NewAuth();
  f.browserService = gWorld->supervisor;
  f.profileStatus = gWorld->registry;
  f.jwtToken = gWorld->jwt;
  return tessaro::launcher::usecase::NewFromFields(std::move(f));
}

// The parts of one state-list request alone, without sockets: encoding the
// list made afresh, copying the reply record, and the caller check of a
// signed-in token (on one thread and on eight at once).
void BM_EncodeHundredStates(benchmark::State& state) {
  auto r = NewUseCase()->GetBrowserProfileStates(tessaro::Background(), gWorld->bearer);
  const launcherapi::ProfileStatuses& data = *r.Data;  // the record itself keeps no text
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = tessaro::json::Marshal(data);
    bytes = text->size();
    benchmark::DoNotOptimize(text->data());
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeHundredStates);

void BM_CopyHundredStates(benchmark::State& state) {
  auto r = NewUseCase()->GetBrowserProfileStates(tessaro::Background(), gWorld->bearer);
  for (auto _ : state) {
    launcherapi::ProfileStatusesResponse copy = r;
    benchmark::DoNotOptimize(&copy);
  }
}
BENCHMARK(BM_CopyHundredStates);

void BM_AuthenticateSignedIn(benchmark::State& state) {
  static std::shared_ptr<tessaro::launcher::auth::Auth> auth;
  if (state.thread_index() == 0) {
    auth = NewAuth();
    (void)auth->Authenticate(tessaro::Background(), gWorld->bearer);  // the one sign-in
  }
  int64_t refused = 0;
  for (auto _ : state) refused += auth->Authenticate(tessaro::Background(), gWorld->bearer) ? 0 : 1;
  if (refused) state.SkipWithError("refused");
}
BENCHMARK(BM_AuthenticateSignedIn)->Threads(1)->Threads(8)->UseRealTime();

// Rounds alternate between the two routes, so a change in the machine's
// other load hits both alike; the figures are the medians of the rounds.
void BM_ProfileStatesVsTrivialRoute(benchmark::State& state) {
  auto api = std::make_shared<rest::LauncherAPI>(NewAuth(), gWorld->supervisor, NewUseCase());
  rest::ServerSettings s;
  s.DisableHTTPS = true;
  s.Origins = {"https://app.tessaro.example"};
  s.ListenPorts = std::array<uint16_t, 4>{0, 0, 0, 0};
  // The same answer as ready-made text: what sending it costs without the chain.
  const std::string ready =
      *tessaro::json::Marshal(NewUseCase()->GetBrowserProfileStates(tessaro::Background(), gWorld->bearer));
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
  const std::string states =
      "GET /api/v1/profile/statuses HTTP/1.1\r\n" + host + "Authorization: " + gWorld->bearer + "\r\n\r\n";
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
    std::printf(
        "profile states (%d, %zu bytes, signed-in token): %.0f req/s, p99 %.0f us; trivial JSON route: %.0f req/s; "
        "ratio %.1f%% (median of %d alternating rounds, %d connections; bound 50%%); the same body as ready-made "
        "text: %.1f%% of the trivial route\n",
        gStates, ready.size(), Median(statesRps), Median(statesP99), Median(pingRps), 100 * Median(ratio), rounds,
        gConnections, 100 * Median(readyRatio));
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
  World world;
  if (tessaro::Error err = world.Start()) {
    std::fprintf(stderr, "bench world: %s\n", err.Text().c_str());
    return 1;
  }
  gWorld = &world;
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gWorld = nullptr;
  return 0;
}

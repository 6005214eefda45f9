// What the gateway's call frame costs: one profile manager operation on
// loopback through the frame (30 s deadline, the token store's fresh token,
// the tenant editor with its debug line check, propagated headers, the
// reply's classification) next to the same operation with a fixed bearer
// editor and nothing else. Logging is at info, as in production. The
// closing line gives the frame's extra time per call as a share of the bare
// call's. Both clients send through the same kind of doer (the factory's:
// 30 s limit, the environment's proxy settings), so only the frame differs.
//
// The process runs on one CPU (pass --spread to let it use all), as the
// HTTP doer benchmark does: on one core the rate is the cost of a request
// on both sides.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_util.h"
#include "bench/pinning.h"
#include "common/logger.h"
#include "launcher/internal/gateway/clients.h"
#include "launcher/internal/gateway/frame.h"
#include "launcher/internal/gateway/jwt_token.h"
#include "launcher/internal/gateway/test_support.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/profile_manager.h"

namespace {

using tessaro::bench::Median;

namespace gw = tessaro::launcher::gateway;
using tessaro::Background;

constexpr std::string_view kWorkspace = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::string g_base;
std::string g_token;
std::shared_ptr<gw::JwtToken> g_jwt;

class Discard final : public tessaro::common::Writer {
 public:
  tessaro::Result<size_t> Write(std::string_view data) override { return data.size(); }
};

// The two calls; each returns false when its reply is not the expected one.
struct Calls {
  std::shared_ptr<tessaro::gen::pmapi::ClientWithResponses> bare;
  std::shared_ptr<tessaro::gen::pmapi::ClientWithResponses> framed;
  tessaro::openapi::Editors bearer;

  bool Bare() const {
    auto reply = bare->ProfileCountByWorkspaceWithResponse(Background(), {}, bearer);
    return reply && reply->StatusCode() == 200 && reply->JSONDefault;
  }
  bool Framed() const {
    auto [ctx, cancel] = tessaro::WithTimeout(Background(), gw::kCallTimeout);
    auto reply = framed->ProfileCountByWorkspaceWithResponse(ctx, {}, {gw::AuthHeader(g_jwt, std::string(kWorkspace))});
    cancel();
    if (gw::Classify(reply) != gw::Outcome::kUsable) return false;
    benchmark::DoNotOptimize(gw::DataOf(gw::RecordOf(*reply))->Count);
    return true;
  }
};
Calls* g_calls = nullptr;

// Per iteration one bare and one framed call, in alternating order, each
// timed on its own: drift of the shared machine falls on both alike.
std::vector<double> g_bare, g_framed;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_Pair(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const bool framedFirst = (i & 1) != 0;
      const bool framed = framedFirst == (k == 0);
      auto t0 = std::chrono::steady_clock::now();
      bool ok = framed ? g_calls->Framed() : g_calls->Bare();
      auto t1 = std::chrono::steady_clock::now();
      if (!ok) {
        state.SkipWithError("request failed");
        return;
      }
      (framed ? g_framed : g_bare).push_back(Seconds(t1 - t0));
    }
    ++i;
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_Pair)->UseRealTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  // Before the fake's threads start, so that they inherit it.
  std::vector<char*> args = tessaro::bench::PinUnlessSpread(argc, argv);
  tessaro::common::GetOrCreateLoggerFromConfig(false, false, false, "console", "info", std::make_shared<Discard>());

  tessaro::testing::FakeCloud cloud;
  if (auto started = cloud.Start(); !started) {
    std::fprintf(stderr, "fake cloud: %s\n", started.error().Text().c_str());
    return 1;
  }
  tessaro::testing::InstallProfileManagerRoutes(cloud, "/gw");
  g_base = cloud.URL() + "/gw";

  auto clock = tessaro::SystemClock();
  g_jwt = gw::New(gw::CreatePamClient(g_base), {.clock = clock});
  g_token = gw::testing::Signer(clock).Sign(gw::testing::FirstPartyClaims("u1", kWorkspace), std::chrono::hours(1));
  if (tessaro::Error err = g_jwt->Update(kWorkspace, g_token, "r")) {
    std::fprintf(stderr, "token store: %s\n", err.Text().c_str());
    return 1;
  }

  auto options = gw::ClientOptions();
  if (!options) {
    std::fprintf(stderr, "client options: %s\n", options.error().Text().c_str());
    return 1;
  }
  // The same kind of doer on both sides (the factory's), so only the frame differs.
  auto bareClient = tessaro::gen::pmapi::NewClientWithResponses(g_base, {options->front()});
  if (!bareClient) return 1;
  Calls calls{*bareClient, gw::CreatePmClient(g_base), {[](const tessaro::Ctx&, tessaro::openapi::Request& req) {
                req.headers.emplace_back("Authorization", "Bearer " + g_token);
                return tessaro::Error{};
              }}};
  g_calls = &calls;
  for (int w = 0; w < 200; ++w) calls.Bare() && calls.Framed();  // warm the connections

  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  g_calls = nullptr;
  const double bare = Median(g_bare);
  const double frame = Median(g_framed);
  calls = Calls{};
  g_jwt.reset();  // its client goes before the process's statics do
  if (bare <= 0 || frame <= 0) return 1;
  const double extra = (frame - bare) / bare * 100;
  std::printf(
      "gateway frame: median %.1f us per call against %.1f us with a fixed bearer, %zu pairs: %+.1f%% "
      "(limit 15%%)\n",
      frame * 1e6, bare * 1e6, g_bare.size(), extra);
  std::fflush(stdout);
  return extra < 15 ? 0 : 2;
}

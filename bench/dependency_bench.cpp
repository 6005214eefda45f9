// Installing a 200 MB tar.gz helper from the fake cloud through the
// dependency manager, beside `curl` piped into `tar` on the same route in
// the same run. The closing line gives the manager's speed as a share of
// the pipe's (medians of interleaved repetitions).
//
// The manager also flushes the helper to disk before it renames it into
// place, which the pipe does not do; that cost is part of its figure.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "bench/rate_reporter.h"
#include "common/process/process.h"
#include "desktop-app/internal/dependencymanager/dependencymanager.h"
#include "testing/archives.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/temp_dir.h"

namespace {

using namespace tessaro;
namespace dm = desktop::dependencymanager;

constexpr size_t kHelperSize = 200u << 20;

testing::FakeCloud* g_cloud = nullptr;
std::string g_url;  // of the tar.gz

// Bytes that do not compress, as a helper program's mostly do not.
std::string Incompressible(size_t n) { return bench::RandomBytes(n, 0); }

void BM_DependencyManager(benchmark::State& state) {
  testing::TempDir dir;
  auto deps = dm::NewDependencyManager(nullptr, {.tempDir = dir.Path()});
  dm::Dependency d;
  d.Name = "cli";
  d.RemoteBasePath = g_cloud->URL() + "/dist";
  d.RemoteDir = "cli";
  d.RemoteVersionFile = "version.txt";
  d.LocalDir = dir.Join("deps");
  d.FileNameTemplates = {{std::string(dm::PlatformKey()), "cli.tar.gz"}};
  d.TargetFileName = "cli";
  d.TargetRemoteVersion = "1";
  d.RunOnlyOnce = true;
  d.InitialDelay = std::chrono::hours(1);
  if (Error err = deps->AddDependency(d)) {
    state.SkipWithError(err.Text().c_str());
    return;
  }
  for (auto _ : state) {
    std::filesystem::remove(dir.Join("deps/version"));
    if (Error err = deps->UpdateDependency(Background(), "cli")) {
      state.SkipWithError(err.Text().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHelperSize));
  deps->Stop();
}

void BM_CurlPipedIntoTar(benchmark::State& state) {
  testing::TempDir dir;
  const common::Command cmd{.path = "/bin/sh",
                            .args = {"-c", "curl -sSf --noproxy '*' \"$0\" | tar -xzf - -C \"$1\"", g_url, dir.Path()},
                            .output = common::OutputMode::kCombined};
  for (auto _ : state) {
    auto r = common::RunProcess(Background(), cmd);
    if (!r || r->status.code != 0) {
      state.SkipWithError(r ? ("curl | tar: " + r->output).c_str() : r.error().Text().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHelperSize));
}

BENCHMARK(BM_CurlPipedIntoTar)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);
BENCHMARK(BM_DependencyManager)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  testing::FakeCloud cloud;
  if (auto started = cloud.Start(); !started) {
    std::fprintf(stderr, "fake cloud: %s\n", started.error().Text().c_str());
    return 1;
  }
  testing::Answer tgz = testing::Status(200);
  tgz.Header("Content-Type", "application/gzip");
  tgz.body = testing::MakeTarGz({{.name = "cli", .data = Incompressible(kHelperSize)}});
  cloud.On("GET", "/dist/cli/1/cli.tar.gz").Reply(std::move(tgz));
  g_cloud = &cloud;
  g_url = cloud.URL() + "/dist/cli/1/cli.tar.gz";

  if (!tessaro::bench::InitializeInterleaved({argv, argv + argc})) return 1;
  tessaro::bench::RateReporter reporter(kHelperSize);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Median("BM_DependencyManager"), pipe = reporter.Median("BM_CurlPipedIntoTar");
  if (ours > 0 && pipe > 0) {
    std::printf("dependency manager %.0f MB/s, curl | tar %.0f MB/s: ratio %.3f\n", ours / 1e6, pipe / 1e6,
                ours / pipe);
  }
  benchmark::Shutdown();
  cloud.Stop();
  return 0;
}

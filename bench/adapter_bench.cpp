// The adapter plug-in's costs: the round trip of a small remote call, and
// the time from Start to the answered DevTools port with a real headless
// Chromium, beside starting the same Chromium directly with the same flags.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>

#include "browser_adapter_loader/pkg/loader/loader.h"
#include "testing/fake_adapter/chromium.h"
#include "testing/fake_adapter/fake_adapter.h"
#include "testing/temp_dir.h"

namespace {

using namespace tessaro;

// Times the fake adapter through the loader, and Chromium both through it and on its own. Core
// builds the adapter folder, starts the plug-in and leaves a null pointer if either step fails, so
// a benchmark checks that pointer before its loop. The measured runs then go to RatioReporter,
// which keeps their times in nanoseconds by benchmark name and prints the comparison once the
// table is done.
struct Core {
  testing::TempDir dir;
  std::shared_ptr<loader::AdapterLoader> loader = loader::NewLoader();
  std::shared_ptr<adapter::BrowserAdapterV1> adapter;

  explicit Core(const std::string& mode) {
    testing::FakeAdapterConfig cfg;
    cfg.mode = mode;
    cfg.record = false;
    auto folder = testing::MakeFakeCore(dir.Join("verdin_1"), cfg);
    if (!folder) return;
    auto a = loader->Start(Background(), loader::NewAdapterConfig(*folder, "adapter.bin", "qvx", true));
    if (a) adapter = *a;
  }
  // The body runs before the members are destroyed, so the loader stops its plug-ins while the
  // adapter pointer and the temporary folder still exist.
  ~Core() { (void)loader->StopAll(); }
};

void BM_RemoteCallRoundTrip(benchmark::State& state) {
  Core core("fake");
  if (!core.adapter) {
    state.SkipWithError("the fake adapter did not start");
    return;
  }
  for (auto _ : state) {
    // No profile has been started in this Core, so the call asks about an id with nothing running
    // behind it.
    auto r = core.adapter->IsActive(Background(), "0b9a3f4e-8a4c-4d1e-9f43-3f7f9b1b2c11");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RemoteCallRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_ChromiumStartThroughAdapter(benchmark::State& state) {
  if (!testing::ChromiumAvailable()) {
    state.SkipWithError("chromium is not installed");
    return;
  }
  Core core("chromium");
  if (!core.adapter) {
    state.SkipWithError("the fake adapter did not start");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    adapter::StartRequest req;
    req.ProfileID = "0b9a3f4e-8a4c-4d1e-9f43-3f7f9b1b2c11";
    // A new folder per round (profile-0, profile-1 and so on) keeps one launch from reusing files
    // an earlier one left.
    req.ProfileDirPath = core.dir.Join("profile-" + std::to_string(n++));
    auto r = core.adapter->Start(Background(), req);
    // The clock stops as soon as Start returns, so neither the check of the answer nor the Stop
    // call counts.
    state.PauseTiming();
    if (!r || r->Value.empty()) {
      const std::string why = r ? "no port answered" : r.error().Text();
      state.SkipWithError(why.c_str());
      // SkipWithError does not leave the loop by itself, hence the break.
      break;
    }
    (void)core.adapter->Stop(Background(), req.ProfileID);
    state.ResumeTiming();
  }
}
// Real time is used because Chromium works in other processes, whose CPU time this process's own
// figure would miss.
BENCHMARK(BM_ChromiumStartThroughAdapter)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

void BM_ChromiumStartDirect(benchmark::State& state) {
  if (!testing::ChromiumAvailable()) {
    state.SkipWithError("chromium is not installed");
    return;
  }
  testing::TempDir dir;
  int n = 0;
  for (auto _ : state) {
    testing::ChromiumOptions opts;
    opts.userDataDir = dir.Join("profile-" + std::to_string(n++));
    auto b = testing::HeadlessChromium::Start(opts);
    state.PauseTiming();
    if (!b || (*b)->Port() <= 0) {
      const std::string why = b ? "no port" : b.error().Text();
      state.SkipWithError(why.c_str());
      break;
    }
    (void)(*b)->Stop();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ChromiumStartDirect)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

// Prints, after the table, the adapter's Chromium start against the direct one.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // The adjusted time is per iteration in the run's own unit; Scale brings it to nanoseconds,
      // so 250 ms is stored as 2.5e8. Failed runs are left out, and Find then gives 0 for them.
      if (!r.error_occurred) realNs_[r.benchmark_name()] = r.GetAdjustedRealTime() * Scale(r.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto a = Find("BM_ChromiumStartThroughAdapter");
    auto d = Find("BM_ChromiumStartDirect");
    auto rt = Find("BM_RemoteCallRoundTrip");
    if (rt > 0) std::printf("remote call round trip: %.1f us\n", rt / 1e3);
    // Both times must be present, which also keeps the division from a zero. With a = 3e8 and d =
    // 2.5e8 the line shows 300.0 ms, 250.0 ms and ratio 1.20.
    if (a > 0 && d > 0) {
      std::printf("chromium start to port: through the adapter %.1f ms, direct %.1f ms, ratio %.2f\n", a / 1e6, d / 1e6,
                  a / d);
    }
  }

 private:
  static double Scale(benchmark::TimeUnit u) {
    switch (u) {
      case benchmark::kNanosecond:
        return 1;
      case benchmark::kMicrosecond:
        return 1e3;
      case benchmark::kMillisecond:
        return 1e6;
      default:
        return 1e9;
    }
  }
  double Find(const std::string& prefix) const {
    for (const auto& [name, ns] : realNs_) {
      // Matches at position 0, because the reported names carry suffixes such as
      // "/iterations:8/real_time".
      if (name.rfind(prefix, 0) == 0) return ns;
    }
    return 0;
  }
  std::map<std::string, double> realNs_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

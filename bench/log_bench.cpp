// Log lines per second to a daily file, two fields per line, against the
// raw fwrite of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/logfile.h"
#include "common/logger.h"
#include "launcher/internal/log/log.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace {

using namespace tessaro;

// Times three ways of writing log lines to a file in a temporary directory and reports each as
// lines per second. ConsoleLogger formats for whichever writer it is handed: the daily file in one
// benchmark, a capture in memory in another. That capture supplies the bytes for the fwrite loop,
// so both sides of the comparison come from the same encoder.
std::shared_ptr<common::Logger> ConsoleLogger(std::shared_ptr<common::Writer> out) {
  auto cfg = std::make_shared<common::LoggerConfig>();
  cfg->Logger.Encoding = "console";
  cfg->Logger.Level = "info";
  cfg->Logger.FileWriter = std::move(out);
  return common::NewLogger(cfg);
}

void LogLine(common::Logger& log, int64_t i) { log.Infof("profile %d started on port %d", i, 9222); }

void BM_LoggerToDailyFile(benchmark::State& state) {
  tessaro::testing::TempDir dir;
  auto writer = launcher::log::newDateBasedFileWriterWithPrefix(dir.Path(), "launcher");
  auto log = ConsoleLogger(writer)->With("profile_id", "7c9e6679-7425-40de-944b-e07fc1f90ae7", "attempt", 1);
  int64_t i = 0;
  for (auto _ : state) LogLine(*log, i++);
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // Runs after the timed loop, so a wait of up to 60 seconds for the writer does not count in the
  // rate.
  writer->WaitIdle(std::chrono::seconds(60));
}
BENCHMARK(BM_LoggerToDailyFile)->UseRealTime();

void BM_PhoneLogToDailyFile(benchmark::State& state) {
  tessaro::testing::TempDir dir;
  common::FieldLogger log = launcher::log::NewMobileLogger(dir.Path());
  for (auto _ : state) {
    // The fields are built anew for each line here, so their construction is timed, whereas With
    // attaches them once before the loop above.
    log.Info("process finished",
             {common::F("profile_id", "7c9e6679-7425-40de-944b-e07fc1f90ae7"), common::F("session_id", "s-42")});
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PhoneLogToDailyFile)->UseRealTime();

// The anchor: the bytes of one logger line, written with buffered fwrite.
void BM_RawFwriteSameBytes(benchmark::State& state) {
  auto capture = std::make_shared<tessaro::testing::CaptureWriter>();
  auto sample = ConsoleLogger(capture)->With("profile_id", "7c9e6679-7425-40de-944b-e07fc1f90ae7", "attempt", 1);
  // The line's length depends on the counter: 123456 takes six digits, where i = 7 would make it
  // five bytes shorter.
  LogLine(*sample, 123456);
  const std::string line = capture->Text();

  tessaro::testing::TempDir dir;
  std::FILE* f = std::fopen(dir.Join("raw.log").c_str(), "ab");
  for (auto _ : state) benchmark::DoNotOptimize(std::fwrite(line.data(), 1, line.size(), f));
  std::fclose(f);
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes/line"] = static_cast<double>(line.size());
}
BENCHMARK(BM_RawFwriteSameBytes)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

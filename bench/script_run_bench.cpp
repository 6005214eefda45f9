// RunScript on 50 running profiles against starting the same 50 fake
// script-runner children straight with Process::Start from 50 threads, in
// one run. Each iteration ends once every child is launched; the children's
// ends are waited for outside the timing. Prints the ratio of the medians
// (run time over direct time); it should stay within 1.2.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/rate_reporter.h"
#include "common/process/process.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/scriptrunner/scriptrunner.h"
#include "launcher/internal/scriptrunner/test_support.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace {

using namespace tessaro;
using namespace tessaro::launcher;

constexpr int kProfiles = 50;
// Both sides send these same 4096 bytes: RunScript by way of a.py, the direct starts as stdinData.
// They are a single line of '#', so as Python the whole script is one comment.
const std::string kScript(4096, '#');

// Shared by both benchmarks. The members depend on their declaration order: dir has to exist
// before the two paths are joined to it, and sup and ex before the constructor body passes them to
// the runner.
struct Setup {
  tessaro::testing::TempDir dir;
  std::string runnerPath = dir.Join("runner");
  std::string scripts = dir.Join("scripts");
  std::shared_ptr<scriptrunner::testing::FakeSupervisor> sup =
      std::make_shared<scriptrunner::testing::FakeSupervisor>();
  std::shared_ptr<executor::Executor> ex = executor::New();
  std::shared_ptr<context::ScriptRunner> runner;
  context::RunParams params;

  Setup() {
    // The folder comes first because an ofstream does not create missing directories. The streams
    // here are temporaries, so each file is flushed and closed at the end of its own statement,
    // before anything can read it.
    std::filesystem::create_directory(scripts);
    std::ofstream(scripts + "/a.py") << kScript;
    scriptrunner::testing::CopyFakeRunner(runnerPath);
    std::ofstream(runnerPath + ".control") << "exit 0\n";
    params.Script = "a.py";
    // Registers p-0 to p-49 with the supervisor as running and lists the same ids in params, so a
    // single RunScript call covers all of them.
    for (int i = 0; i < kProfiles; ++i) {
      std::string id = "p-" + std::to_string(i);
      sup->Add(scriptrunner::testing::Meta(id), true);
      params.Profiles.push_back({id});
    }
    runner = scriptrunner::New({.runnerPath = runnerPath,
                                .scriptsDirPath = scripts,
                                .browserService = std::make_shared<scriptrunner::testing::FakeStarter>(sup),
                                .browserProcess = sup,
                                .executor = ex,
                                .profileStatus = status::NewProfileStatus(ex)});
  }

  // The command RunScript gives each child.
  common::Command Cmd() const {
    common::Command cmd{.path = runnerPath,
                        .args = {"--script-stdin", "-p", "9222", "-b", "verdin", "-v", "120", "-ip", "{}"}};
    cmd.stdinData = kScript;
    cmd.unsetEnv = {"LOGS_SERVICE_API_KEY"};
    cmd.unsetEnvPrefixes = {"QVX_"};
    return cmd;
  }

  // Polls the executor for up to 30 seconds and gives false if a script is still running by then.
  // Only the running state holds it back: a profile for which the executor has no state counts as
  // ended.
  bool AllEnded() {
    return tessaro::testing::Eventually(
        [&] {
          for (const auto& p : params.Profiles) {
            if (ex->ScriptState(p.ID) == std::optional<std::string>(executor::kStateRunning)) return false;
          }
          return true;
        },
        std::chrono::seconds(30));
  }
};

Setup& Shared() {
  // Built on the first call, which both benchmarks make ahead of their timed loop, so the setup is
  // not measured. Later calls, the one in main included, get the same instance.
  static Setup s;
  return s;
}

void BM_RunScript(benchmark::State& state) {
  Setup& s = Shared();
  for (auto _ : state) {
    auto results = s.runner->RunScript(Background(), s.params);
    if (!results || results->size() != kProfiles) {
      state.SkipWithError("run failed");
      return;
    }
    // The wait stays off the clock but has to happen here: the next iteration runs the same 50 ids
    // again, and they should not still be busy with this round's script.
    state.PauseTiming();
    if (!s.AllEnded()) state.SkipWithError("children did not end");
    state.ResumeTiming();
  }
}

void BM_DirectStart(benchmark::State& state) {
  Setup& s = Shared();
  const common::Command cmd = s.Cmd();
  for (auto _ : state) {
    // Sized in advance so that each thread writes only its own slot. The vector never grows while
    // they run, so no lock is needed.
    std::vector<std::shared_ptr<common::Process>> procs(kProfiles);
    {
      // The inner block is what ends the measured part: leaving it destroys the jthreads, which
      // joins them, so every Start has returned before the clock is paused.
      std::vector<std::jthread> threads;
      threads.reserve(kProfiles);
      for (int i = 0; i < kProfiles; ++i) {
        // i is captured by value because the loop changes it while earlier threads may still be
        // reading it; the rest is by reference and outlives the threads.
        threads.emplace_back([&, i] {
          auto p = common::Process::Start(cmd);
          if (p) procs[i] = *p;
        });
      }
    }
    state.PauseTiming();
    for (auto& p : procs) {
      // A slot is null when its Start failed. The loop goes on after reporting it, so the children
      // that did start are still waited for.
      if (!p) {
        state.SkipWithError("start failed");
        continue;
      }
      (void)p->Wait(Background());
    }
    state.ResumeTiming();
  }
}

// Real time is used because the work happens in other threads and processes, which the CPU time of
// the benchmark's thread would miss. Each repetition is 20 rounds of 50 children, 1000 starts.
BENCHMARK(BM_RunScript)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(7);
BENCHMARK(BM_DirectStart)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(7);

}  // namespace

int main(int argc, char** argv) {
  if (!tessaro::bench::InitializeInterleaved(std::vector<char*>(argv, argv + argc))) return 1;
  tessaro::bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The medians are rates, so the time ratio is the inverse, direct over run: 10 runs/s against 12
  // rounds/s gives 12 / 10 = 1.2. Without a positive figure for both, the line is left out and
  // nothing is divided by zero.
  const double run = reporter.Median("BM_RunScript"), direct = reporter.Median("BM_DirectStart");
  if (run > 0 && direct > 0) {
    std::printf("RunScript on %d profiles %.2f runs/s, direct starts %.2f rounds/s: time ratio %.3f\n", kProfiles, run,
                direct, direct / run);
  }
  Shared().ex->Shutdown();
  benchmark::Shutdown();
  return 0;
}

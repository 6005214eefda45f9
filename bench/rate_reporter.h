// Console output of a benchmark plus the rate of every repetition, so that
// a program can compare the medians of two benchmarks run interleaved.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace tessaro::bench {

class RateReporter : public benchmark::ConsoleReporter {
 public:
  // A repetition's rate: its iterations times perIteration, per second.
  explicit RateReporter(double perIteration = 1) : perIteration_(perIteration) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred && r.real_accumulated_time > 0) {
        rates_[r.run_name.function_name].push_back(static_cast<double>(r.iterations) * perIteration_ /
                                                   r.real_accumulated_time);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  double Median(const std::string& name) {
    auto& v = rates_[name];
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

 private:
  double perIteration_;
  std::map<std::string, std::vector<double>> rates_;
};

// Initialises the library with args (argv[0] first) and random interleaving
// of the benchmarks, so two measured side by side share the machine's
// moods; false when an argument is none of the library's.
inline bool InitializeInterleaved(std::vector<char*> args) {
  static std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  return !benchmark::ReportUnrecognizedArguments(n, args.data());
}

}  // namespace tessaro::bench

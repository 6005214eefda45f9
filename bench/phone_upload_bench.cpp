// The typed body of a phone file upload (a 64 MB file as base64 inside
// JSON) against OpenSSL's EVP_EncodeBlock of the same bytes, in one run.
// Prints the ratio of the medians; the upload should reach at least half.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/rate_reporter.h"
#include "openapi/gen/phoneapi/client.h"

namespace {

namespace phoneapi = tessaro::gen::phoneapi;

// Compares the rate of building a typed upload request with that of plain base64 encoding. Both
// benchmarks take their input from Upload, which makes one request and keeps it, and both count
// the file's raw bytes, not the longer base64 text. The program runs their repetitions in mixed
// order, collects the rates in the reporter and prints the ratio of the medians.
constexpr size_t kSize = 64u << 20;

const tessaro::gen::requests_PHONE::UploadFileRequest& Upload() {
  static const auto req = [] {
    std::string bytes(kSize, '\0');
    // Keeps bits 13 to 20 of the product, so the bytes vary but are the same on every run: i = 1
    // gives 0xBB, i = 2 gives 0x77.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    tessaro::gen::requests_PHONE::UploadFileRequest r;
    r.File.InitFromBytes(tessaro::json::Bytes(bytes), "big.bin");
    r.FileType = "video";
    return r;
  }();
  return req;
}

void BM_TypedUpload(benchmark::State& state) {
  const auto& req = Upload();
  for (auto _ : state) {
    auto built = phoneapi::NewFileUploadRequest("http://127.0.0.1:1/", req);
    if (!built) {
      state.SkipWithError(built.error().Text().c_str());
      return;
    }
    benchmark::DoNotOptimize(built);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

void BM_EVPEncodeBlock(benchmark::State& state) {
  const auto& req = Upload();
  tessaro::json::Bytes in;
  if (req.File.Bytes(in)) return;
  for (auto _ : state) {
    // Four characters for every three bytes begun, plus the NUL that EVP_EncodeBlock appends:
    // 89478489 bytes for 64 MiB. It is allocated inside the loop, so that cost is timed too.
    std::vector<unsigned char> out(4 * ((kSize + 2) / 3) + 1);
    int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(kSize));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

BENCHMARK(BM_TypedUpload)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(7);
BENCHMARK(BM_EVPEncodeBlock)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(7);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  // Goes right after the program name and ahead of the caller's flags, so a later flag can still
  // override it.
  args.insert(args.begin() + 1, interleave.data());
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  tessaro::bench::RateReporter reporter(static_cast<double>(kSize) / (1 << 20));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double typed = reporter.Median("BM_TypedUpload"), evp = reporter.Median("BM_EVPEncodeBlock");
  // Median gives 0 for a benchmark that a filter left out or that failed; no ratio is printed
  // then.
  if (typed > 0 && evp > 0) {
    std::printf("typed upload body %.0f MB/s, EVP_EncodeBlock %.0f MB/s: ratio %.3f\n", typed, evp, typed / evp);
  }
  benchmark::Shutdown();
  return 0;
}

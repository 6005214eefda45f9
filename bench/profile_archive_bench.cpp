// The profile export archive: its writer beside `7zz a` with the same
// method (deflate, WinZip AES-256, one thread), and the import's checked
// extraction beside `7zz x` of that archive, in the same run. The closing
// lines give each of ours as a multiple of the 7zz time (medians of
// interleaved repetitions).
//
// The folder: 300 files, about 300 MB, a third random bytes, the rest text
// that compresses about four to one, as a browser's files do.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "bench/rate_reporter.h"
#include "common/process/process.h"
#include "launcher/internal/browser/storage/profileexport/zip_writer.h"
#include "launcher/internal/browser/storage/profileimport/extract.h"
#include "testing/temp_dir.h"

namespace {

using namespace tessaro;
namespace stdfs = std::filesystem;

// Times four operations on one generated folder: archiving and extracting, each by the launcher's
// code and by a 7zz process. The program first fills the shared paths and the folder size, writes
// the folder and makes one archive of it, which both extraction benchmarks read. Each benchmark
// then writes under the scratch directory and removes its output with the timer paused. The rates
// are computed from the folder's uncompressed size, so the reporter's medians can be compared
// directly.
constexpr size_t kFileSize = 1u << 20;
constexpr int kRandomFiles = 100;
constexpr int kTextFiles = 200;
const std::string kPassword = "5d9c1e2a-7b3f-4c8d-9e0a-1b2c3d4e5f60";

std::string g_src;      // the folder
std::string g_archive;  // our archive of it
std::string g_scratch;  // where each round writes
uint64_t g_size = 0;    // bytes in the folder

using bench::RandomBytes;
using bench::Text;

void Write(const std::string& path, const std::string& data) {
  stdfs::create_directories(stdfs::path(path).parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

void MakeFolder(const std::string& dir) {
  for (int i = 0; i < kRandomFiles; ++i) Write(dir + "/Default/blob" + std::to_string(i), RandomBytes(kFileSize, i));
  for (int i = 0; i < kTextFiles; ++i) Write(dir + "/Default/Cache/text" + std::to_string(i), Text(kFileSize, i + 1));
  // Computed, not measured on disk: 300 files of 1048576 bytes make 314572800. Every rate below
  // rests on this figure, so a change to the file counts or sizes above must be carried over here.
  g_size = static_cast<uint64_t>(kRandomFiles + kTextFiles) * kFileSize;
}

bool SevenZip(std::vector<std::string> args, const std::string& dir = "") {
  // A process that could not be run and one that ended with a failure both give false, so callers
  // cannot tell the two apart.
  auto r = common::RunProcess(Background(), {.path = "7zz", .args = std::move(args), .dir = dir});
  return r && r->status.Success();
}

void BM_ArchiveWriter(benchmark::State& state) {
  const std::string out = g_scratch + "/ours.zip";
  for (auto _ : state) {
    if (Error err = launcher::profileexport::zipWithPassword(Background(), g_src, out, kPassword)) {
      state.SkipWithError(err.Text().c_str());
      break;
    }
    // Deleting the archive is kept out of the measured time, and the next round starts without an
    // old file at this path.
    state.PauseTiming();
    stdfs::remove(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_size));
}

void BM_SevenZipAdd(benchmark::State& state) {
  const std::string out = g_scratch + "/7zz.zip";
  for (auto _ : state) {
    // Runs inside the source folder, so that entries are named from Default and not by the
    // temporary path. The time includes starting the process.
    if (!SevenZip({"a", "-tzip", "-mm=Deflate", "-mem=AES256", "-mx=5", "-mmt=1", "-p" + kPassword, out, "Default"},
                  g_src)) {
      state.SkipWithError("7zz a failed");
      break;
    }
    state.PauseTiming();
    // Needed for more than disk space: 7zz's add command updates an archive that already exists,
    // so a leftover file would change the work of the next round.
    stdfs::remove(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_size));
}

void BM_Extraction(benchmark::State& state) {
  for (auto _ : state) {
    // Creating the directory is part of the timed work. Each round extracts into the path returned
    // here and removes that same path afterwards.
    auto dir = launcher::profileimport::makeExtractionDir(g_scratch);
    if (!dir) {
      state.SkipWithError(dir.error().Text().c_str());
      break;
    }
    if (Error err = launcher::profileimport::extractZipWithPassword(Background(), g_archive, *dir, kPassword)) {
      state.SkipWithError(err.Text().c_str());
      break;
    }
    state.PauseTiming();
    stdfs::remove_all(*dir);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_size));
}

void BM_SevenZipExtract(benchmark::State& state) {
  const std::string out = g_scratch + "/7zz-out";
  for (auto _ : state) {
    // The -y switch answers 7zz's questions with yes, so the run cannot stop at a prompt. The
    // password and output path are joined to their switches without a space, as 7zz expects.
    if (!SevenZip({"x", "-mmt=1", "-y", "-p" + kPassword, "-o" + out, g_archive})) {
      state.SkipWithError("7zz x failed");
      break;
    }
    state.PauseTiming();
    stdfs::remove_all(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_size));
}

// One iteration is one pass over the whole folder, so each repetition yields a single rate and the
// median is the middle one of three.
BENCHMARK(BM_ArchiveWriter)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_SevenZipAdd)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_Extraction)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_SevenZipExtract)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  // Lives until the end of main, because the global paths point into it throughout the benchmarks.
  testing::TempDir data;
  g_src = data.Join("profile");
  g_scratch = data.Join("scratch");
  stdfs::create_directories(g_scratch);
  MakeFolder(g_src);
  g_archive = data.Join("archive.zip");
  // Made before any benchmark runs, since the random order may start with an extraction, which
  // needs this archive.
  if (Error err = launcher::profileexport::zipWithPassword(Background(), g_src, g_archive, kPassword)) {
    std::fprintf(stderr, "archive: %s\n", err.Text().c_str());
    return 1;
  }
  std::printf("folder: %.0f MB in %d files, archive %.0f MB\n", static_cast<double>(g_size) / 1e6,
              kRandomFiles + kTextFiles, static_cast<double>(stdfs::file_size(g_archive)) / 1e6);
  if (!tessaro::bench::InitializeInterleaved({argv, argv + argc})) return 1;
  // One iteration handles g_size bytes, so the medians are in bytes per second; the printing below
  // divides by 1e6 to get MB/s.
  tessaro::bench::RateReporter reporter(static_cast<double>(g_size));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must match the benchmark functions exactly: an unknown name yields 0, and the
  // closing line that uses it is left out.
  const double writer = reporter.Median("BM_ArchiveWriter"), add = reporter.Median("BM_SevenZipAdd");
  const double extract = reporter.Median("BM_Extraction"), x = reporter.Median("BM_SevenZipExtract");
  if (writer > 0 && add > 0) {
    // Both sides handle the same bytes, so time is the inverse of rate and the 7zz rate goes on
    // top: 50 MB/s for the writer against 40 for 7zz gives 0.8 times as long. The bound is only
    // printed; the exit code does not depend on it.
    std::printf("archive writer %.1f MB/s, 7zz a %.1f MB/s: the writer takes %.3f times as long (bound 1.0)\n",
                writer / 1e6, add / 1e6, add / writer);
  }
  if (extract > 0 && x > 0) {
    // Same inversion: 250 MB/s against 400 for 7zz gives 1.6 times as long, within the printed
    // bound.
    std::printf("extraction %.1f MB/s, 7zz x %.1f MB/s: the extraction takes %.3f times as long (bound 2.0)\n",
                extract / 1e6, x / 1e6, x / extract);
  }
  benchmark::Shutdown();
  return 0;
}

// Installing a 300 MB core archive from the fake cloud through the core
// registry (link lookup, download with progress and speed reports, checked
// extraction, adapter check), beside a bare libcurl download of the same
// archive to a file followed by `tar -xzf` in the same run. The closing
// line gives the registry's time as a multiple of the bare road's (medians
// of interleaved repetitions).
//
// The archive holds the fake adapter and 300 MB of files, half of them
// random bytes, half text that compresses about four to one, as a browser's
// files do.
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_data.h"
#include "bench/rate_reporter.h"
#include "browser_adapter_loader/pkg/loader/loader.h"
#include "common/process/process.h"
#include "launcher/internal/browser/core/browser_core.h"
#include "launcher/internal/browser/core/test_support.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/browser/status/registries.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/rest/wsConnection/hub.h"
#include "testing/fake_adapter/fake_adapter.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/temp_dir.h"

namespace {

using namespace tessaro;
namespace core = launcher::core;
namespace stdfs = std::filesystem;

// Builds a gzip archive, serves it from a fake cloud on loopback and times two ways of fetching
// and unpacking it. main fills the globals with the cloud, the archive's URL and its size before
// it runs the benchmarks, which read them. Both benchmarks remove what they installed with the
// clock paused, so the next round starts from nothing. RateReporter gathers the repetitions, and
// main turns its medians into the closing ratio.
constexpr size_t kFileSize = 2u << 20;
constexpr int kRandomFiles = 110;  // 220 MiB that do not compress
constexpr int kTextFiles = 150;    // 300 MiB of text

testing::FakeCloud* g_cloud = nullptr;
std::string g_url;      // of the archive, on plain http to loopback
std::string g_archive;  // its file
uint64_t g_size = 0;

using bench::RandomBytes;
using bench::Text;

// Writes one regular file. The size goes into the header, which precedes the data in the stream,
// so the whole content must be in memory first.
void Add(struct archive* a, const std::string& name, const std::string& data, int mode) {
  struct archive_entry* h = archive_entry_new();
  archive_entry_set_pathname(h, name.c_str());
  archive_entry_set_filetype(h, AE_IFREG);
  archive_entry_set_perm(h, mode);
  archive_entry_set_size(h, static_cast<la_int64_t>(data.size()));
  archive_write_header(a, h);
  archive_write_data(a, data.data(), data.size());
  archive_entry_free(h);
}

void WriteArchive(const std::string& path) {
  testing::TempDir tmp;
  (void)testing::WriteFakeAdapterConfig(tmp.Path(), {});
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  // Addresses the gzip filter by name, so it has to follow the call that adds that filter.
  archive_write_set_filter_option(a, "gzip", "compression-level", "6");
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, path.c_str());
  // The adapter is a program, so its entry carries execute permission; the other files get 0644.
  Add(a, "adapter.bin", testing::ReadFile(testing::FakeAdapterPath()), 0755);
  Add(a, testing::kFakeAdapterConfigFile, testing::ReadFile(tmp.Join(testing::kFakeAdapterConfigFile)), 0644);
  // The index is the seed, so the blobs differ from one another and gzip finds no repeated file to
  // shorten.
  for (int i = 0; i < kRandomFiles; ++i)
    Add(a, "lib/blob" + std::to_string(i) + ".bin", RandomBytes(kFileSize, i), 0644);
  for (int i = 0; i < kTextFiles; ++i) Add(a, "res/text" + std::to_string(i) + ".txt", Text(kFileSize, i + 1), 0644);
  // Flushes the compressed data and the archive's end. main reads the file size after this
  // function returns, so it sees the full length.
  archive_write_close(a);
  archive_write_free(a);
}

void BM_Registry(benchmark::State& state) {
  testing::TempDir dir;
  const std::string deps = dir.Join("deps");
  stdfs::create_directories(deps);
  stdfs::create_directories(dir.Join("tmp"));
  auto gateway = std::make_shared<core::testing::CoreGateway>();
  gateway->Serve(g_cloud->URL() + "/gw");
  auto status = launcher::status::NewProfileStatus(nullptr);
  auto loader = loader::NewLoader();
  auto cores = core::newImpl(
      deps, g_cloud->URL() + "/speed", loader,
      core::newDownloaderImpl(false, core::NewIoUtils(), {.countryServiceURL = "", .tempDir = dir.Join("tmp")}),
      gateway, status, launcher::status::NewExportProfileStatus(), launcher::status::NewImportProfileStatus(),
      launcher::wsConnection::NewHub());
  cores->Init();
  const std::string key(core::testing::kKey);
  const std::string version(core::testing::kVersion);
  for (auto _ : state) {
    // The last round's task may still be clearing its mark.
    Result<std::string> first;
    do first = cores->GetCoreInRoutine(Background(), std::string(core::testing::kWorkspace), "verdin", 132, {});
    while (!first && Is(first.error(), launcher::ErrCoreDownloadingAlreadyStarted));
    // A started download is reported as the error ErrCoreDownloadingStarted. A plain value or
    // another error means there is no download to time, so the benchmark stops.
    if (first || !Is(first.error(), launcher::ErrCoreDownloadingStarted)) {
      state.SkipWithError("no download started");
      break;
    }
    // Installed once registered and reported so.
    std::string word;
    // Polls about once a millisecond, which is little beside an install of this size. A download
    // error ends the wait at once.
    for (;;) {
      word = status->GetStatus(key).Status;
      if (word == launcher::status::StatusDownloadCoreError) break;
      // The finished status alone is not enough: the loop goes on until the registry also finds
      // the core locally.
      if (word == launcher::status::StatusDownloadCoreFinished && cores->GetLocalCore("verdin", version)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (word != launcher::status::StatusDownloadCoreFinished) {
      state.SkipWithError(("download ended with " + status->GetStatus(key).ErrorCode).c_str());
      break;
    }
    // Deleting the core makes the next round download again, and the pause keeps that out of the
    // figure.
    state.PauseTiming();
    (void)cores->Delete("verdin", 132);
    state.ResumeTiming();
  }
  // Counts compressed archive bytes, not unpacked ones; the curl benchmark does the same, so the
  // two rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_size));
  // Lets go of the registry, which was given the loader, before the loader stops its plug-ins.
  cores.reset();
  (void)loader->StopAll();
}

size_t ToFile(char* data, size_t size, size_t n, void* user) {
  // fwrite returns items, so the product is in bytes, as libcurl expects. A short count makes
  // libcurl abort the transfer with a write error.
  return std::fwrite(data, size, n, static_cast<FILE*>(user)) * size;
}

void BM_CurlThenTar(benchmark::State& state) {
  testing::TempDir dir;
  const std::string file = dir.Join("core.tar.gz");
  const std::string out = dir.Join("core");
  // One handle serves all rounds of a run, so libcurl can keep its connection open between them.
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, g_url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &ToFile);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  for (auto _ : state) {
    FILE* f = std::fopen(file.c_str(), "wb");
    curl_easy_setopt(h, CURLOPT_WRITEDATA, f);
    CURLcode rc = curl_easy_perform(h);
    // Closing flushes the buffered tail to disk; tar would otherwise read a truncated archive.
    std::fclose(f);
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    // libcurl reports CURLE_OK for an HTTP error page too, so the status code is checked
    // separately.
    if (rc != CURLE_OK || code != 200) {
      state.SkipWithError("curl failed");
      break;
    }
    // tar's -C needs an existing folder, and the clean-up below removes it after each round.
    stdfs::create_directories(out);
    auto r = common::RunProcess(Background(), {.path = "tar", .args = {"-xzf", file, "-C", out}});
    if (!r || r->status.code != 0) {
      state.SkipWithError("tar failed");
      break;
    }
    state.PauseTiming();
    stdfs::remove_all(out);
    stdfs::remove(file);
    state.ResumeTiming();
  }
  curl_easy_cleanup(h);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_size));
}

// Two iterations in each of five repetitions give ten installs per benchmark. Real time is needed
// because tar runs in another process.
BENCHMARK(BM_CurlThenTar)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5);
BENCHMARK(BM_Registry)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  testing::TempDir data;
  g_archive = data.Join("verdin_132.0.6834.83.tar.gz");
  WriteArchive(g_archive);
  g_size = stdfs::file_size(g_archive);

  testing::FakeCloud cloud;
  if (auto started = cloud.Start(); !started) {
    std::fprintf(stderr, "fake cloud: %s\n", started.error().Text().c_str());
    return 1;
  }
  // Points at a local of main, which outlives the benchmarks because they run before main returns.
  g_cloud = &cloud;
  g_url = cloud.URL() + "/cores/verdin_132.0.6834.83.tar.gz";
  testing::Answer tgz = testing::Status(200);
  tgz.Header("Content-Type", "application/gzip");
  tgz.body_file = g_archive;
  cloud.On("GET", "/cores/verdin_132.0.6834.83.tar.gz").Reply(tgz);
  // The links answer carries g_url, so the URL must be set before this reply is built.
  cloud.On("GET", "/gw/bcs/core/links")
      .Reply(testing::Json(
          200, testing::EnvelopeJson(200, "", "", core::testing::LinksJson(core::testing::kVersion, g_url))));
  cloud.On("GET", "/gw/proxy/ip").Reply(testing::Json(200, testing::EnvelopeJson(200, "", "", core::testing::kIpData)));
  cloud.On("POST", "/speed").Reply(testing::Status(201));
  std::printf("archive: %.0f MB\n", static_cast<double>(g_size) / 1e6);

  if (!tessaro::bench::InitializeInterleaved({argv, argv + argc})) return 1;
  tessaro::bench::RateReporter reporter(static_cast<double>(g_size));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The medians are rates in bytes per second, so the time ratio is the inverse: 50 MB/s against a
  // bare 100 MB/s prints 2.000.
  const double ours = reporter.Median("BM_Registry"), bare = reporter.Median("BM_CurlThenTar");
  if (ours > 0 && bare > 0) {
    std::printf("core registry %.0f MB/s, curl then tar %.0f MB/s: the registry takes %.3f times as long\n", ours / 1e6,
                bare / 1e6, bare / ours);
  }
  benchmark::Shutdown();
  cloud.Stop();
  return 0;
}

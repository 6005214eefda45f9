// Peak memory of a profile upload through SyncToCloud against the size of
// its data: 400 files, 300 MiB in all, handed over by the browser process
// as the adapter hands them, to the fake profile data service in a child
// process (so that the bytes the storage keeps do not count here).
//
// The figure is the process's peak resident size during the upload above
// its size before the data existed, as a multiple of the data's size. The
// data themselves count once, so a run that holds each file once reads
// about 1; one that copies every file before it sends reads about 2.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "bench/sync_world.h"
#include "common/format.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/browser/storage/sync/engine.h"
#include "testing/fake_cloud/profile_data_service.h"
#include "testing/sync/folder_browser_process.h"
#include "testing/sync/test_gateway.h"
#include "testing/temp_dir.h"

namespace {

namespace local = tessaro::launcher::local;
namespace sync = tessaro::launcher::sync;
using namespace tessaro::bench;
using tessaro::Background;
using tessaro::Sprintf;

// A figure of /proc/self/status in bytes ("VmRSS", "VmHWM").
size_t StatusBytes(std::string_view name) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
      return std::stoull(line.substr(name.size() + 1)) * 1024;
    }
  }
  return 0;
}

// From now on VmHWM counts from the current resident size.
bool ResetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

// The fake cloud in a child process: its address goes up the pipe, and it
// runs until the pipe's other end is closed.
pid_t StartCloud(std::string& url) {
  int up[2], down[2];
  if (pipe(up) != 0 || pipe(down) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    close(up[0]);
    close(down[1]);
    tessaro::testing::FakeCloud cloud;
    if (!cloud.Start()) _exit(1);
    tessaro::testing::FakeProfileDataService bpds(cloud, "/gw");
    const std::string mine = cloud.URL();
    if (write(up[1], mine.data(), mine.size()) != static_cast<ssize_t>(mine.size())) _exit(1);
    close(up[1]);
    char c;
    while (read(down[0], &c, 1) > 0) {
    }
    cloud.Stop();
    _exit(0);
  }
  close(up[1]);
  close(down[0]);
  char buf[256];
  const ssize_t n = read(up[0], buf, sizeof buf);
  close(up[0]);
  if (n <= 0) return -1;
  url.assign(buf, static_cast<size_t>(n));
  // down[1] stays open in this process until it ends.
  return pid;
}

double MiB(size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

}  // namespace

int main() {
  std::string url;
  const pid_t cloud = StartCloud(url);
  if (cloud < 0) {
    std::fprintf(stderr, "fake cloud did not start\n");
    return 1;
  }
  tessaro::testing::TempDir tmp;
  auto gw = std::make_shared<tessaro::testing::BpdsGateway>(url + "/gw");
  auto storage = local::NewProfileLocalStorage(tmp.Join("profiles"));
  storage->Init();
  auto folder = storage->Create(kUser, kWorkspace, kProfile);
  if (!folder) {
    std::fprintf(stderr, "profile folder: %s\n", folder.error().Text().c_str());
    return 1;
  }
  auto pds = local::NewProfileDataState(storage, gw);
  auto bp = std::make_shared<HandingBrowserProcess>();
  auto engine = sync::newProfileCloudStorage({.browserProcess = bp,
                                              .profileStatus = tessaro::launcher::status::NewProfileStatus(nullptr),
                                              .pusher = std::make_shared<tessaro::testing::RecordingPusher>(),
                                              .localStorage = storage,
                                              .s3 = nullptr,
                                              .gateway = gw,
                                              .pds = pds},
                                             {});
  if (pds->SetFolder(kUser, kWorkspace, kProfile, kFolder) ||
      local::WriteMarker(folder->path, local::kVersionFile, "1") ||
      local::WriteMarker(folder->path, local::kDirtyFile, kGeneration)) {
    std::fprintf(stderr, "profile markers not written\n");
    return 1;
  }

  const size_t start = StatusBytes("VmRSS");
  for (int i = 0; i < kFiles; ++i) {
    tessaro::json::Bytes bytes = tessaro::json::Bytes::Empty();
    bytes.resize(kFileSize);
    for (size_t j = 0; j < kFileSize; j += 64) bytes[j] = static_cast<uint8_t>(i * 31 + j);
    bp->next.emplace(Sprintf("Default/file-%03d", i), std::move(bytes));
  }
  const size_t data = static_cast<size_t>(kFiles) * kFileSize;
  const size_t held = StatusBytes("VmRSS");
  if (!ResetPeak()) {
    std::fprintf(stderr, "cannot reset the peak resident size\n");
    return 1;
  }
  tessaro::Error err = engine->SyncToCloud(Background(), kUser, kWorkspace, kFolder, kProfile);
  const size_t peak = StatusBytes("VmHWM");
  kill(cloud, SIGTERM);
  waitpid(cloud, nullptr, 0);
  if (err) {
    std::fprintf(stderr, "upload failed: %s\n", err.Text().c_str());
    return 1;
  }
  std::printf("data %.0f MiB, resident with the data %.0f MiB above the start\n", MiB(data), MiB(held - start));
  std::printf("peak during the upload %.0f MiB above the start: %.2f times the data\n", MiB(peak - start),
              static_cast<double>(peak - start) / static_cast<double>(data));
  return 0;
}

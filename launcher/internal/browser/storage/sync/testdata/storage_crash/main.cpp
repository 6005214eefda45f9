// Runs one road of the sync engine on a real profile folder, for the crash
// test: the folder-backed browser process and the test gateway against the
// test's fake cloud.
//   storage_crash stop|start <profiles folder> <gateway URL> <folder id> [--crash-at=<point>[:<n>]]
// stop: MarkProfileDirty, IncreaseLocalVersion, SyncProfile (as a stop
// does); start: SyncToLocal. With --crash-at the process raises SIGKILL
// the n-th time (1 when not given) it reaches the named point.
// Exit status: 0 when the road succeeded (for start, nothing newer in the
// cloud counts), 1 when it failed, 2 for a bad command line.
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "common/ctx.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/browser/storage/local/test_support.h"
#include "launcher/internal/browser/storage/sync/errors.h"
#include "launcher/internal/browser/storage/sync/jobs.h"
#include "launcher/internal/fs/crash_point.h"
#include "testing/sync/folder_browser_process.h"
#include "testing/sync/test_gateway.h"

namespace {

namespace launcher = tessaro::launcher;
using launcher::local::testing::kProfile;
using launcher::local::testing::kUser;
using launcher::local::testing::kWorkspace;

std::string crashPoint;
long crashAt = 1;
std::atomic<long> reached{0};

void CrashHook(std::string_view point) {
  if (point == crashPoint && reached.fetch_add(1) + 1 == crashAt) ::raise(SIGKILL);
}

// "<point>[:<n>]"; false when n is not a positive number.
bool ParseCrashAt(std::string_view arg) {
  crashPoint = std::string(arg);
  const size_t colon = arg.rfind(':');
  if (colon == std::string_view::npos) return !crashPoint.empty();
  std::string_view n = arg.substr(colon + 1);
  auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), crashAt);
  if (ec != std::errc() || end != n.data() + n.size() || crashAt < 1) return false;
  crashPoint = std::string(arg.substr(0, colon));
  return !crashPoint.empty();
}

int Usage(const char* argv0) {
  std::fprintf(stderr, "usage: %s stop|start <profiles folder> <gateway URL> <folder id> [--crash-at=<point>[:<n>]]\n",
               argv0);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) return Usage(argv[0]);
  const std::string_view road = argv[1];
  if (road != "stop" && road != "start") return Usage(argv[0]);
  if (argc == 6) {
    constexpr std::string_view kFlag = "--crash-at=";
    const std::string_view flag = argv[5];
    if (!flag.starts_with(kFlag) || !ParseCrashAt(flag.substr(kFlag.size()))) return Usage(argv[0]);
    launcher::fs::SetCrashHook(&CrashHook);
  }

  auto storage = launcher::local::NewProfileLocalStorage(argv[2]);
  auto gateway = std::make_shared<tessaro::testing::BpdsGateway>(argv[3]);
  auto browser = std::make_shared<tessaro::testing::FolderBrowserProcess>();
  auto status = launcher::status::NewProfileStatus(nullptr);
  auto [pcs, pds] = launcher::sync::NewProfileCloudStorage(browser, storage, gateway, status, nullptr);
  const std::string folderID = argv[4];
  const tessaro::Ctx ctx = tessaro::Background();

  if (road == "start") {
    tessaro::Error err = pcs->SyncToLocal(ctx, kUser, kWorkspace, folderID, kProfile);
    if (err && err != launcher::sync::ErrVersionDifferenceIsWrong) {
      std::fprintf(stderr, "start: %s\n", err.Text().c_str());
      return 1;
    }
    return 0;
  }
  if (tessaro::Error err = pds->MarkProfileDirty(kUser, kWorkspace, kProfile)) {
    std::fprintf(stderr, "stop: %s\n", err.Text().c_str());
    return 1;
  }
  if (tessaro::Error err = pds->IncreaseLocalVersion(ctx, kUser, kWorkspace, kProfile)) {
    std::fprintf(stderr, "stop: %s\n", err.Text().c_str());
    return 1;
  }
  auto jobs = launcher::sync::New(status, storage, pds, pcs);
  if (!jobs->SyncProfile(ctx, kUser, kWorkspace, kProfile)) {
    std::fprintf(stderr, "stop: the upload failed\n");
    return 1;
  }
  return 0;
}

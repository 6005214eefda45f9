// Raises a profile's local version in a loop until it is killed:
//   qcv_rewriter <profiles folder> <user> <workspace> <profile>
// Each new version is 10^17 + n, so a torn QCV would be short and show.
// Prints "ready" once the first version is stored.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/browser/storage/local/test_support.h"

namespace local = tessaro::launcher::local;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <profiles folder> <user> <workspace> <profile>\n", argv[0]);
    return 2;
  }
  constexpr int64_t kBase = 100000000000000000;
  auto storage = local::NewProfileLocalStorage(argv[1]);
  auto gw = std::make_shared<local::testing::VersionGateway>();
  gw->next = [](const local::testing::VersionRequest& r) -> tessaro::Result<int64_t> {
    return r.currentVersion < kBase ? kBase : r.currentVersion + 1;
  };
  auto pds = local::NewProfileDataState(storage, gw);
  const char *u = argv[2], *w = argv[3], *p = argv[4];
  if (!storage->Create(u, w, p) || pds->SetFolder(u, w, p, "quickprofiles") || pds->EnableCloudSync(u, w, p)) {
    std::fprintf(stderr, "cannot prepare the profile folder\n");
    return 1;
  }
  for (bool first = true;; first = false) {
    if (tessaro::Error err = pds->IncreaseLocalVersion(tessaro::Ctx(), u, w, p)) {
      std::fprintf(stderr, "%s\n", err.Text().c_str());
      return 1;
    }
    if (first) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
  }
}

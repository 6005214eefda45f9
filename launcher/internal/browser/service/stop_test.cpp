// Stop and stop-all over real starts with the fake adapter: the bound on
// concurrent stops, the gathered failures, the type filter, the extension
// warnings, and churn that must leave nothing behind.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/format.h"
#include "launcher/internal/browser/service/start_test_support.h"
#include "launcher/internal/errors.h"
#include "openapi/gen/launcherapi/records.h"

namespace tessaro::launcher::service {
namespace {

using namespace std::chrono_literals;
using tessaro::testing::Json;
using testing::Baked;
using ::testing::HasSubstr;
using testing::kUser;
using testing::kWorkspace;
using testing::Logged;
using ::testing::UnorderedElementsAreArray;

std::string Id(int n) { return Sprintf("00000000-0000-4000-8000-2000000000%02d", n); }

gen::launcherapi::StopAllParams Type(std::optional<std::string> type) {
  gen::launcherapi::StopAllParams p;
  p.Type = std::move(type);
  return p;
}

// Open descriptors of this process: sockets, and everything else.
struct Fds {
  size_t sockets = 0, others = 0;
};
Fds OpenFds() {
  Fds n;
  for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(e.path(), ec).string();
    ++(target.rfind("socket:", 0) == 0 ? n.sockets : n.others);
  }
  return n;
}

// Processes whose parent is this process.
size_t Children() {
  size_t n = 0;
  const std::string self = std::to_string(::getpid());
  for (const auto &e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    n += ppid == self;
  }
  return n;
}

class StopTest : public testing::StartTest {
 protected:
  // Starts the profiles (local ones, or quick ones through QuickStart).
  void Run(const std::vector<std::string> &ids) {
    for (const auto &id : ids) {
      auto started = svc->Start(Background(), Params(id));
      ASSERT_TRUE(started) << id << ": " << started.error().Text();
    }
  }
  void RunQuick(const std::vector<std::string> &ids) {
    routes->ProfileQuick.Reply(Json(200, testing::QuickReady(false)));
    for (const auto &id : ids) {
      gen::launcherapi::QuickProfile q;
      q.BrowserType = "verdin";
      auto started = static_cast<browserServiceImpl &>(*svc).QuickStart(Background(), std::string(kUser),
                                                                        std::string(kWorkspace), id, q);
      ASSERT_TRUE(started) << id << ": " << started.error().Text();
    }
  }
  std::vector<std::string> Running() { return status->GetRunningProfiles(); }
};

TEST_F(StopTest, StopAllRunsAtMostThreeStopsAtOnce) {
  std::vector<std::string> ids;
  for (int i = 1; i <= 10; ++i) ids.push_back(Id(i));
  Run(ids);

  // Each stop waits inside the stop handler until three run or no more can
  // come, so a fourth at once would be seen.
  std::mutex mu;
  std::condition_variable cv;
  int inFlight = 0, most = 0, entered = 0;
  bp->SetStopHandler([&](const Ctx &, const process::ProfileMeta &) {
    std::unique_lock lock(mu);
    ++entered;
    most = std::max(most, ++inFlight);
    cv.notify_all();
    cv.wait_for(lock, 10s, [&] { return inFlight >= 3 || entered == 10; });
    --inFlight;
  });
  auto stopped = svc->StopAll(Background(), {});
  ASSERT_TRUE(stopped) << stopped.error().Text();
  EXPECT_EQ(entered, 10);
  EXPECT_EQ(most, 3);
  EXPECT_TRUE(Running().empty());
}

TEST_F(StopTest, StopAllGathersEveryFailureInOneErrorAndStopsTheRest) {
  std::vector<std::string> ids;
  for (int i = 1; i <= 5; ++i) ids.push_back(Id(i));
  Configure([&](auto &cfg) {
    cfg.liveErrors = true;
    cfg.errorProfile = Id(3);
    cfg.errors["Plugin.Stop"] = "browser hangs";
  });
  Run(ids);
  // A running profile the supervisor has no record of.
  const std::string unknown = Id(9);
  status->OnBrowserRunning(unknown, "", {});

  auto stopped = svc->StopAll(Background(), {});
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(Is(stopped.error(), ErrProfileStopFailed));
  // The missing record is found on the caller's task, before any stop ends.
  EXPECT_EQ(stopped.error().Text(), Sprintf("profile stop failed: %s, %s", unknown, Id(3)));
  EXPECT_THAT(Running(), UnorderedElementsAreArray({unknown, Id(3)}));
  for (int i : {1, 2, 4, 5}) EXPECT_EQ(status->GetStatus(Id(i)).Status, "stopped");
}

TEST_F(StopTest, TheTypeFilterKeepsItsKindAndAnUnknownWordNone) {
  Run({Id(1), Id(2), Id(3)});
  RunQuick({Id(4), Id(5)});
  Logged().Clear();

  ASSERT_TRUE(svc->StopAll(Background(), Type("everything")));
  EXPECT_EQ(Running().size(), 5u);
  for (int i = 1; i <= 5; ++i) {
    EXPECT_THAT(Logged().Text(),
                HasSubstr(Sprintf("profile meta to stop, profileID:%s, workspaceID: %s", Id(i), kWorkspace)));
  }

  ASSERT_TRUE(svc->StopAll(Background(), Type("quick")));
  EXPECT_THAT(Running(), UnorderedElementsAreArray({Id(1), Id(2), Id(3)}));
  ASSERT_TRUE(svc->StopAll(Background(), Type("regular")));
  EXPECT_TRUE(Running().empty());
  EXPECT_TRUE(svc->StopAll(Background(), Type("all"))) << "nothing running is no error";
}

TEST_F(StopTest, StopClearsTheSkippedExtensionsOnlyOfAProfileItStops) {
  auto &warnings = *static_cast<browserServiceImpl &>(*svc).extensionWarnings;
  (void)warnings.OnSkipped(Id(1), {{.ID = "obj-1", .Name = "Tabs", .ErrorCode = "X", .Message = "m"}});
  auto refused = svc->Stop(Background(), Id(1));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Is(refused.error(), ErrProfileAlreadyStopped));
  EXPECT_TRUE(warnings.GetStatus(Id(1)).has_value()) << "a refused stop keeps the warnings";

  Run({Id(1)});
  ASSERT_TRUE(svc->Stop(Background(), Id(1)));
  EXPECT_FALSE(warnings.GetStatus(Id(1)).has_value());
}

TEST_F(StopTest, AFailedStopNamesTheProfileOnly) {
  Configure([&](auto &cfg) {
    cfg.liveErrors = true;
    cfg.errors["Plugin.Stop"] = "browser hangs";
  });
  Run({Id(1)});
  auto stopped = svc->Stop(Background(), Id(1));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Text(), "profile stop failed: " + Id(1));
  EXPECT_THAT(Logged().Text(), HasSubstr(Sprintf("error during stop of %s, err: ", Id(1))));
}

TEST_F(StopTest, ChurnLeavesNoProcessAndNoDescriptorBehind) {
  // Round 0 warms up. Rounds 1 to 10 are compared with round 1: no more
  // pipes, files or children; sockets may differ by the idle connections
  // the HTTP clients keep (four starts at once open at most four more to
  // each of the two profile manager routes, two descriptors each, as the
  // fake cloud runs in this process), where one leaked per start would be
  // forty by the last round.
  constexpr size_t kPoolSlack = 16;
  Fds fds;
  size_t children = 0;
  for (int round = 0; round <= 10; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> ids = {Id(1), Id(2), Id(3), Id(4), Id(1)};  // one asked twice
    std::vector<std::future<Result<BrowserStartResponse>>> starts;
    for (const auto &id : ids) {
      starts.push_back(std::async(std::launch::async, [&, id] { return svc->Start(Background(), Params(id)); }));
    }
    int ok = 0;
    for (auto &s : starts) {
      auto r = s.get();
      if (r) {
        ++ok;
      } else {
        EXPECT_TRUE(Is(r.error(), ErrProfileAlreadyRunning)) << r.error().Text();
      }
    }
    EXPECT_EQ(ok, 4);
    EXPECT_EQ(Running().size(), 4u);
    ASSERT_TRUE(svc->StopAll(Background(), {}));
    EXPECT_TRUE(Running().empty());
    if (round == 0) continue;
    if (round == 1) {
      fds = OpenFds();
      children = Children();
    } else {
      const Fds now = OpenFds();
      EXPECT_LE(now.others, fds.others);
      EXPECT_LE(now.sockets, fds.sockets + kPoolSlack);
      EXPECT_LE(Children(), children);
    }
  }
}

}  // namespace
}  // namespace tessaro::launcher::service

/*
 * Checks that starts under one id and folder find each other through InstanceChannel::Open, and
 * that Open turns down unsuitable folders and ids. Open's result has two levels: an error, or a
 * value that tests true for the first instance and false once the arguments went to a running one.
 * Launches carries what the Serve callback receives to the waiting test body under a lock.
 */
#include "desktop-app/internal/webview/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "testing/socket_dir.h"
#include "testing/temp_dir.h"

namespace tessaro::desktop::webview {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Launches {
 public:
  void Add(SecondInstanceLaunch l) {
    std::lock_guard lock(mu_);
    got_.push_back(std::move(l));
    cv_.notify_all();
  }
  std::optional<SecondInstanceLaunch> Wait(size_t n) {
    std::unique_lock lock(mu_);
    // The predicate is tested before any waiting, so a launch that came in earlier is not missed;
    // ten seconds without n launches give nullopt instead of a hang.
    if (!cv_.wait_for(lock, 10s, [&] { return got_.size() >= n; })) return std::nullopt;
    // n counts from 1: Wait(1) returns got_[0], and n must not be 0. A copy goes out because a
    // later Add may reallocate the vector.
    return got_[n - 1];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SecondInstanceLaunch> got_;
};

TEST(InstanceChannel, SecondStartHandsItsArgumentsToTheFirst) {
  tessaro::testing::SocketDir tmp;
  fs::path folder = tmp.Join("instances");
  auto first = InstanceChannel::Open("app-1", folder, {});
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_TRUE(*first);
  Launches launches;
  (*first)->Serve([&](SecondInstanceLaunch l) { launches.Add(std::move(l)); });

  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The empty string, the quotes and the non-ASCII text would reveal argument boundaries or bytes
  // lost on the way.
  std::vector<std::string> args = {"qvxapp://auth/callback?code=x", "", "ünïcode \"quoted\"", "--flag"};
  auto second = InstanceChannel::Open("app-1", folder, {args, "/home/someone"});
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_FALSE(*second);
  auto got = launches.Wait(1);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, args);
  EXPECT_EQ(got->workingDirectory, "/home/someone");

  // Another id is another instance.
  auto other = InstanceChannel::Open("app-2", folder, {});
  ASSERT_TRUE(other);
  EXPECT_TRUE(*other);

  // Once the first has ended, the next start is the first again.
  first->reset();
  auto next = InstanceChannel::Open("app-1", folder, {});
  ASSERT_TRUE(next) << next.error().Text();
  EXPECT_TRUE(*next);
}

TEST(InstanceChannel, RefusesFoldersOthersCanReach) {
  tessaro::testing::TempDir tmp;
  fs::path open = tmp.Join("open");
  fs::create_directory(open);
  ::chmod(open.c_str(), 0755);
  auto r = InstanceChannel::Open("app", open, {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("is not a private folder of this user"), std::string::npos) << r.error().Text();

  fs::path real = tmp.Join("real");
  fs::create_directory(real);
  ::chmod(real.c_str(), 0700);
  fs::path link = tmp.Join("link");
  fs::create_directory_symlink(real, link);
  // The link's target has mode 0700, so this case is about the link and not about the mode.
  EXPECT_FALSE(InstanceChannel::Open("app", link, {}));
}

TEST(InstanceChannel, RefusesIdsThatAreNoPlainNames) {
  tessaro::testing::TempDir tmp;
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "a/b", "../x", "a b", std::string(65, 'a')}) {
    EXPECT_FALSE(InstanceChannel::Open(id, tmp.Join("f"), {})) << id;
  }
}

TEST(InstanceChannel, DefaultFolderIsPrivate) {
  tessaro::testing::TempDir tmp;
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // Copied before setenv, which may invalidate the text getenv returned; afterwards old only tells
  // whether the variable was set.
  std::string saved = old ? old : "";
  ::chmod(tmp.Path().c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", tmp.Path().c_str(), 1);
  EXPECT_EQ(DefaultInstanceFolder(), fs::path(tmp.Join("tessaro")));
  ::chmod(tmp.Path().c_str(), 0755);  // a runtime folder others can enter is not used
  EXPECT_EQ(DefaultInstanceFolder(), fs::path("/tmp") / ("tessaro-" + std::to_string(::geteuid())));
  if (old) {
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
}  // namespace tessaro::desktop::webview

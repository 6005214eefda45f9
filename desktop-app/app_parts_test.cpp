// The entry's and App's parts that need no window: the lock, the saved
// geometry, the alert texts and the title.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "desktop-app/app.h"
#include "desktop-app/app_lock.h"
#include "desktop-app/window_state.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tessaro::desktop {
namespace {

using ::testing::HasSubstr;

// The lambda keeps its own copy of the map, so the lookup may outlive the braces it was built
// from. An absent name gives nullopt and a name set to "" gives an empty string, two cases the
// path test tells apart.
common::EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(AppLock, PathPrefersTheRuntimeFolder) {
  EXPECT_EQ(AppLockPath(Env({{"XDG_RUNTIME_DIR", "/run/user/7"}, {"TMPDIR", "/var/tmp"}})),
            "/run/user/7/qvx_desktop_app.lock");
  // An empty XDG_RUNTIME_DIR counts as unset and TMPDIR takes over; its trailing slash is not
  // doubled. With neither set, as in the next check, the folder is /tmp.
  EXPECT_EQ(AppLockPath(Env({{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", "/var/tmp/"}})), "/var/tmp/qvx_desktop_app.lock");
  EXPECT_EQ(AppLockPath(Env({})), "/tmp/qvx_desktop_app.lock");
}

TEST(AppLock, SecondHolderIsToldItIsTaken) {
  testing::TempDir dir;
  const std::string path = dir.Join(std::string(kAppLockFile));
  auto first = AcquireAppLock(path);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_TRUE(first->Held());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A taken lock is no error: the Result holds a value and Held() is false, so a caller has to
  // check both. Both acquisitions come from this one process, so a lock owned per process would
  // let the second one in and fail here.
  auto second = AcquireAppLock(path);
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_FALSE(second->Held());

  EXPECT_FALSE(first->Release());
  // The file is still there after the release and the third attempt gets the lock, so a leftover
  // file does not mean that an instance is running.
  auto third = AcquireAppLock(path);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->Held());
  EXPECT_TRUE(std::filesystem::exists(path));  // the file stays
}

TEST(AppLock, LinkInPlaceOfTheFileIsRefused) {
  testing::TempDir dir;
  const std::string target = dir.Join("elsewhere");
  testing::WriteFile(target, "keep");
  const std::string path = dir.Join(std::string(kAppLockFile));
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  auto lock = AcquireAppLock(path);
  ASSERT_FALSE(lock);
  // The open itself fails on the link, so the file it points to keeps its content.
  EXPECT_THAT(lock.error().Text(), HasSubstr("open " + path));
  EXPECT_EQ(testing::ReadFile(target), "keep");
}

TEST(WindowState, TooSmallOrOffScreenWritesNothing) {
  testing::TempDir dir;
  testing::AppLog();
  struct Row {
    WindowState state;
    bool written;
  };
  // The smallest size saved is 1080x600, bounds included: a height of 599 is refused and 600
  // accepted. A negative x or y is refused even at a good size, while 0,0 is allowed.
  for (const Row& r : std::vector<Row>{
           {{1000, 700, 10, 10}, false},
           {{1280, 800, -5, 10}, false},
           {{1280, 800, 10, -1}, false},
           {{1080, 599, 0, 0}, false},
           {{1080, 600, 0, 0}, true},
       }) {
    std::filesystem::remove(dir.Join(std::string(kWindowStateFile)));
    EXPECT_EQ(saveWindowState(dir.Path(), r.state, *common::AppLogger()), r.written)
        << r.state.Width << "x" << r.state.Height << " at " << r.state.X << "," << r.state.Y;
    EXPECT_EQ(std::filesystem::exists(dir.Join(std::string(kWindowStateFile))), r.written);
  }
}

TEST(WindowState, WrittenIndentedWithMode0644AndReadBack) {
  testing::TempDir dir;
  testing::AppLog();
  ::umask(022);
  ASSERT_TRUE(saveWindowState(dir.Path(), {1366, 768, 12, 34}, *common::AppLogger()));
  const std::string path = dir.Join(std::string(kWindowStateFile));
  // The whole text is compared, so the key order, the two-space indent and the missing final
  // newline are part of the format.
  EXPECT_EQ(testing::ReadFile(path), "{\n  \"width\": 1366,\n  \"height\": 768,\n  \"x\": 12,\n  \"y\": 34\n}");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  auto back = loadWindowState(dir.Path());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Width, 1366);
  EXPECT_EQ(back->Y, 34);
  // No temporary is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);
}

TEST(WindowState, BrokenOrMissingFileGivesNone) {
  testing::TempDir dir;
  EXPECT_FALSE(loadWindowState(dir.Path()));
  // JSON cut off in the middle gives none, the same as no file at all; no partly filled state
  // comes back.
  testing::WriteFile(dir.Join(std::string(kWindowStateFile)), "{\"width\": 12");
  EXPECT_FALSE(loadWindowState(dir.Path()));
}

TEST(WindowState, FailedWriteIsLogged) {
  testing::TempDir dir;
  testing::AppLog().Clear();
  // The parent folders do not exist and are not created, so the write fails; the caller gets false
  // and the log names the full path.
  const std::string missing = dir.Join("no/such/folder");
  EXPECT_FALSE(saveWindowState(missing, {1280, 800, 0, 0}, *common::AppLogger()));
  EXPECT_THAT(testing::AppLog().Text(), HasSubstr("unable to update data to " + missing + "/window_state.json"));
}

TEST(RestStartAlert, ListenFailuresNameTheLegacyAgent) {
  EXPECT_EQ(restStartAlert(NewError("listen tcp 127.0.0.1:45000: bind: address already in use")), kLegacyAgentRunning);
  EXPECT_EQ(restStartAlert(NewError("listen tcp :45000: bind: permission denied")), kLegacyAgentRunning);
  // "bind:" alone is enough for the legacy agent text; an error with neither a listen nor a bind
  // part, as in the last row, is shown unchanged.
  EXPECT_EQ(restStartAlert(NewError("bind: something")), kLegacyAgentRunning);
  EXPECT_EQ(restStartAlert(NewError("the certificate does not parse")), "the certificate does not parse");
}

TEST(ShowAlert, NotificationWithSoundAndNothingHeadless) {
  std::vector<webview::Notification> shown;
  Notifier notifier = [&](const webview::Notification& n) -> Result<void> {
    shown.push_back(n);
    return {};
  };
  showAlert("hello", true, notifier);
  EXPECT_TRUE(shown.empty());
  showAlert("hello", false, notifier);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Tessaro");
  EXPECT_EQ(shown[0].body, "hello");
  EXPECT_TRUE(shown[0].sound);
  EXPECT_EQ(shown[0].icon, "");
  testing::AppLog().Clear();
  showAlert("x", false, [](const webview::Notification&) -> Result<void> { return Fail(NewError("no bus")); });
  EXPECT_THAT(testing::AppLog().Text(), HasSubstr("unable to run app alert: no bus"));
}

TEST(WindowTitle, ReleaseAndDevelopmentBuilds) {
  EXPECT_EQ(WindowTitle("12.18.0", ""), "Tessaro - 12.18.0");
  EXPECT_THAT(WindowTitle("12.18.0", "dev"), HasSubstr("dev build - "));
}

}  // namespace
}  // namespace tessaro::desktop

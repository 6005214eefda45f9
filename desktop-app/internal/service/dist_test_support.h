// A fixture for the downloads of the service manager: a temporary HOME, the
// fake cloud as the distribution server ("/qvx-dist" under its address) and
// a recording event sink.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop-app/internal/service/cloud_download.h"
#include "desktop-app/internal/service/manager.h"
#include "desktop-app/internal/service/update_check.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tessaro::desktop::service {

// One call of the event sink: the event name and its first argument parsed as JSON. Further
// arguments are not kept.
struct RecordedEvent {
  std::string name;
  nlohmann::json data;
};

class DistTest : public ::testing::Test {
 protected:
  // HOME is redirected in the initializer list, before the body runs, so the body and each test
  // work under the temporary folder.
  DistTest() : home("HOME", tmp.Path()) {
    tessaro::testing::AppLog().Clear();
    // A fixed umask makes the modes that tests read through ModeOf independent of the shell that
    // started them.
    oldMask = ::umask(022);
    oldDist = DistURL();
    std::filesystem::create_directories(TempFiles());
    SetDownloadLimits({.connectTimeout = std::chrono::seconds(10),
                       .stallTimeout = std::chrono::seconds(30),
                       .progressInterval = std::chrono::milliseconds(250),
                       .tempDir = TempFiles()});
  }
  // Puts back process-wide settings that would otherwise leak into the next test; the template
  // switch goes to true whatever the test left it at.
  ~DistTest() override {
    SetDistURL(oldDist);
    SetUseDistTemplate(true);
    SetDownloadLimits({});
    ::umask(oldMask);
  }
  void SetUp() override {
    // A fatal assertion in SetUp keeps the test body from running without a server.
    ASSERT_TRUE(cloud.Start());
    SetDistURL(cloud.URL() + "/%s");
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "log:\n" << tessaro::testing::AppLog().Text() << "\n";
  }

  // Window mode records every event; headless has no sink.
  std::shared_ptr<Manager> Make(bool headless = false, std::string version = "1.2.0",
                                std::shared_ptr<dependencymanager::DependencyManager> deps = nullptr) {
    auto m = New(nullptr, std::move(version), headless, {}, {}, {}, nullptr, nullptr, std::move(deps),
                 ManagerOptions{.dataDir = "", .clock = nullptr, .logsDir = "", .sysInfo = nullptr});
    if (!headless) {
      // The sink captures this, so a manager must not emit once the fixture is gone. The lock lets
      // events arrive on another thread while a test reads them.
      m->AssignDesktopContext({Background(), [this](std::string_view name, std::vector<std::string> data) {
                                 std::lock_guard lock(mu);
                                 events.push_back({std::string(name), nlohmann::json::parse(data.at(0))});
                               }});
    }
    return m;
  }
  std::vector<nlohmann::json> Events(std::string_view name) {
    std::lock_guard lock(mu);
    std::vector<nlohmann::json> out;
    for (const auto& e : events) {
      if (e.name == name) out.push_back(e.data);
    }
    return out;
  }
  size_t EventCount() {
    std::lock_guard lock(mu);
    return events.size();
  }

  std::string TempFiles() const { return tmp.Join("tmp"); }
  bool NoTempFiles() const { return std::filesystem::is_empty(TempFiles()); }
  std::string Deps(std::string_view sub) const { return tmp.Join("qvx/deps/" + std::string(sub)); }
  std::string Dist(std::string_view path) const { return "/qvx-dist/" + std::string(path); }
  // Permission bits with setuid, setgid and sticky, or -1 when stat fails; links are followed.
  static int ModeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
  }
  // A substring search over the whole captured log, which the constructor cleared.
  static bool Logged(std::string_view line) {
    return tessaro::testing::AppLog().Text().find(line) != std::string::npos;
  }

  // Order matters: home is built from tmp, and is destroyed before it.
  tessaro::testing::TempDir tmp;
  tessaro::testing::ScopedEnv home;
  mode_t oldMask;
  std::string oldDist;
  tessaro::testing::FakeCloud cloud;
  std::mutex mu;
  std::vector<RecordedEvent> events;
};

}  // namespace tessaro::desktop::service

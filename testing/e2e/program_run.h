// The real program and the fake cloud program as children of an end-to-end
// test: the fake cloud's facts (token, folder, profiles), the program's
// start with folders of the test's choosing, requests to its local API and
// the first start that installs the browser core. The fake cloud holds
// 127.0.0.1:47800 and the program 45000 to 45003; CTest runs these tests
// under the fixed-ports lock.
//
//   class MyTest : public ProgramRun {};
//   TEST_F(MyTest, Starts) {
//     ASSERT_NO_FATAL_FAILURE(StartProgram(DefaultFolders()));
//     if (IsSkipped()) return;
//     auto reply = Api("/version");
//   }
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/process/process.h"
#include "testing/fake_adapter/chromium.h"
#include "testing/local_client.h"
#include "testing/processes.h"
#include "testing/socket_dir.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"
#include "testing/watched_child.h"
#include "testing/xvfb.h"

namespace tessaro::testing {

inline constexpr uint16_t kProgramAPIPort = 45000;
inline constexpr uint16_t kProgramDataSocketPort = 45002;
inline constexpr uint16_t kFakeCloudPort = 47800;

// LeakSanitizer suppressions of the program under test: the window's system
// libraries keep their start-up buffers until exit, and the D-Bus library
// keeps one block (1,032 bytes) of its exit-time bookkeeping.
inline constexpr const char* kProgramLeakSuppressions =
    "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libglib-2.0.so\n"
    "leak:libwebkit2gtk-4.1.so\nleak:libgtk-3.so\nleak:libgobject-2.0.so\nleak:libdbus-1.so\n";

// The folders the program is started with.
struct ProgramFolders {
  std::string home;
  std::string tmp;
  std::string runtime;  // XDG_RUNTIME_DIR; its socket's path must fit 107 bytes
};

class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ChromiumAvailable()) GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
    // The ports are fixed for every program on this machine: wait a while
    // for another user of one to let it go.
    for (int port : {int(kFakeCloudPort), 45000, 45001, 45002, 45003}) {
      if (!Eventually([&] { return LoopbackPortFree(static_cast<uint16_t>(port)); }, std::chrono::seconds(30))) {
        GTEST_SKIP() << "127.0.0.1:" << port << " stays held by another program";
      }
    }
    auto display = HeadlessDisplay();
    ASSERT_TRUE(display) << display.error().Text();
    WriteFile(dir.Join("lsan.supp"), kProgramLeakSuppressions);

    cloud.emplace(common::Command{.path = FAKE_CLOUD_PROGRAM});
    ASSERT_TRUE(cloud->Started());
    const std::string up = cloud->WaitForAny({"ready\n", "cannot listen"});
    if (up == "cannot listen") GTEST_SKIP() << "127.0.0.1:47800 was taken by another program: " << cloud->Output();
    ASSERT_EQ(up, "ready\n") << cloud->Output();
    std::istringstream lines(cloud->Output());
    for (std::string line; std::getline(lines, line);) {
      const size_t colon = line.find(": ");
      if (colon != std::string::npos) facts[line.substr(0, colon)] = line.substr(colon + 2);
    }
    for (const char* key : {"token", "folder", "local_profile", "cloud_profile"}) {
      ASSERT_FALSE(facts[key].empty()) << key << " missing in:\n" << cloud->Output();
    }
    token = facts["token"];
  }

  void TearDown() override {
    if (program && program->Started()) {
      (void)program->Signal(SIGTERM);
      (void)program->Wait();
    }
    if (HasFailure() && program) std::cerr << "program output:\n" << program->Output() << "\n";
    if (cloud && cloud->Started()) {
      (void)cloud->Signal(SIGTERM);
      (void)cloud->Wait();
    }
  }

  // A private folder for the program; name is its path below the test's
  // folder.
  std::string PrivateFolder(const std::string& name) {
    const std::string path = dir.Join(name);
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  ProgramFolders DefaultFolders() { return {PrivateFolder("home"), PrivateFolder("tmp"), runtime.Path()}; }

  // The program's window start, up to its API answering. Another program
  // on this machine can take a port between the check and the start: then
  // the start is tried again, and skipped after three tries.
  void StartProgram(const ProgramFolders& folders) {
    home = folders.home;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (attempt > 0) {
        for (uint16_t p = kProgramAPIPort; p < kProgramAPIPort + 4; ++p)
          (void)Eventually([&] { return LoopbackPortFree(p); }, std::chrono::seconds(30));
      }
      common::Command cmd{.path = TESSARO_PROGRAM};
      cmd.env = {{"HOME", folders.home},
                 {"TMPDIR", folders.tmp},
                 {"XDG_RUNTIME_DIR", folders.runtime},
                 {"QVX_GWENV", "local"},
                 {"QVX_LOGCONSOLE", "true"},
                 {"LOG_UPLOAD_DELAY", "1h"},
                 {"LSAN_OPTIONS", "suppressions=" + dir.Join("lsan.supp")}};
      cmd.unsetEnv = {"APP_DEV", "ADAPTER_TESTER", "APP_VERSION"};
      program.emplace(std::move(cmd));
      ASSERT_TRUE(program->Started());
      const std::string seen = program->WaitForAny({"window page ready", "address already in use"});
      if (seen == "address already in use") {
        (void)program->Wait();
        program.reset();
        continue;
      }
      ASSERT_EQ(seen, "window page ready") << program->Output();
      ASSERT_TRUE(Eventually([&] { return Api("/version").status == 200; }, std::chrono::seconds(30)))
          << program->Output();
      return;
    }
    GTEST_SKIP() << "the program's ports stay taken by another program";
  }

  // A GET of the local API with the cloud's token; status 0 when the
  // request itself failed.
  HttpReply Api(const std::string& path) {
    ClientOptions options;
    options.timeout = std::chrono::seconds(90);
    auto r = HttpDo(kProgramAPIPort, "GET", "/api/v1" + path, {{"Authorization", "Bearer " + token}}, options);
    return r ? *r : HttpReply{};
  }

  std::string StartPath(const std::string& profile) {
    return "/profile/f/" + facts["folder"] + "/p/" + profile + "/start";
  }

  // Reads pushes until pred holds for one; false on a read error or timeout.
  static bool ReadUntil(WsClient& ws, const std::function<bool(const nlohmann::json&)>& pred,
                        Duration limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto frame = ws.Read(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
      if (!frame) return false;
      auto v = nlohmann::json::parse(*frame, nullptr, false);
      if (!v.is_discarded() && pred(v)) return true;
    }
    return false;
  }

  // The first start answers that the core is coming; the download's
  // progress reaches the data socket until it is finished.
  void InstallCoreByStarting(const std::string& profile) {
    auto ws = WsClient::Connect(kProgramDataSocketPort, "/ws/data", "tessaro://app");
    ASSERT_TRUE(ws) << ws.error().Text();
    HttpReply first = Api(StartPath(profile));
    ASSERT_EQ(first.status, 500) << first.body;
    auto body = nlohmann::json::parse(first.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << first.body;
    ASSERT_EQ(body["status"].value("error_code", ""), "CORE_DOWNLOADING_STARTED") << first.body;
    ASSERT_TRUE(ReadUntil(*ws, [](const nlohmann::json& v) {
      if (!v.is_object() || !v.contains("Cores")) return false;
      for (const auto& c : v["Cores"]) {
        if (c.value("Status", "") == "download_core_finished") return true;
      }
      return false;
    }));
  }

  // A started profile's DevTools port, from the start's answer; 0 when the
  // start failed (the test has failed then).
  int StartedPort(const std::string& profile) {
    HttpReply start = Api(StartPath(profile));
    EXPECT_EQ(start.status, 200) << start.body;
    auto body = nlohmann::json::parse(start.body, nullptr, false);
    if (start.status != 200 || !body.is_object()) return 0;
    return std::atoi(body["status"].value("message", "").c_str());
  }

  // Processes of this run: browsers and adapters name folders below HOME.
  std::vector<int> RunProcesses() const { return ProcessesMentioning(home); }

  TempDir dir;
  // XDG_RUNTIME_DIR, where the single-instance socket lives: short whatever
  // TMPDIR says.
  SocketDir runtime;
  std::optional<WatchedChild> cloud;
  std::optional<WatchedChild> program;
  std::map<std::string, std::string> facts;
  std::string token;
  std::string home;
};

}  // namespace tessaro::testing

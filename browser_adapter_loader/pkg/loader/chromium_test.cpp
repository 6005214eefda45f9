// A real headless Chromium started through the loader and the fake
// adapter's browser mode.
#include "testing/fake_adapter/chromium.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "browser_adapter_loader/pkg/loader/loader.h"
#include "common/format.h"
#include "testing/fake_adapter/fake_adapter.h"
#include "testing/processes.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace tessaro::loader {
namespace {

// One GET on the loopback port: the head and the body (as long as its
// Content-Length says; the DevTools server keeps the connection open).
std::string HttpGet(int port, const std::string& path) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  // Ten seconds for each recv, not for the whole answer; a silent server ends the loop and the
  // text so far is returned.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  // A failed connect or send leaves out empty, which the caller's searches then report as a
  // mismatch.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      char buf[4096];
      ssize_t n;
      while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
        out.append(buf, static_cast<size_t>(n));
        // Searched again after each piece, as the head may arrive split over several reads.
        size_t head = out.find("\r\n\r\n");
        size_t len = out.find("Content-Length:");
        // Done once the head is complete and the body has its announced size. The 15 skips
        // "Content-Length:", and stoul passes the space and stops at the line end. With the blank
        // line at offset 120 and a length of 300, reading stops at 424 bytes.
        if (head != std::string::npos && len != std::string::npos && len < head &&
            out.size() >= head + 4 + std::stoul(out.substr(len + 15))) {
          break;
        }
      }
    }
  }
  ::close(fd);
  return out;
}

// Takes the first start recorded in the folder, or 0 when there is none, so it suits tests that
// start one browser per folder.
int BrowserPid(const std::string& folder) {
  for (const auto& c : testing::ReadFakeAdapterCalls(folder)) {
    if (c.method == "browser_started") return c.browserPid;
  }
  return 0;
}

// gtest builds a new fixture for each test, so each has its own folder, fake core and loader.
class ChromiumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here keeps the test body from running, but TearDown still runs; loader_ is already
    // set by its initializer.
    if (!testing::ChromiumAvailable()) GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
    testing::FakeAdapterConfig cfg;
    cfg.mode = "chromium";
    auto f = testing::MakeFakeCore(dir_.Join("verdin_156"), cfg);
    ASSERT_TRUE(f) << f.error().Text();
    folder_ = *f;
  }
  // Cleans up after a test that stopped at a failed ASSERT. The result is ignored because the test
  // may have stopped everything itself.
  void TearDown() override { (void)loader_->StopAll(); }

  // Declared first and so destroyed last, after the loader has let go of what it holds.
  testing::TempDir dir_;
  std::string folder_;
  std::shared_ptr<AdapterLoader> loader_ = NewLoader();
};

// Follows one profile from start to stop: the port must really answer as DevTools, and after Stop
// neither the browser nor a process naming its profile directory may remain.
TEST_F(ChromiumTest, StartAnswersTheDevToolsPortAndStopLeavesNothingRunning) {
  auto adapter = loader_->Start(Background(), NewAdapterConfig(folder_, "adapter.bin", "qvx", true));
  ASSERT_TRUE(adapter) << adapter.error().Text();

  const std::string profileDir = dir_.Join("profile-a");
  adapter::StartRequest req;
  req.ProfileID = "0b9a3f4e-8a4c-4d1e-9f43-3f7f9b1b2c11";
  req.ProfileDirPath = profileDir;
  req.Headless = true;
  auto started = (*adapter)->Start(Background(), req);
  ASSERT_TRUE(started) << started.error().Text();
  // The start reply carries the port as text.
  int port = std::stoi(started->Value);
  ASSERT_GT(port, 0);

  std::string answer = HttpGet(port, "/json/version");
  EXPECT_NE(answer.find("200 OK"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"Browser\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("webSocketDebuggerUrl"), std::string::npos) << answer;

  auto active = (*adapter)->IsActive(Background(), req.ProfileID);
  ASSERT_TRUE(active);
  EXPECT_TRUE(*active);
  // Read while the browser is active; a 0 here would make the exit check below meaningless.
  int browserPid = BrowserPid(folder_);
  ASSERT_GT(browserPid, 0);

  ASSERT_TRUE((*adapter)->Stop(Background(), req.ProfileID));
  active = (*adapter)->IsActive(Background(), req.ProfileID);
  ASSERT_TRUE(active);
  EXPECT_FALSE(*active);
  // The zero wait is deliberate: the browser must be gone by the time Stop returns, not shortly
  // after.
  EXPECT_TRUE(testing::WaitForExit(browserPid, std::chrono::seconds(0)));
  EXPECT_TRUE(testing::ProcessesMentioning(profileDir).empty());
}

// No Stop is sent for the profile, so ending the browser falls to the shutdown of the adapter
// alone.
TEST_F(ChromiumTest, StoppingTheAdapterEndsItsBrowsers) {
  auto adapter = loader_->Start(Background(), NewAdapterConfig(folder_, "adapter.bin", "qvx", true));
  ASSERT_TRUE(adapter) << adapter.error().Text();
  const std::string profileDir = dir_.Join("profile-b");
  adapter::StartRequest req;
  req.ProfileID = "5d2f1c7a-1b2e-4c3d-8e9f-0a1b2c3d4e5f";
  req.ProfileDirPath = profileDir;
  auto started = (*adapter)->Start(Background(), req);
  ASSERT_TRUE(started) << started.error().Text();
  // Fetched before StopAll so that there is a process to watch afterwards.
  int browserPid = BrowserPid(folder_);

  ASSERT_TRUE(loader_->StopAll());
  // The last of the adapter's group may still be on its way out.
  EXPECT_TRUE(testing::WaitForExit(browserPid, std::chrono::seconds(5)));
  // Polls, because helper processes of the browser may outlast the main one for a moment.
  EXPECT_TRUE(testing::Eventually([&] { return testing::ProcessesMentioning(profileDir).empty(); }));
  EXPECT_FALSE(testing::HasChildProcesses());
}

}  // namespace
}  // namespace tessaro::loader

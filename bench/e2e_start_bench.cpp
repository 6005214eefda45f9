// The whole start road from the outside: the real program (local
// environment, signed in, core installed) against the fake cloud program,
// its REST start of the local profile timed from the request to the reply
// with the port, until that port answers /json/version. Beside it, the fake
// adapter's own Start of the same Chromium, and the same Chromium started
// directly with the same flags, each until the same answer. The three are
// interleaved run by run; medians are compared. Each browser is stopped
// before the next run, untimed.
//
//   e2e_start_bench [--pin] [--runs N]
//
// The processes run on any CPU, as on a desktop: a start is a dozen of them
// (the program and its window, the fake cloud, the adapter, the browser's
// own), and pinned to one CPU the road with the most of them waits for the
// others in turn. "--pin" pins this process and its children to one CPU.
//
// The programs hold their fixed ports (127.0.0.1:47800, 45000 to 45003):
// nothing else using them may run at the same time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_util.h"
#include "bench/pinning.h"
#include "browser_adapter_loader/pkg/loader/loader.h"
#include "common/fd.h"
#include "common/process/process.h"
#include "testing/fake_adapter/chromium.h"
#include "testing/fake_adapter/fake_adapter.h"
#include "testing/local_client.h"
#include "testing/processes.h"
#include "testing/socket_dir.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"
#include "testing/watched_child.h"
#include "testing/xvfb.h"

namespace {

using tessaro::bench::Median;

using namespace tessaro;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr uint16_t kAPI = 45000;
constexpr uint16_t kCloud = 47800;
constexpr auto kPatience = 90s;

// One request to the program's API on a fresh connection.
Result<testing::HttpReply> Api(const std::string& path, const std::string& token) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  testing::ClientOptions opts;
  opts.timeout = kPatience;
  return testing::HttpDo(kAPI, "GET", "/api/v1" + path, headers, opts);
}

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The fake cloud program, the program beside it and the facts the cloud printed.
struct World {
  testing::TempDir dir;
  testing::SocketDir runtime;  // the single-instance socket's folder
  std::optional<testing::WatchedChild> cloud, program;
  std::map<std::string, std::string> facts;

  ~World() {
    program.reset();
    cloud.reset();
  }

  std::string Start() {
    for (uint16_t port : {kCloud, kAPI, uint16_t(kAPI + 1), uint16_t(kAPI + 2), uint16_t(kAPI + 3)}) {
      if (!testing::Eventually([&] { return testing::LoopbackPortFree(port); }, testing::kFixedPortPatience)) {
        return "127.0.0.1:" + std::to_string(port) + " stays held by another program";
      }
    }
    auto display = testing::HeadlessDisplay();
    if (!display) return "no display: " + display.error().Text();
    for (const char* d : {"home", "tmp"}) {
      std::filesystem::create_directories(dir.Join(d));
      std::filesystem::permissions(dir.Join(d), std::filesystem::perms::owner_all);
    }
    // Another program can take a port between the check and the start:
    // each start is tried three times.
    for (int attempt = 0;; ++attempt) {
      cloud.emplace(common::Command{.path = FAKE_CLOUD_PROGRAM}, kPatience);
      if (!cloud->Started()) return "the fake cloud did not start";
      const std::string seen = cloud->WaitForAny({"ready\n", "cannot listen"});
      if (seen == "ready\n") break;
      if (seen.empty() || attempt == 2) return "fake cloud: " + cloud->Output();
      cloud.reset();
      (void)testing::Eventually([&] { return testing::LoopbackPortFree(kCloud); }, testing::kFixedPortPatience);
    }
    std::istringstream lines(cloud->Output());
    for (std::string line; std::getline(lines, line);) {
      const size_t colon = line.find(": ");
      if (colon != std::string::npos) facts[line.substr(0, colon)] = line.substr(colon + 2);
    }
    for (const char* key : {"token", "folder", "local_profile"}) {
      if (facts[key].empty()) return std::string(key) + " missing in the fake cloud's facts";
    }

    for (int attempt = 0;; ++attempt) {
      common::Command cmd{.path = TESSARO_PROGRAM};
      cmd.env = {{"HOME", dir.Join("home")}, {"TMPDIR", dir.Join("tmp")}, {"XDG_RUNTIME_DIR", runtime.Path()},
                 {"QVX_GWENV", "local"},     {"QVX_LOGCONSOLE", "true"},  {"LOG_UPLOAD_DELAY", "1h"}};
      cmd.unsetEnv = {"APP_DEV", "ADAPTER_TESTER", "APP_VERSION"};
      program.emplace(std::move(cmd), kPatience);
      if (!program->Started()) return "the program did not start";
      const std::string seen = program->WaitForAny({"window page ready", "address already in use"});
      if (seen == "window page ready") break;
      if (seen.empty() || attempt == 2) return "program: " + program->Output();
      program.reset();
      for (uint16_t p = kAPI; p < kAPI + 4; ++p) {
        (void)testing::Eventually([&] { return testing::LoopbackPortFree(p); }, testing::kFixedPortPatience);
      }
    }
    if (!testing::Eventually(
            [] {
              auto v = Api("/version", "");
              return v && v->status == 200;
            },
            30s)) {
      return "the program's API does not answer";
    }
    return "";
  }

  std::string StartPath() const {
    return "/profile/f/" + facts.at("folder") + "/p/" + facts.at("local_profile") + "/start";
  }
  const std::string& Token() const { return facts.at("token"); }

  // The first start answers that the core is coming; waits until the data
  // socket tells the download finished.
  std::string InstallCore() {
    auto ws = testing::WsClient::Connect(kAPI + 2, "/ws/data", "tessaro://app");
    if (!ws) return "data socket: " + ws.error().Text();
    auto first = Api(StartPath(), Token());
    if (!first) return "first start: " + first.error().Text();
    if (first->body.find("CORE_DOWNLOADING_STARTED") == std::string::npos) return "first start: " + first->body;
    const auto deadline = Steady::now() + kPatience;
    while (Steady::now() < deadline) {
      auto frame = ws->Read(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
      if (!frame) return "data socket: " + frame.error().Text();
      auto v = nlohmann::json::parse(*frame, nullptr, false);
      if (!v.is_object() || !v.contains("Cores")) continue;
      for (const auto& c : v["Cores"]) {
        if (c.value("Status", "") == "download_core_finished") return "";
      }
    }
    return "the core download did not finish";
  }

  // The REST start: the reply's port, or 0 with why.
  int RestStart(std::string& why) {
    auto r = Api(StartPath(), Token());
    if (!r || r->status != 200) {
      why = r ? r->body : r.error().Text();
      return 0;
    }
    auto body = nlohmann::json::parse(r->body, nullptr, false);
    const std::string port = body.is_object() ? body["status"].value("message", "") : "";
    return std::atoi(port.c_str());
  }

  // Stops the profile and waits until its browser and adapter are gone.
  bool RestStop() {
    auto r = Api("/profile/stop/p/" + facts.at("local_profile"), Token());
    if (!r || r->status != 200) return false;
    return testing::Eventually([&] { return testing::ProcessesMentioning(dir.Join("home")).empty(); }, 30s);
  }
};

// The fake adapter in Chromium mode, loaded in this process, as in the adapter benchmark.
struct AdapterCore {
  testing::TempDir dir;
  std::shared_ptr<loader::AdapterLoader> loader = loader::NewLoader();
  std::shared_ptr<adapter::BrowserAdapterV1> adapter;

  AdapterCore() {
    testing::FakeAdapterConfig cfg;
    cfg.mode = "chromium";
    cfg.record = false;
    auto folder = testing::MakeFakeCore(dir.Join("verdin_1"), cfg);
    if (!folder) return;
    auto a = loader->Start(Background(), loader::NewAdapterConfig(*folder, "adapter.bin", "qvx", true));
    if (a) adapter = *a;
  }
  ~AdapterCore() { (void)loader->StopAll(); }
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 31;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--pin") bench::PinToThisCpu();
    if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  if (!testing::ChromiumAvailable()) {
    std::printf("chromium is not installed: nothing measured\n");
    return 0;
  }
  World world;
  if (std::string err = world.Start(); !err.empty()) {
    std::printf("%s\n", err.c_str());
    return 1;
  }
  if (std::string err = world.InstallCore(); !err.empty()) {
    std::printf("%s\nprogram output:\n%s\n", err.c_str(), world.program->Output().c_str());
    return 1;
  }
  AdapterCore core;
  if (!core.adapter) {
    std::printf("the fake adapter did not start\n");
    return 1;
  }

  std::vector<double> rest, through, direct;
  testing::TempDir dir;
  // Each road starts its browser on one kept profile folder, as the
  // program does; run 0 makes the folders and is not counted.
  for (int run = 0; run <= runs; ++run) {
    {
      std::string why;
      const auto t0 = Steady::now();
      const int port = world.RestStart(why);
      if (!tessaro::bench::DevToolsAnswers(port)) {
        std::printf("REST start failed: %s\n", why.empty() ? "no answer" : why.c_str());
        return 1;
      }
      if (run > 0) rest.push_back(Ms(Steady::now() - t0));
      if (!world.RestStop()) {
        std::printf("REST stop failed\n");
        return 1;
      }
    }
    {
      adapter::StartRequest req;
      req.ProfileID = "0b9a3f4e-8a4c-4d1e-9f43-3f7f9b1b2c11";
      req.ProfileDirPath = dir.Join("adapter");
      const auto t0 = Steady::now();
      auto r = core.adapter->Start(Background(), req);
      if (!r || !tessaro::bench::DevToolsAnswers(std::atoi(r->Value.c_str()))) {
        std::printf("adapter start failed: %s\n", r ? "no answer" : r.error().Text().c_str());
        return 1;
      }
      if (run > 0) through.push_back(Ms(Steady::now() - t0));
      (void)core.adapter->Stop(Background(), req.ProfileID);
    }
    {
      testing::ChromiumOptions opts;
      opts.userDataDir = dir.Join("direct");
      const auto t0 = Steady::now();
      auto b = testing::HeadlessChromium::Start(opts);
      if (!b || !tessaro::bench::DevToolsAnswers((*b)->Port())) {
        std::printf("direct start failed: %s\n", b ? "no answer" : b.error().Text().c_str());
        return 1;
      }
      if (run > 0) direct.push_back(Ms(Steady::now() - t0));
      (void)(*b)->Stop();
    }
  }

  const double r = Median(rest), a = Median(through), d = Median(direct);
  std::printf("start to /json/version, medians of %d interleaved runs:\n", runs);
  std::printf("  REST start (program):  %.1f ms\n", r);
  std::printf("  adapter Start:         %.1f ms\n", a);
  std::printf("  direct Chromium:       %.1f ms\n", d);
  std::printf("ratio REST / adapter:    %.3f (at most 1.10)\n", r / a);
  std::printf("ratio REST / direct:     %.3f (goal at most 1.05)\n", r / d);
  return 0;
}

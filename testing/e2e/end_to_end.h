// The fixture of the end-to-end tests: the fake cloud program and the real
// program as children, and the tools a user drives them with (curl, a
// WebSocket client). The fake cloud holds 127.0.0.1:47800 and 47802, the
// program 45000 to 45003; CTest runs these tests under the fixed-ports
// lock. Each test starts both programs once and walks a group of roads.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/format.h"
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

using namespace std::chrono_literals;

inline constexpr int kAPI = 45000;
inline constexpr uint16_t kCloudPort = 47800;
inline constexpr auto kPatience = 60s;

// What curl printed: the HTTP status (0 when curl failed) and the body.
struct Curl {
  int status = 0;
  std::string body;
  // The body as JSON, or a discarded value.
  nlohmann::json Json() const { return nlohmann::json::parse(body, nullptr, false); }
  // The reply envelope's "data" and "status", each an empty object when absent.
  nlohmann::json Data() const { return Member("data"); }
  nlohmann::json Envelope() const { return Member("status"); }

 private:
  nlohmann::json Member(const char* key) const {
    auto v = Json();
    return v.is_object() && v.contains(key) && !v[key].is_null() ? v[key] : nlohmann::json::object();
  }
};

// One request with the curl program: method, url, the bearer token when
// one is given, then curl's own arguments (a body with "--data-binary",
// form fields with "-F").
inline Curl CurlDo(const std::string& method, const std::string& url, const std::string& token = "",
                   const std::vector<std::string>& args = {}) {
  common::Command cmd{.path = "curl", .args = {"-s", "-m", "90", "-w", "\n%{http_code}", "-X", method}};
  cmd.output = common::OutputMode::kSeparate;
  if (!token.empty()) {
    cmd.args.push_back("-H");
    cmd.args.push_back("Authorization: Bearer " + token);
  }
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.args.push_back(url);
  auto r = common::RunProcess(Background(), cmd);
  if (!r) return {};
  const size_t nl = r->output.rfind('\n');
  if (nl == std::string::npos) return {};
  return {std::atoi(r->output.c_str() + nl + 1), r->output.substr(0, nl)};
}

inline Curl CurlGet(const std::string& url, const std::string& token = "") { return CurlDo("GET", url, token); }

// The local addresses of the loopback sockets on port in a state of
// /proc/net/tcp ("0A" listening, "01" established).
inline std::vector<std::string> LocalSockets(int port, std::string_view state) {
  std::vector<std::string> out;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, st;
    row >> slot >> local >> remote >> st;
    const size_t colon = local.find(':');
    if (colon == std::string::npos || st != state) continue;
    if (std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
    out.push_back(local.substr(0, colon));
  }
  return out;
}

// A POST of a JSON body.
inline Curl CurlPost(const std::string& url, const std::string& token, const std::string& body) {
  return CurlDo("POST", url, token, {"-H", "Content-Type: application/json", "--data-binary", body});
}

inline std::string API(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(kAPI) + "/api/v1" + path;
}
inline std::string CloudURL(const std::string& path) { return "http://127.0.0.1:47800" + path; }

// A reply's status record as "<http_code> <error_code> <message>", for messages.
inline std::string StatusOf(const Curl& c) {
  auto v = c.Json();
  if (!v.is_object() || !v.contains("status") || !v["status"].is_object()) return "no envelope: " + c.body;
  const auto& s = v["status"];
  return Sprintf("%d %s %s", s.value("http_code", 0), s.value("error_code", ""), s.value("message", ""));
}

// Every regular file below root, by path relative to root, with its bytes;
// skip names top-level entries left out (a folder with all it holds).
inline std::map<std::string, std::string> RegularFiles(const std::string& root,
                                                       const std::set<std::string>& skip = {}) {
  namespace stdfs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(root, ec); !ec && it != stdfs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = stdfs::relative(it->path(), root).string();
    if (skip.count(rel.substr(0, rel.find('/')))) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) out[rel] = ReadFile(it->path().string());
  }
  return out;
}

// LeakSanitizer suppressions of the program under test: the window's system
// libraries keep their start-up buffers until exit, and the D-Bus library
// keeps one block (1,032 bytes) of its exit-time bookkeeping.
inline constexpr const char* kProgramLeakSuppressions =
    "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libglib-2.0.so\n"
    "leak:libwebkit2gtk-4.1.so\nleak:libgtk-3.so\nleak:libgobject-2.0.so\nleak:libdbus-1.so\n";

// How a test starts the program.
struct ProgramOptions {
  bool development = false;
  // HOME and TMPDIR of the program; empty: "home" and "tmp" below the
  // test's folder.
  std::string home{};
  std::string tmp{};
  // Off: the program writes its logs to files below its data folder, as it
  // does for a user, and its start is seen on the API alone.
  bool consoleLog = true;
  // More variables of the program's environment, set last.
  std::vector<std::pair<std::string, std::string>> env{};
  // The descriptor limits the program starts with; unset: this process's.
  std::optional<common::DescriptorLimits> descriptorLimit{};
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ChromiumAvailable()) GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
    // The ports are fixed for every program on this machine: wait a while
    // for another user of one to let it go.
    for (int port : {47800, 47802, kAPI, kAPI + 1, kAPI + 2, kAPI + 3, 3000, 3001}) {
      if (!Eventually([&] { return LoopbackPortFree(static_cast<uint16_t>(port)); }, kFixedPortPatience)) {
        GTEST_SKIP() << "127.0.0.1:" << port << " stays held by another program";
      }
    }
    auto display = HeadlessDisplay();
    ASSERT_TRUE(display) << display.error().Text();
    home = PrivateFolder("home");
    (void)PrivateFolder("tmp");
    WriteFile(dir.Join("lsan.supp"), kProgramLeakSuppressions);

    cloud.emplace(common::Command{.path = FAKE_CLOUD_PROGRAM});
    ASSERT_TRUE(cloud->Started());
    const std::string up = cloud->WaitForAny({"ready\n", "cannot listen"});
    if (up == "cannot listen")
      GTEST_SKIP() << "the fake cloud's ports were taken by another program: " << cloud->Output();
    ASSERT_EQ(up, "ready\n") << cloud->Output();
    const std::string out = cloud->Output();
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      const size_t colon = line.find(": ");
      if (colon != std::string::npos) facts[line.substr(0, colon)] = line.substr(colon + 2);
    }
    for (const char* key : {"token", "folder", "local_profile", "cloud_profile", "ca_file"}) {
      ASSERT_FALSE(facts[key].empty()) << key << " missing in:\n" << out;
    }
    token = facts["token"];
  }

  void TearDown() override {
    if (program && program->Started()) {
      (void)program->Signal(SIGTERM);
      (void)program->Wait();
    }
    if (HasFailure() && program) {
      std::cerr << "program output:\n" << program->Output() << "\n";
      for (const auto& [name, text] : RegularFiles(home + "/qvx/logs")) {
        std::cerr << "log file " << name << ":\n" << text.substr(text.size() > 40000 ? text.size() - 40000 : 0) << "\n";
      }
    }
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

  // The program's window start, up to its page being ready. Another
  // program on this machine can take a port between the check and the
  // start: then the start is tried again, and skipped after three tries.
  void StartProgram(ProgramOptions options = {}) {
    if (!options.home.empty()) home = options.home;
    const std::string tmp = options.tmp.empty() ? dir.Join("tmp") : options.tmp;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (attempt > 0) {
        for (int p = kAPI; p < kAPI + 4; ++p)
          (void)Eventually([&] { return LoopbackPortFree(static_cast<uint16_t>(p)); }, kFixedPortPatience);
      }
      common::Command cmd{.path = TESSARO_PROGRAM};
      cmd.env = {{"HOME", home},
                 {"TMPDIR", tmp},
                 {"XDG_RUNTIME_DIR", runtime.Path()},
                 {"QVX_GWENV", "local"},
                 {"QVX_LOCAL_CA_FILE", facts["ca_file"]},
                 {"LOG_UPLOAD_DELAY", "1h"},
                 {"LSAN_OPTIONS", "suppressions=" + dir.Join("lsan.supp")}};
      if (options.consoleLog) cmd.env.emplace_back("QVX_LOGCONSOLE", "true");
      if (options.development) cmd.env.emplace_back("QVX_ISDEVELOPMENT", "true");
      cmd.unsetEnv = {"APP_DEV", "ADAPTER_TESTER", "APP_VERSION"};
      cmd.env.insert(cmd.env.end(), options.env.begin(), options.env.end());
      cmd.descriptorLimit = options.descriptorLimit;
      program.emplace(std::move(cmd));
      ASSERT_TRUE(program->Started());
      if (options.consoleLog) {
        const std::string seen = program->WaitForAny({"window page ready", "address already in use"});
        if (seen == "address already in use") {
          (void)program->Wait();
          program.reset();
          continue;
        }
        ASSERT_EQ(seen, "window page ready") << program->Output();
      }
      ASSERT_TRUE(Eventually([] { return CurlGet(API("/version")).status == 200; }, kPatience)) << program->Output();
      return;
    }
    GTEST_SKIP() << "the program's ports stay taken by another program";
  }

  std::string StartURL(const std::string& profile, const std::string& folder = "") {
    return API("/profile/f/" + (folder.empty() ? facts["folder"] : folder) + "/p/" + profile + "/start");
  }

  // Reads pushes until pred holds for one; false on a read error or timeout.
  static bool ReadUntil(WsClient& ws, const std::function<bool(const nlohmann::json&)>& pred,
                        std::vector<nlohmann::json>* seen = nullptr, Duration limit = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto frame = ws.Read(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
      if (!frame) return false;
      auto v = nlohmann::json::parse(*frame, nullptr, false);
      if (v.is_discarded()) continue;
      if (seen) seen->push_back(v);
      if (pred(v)) return true;
    }
    return false;
  }

  static bool ProfileChange(const nlohmann::json& v, const std::string& id, std::string_view status) {
    if (!v.is_object() || !v.contains("Profiles")) return false;
    for (const auto& p : v["Profiles"]) {
      if (p.value("ProfileID", "") == id && p.value("Status", "") == status) return true;
    }
    return false;
  }

  // Whether a change set reports the core status for the core key.
  static bool CoreChange(const nlohmann::json& v, std::string_view key, std::string_view status) {
    if (!v.is_object() || !v.contains("Cores") || !v["Cores"].is_array()) return false;
    for (const auto& c : v["Cores"]) {
      if ((key.empty() || c.value("CoreID", "") == key) && c.value("Status", "") == status) return true;
    }
    return false;
  }

  // The first start answers that the core is coming; the download's
  // progress reaches ws until it is finished.
  void InstallCoreByStarting(const std::string& profile, WsClient& ws) {
    Curl first = CurlGet(StartURL(profile), token);
    ASSERT_EQ(first.status, 500) << first.body;
    EXPECT_EQ(first.Envelope().value("error_code", ""), "CORE_DOWNLOADING_STARTED") << first.body;
    EXPECT_THAT(first.Envelope().value("message", ""), ::testing::HasSubstr("downloading of core started"));
    ASSERT_TRUE(ReadUntil(ws, [](const nlohmann::json& v) { return CoreChange(v, "", "download_core_finished"); }));
  }

  // Starts the profile (its core installed) and answers its DevTools port.
  int StartProfile(const std::string& profile, const std::string& folder = "") {
    Curl start = CurlGet(StartURL(profile, folder), token);
    EXPECT_EQ(start.status, 200) << start.body;
    const std::string port = start.Envelope().value("message", "");
    return port.empty() ? 0 : std::stoi(port);
  }

  // The profile's run state in the program ("browser_running", "stopped", ...).
  std::string ProfileState(const std::string& profile) {
    Curl state = CurlGet(API("/profile/status/p/" + profile), token);
    return state.Data().value("status", "");
  }

  // Stops the profile and waits until the cloud has heard of the stop.
  void StopProfile(const std::string& profile) {
    Curl stop = CurlGet(API("/profile/stop/p/" + profile), token);
    ASSERT_EQ(stop.status, 200) << stop.body;
    ASSERT_TRUE(Eventually([&] { return CloudRecordHas("POST /profile/stopped/" + profile); }, 30s));
  }

  // Processes of this test's run: browsers and adapters on its folders.
  std::vector<int> RunProcesses() { return ProcessesMentioning(home); }

  // The fake cloud's request record: "<method> <path>" in arrival order.
  std::vector<std::string> CloudRecord() {
    std::vector<std::string> out;
    auto r = HttpDo(kCloudPort, "GET", "/fake-cloud/requests");
    if (!r) return out;
    std::istringstream in(r->body);
    std::string seq, method, path;
    while (in >> seq >> method >> path) out.push_back(method + " " + path);
    return out;
  }
  bool CloudRecordHas(const std::string& request) {
    auto rec = CloudRecord();
    return std::find(rec.begin(), rec.end(), request) != rec.end();
  }
  size_t CloudRecordCount(const std::string& request) {
    auto rec = CloudRecord();
    return static_cast<size_t>(std::count(rec.begin(), rec.end(), request));
  }

  // What the fake cloud says it holds below /fake-cloud/<what>: one line
  // each, split at blanks.
  std::vector<std::vector<std::string>> CloudHolds(const std::string& what) {
    std::vector<std::vector<std::string>> out;
    auto r = HttpDo(kCloudPort, "GET", "/fake-cloud/" + what);
    if (!r) return out;
    std::istringstream in(r->body);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::vector<std::string> row;
      for (std::string w; words >> w;) row.push_back(w);
      if (!row.empty()) out.push_back(row);
    }
    return out;
  }

  // The folder of a profile of the scenario's user and workspace.
  std::string ProfileFolder(const std::string& profile) {
    return home + "/qvx/profiles/" + facts["user"] + "/" + facts["workspace"] + "/" + profile;
  }

  TempDir dir;
  // XDG_RUNTIME_DIR, where the single-instance socket lives: short whatever
  // TMPDIR says.
  SocketDir runtime;
  std::string home;  // the program's HOME
  std::optional<WatchedChild> cloud;
  std::optional<WatchedChild> program;
  std::map<std::string, std::string> facts;
  std::string token;
};

}  // namespace tessaro::testing

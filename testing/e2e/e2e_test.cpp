// The real program and the fake cloud program as children, driven from the
// outside the way a user's tools drive them: curl, a WebSocket client, a
// headless Chromium on a page of its own, signals. The fake cloud holds
// 127.0.0.1:47800, the program 45000 to 45003 and the page 3000 and 3001;
// CTest runs these tests under the fixed-ports lock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "common/fd.h"
#include "common/fdlimit.h"
#include "testing/e2e/end_to_end.h"
#include "testing/fake_adapter/fake_adapter.h"
#include "testing/fake_cloud/fake_cloud.h"

namespace tessaro::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The local addresses of the sockets listening on port.
std::vector<std::string> ListeningAddresses(int port) { return LocalSockets(port, "0A"); }

// Every file below dir, joined, that ends with suffix.
std::string FilesEndingWith(const std::string& dir, std::string_view suffix) {
  std::string all;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().string().ends_with(suffix)) all += ReadFile(it->path().string());
  }
  return all;
}

TEST_F(EndToEnd, TheLocalProfileRoadThroughCurlAndTheDataSocket) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  if (IsSkipped()) return;
  Curl version = CurlGet(API("/version"));
  EXPECT_EQ(version.status, 200);
  EXPECT_EQ(version.body, std::string(R"({"data":{"env":"local","version":")") + E2E_BUILD_VERSION +
                              R"("},"status":{"error_code":"","http_code":200,"message":""}})");
  Curl anonymous = CurlGet(API("/profile/statuses"));
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_THAT(anonymous.body, HasSubstr("\"INVALID_JWT_TOKEN\""));

  auto ws = WsClient::Connect(kAPI + 2, "/ws/data", "tessaro://app");
  ASSERT_TRUE(ws) << ws.error().Text();
  const std::string id = facts["local_profile"];
  ASSERT_NO_FATAL_FAILURE(InstallCoreByStarting(id, *ws));

  Curl second = CurlGet(StartURL(id), token);
  ASSERT_EQ(second.status, 200) << second.body;
  auto started = nlohmann::json::parse(second.body);
  const std::string port = started["status"].value("message", "");
  ASSERT_FALSE(port.empty()) << second.body;
  auto devtools = HttpDo(static_cast<uint16_t>(std::stoi(port)), "GET", "/json/version");
  ASSERT_TRUE(devtools) << devtools.error().Text();
  EXPECT_EQ(devtools->status, 200);
  EXPECT_THAT(devtools->body, HasSubstr("\"Browser\""));

  Curl state = CurlGet(API("/profile/status/p/" + id), token);
  ASSERT_EQ(state.status, 200) << state.body;
  EXPECT_THAT(state.body, HasSubstr("\"port\":" + port));
  Curl statuses = CurlGet(API("/profile/statuses"), token);
  ASSERT_EQ(statuses.status, 200) << statuses.body;
  auto all = nlohmann::json::parse(statuses.body);
  EXPECT_EQ(all["data"]["states"][id].value("status", ""), "browser_running") << statuses.body;

  // The start's changes reach the socket as bare change sets.
  EXPECT_TRUE(ReadUntil(*ws, [&](const nlohmann::json& v) { return ProfileChange(v, id, "browser_running"); }));

  Curl stop = CurlGet(API("/profile/stop/p/" + id), token);
  EXPECT_EQ(stop.status, 200) << stop.body;
  EXPECT_TRUE(Eventually([&] { return RunProcesses().empty(); }, 30s)) << "a browser of the run is left";
  EXPECT_TRUE(Eventually(
      [&] {
        auto rec = CloudRecord();
        return std::find(rec.begin(), rec.end(), "POST /profile/stopped/" + id) != rec.end();
      },
      20s));
  // The stop's change set reaches the socket too.
  EXPECT_TRUE(ReadUntil(
      *ws, [&](const nlohmann::json& v) { return ProfileChange(v, id, "stopped"); }, nullptr, 15s));
}

TEST_F(EndToEnd, TheCloudProfileLocksDownloadsUploadsUnlocksAndReportsInOrder) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  if (IsSkipped()) return;
  auto ws = WsClient::Connect(kAPI + 2, "/ws/data", "tessaro://app");
  ASSERT_TRUE(ws) << ws.error().Text();
  const std::string id = facts["cloud_profile"];
  ASSERT_NO_FATAL_FAILURE(InstallCoreByStarting(id, *ws));
  Curl start = CurlGet(StartURL(id), token);
  ASSERT_EQ(start.status, 200) << start.body;
  Curl stop = CurlGet(API("/profile/stop/p/" + id), token);
  ASSERT_EQ(stop.status, 200) << stop.body;
  const std::string stopped = "POST /profile/stopped/" + id;
  std::vector<std::string> rec;
  ASSERT_TRUE(Eventually(
      [&] {
        rec = CloudRecord();
        return std::find(rec.begin(), rec.end(), stopped) != rec.end();
      },
      30s))
      << ::testing::PrintToString(rec);

  auto at = [&](const std::string& what, size_t from = 0) {
    auto it = std::find(rec.begin() + static_cast<std::ptrdiff_t>(from), rec.end(), what);
    return static_cast<size_t>(it - rec.begin());
  };
  const size_t lock = at("PUT /bpds/profile/lock");
  const size_t read = at("GET /bpds/profile/urls", lock);
  const size_t launched = at("POST /profile/launched/" + id, read);
  const size_t written = at("POST /bpds/profile/data", launched);
  const size_t unlock = at("DELETE /bpds/profile/lock", written);
  const size_t report = at(stopped, unlock);
  EXPECT_LT(lock, rec.size()) << ::testing::PrintToString(rec);
  EXPECT_LT(read, rec.size()) << "no data brought down: " << ::testing::PrintToString(rec);
  EXPECT_LT(launched, rec.size()) << ::testing::PrintToString(rec);
  EXPECT_LT(written, rec.size()) << "no upload before the unlock: " << ::testing::PrintToString(rec);
  EXPECT_LT(unlock, rec.size()) << "no unlock after the upload: " << ::testing::PrintToString(rec);
  EXPECT_LT(report, rec.size()) << "no report after the unlock: " << ::testing::PrintToString(rec);
  // The cloud's files were read from its storage before the browser ran.
  size_t reads = 0;
  for (size_t i = read; i < launched && i < rec.size(); ++i) reads += rec[i].starts_with("GET /fake-storage/");
  EXPECT_EQ(reads, 2u) << ::testing::PrintToString(rec);
}

TEST_F(EndToEnd, TermStopsTheRunningProfileFreesThePortsAndLogsNoSecrets) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  if (IsSkipped()) return;
  // The four listeners are bound to loopback only.
  for (int p = kAPI; p < kAPI + 4; ++p) {
    EXPECT_THAT(ListeningAddresses(p), ::testing::ElementsAre("0100007F")) << p;
  }
  auto ws = WsClient::Connect(kAPI + 2, "/ws/data", "tessaro://app");
  ASSERT_TRUE(ws) << ws.error().Text();
  const std::string id = facts["local_profile"];
  ASSERT_NO_FATAL_FAILURE(InstallCoreByStarting(id, *ws));
  Curl start = CurlGet(StartURL(id), token);
  ASSERT_EQ(start.status, 200) << start.body;
  ASSERT_FALSE(RunProcesses().empty());

  ASSERT_FALSE(program->Signal(SIGTERM));
  auto st = program->Wait();
  ASSERT_TRUE(st) << st.error().Text() << "\n" << program->Output();
  EXPECT_TRUE(st->Success()) << st->String();
  const std::string out = program->Output();
  EXPECT_THAT(out, HasSubstr("application shutdown complete"));
  auto rec = CloudRecord();
  EXPECT_NE(std::find(rec.begin(), rec.end(), "POST /profile/stopped/" + id), rec.end())
      << "the profile was not stopped first";
  for (int p = kAPI; p < kAPI + 4; ++p) EXPECT_TRUE(ListeningAddresses(p).empty()) << p;
  EXPECT_TRUE(Eventually([&] { return RunProcesses().empty(); }, 30s)) << "an adapter or browser is left";

  // Neither the token nor the TLS key reaches a log.
  const std::string logs = FilesEndingWith(dir.Join("home"), ".log") + out;
  EXPECT_THAT(logs, Not(HasSubstr(token)));
  EXPECT_THAT(logs, Not(HasSubstr("PRIVATE KEY")));
  const std::string payload = token.substr(token.find('.') + 1, 40);
  EXPECT_THAT(logs, Not(HasSubstr(payload)));
}

// The probe page: reads the version and the statuses with the token (the
// Authorization header makes the browser ask the cross-origin preflight
// first), listens on the data socket, and posts what it saw back.
std::string ProbePage(const std::string& token) {
  return R"(<!doctype html><html><body><script>
const out = {version: null, statuses: null, push: null, errors: []};
const api = 'http://127.0.0.1:45000/api/v1';
const auth = {headers: {Authorization: 'Bearer )" +
         token + R"('}};
let reported = false;
function report() {
  if (reported) return;
  reported = true;
  fetch('/result', {method: 'POST', body: JSON.stringify(out)});
}
(async () => {
  try { out.version = await (await fetch(api + '/version', auth)).json(); } catch (e) { out.errors.push('version ' + e); }
  try { out.statuses = await (await fetch(api + '/profile/statuses', auth)).json(); } catch (e) { out.errors.push('statuses ' + e); }
  const ws = new WebSocket('ws://127.0.0.1:45002/ws/data');
  ws.onopen = () => fetch('/opened', {method: 'POST'});
  ws.onmessage = (e) => { out.push = e.data; report(); };
  ws.onerror = () => { out.errors.push('socket'); report(); };
  ws.onclose = () => report();
  setTimeout(report, 45000);
})();
</script></body></html>)";
}

TEST_F(EndToEnd, ABrowserPageOnTheDevelopmentOriginReadsTheAPIAndAnotherOriginIsRefused) {
  ASSERT_NO_FATAL_FAILURE(StartProgram({.development = true}));
  if (IsSkipped()) return;
  std::map<int, std::unique_ptr<FakeCloud>> pages;
  std::mutex mu;
  std::condition_variable cv;
  std::map<int, nlohmann::json> results;
  std::set<int> opened;
  for (int port : {3000, 3001}) {
    auto page = std::make_unique<FakeCloud>();
    ASSERT_TRUE(page->Start(static_cast<uint16_t>(port), 0)) << port;
    Answer html = Text(200, ProbePage(token));
    html.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    page->On("GET", "/probe.html").Reply(html);
    page->On("POST", "/opened").Handle([&, port](const RecordedRequest&) {
      std::lock_guard lock(mu);
      opened.insert(port);
      cv.notify_all();
      return Status(204);
    });
    page->On("POST", "/result").Handle([&, port](const RecordedRequest& r) {
      std::lock_guard lock(mu);
      results[port] = nlohmann::json::parse(r.body, nullptr, false);
      cv.notify_all();
      return Status(204);
    });
    pages[port] = std::move(page);
  }
  ChromiumOptions chromium;
  chromium.tempRoot = dir.Join("tmp");
  auto browser = HeadlessChromium::Start(chromium);
  ASSERT_TRUE(browser) << browser.error().Text();
  for (int port : {3000, 3001}) {
    const std::string url = "http://localhost:" + std::to_string(port) + "/probe.html";
    auto opened = HttpDo(static_cast<uint16_t>((*browser)->Port()), "PUT", "/json/new?" + url);
    ASSERT_TRUE(opened) << opened.error().Text();
    ASSERT_EQ(opened->status, 200) << opened->body;
  }
  {
    // Once the page listens, a start makes the program push the core's download.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kPatience, [&] { return opened.count(3000) == 1; }));
  }
  Curl start = CurlGet(StartURL(facts["local_profile"]), token);
  EXPECT_EQ(start.status, 500) << start.body;
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kPatience, [&] { return results.size() == 2; }));
    EXPECT_EQ(opened.count(3001), 0u) << "the other origin's socket was let in";
  }
  const nlohmann::json& dev = results[3000];
  ASSERT_TRUE(dev.is_object());
  EXPECT_EQ(dev["version"]["data"].value("env", ""), "local") << dev.dump();
  EXPECT_EQ(dev["statuses"]["status"].value("http_code", 0), 200) << dev.dump();
  EXPECT_TRUE(dev["push"].is_string()) << dev.dump();

  const nlohmann::json& other = results[3001];
  ASSERT_TRUE(other.is_object());
  EXPECT_TRUE(other["version"].is_null()) << other.dump();
  EXPECT_TRUE(other["statuses"].is_null()) << other.dump();
  EXPECT_TRUE(other["push"].is_null()) << other.dump();
  // The refusal happened at the preflight, before any handler.
  auto preflight = HttpDo(kAPI, "OPTIONS", "/api/v1/profile/statuses",
                          {{"Origin", "http://localhost:3001"},
                           {"Access-Control-Request-Method", "GET"},
                           {"Access-Control-Request-Headers", "authorization"}});
  ASSERT_TRUE(preflight) << preflight.error().Text();
  EXPECT_EQ(preflight->status, 403);
  auto allowed = HttpDo(kAPI, "OPTIONS", "/api/v1/profile/statuses",
                        {{"Origin", "http://localhost:3000"},
                         {"Access-Control-Request-Method", "GET"},
                         {"Access-Control-Request-Headers", "authorization"}});
  ASSERT_TRUE(allowed) << allowed.error().Text();
  EXPECT_LT(allowed->status, 300);
  EXPECT_EQ(allowed->Header("Access-Control-Allow-Origin"), "http://localhost:3000");
  (void)(*browser)->Stop();
}

// The cloud profile's adapter answers its data in a reply too large for the
// plug-in's frame: the stop through curl still answers in bounded time, the
// lock is given back and the stop reported, and nothing was uploaded.
TEST_F(EndToEnd, ACloudStopWhoseDataCannotBeSentStillUnlocksAndReports) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  if (IsSkipped()) return;
  auto ws = WsClient::Connect(kAPI + 2, "/ws/data", "tessaro://app");
  ASSERT_TRUE(ws) << ws.error().Text();
  const std::string id = facts["cloud_profile"];
  ASSERT_NO_FATAL_FAILURE(InstallCoreByStarting(id, *ws));
  // The adapter that the next start launches reads this.
  const std::string core = home + "/qvx/deps/verdin_134.0.6998.35";
  auto cfg = ReadFakeAdapterConfig(core);
  ASSERT_TRUE(cfg) << cfg.error().Text();
  cfg->maxReplyBytes = 64 << 10;
  cfg->answers["Plugin.GetBrowserData"] =
      Sprintf(R"({"Data":{"Default/Preferences":"%s"}})", std::string(96 << 10, 'A'));
  ASSERT_FALSE(WriteFakeAdapterConfig(core, *cfg));
  ASSERT_GT(StartProfile(id), 0);

  const auto began = std::chrono::steady_clock::now();
  Curl stop = CurlGet(API("/profile/stop/p/" + id), token);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
  EXPECT_EQ(stop.status, 200) << stop.body;
  const std::string stopped = "POST /profile/stopped/" + id;
  ASSERT_TRUE(Eventually([&] { return CloudRecordHas(stopped); }, 30s)) << ::testing::PrintToString(CloudRecord());
  auto rec = CloudRecord();
  const auto launched = std::find(rec.begin(), rec.end(), "POST /profile/launched/" + id);
  ASSERT_NE(launched, rec.end()) << ::testing::PrintToString(rec);
  EXPECT_EQ(std::find(launched, rec.end(), "POST /bpds/profile/data"), rec.end()) << ::testing::PrintToString(rec);
  EXPECT_NE(std::find(launched, rec.end(), "DELETE /bpds/profile/lock"), rec.end()) << ::testing::PrintToString(rec);
  EXPECT_EQ(ProfileState(id), "stopped");
}

// The soft and hard "Max open files" of process pid; zeros when unread.
std::pair<size_t, size_t> DescriptorLimitsOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream row(line.substr(14));
    size_t soft = 0, hard = 0;
    row >> soft >> hard;
    return {soft, hard};
  }
  return {0, 0};
}

// Asks for a WebSocket upgrade of "/ws/data" on a socket of its own: the
// socket and the answer's status (0 when none came).
std::pair<common::Fd, int> RawUpgrade(int port) {
  common::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!fd || ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {std::move(fd), 0};
  const std::string request = Sprintf(
      "GET /ws/data HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
      port);
  if (::send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return {std::move(fd), 0};
  }
  std::string head;
  char buf[256];
  while (head.size() < 12) {
    pollfd p{fd.Get(), POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) break;
    const ssize_t n = ::recv(fd.Get(), buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  const int status = head.size() >= 12 && head.starts_with("HTTP/1.1 ") ? std::atoi(head.c_str() + 9) : 0;
  return {std::move(fd), status};
}

TEST_F(EndToEnd, ADesktopSessionsDescriptorLimitLeavesRoomForTheAPIUnderManyWebSocketClients) {
  // This test's own clients need descriptors beyond a desktop's 1,024.
  ASSERT_TRUE(common::RaiseDescriptorLimit());
  if (common::DescriptorLimit() < 4096) GTEST_SKIP() << "needs 4,096 descriptors for its clients";
  // The program starts with the soft limit of a desktop session.
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  StartProgram({.descriptorLimit = common::DescriptorLimits{1024, static_cast<size_t>(own.rlim_max)}});
  if (IsSkipped() || HasFatalFailure()) return;
  const auto [soft, hard] = DescriptorLimitsOf(program->Pid());
  EXPECT_EQ(soft, hard) << "the program keeps a soft limit of " << soft;

  // One client that reads the pushes, then 1,500 that hold a socket each.
  auto ws = WsClient::Connect(kAPI + 2, "/ws/data", "tessaro://app");
  ASSERT_TRUE(ws) << ws.error().Text();
  std::vector<common::Fd> held;
  std::map<int, int> answers;  // status -> clients
  for (int i = 0; i < 1500; ++i) {
    auto [fd, status] = RawUpgrade(kAPI + 2);
    ++answers[status];
    held.push_back(std::move(fd));
  }
  EXPECT_EQ(answers[101] + answers[503], 1500) << answers[0] << " got no answer";
  EXPECT_GT(answers[503], 0);
  if (soft >= 4096) {
    // The cap of 1,024 less the reader and the window's own page.
    EXPECT_LE(answers[101], 1022);
    EXPECT_GE(answers[101], 1000);
  }

  // The REST side answers, and a profile starts.
  EXPECT_EQ(CurlGet(API("/version")).status, 200);
  const std::string id = facts["local_profile"];
  ASSERT_NO_FATAL_FAILURE(InstallCoreByStarting(id, *ws));
  const int port = StartProfile(id);
  ASSERT_NE(port, 0);
  auto devtools = HttpDo(static_cast<uint16_t>(port), "GET", "/json/version");
  ASSERT_TRUE(devtools) << devtools.error().Text();
  EXPECT_EQ(devtools->status, 200);
}

// Sends one GET of target on a connection of its own to port and reads the
// answer's head, keeping the connection; the socket, invalid when no 200
// came.
common::Fd KeptAliveGet(int port, std::string_view target) {
  common::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!fd || ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
  const std::string request = Sprintf("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n", target, port);
  if (::send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return {};
  pollfd p{fd.Get(), POLLIN, 0};
  char head[16] = {};
  if (::poll(&p, 1, 10000) != 1 || ::recv(fd.Get(), head, sizeof head - 1, 0) <= 0) return {};
  return std::string_view(head).starts_with("HTTP/1.1 200") ? std::move(fd) : common::Fd();
}

TEST_F(EndToEnd, AHardDescriptorLimitOf1024LeavesRoomForTheAPIUnderIdleConnectionsOnEveryListener) {
  ASSERT_TRUE(common::RaiseDescriptorLimit());
  if (common::DescriptorLimit() < 4096) GTEST_SKIP() << "needs 4,096 descriptors for its clients";
  StartProgram({.descriptorLimit = common::DescriptorLimits{1024, 1024}});
  if (IsSkipped() || HasFatalFailure()) return;
  EXPECT_EQ(DescriptorLimitsOf(program->Pid()), (std::pair<size_t, size_t>{1024, 1024}));

  // WebSocket clients beyond the cap, then on each listener more idle
  // connections than the places it had: kept alive after an answer on the
  // plain ones, and silent ones on all four (on the secure ones their
  // handshake never begins).
  std::vector<common::Fd> held;
  std::map<int, int> answers;  // status -> clients
  for (int i = 0; i < 600; ++i) {
    auto [fd, status] = RawUpgrade(kAPI + 2);
    ++answers[status];
    held.push_back(std::move(fd));
  }
  EXPECT_EQ(answers[101] + answers[503], 600) << answers[0] << " got no answer";
  EXPECT_GT(answers[503], 0);
  for (int i = 0; i < 300; ++i) {
    for (auto [port, target] : {std::pair{kAPI, "/api/v1/version"}, std::pair{kAPI + 2, "/ws/"}}) {
      common::Fd fd = KeptAliveGet(port, target);
      ASSERT_TRUE(fd.Valid()) << port << " " << i;
      held.push_back(std::move(fd));
    }
    for (int port : {kAPI, kAPI + 1, kAPI + 2, kAPI + 3}) {
      if ((port == kAPI || port == kAPI + 2) && i >= 100) continue;
      common::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << port << " " << i;
      held.push_back(std::move(fd));
    }
  }
  Curl version = CurlGet(API("/version"));
  EXPECT_EQ(version.status, 200) << version.body;
  EXPECT_THAT(program->Output(), Not(HasSubstr("too many open files")));
}

TEST_F(EndToEnd, CurlIsAnsweredWhileSilentSocketsAndIdleConnectionsHoldTheAPIsPlaces) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  if (IsSkipped()) return;
  // 300 sockets that never send a byte, then 300 kept-alive connections
  // idle after one request each: more than the listener's 256 places.
  std::vector<common::Fd> silent;
  for (int i = 0; i < 300; ++i) {
    common::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(kAPI));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << i;
    silent.push_back(std::move(fd));
  }
  std::vector<HttpClient> idle;
  for (int i = 0; i < 300; ++i) {
    auto c = HttpClient::Connect(kAPI);
    ASSERT_TRUE(c) << i << ": " << c.error().Text();
    auto reply = c->Do("GET", "/api/v1/version");
    ASSERT_TRUE(reply) << i << ": " << reply.error().Text();
    ASSERT_EQ(reply->status, 200) << i;
    idle.push_back(std::move(*c));
  }
  const auto start = std::chrono::steady_clock::now();
  Curl version = CurlGet(API("/version"));
  EXPECT_EQ(version.status, 200) << version.body;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
}

}  // namespace
}  // namespace tessaro::testing

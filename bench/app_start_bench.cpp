// The desktop program's start: from the start of the process to the front
// end's first page load, and to the first answer of /api/v1/version on the
// local HTTP port, against the bare web-view shell showing the same front end
// in a process of its own (this program with --bare-shell). A third series
// runs the same App in this program (--app) without the set-up's fixed
// one-second pause, to show what the pause costs. Each run starts in a fresh
// HOME; the kinds are interleaved run by run and their medians compared.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "common/fd.h"
#include "common/format.h"
#include "common/process/process.h"
#include "desktop-app/app.h"
#include "desktop-app/frontend_files.h"
#include "desktop-app/internal/cfg/flags.h"
#include "desktop-app/internal/webview/webview.h"
#include "desktop-app/middleware/i18n.h"
#include "testing/socket_dir.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"

namespace {

using tessaro::bench::Median;

using namespace tessaro;
using Steady = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kRuns = 7;
constexpr auto kPatience = std::chrono::seconds(60);

// The bare shell: the front end behind the locale middleware, nothing else.
int BareShell() {
  desktop::webview::Options o;
  o.title = "bare shell";
  o.size = {1280, 800};
  o.assets = desktop::webview::AssetFS::FromEmbedded(desktop::FrontendFiles());
  o.middleware = desktop::middleware::i18nMiddleware(o.assets, {"en", "ru", "zh", "vi", "pt"});
  bool once = false;
  o.onDomReady = [&once](desktop::webview::Shell& s) {
    if (once) return;
    once = true;
    std::fputs("window page ready\n", stdout);
    std::fflush(stdout);
    (void)s.Quit();
  };
  auto shell = desktop::webview::New(std::move(o));
  auto end = shell->Run();
  return end ? 0 : 1;
}

// The program's App and window, with no pause at the end of the set-up.
int AppWithoutPause(const char* self) {
  desktop::AppOptions o;
  o.commandLine = desktop::cfg::ParseCommandLine(self, {});
  o.setupWait = Duration::zero();
  auto app = desktop::NewApp(std::move(o));
  auto shell = desktop::webview::New(desktop::MainWindowOptions(app));
  app->AttachShell(shell);
  auto end = shell->Run();
  return end ? 0 : 1;
}

bool VersionAnswers() {
  common::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(45000);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  const std::string req = "GET /api/v1/version HTTP/1.1\r\nHost: 127.0.0.1:45000\r\nConnection: close\r\n\r\n";
  if (::send(fd.Get(), req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return false;
  char buf[64] = {};
  ssize_t n = ::recv(fd.Get(), buf, sizeof buf - 1, 0);
  return n > 0 && std::string(buf, static_cast<size_t>(n)).starts_with("HTTP/1.1 ");
}

struct Times {
  std::optional<double> pageReady, version;
};

// Starts one process and times the line "window page ready" (and, for the
// program, the first version answer); then ends it.
Times RunOnce(const std::string& path, std::vector<std::string> args, bool program) {
  testing::TempDir home;
  testing::SocketDir runtime;  // the single-instance socket's folder
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Steady::time_point> ready;
  common::Command cmd{.path = path, .args = std::move(args)};
  cmd.env = {{"HOME", home.Path()},
             {"XDG_RUNTIME_DIR", runtime.Path()},
             {"QVX_LOGCONSOLE", "true"},
             {"LOG_UPLOAD_DELAY", "1h"}};
  cmd.onLine = [&](common::OutputStream, std::string_view line) {
    if (line.find("window page ready") == std::string_view::npos) return;
    std::lock_guard lock(mu);
    if (!ready) ready = Steady::now();
    cv.notify_all();
  };
  const auto start = Steady::now();
  auto proc = common::Process::Start(cmd);
  if (!proc) return {};
  Times t;
  if (program) {
    while (Steady::now() - start < kPatience && !(*proc)->Exited()) {
      if (VersionAnswers()) {
        t.version = Ms(Steady::now() - start).count();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  {
    std::unique_lock lock(mu);
    cv.wait_for(lock, kPatience, [&] { return ready.has_value(); });
    if (ready) t.pageReady = Ms(*ready - start).count();
  }
  if (program) (void)(*proc)->Signal(SIGTERM);
  (void)(*proc)->Wait(WithTimeout(Background(), kPatience).first);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--bare-shell") return BareShell();
  if (argc > 1 && std::string(argv[1]) == "--app") return AppWithoutPause(argv[0]);
  auto display = testing::HeadlessDisplay();
  if (!display) {
    std::fprintf(stderr, "no display: %s\n", display.error().Text().c_str());
    return 1;
  }
  std::vector<double> bare, page, version, quickPage, quickVersion;
  for (int i = 0; i < kRuns; ++i) {
    Times b = RunOnce("/proc/self/exe", {"--bare-shell"}, false);
    Times p = RunOnce(TESSARO_PROGRAM, {}, true);
    Times q = RunOnce("/proc/self/exe", {"--app"}, true);
    if (b.pageReady) bare.push_back(*b.pageReady);
    if (p.pageReady) page.push_back(*p.pageReady);
    if (p.version) version.push_back(*p.version);
    if (q.pageReady) quickPage.push_back(*q.pageReady);
    if (q.version) quickVersion.push_back(*q.version);
  }
  if (bare.empty() || page.empty()) {
    std::fputs("no complete run\n", stderr);
    return 1;
  }
  const double anchor = Median(bare);
  std::printf("bare shell start to page ready:     %8.1f ms (median of %zu)\n", anchor, bare.size());
  std::printf("program start to page ready:        %8.1f ms (median of %zu)  %.2fx the bare shell\n", Median(page),
              page.size(), Median(page) / anchor);
  if (!version.empty()) {
    std::printf("program start to /api/v1/version:   %8.1f ms (median of %zu)  %.2fx the bare shell\n", Median(version),
                version.size(), Median(version) / anchor);
  } else {
    std::puts("program start to /api/v1/version:   no answer");
  }
  if (!quickPage.empty()) {
    std::printf("without the 1 s pause, page ready:  %8.1f ms (median of %zu)  %.2fx the bare shell\n",
                Median(quickPage), quickPage.size(), Median(quickPage) / anchor);
  }
  if (!quickVersion.empty()) {
    std::printf("without the 1 s pause, version:     %8.1f ms (median of %zu)  %.2fx the bare shell\n",
                Median(quickVersion), quickVersion.size(), Median(quickVersion) / anchor);
  }
  return 0;
}

// Throughput and latency of the local REST server (router and middleware
// chain) against bare Beast servers, in one run: many concurrent kept-alive
// connections drive a trivial JSON route.
//
//   rest_bench [--connections=N] [--requests=N] [--rounds=N]  (plus Google Benchmark flags)
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/http_load.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/rest/restmw/restmw.h"
#include "launcher/internal/rest/servers.h"
#include "launcher/internal/rest/wsConnection/hub.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

int gConnections = 64;
// Short rounds, many of them: each pair of rounds sees nearly the same
// machine, and the median of many pairs is steady on a busy one.
int gRequests = 250;  // per connection and round
int gRounds = 121;

constexpr std::string_view kBody = R"({"status":{"error_code":"","http_code":200,"message":"ok"}})";

// The bare anchor in the same I/O model as ours: a thread per connection,
// synchronous Beast reads and writes, no router and no middleware.
class BareSyncServer {
 public:
  BareSyncServer() : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { Accept(); });
  }
  ~BareSyncServer() {
    stop_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
    std::lock_guard lock(mu_);
    for (auto& t : conns_) t.join();
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }

 private:
  void Accept() {
    for (;;) {
      beast::error_code ec;
      tcp::socket s(ioc_);
      acceptor_.accept(s, ec);
      if (ec || stop_) return;
      s.set_option(tcp::no_delay(true), ec);
      std::lock_guard lock(mu_);
      conns_.emplace_back([s = std::move(s)]() mutable {
        beast::flat_buffer buf;
        beast::error_code ec;
        for (;;) {
          http::request<http::string_body> req;
          http::read(s, buf, req, ec);
          if (ec) return;
          http::response<http::string_body> res{http::status::ok, req.version()};
          res.set(http::field::content_type, "application/json; charset=utf-8");
          res.body() = kBody;
          res.keep_alive(req.keep_alive());
          res.prepare_payload();
          http::write(s, res, ec);
          if (ec) return;
        }
      });
    }
  }
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::thread> conns_;
};

// A second anchor for reference: asynchronous Beast on one I/O thread per core.
class BareAsyncServer {
 public:
  BareAsyncServer() : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    Accept();
    unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  ~BareAsyncServer() {
    ioc_.stop();
    for (auto& t : threads_) t.join();
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }

 private:
  struct Session : std::enable_shared_from_this<Session> {
    explicit Session(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    http::response<http::string_body> res;
    void Read() {
      req = {};
      http::async_read(socket, buf, req, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec) return;
        self->res = {http::status::ok, self->req.version()};
        self->res.set(http::field::content_type, "application/json; charset=utf-8");
        self->res.body() = kBody;
        self->res.keep_alive(self->req.keep_alive());
        self->res.prepare_payload();
        http::async_write(self->socket, self->res, [self](beast::error_code ec, size_t) {
          if (!ec) self->Read();
        });
      });
    }
  };
  void Accept() {
    acceptor_.async_accept(asio::make_strand(ioc_), [this](beast::error_code ec, tcp::socket s) {
      if (ec) return;
      s.set_option(tcp::no_delay(true), ec);
      std::make_shared<Session>(std::move(s))->Read();
      Accept();
    });
  }
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
};

// CPU time of the whole process, user and system, in microseconds.
double ProcessCpuUs() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return us(ru.ru_utime) + us(ru.ru_stime);
}

struct Round {
  tessaro::bench::LoadResult load;
  // The process's CPU time per request while one server was driven: the
  // driver's share is the same for every server, so the difference is the
  // servers'. Other programs' load disturbs it less than the throughput.
  double cpuUs = 0;
};

Round Drive(uint16_t port) {
  const std::string request = "GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  const double cpu = ProcessCpuUs();
  Round r{tessaro::bench::Drive(port, request, gConnections, gRequests)};
  r.cpuUs = (ProcessCpuUs() - cpu) / (static_cast<double>(gConnections) * gRequests);
  return r;
}

// The local servers with their whole chain: panic recovery, request log
// (debug lines off, as in production), the limit of 8 in the handlers, the
// cross-origin layer, header propagation, the router with a route table of
// several versions.
std::shared_ptr<tessaro::launcher::rest::LocalServers> StartLocalServers() {
  using namespace tessaro::launcher::rest;
  ServerSettings s;
  s.DisableHTTPS = true;
  s.Origins = {"https://app.tessaro.example"};
  s.ListenPorts = std::array<uint16_t, 4>{0, 0, 0, 0};
  auto servers = NewLocalServers(
      s,
      [](Router& main) {
        for (std::string v : {"/api/v1", "/api/v2", "/api/v3", "/api/v4"}) {
          auto group = main.Group(v, {[](Exchange&) {}});
          group.GET("/profile/:id", [](Exchange& ex) { ex.JSON(200, "{}"); });
          group.POST("/profile/:id/start", [](Exchange& ex) { ex.JSON(200, "{}"); });
          group.GET("/ping", [](Exchange& ex) { ex.JSON(200, std::string(kBody)); });
        }
      },
      tessaro::launcher::wsConnection::NewHub());
  if (auto r = servers->Start(); !r) return nullptr;
  return servers;
}

// The chain alone, without sockets: what the router and middleware cost per request.
void BM_ChainOnly(benchmark::State& state) {
  using namespace tessaro::launcher::rest;
  ServerSettings s;
  s.Origins = {"https://app.tessaro.example"};
  auto router = getDefaultRouter(s);
  if (!router) {
    state.SkipWithError(router.error().Text().c_str());
    return;
  }
  (*router)->Use(tessaro::launcher::restmw::HeaderPropagation(tessaro::launcher::restmw::kPropagatedHeaders));
  for (std::string v : {"/api/v1", "/api/v2", "/api/v3", "/api/v4"}) {
    auto group = (*router)->Group(v, {[](Exchange&) {}});
    group.GET("/profile/:id", [](Exchange& ex) { ex.JSON(200, "{}"); });
    group.GET("/ping", [](Exchange& ex) { ex.JSON(200, std::string(kBody)); });
  }
  for (auto _ : state) {
    Request req;
    req.method = "GET";
    req.target = req.path = "/api/v4/ping";
    req.header.Add("Host", "127.0.0.1:45000");
    req.host = "127.0.0.1:45000";
    req.localPort = 45000;
    Response res;
    Exchange ex(req, res);
    (*router)->Serve(ex);
    benchmark::DoNotOptimize(res.body.data());
  }
}
BENCHMARK(BM_ChainOnly);

using tessaro::bench::Median;

// Rounds alternate between the servers, so a change in the machine's other
// load hits both alike; the figures are the medians of the rounds.
void BM_LocalRestVsBareBeast(benchmark::State& state) {
  BareSyncServer bare;
  BareAsyncServer bareAsync;
  auto servers = StartLocalServers();
  if (!servers) {
    state.SkipWithError("local servers did not start");
    return;
  }
  const uint16_t restPort = servers->Port("HTTP");
  for (auto _ : state) {
    std::vector<double> bareRps, restRps, asyncRps, ratio, bareP99, restP99, bareCpu, restCpu;
    int64_t failures = 0;
    Drive(bare.Port());  // warm-up
    Drive(restPort);
    for (int r = 0; r < gRounds; ++r) {
      // The two compared take turns at going first.
      Round b, l;
      if (r % 2 == 0) {
        b = Drive(bare.Port());
        l = Drive(restPort);
      } else {
        l = Drive(restPort);
        b = Drive(bare.Port());
      }
      failures += b.load.failures + l.load.failures;
      bareRps.push_back(b.load.rps);
      restRps.push_back(l.load.rps);
      ratio.push_back(l.load.rps / b.load.rps);
      bareP99.push_back(b.load.p99us);
      restP99.push_back(l.load.p99us);
      bareCpu.push_back(b.cpuUs);
      restCpu.push_back(l.cpuUs);
      if (r % 4 == 0) {  // the second anchor is for reference only: fewer rounds
        Round a = Drive(bareAsync.Port());
        failures += a.load.failures;
        asyncRps.push_back(a.load.rps);
      }
    }
    state.counters["bare_rps"] = Median(bareRps);
    state.counters["rest_rps"] = Median(restRps);
    state.counters["bare_async_rps"] = Median(asyncRps);
    state.counters["rest_vs_bare"] = Median(ratio);
    state.counters["bare_p99_us"] = Median(bareP99);
    state.counters["rest_p99_us"] = Median(restP99);
    state.counters["bare_cpu_us"] = Median(bareCpu);
    state.counters["rest_cpu_us"] = Median(restCpu);
    state.counters["failed_conns"] = static_cast<double>(failures);
    state.counters["connections"] = gConnections;
    std::printf(
        "local REST server: %.0f req/s, p99 %.0f us; bare Beast (thread per connection, as ours): %.0f req/s, "
        "p99 %.0f us; ratio %.1f%% (median of %d alternating rounds); bare Beast async: %.0f req/s\n"
        "process CPU per request (load driver included): local REST server %.2f us, bare Beast %.2f us\n",
        Median(restRps), Median(restP99), Median(bareRps), Median(bareP99), 100 * Median(ratio), gRounds,
        Median(asyncRps), Median(restCpu), Median(bareCpu));
  }
  servers->Shutdown(tessaro::Background());
}

BENCHMARK(BM_LocalRestVsBareBeast)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--connections=")) {
      gConnections = std::atoi(argv[i] + 14);
    } else if (a.starts_with("--requests=")) {
      gRequests = std::atoi(argv[i] + 11);
    } else if (a.starts_with("--rounds=")) {
      gRounds = std::max(1, std::atoi(argv[i] + 9));
    } else {
      rest.push_back(argv[i]);
    }
  }
  // The launcher's logger as in production: console, info and above, so
  // the request log's debug lines are off.
  tessaro::launcher::cfg::LauncherConfig logConfig;
  logConfig.LogConsole = true;
  logConfig.LogLevel = "info";
  tessaro::launcher::log::Init("/tmp", logConfig);
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

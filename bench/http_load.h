// The load driver of the HTTP benchmarks: many kept-alive connections, each
// on its own thread, sending one request text back to back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_util.h"

namespace tessaro::bench {

using Clock = std::chrono::steady_clock;

// Rate and percentiles cover completed replies only and stay 0 when there are none. failures
// counts connections that broke off, not requests.
struct LoadResult {
  double rps = 0;
  double p50us = 0, p99us = 0;
  int64_t failures = 0;
};

// One kept-alive connection per thread, request back to back, each reply read
// whole (by its Content-Length, up to 1 MiB).
inline LoadResult Drive(uint16_t port, const std::string& request, int connections, int requests) {
  // One list per thread, sized before any thread starts, so threads record without a lock.
  std::vector<std::vector<uint32_t>> latencies(static_cast<size_t>(connections));
  std::atomic<int64_t> failures{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      auto& lat = latencies[static_cast<size_t>(c)];
      lat.reserve(static_cast<size_t>(requests));
      // Counted even when connect failed, or the wait for all connections below would never end.
      ++ready;
      while (!go.load()) std::this_thread::yield();
      std::string buf(1 << 20, '\0');
      for (int i = 0; ok && i < requests; ++i) {
        auto start = Clock::now();
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
          ok = false;
          break;
        }
        size_t have = 0, need = std::string::npos;
        while (need == std::string::npos || have < need) {
          // A reply that fills the buffer leaves a length of 0 here, so recv returns 0 and the
          // connection counts as failed.
          ssize_t n = ::recv(fd, buf.data() + have, buf.size() - have, 0);
          if (n <= 0) {
            ok = false;
            break;
          }
          have += static_cast<size_t>(n);
          std::string_view view(buf.data(), have);
          size_t end = view.find("\r\n\r\n");
          // The total is worked out once, when the blank line ending the headers has arrived. With
          // that line at offset 100 and "Content-Length: 27", need is 100 + 4 + 27 = 131. Without
          // the header the body counts as empty.
          if (need == std::string::npos && end != std::string_view::npos) {
            size_t cl = view.find("Content-Length: ");
            size_t len = cl == std::string_view::npos ? 0 : std::strtoul(buf.data() + cl + 16, nullptr, 10);
            need = end + 4 + len;
          }
        }
        if (!ok) break;
        // Kept in tenths of a microsecond to fit 32 bits: 123456 ns is stored as 1234, reported as
        // 123.4 us.
        lat.push_back(static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count() / 100));
      }
      // A connection stops at its first error, but its earlier latencies still count.
      if (!ok) ++failures;
      ::close(fd);
    });
  }
  while (ready.load() < connections) std::this_thread::yield();
  // Taken once every thread has tried to connect, so connection setup stays out of the rate.
  auto start = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<uint32_t> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  LoadResult r;
  r.failures = failures;
  if (!all.empty()) {
    r.rps = static_cast<double>(all.size()) / seconds;
    r.p50us = all[all.size() / 2] / 10.0;
    // With 200 samples this is index 198; the division rounds down, so the index stays below the
    // size.
    r.p99us = all[all.size() * 99 / 100] / 10.0;
  }
  return r;
}

}  // namespace tessaro::bench

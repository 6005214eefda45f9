// Small pieces the benchmarks share: the median of their figures and the
// check that a started browser answers on its DevTools port.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "testing/local_client.h"

namespace tessaro::bench {

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Asks the port for /json/version until it answers 200 (at most 200 times).
inline bool DevToolsAnswers(int port) {
  if (port <= 0 || port > 65535) return false;
  for (int i = 0; i < 200; ++i) {
    auto r = testing::HttpDo(static_cast<uint16_t>(port), "GET", "/json/version");
    if (r && r->status == 200) return true;
  }
  return false;
}

}  // namespace tessaro::bench

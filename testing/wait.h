// Waiting on an event in tests: polls a condition until it holds or a
// deadline passes, so that no test sleeps for a guessed time.
#pragma once

#include <chrono>
#include <thread>

namespace tessaro::testing {

// True as soon as pred() holds; false when the limit passed first.
template <class Pred>
bool Eventually(Pred&& pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace tessaro::testing

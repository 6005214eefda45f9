// Retry with back-off on an injectable clock, honouring the Ctx.
//
//   RetryPolicy p{.attempts = 5, .initialDelay = 100ms, .clock = clock};
//   Result<Reply> r = Retry<Reply>(ctx, p, [&](const Ctx& c, int attempt) { return Send(c); });
//
// The delay before attempt n+1 is initialDelay * multiplier^(n-1), capped at
// maxDelay, unless `delay` gives it. After the last attempt the last error is
// returned as it is; when the Ctx ends first, the Ctx's error is returned,
// with the last attempt's error also reachable.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>

#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "common/format.h"
#include "common/time.h"

namespace tessaro::common {

struct RetryPolicy {
  // Attempts in all, the first included; at least 1.
  int attempts = 3;
  Duration initialDelay = std::chrono::milliseconds(100);
  double multiplier = 2.0;
  // 0 or less: no cap.
  Duration maxDelay{0};
  // When set, the wait after the given failed attempt (1 for the first),
  // in place of the exponential one.
  std::function<Duration(int attempt)> delay{};
  // When set, only errors it accepts are retried; others end at once.
  std::function<bool(const Error&)> retryable{};
  // SystemClock() when empty; its Sleep is the wait between attempts.
  std::shared_ptr<Clock> clock{};

  // The wait after the given failed attempt (1 for the first).
  Duration DelayAfter(int attempt) const {
    if (delay) return delay(attempt);
    double d = static_cast<double>(initialDelay.count()) * std::pow(multiplier, attempt - 1);
    double cap = maxDelay > Duration::zero() ? static_cast<double>(maxDelay.count()) : 9.2e18;
    return Duration(static_cast<int64_t>(std::min(d, cap)));
  }

  // Waits of a fixed step times the attempt number: step, 2*step, 3*step...
  static std::function<Duration(int)> Linear(Duration step) {
    return [step](int attempt) { return step * attempt; };
  }
};

namespace detail {
inline Error StoppedRetrying(const Error& ctxErr, const Error& last) {
  if (!last) return ctxErr;
  return Errorf("%w (last error: %w)", ctxErr, last);
}
}  // namespace detail

// fn gets the Ctx and the attempt number, from 1.
template <class T, class F>
Result<T> Retry(const Ctx& ctx, const RetryPolicy& policy, F&& fn) {
  std::shared_ptr<Clock> clock = policy.clock ? policy.clock : SystemClock();
  const int attempts = std::max(policy.attempts, 1);
  Error last;
  for (int attempt = 1;; ++attempt) {
    if (Error err = ctx.Err()) return Fail(detail::StoppedRetrying(err, last));
    Result<T> r = fn(ctx, attempt);
    if (r) return r;
    last = r.error();
    if (attempt >= attempts) return Fail(last);
    if (policy.retryable && !policy.retryable(last)) return Fail(last);
    if (Error err = clock->Sleep(ctx, policy.DelayAfter(attempt))) {
      return Fail(detail::StoppedRetrying(err, last));
    }
  }
}

// The form for work without a value: fn returns an Error.
template <class F>
Error RetryErr(const Ctx& ctx, const RetryPolicy& policy, F&& fn) {
  Result<void> r = Retry<void>(ctx, policy, [&](const Ctx& c, int attempt) -> Result<void> {
    if (Error err = fn(c, attempt)) return Fail(err);
    return {};
  });
  return r ? Error() : r.error();
}

}  // namespace tessaro::common

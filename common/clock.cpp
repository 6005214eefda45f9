#include "common/clock.h"

#include <condition_variable>
#include <mutex>

namespace tessaro {
namespace {

class SystemClockImpl final : public Clock {
 public:
  Time Now() const override {
    return Time(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  }
  Error Sleep(const Ctx& ctx, Duration d) override {
    if (d <= Duration::zero()) return ctx.Err();
    if (ctx.WaitFor(d)) return ctx.Err();
    return {};
  }
};

}  // namespace

std::shared_ptr<Clock> SystemClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClockImpl>();
  return clock;
}

struct ManualClock::State {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  Time now;
  int sleepers = 0;
};

ManualClock::ManualClock(Time start) : st_(std::make_unique<State>()) { st_->now = start; }

ManualClock::~ManualClock() = default;

Time ManualClock::Now() const {
  std::lock_guard lock(st_->mu);
  return st_->now;
}

Error ManualClock::Sleep(const Ctx& ctx, Duration d) {
  Time wake;
  {
    std::lock_guard lock(st_->mu);
    wake = st_->now.Add(d);
  }
  return SleepUntil(ctx, wake);
}

Error ManualClock::SleepUntil(const Ctx& ctx, Time wake) {
  // Wake the waiter below when the Ctx ends. Registered before the lock is
  // taken (it may run at once) and released after the lock is let go.
  auto reg = ctx.OnCancel([this] {
    std::lock_guard l(st_->mu);
    st_->cv.notify_all();
  });
  std::unique_lock lock(st_->mu);
  ++st_->sleepers;
  st_->cv.notify_all();
  st_->cv.wait(lock, [&] { return st_->now >= wake || ctx.Done(); });
  --st_->sleepers;
  st_->cv.notify_all();
  if (st_->now >= wake) return {};
  return ctx.Err();
}

void ManualClock::Advance(Duration d) {
  std::lock_guard lock(st_->mu);
  st_->now = st_->now.Add(d);
  st_->cv.notify_all();
}

void ManualClock::Set(Time t) {
  std::lock_guard lock(st_->mu);
  st_->now = t;
  st_->cv.notify_all();
}

int ManualClock::Sleepers() const {
  std::lock_guard lock(st_->mu);
  return st_->sleepers;
}

bool ManualClock::WaitForSleepers(int n, Duration limit) const {
  std::unique_lock lock(st_->mu);
  return st_->cv.wait_for(lock, limit, [&] { return st_->sleepers >= n; });
}

}  // namespace tessaro

/*
 * Supplies the real clock and a manual one whose time moves only through Advance and Set. Manual
 * sleepers share one condition variable, signalled when the time moves, a Ctx ends or the number
 * of sleepers changes. Manual timers sit in a separate list with its own mutex; moving the clock
 * stores the new time first, then runs the due timers on the moving thread. Where both mutexes are
 * held, the clock's is taken first.
 */
#include "common/clock.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace tessaro {
namespace {

class SystemClockImpl final : public Clock {
 public:
  Time Now() const override {
    return Time(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  }
  Error Sleep(const Ctx& ctx, Duration d) override {
    // A zero or negative wait does not block, but still reports a Ctx that has ended.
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

std::function<void()> Clock::AfterFunc(Time t, std::function<void()> fire) {
  const Duration left = t.Sub(Now());
  if (left <= Duration::zero()) {
    fire();
    return [] {};
  }
  // Counted on the steady clock, so a later change of the system time does not shift the timer.
  return detail::AfterReal(std::chrono::steady_clock::now() + left, std::move(fire));
}

namespace {
// A manual clock's timers; shared with the functions that drop them, which
// may outlive the clock.
struct ManualTimers {
  struct Entry {
    uint64_t id;
    Time at;
    std::function<void()> fire;
  };
  std::mutex mu;
  uint64_t nextId = 1;
  std::vector<Entry> entries;

  // Takes out the timers due at now.
  std::vector<std::function<void()>> TakeDue(Time now) {
    std::vector<std::function<void()>> due;
    std::lock_guard lock(mu);
    std::erase_if(entries, [&](Entry& e) {
      if (e.at > now) return false;
      due.push_back(std::move(e.fire));
      return true;
    });
    // The caller runs these without the lock, so they may add timers themselves. Dropping a timer
    // no longer stops it once it is in this list.
    return due;
  }
};
}  // namespace

struct ManualClock::State {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  Time now;
  int sleepers = 0;
  std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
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
    // Fixed once: at 100 s, a 5 s sleep ends at 105 s, whether reached by one Advance or several.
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
  // Reaching the wake time wins, even if the Ctx has ended too.
  if (st_->now >= wake) return {};
  return ctx.Err();
}

std::function<void()> ManualClock::AfterFunc(Time t, std::function<void()> fire) {
  uint64_t id;
  {
    std::lock_guard lock(st_->mu);
    // Check and insertion share the clock's lock; otherwise an Advance in between could pass t and
    // miss the new timer.
    if (st_->now < t) {
      std::lock_guard tl(st_->timers->mu);
      id = st_->timers->nextId++;
      st_->timers->entries.push_back({id, t, std::move(fire)});
    } else {
      // Real ids start at 1, so 0 marks a timer already due, fired below outside the lock.
      id = 0;
    }
  }
  if (id == 0) {
    fire();
    return [] {};
  }
  return [weak = std::weak_ptr<ManualTimers>(st_->timers), id] {
    auto timers = weak.lock();
    if (!timers) return;
    std::lock_guard lock(timers->mu);
    std::erase_if(timers->entries, [&](const ManualTimers::Entry& e) { return e.id == id; });
  };
}

void ManualClock::Advance(Duration d) {
  Time now;
  {
    std::lock_guard lock(st_->mu);
    now = st_->now = st_->now.Add(d);
    st_->cv.notify_all();
  }
  for (auto& fire : st_->timers->TakeDue(now)) fire();
}

void ManualClock::Set(Time t) {
  {
    std::lock_guard lock(st_->mu);
    // Time may also go back; waiting timers keep their instants.
    st_->now = t;
    st_->cv.notify_all();
  }
  for (auto& fire : st_->timers->TakeDue(t)) fire();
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

// An injectable clock, so that logic which waits or reads the time can be
// driven by tests without waiting on the real clock.
#pragma once

#include <functional>
#include <memory>

#include "common/ctx.h"
#include "common/time.h"

namespace tessaro {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current instant, in UTC.
  virtual Time Now() const = 0;
  // Waits for d; returns the Ctx's error when it ends first.
  virtual Error Sleep(const Ctx& ctx, Duration d) = 0;
  // Waits until the clock reads at least t; returns the Ctx's error when it
  // ends first.
  virtual Error SleepUntil(const Ctx& ctx, Time t) { return Sleep(ctx, t.Sub(Now())); }
  // Runs fire once when the clock reads at least t, on a thread of the
  // clock's (at once, on this thread, when it already does). The returned
  // function drops it if it has not run yet. This default counts the time
  // from now on the real clock.
  virtual std::function<void()> AfterFunc(Time t, std::function<void()> fire);
};

// Contexts whose deadline is read on clock; see WithTimeout in ctx.h.
std::pair<Ctx, CancelFunc> WithDeadline(const Ctx& parent, Time deadline, const std::shared_ptr<Clock>& clock);
std::pair<Ctx, CancelFunc> WithTimeout(const Ctx& parent, Duration timeout, const std::shared_ptr<Clock>& clock);

namespace detail {
// Runs fire at the real-clock instant at on the contexts' timer thread; the
// returned function drops it. The count is of entries not yet run or dropped.
std::function<void()> AfterReal(SteadyTime at, std::function<void()> fire);
size_t PendingTimers();
}  // namespace detail

// The real clock.
std::shared_ptr<Clock> SystemClock();

// A clock that moves only when told to. Sleepers wake when Advance passes
// their wake-up time or their Ctx ends.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Time start = Time::FromUnix(1'700'000'000));
  ~ManualClock() override;

  Time Now() const override;
  Error Sleep(const Ctx& ctx, Duration d) override;
  Error SleepUntil(const Ctx& ctx, Time t) override;
  // Fires when Advance or Set reaches t, on the thread that moves the clock.
  std::function<void()> AfterFunc(Time t, std::function<void()> fire) override;

  void Advance(Duration d);
  void Set(Time t);
  // How many callers sleep right now; lets a test wait until a sleeper is parked.
  int Sleepers() const;
  // Blocks until at least n callers sleep, or the limit passes; true on success.
  bool WaitForSleepers(int n, Duration limit) const;

 private:
  struct State;
  std::unique_ptr<State> st_;
};

}  // namespace tessaro

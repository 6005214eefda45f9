// Ctx carries cancellation, a deadline and request values down every call
// that may block or reach the network.
//
//   auto [ctx, cancel] = WithTimeout(parent, std::chrono::seconds(30));
//   auto [ctx, cancel] = WithTimeout(parent, 30s, clock);   // an injected Clock
//   cancel();                        // ends it and drops its timer at once
//   ctx.WaitFor(1s);                 // true when ctx ended first
//   auto reg = ctx.OnCancel([&] { curl_abort(); });   // runs once, on cancel
//   static const CtxKey<std::string> kOrigin{"origin"};
//   Ctx req = WithValue(ctx, kOrigin, std::string("DESKTOP"));
//   const std::string* origin = req.Value(kOrigin);
//   gw->RemoveProfileLock(Detached(ctx, lifetime), ...);   // outlives its caller
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "common/error.h"

namespace tessaro {

class Clock;
class Time;

namespace detail {
struct CtxNode;
struct CancelState;
}  // namespace detail

// A typed key for request values; compare by address, so define each key once.
template <class T>
struct CtxKey {
  const char* name;
};

using CancelFunc = std::function<void()>;
using SteadyTime = std::chrono::steady_clock::time_point;

// Unregisters a cancellation callback when destroyed. If the callback is
// running on another thread at that moment, waits for it to finish.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(CancelRegistration&&) noexcept;
  CancelRegistration& operator=(CancelRegistration&&) noexcept;
  ~CancelRegistration();
  void Release();

 private:
  friend class Ctx;
  CancelRegistration(std::shared_ptr<detail::CancelState> st, uint64_t id) : state_(std::move(st)), id_(id) {}
  std::shared_ptr<detail::CancelState> state_;
  uint64_t id_ = 0;
};

class Ctx {
 public:
  // A Ctx is Background() unless made otherwise.
  Ctx();

  // Canceled or DeadlineExceeded once the Ctx has ended; empty before.
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }
  std::optional<SteadyTime> Deadline() const;

  // Blocks until the Ctx ends or the time passes; true when the Ctx ended.
  bool WaitFor(std::chrono::nanoseconds limit) const;
  bool WaitUntil(SteadyTime until) const;
  // Blocks until the Ctx ends (a Ctx that can never end returns at once false).
  bool Wait() const;

  // Runs fn once when the Ctx ends (at once, on this thread, if it already
  // has). fn must be quick: it runs on the cancelling thread.
  [[nodiscard]] CancelRegistration OnCancel(std::function<void()> fn) const;

  template <class T>
  const T* Value(const CtxKey<T>& key) const {
    return static_cast<const T*>(FindValue(&key));
  }

 private:
  friend Ctx Background();
  friend std::pair<Ctx, CancelFunc> WithCancel(const Ctx&);
  friend std::pair<Ctx, CancelFunc> WithDeadline(const Ctx&, SteadyTime);
  friend std::pair<Ctx, CancelFunc> WithDeadline(const Ctx&, Time, const std::shared_ptr<Clock>&);
  friend Ctx WithoutCancel(const Ctx&);
  friend Ctx Detached(const Ctx&, const Ctx&);
  template <class T>
  friend Ctx WithValue(const Ctx&, const CtxKey<T>&, T);
  friend Ctx WithValueImpl(const Ctx&, const void*, std::shared_ptr<const void>);

  explicit Ctx(std::shared_ptr<const detail::CtxNode> node) : node_(std::move(node)) {}
  const void* FindValue(const void* key) const;

  std::shared_ptr<const detail::CtxNode> node_;
};

Ctx Background();
std::pair<Ctx, CancelFunc> WithCancel(const Ctx& parent);
std::pair<Ctx, CancelFunc> WithDeadline(const Ctx& parent, SteadyTime deadline);
std::pair<Ctx, CancelFunc> WithTimeout(const Ctx& parent, std::chrono::nanoseconds timeout);
// The same, timed by clock (a ManualClock in tests): the Ctx ends when the
// clock reaches the deadline. Declared with Clock, in "common/clock.h".
//   std::pair<Ctx, CancelFunc> WithDeadline(const Ctx& parent, Time deadline, const std::shared_ptr<Clock>& clock);
//   std::pair<Ctx, CancelFunc> WithTimeout(const Ctx& parent, Duration timeout, const std::shared_ptr<Clock>& clock);
// Keeps the parent's values; never ends.
Ctx WithoutCancel(const Ctx& parent);
// For a step that must finish once begun (a lock's release, a roll-back, a
// report): caller's values without its cancellation or deadline, ended only
// when lifetime ends (the owner's lifetime, whose values are not seen). The
// step's own limits still apply below it.
Ctx Detached(const Ctx& caller, const Ctx& lifetime);

Ctx WithValueImpl(const Ctx& parent, const void* key, std::shared_ptr<const void> value);

template <class T>
Ctx WithValue(const Ctx& parent, const CtxKey<T>& key, T value) {
  return WithValueImpl(parent, &key, std::make_shared<const T>(std::move(value)));
}

}  // namespace tessaro

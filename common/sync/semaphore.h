// A counting semaphore whose waits honour a Ctx, with an RAII permit.
//
//   Semaphore sem(3);
//   auto permit = sem.Acquire(ctx);      // Result<Permit>
//   if (!permit) return Fail(permit.error());
//   ...                                  // released when permit goes
//
// Waiters are served in arrival order, so a large request is not starved by
// a stream of small ones.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

#include "common/ctx.h"
#include "common/error.h"

namespace tessaro::common {

class Semaphore {
 public:
  // Holds n units of a semaphore until destroyed or released.
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& o) noexcept : sem_(std::exchange(o.sem_, nullptr)), n_(std::exchange(o.n_, 0)) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        Release();
        sem_ = std::exchange(o.sem_, nullptr);
        n_ = std::exchange(o.n_, 0);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { Release(); }

    explicit operator bool() const { return sem_ != nullptr; }
    void Release() {
      if (sem_) (void)sem_->Release(n_);
      sem_ = nullptr;
      n_ = 0;
    }

   private:
    friend class Semaphore;
    Permit(Semaphore* sem, int64_t n) : sem_(sem), n_(n) {}
    Semaphore* sem_ = nullptr;
    int64_t n_ = 0;
  };

  explicit Semaphore(int64_t permits) : size_(permits < 0 ? 0 : permits), free_(size_) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits for n units, or fails with the Ctx's error when it ends first (no
  // unit is then taken). Asking for more than the semaphore's size fails at once.
  Result<Permit> Acquire(const Ctx& ctx, int64_t n = 1) {
    if (Error err = AcquireRaw(ctx, n)) return Fail(err);
    return Permit(this, n);
  }

  // Takes n units only when they are free now and nobody waits before us.
  std::optional<Permit> TryAcquire(int64_t n = 1) {
    std::lock_guard lock(mu_);
    if (n < 0 || n > free_ || !waiters_.empty()) return std::nullopt;
    free_ -= n;
    return Permit(this, n);
  }

  // The raw forms, for callers that pair them by hand.
  Error AcquireRaw(const Ctx& ctx, int64_t n = 1) {
    if (n < 0 || n > size_) return NewError("semaphore: request larger than its size");
    // Registered before the lock is taken (it may run at once) and released
    // after the lock is let go.
    auto reg = ctx.OnCancel([this] {
      std::lock_guard l(mu_);
      for (auto& w : waiters_) w.cv.notify_one();
    });
    std::unique_lock lock(mu_);
    if (Error err = ctx.Err()) return err;
    if (waiters_.empty() && free_ >= n) {
      free_ -= n;
      return {};
    }
    auto it = waiters_.emplace(waiters_.end(), n);
    it->cv.wait(lock, [&] { return it->granted || ctx.Done(); });
    if (it->granted) {
      waiters_.erase(it);
      return {};
    }
    const bool wasFront = it == waiters_.begin();
    waiters_.erase(it);
    // Leaving the head of the queue may let those behind go.
    if (wasFront) GrantLocked();
    return ctx.Err();
  }

  // Gives n units back. Giving back more than are taken (a second release
  // of the same units) is an error and changes nothing.
  Error Release(int64_t n = 1) {
    std::lock_guard lock(mu_);
    if (n < 0 || n > size_ - free_) return NewError("semaphore: released more units than were taken");
    free_ += n;
    GrantLocked();
    return {};
  }

  int64_t Available() const {
    std::lock_guard lock(mu_);
    return free_;
  }
  int64_t Size() const { return size_; }
  // Callers waiting now.
  size_t Waiting() const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& w : waiters_) n += w.granted ? 0 : 1;
    return n;
  }

 private:
  // Each waiter has a condition of its own, so a grant wakes only the
  // waiters it serves, not every thread in the queue.
  struct Waiter {
    explicit Waiter(int64_t units) : n(units) {}
    int64_t n;
    bool granted = false;
    std::condition_variable cv;
  };

  // Grants units to the waiters at the head of the queue, in order.
  void GrantLocked() {
    for (auto& w : waiters_) {
      if (w.granted) continue;
      if (w.n > free_) break;
      free_ -= w.n;
      w.granted = true;
      w.cv.notify_one();
    }
  }

  const int64_t size_;
  mutable std::mutex mu_;
  int64_t free_;
  std::list<Waiter> waiters_;
};

}  // namespace tessaro::common

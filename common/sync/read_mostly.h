// A value that is read on every request and changed rarely. A read takes
// no lock and writes no memory that other threads share: each thread keeps
// the last version it saw of each value and goes to the lock only after a
// change. Writers copy the value, change the copy and publish it, one at a
// time.
//
//   ReadMostly<std::map<std::string, int64_t>> accepted;
//   accepted.Update([&](auto& m) { m[digest] = exp; });
//   bool known = accepted.Read([&](const auto& m) { return m.contains(digest); });
//
// Read's fn sees the whole value of one moment and runs on the caller's
// thread; it may read this or another ReadMostly again but must not call
// Update of the same object. Update's fn runs under the writers' lock. A
// thread keeps a few recent versions alive until it reads something else
// or ends, so values should own plain data only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace tessaro::common {

namespace detail {
// The calling thread's copy of one ReadMostly object's value.
struct ReadSlot {
  uint64_t owner = 0;  // the object's serial; 0: free
  uint64_t version = 0;
  std::shared_ptr<const void> value;
  int readers = 0;  // Reads of this thread running on it; not replaced meanwhile
};
// The calling thread's slot of owner at version, or null when it holds
// another version and one of its Reads is still running (the caller then
// reads a copy of its own).
ReadSlot* ThreadSlot(uint64_t owner);
uint64_t NextReadMostlySerial();
}  // namespace detail

template <class T>
class ReadMostly {
 public:
  ReadMostly() : ReadMostly(T{}) {}
  explicit ReadMostly(T initial) : value_(std::make_shared<const T>(std::move(initial))) {}
  ReadMostly(const ReadMostly&) = delete;
  ReadMostly& operator=(const ReadMostly&) = delete;

  // fn(const T&) on the current value; returns what fn returns.
  template <class F>
  auto Read(F&& fn) const -> std::invoke_result_t<F, const T&> {
    const uint64_t version = version_.load(std::memory_order_acquire);
    detail::ReadSlot* slot = detail::ThreadSlot(serial_);
    if (!slot || slot->version != version || !slot->value) {
      if (!slot || slot->readers > 0) {
        // A Read of an older version runs below us on this thread: leave it its copy.
        std::shared_ptr<const T> own = Load();
        return std::forward<F>(fn)(*own);
      }
      std::lock_guard lock(mu_);
      slot->value = value_;
      slot->version = version_.load(std::memory_order_relaxed);
    }
    struct Hold {
      detail::ReadSlot* s;
      ~Hold() { --s->readers; }
    } hold{slot};
    ++slot->readers;
    return std::forward<F>(fn)(*static_cast<const T*>(slot->value.get()));
  }

  // The current value, to keep beyond a Read.
  std::shared_ptr<const T> Load() const {
    std::lock_guard lock(mu_);
    return value_;
  }

  // fn(T&) on a copy of the value, which then replaces it; returns what fn
  // returns.
  template <class F>
  auto Update(F&& fn) -> std::invoke_result_t<F, T&> {
    std::lock_guard lock(mu_);
    auto next = std::make_shared<T>(*value_);
    struct Publish {
      ReadMostly& self;
      std::shared_ptr<T>& next;
      ~Publish() {
        self.value_ = std::move(next);
        self.version_.fetch_add(1, std::memory_order_release);
      }
    } publish{*this, next};
    return std::forward<F>(fn)(*next);
  }

 private:
  // Never reused, so that a thread's slot cannot mistake a new object at
  // an old address for the old one.
  const uint64_t serial_ = detail::NextReadMostlySerial();
  mutable std::mutex mu_;
  std::shared_ptr<const T> value_;  // under mu_
  std::atomic<uint64_t> version_{1};
};

}  // namespace tessaro::common

// Duplicate suppression per key: while a call for a key runs, further
// callers of that key wait for it and get its result instead of running
// their own.
//
//   SingleFlight<std::string, Token> refreshes("token-refresh");
//   Result<Token> t = refreshes.Do(ctx, workspaceID, [&](const Ctx& fctx) {
//     return RefreshToken(fctx, workspaceID);
//   });
//
// The call runs on a thread of the SingleFlight with a Ctx of its own: the
// starter's values and deadline but not its cancellation, so one caller
// giving up does not fail the others. Every caller, the starter included,
// stops waiting when its own Ctx ends and then gets that Ctx's error; the
// call itself goes on for those still waiting. Destroying the SingleFlight
// ends the Ctx of calls still running and joins them.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/ctx.h"
#include "common/error.h"
#include "common/sync/task_group.h"

namespace tessaro::common {

template <class K, class V, class Hash = std::hash<K>>
class SingleFlight {
 public:
  using Fn = std::function<Result<V>(const Ctx&)>;

  explicit SingleFlight(std::string name = "flight") : tasks_(std::move(name)) {}
  SingleFlight(const SingleFlight&) = delete;
  SingleFlight& operator=(const SingleFlight&) = delete;
  ~SingleFlight() { tasks_.Stop(); }

  Result<V> Do(const Ctx& ctx, const K& key, Fn fn) {
    if (Error err = ctx.Err()) return Fail(err);
    std::shared_ptr<Flight> flight;
    {
      std::lock_guard lock(mu_);
      auto it = flights_.find(key);
      if (it != flights_.end()) {
        flight = it->second;
      } else {
        flight = std::make_shared<Flight>();
        flights_.emplace(key, flight);
        if (Error err = Launch(ctx, key, flight, std::move(fn))) {
          flights_.erase(key);
          return Fail(err);
        }
      }
      ++flight->waiters;
    }
    auto reg = ctx.OnCancel([this, flight] {
      std::lock_guard l(mu_);
      flight->cv.notify_all();
    });
    std::unique_lock lock(mu_);
    flight->cv.wait(lock, [&] { return flight->result.has_value() || ctx.Done(); });
    --flight->waiters;
    if (flight->result) return *flight->result;
    return Fail(ctx.Err());
  }

  // Later calls for key start a new call; those waiting for the running one
  // still get its result.
  void Forget(const K& key) {
    std::lock_guard lock(mu_);
    flights_.erase(key);
  }

  // Keys whose call runs now.
  size_t InFlight() const {
    std::lock_guard lock(mu_);
    return flights_.size();
  }

  // Callers waiting for key's running call (for tests).
  size_t Waiting(const K& key) const {
    std::lock_guard lock(mu_);
    auto it = flights_.find(key);
    return it == flights_.end() ? 0 : it->second->waiters;
  }

 private:
  struct Flight {
    std::condition_variable cv;
    std::optional<Result<V>> result;
    size_t waiters = 0;
  };

  // Starts the call on its own thread. Called under mu_.
  Error Launch(const Ctx& starter, const K& key, std::shared_ptr<Flight> flight, Fn fn) {
    Ctx base = WithoutCancel(starter);
    std::pair<Ctx, CancelFunc> own = WithCancel(base);
    if (auto deadline = starter.Deadline()) own = WithDeadline(base, *deadline);
    return tasks_.Go([this, key, flight, fn = std::move(fn), own](const Ctx& groupCtx) {
      // The call also ends when the SingleFlight goes away.
      auto stop = groupCtx.OnCancel(own.second);
      Result<V> result = fn(own.first);
      stop.Release();
      own.second();
      std::lock_guard lock(mu_);
      flight->result = std::move(result);
      auto it = flights_.find(key);
      if (it != flights_.end() && it->second == flight) flights_.erase(it);
      flight->cv.notify_all();
    });
  }

  mutable std::mutex mu_;
  std::unordered_map<K, std::shared_ptr<Flight>, Hash> flights_;
  // Last, so that it is stopped (in the destructor) before the rest goes.
  TaskGroup tasks_;
};

}  // namespace tessaro::common

// An in-memory cache whose entries live for a time to live. An expired
// entry is never answered, whether or not the sweep has removed it yet; the
// sweep (a scheduler job of the cache's own) only frees memory.
//
//   ExpiringCache<std::string, Flags> flags({.ttl = 30s, .sweepEvery = 1min});
//   if (auto f = flags.Get(workspaceID)) return *f;
//   flags.Set(workspaceID, fetched);
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/clock.h"
#include "common/sync/concurrent_map.h"
#include "common/sync/scheduler.h"
#include "common/time.h"

namespace tessaro::common {

struct ExpiringCacheOptions {
  // How long an entry lives; 0 or less: entries never expire.
  Duration ttl{0};
  // How often expired entries are removed; 0 or less: never (they are
  // still never answered).
  Duration sweepEvery{0};
  // SystemClock() when empty.
  std::shared_ptr<Clock> clock{};
  std::string name = "cache-sweep";
};

template <class K, class V, class Hash = std::hash<K>>
class ExpiringCache {
 public:
  explicit ExpiringCache(ExpiringCacheOptions opts) : ttl_(opts.ttl), clock_(opts.clock ? opts.clock : SystemClock()) {
    if (opts.sweepEvery > Duration::zero()) {
      sweeper_ = std::make_unique<Scheduler>(SchedulerOptions{.name = opts.name, .maxConcurrent = 1, .clock = clock_});
      (void)sweeper_->Add(
          {.tag = "sweep", .interval = opts.sweepEvery, .firstDelay = opts.sweepEvery, .run = [this](const Ctx&) {
             Sweep();
           }});
    }
  }
  ExpiringCache(const ExpiringCache&) = delete;
  ExpiringCache& operator=(const ExpiringCache&) = delete;
  ~ExpiringCache() {
    if (sweeper_) sweeper_->Stop();
  }

  // The value, unless absent or expired.
  std::optional<V> Get(const K& key) const {
    auto e = items_.Load(key);
    if (!e || Expired(*e, clock_->Now())) return std::nullopt;
    return std::move(e->value);
  }

  // As Get; an entry found expired is removed as well.
  std::optional<V> GetDroppingExpired(const K& key) {
    const Time now = clock_->Now();
    std::optional<V> out;
    items_.Compute(key, [&](std::optional<Entry>& slot) {
      if (!slot) return;
      if (Expired(*slot, now)) {
        slot.reset();
      } else {
        out = slot->value;
      }
    });
    return out;
  }

  void Set(const K& key, V value) { Set(key, std::move(value), ttl_); }

  // With a time to live of its own; 0 or less: never expires.
  void Set(const K& key, V value, Duration ttl) {
    std::optional<Time> expires;
    if (ttl > Duration::zero()) expires = clock_->Now().Add(ttl);
    items_.Store(key, Entry{std::move(value), expires});
  }

  bool Delete(const K& key) { return items_.Delete(key); }

  // Removes the expired entries now; how many.
  size_t Sweep() {
    const Time now = clock_->Now();
    size_t removed = 0;
    items_.Range([&](const K& key, const Entry& e) {
      if (Expired(e, now)) {
        // Checked again under the lock: the key may have been set anew.
        items_.Compute(key, [&](std::optional<Entry>& slot) {
          if (slot && Expired(*slot, now)) {
            slot.reset();
            ++removed;
          }
        });
      }
      return true;
    });
    return removed;
  }

  // Entries held, expired ones not yet swept included.
  size_t Size() const { return items_.Size(); }

 private:
  struct Entry {
    V value;
    std::optional<Time> expires;
  };

  static bool Expired(const Entry& e, const Time& now) { return e.expires && now >= *e.expires; }

  const Duration ttl_;
  const std::shared_ptr<Clock> clock_;
  ConcurrentMap<K, Entry, Hash> items_;
  // Last, so that the sweep stops before the entries go.
  std::unique_ptr<Scheduler> sweeper_;
};

}  // namespace tessaro::common

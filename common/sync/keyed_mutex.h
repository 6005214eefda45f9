// A mutex per key: holders of different keys never wait for each other.
// An entry lives only while someone holds or waits for its key.
//
//   KeyedMutex stopLocks;
//   {
//     auto guard = stopLocks.Lock(profileID);
//     ...                                   // unlocked when guard goes
//   }
//   auto g = stopLocks.Lock(ctx, profileID);  // Result<Guard>: gives up with ctx
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/ctx.h"
#include "common/error.h"

namespace tessaro::common {

template <class K, class Hash = std::hash<K>>
class BasicKeyedMutex {
  struct Entry {
    size_t refs = 0;  // holder and waiters
    bool locked = false;
    std::condition_variable cv;
  };
  using Map = std::unordered_map<K, Entry, Hash>;
  using Node = typename Map::value_type;

 public:
  // Holds one key's lock until destroyed or unlocked.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), node_(std::exchange(o.node_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        Unlock();
        owner_ = std::exchange(o.owner_, nullptr);
        node_ = std::exchange(o.node_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { Unlock(); }

    explicit operator bool() const { return owner_ != nullptr; }
    void Unlock() {
      if (owner_) owner_->Release(node_);
      owner_ = nullptr;
      node_ = nullptr;
    }

   private:
    friend class BasicKeyedMutex;
    Guard(BasicKeyedMutex* owner, Node* node) : owner_(owner), node_(node) {}
    BasicKeyedMutex* owner_ = nullptr;
    Node* node_ = nullptr;
  };

  BasicKeyedMutex() = default;
  BasicKeyedMutex(const BasicKeyedMutex&) = delete;
  BasicKeyedMutex& operator=(const BasicKeyedMutex&) = delete;

  // Waits for the key's lock.
  [[nodiscard]] Guard Lock(const K& key) {
    std::unique_lock lock(mu_);
    Node* node = Acquire(key);
    node->second.cv.wait(lock, [&] { return !node->second.locked; });
    node->second.locked = true;
    return Guard(this, node);
  }

  // Waits for the key's lock until ctx ends; then fails with ctx's error.
  [[nodiscard]] Result<Guard> Lock(const Ctx& ctx, const K& key) {
    Node* node;
    {
      std::lock_guard lock(mu_);
      node = Acquire(key);
    }
    // The entry stays while we count in its refs, so the callback may use it.
    // The callback takes mu_, so the registration is made before mu_ is taken
    // and released only after mu_ is let go: its release waits for a callback
    // that is running.
    auto reg = ctx.OnCancel([this, node] {
      std::lock_guard l(mu_);
      node->second.cv.notify_all();
    });
    bool got = false;
    {
      std::unique_lock lock(mu_);
      node->second.cv.wait(lock, [&] { return !node->second.locked || ctx.Done(); });
      got = !node->second.locked;
      if (got) node->second.locked = true;
    }
    reg.Release();
    if (!got) {
      Release(node, /*unlock=*/false);
      return Fail(ctx.Err());
    }
    return Guard(this, node);
  }

  // The key's lock when it is free now.
  [[nodiscard]] std::optional<Guard> TryLock(const K& key) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second.locked) return std::nullopt;
    Node* node = Acquire(key);
    node->second.locked = true;
    return Guard(this, node);
  }

  // Keys held or waited for now.
  size_t Size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
  }

  // Callers that hold or wait for key now.
  size_t Users(const K& key) const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    return it == entries_.end() ? 0 : it->second.refs;
  }

 private:
  // Counts the caller in the key's entry, creating it. Called under mu_.
  Node* Acquire(const K& key) {
    auto [it, inserted] = entries_.try_emplace(key);
    ++it->second.refs;
    return &*it;
  }

  void Release(Node* node, bool unlock = true) {
    std::lock_guard lock(mu_);
    if (unlock) node->second.locked = false;
    if (--node->second.refs == 0) {
      entries_.erase(node->first);
    } else if (unlock) {
      node->second.cv.notify_all();
    }
  }

  mutable std::mutex mu_;
  Map entries_;  // elements keep their address across rehashing
};

using KeyedMutex = BasicKeyedMutex<std::string>;

}  // namespace tessaro::common

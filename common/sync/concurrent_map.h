// A map split into shards, each under its own reader-writer lock, so that
// callers working on different keys rarely meet. Every operation on one key
// is atomic; values are copied in and out.
//
//   ConcurrentMap<std::string, ProfileMeta> profiles;
//   profiles.Store(id, meta);
//   if (auto m = profiles.Load(id)) Use(*m);
//   auto [value, loaded] = profiles.LoadOrStore(id, fresh);
//   profiles.Compute(id, [](std::optional<int>& slot) { slot = slot.value_or(0) + 1; });
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessaro::common {

template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class ConcurrentMap {
 public:
  // The shard count is rounded up to a power of two.
  explicit ConcurrentMap(size_t shards = 32) {
    size_t n = 1;
    while (n < shards) n <<= 1;
    shards_.reserve(n);
    for (size_t i = 0; i < n; ++i) shards_.push_back(std::make_unique<Shard>());
    mask_ = n - 1;
  }
  ConcurrentMap(const ConcurrentMap&) = delete;
  ConcurrentMap& operator=(const ConcurrentMap&) = delete;

  std::optional<V> Load(const K& key) const {
    const Shard& s = ShardOf(key);
    std::shared_lock lock(s.mu);
    auto it = s.items.find(key);
    if (it == s.items.end()) return std::nullopt;
    return it->second;
  }

  bool Contains(const K& key) const {
    const Shard& s = ShardOf(key);
    std::shared_lock lock(s.mu);
    return s.items.contains(key);
  }

  void Store(K key, V value) {
    Shard& s = ShardOf(key);
    std::unique_lock lock(s.mu);
    s.items.insert_or_assign(std::move(key), std::move(value));
  }

  // The value already stored and true, or stores value and returns it and false.
  std::pair<V, bool> LoadOrStore(K key, V value) {
    Shard& s = ShardOf(key);
    std::unique_lock lock(s.mu);
    auto [it, inserted] = s.items.try_emplace(std::move(key), std::move(value));
    return {it->second, !inserted};
  }

  // Removes the key and returns what it held.
  std::optional<V> LoadAndDelete(const K& key) {
    Shard& s = ShardOf(key);
    std::unique_lock lock(s.mu);
    auto it = s.items.find(key);
    if (it == s.items.end()) return std::nullopt;
    std::optional<V> out(std::move(it->second));
    s.items.erase(it);
    return out;
  }

  // True when the key was there.
  bool Delete(const K& key) {
    Shard& s = ShardOf(key);
    std::unique_lock lock(s.mu);
    return s.items.erase(key) > 0;
  }

  // Reads and changes one key atomically: fn gets the current value (empty
  // when absent) and may change it; an empty slot afterwards removes the
  // key. Whatever fn returns is returned. fn runs under the shard's lock and
  // must not call back into the map.
  template <class F>
  auto Compute(const K& key, F&& fn) -> std::invoke_result_t<F, std::optional<V>&> {
    Shard& s = ShardOf(key);
    std::unique_lock lock(s.mu);
    auto it = s.items.find(key);
    std::optional<V> slot;
    if (it != s.items.end()) slot.emplace(std::move(it->second));
    struct Commit {
      Shard& s;
      const K& key;
      typename Items::iterator it;
      std::optional<V>& slot;
      ~Commit() {
        if (slot) {
          if (it != s.items.end()) {
            it->second = std::move(*slot);
          } else {
            s.items.emplace(key, std::move(*slot));
          }
        } else if (it != s.items.end()) {
          s.items.erase(it);
        }
      }
    } commit{s, key, it, slot};
    return std::forward<F>(fn)(slot);
  }

  // Calls fn(key, value) for every entry until fn returns false. Each shard
  // is copied first and fn runs without a lock, so fn may use the map; an
  // entry changed meanwhile may be seen old or new.
  template <class F>
  void Range(F&& fn) const {
    for (const auto& s : shards_) {
      std::vector<std::pair<K, V>> copy;
      {
        std::shared_lock lock(s->mu);
        copy.assign(s->items.begin(), s->items.end());
      }
      for (const auto& [k, v] : copy) {
        if (!fn(k, v)) return;
      }
    }
  }

  // A copy of every entry, in no order.
  std::vector<std::pair<K, V>> Snapshot() const {
    std::vector<std::pair<K, V>> out;
    for (const auto& s : shards_) {
      std::shared_lock lock(s->mu);
      out.insert(out.end(), s->items.begin(), s->items.end());
    }
    return out;
  }

  size_t Size() const {
    size_t n = 0;
    for (const auto& s : shards_) {
      std::shared_lock lock(s->mu);
      n += s->items.size();
    }
    return n;
  }

  void Clear() {
    for (const auto& s : shards_) {
      std::unique_lock lock(s->mu);
      s->items.clear();
    }
  }

 private:
  using Items = std::unordered_map<K, V, Hash, Eq>;
  struct Shard {
    mutable std::shared_mutex mu;
    Items items;
  };

  size_t ShardIndex(const K& key) const {
    // Spread the hash: std::hash of an integer is the integer itself.
    uint64_t h = static_cast<uint64_t>(Hash{}(key));
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return static_cast<size_t>(h) & mask_;
  }
  Shard& ShardOf(const K& key) { return *shards_[ShardIndex(key)]; }
  const Shard& ShardOf(const K& key) const { return *shards_[ShardIndex(key)]; }

  std::vector<std::unique_ptr<Shard>> shards_;
  size_t mask_ = 0;
};

}  // namespace tessaro::common

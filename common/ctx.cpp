#include "common/ctx.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/clock.h"

namespace tessaro {
namespace detail {

struct CancelState : std::enable_shared_from_this<CancelState> {
  std::mutex mu;
  std::condition_variable cv;
  Error err;
  std::optional<SteadyTime> deadline;
  uint64_t next_id = 1;
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
  std::vector<std::weak_ptr<CancelState>> children;
  // While callbacks run: which thread runs them, and which one runs now.
  std::thread::id firing_thread;
  uint64_t firing_id = 0;
  // Drops this context's timer entry; set while one is armed.
  std::function<void()> disarm;

  void Cancel(const Error& why);
  // Adds a callback; false when already ended (the caller runs fn itself).
  bool Add(std::function<void()> fn, uint64_t& id);
  void Remove(uint64_t id);
  void AddChild(const std::shared_ptr<CancelState>& child);
};

struct CtxNode {
  std::shared_ptr<const CtxNode> parent;
  // Cancellation shared by every node below the last WithCancel.
  std::shared_ptr<CancelState> cancel;
  const void* key = nullptr;
  std::shared_ptr<const void> value;
};

void CancelState::Cancel(const Error& why) {
  std::vector<std::weak_ptr<CancelState>> kids;
  std::unique_lock lock(mu);
  if (err) return;
  err = why;
  kids.swap(children);
  // A context that ended has no use for its timer: dropping the entry now
  // keeps cancelled long time-outs from piling up until their deadline.
  if (auto drop = std::move(disarm)) {
    disarm = nullptr;
    lock.unlock();
    drop();
    lock.lock();
  }
  firing_thread = std::this_thread::get_id();
  cv.notify_all();
  // Callbacks run one at a time, outside the lock, so that a registration
  // released meanwhile is either dropped before it runs or waited for.
  while (!callbacks.empty()) {
    auto [id, fn] = std::move(callbacks.front());
    callbacks.erase(callbacks.begin());
    firing_id = id;
    lock.unlock();
    fn();
    lock.lock();
    firing_id = 0;
    cv.notify_all();
  }
  firing_thread = {};
  lock.unlock();
  for (auto& w : kids) {
    if (auto k = w.lock()) k->Cancel(why);
  }
}

bool CancelState::Add(std::function<void()> fn, uint64_t& id) {
  std::lock_guard lock(mu);
  if (err) return false;
  id = next_id++;
  callbacks.emplace_back(id, std::move(fn));
  return true;
}

void CancelState::Remove(uint64_t id) {
  std::unique_lock lock(mu);
  auto it = std::find_if(callbacks.begin(), callbacks.end(), [&](const auto& p) { return p.first == id; });
  if (it != callbacks.end()) {
    callbacks.erase(it);
    return;
  }
  // Running now: wait for it, unless it is the callback releasing itself.
  if (firing_id == id && firing_thread != std::this_thread::get_id()) {
    cv.wait(lock, [&] { return firing_id != id; });
  }
}

void CancelState::AddChild(const std::shared_ptr<CancelState>& child) {
  Error already;
  {
    std::lock_guard lock(mu);
    if (err) {
      already = err;
    } else {
      std::erase_if(children, [](const std::weak_ptr<CancelState>& w) { return w.expired(); });
      children.push_back(child);
    }
  }
  if (already) child->Cancel(already);
}

// One thread runs the real-time timers of every context.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer timer;
    return timer;
  }

  // Runs fire at the time (on the timer's thread); the returned function
  // drops the entry when it has not fired yet.
  std::function<void()> Add(SteadyTime at, std::function<void()> fire) {
    Key key;
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
      key = Key{at, next_id_++};
      queue_.emplace(key, std::move(fire));
      // The thread sleeps until wakeAt_ and then looks at the queue again,
      // also when the entry it slept for was dropped meanwhile: only an
      // earlier deadline needs to wake it. A wake per call would cost two
      // context switches on every call with a deadline.
      wake = at < wakeAt_;
    }
    if (wake) cv_.notify_one();
    return [this, key] {
      std::lock_guard lock(mu_);
      queue_.erase(key);
    };
  }

  size_t Pending() {
    std::lock_guard lock(mu_);
    return queue_.size();
  }

  ~DeadlineTimer() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  using Key = std::pair<SteadyTime, uint64_t>;

  void Run() {
    std::unique_lock lock(mu_);
    while (!stop_) {
      if (queue_.empty()) {
        wakeAt_ = SteadyTime::max();
        cv_.wait(lock);
        wakeAt_ = SteadyTime::min();
        continue;
      }
      auto first = queue_.begin();
      // A copy: the entry may be dropped while we wait.
      const SteadyTime at = first->first.first;
      if (at > std::chrono::steady_clock::now()) {
        wakeAt_ = at;
        cv_.wait_until(lock, at);
        wakeAt_ = SteadyTime::min();
        continue;
      }
      std::function<void()> fire = std::move(first->second);
      queue_.erase(first);
      lock.unlock();
      fire();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<Key, std::function<void()>> queue_;
  uint64_t next_id_ = 1;
  // When the thread wakes by itself; min() while it is awake (it looks at
  // the queue before it sleeps again).
  SteadyTime wakeAt_ = SteadyTime::min();
  bool stop_ = false;
  std::thread thread_;
};

std::function<void()> AfterReal(SteadyTime at, std::function<void()> fire) {
  return DeadlineTimer::Get().Add(at, std::move(fire));
}

size_t PendingTimers() { return DeadlineTimer::Get().Pending(); }

}  // namespace detail

using detail::CancelState;
using detail::CtxNode;

namespace {
const std::shared_ptr<const CtxNode>& BackgroundNode() {
  static const std::shared_ptr<const CtxNode> node = std::make_shared<const CtxNode>();
  return node;
}

// Arms the timer of a new context: given the time and the function that
// ends the context, it answers the function that drops the timer.
using ArmTimer = std::function<std::function<void()>(std::function<void()> fire)>;

std::pair<Ctx, CancelFunc> NewCancelCtx(const std::shared_ptr<const CtxNode>& parent,
                                        std::optional<SteadyTime> deadline, const ArmTimer& arm, auto make) {
  auto st = std::make_shared<CancelState>();
  const std::shared_ptr<CancelState>& up = parent->cancel;
  std::optional<SteadyTime> inherited;
  if (up) {
    std::lock_guard lock(up->mu);
    inherited = up->deadline;
  }
  // Only a deadline earlier than the parent's needs a timer of its own; the
  // parent's end reaches the child anyway.
  const bool own = deadline && (!inherited || *deadline < *inherited);
  st->deadline = own ? deadline : inherited;
  auto node = std::make_shared<CtxNode>();
  node->parent = parent;
  node->cancel = st;
  if (up) up->AddChild(st);
  if (own) {
    std::weak_ptr<CancelState> weak = st;
    auto fire = [weak] {
      if (auto s = weak.lock()) s->Cancel(DeadlineExceeded);
    };
    if (!arm && *deadline <= std::chrono::steady_clock::now()) {
      st->Cancel(DeadlineExceeded);
    } else {
      std::function<void()> disarm = arm ? arm(fire) : detail::AfterReal(*deadline, fire);
      std::unique_lock lock(st->mu);
      if (st->err) {
        // Ended meanwhile (the timer fired at once, or the parent ended).
        lock.unlock();
        if (disarm) disarm();
      } else {
        st->disarm = std::move(disarm);
      }
    }
  }
  std::weak_ptr<CancelState> weak = st;
  CancelFunc cancel = [weak] {
    if (auto s = weak.lock()) s->Cancel(Canceled);
  };
  return {make(std::move(node)), std::move(cancel)};
}
}  // namespace

CancelRegistration::CancelRegistration(CancelRegistration&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) {
  o.id_ = 0;
}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& o) noexcept {
  if (this != &o) {
    Release();
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

CancelRegistration::~CancelRegistration() { Release(); }

void CancelRegistration::Release() {
  if (state_ && id_) state_->Remove(id_);
  state_.reset();
  id_ = 0;
}

Ctx::Ctx() : node_(BackgroundNode()) {}

Ctx Background() { return Ctx(BackgroundNode()); }

Error Ctx::Err() const {
  const auto& st = node_->cancel;
  if (!st) return {};
  std::lock_guard lock(st->mu);
  return st->err;
}

std::optional<SteadyTime> Ctx::Deadline() const {
  const auto& st = node_->cancel;
  if (!st) return std::nullopt;
  std::lock_guard lock(st->mu);
  return st->deadline;
}

bool Ctx::WaitUntil(SteadyTime until) const {
  const auto& st = node_->cancel;
  if (!st) {
    std::this_thread::sleep_until(until);
    return false;
  }
  std::unique_lock lock(st->mu);
  return st->cv.wait_until(lock, until, [&] { return static_cast<bool>(st->err); });
}

bool Ctx::WaitFor(std::chrono::nanoseconds limit) const { return WaitUntil(std::chrono::steady_clock::now() + limit); }

bool Ctx::Wait() const {
  const auto& st = node_->cancel;
  if (!st) return false;
  std::unique_lock lock(st->mu);
  st->cv.wait(lock, [&] { return static_cast<bool>(st->err); });
  return true;
}

CancelRegistration Ctx::OnCancel(std::function<void()> fn) const {
  const auto& st = node_->cancel;
  if (!st) return {};
  uint64_t id = 0;
  if (!st->Add(fn, id)) {
    fn();
    return {};
  }
  return CancelRegistration(st, id);
}

const void* Ctx::FindValue(const void* key) const {
  for (const CtxNode* n = node_.get(); n; n = n->parent.get()) {
    if (n->key == key) return n->value.get();
  }
  return nullptr;
}

#define TESSARO_MAKE_CTX [](std::shared_ptr<const CtxNode> n) { return Ctx(std::move(n)); }

std::pair<Ctx, CancelFunc> WithCancel(const Ctx& parent) {
  return NewCancelCtx(parent.node_, std::nullopt, {}, TESSARO_MAKE_CTX);
}

std::pair<Ctx, CancelFunc> WithDeadline(const Ctx& parent, SteadyTime deadline) {
  return NewCancelCtx(parent.node_, deadline, {}, TESSARO_MAKE_CTX);
}

std::pair<Ctx, CancelFunc> WithTimeout(const Ctx& parent, std::chrono::nanoseconds timeout) {
  return WithDeadline(parent, std::chrono::steady_clock::now() + timeout);
}

std::pair<Ctx, CancelFunc> WithDeadline(const Ctx& parent, Time deadline, const std::shared_ptr<Clock>& clock) {
  // Deadline() reports the real instant that is as far away now.
  const SteadyTime reported = std::chrono::steady_clock::now() + deadline.Sub(clock->Now());
  return NewCancelCtx(
      parent.node_, reported, [&](std::function<void()> fire) { return clock->AfterFunc(deadline, std::move(fire)); },
      TESSARO_MAKE_CTX);
}

std::pair<Ctx, CancelFunc> WithTimeout(const Ctx& parent, Duration timeout, const std::shared_ptr<Clock>& clock) {
  return WithDeadline(parent, clock->Now().Add(timeout), clock);
}

#undef TESSARO_MAKE_CTX

Ctx WithoutCancel(const Ctx& parent) {
  auto node = std::make_shared<CtxNode>();
  node->parent = parent.node_;
  return Ctx(std::move(node));
}

Ctx Detached(const Ctx& caller, const Ctx& lifetime) {
  auto node = std::make_shared<CtxNode>();
  node->parent = caller.node_;
  node->cancel = lifetime.node_->cancel;
  return Ctx(std::move(node));
}

Ctx WithValueImpl(const Ctx& parent, const void* key, std::shared_ptr<const void> value) {
  auto node = std::make_shared<CtxNode>();
  node->parent = parent.node_;
  node->cancel = parent.node_->cancel;
  node->key = key;
  node->value = std::move(value);
  return Ctx(std::move(node));
}

}  // namespace tessaro

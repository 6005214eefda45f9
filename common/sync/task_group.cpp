/*
 * Runs each task on its own thread and keeps the thread handles in a mutex-guarded State that the
 * group and its task threads share. Go files a handle under a fresh id; the thread reports that id
 * when its task returns, and a later Go or Wait takes the handle out and joins it. Joins happen
 * with the lock released, because an ending task needs the same lock to report. Stop refuses new
 * tasks before it cancels and waits, so none can slip in behind the wait.
 */
#include "common/sync/task_group.h"

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/format.h"
#include "common/sync/thread_name.h"

namespace tessaro::common {

const Error ErrTaskGroupStopped = NewError("task group stopped");

struct TaskGroup::State {
  std::string name;
  Ctx ctx;
  CancelFunc cancel;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool stopped = false;
  uint64_t nextId = 1;
  size_t running = 0;
  // Threads not yet joined, and those of them whose task has returned.
  std::map<uint64_t, std::thread> threads;
  // An id can outlast its map entry, since Wait takes threads out before it prunes this list;
  // TakeFinishedLocked skips such ids.
  std::vector<uint64_t> finished;

  // Takes the threads whose task has returned out of the map; the caller
  // joins them without the lock.
  std::vector<std::thread> TakeFinishedLocked() {
    std::vector<std::thread> out;
    for (uint64_t id : finished) {
      auto it = threads.find(id);
      if (it == threads.end()) continue;
      out.push_back(std::move(it->second));
      threads.erase(it);
    }
    finished.clear();
    return out;
  }
};

namespace {
void JoinAll(std::vector<std::thread>& threads) {
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}
}  // namespace

TaskGroup::TaskGroup(std::string name, const Ctx& parent) : st_(std::make_shared<State>()) {
  st_->name = std::move(name);
  auto [ctx, cancel] = WithCancel(parent);
  st_->ctx = ctx;
  st_->cancel = cancel;
}

TaskGroup::~TaskGroup() {
  Stop();
  // Only a task that destroys its own group is left: it cannot join itself,
  // so it is let go; it keeps the group's state alive until it returns.
  std::lock_guard lock(st_->mu);
  for (auto& [id, t] : st_->threads) {
    if (t.joinable()) t.detach();
  }
  st_->threads.clear();
}

Error TaskGroup::Go(std::function<void(const Ctx&)> fn) { return Go(st_->name, std::move(fn)); }

Error TaskGroup::Go(std::string name, std::function<void(const Ctx&)> fn) {
  std::vector<std::thread> done;
  Error err;
  {
    std::lock_guard lock(st_->mu);
    if (st_->stopped) return ErrTaskGroupStopped;
    done = st_->TakeFinishedLocked();
    const uint64_t id = st_->nextId++;
    ++st_->running;
    // The thread holds State through its own copy, so its closing bookkeeping stays valid even
    // once the group object is gone.
    std::shared_ptr<State> st = st_;
    try {
      // The lock is held across the start, so a task that returns at once blocks at its own lock
      // until its map entry exists.
      st_->threads.emplace(id, std::thread([st, id, name = std::move(name), fn = std::move(fn)] {
                             SetThreadName(name);
                             fn(st->ctx);
                             std::lock_guard l(st->mu);
                             --st->running;
                             st->finished.push_back(id);
                             st->cv.notify_all();
                           }));
    } catch (const std::exception& e) {
      // A failed thread start throws; without this step WaitIdle would wait for a task that never
      // ran.
      --st_->running;
      err = Errorf("start task: %s", e.what());
    }
  }
  JoinAll(done);
  return err;
}

void TaskGroup::Cancel() { st_->cancel(); }

void TaskGroup::Wait() {
  const auto self = std::this_thread::get_id();
  // Repeats because a task being joined may have started others meanwhile; ends on a pass that
  // finds no thread but the caller's own.
  for (;;) {
    std::vector<std::thread> batch;
    {
      std::lock_guard lock(st_->mu);
      for (auto it = st_->threads.begin(); it != st_->threads.end();) {
        if (it->second.get_id() == self) {
          ++it;
          continue;
        }
        batch.push_back(std::move(it->second));
        it = st_->threads.erase(it);
      }
      if (batch.empty()) {
        std::erase_if(st_->finished, [&](uint64_t id) { return !st_->threads.contains(id); });
        return;
      }
    }
    JoinAll(batch);
  }
}

bool TaskGroup::WaitIdle(const Ctx& ctx) const {
  // The end of ctx does not notify cv by itself. The hook takes the lock so that its notify cannot
  // fall between the predicate's check and the sleep, and it is registered before this function
  // locks the same mutex.
  auto reg = ctx.OnCancel([st = st_] {
    std::lock_guard l(st->mu);
    st->cv.notify_all();
  });
  std::unique_lock lock(st_->mu);
  st_->cv.wait(lock, [&] { return st_->running == 0 || ctx.Done(); });
  return st_->running == 0;
}

void TaskGroup::Stop() {
  {
    std::lock_guard lock(st_->mu);
    st_->stopped = true;
  }
  st_->cancel();
  Wait();
}

const Ctx& TaskGroup::Context() const { return st_->ctx; }

size_t TaskGroup::Running() const {
  std::lock_guard lock(st_->mu);
  return st_->running;
}

}  // namespace tessaro::common

/*
 * Runs queued jobs on threads started on demand, with the queue and thread lists guarded by mu_.
 * Post queues a job and either wakes a waiting thread or starts one; Work takes jobs until its
 * thread retires or the pool stops. A thread cannot join itself, so a retiring one leaves its
 * handle in retired_ for ReapLocked.
 */
#include "launcher/internal/rest/worker_pool.h"

#include <pthread.h>

namespace tessaro::launcher::rest {

WorkerPool::WorkerPool(std::string name, size_t maxIdle) : name_(std::move(name)), maxIdle_(maxIdle) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mu_);
  stop_ = true;
  cv_.notify_all();
  while (!threads_.empty() || !retired_.empty()) {
    ReapLocked(lock);
    if (threads_.empty()) break;
    std::thread t = std::move(threads_.front());
    threads_.pop_front();
    lock.unlock();
    t.join();
    lock.lock();
  }
}

void WorkerPool::ReapLocked(std::unique_lock<std::mutex>& lock) {
  std::vector<std::thread> done = std::move(retired_);
  retired_.clear();
  lock.unlock();
  for (std::thread& t : done) t.join();
  lock.lock();
}

void WorkerPool::Post(std::function<void()> job) {
  std::unique_lock lock(mu_);
  jobs_.push_back(std::move(job));
  // A woken thread counts as idle until it resumes: with one idle and one job pending, a second
  // Post compares 1 with 2 and starts a thread.
  if (idle_ >= jobs_.size()) {
    cv_.notify_one();
    return;
  }
  if (!retired_.empty()) ReapLocked(lock);
  // The new thread blocks on mu_ until Post returns, so its list entry is assigned before Work can
  // move from it.
  threads_.emplace_front();
  auto self = threads_.begin();
  *self = std::thread([this, self] { Work(self); });
}

void WorkerPool::Work(std::list<std::thread>::iterator self) {
  std::string threadName = name_.substr(0, 15);
  pthread_setname_np(pthread_self(), threadName.c_str());
  std::unique_lock lock(mu_);
  for (;;) {
    while (jobs_.empty() && !stop_) {
      ++idle_;
      cv_.wait(lock);
      --idle_;
    }
    if (jobs_.empty()) return;  // stopping, nothing left to do
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    // Destroys the captures while unlocked; a destructor among them that calls Post would deadlock
    // under mu_.
    job = nullptr;
    lock.lock();
    // Once stop_ is set the destructor empties threads_, so a worker must no longer erase its own
    // entry.
    if (!stop_ && jobs_.empty() && idle_ >= maxIdle_) {
      // Enough threads wait already: retire; a later Post or the destructor joins.
      retired_.push_back(std::move(*self));
      threads_.erase(self);
      return;
    }
  }
}

}  // namespace tessaro::launcher::rest

// Threads for work that may block for long (a connection's requests, a
// WebSocket message handler). The pool grows when every thread is busy, so a
// job never waits behind another; threads beyond a few idle ones retire.
// The destructor waits for every job to end and joins every thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace tessaro::launcher::rest {

class WorkerPool {
 public:
  explicit WorkerPool(std::string name, size_t maxIdle = 8);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Post(std::function<void()> job);

 private:
  void Work(std::list<std::thread>::iterator self);
  void ReapLocked(std::unique_lock<std::mutex>& lock);

  const std::string name_;
  const size_t maxIdle_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> threads_;
  std::vector<std::thread> retired_;
  size_t idle_ = 0;
  bool stop_ = false;
};

}  // namespace tessaro::launcher::rest

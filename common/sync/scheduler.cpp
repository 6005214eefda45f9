/*
 * Runs interval jobs with one loop thread that plans and a TaskGroup that does the work. Adding or
 * removing jobs changes the plan under one mutex and wakes the loop. Each pass starts the due jobs
 * that may run, moves their due times on and then sleeps until the earliest of them. A run takes
 * the mutex after its job's function returns, to give back its counts. Stop ends the loop first,
 * so that no new run starts, and then the runs.
 */
#include "common/sync/scheduler.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "common/format.h"
#include "common/sync/task_group.h"
#include "common/sync/thread_name.h"

namespace tessaro::common {

const Error ErrSchedulerStopped = NewError("scheduler stopped");

namespace {
// The longest the loop sleeps without anything due, so that a far wake-up
// time never overflows the clock's arithmetic.
constexpr Duration kIdleSleep = std::chrono::hours(1);

struct Job {
  uint64_t id = 0;
  JobSpec sp;
  Time next;
  bool running = false;
};
}  // namespace

// The plan and the counts are guarded by mu; methods ending in Locked expect the caller to hold
// it.
struct Scheduler::State : std::enable_shared_from_this<Scheduler::State> {
  SchedulerOptions opts;
  std::shared_ptr<Clock> clock;
  mutable std::mutex mu;
  bool stopped = false;
  // Set by anything that changes the plan; the loop looks again before sleeping.
  bool dirty = false;
  CancelFunc wake;
  uint64_t nextId = 1;
  // Ordered by id: when maxConcurrent leaves room for only some of the due jobs, those added first
  // get it.
  std::map<uint64_t, std::shared_ptr<Job>> jobs;
  std::unordered_map<std::string, int> tagRunning;
  size_t running = 0;
  uint64_t skipped = 0;
  TaskGroup runs;
  std::thread loop;
  std::once_flag joinOnce;

  explicit State(SchedulerOptions o)
      : opts(std::move(o)), clock(opts.clock ? opts.clock : SystemClock()), runs(opts.name) {}

  void WakeLocked() {
    dirty = true;
    if (wake) wake();
  }

  bool MayRunLocked(const Job& job) const {
    if (job.running) return false;
    if (!job.sp.tag.empty()) {
      auto it = tagRunning.find(job.sp.tag);
      if (it != tagRunning.end() && it->second > 0) return false;
    }
    return opts.maxConcurrent <= 0 || running < static_cast<size_t>(opts.maxConcurrent);
  }

  void StartRunLocked(const std::shared_ptr<Job>& job) {
    job->running = true;
    ++running;
    if (!job->sp.tag.empty()) ++tagRunning[job->sp.tag];
    // The run keeps the state alive: a job may drop the last reference to
    // its scheduler.
    Error err = runs.Go(opts.name, [st = shared_from_this(), job](const Ctx& ctx) {
      job->sp.run(ctx);
      std::lock_guard lock(st->mu);
      st->FinishRunLocked(*job);
    });
    // No run will give the counts back when Go fails, so they are undone here; otherwise the job
    // and its tag would stay blocked.
    if (err) FinishRunLocked(*job);
  }

  void FinishRunLocked(Job& job) {
    job.running = false;
    --running;
    if (!job.sp.tag.empty()) {
      auto it = tagRunning.find(job.sp.tag);
      if (it != tagRunning.end() && --it->second <= 0) tagRunning.erase(it);
    }
  }

  void Loop() {
    SetThreadName(opts.name);
    std::unique_lock lock(mu);
    Time lastNow = clock->Now();
    while (!stopped) {
      const Time now = clock->Now();
      if (now < lastNow) {
        // The clock was set back: move every due time back with it, so that
        // no job waits for the lost time on top of its interval.
        const Duration back = lastNow.Sub(now);
        // If the clock goes from 100s to 40s, a job due at 110s moves to 50s and is still 10s
        // away.
        for (auto& [id, job] : jobs) job->next = job->next.Add(-back);
      }
      lastNow = now;
      Time earliest = now.Add(kIdleSleep);
      for (auto& [id, job] : jobs) {
        if (job->next <= now) {
          if (MayRunLocked(*job)) {
            StartRunLocked(job);
          } else {
            // Counts once per pass, however many periods were missed.
            ++skipped;
          }
          // The next due time after now; missed ones are skipped, not made up.
          const Duration late = now.Sub(job->next);
          // With a 10s interval, due at 20s and now 45s: 25 / 10 + 1 = 3 periods, so the next due
          // time is 50s. The + 1 keeps it after now even when the job is exactly on time.
          const int64_t periods = late / job->sp.interval + 1;
          job->next = job->next.Add(job->sp.interval * periods);
        }
        earliest = std::min(earliest, job->next);
      }
      // mu stays held from this check until wake is set, so a change either shows in dirty or
      // finds a wake to call; none is slept through.
      if (dirty) {
        dirty = false;
        continue;
      }
      auto [wctx, cancel] = WithCancel(runs.Context());
      wake = cancel;
      lock.unlock();
      (void)clock->SleepUntil(wctx, earliest);
      lock.lock();
      wake = nullptr;
    }
  }
};

Scheduler::Scheduler(SchedulerOptions opts) : st_(std::make_shared<State>(std::move(opts))) {
  // The loop gets a plain pointer, which stays valid because the destructor's Stop joins the loop
  // before st_ is let go.
  st_->loop = std::thread([st = st_.get()] { st->Loop(); });
}

Scheduler::~Scheduler() { Stop(); }

Result<uint64_t> Scheduler::Add(JobSpec sp) {
  // The loop divides by the interval, so zero must not get in.
  if (sp.interval <= Duration::zero()) return Fail(Errorf("scheduler: job %q: interval must be positive", sp.tag));
  if (!sp.run) return Fail(Errorf("scheduler: job %q: nothing to run", sp.tag));
  if (sp.firstDelay < Duration::zero()) sp.firstDelay = Duration::zero();
  std::lock_guard lock(st_->mu);
  if (st_->stopped) return Fail(ErrSchedulerStopped);
  auto job = std::make_shared<Job>();
  job->id = st_->nextId++;
  job->next = st_->clock->Now().Add(sp.firstDelay);
  job->sp = std::move(sp);
  st_->jobs.emplace(job->id, job);
  st_->WakeLocked();
  return job->id;
}

size_t Scheduler::RemoveByTag(std::string_view tag) {
  std::lock_guard lock(st_->mu);
  size_t n = std::erase_if(st_->jobs, [&](const auto& kv) { return kv.second->sp.tag == tag; });
  if (n) st_->WakeLocked();
  return n;
}

// A run already under way goes on: it shares ownership of its Job and still gives back its counts.
bool Scheduler::Remove(uint64_t id) {
  std::lock_guard lock(st_->mu);
  bool removed = st_->jobs.erase(id) > 0;
  if (removed) st_->WakeLocked();
  return removed;
}

bool Scheduler::HasTag(std::string_view tag) const {
  std::lock_guard lock(st_->mu);
  return std::any_of(st_->jobs.begin(), st_->jobs.end(), [&](const auto& kv) { return kv.second->sp.tag == tag; });
}

void Scheduler::Stop() {
  {
    // The lock ends before the join, since the loop needs mu to see stopped and leave.
    std::lock_guard lock(st_->mu);
    st_->stopped = true;
    st_->jobs.clear();
    st_->WakeLocked();
  }
  std::call_once(st_->joinOnce, [&] {
    if (st_->loop.joinable()) st_->loop.join();
  });
  // A job that stops the scheduler is not joined by itself.
  st_->runs.Stop();
}

size_t Scheduler::Jobs() const {
  std::lock_guard lock(st_->mu);
  return st_->jobs.size();
}

size_t Scheduler::Running() const {
  std::lock_guard lock(st_->mu);
  return st_->running;
}

uint64_t Scheduler::Skipped() const {
  std::lock_guard lock(st_->mu);
  return st_->skipped;
}

}  // namespace tessaro::common

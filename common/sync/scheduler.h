// Tagged recurring jobs on threads the scheduler owns.
//
//   Scheduler sched({.name = "liveness", .maxConcurrent = 5});
//   sched.Add({.tag = profileID, .interval = 5s, .run = [=](const Ctx& ctx) { Check(ctx); }});
//   sched.RemoveByTag(profileID);
//   sched.Stop();                    // ends the runs' Ctx, joins everything
//
// Rules:
// - A job runs first after firstDelay (0: at once), then every interval,
//   counted from its due times, not from when runs end.
// - A due run is skipped, not queued, while a run of the same job or of
//   another job with the same tag still goes, and while maxConcurrent runs
//   go; the job then waits for its next due time.
// - Removing a job lets its running run finish; only Stop ends the runs' Ctx.
// - Time is read from the given Clock, so a ManualClock drives it in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "common/time.h"

namespace tessaro::common {

extern const Error ErrSchedulerStopped;  // "scheduler stopped"

struct SchedulerOptions {
  // Names the scheduler's threads.
  std::string name = "scheduler";
  // Runs at once across all jobs; 0 for no limit.
  int maxConcurrent = 0;
  // SystemClock() when empty.
  std::shared_ptr<Clock> clock{};
};

struct JobSpec {
  std::string tag;
  Duration interval{0};
  Duration firstDelay{0};
  std::function<void(const Ctx&)> run{};
};

class Scheduler {
 public:
  explicit Scheduler(SchedulerOptions opts = {});
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  ~Scheduler();  // Stop()

  // Schedules a job; its id, or an error for a bad job or a stopped scheduler.
  Result<uint64_t> Add(JobSpec job);
  // Removes every job with the tag; how many there were. No job is no error.
  size_t RemoveByTag(std::string_view tag);
  bool Remove(uint64_t id);
  bool HasTag(std::string_view tag) const;

  // Refuses new jobs, ends the Ctx of running runs and joins every thread.
  // Safe to call more than once, also from a job.
  void Stop();

  size_t Jobs() const;
  size_t Running() const;
  // Due runs skipped because of the rules above, since the start.
  uint64_t Skipped() const;

  struct State;

 private:
  std::shared_ptr<State> st_;
};

}  // namespace tessaro::common

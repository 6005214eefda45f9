/*
 * Drives the scheduler mostly with a ManualClock, so a test moves time itself and then polls
 * counters with Eventually until the scheduler's threads have caught up. Where a run must still be
 * going while others fall due, a promise holds it open. One test uses real time and many jobs to
 * look for overlaps. Jobs capture test locals by reference, and many of those are destroyed before
 * the scheduler, so several tests call Stop while the locals still exist.
 */
#include "common/sync/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/wait.h"

namespace tessaro::common {
namespace {

using namespace std::chrono_literals;
using tessaro::testing::Eventually;

// Records the clock's time at every run of a job.
struct RunLog {
  std::mutex mu;
  std::vector<Time> at;
  size_t Count() {
    std::lock_guard l(mu);
    return at.size();
  }
  // A job that records its runs here.
  std::function<void(const Ctx&)> Job(const std::shared_ptr<Clock>& clock) {
    // Holds a plain pointer to the log, so the scheduler must be stopped before the log goes; the
    // clock is shared and needs no such care.
    return [this, clock](const Ctx&) {
      std::lock_guard l(mu);
      at.push_back(clock->Now());
    };
  }
};

class SchedulerTest : public ::testing::Test {
 protected:
  // Returns once the loop has made a whole pass at the clock's time: a job
  // added now has run and every run has ended. What the loop would have
  // started by then has started.
  static void Settle(Scheduler& sched) {
    // A fresh tag for each call keeps the settling job clear of the same-tag rule, under which it
    // would be skipped and next due only 24h later.
    static std::atomic<int> n{0};
    auto ran = std::make_shared<std::atomic<bool>>(false);
    const std::string tag = "settle-" + std::to_string(++n);
    ASSERT_TRUE(sched.Add({.tag = tag, .interval = 24h, .run = [ran, tag, &sched](const Ctx&) {
                             // Removal comes before the flag, so a caller that sees the flag finds
                             // the job count as it was.
                             sched.RemoveByTag(tag);
                             *ran = true;
                           }}));
    ASSERT_TRUE(Eventually([&] { return ran->load() && sched.Running() == 0; }));
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Must stay below clock: members are initialised in declaration order and this one reads it.
  Time start = clock->Now();
};

TEST_F(SchedulerTest, FirstRunAtOnceThenEveryInterval) {
  Scheduler sched({.clock = clock});
  RunLog log;
  ASSERT_TRUE(sched.Add({.tag = "p1", .interval = 5s, .run = log.Job(clock)}));
  // Waits for the run to end, not just for its record: a run still going when the clock moves
  // would make the next due run a skipped one.
  ASSERT_TRUE(Eventually([&] { return log.Count() == 1 && sched.Running() == 0; }));
  clock->Advance(3s);
  Settle(sched);
  EXPECT_EQ(log.Count(), 1u) << "not due yet";
  clock->Advance(2s);
  ASSERT_TRUE(Eventually([&] { return log.Count() == 2 && sched.Running() == 0; }));
  // Missed due times are skipped, not made up.
  clock->Advance(12s);
  ASSERT_TRUE(Eventually([&] { return log.Count() == 3 && sched.Running() == 0; }));
  // Due times stay on the 5s grid from start: the late run at 17s stands for those due at 10s and
  // 15s, and the next falls at 20s, not 22s.
  clock->Advance(3s);
  ASSERT_TRUE(Eventually([&] { return log.Count() == 4 && sched.Running() == 0; }));
  sched.Stop();  // before the log its job writes goes
  std::lock_guard l(log.mu);
  EXPECT_EQ(log.at, (std::vector<Time>{start, start.Add(5s), start.Add(17s), start.Add(20s)}));
}

TEST_F(SchedulerTest, FirstRunAfterADelay) {
  Scheduler sched({.clock = clock});
  RunLog log;
  // Due at 7s, then 17s: the delay shifts the whole series, and the interval counts from the first
  // due time.
  ASSERT_TRUE(sched.Add({.tag = "sweep", .interval = 10s, .firstDelay = 7s, .run = log.Job(clock)}));
  clock->Advance(6s);
  Settle(sched);
  EXPECT_EQ(log.Count(), 0u) << "ran before its first delay";
  clock->Advance(1s);
  ASSERT_TRUE(Eventually([&] { return log.Count() == 1 && sched.Running() == 0; }));
  clock->Advance(10s);
  ASSERT_TRUE(Eventually([&] { return log.Count() == 2 && sched.Running() == 0; }));
  sched.Stop();
  std::lock_guard l(log.mu);
  EXPECT_EQ(log.at, (std::vector<Time>{start.Add(7s), start.Add(17s)}));
}

TEST_F(SchedulerTest, AClockSetBackDoesNotStallJobs) {
  Scheduler sched({.clock = clock});
  RunLog log;
  ASSERT_TRUE(sched.Add({.tag = "p", .interval = 5s, .run = log.Job(clock)}));
  ASSERT_TRUE(Eventually([&] { return log.Count() == 1 && sched.Running() == 0; }));
  // The second run was due at start + 5s, now more than an hour ahead, so a loop that kept it
  // would stay idle through the small advance below.
  clock->Set(start.Add(-1h));
  // A new job wakes the loop; once it has run, the loop has seen the clock go back.
  std::atomic<bool> nudged{false};
  ASSERT_TRUE(sched.Add({.tag = "nudge", .interval = 24h, .run = [&](const Ctx&) { nudged = true; }}));
  ASSERT_TRUE(Eventually([&] { return nudged.load(); }));
  clock->Advance(5s);
  ASSERT_TRUE(Eventually([&] { return log.Count() == 2 && sched.Running() == 0; }));
  sched.Stop();
  std::lock_guard l(log.mu);
  EXPECT_EQ(log.at.back(), start.Add(-1h).Add(5s));
}

TEST_F(SchedulerTest, ARunOfATagIsSkippedWhileThePreviousOneGoes) {
  Scheduler sched({.clock = clock});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> runs{0};
  auto slow = [&](const Ctx&) {
    ++runs;
    released.wait();
  };
  ASSERT_TRUE(sched.Add({.tag = "p", .interval = 1s, .run = slow}));
  // A second job with the same tag is held back too.
  ASSERT_TRUE(sched.Add({.tag = "p", .interval = 1s, .run = slow}));
  ASSERT_TRUE(Eventually([&] { return runs == 1 && sched.Skipped() == 1; }));
  for (uint64_t i = 1; i <= 3; ++i) {
    clock->Advance(1s);
    // Each second both jobs fall due and both are skipped, giving 3, 5 and 7. Waiting at each step
    // lets the loop see every due time before the clock moves again.
    ASSERT_TRUE(Eventually([&] { return sched.Skipped() == 1 + 2 * i; }));
  }
  EXPECT_EQ(runs.load(), 1);
  release.set_value();
  ASSERT_TRUE(Eventually([&] { return sched.Running() == 0; }));
  clock->Advance(1s);
  ASSERT_TRUE(Eventually([&] { return runs == 2; }));
  sched.Stop();  // before the promise its runs wait on goes
}

TEST_F(SchedulerTest, KeepsToItsLimitAndSkipsRatherThanQueues) {
  Scheduler sched({.maxConcurrent = 2, .clock = clock});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> runs{0};
  for (const char* tag : {"a", "b", "c"}) {
    ASSERT_TRUE(sched.Add({.tag = tag, .interval = 5s, .run = [&](const Ctx&) {
                             ++runs;
                             released.wait();
                           }}));
  }
  ASSERT_TRUE(Eventually([&] { return runs == 2 && sched.Skipped() == 1; }));
  EXPECT_EQ(sched.Running(), 2u);
  release.set_value();
  // The slots must be free before Settle, whose own job also counts towards the limit and would be
  // skipped.
  ASSERT_TRUE(Eventually([&] { return sched.Running() == 0; }));
  // The skipped run was not queued: nothing more runs before the next due time.
  Settle(sched);
  EXPECT_EQ(runs.load(), 2);
  // At the next due time all three are due again and one is skipped again.
  clock->Advance(5s);
  ASSERT_TRUE(Eventually([&] { return runs == 4 && sched.Skipped() == 2; }));
  sched.Stop();
}

TEST(Scheduler, UnderLoadNoTagRunsTwiceAtOnceAndTheLimitHolds) {
  constexpr int kLimit = 3;
  Scheduler sched({.name = "load", .maxConcurrent = kLimit});
  std::mutex mu;
  std::map<std::string, int> perTag;
  int total = 0, most = 0;
  bool overlap = false;
  std::atomic<int> runs{0};
  for (int j = 0; j < 12; ++j) {
    // Three jobs share each of four tags, and four tags compete for three slots, so both rules are
    // put to work.
    std::string tag = "tag" + std::to_string(j % 4);
    ASSERT_TRUE(sched.Add({.tag = tag, .interval = 1ms, .run = [&, tag](const Ctx&) {
                             {
                               // Let go before the sleep; held through it, this lock would itself
                               // keep runs apart and hide any overlap.
                               std::lock_guard l(mu);
                               if (++perTag[tag] > 1) overlap = true;
                               most = std::max(most, ++total);
                             }
                             std::this_thread::sleep_for(500us);  // work
                             std::lock_guard l(mu);
                             --perTag[tag];
                             --total;
                             ++runs;
                           }}));
  }
  ASSERT_TRUE(Eventually([&] { return runs >= 200; }));
  // Joins the runs, so overlap and most can be read below without the lock.
  sched.Stop();
  EXPECT_FALSE(overlap);
  EXPECT_LE(most, kLimit);
  EXPECT_GT(sched.Skipped(), 0u);
}

TEST_F(SchedulerTest, RemoveByTagLetsTheRunningRunFinish) {
  Scheduler sched({.clock = clock});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> runs{0};
  std::atomic<bool> sawCancel{false};
  ASSERT_TRUE(sched.Add({.tag = "p", .interval = 1s, .run = [&](const Ctx& ctx) {
                           ++runs;
                           released.wait();
                           // Read after the release, which comes only once the job has been
                           // removed, so a removal that ended the Ctx would show here.
                           sawCancel = ctx.Done();
                         }}));
  ASSERT_TRUE(sched.Add({.tag = "q", .interval = 1s, .run = [](const Ctx&) {}}));
  ASSERT_TRUE(Eventually([&] { return runs == 1; }));
  EXPECT_TRUE(sched.HasTag("p"));
  EXPECT_EQ(sched.RemoveByTag("p"), 1u);
  EXPECT_EQ(sched.RemoveByTag("p"), 0u);
  EXPECT_FALSE(sched.HasTag("p"));
  EXPECT_EQ(sched.Jobs(), 1u);
  release.set_value();
  ASSERT_TRUE(Eventually([&] { return sched.Running() == 0; }));
  // Five intervals pass, and Settle then gives the loop a pass at the new time, so a job wrongly
  // kept would have run again.
  clock->Advance(5s);
  Settle(sched);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_FALSE(sawCancel);
  sched.Stop();
}

TEST_F(SchedulerTest, StopEndsRunsAndJoinsThem) {
  Scheduler sched({.clock = clock});
  std::atomic<bool> ended{false};
  ASSERT_TRUE(sched.Add({.tag = "p", .interval = 1s, .run = [&](const Ctx& ctx) {
                           ctx.Wait();
                           ended = true;
                         }}));
  ASSERT_TRUE(Eventually([&] { return sched.Running() == 1; }));
  sched.Stop();
  // Checked without polling, because Stop returns only after the run has been joined.
  EXPECT_TRUE(ended);
  EXPECT_EQ(sched.Add({.tag = "x", .interval = 1s, .run = [](const Ctx&) {}}).error(), ErrSchedulerStopped);
  sched.Stop();  // twice is fine
}

TEST_F(SchedulerTest, AJobMayRemoveItselfOrStopTheScheduler) {
  Scheduler sched({.clock = clock});
  std::atomic<int> runs{0};
  ASSERT_TRUE(sched.Add({.tag = "self", .interval = 1s, .run = [&](const Ctx&) {
                           ++runs;
                           sched.RemoveByTag("self");
                         }}));
  ASSERT_TRUE(Eventually([&] { return runs == 1 && sched.Jobs() == 0; }));
  std::atomic<bool> stopped{false};
  ASSERT_TRUE(sched.Add({.tag = "stopper", .interval = 1s, .run = [&](const Ctx&) {
                           // Stop cannot wait for the run that calls it; if it tried, the flag
                           // below would never be set.
                           sched.Stop();
                           stopped = true;
                         }}));
  ASSERT_TRUE(Eventually([&] { return stopped.load(); }));
}

TEST_F(SchedulerTest, BadJobsAreRefused) {
  Scheduler sched({.clock = clock});
  // The first job has no positive interval, the second no function to run; neither may leave a job
  // behind.
  EXPECT_FALSE(sched.Add({.tag = "p", .interval = 0s, .run = [](const Ctx&) {}}));
  EXPECT_FALSE(sched.Add({.tag = "p", .interval = 1s}));
  EXPECT_EQ(sched.Jobs(), 0u);
}

}  // namespace
}  // namespace tessaro::common

/*
 * Exercises the group through its public calls: joining on Stop and on destruction, cancellation
 * through the parent, thread names, tasks that start tasks, and a bounded WaitIdle. Tasks blocked
 * in ctx.Wait return once cancellation reaches them, so a join that comes back shows that it did.
 */
#include "common/sync/task_group.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace tessaro::common {
namespace {

using namespace std::chrono_literals;

TEST(TaskGroup, StopEndsTheCtxAndJoinsEveryTask) {
  std::atomic<int> returned{0};
  {
    TaskGroup tasks("worker");
    for (int i = 0; i < 8; ++i) {
      ASSERT_FALSE(tasks.Go([&](const Ctx& ctx) {
        ctx.Wait();
        ++returned;
      }));
    }
    // Exact even if some threads have not begun: Go counts a task before its thread starts, and
    // these cannot return before the Ctx ends.
    EXPECT_EQ(tasks.Running(), 8u);
    tasks.Stop();
    // Stop returned only after every task did.
    EXPECT_EQ(returned.load(), 8);
    EXPECT_EQ(tasks.Running(), 0u);
    EXPECT_EQ(tasks.Go([](const Ctx&) {}), ErrTaskGroupStopped);
  }
  EXPECT_EQ(returned.load(), 8);
}

TEST(TaskGroup, DestructorJoins) {
  std::atomic<bool> done{false};
  {
    TaskGroup tasks;
    ASSERT_FALSE(tasks.Go([&](const Ctx& ctx) {
      ctx.Wait();
      done = true;
    }));
  }
  EXPECT_TRUE(done);
}

TEST(TaskGroup, ParentCtxEndsTheGroupCtxAndKeepsValues) {
  static const CtxKey<std::string> kWho{"who"};
  auto [parent, cancel] = WithCancel(WithValue(Background(), kWho, std::string("me")));
  TaskGroup tasks("child", parent);
  std::atomic<bool> sawValue{false};
  ASSERT_FALSE(tasks.Go([&](const Ctx& ctx) {
    sawValue = ctx.Value(kWho) && *ctx.Value(kWho) == "me";
    ctx.Wait();
  }));
  cancel();
  auto [limit, stop] = WithTimeout(Background(), 2s);
  // The 2 s limit turns a cancel that does not arrive into a failed check.
  EXPECT_TRUE(tasks.WaitIdle(limit));
  EXPECT_TRUE(sawValue);
}

TEST(TaskGroup, ThreadsCarryTheirName) {
  TaskGroup tasks("grp");
  std::string name;
  ASSERT_FALSE(tasks.Go("a-very-long-thread-name", [&](const Ctx&) {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
  }));
  // name is a plain string written by the task; the join makes it readable here.
  tasks.Wait();
  EXPECT_EQ(name, "a-very-long-thr");
}

TEST(TaskGroup, ManyShortTasksAreReapedAndATaskMayStartAnother) {
  TaskGroup tasks("short");
  std::atomic<int> ran{0};
  for (int i = 0; i < 200; ++i) {
    ASSERT_FALSE(tasks.Go([&](const Ctx&) {
      ++ran;
      (void)tasks.Go([&](const Ctx&) { ++ran; });
    }));
  }
  auto [limit, stop] = WithTimeout(Background(), 5s);
  // Each outer task starts its inner one while still counted itself, so the count cannot touch
  // zero between them: 200 outer and 200 inner runs make 400.
  EXPECT_TRUE(tasks.WaitIdle(limit));
  tasks.Wait();
  EXPECT_EQ(ran.load(), 400);
}

TEST(TaskGroup, WaitIdleEndsWithItsCtx) {
  TaskGroup tasks;
  ASSERT_FALSE(tasks.Go([](const Ctx& ctx) { ctx.Wait(); }));
  auto [limit, stop] = WithTimeout(Background(), 20ms);
  EXPECT_FALSE(tasks.WaitIdle(limit));
}

}  // namespace
}  // namespace tessaro::common

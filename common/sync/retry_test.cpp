/*
 * Checks how often Retry calls its function, how long it waits between calls and which error it
 * hands back. Most tests inject a clock that only notes the waits, so the delays can be compared
 * exactly without spending them. The cancellation test uses a ManualClock instead, because there
 * the wait must really block until the Ctx ends.
 */
#include "common/sync/retry.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "testing/wait.h"

namespace tessaro::common {
namespace {

using namespace std::chrono_literals;

// Records the waits asked for and returns at once (unless the Ctx ended).
class RecordingSleeper final : public Clock {
 public:
  Time Now() const override { return Time::FromUnix(0); }
  // Answers with the Ctx's error, as Retry takes any error from Sleep as the end of the retrying.
  Error Sleep(const Ctx& ctx, Duration d) override {
    std::lock_guard lock(mu);
    waits.push_back(d);
    return ctx.Err();
  }
  std::mutex mu;
  std::vector<Duration> waits;
};

TEST(Retry, GivesUpAfterTheAttemptsWithTheLastError) {
  auto sleeper = std::make_shared<RecordingSleeper>();
  std::vector<Error> errs = {NewError("e1"), NewError("e2"), NewError("e3"), NewError("e4")};
  int calls = 0;
  // The waits are 100ms, 200ms and 400ms cut to 300ms; the fourth failure is the last, so no wait
  // follows it.
  RetryPolicy p{.attempts = 4, .initialDelay = 100ms, .multiplier = 2, .maxDelay = 300ms, .clock = sleeper};
  Result<int> r = Retry<int>(Background(), p, [&](const Ctx&, int attempt) -> Result<int> {
    EXPECT_EQ(attempt, calls + 1);
    return Fail(errs[calls++]);
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), errs[3]);
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(sleeper->waits, (std::vector<Duration>{100ms, 200ms, 300ms}));
}

TEST(Retry, ReturnsTheFirstSuccess) {
  auto sleeper = std::make_shared<RecordingSleeper>();
  int calls = 0;
  // Linear gives 3s * 1 and 3s * 2; the third call succeeds, so the 9s wait is never asked for.
  RetryPolicy p{.attempts = 10, .delay = RetryPolicy::Linear(3s), .clock = sleeper};
  Result<std::string> r = Retry<std::string>(Background(), p, [&](const Ctx&, int) -> Result<std::string> {
    if (++calls < 3) return Fail(NewError("not yet"));
    return std::string("ok");
  });
  EXPECT_EQ(r.value_or(""), "ok");
  EXPECT_EQ(sleeper->waits, (std::vector<Duration>{3s, 6s}));
}

TEST(Retry, AnErrorNotRetryableEndsAtOnce) {
  auto sleeper = std::make_shared<RecordingSleeper>();
  const Error fatal = NewError("fatal");
  int calls = 0;
  // The function returns fatal wrapped, so the predicate must look through the wrapping with Is;
  // comparing directly could miss it.
  RetryPolicy p{.attempts = 5, .retryable = [&](const Error& e) { return !Is(e, fatal); }, .clock = sleeper};
  Error err = RetryErr(Background(), p, [&](const Ctx&, int) {
    ++calls;
    return Errorf("wrapped: %w", fatal);
  });
  EXPECT_TRUE(Is(err, fatal));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(sleeper->waits.empty());
}

TEST(Retry, CtxEndingDuringTheWaitStopsWithBothErrors) {
  auto clock = std::make_shared<ManualClock>();
  const Error flaky = NewError("flaky");
  auto [ctx, cancel] = WithCancel(Background());
  Error err;
  int calls = 0;
  std::thread t([&, ctx = ctx] {
    err = RetryErr(ctx, {.attempts = 5, .initialDelay = 1h, .clock = clock}, [&](const Ctx&, int) {
      ++calls;
      return flaky;
    });
  });
  // Cancelling before the thread sleeps could end Retry ahead of the first attempt, with no calls
  // and no flaky error to find.
  ASSERT_TRUE(clock->WaitForSleepers(1, 5s));
  cancel();
  // err and calls are plain variables written by the thread, so they are read only after the join.
  t.join();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(Is(err, Canceled));
  EXPECT_TRUE(Is(err, flaky));
}

TEST(Retry, ExponentialDelaysWithoutCap) {
  RetryPolicy p{.initialDelay = 10ms, .multiplier = 3};
  EXPECT_EQ(p.DelayAfter(1), 10ms);
  EXPECT_EQ(p.DelayAfter(2), 30ms);
  EXPECT_EQ(p.DelayAfter(3), 90ms);
}

}  // namespace
}  // namespace tessaro::common

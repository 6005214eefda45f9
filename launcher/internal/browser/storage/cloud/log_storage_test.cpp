/*
 * Runs log uploads against a fake cloud server and checks retries, waits, log lines and the final
 * result. The stub gateway hands out URLs that point at the server, and the uploads go there as
 * real PUT requests. Waits between attempts run on a manual clock, so a test that expects them
 * starts the upload on another thread and moves the clock from its own. Log text serves as the
 * signal that an attempt has failed, which is why the captured log is cleared before each test.
 */
#include "launcher/internal/browser/storage/cloud/log_storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "common/format.h"
#include "launcher/internal/browser/storage/cloud/test_support.h"
#include "launcher/internal/browser/storage/transfer.h"
#include "openapi/gen/responses_LOGS/logs.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/wait.h"

namespace tessaro::launcher::cloud {
namespace {

using namespace std::chrono_literals;
using tessaro::testing::Status;
using ::testing::HasSubstr;
using ::testing::Not;

// The captured log is shared by the whole process, so its content outlives a single test unless
// cleared.
tessaro::testing::CaptureWriter& Log() { return testing::Logged(); }

// Answers GetLogWriteUrls with one item per key of keys, in order, whose URL
// is the fake cloud's "/logs/<key>", or with err; records the files asked for.
class LogURLGateway final : public testing::StubGateway {
 public:
  std::string base;
  std::vector<std::string> keys;
  Error err;
  std::vector<std::map<std::string, std::string>> asked;

  Result<std::vector<std::shared_ptr<gen::responses_LOGS::StorageUrlItem>>> GetLogWriteUrls(
      const Ctx&, std::string_view, const std::map<std::string, std::string>& files) override {
    // Recorded before the error check, so a refused request is noted too.
    asked.push_back(files);
    if (err) return Fail(err);
    std::vector<std::shared_ptr<gen::responses_LOGS::StorageUrlItem>> out;
    for (const std::string& k : keys) {
      // The query part stands for a signature; a test searches the log for it to make sure full
      // URLs are not written there.
      out.push_back(std::make_shared<gen::responses_LOGS::StorageUrlItem>(
          gen::responses_LOGS::StorageUrlItem{.Key = k, .Url = base + "/logs/" + k + "?X-Sig=s3cr3t"}));
    }
    return out;
  }
};

class LogStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server must be running before its URL is read for the gateway.
    ASSERT_TRUE(cloud_.Start());
    gw_->base = cloud_.URL();
    auto doer = storage::NewTransferDoer();
    ASSERT_TRUE(doer);
    // The transfer doer is global, so the previous one is kept and put back in TearDown; otherwise
    // later tests would go on using this one.
    oldDoer_ = storage::SetTransferDoer(*doer);
    Log().Clear();
  }
  void TearDown() override { storage::SetTransferDoer(oldDoer_); }

  // Runs UploadLogs on its own thread, as the clock must be moved meanwhile.
  std::future<Error> Start(std::map<std::string, std::string> files, const Ctx& ctx = Ctx()) {
    // The lambda owns its copies of files and ctx. UploadLogs and its tasks take files by
    // reference, so the map has to live until the call returns.
    return std::async(std::launch::async,
                      [this, files = std::move(files), ctx] { return logs_->UploadLogs(ctx, "20240501", files); });
  }

  size_t Warnings(std::string_view key) const {
    // The key leads the text searched for, so warnings about other files are not counted.
    const std::string mark = std::string(key) + " log upload error. Wait for ";
    auto lines = Log().Lines();
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(mark) != l.npos; }));
  }

  // Lets key's task through its n-th wait: once the n-th warning is logged
  // and the task sleeps, the clock moves by the wait the warning announced.
  void PassWait(std::string_view key, int n) {
    ASSERT_TRUE(tessaro::testing::Eventually([&] { return Warnings(key) >= static_cast<size_t>(n); }));
    // The warning is logged before the sleep begins. Moving the clock in that gap would be lost on
    // the sleeper, which would then wait for an advance that does not come.
    ASSERT_TRUE(clock_->WaitForSleepers(1, 5s));
    EXPECT_THAT(Log().Text(), HasSubstr(Sprintf("%s log upload error. Wait for %d s and retry", key, 3 * n)));
    // Attempt n waits 3 * n seconds, so after the second failure the clock moves by 6 s.
    clock_->Advance(std::chrono::seconds(3 * n));
  }

  size_t Puts(std::string_view key) const { return cloud_.Requests("PUT", "/logs/" + std::string(key)).size(); }

  tessaro::testing::FakeCloud cloud_;
  // Declared before logs_, whose initialiser takes the clock and the gateway.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<LogURLGateway> gw_ = std::make_shared<LogURLGateway>();
  std::shared_ptr<LogCloudStorage> logs_ = NewLogCloudStorage(gw_, storage::NewS3Client(), clock_);
  std::shared_ptr<common::http::HttpRequestDoer> oldDoer_;
};

TEST_F(LogStorageTest, AFileIsTriedAgainAfterWaitsOfThreeSecondsTimesTheAttempt) {
  cloud_.On("PUT", "/logs/a").FailTimes(4, Status(500)).Reply(Status(200));
  gw_->keys = {"a"};
  auto done = Start({{"a", "log a"}});
  // Four failures mean four waits, and the fifth attempt succeeds without a further one.
  for (int n = 1; n <= 4; ++n) PassWait("a", n);
  EXPECT_FALSE(done.get());
  EXPECT_EQ(Puts("a"), 5u);
  EXPECT_EQ(Warnings("a"), 4u);
  // The waits add up to 3 + 6 + 9 + 12 = 30 s, with nothing added by the successful attempt.
  EXPECT_EQ(clock_->Now(), Time::FromUnix(1'700'000'000 + 30));
  EXPECT_THAT(Log().Text(), Not(HasSubstr("s3cr3t")));
}

TEST_F(LogStorageTest, AFileFailingTenTimesFailsTheCallWhileTheOthersArrive) {
  cloud_.On("PUT", "/logs/a").Reply(Status(201));
  cloud_.On("PUT", "/logs/b").Reply(Status(200));
  gw_->keys = {"a", "b"};
  auto done = Start({{"a", "log a"}, {"b", "log b"}});
  // Ten attempts have nine waits between them: the tenth failure ends the task at once and logs
  // the limit message instead of a warning.
  for (int n = 1; n <= 9; ++n) PassWait("a", n);
  EXPECT_EQ(done.get(), ErrWriteLogFile);
  EXPECT_EQ(Puts("a"), 10u);
  auto b = cloud_.Requests("PUT", "/logs/b");
  // The file that arrived is not sent again because of the other's failures, and its content is
  // its own.
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].body, "log b");
  EXPECT_EQ(Warnings("a"), 9u);
  EXPECT_EQ(Warnings("b"), 0u);
  EXPECT_THAT(Log().Text(), HasSubstr("a log upload reached retries limit"));
  EXPECT_EQ(ErrWriteLogFile.Text(), "write log file error");
}

// Success is judged by name and not by count: with files a, b and keys a, a, two uploads succeed
// for two files, yet b is missing and the call fails.
TEST_F(LogStorageTest, DoneOnlyWhenEveryFileNameWasUploaded) {
  cloud_.On("PUT", "/logs/*").Reply(Status(200));
  struct Case {
    std::string name;
    std::vector<std::string> files, keys;
    // Expected number of PUT requests for each key; zero states that the key must not be sent.
    std::map<std::string, size_t> puts;
    bool ok;
    std::string log{};
  } cases[] = {
      {"one URL per file", {"a", "b", "c"}, {"a", "b", "c"}, {{"a", 1}, {"b", 1}, {"c", 1}}, true},
      {"a URL for a name that is no file is not used",
       {"a", "b"},
       {"a", "c"},
       {{"a", 1}, {"b", 0}, {"c", 0}},
       false,
       "c log upload skipped: no log file of that name was sent"},
      {"a repeated key is sent twice and counted once", {"a", "b"}, {"a", "a"}, {{"a", 2}, {"b", 0}}, false},
      {"a repeated key beside every other one", {"a", "b"}, {"a", "b", "a"}, {{"a", 2}, {"b", 1}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.ClearRequests();
    Log().Clear();
    gw_->keys = c.keys;
    std::map<std::string, std::string> files;
    for (const std::string& f : c.files) files[f] = "log " + f;
    // Called directly on the test's thread, which works because each reply is 200 and no task
    // waits on the manual clock.
    Error err = logs_->UploadLogs(Ctx(), "20240501", files);
    EXPECT_EQ(err, c.ok ? Error() : ErrWriteLogFile);
    for (const auto& [key, n] : c.puts) EXPECT_EQ(Puts(key), n) << key;
    EXPECT_EQ(gw_->asked.back(), files);
    // An empty expectation is a check as well: these cases must log nothing at all.
    if (c.log.empty()) {
      EXPECT_EQ(Log().Text(), "");
    } else {
      EXPECT_THAT(Log().Text(), HasSubstr(c.log));
    }
  }
}

TEST_F(LogStorageTest, TheCallersCtxReachesOnlyTheURLRequest) {
  cloud_.On("PUT", "/logs/a").FailTimes(1, Status(503)).Reply(Status(200));
  gw_->keys = {"a"};
  auto [ctx, cancel] = WithCancel(Ctx());
  // Cancelled before the call starts. The stub gateway ignores its Ctx and still answers, so the
  // transfer is reached with a caller that has already given up.
  cancel();
  auto done = Start({{"a", "log a"}}, ctx);
  // The task still sleeps its full 3 s and tries again, since transfers run on a background Ctx.
  PassWait("a", 1);
  EXPECT_FALSE(done.get());
  EXPECT_EQ(Puts("a"), 2u);
}

TEST_F(LogStorageTest, AGatewayFailureSendsNothing) {
  gw_->err = NewError("get write urls failed");
  // The gateway's own error comes back, not ErrWriteLogFile, so a caller can tell a refused URL
  // request from a failed upload.
  EXPECT_EQ(logs_->UploadLogs(Ctx(), "20240501", {{"a", "log a"}}), gw_->err);
  EXPECT_EQ(cloud_.RequestCount(), 0u);
  EXPECT_EQ(Log().Text(), "");
}

}  // namespace
}  // namespace tessaro::launcher::cloud

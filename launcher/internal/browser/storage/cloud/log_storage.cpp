#include "launcher/internal/browser/storage/cloud/log_storage.h"

#include <utility>
#include <vector>

#include "common/sync/concurrent_map.h"
#include "common/sync/retry.h"
#include "common/sync/task_group.h"
#include "launcher/internal/browser/storage/transfer.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/log/log.h"
#include "openapi/gen/responses_LOGS/logs.h"

namespace tessaro::launcher::cloud {

const Error ErrWriteLogFile = NewError("write log file error");

namespace {

class logCloudStorage final : public LogCloudStorage {
 public:
  logCloudStorage(std::shared_ptr<gateway::Gateway> gateway, std::shared_ptr<storage::s3client> s3,
                  std::shared_ptr<Clock> clock)
      : gateway_(std::move(gateway)), s3_(std::move(s3)), clock_(clock ? std::move(clock) : SystemClock()) {}

  Error UploadLogs(const Ctx& ctx, std::string_view day, const std::map<std::string, std::string>& files) override {
    auto items = gateway_->GetLogWriteUrls(ctx, day, files);
    if (!items) return items.error();

    common::ConcurrentMap<std::string, bool> uploaded;
    {
      // Not the caller's Ctx: a cancelled caller still waits for every task.
      common::TaskGroup tasks("log-upload");
      for (const auto& item : *items) {
        if (!item) continue;
        // A task that cannot start leaves its key out, which the check below reports.
        (void)tasks.Go([this, key = item->Key, url = item->Url, &files, &uploaded](const Ctx&) {
          if (upload(key, url, files)) uploaded.Store(key, true);
        });
      }
      tasks.Wait();
    }
    // Every name must have arrived; a count could be made up by a key
    // that is no file or by a repeated one.
    for (const auto& [name, content] : files) {
      if (!uploaded.Load(name)) return ErrWriteLogFile;
    }
    return {};
  }

 private:
  // One file's task: true once its bytes were accepted.
  bool upload(const std::string& key, const std::string& url, const std::map<std::string, std::string>& files) {
    auto file = files.find(key);
    if (file == files.end()) {
      log::Log().Warnf("%s log upload skipped: no log file of that name was sent", key);
      return false;
    }
    const common::RetryPolicy policy{
        .attempts = kLogUploadAttempts, .delay = common::RetryPolicy::Linear(kLogUploadRetryStep), .clock = clock_};
    Error err = common::RetryErr(Background(), policy, [&](const Ctx& c, int attempt) -> Error {
      Error e = s3_->uploadData(c, url, file->second);
      if (e && attempt < kLogUploadAttempts) {
        log::Log().Warnf("%s log upload error. Wait for %d s and retry", key,
                         std::chrono::duration_cast<std::chrono::seconds>(policy.DelayAfter(attempt)).count());
      }
      return e;
    });
    if (err) {
      log::Log().Errorf("%s log upload reached retries limit", key);
      return false;
    }
    return true;
  }

  std::shared_ptr<gateway::Gateway> gateway_;
  std::shared_ptr<storage::s3client> s3_;
  std::shared_ptr<Clock> clock_;
};

}  // namespace

std::shared_ptr<LogCloudStorage> NewLogCloudStorage(std::shared_ptr<gateway::Gateway> gateway,
                                                    std::shared_ptr<storage::s3client> s3,
                                                    std::shared_ptr<Clock> clock) {
  return std::make_shared<logCloudStorage>(std::move(gateway), std::move(s3), std::move(clock));
}

}  // namespace tessaro::launcher::cloud

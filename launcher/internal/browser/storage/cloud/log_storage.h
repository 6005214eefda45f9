// Upload of a day's log files to the logs service: one presigned write URL
// per file, all files at once, each tried up to 10 times.
//
//   auto logs = NewLogCloudStorage(gateway, storage::NewS3Client());
//   Error err = logs->UploadLogs(ctx, "20240501", {{"launcher_20240501.log", bytes}});
//   if (Is(err, ErrWriteLogFile)) ...
//
// The caller's Ctx reaches only the URL request: the transfers and the
// waits between attempts (3 s times the failed attempt's number, on the
// injected clock) run to their end even when the caller gives up, and the
// call returns when every file's task has ended. Nothing is kept between
// calls. Safe from any number of threads.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"

namespace tessaro::launcher::gateway {
class Gateway;
}  // namespace tessaro::launcher::gateway
namespace tessaro::launcher::storage {
class s3client;
}  // namespace tessaro::launcher::storage

namespace tessaro::launcher::cloud {

// Not every file name reached its URL.
extern const Error ErrWriteLogFile;  // "write log file error"

// Attempts per file, and the step of the waits between them.
inline constexpr int kLogUploadAttempts = 10;
inline constexpr Duration kLogUploadRetryStep = std::chrono::seconds(3);

class LogCloudStorage {
 public:
  virtual ~LogCloudStorage() = default;
  // files: file name to content. Success only when every name was uploaded
  // (a URL issued for a name that is no file is logged and not used); a
  // failure of the URL request is returned as it is, with nothing sent.
  virtual Error UploadLogs(const Ctx& ctx, std::string_view day, const std::map<std::string, std::string>& files) = 0;
};

// clock null: the system clock.
std::shared_ptr<LogCloudStorage> NewLogCloudStorage(std::shared_ptr<gateway::Gateway> gateway,
                                                    std::shared_ptr<storage::s3client> s3,
                                                    std::shared_ptr<Clock> clock = nullptr);

}  // namespace tessaro::launcher::cloud

// The engine's construction and the pieces both directions share: the
// transfer runs, the pass-through data step, the workspace key, the
// translation of adapter failures and the status pushes.
#include "launcher/internal/browser/storage/sync/engine.h"

#include <algorithm>
#include <utility>

#include "common/format.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/log/log.h"

namespace tessaro::launcher::sync {

namespace {

class encryptionImpl final : public encryption {
 public:
  Result<std::string> decrypt(std::string data, std::string_view) override { return data; }
  Result<std::string> encrypt(std::string data, std::string_view) override { return data; }
};

}  // namespace

std::shared_ptr<encryption> newEncryption() {
  static const auto step = std::make_shared<encryptionImpl>();
  return step;
}

Error adapterDataError(std::string_view operation, const Error& err) {
  if (Is(err, ErrAdapterNotRunning) || Is(err, ErrProfileAlreadyRunning)) return Errorf("%s: %w", operation, err);
  return Errorf("%w: %s: %s", ErrSyncProfile, operation, err.Text());
}

transferRun::transferRun(const Ctx& lifetime, int concurrency, std::string name)
    : slots_(std::max(concurrency, 1)), tasks_(std::move(name), lifetime) {}

Error transferRun::Go(std::function<void()> task) {
  return tasks_.Go([task = std::move(task)](const Ctx&) { task(); });
}

Result<common::Semaphore::Permit> transferRun::Slot() { return slots_.Acquire(tasks_.Context()); }

void transferRun::Wait() { tasks_.Wait(); }

profileCloudStorage::profileCloudStorage(EngineParts parts, EngineOptions options)
    : browserProcess_(std::move(parts.browserProcess)),
      profileStatus_(std::move(parts.profileStatus)),
      localStorage_(std::move(parts.localStorage)),
      s3_(parts.s3 ? std::move(parts.s3) : storage::NewS3Client()),
      gateway_(storage::NewGatewayAdapter(parts.gateway)),
      encryption_(newEncryption()),
      diff_(newDiff(browserProcess_, localStorage_, parts.pds, parts.gateway)),
      pds_(std::move(parts.pds)),
      pusher_(std::move(parts.pusher)),
      settings_(options.settings),
      clock_(options.clock ? std::move(options.clock) : SystemClock()),
      lifetime_(std::move(options.lifetime)) {}

std::shared_ptr<profileCloudStorage> newProfileCloudStorage(EngineParts parts, EngineOptions options) {
  return std::make_shared<profileCloudStorage>(std::move(parts), std::move(options));
}

common::RetryPolicy profileCloudStorage::transferPolicy(std::function<bool(const Error&)> retryable) const {
  return common::RetryPolicy{.attempts = kTransferAttempts,
                             .delay = common::RetryPolicy::Linear(kTransferWaitStep),
                             .retryable = std::move(retryable),
                             .clock = clock_};
}

std::unique_ptr<transferRun> profileCloudStorage::newTransferRun(std::string name) const {
  return std::make_unique<transferRun>(lifetime_, settings_.transferConcurrency, std::move(name));
}

Result<gateway::WorkspaceKey> profileCloudStorage::getWorkspaceKey(const Ctx& ctx, std::string_view workspaceID) {
  auto key = gateway_->GetWorkspaceKey(ctx, workspaceID);
  if (!key) return Fail(key.error());
  if (!*key) return Fail(Errorf("%w: no key", ErrUnsupportedEncryptionMethod));
  if ((*key)->KeyType != kServerGeneratedKey) {
    return Fail(Errorf("%w: key type %q", ErrUnsupportedEncryptionMethod, (*key)->KeyType));
  }
  return **key;
}

void profileCloudStorage::pushChanges() {
  if (!pusher_) return;
  pusher_->Send([this] {
    return status::ProfileChangeSet(*profileStatus_,
                                    [this](const std::string& id) { return browserProcess_->IsQuickProfile(id); });
  });
}

}  // namespace tessaro::launcher::sync

// The engine's construction and the pieces both directions share: the
// transfer runs, the pass-through data step, the workspace key, the
// translation of adapter failures and the status pushes.
#include "launcher/internal/browser/storage/sync/engine.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/format.h"
#include "common/sync/task_group.h"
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

// A job's place in the run: its attempts so far and, once set aside, the
// time of its next attempt.
struct transferRun::State {
  struct pending {
    size_t job = 0;
    int attempts = 0;
    Time due{};
  };

  State(const Ctx& lifetime, int workers, std::shared_ptr<Clock> c, std::string name)
      : workers(std::max(workers, 1)), clock(std::move(c)), tasks(std::move(name), lifetime) {}

  // The next job for a free worker: one not yet tried, else the one set
  // aside that is due first; none when nothing is left.
  std::optional<pending> next() {
    std::lock_guard lock(mu);
    if (fresh < jobs.size()) return pending{.job = fresh++};
    if (waiting.empty()) return std::nullopt;
    auto first = waiting.begin();
    pending p = first->second;
    waiting.erase(first);
    return p;
  }

  // A worker: jobs until none is left or the Ctx ends.
  void work() {
    const Ctx& ctx = tasks.Context();
    while (auto p = next()) {
      if (p->attempts > 0 && clock->Now() < p->due && clock->SleepUntil(ctx, p->due)) return;
      if (ctx.Done()) return;
      auto wait = jobs[p->job](ctx, ++p->attempts);
      std::lock_guard lock(mu);
      if (!wait) {
        ++over;
        continue;
      }
      p->due = clock->Now().Add(*wait);
      waiting.emplace(std::pair{p->due, seq++}, *p);
    }
  }

  const int workers;
  const std::shared_ptr<Clock> clock;
  common::TaskGroup tasks;
  std::vector<Job> jobs;  // filled before Run
  std::mutex mu;
  size_t fresh = 0;  // jobs[fresh...] are not tried yet
  size_t over = 0;   // jobs done or given up
  // Jobs set aside, by due time, then in the order they were set aside.
  std::map<std::pair<Time, uint64_t>, pending> waiting;
  uint64_t seq = 0;
};

transferRun::transferRun(const Ctx& lifetime, int workers, std::shared_ptr<Clock> clock, std::string name)
    : st_(std::make_unique<State>(lifetime, workers, std::move(clock), std::move(name))) {}

transferRun::~transferRun() { st_->tasks.Stop(); }

const Ctx& transferRun::Context() const { return st_->tasks.Context(); }

void transferRun::Add(Job job) { st_->jobs.push_back(std::move(job)); }

Error transferRun::Run() {
  State& st = *st_;
  // The calling thread is one of the workers; a worker that cannot be
  // started leaves its share to the others.
  const size_t threads = std::min<size_t>(static_cast<size_t>(st.workers), st.jobs.size());
  for (size_t i = 1; i < threads; ++i) {
    if (Error err = st.tasks.Go([&st](const Ctx&) { st.work(); })) {
      log::Log().Warnf("transfer worker not started, %d of %d run: %v", i, threads, err);
      break;
    }
  }
  st.work();
  st.tasks.Wait();
  std::lock_guard lock(st.mu);
  if (st.over == st.jobs.size()) return {};
  Error ended = Context().Err();
  return ended ? ended : Errorf("%d of %d transfers not over", st.jobs.size() - st.over, st.jobs.size());
}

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

common::RetryPolicy profileCloudStorage::transferPolicy() const {
  return common::RetryPolicy{
      .attempts = kTransferAttempts, .delay = common::RetryPolicy::Linear(kTransferWaitStep), .clock = clock_};
}

std::unique_ptr<transferRun> profileCloudStorage::newTransferRun(std::string name) const {
  return std::make_unique<transferRun>(lifetime_, settings_.transferConcurrency, clock_, std::move(name));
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

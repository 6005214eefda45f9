#include "launcher/internal/scriptrunner/executor/executor.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>

#include "common/sync/concurrent_map.h"
#include "common/sync/task_group.h"
#include "launcher/internal/log/log.h"

namespace tessaro::launcher::executor {

const Error ErrScriptNotFound = NewError("script not found");
const Error ErrScriptNotStarted = NewError("script not started");

namespace {

struct script {
  std::string profileID;
  int port = 0;
  std::string state;
  std::string message;
  // The child, once started; the only way a signal reaches it.
  std::shared_ptr<common::Process> process;
  bool closeOnExit = false;
  // Which run made the record: only that run writes it again.
  uint64_t generation = 0;
};

// The last bytes of a child's output, up to a limit, starting at a line
// where it can: the lines that fall out of it go to spill, in order, without
// their line feed (the start of a line longer than the limit goes in part).
// Fed and read on one thread at a time.
class outputTail {
 public:
  outputTail(size_t limit, std::function<void(std::string_view)> spill) : limit_(limit), spill_(std::move(spill)) {}

  void Append(std::string_view chunk) {
    buf_.append(chunk);
    while (buf_.size() - start_ > limit_) {
      const size_t nl = buf_.find('\n', start_);
      const size_t cut = nl == std::string::npos ? buf_.size() - limit_ : nl + 1;
      std::string_view piece(buf_.data() + start_, cut - start_);
      if (piece.ends_with('\n')) piece.remove_suffix(1);
      spill_(piece);
      spilled_ += cut - start_;
      start_ = cut;
    }
    // Shift now and then rather than at every line.
    if (start_ > limit_) {
      buf_.erase(0, start_);
      start_ = 0;
    }
  }
  std::string Kept() const { return buf_.substr(start_); }
  uint64_t Spilled() const { return spilled_; }

 private:
  const size_t limit_;
  const std::function<void(std::string_view)> spill_;
  std::string buf_;
  size_t start_ = 0;
  uint64_t spilled_ = 0;
};

// The end line's note on the output logged before it.
std::string SpilledNote(uint64_t spilled) {
  if (spilled == 0) return "";
  return "\n(" + std::to_string(spilled) + " bytes of earlier output logged above)";
}

class ExecutorImpl final : public Executor {
 public:
  ExecutorImpl() : tasks_("script") {}
  ~ExecutorImpl() override { Shutdown(); }

  void Run(const common::Command& cmd, const std::string& profileID, int port, bool closeOnExit) override {
    uint64_t gen = putFresh(profileID, port, closeOnExit);
    runChild(tasks_.Context(), cmd, profileID, gen);
  }

  Error Go(const common::Command& cmd, const std::string& profileID, int port, bool closeOnExit) override {
    std::lock_guard lock(goMu_);  // no Go slips between a stopped group and its record
    if (stopped_) return common::ErrTaskGroupStopped;
    uint64_t gen = putFresh(profileID, port, closeOnExit);
    Error err =
        tasks_.Go("script-wait", [this, cmd, profileID, gen](const Ctx& ctx) { runChild(ctx, cmd, profileID, gen); });
    if (err) dropOwn(profileID, gen);
    return err;
  }

  std::optional<std::string> ScriptState(const std::string& profileID) override {
    auto rec = scripts_.Load(profileID);
    if (!rec) return std::nullopt;
    return rec->state;
  }

  bool ShouldStop(const std::string& profileID) override {
    auto rec = scripts_.Load(profileID);
    return rec && rec->closeOnExit;
  }

  void DetachBrowser(const std::string& profileID) override {
    scripts_.Compute(profileID, [](std::optional<script>& slot) {
      if (slot) slot->closeOnExit = false;
    });
  }

  Result<void> Clean(const std::string& profileID) override {
    if (!scripts_.Delete(profileID)) return Fail(ErrScriptNotFound);
    return {};
  }

  Error Stop(const std::string& profileID) override {
    // One atomic step: the record signalled is the record removed, never a
    // newer one put meanwhile.
    return scripts_.Compute(profileID, [](std::optional<script>& slot) -> Error {
      if (!slot) return ErrScriptNotFound;
      Error err;
      if (!slot->process) {
        err = Errorf("failed to find the process: %w", ErrScriptNotStarted);
      } else if (Error sent = slot->process->Signal(SIGTERM)) {
        err = Is(sent, common::ErrProcessDone) ? Errorf("failed to find the process: %w", sent)
                                               : Errorf("failed to send the signal to the process: %w", sent);
      }
      if (err) return Errorf("failed to stop the script: %w", err);
      slot.reset();
      return {};
    });
  }

  void Shutdown() override {
    {
      std::lock_guard lock(goMu_);
      stopped_ = true;
    }
    tasks_.Stop();
  }

 private:
  uint64_t putFresh(const std::string& profileID, int port, bool closeOnExit) {
    uint64_t gen = nextGen_.fetch_add(1) + 1;
    scripts_.Store(profileID, script{profileID, port, kStateRunning, "", nullptr, closeOnExit, gen});
    return gen;
  }

  // Changes the record only while it is still the one run gen made.
  template <class F>
  void updateOwn(const std::string& profileID, uint64_t gen, F&& change) {
    scripts_.Compute(profileID, [&](std::optional<script>& slot) {
      if (slot && slot->generation == gen) change(*slot);
    });
  }

  void dropOwn(const std::string& profileID, uint64_t gen) {
    scripts_.Compute(profileID, [&](std::optional<script>& slot) {
      if (slot && slot->generation == gen) slot.reset();
    });
  }

  void runChild(const Ctx& ctx, common::Command cmd, const std::string& profileID, uint64_t gen) {
    // The end line holds the last 1 MiB; what comes before it is logged as
    // it leaves, at info level, so that the whole output reaches the log.
    auto tail = std::make_shared<outputTail>(kOutputLimit, [profileID](std::string_view line) {
      log::Log().Infof("script for profile %s output: %s", profileID, line);
    });
    cmd.output = common::OutputMode::kCombined;
    cmd.captureLimit = 0;
    cmd.onLine = nullptr;
    cmd.onChunk = [tail](common::OutputStream, std::string_view chunk) { tail->Append(chunk); };
    auto started = common::Process::Start(cmd);
    if (!started) {
      updateOwn(profileID, gen, [](script& s) {
        s.state = kStateFailed;
        s.process = nullptr;
      });
      return;
    }
    std::shared_ptr<common::Process> proc = *started;
    updateOwn(profileID, gen, [&](script& s) { s.process = proc; });

    auto status = proc->Wait(ctx);
    // Wait has joined the reader: the tail is ours alone now.
    std::string output = tail->Kept() + SpilledNote(tail->Spilled());
    if (status && status->Signaled() && status->signal == SIGTERM) {
      log::Log().Infof("script for profile %s was terminated by user. Output:\n%s", profileID, output);
      return;
    }
    if (!status || !status->Success()) {
      Error why = status ? status->Err() : status.error();
      updateOwn(profileID, gen, [](script& s) { s.state = kStateFailed; });
      log::Log().Errorf("script execution failed for profile %s, error: %v\nOutput:\n%s", profileID, why, output);
      return;
    }
    updateOwn(profileID, gen, [](script& s) { s.state = kStateFinished; });
    log::Log().Infof("script for profile %s finished successfully. Output:\n%s", profileID, output);
  }

  static constexpr size_t kOutputLimit = 1 << 20;

  common::ConcurrentMap<std::string, script> scripts_;
  std::atomic<uint64_t> nextGen_{0};
  std::mutex goMu_;
  bool stopped_ = false;
  common::TaskGroup tasks_;
};

}  // namespace

std::shared_ptr<Executor> New() { return std::make_shared<ExecutorImpl>(); }

}  // namespace tessaro::launcher::executor

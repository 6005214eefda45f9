// The runner's lifetime: a Ctx that ends when SIGINT or SIGTERM arrives on
// the given channel, and never otherwise (other signals on it are let go).
//
//   auto [signals, stop] = platform->ObserveShutdownSignals();
//   RunnerContext lifetime(signals);
//   auto runner = NewRunner({..., .runnerCtx = lifetime.Get(), ...});
//
// One task watches the channel until Settle or the destructor; the Ctx it
// gave out stays valid (and as it is) after that. The signal hub offers a
// signal to observers before the channel that takes it, so whoever acts
// on a taken SIGTERM can Settle first and find the lifetime ended.
#pragma once

#include <memory>

#include "common/ctx.h"
#include "common/sync/task_group.h"

namespace tessaro::launcher::platform {
class SignalChannel;
}  // namespace tessaro::launcher::platform

namespace tessaro::launcher::mobile {

class RunnerContext {
 public:
  explicit RunnerContext(std::shared_ptr<platform::SignalChannel> signals);
  RunnerContext(const RunnerContext&) = delete;
  RunnerContext& operator=(const RunnerContext&) = delete;
  ~RunnerContext();

  const Ctx& Get() const { return ctx_; }

  // Ends the watch: once it returns, every SIGINT or SIGTERM the channel
  // got before has ended the lifetime, and no later signal does. Called
  // before the lifetime is read at shut-down; the destructor calls it.
  void Settle();

 private:
  std::shared_ptr<platform::SignalChannel> signals_;
  Ctx ctx_;
  CancelFunc cancel_;
  common::TaskGroup watcher_{"phone-lifetime"};
};

}  // namespace tessaro::launcher::mobile

#include "launcher/internal/mobile/runner_context.h"

#include <csignal>

#include "common/format.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/platform/platform.h"

namespace tessaro::launcher::mobile {

RunnerContext::RunnerContext(std::shared_ptr<platform::SignalChannel> signals) {
  std::tie(ctx_, cancel_) = WithCancel(Background());
  Error err = watcher_.Go([signals = std::move(signals), cancel = cancel_](const Ctx& ctx) {
    while (auto sig = signals->Receive(ctx)) {
      if (*sig == SIGINT || *sig == SIGTERM) {
        cancel();
        return;
      }
    }
  });
  if (err) log::Log().Warnf("phone runner lifetime not watched: %v", err);
}

RunnerContext::~RunnerContext() { watcher_.Stop(); }

}  // namespace tessaro::launcher::mobile

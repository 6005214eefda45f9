#include "launcher/internal/mobile/runner_context.h"

#include <csignal>

#include "common/format.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/platform/platform.h"

namespace tessaro::launcher::mobile {

namespace {

bool Ends(int sig) { return sig == SIGINT || sig == SIGTERM; }

}  // namespace

RunnerContext::RunnerContext(std::shared_ptr<platform::SignalChannel> signals) : signals_(std::move(signals)) {
  std::tie(ctx_, cancel_) = WithCancel(Background());
  Error err = watcher_.Go([signals = signals_, cancel = cancel_](const Ctx& ctx) {
    while (auto sig = signals->Receive(ctx)) {
      if (Ends(*sig)) {
        cancel();
        return;
      }
    }
  });
  if (err) log::Log().Warnf("phone runner lifetime not watched: %v", err);
}

RunnerContext::~RunnerContext() { Settle(); }

void RunnerContext::Settle() {
  // The joined watcher has weighed every signal it took; one still waiting
  // in the channel is weighed here.
  watcher_.Stop();
  if (auto sig = signals_->TryReceive(); sig && Ends(*sig)) cancel_();
}

}  // namespace tessaro::launcher::mobile

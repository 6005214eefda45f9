// The process's termination signals as a channel: what a headless program
// waits on before it shuts down.
//
//   auto [signals, stop] = platform->CreateShutdownChannel();
//   if (auto sig = signals->Receive(ctx)) log.Infof("got %s", strsignal(*sig));
//   stop();
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/ctx.h"
#include "common/logger.h"

namespace tessaro::launcher::platform {

// A channel of signal numbers with room for one: a signal that arrives
// while one is waiting is dropped. Closing wakes every receiver.
class SignalChannel {
 public:
  // Waits for a signal; empty once the channel is closed and drained, or
  // when ctx ends first.
  std::optional<int> Receive(const Ctx& ctx);
  // A waiting signal, without waiting.
  std::optional<int> TryReceive();
  bool Closed() const;

  // Puts sig in the channel unless it is full or closed; true when it did.
  bool Offer(int sig);
  void Close();

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<int> slot_;
  bool closed_ = false;
};

using StopFunc = std::function<void()>;

class Platform {
 public:
  virtual ~Platform() = default;
  // A channel subscribed to SIGINT, SIGTERM, SIGHUP and SIGQUIT, and the
  // function that ends the delivery and then closes the channel (calling it
  // again does nothing). While any such channel is subscribed these signals
  // no longer end the process.
  virtual std::pair<std::shared_ptr<SignalChannel>, StopFunc> CreateShutdownChannel() = 0;
  // A channel that hears the same signals while a shutdown channel is
  // subscribed, without taking them itself: alone it hears nothing, and
  // the signals keep their own effect. Each signal is offered to it before
  // any taking channel hears it. Its function ends the delivery and closes
  // it.
  virtual std::pair<std::shared_ptr<SignalChannel>, StopFunc> ObserveShutdownSignals() = 0;
};

// logger may be null.
std::shared_ptr<Platform> New(std::shared_ptr<common::Logger> logger);

}  // namespace tessaro::launcher::platform

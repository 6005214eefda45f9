#include "launcher/internal/platform/platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <string_view>
#include <thread>
#include <vector>

#include "common/sync/thread_name.h"

namespace tessaro::launcher::platform {

// ---- SignalChannel ---------------------------------------------------------

std::optional<int> SignalChannel::Receive(const Ctx& ctx) {
  CancelRegistration reg = ctx.OnCancel([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  const auto deadline = ctx.Deadline();
  std::unique_lock lock(mu_);
  for (;;) {
    if (slot_) {
      int sig = *slot_;
      slot_.reset();
      return sig;
    }
    if (closed_ || ctx.Done()) return std::nullopt;
    if (deadline) {
      if (cv_.wait_until(lock, *deadline) == std::cv_status::timeout && !slot_) return std::nullopt;
    } else {
      cv_.wait(lock);
    }
  }
}

std::optional<int> SignalChannel::TryReceive() {
  std::lock_guard lock(mu_);
  std::optional<int> out = slot_;
  slot_.reset();
  return out;
}

bool SignalChannel::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

bool SignalChannel::Offer(int sig) {
  std::lock_guard lock(mu_);
  if (closed_ || slot_) return false;
  slot_ = sig;
  cv_.notify_all();
  return true;
}

void SignalChannel::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

namespace {

constexpr std::array<int, 4> kShutdownSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The write end of the self-pipe; the handler only writes one byte to it.
std::atomic<int> gPipeWrite{-1};
static_assert(std::atomic<int>::is_always_lock_free);

std::string_view signalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "terminated";
    case SIGHUP:
      return "hangup";
    case SIGQUIT:
      return "quit";
  }
  return "unknown signal";
}

extern "C" void onShutdownSignal(int sig) {
  const int saved = errno;
  const int fd = gPipeWrite.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(fd, &b, 1);  // a full pipe drops the signal
  }
  errno = saved;
}

// The process-wide subscription: handlers are installed while at least one
// channel takes the signals, and one thread moves signals from the pipe to
// every channel, observers included.
class SignalHub {
 public:
  static SignalHub& Get() {
    static auto* hub = new SignalHub();  // outlives every static user
    return *hub;
  }

  // An observer hears the signals only while some channel takes them.
  void Subscribe(std::shared_ptr<SignalChannel> ch, std::shared_ptr<common::Logger> logger, bool observer = false) {
    std::lock_guard lock(mu_);
    if (!observer && !thread_.joinable()) Start();
    subs_.push_back({std::move(ch), std::move(logger), observer});
  }

  void Unsubscribe(const SignalChannel* ch) {
    std::thread done;
    {
      std::lock_guard lock(mu_);
      auto it = std::find_if(subs_.begin(), subs_.end(), [&](const Sub& s) { return s.ch.get() == ch; });
      if (it == subs_.end()) return;
      subs_.erase(it);
      const bool taken = std::any_of(subs_.begin(), subs_.end(), [](const Sub& s) { return !s.observer; });
      if (taken || !thread_.joinable()) return;
      for (size_t i = 0; i < kShutdownSignals.size(); ++i) ::sigaction(kShutdownSignals[i], &previous_[i], nullptr);
      const unsigned char stop = 0;
      [[maybe_unused]] ssize_t n = ::write(pipe_[1], &stop, 1);
      done = std::move(thread_);
    }
    if (done.joinable()) done.join();
  }

 private:
  struct Sub {
    std::shared_ptr<SignalChannel> ch;
    std::shared_ptr<common::Logger> logger;
    bool observer = false;
  };

  SignalHub() {
    // The pipe lives as long as the process: a handler running on another
    // thread may still hold its descriptor.
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) == 0) gPipeWrite.store(pipe_[1]);
  }

  // Called with mu_ held, for the first channel that takes the signals. Without a pipe the
  // signals keep their earlier handling and no channel hears them.
  void Start() {
    if (pipe_[0] < 0) return;
    unsigned char buf[64];
    while (::read(pipe_[0], buf, sizeof buf) > 0) {  // bytes of signals that came after the last stop
    }
    struct sigaction sa {};
    sa.sa_handler = onShutdownSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kShutdownSignals.size(); ++i) ::sigaction(kShutdownSignals[i], &sa, &previous_[i]);
    thread_ = std::thread([this] { Dispatch(); });
  }

  void Dispatch() {
    common::SetThreadName("signals");
    for (;;) {
      pollfd p{pipe_[0], POLLIN, 0};
      if (::poll(&p, 1, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      unsigned char buf[64];
      ssize_t n = ::read(pipe_[0], buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == 0) return;
        Deliver(buf[i]);
      }
    }
  }

  // Observers first: a channel that takes the signal finds it already
  // offered to every observer.
  void Deliver(int sig) {
    std::vector<Sub> subs;
    {
      std::lock_guard lock(mu_);
      subs = subs_;
    }
    std::stable_partition(subs.begin(), subs.end(), [](const Sub& s) { return s.observer; });
    for (const Sub& s : subs) {
      const bool taken = s.ch->Offer(sig);
      if (s.logger) {
        if (taken) {
          s.logger->Infof("received signal: %s", signalName(sig));
        } else {
          s.logger->Warnf("signal %s dropped: a signal is already waiting", signalName(sig));
        }
      }
    }
  }

  std::mutex mu_;
  std::vector<Sub> subs_;
  std::thread thread_;
  int pipe_[2] = {-1, -1};
  std::array<struct sigaction, kShutdownSignals.size()> previous_{};
};

class platformImpl final : public Platform {
 public:
  explicit platformImpl(std::shared_ptr<common::Logger> logger) : logger_(std::move(logger)) {}

  std::pair<std::shared_ptr<SignalChannel>, StopFunc> CreateShutdownChannel() override { return subscribe(false); }
  std::pair<std::shared_ptr<SignalChannel>, StopFunc> ObserveShutdownSignals() override { return subscribe(true); }

 private:
  std::pair<std::shared_ptr<SignalChannel>, StopFunc> subscribe(bool observer) {
    auto ch = std::make_shared<SignalChannel>();
    // An observer logs nothing: the taking channel's logger does.
    SignalHub::Get().Subscribe(ch, observer ? nullptr : logger_, observer);
    auto once = std::make_shared<std::once_flag>();
    StopFunc stop = [ch, once] {
      std::call_once(*once, [&] {
        SignalHub::Get().Unsubscribe(ch.get());
        ch->Close();
      });
    };
    return {ch, std::move(stop)};
  }

  std::shared_ptr<common::Logger> logger_;
};

}  // namespace

std::shared_ptr<Platform> New(std::shared_ptr<common::Logger> logger) {
  return std::make_shared<platformImpl>(std::move(logger));
}

}  // namespace tessaro::launcher::platform

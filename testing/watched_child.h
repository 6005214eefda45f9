// A child program whose output lines are kept and can be waited for, and a
// check whether a loopback port is free. For tests and benchmarks that run
// the real programs.
//
//   WatchedChild cloud(common::Command{.path = FAKE_CLOUD_PROGRAM});
//   if (cloud.WaitForAny({"ready\n", "cannot listen"}) != "ready\n") ...
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/ctx.h"
#include "common/fd.h"
#include "common/process/process.h"

namespace tessaro::testing {

class WatchedChild {
 public:
  explicit WatchedChild(common::Command cmd, Duration patience = std::chrono::seconds(60)) : patience_(patience) {
    cmd.onLine = [this](common::OutputStream, std::string_view line) {
      std::lock_guard lock(mu_);
      out_ += std::string(line) + "\n";
      cv_.notify_all();
    };
    auto p = common::Process::Start(cmd);
    if (p) proc_ = *p;
  }
  WatchedChild(const WatchedChild&) = delete;
  WatchedChild& operator=(const WatchedChild&) = delete;
  // Ends the child (SIGTERM, then SIGKILL after the process's grace).
  ~WatchedChild() {
    if (proc_) proc_->Terminate();
  }

  bool Started() const { return proc_ != nullptr; }
  int Pid() const { return proc_ ? proc_->Pid() : 0; }
  bool WaitFor(const std::string& text) { return !WaitForAny({text}).empty(); }
  // The first of texts that the output holds, or "" after the patience.
  std::string WaitForAny(const std::vector<std::string>& texts) {
    std::unique_lock lock(mu_);
    std::string found;
    cv_.wait_for(lock, patience_, [&] {
      for (const auto& t : texts) {
        if (out_.find(t) != std::string::npos) {
          found = t;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::string Output() {
    std::lock_guard lock(mu_);
    return out_;
  }
  Error Signal(int sig) { return proc_->Signal(sig); }
  Result<common::ExitStatus> Wait() { return proc_->Wait(WithTimeout(Background(), patience_).first); }

 private:
  Duration patience_;
  std::shared_ptr<common::Process> proc_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
};

// How long a caller waits for a fixed port to come free: another program's
// client socket may hold it as its ephemeral port, and does for a minute in
// TIME_WAIT after it closed.
inline constexpr std::chrono::seconds kFixedPortPatience{75};

// Whether 127.0.0.1:port can be bound right now.
inline bool LoopbackPortFree(uint16_t port) {
  common::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int one = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

}  // namespace tessaro::testing

// A child process with its output pipes, reaped by its own waiter thread.
// Signals reach it only while it is alive and not yet reaped, so its pid is
// never reused under us.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/time.h"

namespace tessaro::adapter::plugin {

struct ChildSpec {
  std::string path;               // absolute path of the executable
  std::vector<std::string> argv;  // argv[0] first
  std::vector<std::string> env;   // the whole environment, "K=V"
  std::string dir;                // working folder; empty keeps ours
  bool newProcessGroup = false;   // the child leads a group of its own
  // Where the child's standard output and error go.
  enum class Output { Pipe, Inherit, Discard } output = Output::Pipe;
  // Runs on the waiter thread once the child has been reaped.
  std::function<void()> onExit;
};

class Child {
 public:
  // Starts the child with standard input from /dev/null and standard output
  // and error as the spec says (pipes by default).
  static Result<std::unique_ptr<Child>> Spawn(const ChildSpec& spec);
  ~Child();  // a child still running is killed and reaped

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int Pid() const;
  // The read ends of the child's standard output and error; -1 once taken.
  int TakeStdout();
  int TakeStderr();

  bool Exited() const;
  // Waits up to limit; true when the child has exited.
  bool WaitFor(Duration limit) const;
  // "exit status N" or "signal: killed"; empty while running.
  std::string ExitText() const;
  // Sends sig when the child is still known and alive; true when sent.
  bool Signal(int sig);

 private:
  struct State;
  explicit Child(std::shared_ptr<State> st);
  std::shared_ptr<State> st_;
};

}  // namespace tessaro::adapter::plugin

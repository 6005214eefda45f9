// Child processes: argv without a shell, an environment built from ours,
// standard input from bytes or the null device, output captured (the last
// 1 MiB kept) and/or handed out line by line, waits that honour a Ctx, and
// signals that only ever reach a child we started and have not reaped.
//
//   Command cmd{.path = runner, .args = {"--script-stdin", "-p", port}};
//   cmd.stdinData = script;
//   cmd.unsetEnvPrefixes = {"QVX_"};
//   Result<RunResult> r = RunProcess(ctx, cmd);     // start and wait
//
//   auto proc = Process::Start(cmd);                 // or start and keep a handle
//   (*proc)->Signal(SIGTERM);                        // from any thread
//   Result<ExitStatus> st = (*proc)->Wait(ctx);      // later, on the waiting task
//
// A Process owns its child: dropping the last handle of a child still
// running kills it (SIGKILL, its group too when it has one) and reaps it,
// unless it was released. Each child has one reader thread, joined before
// Wait returns.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ctx.h"
#include "common/error.h"
#include "common/fdlimit.h"
#include "common/oserror.h"  // ErrnoError, the failures of Start
#include "common/time.h"

namespace tessaro::common {

// A signal asked for a child that has already ended.
extern const Error ErrProcessDone;  // "process already finished"
// Wait, or a signal, after Release.
extern const Error ErrProcessReleased;  // "process released"

enum class OutputMode {
  kCombined,  // standard output and error into one pipe, in the order written
  kSeparate,  // each into its own pipe
  kDiscard,   // both to the null device
  kInherit,   // both to ours
};

enum class OutputStream { kStdout, kStderr };  // kStdout also for combined output

struct Command {
  // The executable; looked up in our PATH when it holds no slash.
  std::string path{};
  // The arguments after argv[0].
  std::vector<std::string> args{};
  // argv[0]; path when empty.
  std::string argv0{};
  // Working folder; ours when empty.
  std::string dir{};

  // The environment: ours (unless inheritEnv is false), without the names in
  // unsetEnv and those starting with one of unsetEnvPrefixes, then env in
  // order. A variable of env replaces one of ours and is never doubled.
  bool inheritEnv = true;
  std::vector<std::string> unsetEnv{};
  std::vector<std::string> unsetEnvPrefixes{};
  std::vector<std::pair<std::string, std::string>> env{};

  // Standard input: these bytes through a pipe, then end of input; the null
  // device when empty (a reader sees the same end of input at once).
  std::string stdinData{};

  OutputMode output = OutputMode::kCombined;
  // How many of the last bytes of each captured stream are kept in memory.
  size_t captureLimit = 1 << 20;
  // Called on the reader thread with each line (without its line feed), and
  // with an unterminated rest at the end; a line longer than maxLine is
  // handed out in pieces. Every line reaches it, whatever captureLimit keeps.
  std::function<void(OutputStream, std::string_view line)> onLine{};
  size_t maxLine = 1 << 20;
  // Called on the reader thread with each chunk as read.
  std::function<void(OutputStream, std::string_view chunk)> onChunk{};

  // Starts the child as the leader of a new process group, so that the
  // whole tree it starts can be signalled (SignalGroup, and on cancellation).
  bool newProcessGroup = false;
  // With newProcessGroup: once the child has ended, what is left of its
  // group gets SIGKILL just before the child is reaped (while its id still
  // names the group), so no process of the tree outlives it.
  bool killGroupOnExit = false;

  // Starts the child with SIGPIPE ignored, so that a write to output nobody
  // reads any more (after Release, or after we have ended) fails with EPIPE
  // instead of ending it.
  bool ignoreSigpipe = false;

  // The child's descriptor limit (RLIMIT_NOFILE). Unset: the soft limit
  // this process was given, before RaiseDescriptorLimit, under the hard one
  // in force, so that a raised limit never reaches a child.
  std::optional<DescriptorLimits> descriptorLimit{};

  // When the Ctx of Wait ends: cancelSignal, then SIGKILL after killGrace.
  int cancelSignal = SIGTERM;
  Duration killGrace = std::chrono::seconds(5);
  // After the child has ended, how long output is still read from pipes
  // that a process it left behind keeps open.
  Duration outputGrace = std::chrono::seconds(2);
};

// How a child ended: an exit code or a signal.
struct ExitStatus {
  int code = -1;   // the exit code, when it exited
  int signal = 0;  // the signal that ended it, or 0
  bool coreDumped = false;

  bool Exited() const { return signal == 0; }
  bool Signaled() const { return signal != 0; }
  bool Success() const { return signal == 0 && code == 0; }
  // "exit status 1", "signal: terminated", "signal: killed (core dumped)".
  std::string String() const;
  // Empty on success, else an ExitError.
  Error Err() const;

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// A child that did not end with status 0.
class ExitError final : public ErrorBase {
 public:
  explicit ExitError(ExitStatus s) : status(s) {}
  std::string Text() const override { return status.String(); }
  std::string TypeName() const override { return "*exec.ExitError"; }
  ExitStatus status;
};

class Process {
 public:
  // Starts the child; fails when it cannot be started (a missing or
  // non-executable file among them), with nothing left running.
  static Result<std::shared_ptr<Process>> Start(const Command& cmd);

  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  int Pid() const;

  // Waits for the child to end and for its output to be read, then reaps
  // it. When ctx ends first, the child is ended (cancelSignal, SIGKILL after
  // killGrace; to its group when it has one) and reaped, and the result is
  // an error that wraps ctx's error; Status() then tells how it ended. A
  // second Wait answers the same.
  Result<ExitStatus> Wait(const Ctx& ctx);

  // True once the child has ended (reaped or not).
  bool Exited() const;
  std::optional<ExitStatus> Status() const;

  // Sends sig to the child; ErrProcessDone once it has ended.
  Error Signal(int sig);
  // Sends sig to the child's process group (newProcessGroup only) while the
  // child is not reaped, which keeps the group's id from being reused.
  Error SignalGroup(int sig);
  // Ends the child as a cancelled Wait does (cancelSignal, then SIGKILL
  // after killGrace) and returns once it has ended; a later Wait answers
  // its status.
  void Terminate();
  // Gives the child up while it runs, for it to outlive us: its output is
  // no longer read (our ends of its pipes are closed), Wait returns
  // ErrProcessReleased at once (one in progress too), no signal reaches it
  // any more and dropping the handle leaves it running. False, and nothing
  // changed, when it has ended or is being ended. Not from the output
  // callbacks.
  bool Release();

  // The captured output: combined output or standard output, and standard
  // error when kept apart; the last captureLimit bytes of each.
  std::string Output() const;
  std::string Stderr() const;
  // Bytes of captured output no longer held because of captureLimit.
  uint64_t OutputDropped() const;

  struct State;

 private:
  explicit Process(std::shared_ptr<State> st) : st_(std::move(st)) {}
  std::shared_ptr<State> st_;
};

struct RunResult {
  ExitStatus status;
  std::string output;  // combined output, or standard output when apart
  std::string errors;  // standard error when apart
};

// Starts the child and waits for it. A child that ran and ended is a
// success whatever its status; failing to start it or ctx ending are errors.
Result<RunResult> RunProcess(const Ctx& ctx, const Command& cmd);

}  // namespace tessaro::common

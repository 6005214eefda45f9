// The script executor: starts and waits for each script-runner child and
// keeps one script record per profile (state, process, port, close-on-exit
// flag). One object serves the script runner, the browser supervisor (which
// stops a profile whose script finished and then cleans the record) and the
// status registry (which shows the state).
//
//   auto ex = executor::New();
//   ex->Go(cmd, profileID, port, closeOnExit);   // record now, child on a task of ex
//   ex->ScriptState(profileID);                  // "running", "failed" or "finished"
//   ex->Stop(profileID);                         // SIGTERM to that child, record gone
//   ex->Shutdown();                              // ends running children, joins the tasks
//
// A record is written only by the run that made it: once a new run (or a
// stop, or a clean) has replaced or removed it, the old child's end changes
// nothing. Signals reach only the record's own child while it is alive.
// Every operation is safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/process/process.h"
#include "launcher/internal/browser/process/browser_process.h"

namespace tessaro::launcher::executor {

inline constexpr char kStateRunning[] = "running";
inline constexpr char kStateFailed[] = "failed";
inline constexpr char kStateFinished[] = "finished";

// Clean of a profile without a record, and Stop's cause.
extern const Error ErrScriptNotFound;  // "script not found"
// Stop of a record whose child has not started.
extern const Error ErrScriptNotStarted;  // "script not started"

class Executor : public process::ScriptExecutor {
 public:
  // Puts a fresh "running" record (replacing any of the profile), then
  // starts cmd and waits for it on the calling thread. cmd's output
  // settings are the executor's: combined output, the last 1 MiB kept for
  // the end line and every line before it logged at info level as it
  // leaves, so the whole output reaches the log.
  virtual void Run(const common::Command& cmd, const std::string& profileID, int port, bool closeOnExit) = 0;
  // Run on a task of the executor; the record is put before Go returns.
  // ErrTaskGroupStopped after Shutdown, with no record put.
  virtual Error Go(const common::Command& cmd, const std::string& profileID, int port, bool closeOnExit) = 0;
  // SIGTERM to the record's child, then the record is removed; the child's
  // end is not waited for. "failed to stop the script: %w" and the record
  // kept when the child cannot be signalled.
  virtual Error Stop(const std::string& profileID) = 0;
  // Ends every running child (SIGTERM, SIGKILL after its grace) and joins
  // every task. Go fails afterwards.
  virtual void Shutdown() = 0;
};

std::shared_ptr<Executor> New();

}  // namespace tessaro::launcher::executor

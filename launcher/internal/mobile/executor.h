// The process executor of the phone launcher: it runs each phone's child to
// its end and keeps one record per phone (state, pid, start URL, workspace,
// stop request). A child that ends in a way nobody asked for is reported to
// the unexpected-exit callback, on a task of the executor's own.
//
//   auto exec = NewExecutor(onExit, log::MobileLogger());
//   exec->Run(cmd, wsID, phoneID, url, sessionID);   // blocks until the child ends
//   exec->Stop(phoneID);                             // from another task
//   exec->LeaveRunning();                            // a quit without a signal
//   exec->Shutdown();                                // joins the callbacks
//
// Every method is safe from any thread. A new Run of a phone replaces its
// record; the replaced run's child then changes nothing when it ends.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ctx.h"
#include "common/error.h"
#include "common/logger.h"
#include "common/process/process.h"

namespace tessaro::launcher::mobile {

using State = std::string;
inline constexpr char kStateRunning[] = "running";
inline constexpr char kStateFailed[] = "failed";
inline constexpr char kStateFinished[] = "finished";

// A child ready to run: the command and the lifetime it is bound to (when
// lifetime ends, the child gets command.cancelSignal; a lifetime that has
// ended already starts no child).
struct PreparedCommand {
  common::Command command;
  Ctx lifetime;
};

// Called with (workspace id, phone id) of a child that ended unasked.
using UnexpectedExitFunc = std::function<void(const std::string& workspaceID, const std::string& phoneID)>;

class Executor {
 public:
  virtual ~Executor() = default;

  // The record's state and true, or empty and false.
  virtual std::pair<State, bool> MobileProfileState(std::string_view phoneID) const = 0;
  // Runs the child to its end on the calling task.
  virtual void Run(PreparedCommand cmd, std::string_view workspaceID, std::string_view phoneID, std::string_view url,
                   std::string_view sessionID) = 0;
  // Workspace id to the ids of its phones whose record is "running".
  virtual std::map<std::string, std::vector<std::string>> RunningProfiles() const = 0;
  // Sends SIGTERM to the phone's child and removes its record; does not
  // wait for the child to end.
  virtual Error Stop(std::string_view phoneID) = 0;
  // The launcher ends without a signal: every running child is let go (see
  // common::Process::Release) and keeps its phone on after the launcher;
  // its Run returns and writes nothing more. A child whose command ignores
  // SIGPIPE goes on writing into the output nobody reads. A Run from then on starts no
  // child: the phone counts as one whose child could not be started.
  virtual void LeaveRunning() = 0;
  // Waits for every unexpected-exit callback started so far; a later report
  // runs its callback on the reporting task.
  virtual void Shutdown() = 0;
};

// onUnexpectedExit may be empty. phoneLog receives the phone-log records.
std::shared_ptr<Executor> NewExecutor(UnexpectedExitFunc onUnexpectedExit, common::FieldLogger phoneLog);

}  // namespace tessaro::launcher::mobile

// A group of background tasks, each on a named thread the group owns. The
// group's Ctx ends when it is stopped; Stop (and the destructor) joins every
// task, so no thread outlives the object that started it.
//
//   TaskGroup tasks("heartbeat");
//   tasks.Go("tick", [](const Ctx& ctx) { while (!ctx.WaitFor(60s)) Beat(); });
//   ...
//   tasks.Stop();   // ends the Ctx, joins
//
// Finished threads are joined as new tasks start, so a long-lived group that
// starts one task per event does not pile them up.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/ctx.h"
#include "common/error.h"

namespace tessaro::common {

// Go after Stop.
extern const Error ErrTaskGroupStopped;  // "task group stopped"

class TaskGroup {
 public:
  // Task threads are named after name (cut to the 15 characters Linux keeps).
  // The group's Ctx is a child of parent: it keeps parent's values and ends
  // with it or with Stop.
  explicit TaskGroup(std::string name = "task", const Ctx& parent = Background());
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup();  // Stop()

  // Runs fn on a new thread with the group's Ctx.
  Error Go(std::function<void(const Ctx&)> fn);
  Error Go(std::string name, std::function<void(const Ctx&)> fn);

  // Ends the group's Ctx; tasks are expected to return soon after. New tasks
  // are still accepted until Stop.
  void Cancel();
  // Joins every task started so far (a task calling it does not join itself).
  void Wait();
  // Waits until no task runs or ctx ends; true when none runs. Joins nothing.
  bool WaitIdle(const Ctx& ctx) const;
  // Refuses new tasks, ends the Ctx and joins every task.
  void Stop();

  const Ctx& Context() const;
  // Tasks started and not yet returned.
  size_t Running() const;

  struct State;

 private:
  std::shared_ptr<State> st_;
};

}  // namespace tessaro::common

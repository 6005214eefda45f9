// Starting a program that outlives its starter: the updater from the desktop
// program, and the desktop program again from the updater.
//
//   auto pid = SpawnDetached(updater, {"--apply-update", bin, "--target", target});
//
// The child runs in a session of its own, with standard input from the null
// device, standard output and error shared with ours, our environment, no
// other descriptor of ours, default signal dispositions, an empty signal
// mask and the soft descriptor limit its starter was given. Nothing waits for it: the starter is about to exit, and its
// children are then reaped by the system.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace tessaro::desktop::updater {

// Starts path (argv[0] is path) with args in dir (ours when empty), our
// environment with env's variables set over it. Fails when the program
// cannot be started, a missing or non-executable file among the reasons;
// nothing is left running then.
Result<pid_t> SpawnDetached(const std::string& path, const std::vector<std::string>& args, const std::string& dir = "",
                            const std::vector<std::pair<std::string, std::string>>& env = {});

// As SpawnDetached, with standard input from stdinFd (above 2 or 0; the
// child gets it as its own, ours stays open) and path looked up in PATH when it holds no
// slash. The caller waits for the child (waitpid).
Result<pid_t> SpawnWithInput(const std::string& path, const std::vector<std::string>& args, int stdinFd);

}  // namespace tessaro::desktop::updater

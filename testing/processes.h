// Looking at processes from tests: waiting for one to end, finding those
// that mention a folder, whether we still have children, and how many
// descriptors we hold.
#pragma once

#include <string_view>
#include <vector>

#include "common/time.h"

namespace tessaro::testing {

// Waits up to limit for the process to end (it need not be our child);
// true when it is gone.
bool WaitForExit(int pid, Duration limit);

// True when pid is a live process (not a zombie) whose command line
// contains text.
bool MentionsText(int pid, std::string_view text);

// Live processes (not zombies, not ourselves) whose command line contains text.
std::vector<int> ProcessesMentioning(std::string_view text);

// True while this process has any child, running or not yet reaped.
bool HasChildProcesses();

// How many file descriptors this process has open; -1 when it cannot tell.
int OpenDescriptorCount();

}  // namespace tessaro::testing

// The start of a child: the step below Process, for starters that need no
// more (a program that must outlive us).
//
//   SpawnRequest s{.path = "/usr/bin/tool", .argv = {"tool", "-v"}, .envp = Environ()};
//   s.redirects = {{0, -1}};  // standard input from the null device
//   std::expected<pid_t, int> pid = Spawn(s);
//
// The child is set up between its clone and its exec, so nothing of it is
// seen by anyone before it is ready: default signal dispositions (SIGPIPE
// ignored on request) and an empty signal mask, its own group or session,
// its standard descriptors, none of ours beyond them, its folder, and its
// descriptor limit. The last is why this is not posix_spawn, which cannot
// set a limit: a raised soft limit must not reach a child, and lowering ours
// around a spawn would refuse descriptors to every other thread meanwhile.
// Thread-safe; the caller reaps the child.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/fdlimit.h"

namespace tessaro::common {

struct SpawnRequest {
  // The executable; with search and no slash in it, looked up in our PATH.
  std::string path{};
  bool search = false;
  std::vector<std::string> argv{};  // argv[0] included
  std::vector<std::string> envp{};  // "NAME=value" each

  // The child's descriptor target is source's (which must lie above 2 or be
  // target itself), or the null device opened with nullFlags when source is
  // -1. Descriptors 0 to 2 named nowhere are inherited; every other
  // descriptor of ours is closed.
  struct Redirect {
    int target = 0;
    int source = -1;
    int nullFlags = 0;  // O_RDONLY
  };
  std::vector<Redirect> redirects{};

  // Working folder; ours when empty.
  std::string dir{};
  bool newProcessGroup = false;
  bool newSession = false;
  bool ignoreSigpipe = false;
  // The child's RLIMIT_NOFILE (SIZE_MAX for none); ChildDescriptorLimits()
  // when unset.
  std::optional<DescriptorLimits> descriptorLimit{};
};

// The child's pid, or the errno of the step that failed (the exec's, most
// often); nothing is left running on failure.
std::expected<pid_t, int> Spawn(const SpawnRequest& request);

// The descriptor limits a child gets by default: the soft limit this process
// was given (GivenDescriptorLimit), under the hard limit in force.
DescriptorLimits ChildDescriptorLimits();

}  // namespace tessaro::common

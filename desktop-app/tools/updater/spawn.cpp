/*
 * Builds the request for one child process and passes it to the common spawn call. Both public
 * functions go through one helper and differ in what they give it: the detached form passes -1 for
 * standard input and may set a folder and variables, the other passes a descriptor and neither of
 * those.
 */
#include "desktop-app/tools/updater/spawn.h"

#include <fcntl.h>

#include <string_view>

#include "common/oserror.h"
#include "common/process/spawn.h"

extern char** environ;

namespace tessaro::desktop::updater {

namespace {

Result<pid_t> Spawn(const std::string& path, const std::vector<std::string>& args, const std::string& dir,
                    const std::vector<std::pair<std::string, std::string>>& env, int stdinFd) {
  // PATH is searched only for a bare name started with an input descriptor; a detached start takes
  // path as given.
  common::SpawnRequest request{.path = path, .search = stdinFd >= 0 && path.find('/') == std::string::npos};
  request.argv.push_back(path);
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    bool replaced = false;
    // The "=" makes the whole name match: setting HOME drops "HOME=/a" but keeps "HOMEPAGE=b".
    for (const auto& [name, value] : env) replaced = replaced || v.starts_with(name + "=");
    if (!replaced) request.envp.emplace_back(v);
  }
  for (const auto& [name, value] : env) request.envp.push_back(name + "=" + value);
  request.redirects.push_back({0, stdinFd, O_RDONLY});
  request.dir = dir;
  request.newSession = true;
  // The descriptor limit is the one the starter was given, not a raised one.
  const std::expected<pid_t, int> pid = common::Spawn(request);
  if (!pid) return std::unexpected(common::PathError("fork/exec", path, pid.error()));
  return *pid;
}

}  // namespace

Result<pid_t> SpawnDetached(const std::string& path, const std::vector<std::string>& args, const std::string& dir,
                            const std::vector<std::pair<std::string, std::string>>& env) {
  return Spawn(path, args, dir, env, -1);
}

Result<pid_t> SpawnWithInput(const std::string& path, const std::vector<std::string>& args, int stdinFd) {
  return Spawn(path, args, "", {}, stdinFd);
}

}  // namespace tessaro::desktop::updater

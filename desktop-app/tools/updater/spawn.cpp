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
  common::SpawnSpec spec{.path = path, .search = stdinFd >= 0 && path.find('/') == std::string::npos};
  spec.argv.push_back(path);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    bool replaced = false;
    for (const auto& [name, value] : env) replaced = replaced || v.starts_with(name + "=");
    if (!replaced) spec.envp.emplace_back(v);
  }
  for (const auto& [name, value] : env) spec.envp.push_back(name + "=" + value);
  spec.redirects.push_back({0, stdinFd, O_RDONLY});
  spec.dir = dir;
  spec.newSession = true;
  // The descriptor limit is the one the starter was given, not a raised one.
  const std::expected<pid_t, int> pid = common::Spawn(spec);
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

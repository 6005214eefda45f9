#include "desktop-app/tools/updater/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <string_view>

#include "common/oserror.h"

extern char** environ;

namespace tessaro::desktop::updater {

namespace {

Result<pid_t> Spawn(const std::string& path, const std::vector<std::string>& args, const std::string& dir,
                    const std::vector<std::pair<std::string, std::string>>& env, int stdinFd) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  if (stdinFd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, stdinFd, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    bool replaced = false;
    for (const auto& [name, value] : env) replaced = replaced || v.starts_with(name + "=");
    if (!replaced) vars.emplace_back(v);
  }
  for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const bool lookUp = stdinFd >= 0 && path.find('/') == std::string::npos;
  const int rc = lookUp ? ::posix_spawnp(&pid, path.c_str(), &fa, &attr, argv.data(), envp.data())
                        : ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(common::PathError("fork/exec", path, rc));
  return pid;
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

/*
 * Writes the day's machine information as one JSON file in the logs folder. RunGenMachineInfo
 * gathers and encodes everything in memory before it opens the file, so a failed probe or encoding
 * leaves the day's earlier file as it was. A failure is logged and not returned to the caller.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/fd.h"
#include "common/format.h"
#include "common/json/record.h"
#include "common/logfile.h"
#include "common/oserror.h"
#include "desktop-app/internal/service/log_upload.h"
#include "utils/path.h"

namespace tessaro::desktop::service {
namespace {

// Loops because write may take only a part: of 10,000 bytes, a first write of 4,096 leaves 5,904
// for the next round. A call interrupted by a signal (EINTR) is repeated.
Error WriteAllTo(int fd, const std::string& path, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return common::PathError("write", path, errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return nullptr;
}

}  // namespace

std::string MachineInfoPath(std::string_view logsDir, std::string_view day) {
  return utils::JoinPath(std::string(logsDir), Sprintf("%s_%s.json", "machine_info", day));
}

void RunGenMachineInfo(const Manager& m, const JobEnv& env) {
  common::Logger& log = LogOf(m);
  const std::string path = MachineInfoPath(env.logsDir, common::LocalDate(env.clock->Now()));
  machineconfig::Probes probes = machineconfig::SystemProbes();
  // A null env.screens keeps the system's own screen probe. With env.sysInfo set, probes goes
  // unused.
  if (env.screens) probes.screens = env.screens;
  auto info = env.sysInfo ? env.sysInfo() : machineconfig::GetSysInfo(probes);
  if (!info) {
    log.Errorf("failed to retrieve system info: %v", info.error());
    return;
  }
  auto text = json::MarshalIndent(*info, "", "\t");
  if (!text) {
    log.Errorf("failed to marshal system info into JSON format: %v", text.error());
    return;
  }
  common::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.Get() < 0) {
    log.Errorf("failed to open machine info file (%s): %v", path, common::PathError("open", path, errno));
    return;
  }
  // The umask may have taken bits away, and an older file keeps its own.
  (void)::fchmod(fd.Get(), 0644);
  if (Error err = WriteAllTo(fd.Get(), path, *text)) {
    log.Errorf("failed to write system info JSON into machine info file (%s): %v", path, err);
  }
}

}  // namespace tessaro::desktop::service

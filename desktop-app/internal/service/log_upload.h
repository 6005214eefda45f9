// The manager's machine-information and log-upload work, kept apart from
// the rest of the manager: the file names of a day, the packing of one file
// into a ZIP archive, and the runs the manager's methods delegate to.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "common/logger.h"
#include "desktop-app/internal/machineconfig/machineconfig.h"
#include "desktop-app/internal/service/manager.h"

namespace tessaro::desktop::service {

inline constexpr Duration kMachineInfoInterval = std::chrono::hours(6);

// logsDir/machine_info_<day>.json and logsDir/desktop_<day>.log.
std::string MachineInfoPath(std::string_view logsDir, std::string_view day);
std::string DesktopLogPath(std::string_view logsDir, std::string_view day);

// The files of dir whose names begin with "phone_launcher_" + day, in name
// order; a failed search logs at warn level and gives none.
std::vector<std::string> collectPhoneLauncherLogs(common::Logger& log, const std::string& dir, std::string_view day);

// A ZIP archive holding the file under its base name, deflated, with DOS
// time and date 0.
Result<std::string> compressAndCopyFileContent(common::Logger& log, const std::string& path);

// Runs fn at start + firstDelay, then at each interval counted from start,
// until ctx ends. A tick that passes while fn runs is run once when it
// returns; further ones are dropped.
void RunPeriodically(const Ctx& ctx, Clock& clock, Time start, Duration firstDelay, Duration interval,
                     const std::function<void()>& fn);

// What the runs need beyond the manager's public methods.
struct JobEnv {
  std::shared_ptr<Clock> clock;
  std::string logsDir;
  std::function<Result<machineconfig::SysInfo>()> sysInfo;
  // In place of the system's screen probe; null: GDK's, called directly.
  std::shared_ptr<const machineconfig::ScreenProbe> screens{};
};

// The manager's logger, or the desktop log when it has none.
common::Logger& LogOf(const Manager& m);

void RunGenMachineInfo(const Manager& m, const JobEnv& env);
void RunLogUploaderJobAuto(const Manager& m, const JobEnv& env);
void RunManualUploadLog(const Manager& m, const JobEnv& env);
Error RunUploadLogs(const Manager& m, const std::string& logFilePath, const std::string& machineInfoPath,
                    const std::string& day);

}  // namespace tessaro::desktop::service

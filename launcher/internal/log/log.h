// The launcher's logger and the phone log.
//
//   log::Init(logsDir, config);          // once, at start-up
//   log::Log().Infof("core %s installed", key);
//   log::MobileLogger().Info("process finished", {common::F("profile_id", id)});
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/logfile.h"
#include "common/logger.h"
#include "launcher/internal/cfg/cfg.h"

namespace tessaro::launcher::log {

// Size limit of one launcher or phone log file.
inline constexpr int64_t kLogFileMaxSize = 50 * common::kMegabyte;

// The rotation of every file of this package: 50 MB, 10 backups for 28
// days, gzip.
common::RotationSettings LogFileRotation();

// A daily writer of logDir/<prefix>_YYYYMMDD.log; no file is opened yet.
std::shared_ptr<common::dateBasedFileWriter> newDateBasedFileWriterWithPrefix(const std::string& logDir,
                                                                              std::string_view prefix,
                                                                              std::shared_ptr<Clock> clock = nullptr);

// logDir/<prefix>_YYYYMMDD.log for today's local date.
std::string generateLogFilename(const std::string& logDir, std::string_view prefix);

// Sets up the launcher's logger (console or the "launcher" daily file, at
// cfg.LogLevel) and the phone log; only the first call does anything. The
// process-wide logger, when already made, stays what it is.
void Init(const std::string& logsDir, const cfg::LauncherConfig& cfg);

// The launcher's logger: the process-wide logger. Before Init it is the
// process-wide logger if there is one, else a logger that writes nothing.
common::Logger& Log();

// A phone logger writing to logsDir/phone_launcher_YYYYMMDD.log (what
// InitMobileLog installs).
common::FieldLogger NewMobileLogger(const std::string& logsDir, std::shared_ptr<Clock> clock = nullptr);

// Sets up the phone log: JSON lines {"level","ts","msg",fields...} at info
// and above to logsDir/phone_launcher_YYYYMMDD.log.
void InitMobileLog(const std::string& logsDir, std::shared_ptr<Clock> clock = nullptr);

// The phone log; writes nothing until InitMobileLog.
const common::FieldLogger& MobileLogger();

}  // namespace tessaro::launcher::log

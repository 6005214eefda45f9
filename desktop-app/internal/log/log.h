// The desktop log: the process-wide logger, opened by the desktop program
// before the launcher, writing the daily file "desktop_YYYYMMDD.log" of the
// logs folder (rotated at 10 MB) or standard output.
//
//   log::Init(logsDir, appConfig);    // the first call wins
//   log::Log().Infof("App Version: %s", version);
//   options.logger = std::make_shared<log::ShellLoggerAdapter>();
//
// Every function may be called from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/logfile.h"
#include "common/logger.h"
#include "desktop-app/internal/webview/webview.h"

namespace tessaro::desktop::cfg {
struct AppConfig;
}

namespace tessaro::desktop::log {

// Size limit of one desktop log file.
inline constexpr int64_t kLogFileMaxSize = 10 * common::kMegabyte;

// 10 MB, 10 backups for 28 days, gzip.
common::RotationSettings DesktopLogRotation();

// A daily writer of logDir/desktop_YYYYMMDD.log; the file is opened at the
// first write. A null clock is the system clock.
std::shared_ptr<common::dateBasedFileWriter> newDateBasedFileWriter(const std::string& logDir,
                                                                    std::shared_ptr<Clock> clock = nullptr);

// logDir/desktop_YYYYMMDD.log for today's local date.
std::string generateLogFilename(const std::string& logDir);

// Opens the desktop log at cfg.LogLevel, to standard output when
// cfg.LogConsole is set (no file is opened) and else to the daily file of
// logsDir. Only the first call does anything, whatever the later ones pass.
// A null clock is the system clock (tests give their own).
void Init(const std::string& logsDir, const cfg::AppConfig& cfg, std::shared_ptr<Clock> clock = nullptr);

// The desktop log. Before Init: the process-wide logger when there is one,
// else a logger that writes nothing.
common::Logger& Log();

// The web-view shell's logger, writing into the desktop log: each message
// as it stands (a "%" in it is not a format), Trace as debug with
// "[TRACE] " before it, Fatal ending the process with status 1.
class ShellLoggerAdapter final : public webview::Logger {
 public:
  void Debug(std::string_view message) override;
  void Error(std::string_view message) override;
  void Fatal(std::string_view message) override;
  void Info(std::string_view message) override;
  void Print(std::string_view message) override;
  void Trace(std::string_view message) override;
  void Warning(std::string_view message) override;
};

}  // namespace tessaro::desktop::log

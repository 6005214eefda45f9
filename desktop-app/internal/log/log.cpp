/*
 * Keeps one desktop logger per process and forwards the shell's messages to it. Init builds the
 * logger under a mutex, over a daily file or standard output, then publishes a raw pointer that
 * Log reads without locking. Until then Log hands out the launcher's logger, so a reference
 * fetched early does not switch over to the desktop log.
 */
#include "desktop-app/internal/log/log.h"

#include <atomic>
#include <mutex>

#include "desktop-app/internal/cfg/cfg.h"
#include "launcher/internal/log/log.h"

namespace tessaro::desktop::log {
namespace {

std::mutex mu;
// Keeps the object behind desktopLoggerPtr alive; the references Log gives out depend on it.
std::shared_ptr<common::Logger> desktopLogger;  // set once by Init
std::atomic<common::Logger*> desktopLoggerPtr{nullptr};

}  // namespace

common::RotationSettings DesktopLogRotation() {
  // The launcher's rotation, at the desktop's own size.
  common::RotationSettings s = launcher::log::LogFileRotation();
  s.MaxSize = kLogFileMaxSize;
  return s;
}

std::shared_ptr<common::dateBasedFileWriter> newDateBasedFileWriter(const std::string& logDir,
                                                                    std::shared_ptr<Clock> clock) {
  return std::make_shared<common::dateBasedFileWriter>(logDir, "desktop", DesktopLogRotation(),
                                                       clock ? std::move(clock) : SystemClock());
}

std::string generateLogFilename(const std::string& logDir) {
  return common::DailyLogFilename(logDir, "desktop", SystemClock()->Now());
}

void Init(const std::string& logsDir, const cfg::AppConfig& cfg, std::shared_ptr<Clock> clock) {
  std::lock_guard lock(mu);
  if (desktopLogger) return;
  std::shared_ptr<common::Writer> out;
  // With console output the writer stays null, and logsDir and clock go unused.
  if (!cfg.LogConsole) out = newDateBasedFileWriter(logsDir, std::move(clock));
  // A null writer is standard output.
  desktopLogger = common::GetOrCreateLoggerFromConfig(false, false, false, "console", cfg.LogLevel, out);
  // Stored last, so a thread that sees the pointer also sees the finished logger; the release
  // pairs with the acquire in Log.
  desktopLoggerPtr.store(desktopLogger.get(), std::memory_order_release);
}

common::Logger& Log() {
  if (common::Logger* l = desktopLoggerPtr.load(std::memory_order_acquire)) return *l;
  // The launcher's fallback is the same: the process-wide logger, else none.
  return launcher::log::Log();
}

// Messages go in as plain arguments, not through a formatting call such as Infof, which keeps a
// "%" intact.
void ShellLoggerAdapter::Debug(std::string_view message) { Log().Debug(message); }
void ShellLoggerAdapter::Error(std::string_view message) { Log().Error(message); }
void ShellLoggerAdapter::Fatal(std::string_view message) { Log().Fatal(message); }
void ShellLoggerAdapter::Info(std::string_view message) { Log().Info(message); }
void ShellLoggerAdapter::Print(std::string_view message) { Log().Info(message); }
void ShellLoggerAdapter::Trace(std::string_view message) { Log().Debug("[TRACE] ", message); }
void ShellLoggerAdapter::Warning(std::string_view message) { Log().Warn(message); }

}  // namespace tessaro::desktop::log

/*
 * Holds the launcher's logger and the phone log as process-wide state. Init and InitMobileLog make
 * the loggers under one mutex and publish them through atomic pointers, so Log and MobileLogger
 * read without a lock. Published loggers are kept and not destroyed on replacement, which keeps
 * references handed out earlier valid. Before set-up both readers still return a usable logger.
 */
#include "launcher/internal/log/log.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace tessaro::launcher::log {
namespace {

// Discards every line.
class DiscardWriter final : public common::Writer {
 public:
  // Reports the full length, so that the logger sees a complete write and not a short one.
  Result<size_t> Write(std::string_view data) override { return data.size(); }
};

// Guards launcherLogger and mobileLoggers; the two atomic pointers are written under it but read
// without it.
std::mutex mu;
std::shared_ptr<common::Logger> launcherLogger;  // set once by Init
std::atomic<common::Logger*> launcherLoggerPtr{nullptr};
// Phone loggers made so far; the newest is in use. Kept so that a line being
// written while InitMobileLog runs again never sees a dead logger.
std::vector<std::unique_ptr<common::FieldLogger>> mobileLoggers;
std::atomic<const common::FieldLogger*> mobileLoggerPtr{nullptr};

common::Logger& DiscardLogger() {
  // Built on the first call; the language makes that safe when several threads arrive at once.
  static const std::shared_ptr<common::Logger> logger = [] {
    auto cfg = std::make_shared<common::LoggerConfig>();
    cfg->Logger.Encoding = "console";
    cfg->Logger.Level = "error";
    cfg->Logger.FileWriter = std::make_shared<DiscardWriter>();
    return common::NewLogger(std::move(cfg));
  }();
  return *logger;
}

}  // namespace

common::RotationSettings LogFileRotation() {
  common::RotationSettings s;
  s.MaxSize = kLogFileMaxSize;
  s.MaxBackups = 10;
  s.MaxAge = std::chrono::hours(24 * 28);
  s.Compress = true;
  return s;
}

std::shared_ptr<common::dateBasedFileWriter> newDateBasedFileWriterWithPrefix(const std::string& logDir,
                                                                              std::string_view prefix,
                                                                              std::shared_ptr<Clock> clock) {
  return std::make_shared<common::dateBasedFileWriter>(logDir, std::string(prefix), LogFileRotation(),
                                                       clock ? std::move(clock) : SystemClock());
}

std::string generateLogFilename(const std::string& logDir, std::string_view prefix) {
  return common::DailyLogFilename(logDir, prefix, SystemClock()->Now());
}

void Init(const std::string& logsDir, const cfg::LauncherConfig& cfg) {
  {
    std::lock_guard lock(mu);
    // A repeated call leaves here, before InitMobileLog below, so it does not move the phone log
    // to another folder either.
    if (launcherLogger) return;
    std::shared_ptr<common::Writer> out;
    // For the console, out stays null and no daily writer is made.
    if (!cfg.LogConsole) out = newDateBasedFileWriterWithPrefix(logsDir, "launcher");
    launcherLogger = common::GetOrCreateLoggerFromConfig(false, false, false, "console", cfg.LogLevel, out);
    // The release store pairs with the acquire load in Log, so a reader that sees the pointer also
    // sees a fully built logger.
    launcherLoggerPtr.store(launcherLogger.get(), std::memory_order_release);
  }
  // Called after the lock's scope has ended, because InitMobileLog takes mu itself and a
  // std::mutex cannot be locked twice by one thread.
  InitMobileLog(logsDir);
}

common::Logger& Log() {
  if (common::Logger* l = launcherLoggerPtr.load(std::memory_order_acquire)) return *l;
  // The process-wide logger is never replaced once made, so the reference stays good.
  if (auto app = common::AppLogger()) return *app;
  return DiscardLogger();
}

common::FieldLogger NewMobileLogger(const std::string& logsDir, std::shared_ptr<Clock> clock) {
  common::EncoderConfig enc;
  enc.LevelKey = "level";
  enc.TimeKey = "ts";
  enc.CallerKey = "";
  enc.MessageKey = "msg";
  enc.JSON = true;
  return common::FieldLogger(std::make_shared<const common::LogCore>(
      enc, common::Level::Info, newDateBasedFileWriterWithPrefix(logsDir, "phone_launcher", clock), clock));
}

void InitMobileLog(const std::string& logsDir, std::shared_ptr<Clock> clock) {
  auto logger = std::make_unique<common::FieldLogger>(NewMobileLogger(logsDir, std::move(clock)));
  std::lock_guard lock(mu);
  mobileLoggerPtr.store(logger.get(), std::memory_order_release);
  // Moving the unique_ptr, or growing the vector, leaves the logger at its address, so the pointer
  // published just before stays good.
  mobileLoggers.push_back(std::move(logger));
}

const common::FieldLogger& MobileLogger() {
  static const common::FieldLogger nop;
  const common::FieldLogger* l = mobileLoggerPtr.load(std::memory_order_acquire);
  return l ? *l : nop;
}

}  // namespace tessaro::launcher::log

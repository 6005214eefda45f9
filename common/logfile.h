// Log files: a size-rotating file writer with backups, an age limit and
// gzip of rotated files, and the daily writer that starts a new file when
// the local date changes.
//
//   auto w = std::make_shared<dateBasedFileWriter>(logsDir, "launcher", settings, SystemClock());
//   w->Write(line);   // logsDir/launcher_20261216.log
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/logger.h"

namespace tessaro::common {

inline constexpr int64_t kMegabyte = 1024 * 1024;

struct RotationSettings {
  int64_t MaxSize = 100 * kMegabyte;  // size limit of one file
  int MaxBackups = 0;                 // rotated files kept; 0 keeps all
  Duration MaxAge{0};                 // age of rotated files kept; 0 keeps all
  bool Compress = false;              // gzip rotated files (".gz" appended)
};

// Removes and compresses rotated files on a thread of its own ("log-mill").
class LogMill {
 public:
  explicit LogMill(std::shared_ptr<Clock> clock);
  // Finishes the job at hand, drops the others and joins the thread.
  ~LogMill();
  LogMill(const LogMill&) = delete;
  LogMill& operator=(const LogMill&) = delete;

  // Asks for the backups of filename to be trimmed and compressed.
  void Request(const std::string& filename, const RotationSettings& settings);
  // Blocks until no job is pending or running, or the limit passes; true when idle.
  bool WaitIdle(Duration limit) const;

 private:
  struct State;
  std::shared_ptr<State> st_;
};

// Writes one file and, when a write would take it past MaxSize, renames it
// to "<name>-<UTC time YYYY-MM-DDTHH-MM-SS.mmm><ext>" and starts an empty
// one. The file is opened at the first write (appended to when it exists).
class RotatingFileWriter final : public Writer {
 public:
  RotatingFileWriter(std::string filename, RotationSettings settings, std::shared_ptr<Clock> clock,
                     std::shared_ptr<LogMill> mill = nullptr);
  ~RotatingFileWriter() override;

  Result<size_t> Write(std::string_view data) override;
  tessaro::Error Close();
  // Starts a new file now; the old one becomes a backup.
  tessaro::Error Rotate();
  const std::string& Filename() const { return filename_; }

 private:
  tessaro::Error OpenExistingOrNew(size_t writeLen);
  tessaro::Error OpenNew();
  tessaro::Error RotateLocked();
  tessaro::Error CloseLocked();
  std::string BackupName() const;

  std::mutex mu_;
  std::string filename_;
  RotationSettings settings_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<LogMill> mill_;
  int fd_ = -1;
  int64_t size_ = 0;
};

// "YYYYMMDD" of the local date of t.
std::string LocalDate(const Time& t);
// logDir/<prefix>_<YYYYMMDD>.log for the local date of now.
std::string DailyLogFilename(std::string_view logDir, std::string_view prefix, const Time& now);

// A writer that puts every line in the file of the local date at the moment
// it is written, each day's file rotated by size. Writes are serialised:
// the date check, the switch of files and the write form one step.
class dateBasedFileWriter final : public Writer {
 public:
  dateBasedFileWriter(std::string logDir, std::string prefix, RotationSettings settings, std::shared_ptr<Clock> clock);
  ~dateBasedFileWriter() override;

  Result<size_t> Write(std::string_view data) override;
  // Waits for the removal and compression of rotated files (for tests and shut-down).
  bool WaitIdle(Duration limit) const { return mill_->WaitIdle(limit); }

 private:
  std::mutex mu_;
  std::string logDir_;
  std::string prefix_;
  RotationSettings settings_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<LogMill> mill_;
  std::string currentDate_;
  int64_t checkedSecond_;
  std::unique_ptr<RotatingFileWriter> fileWriter_;
};

}  // namespace tessaro::common

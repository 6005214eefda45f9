/*
 * Packs one day's log files into ZIP archives in memory, uploads them through the desktop adapter,
 * and holds the timer loop for repeated jobs. The automatic run picks the newest finished day
 * after the checkpoint, hands it to RunUploadLogs, and moves the checkpoint only when that
 * succeeds. The manual run sends today's files through the same path and leaves the checkpoint
 * alone. Files are read whole, so an archive and its source are both in memory for a while.
 */
#include "desktop-app/internal/service/log_upload.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/fd.h"
#include "common/format.h"
#include "common/json/value.h"
#include "common/logfile.h"
#include "common/oserror.h"
#include "desktop-app/internal/log/log.h"
#include "launcher/pkg/adapter/desktop/adapter.h"
#include "utils/path.h"

namespace tessaro::desktop::service {
namespace {

// ---- Days as YYYYMMDD ----

std::string DayText(std::chrono::sys_days d) {
  // The zero padding matters: with four, two and two digits, comparing two such strings gives the
  // same order as comparing the dates, and the automatic run relies on that.
  const std::chrono::year_month_day ymd{d};
  return Sprintf("%04d%02d%02d", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                 static_cast<unsigned>(ymd.day()));
}

// Takes the calendar day of the local zone and holds it as a plain day count. Stepping back a day
// is then exact across month ends and clock changes.
std::chrono::sys_days LocalToday(const Time& now) {
  using namespace std::chrono;
  const auto f = now.Local().Fields();
  return sys_days(year_month_day{year{static_cast<int>(f.year)}, month{static_cast<unsigned>(f.month)},
                                 day{static_cast<unsigned>(f.day)}});
}

// ---- Packing ----

Error ZipError(zip_error_t* ze) { return NewError(zip_error_strerror(ze)); }
Error ZipError(zip_t* z) { return NewError(zip_strerror(z)); }

// Drops one reference. ZipOne holds its own reference beside the archive's, so the source lives
// until both are gone.
struct ZipSourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

// The bytes of an in-memory source libzip has finished writing.
Result<std::string> SourceBytes(zip_source_t* src) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_open(src) < 0) return Fail(ZipError(zip_source_error(src)));
  std::string out;
  // The size only saves reallocations; without it the loop below still reads everything.
  if (zip_source_stat(src, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) out.reserve(st.size);
  char buf[16384];
  for (;;) {
    zip_int64_t n = zip_source_read(src, buf, sizeof buf);
    if (n < 0) {
      Error err = ZipError(zip_source_error(src));
      zip_source_close(src);
      return Fail(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  zip_source_close(src);
  return out;
}

// Assembles the value byte by byte, so the result does not depend on the host's byte order. The
// caller has to make sure that at + 3 lies inside the string.
uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// libzip reads a zero DOS stamp as a calendar time and writes it back as a
// real date; zero the time and date of the one entry in both headers.
Error ZeroDosStamp(std::string& archive) {
  // The end record has 22 bytes when the archive has no comment, so it is found by counting back
  // from the end. A local header has 30 bytes and a central one 46, which makes 98 the smallest
  // size accepted.
  constexpr size_t kEocd = 22;
  if (archive.size() < 30 + 46 + kEocd || Le32(archive, 0) != 0x04034b50) return NewError("unexpected zip layout");
  const size_t eocd = archive.size() - kEocd;
  if (Le32(archive, eocd) != 0x06054b50) return NewError("unexpected zip layout");
  const size_t central = Le32(archive, eocd + 16);
  // The offset comes from the archive, so it is checked to leave room for a whole central header
  // before the four bytes at central + 12 are overwritten.
  if (central + 46 > eocd || Le32(archive, central) != 0x02014b50) return NewError("unexpected zip layout");
  std::memset(archive.data() + 10, 0, 4);
  std::memset(archive.data() + central + 12, 0, 4);
  return nullptr;
}

// The archive has a single entry, which ZeroDosStamp relies on. The content is not copied: libzip
// reads it during zip_close, so it has to stay alive until then.
Result<std::string> ZipOne(const std::string& name, const std::string& content) {
  zip_error_t ze;
  zip_error_init(&ze);
  std::unique_ptr<zip_source_t, ZipSourceFree> src(zip_source_buffer_create(nullptr, 0, 0, &ze));
  if (!src) {
    Error err = ZipError(&ze);
    zip_error_fini(&ze);
    return Fail(Errorf("unable to create file in zip archive: %w", err));
  }
  // On success the archive takes over a reference to the source, which the zip_source_keep below
  // makes up for. On failure the source still belongs to src alone.
  zip_t* z = zip_open_from_source(src.get(), ZIP_TRUNCATE, &ze);
  if (!z) {
    Error err = ZipError(&ze);
    zip_error_fini(&ze);
    return Fail(Errorf("unable to create file in zip archive: %w", err));
  }
  zip_error_fini(&ze);
  zip_source_keep(src.get());  // the archive's bytes stay readable after zip_close
  zip_source_t* data = zip_source_buffer(z, content.data(), content.size(), 0);
  // A failed buffer source also ends as -1, so both failures share one branch. The archive owns
  // data only after a successful add, which is why that branch frees it and the later ones do not.
  const zip_int64_t idx = data ? zip_file_add(z, name.c_str(), data, ZIP_FL_ENC_UTF_8) : -1;
  if (idx < 0) {
    Error err = ZipError(z);
    if (data) zip_source_free(data);
    zip_discard(z);
    return Fail(Errorf("unable to create file in zip archive: %w", err));
  }
  const auto at = static_cast<zip_uint64_t>(idx);
  if (zip_set_file_compression(z, at, ZIP_CM_DEFLATE, 0) != 0 || zip_file_set_dostime(z, at, 0, 0, 0) != 0) {
    Error err = ZipError(z);
    zip_discard(z);
    return Fail(Errorf("unable to create file in zip archive: %w", err));
  }
  if (zip_close(z) != 0) {
    Error err = ZipError(z);
    // A failed zip_close leaves the archive open, so it has to be discarded here.
    zip_discard(z);
    return Fail(Errorf("unable to close zip writer: %w", err));
  }
  auto bytes = SourceBytes(src.get());
  if (!bytes) return Fail(Errorf("unable to close zip writer: %w", bytes.error()));
  if (Error err = ZeroDosStamp(*bytes)) return Fail(Errorf("unable to close zip writer: %w", err));
  return bytes;
}

// "*", "?", "[" and "\" of a folder name stand for themselves.
std::string GlobEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

void RunPeriodically(const Ctx& ctx, Clock& clock, Time start, Duration firstDelay, Duration interval,
                     const std::function<void()>& fn) {
  if (clock.SleepUntil(ctx, start.Add(firstDelay))) return;
  fn();
  // A zero or negative interval means a single run, and it also keeps the division below from
  // dividing by zero.
  if (interval <= Duration::zero()) return;
  int64_t consumed = 0;  // ticks run or dropped so far
  while (!ctx.Err()) {
    // Whole intervals since start. With 6 hours from 10:00, a run that begins at 16:00 and lasts
    // 13 hours ends with passed = 3 and consumed = 1: fn runs once more, consumed becomes 3, and
    // the next run is due 24 hours after start.
    const int64_t passed = clock.Now().Sub(start) / interval;
    if (passed <= consumed) {
      if (clock.SleepUntil(ctx, start.Add(interval * (consumed + 1)))) return;
      continue;
    }
    consumed = passed;
    fn();
  }
}

// The result is a plain reference, so callers must not use it beyond the life of the manager.
common::Logger& LogOf(const Manager& m) {
  auto logger = m.Logger();  // the manager keeps it alive
  return logger ? *logger : log::Log();
}

std::string DesktopLogPath(std::string_view logsDir, std::string_view day) {
  return utils::JoinPath(std::string(logsDir), Sprintf("desktop_%s.log", day));
}

std::vector<std::string> collectPhoneLauncherLogs(common::Logger& log, const std::string& dir, std::string_view day) {
  // The star at the end also takes rotated files such as "phone_launcher_20261218.log.1". Only the
  // folder is escaped.
  const std::string pattern = utils::JoinPath(GlobEscape(dir), Sprintf("%s_%s*", "phone_launcher", day));
  std::vector<std::string> out;
  glob_t g{};
  const int rc = ::glob(pattern.c_str(), GLOB_ERR, nullptr, &g);
  if (rc == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
  } else if (rc != GLOB_NOMATCH) {
    log.Warnf("unable to glob phone launcher logs %s: %v", pattern,
              NewError(rc == GLOB_NOSPACE ? "out of memory" : "read error"));
  }
  ::globfree(&g);
  return out;  // glob sorts by name
}

Result<std::string> compressAndCopyFileContent(common::Logger& log, const std::string& path) {
  common::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(Errorf("unable to read %s file: %w", path, common::PathError("open", path, errno)));
  std::string content;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    // A signal can interrupt the read before it delivers data; that is no failure, so it is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Built before the close, which may overwrite errno.
      Error err = common::PathError("read", path, errno);
      if (::close(fd.Release()) != 0) {
        log.Errorf("unable to close file %s for uploading log: %s", path, common::ErrnoText(errno));
      }
      return Fail(Errorf("unable to copy %s file content: %w", path, err));
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  // Release hands the descriptor over, so the wrapper does not close it a second time. A failed
  // close is only logged, because the content has been read completely.
  if (::close(fd.Release()) != 0) {
    log.Errorf("unable to close file %s for uploading log: %s", path, common::ErrnoText(errno));
  }
  return ZipOne(utils::BasePath(path), content);
}

// The application log is required and its failure ends the run. Machine information and phone
// launcher logs are extras whose failures are logged.
Error RunUploadLogs(const Manager& m, const std::string& logFilePath, const std::string& machineInfoPath,
                    const std::string& day) {
  common::Logger& log = LogOf(m);
  log.Infof("start uploading logs %s", logFilePath);
  auto appLog = compressAndCopyFileContent(log, logFilePath);
  if (!appLog) return appLog.error();
  auto machineInfo = compressAndCopyFileContent(log, machineInfoPath);
  if (!machineInfo) {
    log.Warnf("unable to pack machine info file: %v", machineInfo.error());
    // The entry stays in the upload with no bytes, whereas a phone launcher log that cannot be
    // packed is left out.
    machineInfo = std::string();
  }
  json::Map<json::Bytes> files = json::Map<json::Bytes>::Empty();
  files[utils::BasePath(logFilePath) + ".zip"] = json::Bytes(*appLog);
  files[utils::BasePath(machineInfoPath) + ".zip"] = json::Bytes(*machineInfo);
  for (const std::string& phoneLog : collectPhoneLauncherLogs(log, utils::DirPath(logFilePath), day)) {
    auto packed = compressAndCopyFileContent(log, phoneLog);
    if (!packed) {
      log.Warnf("unable to pack phone launcher log: %v", packed.error());
      continue;
    }
    files[utils::BasePath(phoneLog) + ".zip"] = json::Bytes(*packed);
  }

  auto adapter = m.GetDesktopAdapter();
  if (!adapter) return NewError("uploading log error: no desktop adapter");
  auto reply = adapter->UploadLocalLogs(day, files);
  if (reply.Status.HttpCode != 200) return Errorf("uploading log error: %s", reply.Status.Message);
  log.Infof("uploading logs done");
  return nullptr;
}

void RunLogUploaderJobAuto(const Manager& m, const JobEnv& env) {
  common::Logger& log = LogOf(m);
  auto cache = m.LogCacheClient();
  const std::string key(kLogCheckpointKey);
  std::string latest;
  // The checkpoint file is read only when the cache has no value, and the result is cached for the
  // next run.
  if (auto cached = cache->Get(key)) {
    latest = *cached;
  } else {
    latest = m.readLogCheckpointFile();
    cache->Set(key, latest);
  }
  log.Infof("auto upload log, latest uploaded log: %s", latest);

  // Starts with yesterday, since today's log is still being written.
  auto candidate = LocalToday(env.clock->Now()) - std::chrono::days(1);
  std::string day = DayText(candidate);
  // With checkpoint 20261215 on 19 December it tries the 18th, 17th and 16th. A stat error other
  // than a missing file also ends the search, and the upload then reports the problem.
  for (; day > latest; day = DayText(candidate -= std::chrono::days(1))) {
    struct stat st {};
    if (::stat(DesktopLogPath(env.logsDir, day).c_str(), &st) == 0 || errno != ENOENT) break;
  }
  if (day <= latest) return;

  // A failure returns before the checkpoint moves, so the next run tries again. After a success
  // the older days in between count as done too, because only the newest log found is sent.
  if (Error err = RunUploadLogs(m, DesktopLogPath(env.logsDir, day), MachineInfoPath(env.logsDir, day), day)) {
    log.Errorf("upload logs error: %v", err);
    return;
  }
  if (Error err = m.writeLogCheckpointFile(day)) log.Errorf("unable to write log checkpoint file: %v", err);
  // Set even if the file could not be written, so runs that find the cached value do not send the
  // same day again.
  cache->Set(key, day);
}

void RunManualUploadLog(const Manager& m, const JobEnv& env) {
  common::Logger& log = LogOf(m);
  const std::string today = common::LocalDate(env.clock->Now());
  const std::string logPath = DesktopLogPath(env.logsDir, today);
  const std::string infoPath = MachineInfoPath(env.logsDir, today);
  struct stat st {};
  if (::stat(logPath.c_str(), &st) != 0) {
    log.Errorf("app log file doesn't exists");
    return;
  }
  if (::stat(infoPath.c_str(), &st) != 0) {
    log.Errorf("machine info file doesn't exists, generate the new one");
    // No result is checked here. If the file is still missing, RunUploadLogs logs it and sends an
    // empty entry.
    m.genMachineInfo();
  }
  if (Error err = RunUploadLogs(m, logPath, infoPath, today)) log.Errorf("upload logs error: %v", err);
}

}  // namespace tessaro::desktop::service

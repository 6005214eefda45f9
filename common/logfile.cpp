/*
 * Writes log files that are cut by size and by local date, with the clean-up done on a background
 * thread. dateBasedFileWriter picks the day's file name and hands each write to a
 * RotatingFileWriter, which opens the file on first use and renames it to a time-stamped backup
 * when it would grow past MaxSize. Opening or rotating a file queues a job on LogMill, whose
 * thread deletes surplus or aged backups and gzips the rest if asked to. A backup's age is read
 * from its name, so the naming and parsing code must agree.
 */
#include "common/logfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <set>
#include <thread>
#include <vector>

#include "common/format.h"
#include "common/oserror.h"

namespace tessaro::common {
namespace {

constexpr std::string_view kCompressSuffix = ".gz";
constexpr mode_t kFileMode = 0644;
constexpr mode_t kDirMode = 0744;

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name without its extension, and the extension (".log").
std::pair<std::string, std::string> SplitExt(const std::string& base) {
  size_t dot = base.rfind('.');
  if (dot == std::string::npos) return {base, ""};
  return {base.substr(0, dot), base.substr(dot)};
}

// Makes the folder and its missing parents.
Error MakeDirs(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", dir, ENOTDIR);
  }
  std::string parent = DirOf(dir);
  if (parent != dir) {
    if (Error err = MakeDirs(parent)) return err;
  }
  if (::mkdir(dir.c_str(), kDirMode) != 0 && errno != EEXIST) return PathError("mkdir", dir, errno);
  return {};
}

// "2006-01-02T15-04-05.000" in UTC.
std::string BackupStamp(const Time& t) {
  Time::CivilFields c = t.UTC().Fields();
  return Sprintf("%04d-%02d-%02dT%02d-%02d-%02d.%03d", c.year, c.month, c.day, c.hour, c.minute, c.second,
                 c.nanosecond / 1'000'000);
}

// Puts back the colons that the stamp replaces with dashes and adds the zone:
// 2024-05-06T07-08-09.123 becomes 2024-05-06T07:08:09.123Z. The remaining positions are left to
// ParseRFC3339 to check.
Result<Time> ParseBackupStamp(std::string_view s) {
  // 2006-01-02T15-04-05.000
  if (s.size() != 23 || s[10] != 'T' || s[13] != '-' || s[16] != '-') {
    return Fail(NewError("not a backup time"));
  }
  std::string rfc(s);
  rfc[13] = ':';
  rfc[16] = ':';
  rfc += 'Z';
  return ParseRFC3339(rfc);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Writes src gzipped to dst (through a temporary file and a rename) and
// removes src.
Error CompressLogFile(const std::string& src, const std::string& dst) {
  int in = ::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return Errorf("failed to open log file: %v", PathError("open", src, errno));
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    int e = errno;
    ::close(in);
    return Errorf("failed to stat log file: %v", PathError("stat", src, e));
  }
  // The half-written copy never carries the final name. Its .tmp ending also keeps OldLogFiles
  // from listing it. A leftover of an interrupted run is removed first, since O_EXCL refuses an
  // existing file.
  std::string tmp = dst + ".tmp";
  ::unlink(tmp.c_str());
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0644);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return Errorf("failed to open compressed log file: %v", PathError("open", tmp, e));
  }
  // On success gz owns out and gzclose closes it; only after a failure is out closed here.
  gzFile gz = gzdopen(out, "wb");
  if (!gz) {
    ::close(out);
    ::close(in);
    ::unlink(tmp.c_str());
    return NewError("failed to start gzip stream");
  }
  Error err;
  std::vector<char> buf(256 * 1024);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = PathError("read", src, errno);
      break;
    }
    if (n == 0) break;
    if (gzwrite(gz, buf.data(), static_cast<unsigned>(n)) != static_cast<int>(n)) {
      err = Errorf("failed to write compressed log file %s", tmp);
      break;
    }
  }
  ::close(in);
  // gzclose writes the data still held back, so a full disk may show only here. src must not be
  // removed before this has succeeded.
  if (gzclose(gz) != Z_OK && !err) err = Errorf("failed to close compressed log file %s", tmp);
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  if (::rename(tmp.c_str(), dst.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return PathError("rename", tmp, e);
  }
  // src goes last: an interruption after the rename leaves both forms on disk, which MillRunOnce
  // counts as one backup.
  if (::unlink(src.c_str()) != 0) return PathError("remove", src, errno);
  return {};
}

struct Backup {
  std::string name;
  Time stamp;
  bool compressed;
};

// The rotated files of filename, newest first.
std::vector<Backup> OldLogFiles(const std::string& filename) {
  std::vector<Backup> out;
  std::string dir = DirOf(filename);
  auto [stem, ext] = SplitExt(BaseOf(filename));
  std::string prefix = stem + "-";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat st {};
    if (::lstat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    bool gz = false;
    std::string_view rest(name);
    rest.remove_prefix(prefix.size());
    std::string gzExt = ext + std::string(kCompressSuffix);
    // The .gz form is tested first because a log name without extension has an empty ext, which
    // the second test would match for compressed files too.
    if (rest.size() > gzExt.size() && rest.substr(rest.size() - gzExt.size()) == gzExt) {
      gz = true;
      rest.remove_suffix(gzExt.size());
    } else if (rest.size() > ext.size() && rest.substr(rest.size() - ext.size()) == ext) {
      rest.remove_suffix(ext.size());
    } else {
      continue;
    }
    auto t = ParseBackupStamp(rest);
    // Other files that share the prefix, such as app-old.log, fail here and are therefore neither
    // counted nor deleted.
    if (!t) continue;
    out.push_back(Backup{name, *t, gz});
  }
  ::closedir(d);
  // MillRunOnce relies on this order to keep the newest backups.
  std::sort(out.begin(), out.end(), [](const Backup& a, const Backup& b) { return a.stamp > b.stamp; });
  return out;
}

void MillRunOnce(const std::string& filename, const RotationSettings& settings, const Time& now) {
  // Zero means no limit for MaxBackups and MaxAge, so with compression off too there is nothing to
  // do.
  if (settings.MaxBackups == 0 && settings.MaxAge == Duration::zero() && !settings.Compress) return;
  std::vector<Backup> files = OldLogFiles(filename);
  std::vector<Backup> remove;
  if (settings.MaxBackups > 0 && static_cast<size_t>(settings.MaxBackups) < files.size()) {
    // Counts distinct backups, not files: a plain file and its .gz share one key. With MaxBackups
    // = 1 and the files B.log, B.log.gz and A.log, newest first, both B files stay and A.log goes.
    std::set<std::string> preserved;
    std::vector<Backup> remaining;
    for (Backup& f : files) {
      std::string key = f.name;
      if (f.compressed) key.resize(key.size() - kCompressSuffix.size());
      preserved.insert(key);
      if (preserved.size() > static_cast<size_t>(settings.MaxBackups)) {
        remove.push_back(std::move(f));
      } else {
        remaining.push_back(std::move(f));
      }
    }
    files = std::move(remaining);
  }
  if (settings.MaxAge > Duration::zero()) {
    Time cutoff = now.Add(-settings.MaxAge);
    std::vector<Backup> remaining;
    for (Backup& f : files) {
      if (f.stamp < cutoff) {
        remove.push_back(std::move(f));
      } else {
        remaining.push_back(std::move(f));
      }
    }
    files = std::move(remaining);
  }
  std::string dir = DirOf(filename);
  for (const Backup& f : remove) ::unlink((dir + "/" + f.name).c_str());
  // Compression comes last, so no work is spent on files that were just removed. A file that fails
  // is reported and the loop goes on.
  if (settings.Compress) {
    for (const Backup& f : files) {
      if (f.compressed) continue;
      std::string src = dir + "/" + f.name;
      if (Error err = CompressLogFile(src, src + std::string(kCompressSuffix))) {
        std::string line = Sprintf("log mill: %v\n", err);
        (void)!::write(STDERR_FILENO, line.data(), line.size());
      }
    }
  }
}

}  // namespace

// mu guards jobs, running and stop. The one condition variable serves both the worker and the
// callers of WaitIdle, hence notify_all wherever the state changes: notify_one might wake only a
// thread whose condition still fails.
struct LogMill::State {
  struct Job {
    std::string filename;
    RotationSettings settings;
  };
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::deque<Job> jobs;
  bool running = false;
  bool stop = false;
  std::shared_ptr<Clock> clock;
  std::thread thread;

  void Loop() {
    pthread_setname_np(pthread_self(), "log-mill");
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return stop || !jobs.empty(); });
      // Stopping takes precedence over queued jobs, which are dropped below; opening the same log
      // file later requests the work again.
      if (stop) break;
      Job job = std::move(jobs.front());
      jobs.pop_front();
      // Set under the same lock as the pop, so WaitIdle cannot see an empty queue while the job is
      // still under way. The lock is then released for the disk work, which lets Request return
      // without waiting for it.
      running = true;
      lock.unlock();
      MillRunOnce(job.filename, job.settings, clock->Now());
      lock.lock();
      running = false;
      cv.notify_all();
    }
    jobs.clear();
    cv.notify_all();
  }
};

LogMill::LogMill(std::shared_ptr<Clock> clock) : st_(std::make_shared<State>()) {
  st_->clock = clock ? std::move(clock) : SystemClock();
  // The clock must be set before the thread starts, as Loop reads it without a lock. The bare
  // pointer stays valid because the destructor joins the thread before st_ goes away.
  st_->thread = std::thread([st = st_.get()] { st->Loop(); });
}

LogMill::~LogMill() {
  {
    std::lock_guard lock(st_->mu);
    st_->stop = true;
  }
  st_->cv.notify_all();
  st_->thread.join();
}

void LogMill::Request(const std::string& filename, const RotationSettings& settings) {
  std::lock_guard lock(st_->mu);
  // One pending job per file is enough: it sees every backup made before it runs.
  for (const State::Job& j : st_->jobs) {
    // A job already running has left the queue, so a backup made meanwhile still gets a new job.
    if (j.filename == filename) return;
  }
  st_->jobs.push_back(State::Job{filename, settings});
  st_->cv.notify_all();
}

bool LogMill::WaitIdle(Duration limit) const {
  std::unique_lock lock(st_->mu);
  return st_->cv.wait_for(lock, limit, [&] { return st_->stop || (st_->jobs.empty() && !st_->running); });
}

RotatingFileWriter::RotatingFileWriter(std::string filename, RotationSettings settings, std::shared_ptr<Clock> clock,
                                       std::shared_ptr<LogMill> mill)
    : filename_(std::move(filename)), settings_(settings), clock_(clock ? std::move(clock) : SystemClock()) {
  // Uses clock_, since the parameter has been moved from by now. No file is opened until the first
  // Write.
  mill_ = mill ? std::move(mill) : std::make_shared<LogMill>(clock_);
}

RotatingFileWriter::~RotatingFileWriter() { (void)Close(); }

Result<size_t> RotatingFileWriter::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  const int64_t writeLen = static_cast<int64_t>(data.size());
  // A write is never split across files, so one larger than a whole file is refused up front.
  if (writeLen > settings_.MaxSize) {
    return Fail(Errorf("write length %d exceeds maximum file size %d", writeLen, settings_.MaxSize));
  }
  if (fd_ < 0) {
    if (Error err = OpenExistingOrNew(data.size())) return Fail(err);
  }
  // The file may fill up to exactly MaxSize: with a limit of 100 and size_ 90, 10 more bytes fit
  // and 11 cause a rotation.
  if (size_ + writeLen > settings_.MaxSize) {
    if (Error err = RotateLocked()) return Fail(err);
  }
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      size_ += static_cast<int64_t>(done);
      return Fail(PathError("write", filename_, e));
    }
    done += static_cast<size_t>(n);
  }
  size_ += writeLen;
  return done;
}

Error RotatingFileWriter::Close() {
  std::lock_guard lock(mu_);
  return CloseLocked();
}

Error RotatingFileWriter::CloseLocked() {
  if (fd_ < 0) return {};
  int fd = fd_;
  // Cleared before the close, so that a failed close is not repeated on a number the system may
  // have given to another file.
  fd_ = -1;
  if (::close(fd) != 0) return PathError("close", filename_, errno);
  return {};
}

Error RotatingFileWriter::Rotate() {
  std::lock_guard lock(mu_);
  return RotateLocked();
}

// The caller holds mu_. If OpenNew fails, fd_ stays negative and the next Write starts over with
// OpenExistingOrNew.
Error RotatingFileWriter::RotateLocked() {
  if (Error err = CloseLocked()) return err;
  if (Error err = OpenNew()) return err;
  mill_->Request(filename_, settings_);
  return {};
}

std::string RotatingFileWriter::BackupName() const {
  std::string dir = DirOf(filename_);
  auto [stem, ext] = SplitExt(BaseOf(filename_));
  // Two rotations within one millisecond must not overwrite the first backup.
  Time t = clock_->Now();
  for (int i = 0; i < 1000; ++i) {
    std::string name = dir + "/" + stem + "-" + BackupStamp(t) + ext;
    // The .gz name is checked too, as the mill may already have compressed the backup that had
    // this stamp. If .123 is taken, .124 is tried next.
    if (!Exists(name) && !Exists(name + std::string(kCompressSuffix))) return name;
    t = t.Add(std::chrono::milliseconds(1));
  }
  return dir + "/" + stem + "-" + BackupStamp(t) + ext;
}

Error RotatingFileWriter::OpenExistingOrNew(size_t writeLen) {
  // Backups left by an earlier run are thus handled without waiting for a rotation.
  mill_->Request(filename_, settings_);
  struct stat st {};
  if (::stat(filename_.c_str(), &st) != 0) {
    if (errno == ENOENT) return OpenNew();
    return Errorf("error getting log file info: %v", PathError("stat", filename_, errno));
  }
  // Unlike Write this uses >=, so a found file of 90 bytes is rotated for a 10-byte write at a
  // limit of 100.
  if (st.st_size + static_cast<int64_t>(writeLen) >= settings_.MaxSize) return RotateLocked();
  int fd = ::open(filename_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return OpenNew();
  fd_ = fd;
  size_ = st.st_size;
  return {};
}

Error RotatingFileWriter::OpenNew() {
  if (Error err = MakeDirs(DirOf(filename_))) return Errorf("can't make directories for new logfile: %v", err);
  mode_t mode = kFileMode;
  struct stat st {};
  if (::lstat(filename_.c_str(), &st) == 0) {
    // Keep the old file's mode, but never world-writable.
    mode = st.st_mode & 0777 & ~static_cast<mode_t>(S_IWOTH);
    std::string backup = BackupName();
    if (::rename(filename_.c_str(), backup.c_str()) != 0) {
      return Errorf("can't rename log file: %v", PathError("rename", filename_, errno));
    }
  }
  int fd = ::open(filename_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Errorf("can't open new logfile: %v", PathError("open", filename_, errno));
  fd_ = fd;
  size_ = 0;
  return {};
}

std::string LocalDate(const Time& t) {
  Time::CivilFields c = t.Local().Fields();
  return Sprintf("%04d%02d%02d", c.year, c.month, c.day);
}

std::string DailyLogFilename(std::string_view logDir, std::string_view prefix, const Time& now) {
  std::string dir(logDir);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + Sprintf("%s_%s.log", prefix, LocalDate(now));
}

dateBasedFileWriter::dateBasedFileWriter(std::string logDir, std::string prefix, RotationSettings settings,
                                         std::shared_ptr<Clock> clock)
    : logDir_(std::move(logDir)),
      prefix_(std::move(prefix)),
      settings_(settings),
      clock_(clock ? std::move(clock) : SystemClock()) {
  // One mill serves the writers of all days, so switching files starts no new thread and
  // yesterday's queued jobs still run.
  mill_ = std::make_shared<LogMill>(clock_);
  Time now = clock_->Now();
  currentDate_ = LocalDate(now);
  checkedSecond_ = now.Unix();
  fileWriter_ = std::make_unique<RotatingFileWriter>(DailyLogFilename(logDir_, prefix_, now), settings_, clock_, mill_);
}

dateBasedFileWriter::~dateBasedFileWriter() = default;

Result<size_t> dateBasedFileWriter::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  Time now = clock_->Now();
  // The date can change only when the second does.
  if (now.Unix() != checkedSecond_) {
    checkedSecond_ = now.Unix();
    std::string today = LocalDate(now);
    if (today != currentDate_) {
      (void)fileWriter_->Close();
      // Only the object is replaced here; the new day's file is opened by the Write below.
      fileWriter_ =
          std::make_unique<RotatingFileWriter>(DailyLogFilename(logDir_, prefix_, now), settings_, clock_, mill_);
      currentDate_ = std::move(today);
    }
  }
  return fileWriter_->Write(data);
}

}  // namespace tessaro::common

/*
 * Downloads one URL into a unique temporary file and emits progress events through the Manager.
 * downloadCloudData checks the URL, then streams: the response head creates the file and, unless
 * the manager is headless, the ProgressTask, and each chunk is written to the file. ProgressTask
 * watches the file's size from its own thread and is finished before the result is returned. The
 * TempDownload handed back owns the file and removes it when destroyed. The limits are
 * process-wide state behind limitsMu, copied once per download.
 */
#include "desktop-app/internal/service/cloud_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/url.hpp>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/format.h"
#include "common/http/client.h"
#include "common/http/download_url.h"
#include "common/oserror.h"
#include "desktop-app/internal/log/log.h"
#include "desktop-app/internal/service/manager.h"
#include "launcher/internal/fs/files.h"
#include "utils/files.h"

namespace tessaro::desktop::service {

namespace http = common::http;

namespace {

std::mutex limitsMu;
// Call with limitsMu held; the reference leads to the one shared object.
DownloadLimits& Limits() {
  static DownloadLimits limits;
  return limits;
}

std::string TempDir(const DownloadLimits& limits) {
  if (!limits.tempDir.empty()) return limits.tempDir;
  const char* env = std::getenv("TMPDIR");
  return env && *env ? env : "/tmp";
}

std::string ProgressEvent(std::string_view dataType, double progress, std::string_view status) {
  return nlohmann::json{{"dataType", dataType}, {"progress", progress}, {"status", status}}.dump();
}

// One download's progress task: emits at once (on the caller's thread, so
// every download shows at least one step) and then every interval until
// Finish, then the final event (none after a failure, or when the size could
// not be read). Joined by Finish or the destructor.
class ProgressTask {
 public:
  ProgressTask(const Manager& m, std::string dataType, std::string path, int64_t announced,
               std::chrono::milliseconds interval)
      : m_(m), dataType_(std::move(dataType)), path_(std::move(path)), announced_(announced), interval_(interval) {
    // Started last, once every member is built, since Run uses them; if the first size check fails
    // there is no thread and Finish has nothing to join.
    if (Tick()) thread_ = std::thread([this] { Run(); });
  }
  ProgressTask(const ProgressTask&) = delete;
  ProgressTask& operator=(const ProgressTask&) = delete;
  ~ProgressTask() { Finish(false); }

  // Hands over the end of the download and waits until the task has ended;
  // returns at once when it already ended by itself.
  void Finish(bool ok) {
    {
      std::lock_guard lock(mu_);
      // The first call decides the outcome: after Finish(true), the Finish(false) from the
      // destructor changes nothing, and the joined thread is no longer joinable.
      if (!signalled_) {
        signalled_ = true;
        ok_ = ok;
      }
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // One progress event; false (logged) when the size cannot be read.
  bool Tick() {
    auto progress = checkDownloadProgress(path_, announced_);
    if (!progress) {
      Log().Errorf("error checking %s download progress: %v", dataType_, progress.error());
      return false;
    }
    m_.Emit("download-progress", {ProgressEvent(dataType_, *progress, "downloading")});
    return true;
  }

  // Sleeps on cv_ for one interval at a time and wakes early when Finish signals. The lock is
  // released around Tick and the last Emit, so events are sent without holding mu_ and Finish can
  // set its flag meanwhile.
  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (cv_.wait_for(lock, interval_, [&] { return signalled_; })) break;
      lock.unlock();
      if (!Tick()) return;
      lock.lock();
    }
    if (!ok_) return;
    lock.unlock();
    m_.Emit("download-progress", {ProgressEvent(dataType_, 100, "done")});
  }

  common::Logger& Log() const { return m_.Logger() ? *m_.Logger() : log::Log(); }

  const Manager& m_;
  const std::string dataType_, path_;
  const int64_t announced_;
  const std::chrono::milliseconds interval_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool signalled_ = false, ok_ = false;
  std::thread thread_;
};

int64_t AnnouncedLength(const http::Response& head) {
  const std::string* v = head.Header("Content-Length");
  if (!v) return -1;
  int64_t n = -1;
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  // The whole value must be a non-negative number: "123" gives 123, while "12x" and "-5" give -1,
  // as a missing header does.
  return ec == std::errc() && p == v->data() + v->size() && n >= 0 ? n : -1;
}

}  // namespace

TempDownload::~TempDownload() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

Result<std::string> TempDownload::ReadAll() const {
  std::string out;
  char buf[8192];
  off_t off = 0;
  for (;;) {
    // pread takes its own offset, so the read starts at the beginning wherever writing left the
    // descriptor, and can be repeated.
    ssize_t n = ::pread(fd_.Get(), buf, sizeof buf, off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(common::PathError("read", path_, errno));
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    off += n;
  }
}

DownloadLimits GetDownloadLimits() {
  std::lock_guard lock(limitsMu);
  return Limits();
}

void SetDownloadLimits(DownloadLimits limits) {
  std::lock_guard lock(limitsMu);
  Limits() = std::move(limits);
}

Result<double> checkDownloadProgress(const std::string& path, int64_t announced) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(common::PathError("stat", path, errno));
  // A zero length would divide by zero below; with a length of 2048, 512 bytes on disk give 25.
  if (announced == 0) return 0.0;
  return static_cast<double>(st.st_size) * 100 / static_cast<double>(announced);
}

// Takes the text from the last dot of the last path segment, so "/v/app.zip?x=1" gives ".zip". The
// ".tar.gz" search over the whole URL matters only when that segment has no dot, as in
// "/get?f=a.tar.gz".
std::string downloadExtension(std::string_view url) {
  std::string_view path = url;
  auto parsed = boost::urls::parse_uri_reference(url);
  std::string decoded;
  if (parsed) {
    decoded = std::string(parsed->encoded_path());
    path = decoded;
  }
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) return std::string(last.substr(dot));
  return url.find(".tar.gz") != std::string_view::npos ? ".tar.gz" : "";
}

// Joins the parts with slashes without doubling them: a base path "/a" with "b" and "/c" gives
// "/a/b/c". Only the path is replaced, so a query in base is kept.
Result<std::string> joinURLPath(std::string_view base, std::initializer_list<std::string_view> names) {
  auto parsed = boost::urls::parse_uri(base);
  if (!parsed) return std::unexpected(Errorf("parse %q: %s", std::string(base), parsed.error().message()));
  boost::urls::url u(*parsed);
  std::string path(u.encoded_path());
  for (std::string_view name : names) {
    if (path.empty() || path.back() != '/') path += '/';
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    path += name;
  }
  u.set_encoded_path(path);
  u.normalize_path();
  return std::string(u.buffer());
}

Result<TempDownload> downloadCloudData(const Manager& m, const Ctx& ctx, std::string_view url,
                                       std::string_view dataType) {
  const DownloadLimits limits = GetDownloadLimits();
  const std::string type(dataType);
  if (Error err = http::CheckDownloadURL(url)) return std::unexpected(Errorf("error downloading %s: %w", type, err));
  auto client = http::NewHttpClient({.connectTimeout = limits.connectTimeout, .stallTimeout = limits.stallTimeout});
  if (!client) return std::unexpected(Errorf("error downloading %s: %w", type, client.error()));

  // Declared in this order so that, on an early exit, progress is destroyed and its thread joined
  // before the file goes away.
  std::optional<TempDownload> file;
  std::optional<ProgressTask> progress;
  int status = 0;
  http::ResponseSink sink{
      .onHead = [&](const http::Response& head) -> Result<void> {
        status = head.status;
        // Other statuses create no file; write then drops the body and the status is reported
        // after DoStream.
        if (status != 200) return {};
        auto created = utils::CreateUniqueFile(TempDir(limits), type + "_", downloadExtension(url));
        if (!created) return std::unexpected(created.error());
        // Reopened read-write: callers read the download back through it.
        common::Fd rw(::open(created->second.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        if (rw.Get() < 0) {
          // Built before unlink, which may change errno; the file has no owner yet, so it is
          // removed by hand.
          Error err = common::PathError("open", created->second, errno);
          ::unlink(created->second.c_str());
          return std::unexpected(err);
        }
        file.emplace(std::move(rw), std::move(created->second));
        if (!m.IsHeadless()) {
          progress.emplace(m, type, file->Path(), AnnouncedLength(head), limits.progressInterval);
        }
        return {};
      },
      .write = [&](std::string_view chunk) -> Result<void> {
        if (!file) return {};  // the body of a refusal
        if (Error err = launcher::fs::WriteAll(file->Fd(), chunk, file->Path())) return std::unexpected(err);
        return {};
      },
  };
  auto resp = (*client)->DoStream(ctx, http::Request{.method = "GET", .url = std::string(url)}, sink);
  if (!resp || status != 200) {
    file.reset();  // removed before the task looks again
    if (progress) progress->Finish(false);
    if (!resp) return std::unexpected(Errorf("error downloading %s: %w", type, resp.error()));
    return std::unexpected(Errorf("error downloading %s, status: %d", type, status));
  }
  // Joins the thread, so a "done" event comes before the caller gets the file and no size check
  // runs after that.
  if (progress) progress->Finish(true);
  return std::move(*file);
}

}  // namespace tessaro::desktop::service

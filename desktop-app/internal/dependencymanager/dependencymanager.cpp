/*
 * Keeps helper programs in local folders in step with version texts on a server. One scheduler job
 * per dependency calls UpdateDependency, which compares the two texts, streams the platform's file
 * into a BodySink chosen by its extension, and commits the result before it writes the new
 * version. The sinks turn a plain file, a zip or a tar.gz into one uncommitted AtomicFile, so mode
 * and rename are settled in a single place. Checks work on copies taken from a locked map, so
 * neither a transfer nor a callback runs under that lock. A client that could not be made is
 * reported by Usable, which has to pass before any request.
 */
#include "desktop-app/internal/dependencymanager/dependencymanager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "common/fd.h"
#include "common/format.h"
#include "common/http/download_url.h"
#include "common/oserror.h"
#include "common/sync/scheduler.h"
#include "common/sync/thread_name.h"
#include "desktop-app/internal/dependencymanager/stream.h"
#include "desktop-app/internal/log/log.h"
#include "launcher/internal/fs/archive.h"
#include "utils/files.h"
#include "utils/path.h"

namespace tessaro::desktop::dependencymanager {
namespace {

namespace archive = launcher::fs;

namespace http = common::http;

// Bounds the version text on both sides, the local file and the remote body. Exactly 65536 bytes
// still pass, one more fails.
constexpr size_t kVersionBodyCap = 64 * 1024;
constexpr size_t kPipeCapacity = 8 << 20;
// A RunOnlyOnce job removes itself before this comes round.
constexpr Duration kOnceInterval = std::chrono::hours(24);

// Returned from onHead to end a transfer before its body. The callers look at the saved status
// first, so their message gives the code and not this text.
const Error ErrStatusRefused = NewError("status refused");

// Gives an empty string when there is nothing but white space. For " 1.2 \n" b is 1 and e is 3, so
// three characters from index 1 remain: "1.2".
std::string TrimSpace(std::string_view s) {
  const char* ws = " \t\n\r\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// The folder of path, its last element and the extension of name: the
// result always lies in the folder of path.
std::string getTargetPathWithExtension(const std::string& path, std::string_view name) {
  // Only the extension is taken from name, so a folder inside an archive has no say: path
  // "deps/cli/tool" with name "sub/tool.bin" gives "deps/cli/tool.bin".
  return utils::JoinPath(utils::DirPath(path), utils::BasePath(path) + utils::ExtPath(name));
}

// The content of a small file; nullopt when it does not exist.
Result<std::optional<std::string>> ReadSmallFile(const std::string& path) {
  common::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // A missing file is the normal state before the first install and must stay distinct from a
    // file that cannot be read, which fails the check.
    if (errno == ENOENT) return std::optional<std::string>();
    return Fail(common::PathError("open", path, errno));
  }
  std::string data;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(common::PathError("read", path, errno));
    }
    if (n == 0) return std::optional<std::string>(std::move(data));
    data.append(buf, static_cast<size_t>(n));
    // Tested after the append, so data can pass the cap by at most one buffer before the read is
    // given up.
    if (data.size() > kVersionBodyCap) return Fail(Errorf("read %s: larger than %d bytes", path, kVersionBodyCap));
  }
}

// Copies at most the helper cap; one byte more is a bomb.
Result<uint64_t> CopyHelper(const archive::ReadFn& src, utils::AtomicFile& out) {
  // Asking for one byte above the cap tells a file of exactly 1 GiB, which passes, from a larger
  // one, and bounds what a bomb can write to disk.
  auto copied = archive::CopyAtMost(src, out, kMaxHelperSize + 1);
  if (!copied) return Fail(Errorf("failed to copy file contents: %w", copied.error()));
  if (*copied > kMaxHelperSize) {
    return Fail(Errorf("decompression bomb detected: file larger than %d bytes", kMaxHelperSize));
  }
  return *copied;
}

// Where the body of a download goes, by the kind of the file. Start runs
// after a 200 head; Finish after the transfer, with its failure, and gives
// the helper, not yet in place.
class BodySink {
 public:
  // A sink can be dropped without Finish, for example when Start failed, so whatever it holds has
  // to be released by its destructor.
  virtual ~BodySink() = default;
  virtual Error Start() = 0;
  virtual Result<void> Write(std::string_view chunk) = 0;
  // The caller still has to set the mode and commit. The implementations move their result out, so
  // this can be called once only.
  virtual Result<utils::AtomicFile> Finish(Error transferErr) = 0;
};

// The file itself is the helper.
class PlainSink final : public BodySink {
 public:
  explicit PlainSink(std::string path) : path_(std::move(path)) {}
  Error Start() override {
    // Created here and not in the constructor, so a refused status leaves no file behind and the
    // folder has been made by then.
    auto f = utils::AtomicFile::Create(path_);
    if (!f) return Errorf("failed to create output file: %w", f.error());
    out_.emplace(std::move(*f));
    return {};
  }
  Result<void> Write(std::string_view chunk) override {
    if (auto w = out_->Write(chunk); !w) return Fail(Errorf("failed to copy file contents: %w", w.error()));
    return {};
  }
  Result<utils::AtomicFile> Finish(Error transferErr) override {
    // A body cut short must end here: the bytes already written would otherwise be committed as a
    // complete helper.
    if (transferErr) return Fail(Errorf("failed to copy file contents: %w", transferErr));
    return std::move(*out_);
  }

 private:
  std::string path_;
  std::optional<utils::AtomicFile> out_;
};

// A zip needs random access: the download is saved to a private temporary
// file first, removed in every case.
class ZipSink final : public BodySink {
 public:
  ZipSink(std::string tempDir, std::string target) : tempDir_(std::move(tempDir)), target_(std::move(target)) {}
  // Runs after Finish as well, because the sink outlives it in downloadAndExtract. An empty
  // tempPath_ means that Start made no file, so there is nothing to remove.
  ~ZipSink() override {
    fd_.Close();
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
  }
  Error Start() override {
    auto made = utils::CreateUniqueFile(tempDir_, "dependency-", ".zip");
    if (!made) return Errorf("failed to create temporary file: %w", made.error());
    fd_ = std::move(made->first);
    tempPath_ = std::move(made->second);
    return {};
  }
  Result<void> Write(std::string_view chunk) override {
    while (!chunk.empty()) {
      ssize_t n = ::write(fd_.Get(), chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(Errorf("failed to save zip content: %w", common::PathError("write", tempPath_, errno)));
      }
      // write may take only part of the chunk. If 1000 of 4096 bytes went out, the loop goes on
      // with the remaining 3096.
      chunk.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  Result<utils::AtomicFile> Finish(Error transferErr) override {
    if (transferErr) return Fail(Errorf("failed to save zip content: %w", transferErr));
    // Opened by path while fd_ is still open. This works because Write uses the system call
    // directly and leaves nothing in a buffer of this process.
    auto zip = archive::ZipReader::Open(tempPath_);
    if (!zip) return Fail(Errorf("failed to create zip reader: %w", zip.error()));
    // An empty archive is refused here too, which makes entry 0 valid for the calls below.
    if ((*zip)->Entries() != 1) return Fail(Errorf("expected exactly one file in archive, got %d", (*zip)->Entries()));
    auto info = (*zip)->Entry(0);
    if (!info) return Fail(Errorf("failed to open file in zip: %w", info.error()));
    if (info->dir) return Fail(NewError("expected a file in archive, got a directory"));
    auto entry = (*zip)->OpenEntry(0);
    if (!entry) return Fail(Errorf("failed to open file in zip: %w", entry.error()));
    // Made only after the checks on the entry, and in the folder of the target, not in tempDir_
    // where the zip lies.
    auto out = utils::AtomicFile::Create(getTargetPathWithExtension(target_, info->name));
    if (!out) return Fail(Errorf("failed to create output file: %w", out.error()));
    if (auto copied = CopyHelper(*entry, *out); !copied) return Fail(copied.error());
    return std::move(*out);
  }

 private:
  std::string tempDir_, target_;
  common::Fd fd_;
  std::string tempPath_;
};

// A tar.gz is read once, as it arrives: a thread of its own unpacks what
// the transfer hands over through a bounded pipe.
class TarGzSink final : public BodySink {
 public:
  explicit TarGzSink(std::string target) : target_(std::move(target)), pipe_(kPipeCapacity) {}
  // The thread is still joinable only when Start ran and Finish did not. Closing the pipe comes
  // first, since the worker may be waiting for data and the join would then not return. Destroying
  // a joinable std::thread would end the process.
  ~TarGzSink() override {
    if (worker_.joinable()) {
      pipe_.CloseWrite(Canceled);
      worker_.join();
    }
  }
  Error Start() override {
    // The worker alone writes result_, and Finish reads it after the join, so the field needs no
    // lock.
    worker_ = std::thread([this] {
      common::SetThreadName("dep-unpack");
      result_ = Unpack();
      // Closes the reading side once nobody will take more data, so that the transfer is not left
      // waiting on a full pipe. The flag is true when unpacking failed.
      pipe_.CloseRead(!result_.has_value());
    });
    return {};
  }
  Result<void> Write(std::string_view chunk) override { return pipe_.Write(chunk); }
  Result<utils::AtomicFile> Finish(Error transferErr) override {
    // Must come before the join: the worker reads until the pipe ends. A transfer failure is
    // handed to the reading side, an empty error marks a normal end.
    pipe_.CloseWrite(transferErr);
    worker_.join();
    return std::move(result_);
  }

 private:
  // Runs on the worker and pulls the data through a chain: the tar reader asks the gzip reader,
  // which asks the pipe, which waits for the transfer. Nothing is held whole in memory, and the
  // helper goes straight to its uncommitted file.
  Result<utils::AtomicFile> Unpack() {
    auto gz = archive::GzipReader::Open([this](std::span<char> b) { return pipe_.Read(b); });
    if (!gz) return Fail(Errorf("failed to create gzip reader: %w", gz.error()));
    auto tar = archive::TarReader::Open([&](std::span<char> b) { return (*gz)->Read(b); });
    if (!tar) return Fail(Errorf("failed to read tar header: %w", tar.error()));
    auto hdr = (*tar)->Next();
    if (!hdr) return Fail(Errorf("failed to read tar header: %w", hdr.error()));
    if (!*hdr) return Fail(NewError("archive is empty"));
    // '0' is the tar type of a regular file. The message prints the character's number, so a
    // directory, type '5', reads as 53 and a symbolic link, type '2', as 50.
    if ((*hdr)->typeflag != '0') {
      return Fail(Errorf("expected a regular file in archive, got type %v", static_cast<int>((*hdr)->typeflag)));
    }
    auto out = utils::AtomicFile::Create(getTargetPathWithExtension(target_, (*hdr)->name));
    if (!out) return Fail(Errorf("failed to create output file: %w", out.error()));
    if (auto copied = CopyHelper([&](std::span<char> b) { return (*tar)->Read(b); }, *out); !copied) {
      return Fail(copied.error());
    }
    // Exactly one entry: anything but the end fails, and the helper is not put in place.
    auto next = (*tar)->Next();
    // Either a read error or a second entry lands here. The file is complete by now but
    // uncommitted, so returning without it leaves the old helper untouched.
    if (!next || *next) return Fail(NewError("expected exactly one file in archive"));
    return std::move(*out);
  }

  std::string target_;
  StreamPipe pipe_;
  std::thread worker_;
  // Replaced by the worker. A failure as the starting value means that a sink without an unpacked
  // file cannot be taken for a success.
  Result<utils::AtomicFile> result_ = Fail(NewError("not unpacked"));
};

// Holds the dependencies by name and one scheduler job for each added one. Jobs and direct callers
// go through the same UpdateDependency, so both behave alike.
class dependencyManagerImpl final : public DependencyManager {
 public:
  // clock_ is read from opts_ after the options have been moved into it, which relies on opts_
  // being declared before clock_, and clock_ before sched_.
  dependencyManagerImpl(std::shared_ptr<common::Logger> logger, ManagerOptions opts)
      : logger_(std::move(logger)),
        opts_(std::move(opts)),
        clock_(opts_.clock ? opts_.clock : SystemClock()),
        sched_({.name = "dependencies", .clock = clock_}) {
    http::ClientOptions co;
    co.connectTimeout = opts_.connectTimeout;
    co.stallTimeout = opts_.stallTimeout;
    co.extraCaPem = opts_.extraCaPem;
    auto doer = http::NewHttpClient(co);
    if (doer) {
      doer_ = *doer;
    } else {
      // A constructor cannot return an error, so the reason is kept and comes out at the first
      // check that needs the network.
      doerErr_ = doer.error();
    }
  }

  // The jobs use this object: they are joined before anything goes.
  ~dependencyManagerImpl() override { sched_.Stop(); }

  Error AddDependency(Dependency dep) override {
    if (dep.Name.empty()) return NewError("dependency name cannot be empty");
    // A RunOnlyOnce dependency needs no interval. For the others zero and negative values are both
    // refused, before anything is stored or scheduled.
    if (!dep.RunOnlyOnce && dep.UpdateInterval <= Duration(0)) {
      return NewError("dependency can be checked only once or checked periodically");
    }
    // Makes storing, removing the old job and adding the new one a single step among additions.
    // Two additions of one name could otherwise both remove first and then both add, leaving two
    // jobs.
    std::lock_guard add(addMu_);
    // Name, flag and job times are taken before dep is moved into the map below.
    const std::string name = dep.Name, tag = "dependency:" + dep.Name;
    const bool once = dep.RunOnlyOnce;
    common::JobSpec job{.tag = tag,
                        .interval = once ? kOnceInterval : dep.UpdateInterval,
                        .firstDelay = std::max(dep.InitialDelay, Duration(0))};
    {
      // Held for the store only and released before the scheduler is called, so a running check
      // can still look up its dependency meanwhile.
      std::unique_lock lock(mu_);
      dependencies_[name] = std::move(dep);
    }
    // Has to precede Add, because the new job carries the same tag and would be removed along with
    // the old one.
    sched_.RemoveByTag(tag);
    auto onceState = once ? std::make_shared<OnceState>() : nullptr;
    // The job captures the name and not the dependency, so a run looks up what is stored at that
    // moment. Using this is sound because the destructor joins the jobs first.
    job.run = [this, name, onceState](const Ctx& ctx) {
      if (onceState) onceState->Ran(sched_);
      if (Error err = UpdateDependency(ctx, name)) {
        L().Errorf("Failed to update dependency, dependency: %s, err: %v", name, err);
      }
    };
    auto id = sched_.Add(std::move(job));
    // An addition after Stop ends here, with the scheduler's error under the dependency's name.
    if (!id) return Errorf("dependency %s: %w", name, id.error());
    if (onceState) onceState->Scheduled(sched_, *id);
    return {};
  }

  Error UpdateDependency(const Ctx& ctx, const std::string& name) override {
    // An unknown name returns before the first event, so a caller sees no check that starts
    // without finishing.
    auto found = Lookup(name);
    if (!found) return found.error();
    const Dependency& dep = *found;
    Emit(dep, {.Type = UpdateEventType::kCheckStarted, .DependencyName = name});
    // Each return after kCheckStarted passes through here, which pairs the start with one finish.
    // It hands err back so that reporting and returning fit in one statement.
    auto finished = [&](const std::string& version, Error err) {
      Emit(dep,
           {.Type = UpdateEventType::kCheckFinished, .DependencyName = name, .CurrentVersion = version, .Error = err});
      return err;
    };

    // Read before the network is touched: an unreadable local file ends the check without a
    // request.
    auto local = getLocalVersion(dep);
    if (!local) return finished("", Errorf("failed to get local version: %w", local.error()));
    auto remote = getRemoteVersion(ctx, dep);
    if (!remote) return finished(*local, remote.error());
    // Compares text, not order. With "2.0" installed and "1.9" on the server the older one is
    // installed, so a release can be withdrawn by changing the remote text.
    if (*remote == *local) {
      L().Infof("Dependency is up to date. %+v",
                std::map<std::string, std::string>{{"dependency", name}, {"version", *local}});
      return finished(*local, {});
    }
    L().Debugf("downloading %s", name);
    if (Error err = downloadAndExtract(ctx, dep, *remote)) {
      return finished(*local, Errorf("failed to download and extract dependency: %w", err));
    }
    // Only now that the helper is in place.
    if (Error err = utils::WriteFileAtomic(utils::JoinPath(dep.LocalDir, "version"), *remote, 0644)) {
      return finished(*local, Errorf("failed to update local version file: %w", err));
    }
    (void)finished(*remote, {});
    L().Infof("Dependency updated successfully, dependency: %s, version: %s", name, *remote);
    return {};
  }

  // Reads the local version file and asks no server. The version is empty while that file does not
  // exist.
  Result<DependencyStatus> GetDependencyStatus(const std::string& name) override {
    auto found = Lookup(name);
    if (!found) return Fail(found.error());
    auto local = getLocalVersion(*found);
    if (!local) return Fail(Errorf("failed to get local version: %w", local.error()));
    return DependencyStatus{.Name = name, .LocalVersion = *local, .Available = true};
  }

  void Stop() override { sched_.Stop(); }

 private:
  // A RunOnlyOnce job removes itself at its first run; the run may start
  // before Add has returned its id.
  struct OnceState {
    std::mutex mu;
    // Empty until Scheduled has run, which is how Ran knows whether it can remove the job itself.
    std::optional<uint64_t> id;
    bool ran = false;
    // If the id is known the job is removed here. If not, only ran is set and Scheduled does the
    // removal, so either order of the two calls removes the job.
    void Ran(common::Scheduler& s) {
      std::lock_guard lock(mu);
      ran = true;
      if (id) s.Remove(*id);
    }
    void Scheduled(common::Scheduler& s, uint64_t jobId) {
      std::lock_guard lock(mu);
      id = jobId;
      if (ran) s.Remove(jobId);
    }
  };

  common::Logger& L() { return logger_ ? *logger_ : log::Log(); }

  // Returns a copy, so a check goes on with the settings it began with even when AddDependency
  // replaces the entry meanwhile.
  Result<Dependency> Lookup(const std::string& name) {
    std::shared_lock lock(mu_);
    auto it = dependencies_.find(name);
    if (it == dependencies_.end()) return Fail(Errorf("dependency %s not found", name));
    return it->second;
  }

  // Runs the callback on the checking thread, so a slow callback holds up the check or the
  // transfer.
  void Emit(const Dependency& dep, const UpdateEvent& ev) {
    if (dep.OnUpdate) dep.OnUpdate(ev);
  }

  Result<std::string> getLocalVersion(const Dependency& dep) {
    auto text = ReadSmallFile(utils::JoinPath(dep.LocalDir, "version"));
    if (!text) return Fail(Errorf("failed to read local version file: %w", text.error()));
    return TrimSpace(text->value_or(""));
  }

  Result<std::string> getRemoteVersion(const Ctx& ctx, const Dependency& dep) {
    // A pinned version needs no request, so the address rule is first applied to the file itself
    // in downloadAndExtract.
    if (!dep.TargetRemoteVersion.empty()) return dep.TargetRemoteVersion;
    const std::string url = Sprintf("%s/%s/%s", dep.RemoteBasePath, dep.RemoteDir, dep.RemoteVersionFile);
    if (Error err = Usable(url)) return Fail(Errorf("failed to get remote version: %w", err));
    // Set as soon as a head arrives. Together with resp it tells a refused status, a broken body
    // and a request without an answer apart.
    std::optional<int> status;
    std::string body;
    http::ResponseSink sink;
    sink.onHead = [&](const http::Response& head) -> Result<void> {
      status = head.status;
      if (head.status != 200) return Fail(ErrStatusRefused);
      return {};
    };
    sink.write = [&](std::string_view chunk) -> Result<void> {
      body.append(chunk);
      if (body.size() > kVersionBodyCap) return Fail(Errorf("version file larger than %d bytes", kVersionBodyCap));
      return {};
    };
    auto resp = doer_->DoStream(ctx, http::Request{.method = "GET", .url = url}, sink);
    // Asked before resp, since a refused head also ends the transfer and the message should name
    // the status.
    if (status && *status != 200) return Fail(Errorf("failed to get remote version: status code %d", *status));
    if (!resp && status) return Fail(Errorf("failed to read response body: %w", resp.error()));
    if (!resp) return Fail(Errorf("failed to get remote version: %w", resp.error()));
    return TrimSpace(body);
  }

  Error downloadAndExtract(const Ctx& ctx, const Dependency& dep, const std::string& version) {
    auto tmpl = dep.FileNameTemplates.find(std::string(PlatformKey()));
    if (tmpl == dep.FileNameTemplates.end()) return Errorf("unsupported OS/Arch: %s", PlatformKey());
    const std::string& fileName = tmpl->second;
    const std::string url = Sprintf("%s/%s/%s/%s", dep.RemoteBasePath, dep.RemoteDir, version, fileName);
    if (Error err = Usable(url)) return Errorf("failed to download file: %w", err);

    // An empty extension leaves the name whole. "cli.zip" has 7 characters and its extension 4, so
    // the first 3 remain: "cli".
    const std::string ext = utils::ExtPath(fileName);
    const std::string name =
        dep.TargetFileName.empty() ? fileName.substr(0, fileName.size() - ext.size()) : dep.TargetFileName;
    const std::string target = utils::JoinPath(dep.LocalDir, name);
    const bool isArchive = ext == ".zip" || ext == ".gz";
    std::unique_ptr<BodySink> body;
    if (ext == ".zip") {
      body = std::make_unique<ZipSink>(TempDir(), target);
    } else if (ext == ".gz") {
      body = std::make_unique<TarGzSink>(target);
    } else {
      // Puts the remote extension back: target "tool" with remote file "run.sh" is stored as
      // "tool.sh".
      body = std::make_unique<PlainSink>(getTargetPathWithExtension(target, fileName));
    }
    auto extractErr = [&](Error err) { return isArchive ? Errorf("failed to extract archive: %w", err) : err; };

    std::optional<int> status;
    Error startErr;
    bool started = false;
    std::optional<progressReader> progress;
    http::ResponseSink sink;
    sink.onHead = [&](const http::Response& head) -> Result<void> {
      status = head.status;
      if (head.status != 200) return Fail(ErrStatusRefused);
      progress.emplace(ContentLength(head), dep.OnUpdate, dep.Name, opts_.progressInterval, clock_, L());
      // The folder comes before Start, because PlainSink creates its file there at once, and after
      // the status test, so a missing remote file leaves no new folder.
      if (Error err = utils::MakeDirs(dep.LocalDir, 0755)) {
        startErr = Errorf("failed to create target directory: %w", err);
      } else if (Error err = body->Start()) {
        startErr = extractErr(err);
      } else {
        started = true;
        return {};
      }
      return Fail(startErr);
    };
    sink.write = [&](std::string_view chunk) -> Result<void> {
      // onHead has filled progress before any body byte arrives. It waits until then because it
      // needs the announced length.
      progress->Read(chunk.size());
      return body->Write(chunk);
    };
    auto resp = doer_->DoStream(ctx, http::Request{.method = "GET", .url = url}, sink);
    if (status && *status != 200) return Errorf("failed to download file: status code %d", *status);
    if (startErr) return startErr;
    // Covers a transfer that ended before any head, and also a success reported without one, for
    // which there is no error to wrap.
    if (!started) return Errorf("failed to download file: %w", resp ? NewError("no reply") : resp.error());

    // Called after a failed transfer too: the sink adds its own wording, and TarGzSink ends its
    // thread here.
    auto out = body->Finish(resp ? Error() : resp.error());
    if (!out) return extractErr(out.error());
    // Done before Commit, so the helper is executable from the moment it appears under its final
    // name.
    if (Error err = out->Chmod(0755)) return Errorf("failed to make file executable: %w", err);
    if (Error err = out->Commit()) return Errorf("failed to put %s in place: %w", out->Target(), err);
    return {};
  }

  // The address passes the download rule and the client could be made.
  Error Usable(const std::string& url) const {
    if (Error err = CheckDownloadURL(url)) return err;
    // Empty when the client exists. doer_ is null otherwise, so a request must be sent only after
    // this has returned no error.
    return doerErr_;
  }

  std::string TempDir() const {
    if (!opts_.tempDir.empty()) return opts_.tempDir;
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return tmp && *tmp ? tmp : "/tmp";
  }

  static int64_t ContentLength(const http::Response& head) {
    const std::string* v = head.Header("Content-Length");
    if (!v) return -1;
    int64_t n = -1;
    auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    // The whole value must be a number. "12, 12" stops after 2 of 6 characters and gives -1, as do
    // a negative and an overflowing value. -1 stands for an unknown length.
    return ec == std::errc() && ptr == v->data() + v->size() && n >= 0 ? n : -1;
  }

  std::shared_ptr<common::Logger> logger_;
  ManagerOptions opts_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<http::HttpRequestDoer> doer_;
  Error doerErr_;
  // Taken before mu_ where both are needed, and held by AddDependency only, so lookups do not wait
  // for the scheduler calls.
  std::mutex addMu_;
  std::shared_mutex mu_;  // over dependencies_ only
  std::map<std::string, Dependency> dependencies_;
  common::Scheduler sched_;  // last: stopped first, while the rest still stands
};

}  // namespace

std::shared_ptr<DependencyManager> NewDependencyManager(std::shared_ptr<common::Logger> logger,
                                                        ManagerOptions options) {
  return std::make_shared<dependencyManagerImpl>(std::move(logger), std::move(options));
}

// Fixed when the program is built, and matched literally against the keys of FileNameTemplates.
std::string_view PlatformKey() {
#if defined(__aarch64__)
  return "linux/arm64";
#else
  return "linux/amd64";
#endif
}

Error CheckDownloadURL(std::string_view url) { return http::CheckDownloadURL(url); }

}  // namespace tessaro::desktop::dependencymanager

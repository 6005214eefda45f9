/*
 * Keeps the installed browser cores in one folder, finds out which browser each serves by starting
 * its adapter, and fetches missing or broken ones in the background. A request for a core ends
 * with the folder of a working installation or with an error, which may say that a download has
 * started or is under way. The download task unpacks, registers and reports through the status
 * registry, while a second task pushes progress to the hub. Init has to run before cores already
 * on disk can be found. Tasks and callers share the registry of folders, the download marks and
 * the link cache.
 */
#include "launcher/internal/browser/core/browser_core.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <filesystem>

#include "browser_adapter/pkg/adapter/adapter.h"
#include "browser_adapter_loader/pkg/loader/loader.h"
#include "common/fd.h"
#include "common/format.h"
#include "common/oserror.h"
#include "common/sync/concurrent_map.h"
#include "common/sync/expiring_cache.h"
#include "common/sync/single_flight.h"
#include "common/sync/task_group.h"
#include "launcher/internal/browser/process/browser_process.h"
#include "launcher/internal/browser/status/changes.h"
#include "launcher/internal/browser/status/hub_pusher.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/fs/dirs.h"
#include "launcher/internal/fs/files.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/log/log.h"

namespace tessaro::launcher::core {

namespace {

constexpr const char* kTenantID = "qvx";
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kVersionFileMode = 0644;
constexpr mode_t kAdapterMode = 0755;
constexpr size_t kMaxVersionFile = 4096;

#if defined(__x86_64__)
constexpr const char* kArch = "amd64";
#elif defined(__aarch64__)
constexpr const char* kArch = "arm64";
#else
constexpr const char* kArch = "unknown";
#endif
constexpr const char* kOS = "linux";

// The closed list of browser types. They become part of a folder name, so Delete and IsCoreKey
// test a type against it before any path is built.
bool IsBrowserWord(std::string_view t) { return t == "verdin" || t == "tarsier" || t == kTestBrowserID; }

// The keys of the registry's own sweep: those of a browser core.
bool IsSweepCoreKey(std::string_view key) {
  // A match anywhere in the key counts: verdin_120.5 is a core's key and is spared by the sweep in
  // RunDownload, an id holding neither word is not.
  return key.find("tarsier") != std::string_view::npos || key.find("verdin") != std::string_view::npos;
}

std::string CoreKey(std::string_view type, std::string_view version) {
  // verdin and 120.5 give verdin_120.5, which names the core's folder, its download mark and its
  // status record alike.
  return std::string(type) + "_" + std::string(version);
}

// A VERSION that ends in a line break has to become the bare version, or a lookup by that version
// would miss it. The blanks are spelled out, so the result does not depend on the locale as
// isspace would.
std::string TrimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// "VERSION" of a core folder: a small regular file, read without following
// a link.
Result<std::string> ReadVersionFile(const std::string& folder) {
  const std::string path = folder + "/" + std::string(kVersionFileName);
  // O_NONBLOCK keeps the open from hanging when the name turns out to be a pipe, and O_NOFOLLOW
  // makes it fail on a link in the last part of the path.
  common::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return Fail(common::PathError("open", path, errno));
  struct stat st {};
  // The open descriptor is examined, not the path, so the file checked is the one that is read
  // even if the name is replaced in between.
  if (::fstat(fd.Get(), &st) != 0) return Fail(common::PathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(Errorf("%s is not a regular file", path));
  std::string text(kMaxVersionFile, '\0');
  ssize_t n = ::read(fd.Get(), text.data(), text.size());
  if (n < 0) return Fail(common::PathError("read", path, errno));
  text.resize(static_cast<size_t>(n));
  return TrimSpace(text);
}

// Makes the plug-in executable; it must be a regular file, not a link.
Error MakeExecutable(const std::string& path) {
  common::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return common::PathError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return common::PathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Errorf("%s is not a regular file", path);
  // fchmod acts on the file just checked and ignores the umask, so the mode is exactly 0755
  // whatever the process runs with.
  if (::fchmod(fd.Get(), kAdapterMode) != 0) return common::PathError("chmod", path, errno);
  return {};
}

// The folders in dir, in name order; links are not taken for folders.
Result<std::vector<std::string>> ListFolders(const std::string& dir) {
  std::error_code ec;
  std::vector<std::string> out;
  // The error_code overloads do not throw. A failed step ends the loop, so ec is looked at after
  // it and a listing cut short is reported, not returned as whole.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (it->symlink_status(sec).type() == std::filesystem::file_type::directory) {
      out.push_back(it->path().filename().string());
    }
  }
  if (ec) return Fail(common::PathError("open", dir, ec.value()));
  // Directory order is unspecified; sorting makes Delete's pick and the order of loading in Init
  // repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

using VersionMap = common::ConcurrentMap<std::string, std::string>;
using CachedLinks = std::shared_ptr<const LinkRecord>;

class browserCore final : public BrowserCore {
 public:
  browserCore(std::string depsDir, std::string downloadSpeedServiceURL,
              std::shared_ptr<loader::AdapterLoader> adapterLoader, std::shared_ptr<Downloader> downloader,
              std::shared_ptr<gateway::Gateway> gateway, std::shared_ptr<status::ProfileStatus> profileStatus,
              std::shared_ptr<status::ExportProfileStatus> exportStatus,
              std::shared_ptr<status::ImportProfileStatus> importStatus, std::shared_ptr<wsConnection::Hub> hub,
              Options options)
      : depsDir_(std::move(depsDir)),
        downloadSpeedServiceURL_(std::move(downloadSpeedServiceURL)),
        adapterLoader_(std::move(adapterLoader)),
        downloader_(std::move(downloader)),
        gateway_(std::move(gateway)),
        profileStatus_(std::move(profileStatus)),
        exportStatus_(std::move(exportStatus)),
        importStatus_(std::move(importStatus)),
        pusher_(status::NewHubPusher(std::move(hub))),
        clock_(options.clock ? options.clock : SystemClock()),
        extractLimits_(options.extractLimits),
        adapterCheckTimeout_(options.adapterCheckTimeout),
        links_({.ttl = kLinkCacheTTL, .sweepEvery = kLinkCacheSweep, .clock = clock_, .name = "core-links"}) {}

  ~browserCore() override { tasks_.Stop(); }

  Result<void> Delete(const std::string& browserType, int majorVersion) override {
    if (!IsBrowserWord(browserType)) return Fail(ErrBrowserVersionNotFound);
    auto names = ListFolders(depsDir_);
    if (!names) return Fail(names.error());
    const std::string name = Sprintf("%s_%d", browserType, majorVersion);
    // The dot is part of the comparison: major 12 fits verdin_12 and verdin_12.3 but not
    // verdin_120.1.
    auto it = std::find_if(names->begin(), names->end(),
                           [&](const std::string& n) { return n == name || n.starts_with(name + "."); });
    if (it == names->end()) return Fail(ErrBrowserVersionNotFound);
    if (Error err = fs::RemoveAll(depsDir_ + "/" + *it)) return Fail(err);
    if (auto versions = browsers_.Load(browserType)) {
      const std::string major = std::to_string(majorVersion);
      for (const auto& [version, folder] : (*versions)->Snapshot()) {
        if (version.substr(0, version.find('.')) == major) (*versions)->Delete(version);
      }
    }
    return {};
  }

  Result<std::string> Download(const Ctx& ctx, const std::string& browserType, const std::string& version,
                               const LinkRecord& link, std::shared_ptr<status::DownloadProgress> sink,
                               const IpRecord& ipData) override {
    if (!IsCoreKey(browserType, version)) return Fail(NotACoreKey(browserType, version));
    const std::string key = CoreKey(browserType, version);
    DownloadSpeedData speed{
        .downloadURL = "", .downloadSpeedServiceURL = downloadSpeedServiceURL_, .ipData = ipData, .tasks = &tasks_};
    StartPusher(key, sink);

    auto archive = downloader_->downloadCoreArchive(ctx, key, link, sink, std::move(speed));
    if (!archive) {
      log::Log().Errorf("can't download browser %s %s: %v", browserType, version, archive.error());
      return Fail(Errorf("%w: %w", ErrDownloadingBrowser, archive.error()));
    }
    const std::string dest = depsDir_ + "/" + key;
    log::Log().Infof("unpacking %s", key);
    Error unpacked = unpack(*archive, dest, extractLimits_);
    ::unlink(archive->c_str());
    if (unpacked) {
      log::Log().Errorf("error unpacking browser %s, version %s: %v", browserType, version, unpacked);
      return Fail(ErrUnpackingBrowser);
    }
    // "VERSION" marks a complete core, so it comes last.
    if (Error err = MakeExecutable(dest + "/" + std::string(kAdapterBinaryName))) {
      return Fail(Errorf("%w: make the core adapter executable: %w", ErrLocalStorageAccess, err));
    }
    // The content is the version asked for, and loadCore reads it back as the registry key, so
    // GetLocalCore can find the core under that same version.
    if (Error err =
            fs::WriteFileAtomic(dest + "/" + std::string(kVersionFileName), version, {.mode = kVersionFileMode})) {
      log::Log().Errorf("can't create version file %s %v", dest, err);
      return Fail(Errorf("%w: create core version file: %w", ErrLocalStorageAccess, err));
    }
    // Registers the core by starting its adapter once. A core that unpacked well but whose adapter
    // does not answer is a failed download, and no folder is returned.
    if (auto loaded = loadCore(ctx, dest); !loaded) {
      return Fail(Errorf("%w: downloaded core adapter: %w", ErrStartingAdapter, loaded.error()));
    }
    return dest;
  }

  std::string GetAdapterBinaryName() override { return std::string(kAdapterBinaryName); }

  // Success means one thing only, a folder whose adapter has just answered. A started download is
  // reported as an error too: ErrCoreDownloadingStarted for a new core, ErrCoreRepairStarted for a
  // broken one, ErrCoreDownloadingAlreadyStarted for a second caller of the same key.
  Result<std::string> GetCoreInRoutine(const Ctx& ctx, const std::string& workspaceID, const std::string& browserType,
                                       int majorVersion, std::optional<int> minorVersion) override {
    auto info = GetCoreInfo(ctx, workspaceID, browserType, majorVersion, minorVersion);
    if (!info) return Fail(ErrBrowserVersionNotFound);
    const std::string& version = info->BrowserVersion;
    if (!IsCoreKey(browserType, version)) return Fail(NotACoreKey(browserType, version));

    auto ip = gateway_->DirectConnectionIP(ctx, workspaceID);
    if (!ip) return Fail(Errorf("%w: %w", ErrDirectConnectionIPData, ip.error()));
    if (!*ip) return Fail(ErrDirectConnectionIPData);

    // An installed core counts only while its adapter starts, and not while
    // it is being downloaded again: its folder is then being replaced.
    const std::string key = CoreKey(browserType, version);
    Error broken;
    std::string installed;
    if (auto local = GetLocalCore(browserType, version); local && !browsersDownloading_.Contains(key)) {
      auto id = learnID(ctx, *local);
      if (id) return *local;
      // A caller that went away proves nothing about the core.
      if (Error gone = ctx.Err()) return Fail(gone);
      // The check's own timeout does not set ctx.Err(), as learnID puts it on a child context: a
      // hung adapter therefore counts as broken and is downloaded again.
      broken = id.error();
      installed = *local;
    }

    // From here the key is ours: every way out before the task runs must clear the mark, or the
    // core could not be downloaded until a restart.
    if (!MarkDownloading(key)) {
      log::Log().Errorf("%s - already downloading", browserType);
      return Fail(ErrCoreDownloadingAlreadyStarted);
    }
    if (PlatformURL(*info).empty()) {
      ClearDownloading(key);
      log::Log().Errorf("no %s %s core for %s/%s", browserType, version, kOS, kArch);
      return Fail(ErrUnsupportedOS);
    }
    Error answer = ErrCoreDownloadingStarted;
    if (broken) {
      log::Log().Errorf("installed core %s is broken, downloading it again: %v", installed, broken);
      answer = ErrCoreRepairStarted;
    }
    log::Log().Infof("Downloading core - %s", browserType);
    // The task gets its own copies, since this call returns at once, and its own context, so a
    // caller who goes away does not end the download.
    Error started = tasks_.Go("core-download", [this, browserType, version, key, info, ipData = **ip](const Ctx& c) {
      RunDownload(c, browserType, version, key, info, ipData);
    });
    // A task that was not started never reaches RunDownload, which would have cleared the mark.
    if (started) {
      ClearDownloading(key);
      return Fail(Errorf("can't start the download of %s: %w", key, started));
    }
    return Fail(answer);
  }

  std::shared_ptr<const LinkRecord> GetCoreInfo(const Ctx& ctx, const std::string& workspaceID,
                                                const std::string& browserType, int majorVersion,
                                                std::optional<int> minorVersion) override {
    const std::string majorKey = Sprintf("browser:%s:version:%d", browserType, majorVersion);
    const std::string lookup =
        minorVersion ? Sprintf("browser:%s:version:%s", browserType, Sprintf("%d.%d", majorVersion, *minorVersion))
                     : majorKey;
    if (auto hit = links_.Get(lookup)) return *hit;
    // Callers asking for one key at once share one request.
    auto fetched =
        linkFetches_.Do(ctx, lookup,
                        [this, workspaceID, browserType, majorVersion, minorVersion, majorKey,
                         lookup](const Ctx& fctx) -> Result<CachedLinks> {
                          // A flight that ended just before this one began may have filled it.
                          if (auto hit = links_.Get(lookup)) return *hit;
                          return FetchLinks(fctx, workspaceID, browserType, majorVersion, minorVersion, majorKey);
                        });
    // Failures are not cached, so the next call asks again. The caller sees just null; the reason
    // goes to the debug log.
    if (!fetched) {
      log::Log().Debugf("can't get the download links of %s %d: %v", browserType, majorVersion, fetched.error());
      return nullptr;
    }
    return *fetched;
  }

  // Looks only in memory and starts nothing; whether the core works is for learnID to find out. In
  // test mode both arguments are replaced, so any type and version lead to the test core.
  Result<std::string> GetLocalCore(const std::string& browserType, const std::string& version) override {
    const bool test = useTestAdapter_.load();
    auto versions = browsers_.Load(test ? std::string(kTestBrowserID) : browserType);
    if (!versions) return Fail(ErrBrowserVersionNotFound);
    auto folder = (*versions)->Load(test ? std::string(kTestBrowserVersion) : version);
    if (!folder) return Fail(ErrBrowserVersionNotFound);
    return *folder;
  }

  std::vector<std::string> GetLocalCores(const std::string& browserType) override {
    std::vector<std::string> out;
    if (auto versions = browsers_.Load(browserType)) {
      for (auto& [version, folder] : (*versions)->Snapshot()) out.push_back(std::move(version));
    }
    return out;
  }

  void Init() override {
    std::error_code ec;
    if (!std::filesystem::exists(depsDir_, ec)) {
      int rc = 0;
      // Makes the last folder only, so its parent must exist. EEXIST is fine, as another may have
      // made it since the check.
      do rc = ::mkdir(depsDir_.c_str(), kFolderMode);
      while (rc != 0 && errno == EINTR);
      if (rc != 0 && errno != EEXIST) {
        log::Log().Fatalf("can't create deps dir %s: %v", depsDir_, common::PathError("mkdir", depsDir_, errno));
      }
    }
    log::Log().Infof("finding available local cores");
    auto names = ListFolders(depsDir_);
    if (!names) log::Log().Fatalf("can't read deps folder: %v", names.error());
    for (const std::string& name : *names) {
      if (name.find("launcher") != std::string::npos) continue;
      log::Log().Debugf("found possible dependency %s", name);
      // A folder that does not load is logged and passed over, so one broken or half-finished core
      // does not keep the others from being found. The adapters are started one after the other,
      // each with its own timeout.
      if (auto loaded = loadCore(Background(), depsDir_ + "/" + name); !loaded) {
        log::Log().Debugf("can't load browser: %v", loaded.error());
      }
    }
    for (const auto& [id, versions] : browsers_.Snapshot()) {
      std::string joined;
      for (const auto& [version, folder] : versions->Snapshot()) joined += (joined.empty() ? "" : " , ") + version;
      log::Log().Infof("found cores for %s: [%s]", id, joined);
    }
  }

  void SetUseTestAdapter() override { useTestAdapter_.store(true); }

 private:
  static Error NotACoreKey(const std::string& browserType, const std::string& version) {
    return Errorf("%w: %q, %q names no core", ErrBrowserVersionNotFound, browserType, version);
  }

  // Asks the gateway and files the answer under two keys. An answer for major 120 with version
  // 120.5 fills browser:verdin:version:120 and browser:verdin:version:120.5, so a later request
  // for minor 5 is served from the cache.
  Result<CachedLinks> FetchLinks(const Ctx& ctx, const std::string& workspaceID, const std::string& browserType,
                                 int majorVersion, std::optional<int> minorVersion, const std::string& majorKey) {
    std::optional<int64_t> minor;
    if (minorVersion) minor = *minorVersion;
    auto got = gateway_->GetCoreDownloadLink(ctx, workspaceID, browserType, majorVersion, minor);
    if (!got) return Fail(got.error());
    if (!*got) return Fail(NewError("the answer holds no download links"));
    CachedLinks links = std::move(*got);
    links_.Set(majorKey, links);
    links_.Set(Sprintf("browser:%s:version:%s", browserType, links->BrowserVersion), links);
    return links;
  }

  // Reads "VERSION", learns the adapter's browser id and registers the
  // folder under both.
  Result<void> loadCore(const Ctx& ctx, const std::string& folder) {
    // VERSION is read first because it is cheap and its absence marks an incomplete core; no
    // adapter is started for such a folder.
    auto version = ReadVersionFile(folder);
    if (!version) {
      log::Log().Debugf("version file not found in %s", folder);
      return Fail(version.error());
    }
    auto id = learnID(ctx, folder);
    if (!id) return Fail(id.error());
    // The registry goes by the id the adapter reports, not by the folder's name. LoadOrStore keeps
    // a map that is already there, so two cores loaded at once end up in the same one.
    auto [versions, existed] = browsers_.LoadOrStore(*id, std::make_shared<VersionMap>());
    versions->Store(*version, folder);
    log::Log().Infof("loaded core path %s, readVersionFile: %s, id: %s", folder, *version, *id);
    return {};
  }

  // Starts the folder's adapter to ask which browser it serves, and stops it
  // again unless a profile start claimed it meanwhile (or before). A hung adapter gets
  // adapterCheckTimeout.
  Result<std::string> learnID(const Ctx& parent, const std::string& folder) {
    auto [ctx, cancel] = WithTimeout(parent, adapterCheckTimeout_);
    process::AdapterLogger logger{folder};
    // The log callback holds its own copy of the logger, so output arriving after this call has
    // returned still has one to go to.
    auto config = loader::NewAdapterConfig(
        folder, std::string(kAdapterBinaryName), kTenantID, false,
        {loader::WithLogOutput([logger](std::string_view chunk) { (void)logger.Write(chunk); })});
    Result<std::string> id;
    auto adapter = adapterLoader_->Start(ctx, config);
    if (!adapter) {
      log::Log().Errorf("can't start browser adapter %v", adapter.error());
      id = Fail(adapter.error());
    } else if (std::string answered = (*adapter)->ID(ctx); answered.empty()) {
      id = Fail(Errorf("the adapter of %s reported no browser id", folder));
    } else {
      id = answered;
      log::Log().Debugf("browser adapter:%s found, browser: '%s', version: '%s'", folder, *id,
                        (*adapter)->Version(ctx));
    }
    cancel();
    // One step with the starts of profiles: an adapter that one of them has
    // just taken is kept on, never ended under it.
    if (auto stopped = adapterLoader_->StopUnlessKeptOn(folder); !stopped) {
      log::Log().Errorf("can't stop adapter %s %s", folder, stopped.error());
    }
    return id;
  }

  // Tests and sets the key's mark in one step; false when it was set.
  bool MarkDownloading(const std::string& key) {
    // Compute runs the test and the change as one step; with two, both of two callers could see
    // the key free and download into the same folder.
    return browsersDownloading_.Compute(key, [](std::optional<bool>& slot) {
      if (slot && *slot) return false;
      slot = true;
      return true;
    });
  }

  // Removes the key and does not store false, because GetCoreInRoutine asks with Contains, which
  // goes by presence.
  void ClearDownloading(const std::string& key) { browsersDownloading_.Delete(key); }

  // The background task of one core.
  void RunDownload(const Ctx& ctx, const std::string& browserType, const std::string& version, const std::string& key,
                   const CachedLinks& info, const IpRecord& ipData) {
    // The record has to exist before the first push and before StartPusher's task, which reads the
    // status under the same key.
    auto sink = profileStatus_->OnDownloadBrowserCore(key, 0);
    Push();
    auto path = Download(ctx, browserType, version, *info, sink, ipData);
    if (!path) {
      // Unmarked before the failure is reported, so a caller that reacts to it can start the next
      // attempt.
      ClearDownloading(key);
      log::Log().Errorf("error downloading browser %s %s: %s", browserType, version, path.error());
      profileStatus_->OnDownloadBrowserCoreError(key, ErrorCode(path.error()));
      Push();
      return;
    }
    // Unmarked first: once the status says finished, callers get the folder.
    ClearDownloading(key);
    profileStatus_->OnDownloadBrowserCoreFinished(key);
    Push();
    for (const auto& [other, record] : profileStatus_->GetStatuses()) {
      // Other keys still shown as waiting on a core download are finished along with it; the
      // record of another core is left to that core's own download.
      if (IsSweepCoreKey(other) || record.Status != status::StatusDownloadBrowserCore) continue;
      profileStatus_->OnDownloadBrowserCoreFinished(other);
      Push();
    }
  }

  // Pushes every 3 seconds until the core's download finished or failed.
  void StartPusher(const std::string& key, const std::shared_ptr<status::DownloadProgress>& sink) {
    if (!sink || !sink->Status) return;
    Error err = tasks_.Go("core-progress", [this, key, registry = sink->Status](const Ctx& ctx) {
      for (;;) {
        Push();
        if (clock_->Sleep(ctx, kProgressPushInterval)) return;
        // Looked at after the pause and before the next push: the closing state itself is sent by
        // RunDownload.
        const std::string word = registry->GetStatus(key).Status;
        if (word == status::StatusDownloadCoreFinished || word == status::StatusDownloadCoreError) break;
      }
      log::Log().Infof("Finished sending core download progress");
    });
    if (err) log::Log().Errorf("can't start the progress pusher of %s: %v", key, err);
  }

  // Gives the pusher a function and not a payload, so the state is the one at the time it is
  // called; nullopt means there is nothing to send.
  void Push() {
    pusher_->Send([this] { return createWsPayload(); });
  }

  // Every pending change goes under "Cores", with the lists of exports and
  // imports; a finished core's change is listed once and then dropped.
  std::optional<status::Changes> createWsPayload() {
    auto pending = profileStatus_->GetChanges();
    auto exports = exportStatus_->GetStatuses();
    auto imports = importStatus_->GetStatuses();
    if (pending.empty() && exports.empty() && imports.empty()) return std::nullopt;
    status::Changes out;
    for (const auto& [key, change] : pending) {
      // The change names the key, but its status is read afresh, so several changes since the last
      // push come out as the latest state.
      const status::ProfileDynamicState now = profileStatus_->GetStatus(key);
      int progress = 0;
      if (now.DownloadProgress && now.DownloadProgress->BrowserCorePercent > 0) {
        // Rounded down from a share of 1: 0.567 becomes 56 and 0.999 stays 99, so 100 appears only
        // for a full share.
        progress = static_cast<int>(std::floor(100 * now.DownloadProgress->BrowserCorePercent));
      }
      out.Cores.push_back(status::CoreChange{key, now.Status, now.Message, progress, change.ErrorCode});
      if (now.Status == status::StatusDownloadCoreFinished) profileStatus_->RemoveChange(key);
    }
    out.Exports = json::List<status::api::ProfileExportStatus>(std::move(exports));
    out.Imports = json::List<status::api::ProfileImportStatus>(std::move(imports));
    if (out.Cores.empty()) return std::nullopt;
    return out;
  }

  const std::string depsDir_;
  const std::string downloadSpeedServiceURL_;
  std::shared_ptr<loader::AdapterLoader> adapterLoader_;
  std::shared_ptr<Downloader> downloader_;
  std::shared_ptr<gateway::Gateway> gateway_;
  std::shared_ptr<status::ProfileStatus> profileStatus_;
  std::shared_ptr<status::ExportProfileStatus> exportStatus_;
  std::shared_ptr<status::ImportProfileStatus> importStatus_;
  std::shared_ptr<status::Pusher> pusher_;
  // links_ is built with clock_, so it has to stay declared below it.
  const std::shared_ptr<Clock> clock_;
  const ExtractLimits extractLimits_;
  const Duration adapterCheckTimeout_;
  // Browser id to version to folder.
  common::ConcurrentMap<std::string, std::shared_ptr<VersionMap>> browsers_;
  // A key is here from MarkDownloading to ClearDownloading, with the value true; a folder whose
  // key is here may be half replaced.
  common::ConcurrentMap<std::string, bool> browsersDownloading_;
  std::atomic<bool> useTestAdapter_{false};
  common::ExpiringCache<std::string, CachedLinks> links_;
  common::SingleFlight<std::string, CachedLinks> linkFetches_{"core-links"};
  // Last: stopped and joined before anything its tasks use goes.
  common::TaskGroup tasks_{"core"};
};

}  // namespace

// With letters, digits, dot, hyphen and underscore allowed, a key cannot hold a slash and stays
// one folder name: 120.0-beta_2 passes, ../x does not. The empty version needs its own test, since
// all_of is true for an empty range.
bool IsCoreKey(std::string_view browserType, std::string_view version) {
  if (!IsBrowserWord(browserType) || version.empty() || version == "." || version == "..") return false;
  return std::all_of(version.begin(), version.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

std::shared_ptr<BrowserCore> newImpl(std::string depsDir, std::string downloadSpeedServiceURL,
                                     std::shared_ptr<loader::AdapterLoader> adapterLoader,
                                     std::shared_ptr<Downloader> downloader, std::shared_ptr<gateway::Gateway> gateway,
                                     std::shared_ptr<status::ProfileStatus> profileStatus,
                                     std::shared_ptr<status::ExportProfileStatus> exportStatus,
                                     std::shared_ptr<status::ImportProfileStatus> importStatus,
                                     std::shared_ptr<wsConnection::Hub> hub, Options options) {
  return std::make_shared<browserCore>(std::move(depsDir), std::move(downloadSpeedServiceURL), std::move(adapterLoader),
                                       std::move(downloader), std::move(gateway), std::move(profileStatus),
                                       std::move(exportStatus), std::move(importStatus), std::move(hub),
                                       std::move(options));
}

}  // namespace tessaro::launcher::core

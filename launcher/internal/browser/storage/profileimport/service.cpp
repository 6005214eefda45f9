#include "launcher/internal/browser/storage/profileimport/service.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "common/oserror.h"
#include "common/sync/task_group.h"
#include "launcher/internal/browser/status/registries.h"
#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/browser/storage/profileimport/extract.h"
#include "launcher/internal/copy.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/export_info.h"
#include "launcher/internal/fs/dirs.h"
#include "launcher/internal/fs/files.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/gateway/pm.h"
#include "launcher/internal/log/log.h"
#include "openapi/gen/responses_BCS/core.h"
#include "utils/path.h"
#include "utils/uuid.h"

namespace tessaro::launcher::profileimport {

const Error ErrImportArchiveIncomplete = NewError("import archive is incomplete: browser data is missing");

namespace {

namespace structs = gen::structs;

constexpr std::string_view kArchiveExt = ".zip";
constexpr std::string_view kBrowserDataDir = "browser_data";
constexpr std::string_view kNoBrowserDataMessage =
    "Profile imported without browser data (cookies, history and passwords were not included in the archive)";
constexpr int kCompatibleMajors = 6;

// Top-level names of browser data that never come into a profile from an archive.
const PathSet& markerNames() {
  static const PathSet set{std::string(local::kFolderFile), std::string(local::kVersionFile),
                           std::string(local::kDirtyFile), std::string(local::kCoreDataFile),
                           std::string(local::kBookkeepingDir)};
  return set;
}

std::set<std::string, std::less<>> extractionSkips() {
  std::set<std::string, std::less<>> out;
  for (const std::string& name : markerNames()) out.insert(std::string(kBrowserDataDir) + "/" + name);
  return out;
}

// The export id of an archive's file name: "<canonical UUID>.zip".
Result<std::string> extractExportID(const std::string& archivePath) {
  const std::string base = utils::BasePath(archivePath);
  if (base.size() > kArchiveExt.size() && base.ends_with(kArchiveExt)) {
    std::string id = base.substr(0, base.size() - kArchiveExt.size());
    if (utils::IsCanonicalUUID(id)) return id;
  }
  return Fail(Errorf("file is not in %s format: %s", kArchiveExt, base));
}

// The address of a CIDR text ("203.0.113.7/32" → "203.0.113.7"); any other
// text gives "0.0.0.0".
std::string cidrAddress(std::string_view text) {
  constexpr std::string_view kNone = "0.0.0.0";
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::string(kNone);
  const std::string addr(text.substr(0, slash));
  const std::string_view bits = text.substr(slash + 1);
  if (bits.empty() || bits.size() > 3 || (bits.size() > 1 && bits[0] == '0') ||
      !std::all_of(bits.begin(), bits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::string(kNone);
  }
  const int n = std::atoi(std::string(bits).c_str());
  char out[INET6_ADDRSTRLEN] = {};
  in_addr v4{};
  if (::inet_pton(AF_INET, addr.c_str(), &v4) == 1) {
    if (n > 32 || !::inet_ntop(AF_INET, &v4, out, sizeof out)) return std::string(kNone);
    return out;
  }
  in6_addr v6{};
  if (addr.find(':') == std::string::npos || ::inet_pton(AF_INET6, addr.c_str(), &v6) != 1 || n > 128) {
    return std::string(kNone);
  }
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {  // printed as the IPv4 address it holds
    std::copy_n(v6.s6_addr + 12, 4, reinterpret_cast<uint8_t*>(&v4));
    return ::inet_ntop(AF_INET, &v4, out, sizeof out) ? out : std::string(kNone);
  }
  return ::inet_ntop(AF_INET6, &v6, out, sizeof out) ? out : std::string(kNone);
}

std::string defaultTempDir() {
  const char* env = std::getenv("TMPDIR");
  return env && *env ? env : "/tmp";
}

// What one import found and needs.
struct Job {
  std::string userID{}, workspaceID{}, importID{}, exportID{}, archivePath{}, password{};
  bool asLocal = false, removeFile = false;
};

struct Outcome {
  std::string newProfileID{}, extractedPath{}, message{};
  Error err{};
};

template <class R>
Error readJSONFile(const std::string& path, R& out) {
  auto text = fs::ReadFile(path);
  if (!text) return Errorf("unable to read file at %s, err: %w", path, text.error());
  if (Error err = json::Unmarshal(*text, out)) return Errorf("error unmarshaling JSON: %w", err);
  return {};
}

class serviceImpl final : public Service {
 public:
  serviceImpl(Deps deps, Options options)
      : gateway_(std::move(deps.gateway)),
        gatewayPM_(std::move(deps.pm)),
        importStatus_(std::move(deps.importStatus)),
        localStorage_(std::move(deps.localStorage)),
        dataState_(std::move(deps.dataState)),
        limits_{.maxEntries = options.maxEntries ? options.maxEntries : ExtractLimits{}.maxEntries,
                .maxBytes = options.maxBytes ? options.maxBytes : ExtractLimits{}.maxBytes,
                .skip = extractionSkips()},
        tempDir_(options.tempDir.empty() ? defaultTempDir() : std::move(options.tempDir)) {}

  ~serviceImpl() override { tasks_.Stop(); }

  Result<Started> Start(const Ctx& ctx, const std::string& userID, const std::string& workspaceID,
                        const std::string& archivePath, bool asLocal, bool removeFile,
                        const PreStartCheck& check) override;
  void Stop() override { tasks_.Stop(); }

 private:
  Result<std::string> fetchPassword(const Ctx& ctx, const std::string& workspaceID, const std::string& exportID);
  void runImportTask(const Ctx& ctx, const Job& job);
  static void removeUpload(const std::string& archivePath);
  Outcome startImport(const Ctx& ctx, const Job& job);
  Outcome importInto(const Ctx& ctx, const Job& job, const std::string& extracted);
  Outcome createLocalProfile(const Job& job, const std::string& newID, const std::string& browserData);

  std::shared_ptr<gateway::Gateway> gateway_;
  std::shared_ptr<gateway::PM> gatewayPM_;
  std::shared_ptr<status::ImportProfileStatus> importStatus_;
  std::shared_ptr<local::ProfileLocalStorage> localStorage_;
  std::shared_ptr<local::ProfileDataState> dataState_;
  const ExtractLimits limits_;
  const std::string tempDir_;
  common::TaskGroup tasks_{"profile-import"};  // last: joined before the rest goes
};

Result<std::string> serviceImpl::fetchPassword(const Ctx& ctx, const std::string& workspaceID,
                                               const std::string& exportID) {
  auto record = gatewayPM_->GetProfileExportData(ctx, exportID, workspaceID);
  if (!record) {
    log::Log().Errorf("failed GetProfileExportData for workspace %s, export_id: %s, err: %v", workspaceID, exportID,
                      record.error());
    return Fail(Is(record.error(), ErrBadRequest) ? ErrExportInfoNotFound : record.error());
  }
  if (record->HasError) {
    log::Log().Errorf("export process is not completed for workspace %s, export_id: %s", workspaceID, exportID);
    return Fail(ErrExportNotCompleted);
  }
  if (record->EncryptionKey.empty()) {  // a record without its password opens nothing
    log::Log().Errorf("export record without a key for workspace %s, export_id: %s", workspaceID, exportID);
    return Fail(ErrExportInfoNotFound);
  }
  return std::move(record->EncryptionKey);
}

Result<Started> serviceImpl::Start(const Ctx& ctx, const std::string& userID, const std::string& workspaceID,
                                   const std::string& archivePath, bool asLocal, bool removeFile,
                                   const PreStartCheck& check) {
  auto fail = [&](Error err) -> Result<Started> {
    if (Error sent = gateway_->ProfileImportEvent(ctx, true, asLocal, workspaceID)) {
      log::Log().Errorf("send profile import event error: %v", sent);
    }
    return Fail(std::move(err));
  };
  struct stat st {};
  const bool found = ::stat(archivePath.c_str(), &st) == 0;
  if (!found && errno == ENOENT) {
    log::Log().Errorf("import file not found: %v", common::PathError("stat", archivePath, ENOENT));
    return fail(ErrImportFileNotFound);
  }
  // A fifo or a device would block the task's open for good.
  if (found && !S_ISREG(st.st_mode)) {
    Error err = AsBadRequest(Errorf("import file %s: %w", archivePath, fs::ErrNotRegularFile));
    log::Log().Errorf("%v", err);
    return fail(err);
  }
  auto exportID = extractExportID(archivePath);
  if (!exportID) {
    log::Log().Errorf("%v", exportID.error());
    return fail(ErrExportFileIncorrectFormat);
  }
  auto password = fetchPassword(ctx, workspaceID, *exportID);
  if (!password) return fail(password.error());
  auto importID = utils::NewRandomUUID();
  if (!importID) return fail(importID.error());

  if (check) {
    if (Error err = check(*importID, *exportID)) return Fail(err);
  }
  Job job{.userID = userID,
          .workspaceID = workspaceID,
          .importID = *importID,
          .exportID = *exportID,
          .archivePath = archivePath,
          .password = std::move(*password),
          .asLocal = asLocal,
          .removeFile = removeFile};
  if (Error err =
          tasks_.Go("import", [this, job = std::move(job)](const Ctx& taskCtx) { runImportTask(taskCtx, job); })) {
    log::Log().Errorf("import %s of export %s not started: %v", *importID, *exportID, err);
    (void)importStatus_->OnFailed(*importID, *exportID, archivePath, err.Text());
    return Fail(err);
  }
  return Started{std::move(*importID), std::move(*exportID)};
}

void serviceImpl::runImportTask(const Ctx& ctx, const Job& job) {
  Outcome out = startImport(ctx, job);
  if (out.err) {
    (void)importStatus_->OnFailed(job.importID, job.exportID, job.archivePath, out.err.Text());
  } else {
    (void)importStatus_->OnDone(job.importID, job.exportID, out.newProfileID, job.archivePath, out.extractedPath,
                                out.message);
  }
  const structs::ImportRecord record{.ExportId = job.exportID,
                                     .HasError = static_cast<bool>(out.err),
                                     .ImportId = job.importID,
                                     .NewProfileId = out.newProfileID};
  Error recordErr = gatewayPM_->CreateProfileImportRecord(ctx, record, job.workspaceID);
  if (recordErr) {
    log::Log().Errorf("failed to CreateProfileImportRecord, import_id: %s, export_id: %s, workspace_id: %s, err: %v",
                      job.importID, job.exportID, job.workspaceID, recordErr);
  }
  if (Error err = gateway_->ProfileImportEvent(ctx, out.err || recordErr, job.asLocal, job.workspaceID)) {
    log::Log().Errorf("send profile import event error: %v", err);
  }
  if (job.removeFile) removeUpload(job.archivePath);
}

// The uploaded archive, then the folder the upload made for it; a folder
// that holds anything else stays.
void serviceImpl::removeUpload(const std::string& archivePath) {
  if (::unlink(archivePath.c_str()) != 0) {
    log::Log().Errorf("Error removing import file %s: %v\n", archivePath,
                      common::PathError("remove", archivePath, errno));
    return;
  }
  const std::string folder = utils::DirPath(archivePath);
  if (::rmdir(folder.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST) {
    log::Log().Errorf("Error removing import folder %s: %v", folder, common::PathError("remove", folder, errno));
  }
}

Outcome serviceImpl::startImport(const Ctx& ctx, const Job& job) {
  auto extracted = makeExtractionDir(tempDir_);
  if (!extracted) {
    log::Log().Errorf("failed to create temp directory: %v", extracted.error());
    return {.err = extracted.error()};
  }
  Outcome out = importInto(ctx, job, *extracted);
  if (Error err = fs::RemoveAll(*extracted)) {
    log::Log().Errorf("unable to remove export directory at: %s, err: %v", *extracted, err);
  }
  return out;
}

Outcome serviceImpl::importInto(const Ctx& ctx, const Job& job, const std::string& extracted) {
  auto failed = [](Error err) {
    log::Log().Errorf("%v", err);
    return Outcome{.err = std::move(err)};
  };
  if (Error err = extractZipWithPassword(ctx, job.archivePath, extracted, job.password, limits_)) return failed(err);
  ExportInfo info;
  if (Error err = readJSONFile(extracted + "/export_info.json", info)) return failed(err);
  if (Error err = validateCoreVersionDiff(*gateway_, ctx, job.workspaceID, info.BrowserType, info.CoreVersion)) {
    return failed(err);
  }
  structs::ProfileMetaExport meta;
  structs::FingerprintData fingerprint;
  if (Error err = readJSONFile(extracted + "/profile_config.json", meta)) return failed(err);
  if (Error err = readJSONFile(extracted + "/fingerprint.json", fingerprint)) return failed(err);

  const std::string browserData = extracted + "/" + std::string(kBrowserDataDir);
  struct stat st {};
  const bool hasBrowserData = ::lstat(browserData.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (!hasBrowserData && info.HasBrowserData.value_or(false)) {
    log::Log().Errorf("import archive %s claims browser data but contains none", job.archivePath);
    return {.err = ErrImportArchiveIncomplete};
  }
  if (ctx.Done()) return {.err = ctx.Err()};

  meta.ProfileMetaPAM.FolderId = job.workspaceID;
  meta = tailorProfileParams(job.asLocal, std::move(meta), fingerprint);
  auto newID = gatewayPM_->CreateProfile(ctx, meta, job.workspaceID);
  if (!newID) return failed(newID.error());
  if (!hasBrowserData) {
    log::Log().Warnf("profile %s imported without browser data: archive %s contains none", *newID, job.archivePath);
    return {.newProfileID = *newID, .message = std::string(kNoBrowserDataMessage)};
  }
  return createLocalProfile(job, *newID, browserData);
}

Outcome serviceImpl::createLocalProfile(const Job& job, const std::string& newID, const std::string& browserData) {
  Outcome out{.newProfileID = newID};
  auto folder = localStorage_->Create(job.userID, job.workspaceID, newID);
  if (!folder) {
    log::Log().Errorf("unable to create a new profile directory: %v", folder.error());
    out.err = folder.error();
    return out;
  }
  if (Error err = dataState_->SetFolder(job.userID, job.workspaceID, newID, job.workspaceID)) {
    log::Log().Errorf("failed to SetFolder: %v", err);
    out.err = err;
    return out;
  }
  if (Error err = CopyFilesAndDirectories(browserData, folder->path, markerNames())) {
    log::Log().Errorf("%v", err);
    out.err = err;
    return out;
  }
  if (!job.asLocal) {
    if (Error err = dataState_->EnableCloudSync(job.userID, job.workspaceID, newID)) {
      log::Log().Errorf("failed to EnableCloudSync: %v", err);
      out.err = err;
      return out;
    }
  }
  out.extractedPath = folder->path;
  return out;
}

}  // namespace

std::shared_ptr<Service> New(Deps deps, Options options) {
  return std::make_shared<serviceImpl>(std::move(deps), std::move(options));
}

Error validateCoreVersionDiff(gateway::Gateway& gw, const Ctx& ctx, const std::string& workspaceID,
                              const std::string& browserType, int64_t coreVersion) {
  auto list = gw.GetCoresList(ctx, workspaceID);
  if (!list) {
    log::Log().Errorf("%v", list.error());
    return list.error();
  }
  if (!*list) return NewError("browser core list: no data");
  std::vector<int64_t> majors;
  for (const auto& entry : (*list)->CoreVersions) {
    if (entry.BrowserType != browserType) continue;
    for (const auto& v : entry.Versions) majors.push_back(v.MajorVersion);
  }
  if (majors.size() < kCompatibleMajors) return {};
  std::sort(majors.begin(), majors.end(), std::greater<>());
  if (coreVersion >= majors[kCompatibleMajors - 1]) return {};
  return NewError("profile import failed, browser core versions are not compatible");
}

structs::ProfileMetaExport tailorProfileParams(bool asLocal, structs::ProfileMetaExport meta,
                                               const structs::FingerprintData& fingerprint) {
  constexpr std::string_view kMask = "mask";
  constexpr std::string_view kCustom = "custom";
  auto& params = meta.ProfileMetaUpdate.Parameters;
  params.Storage.IsLocal = asLocal;
  auto& flags = params.Flags;
  auto& fp = params.Fingerprint;
  if (flags.FontsMasking == kMask && fingerprint.Fonts && !fingerprint.Fonts->empty()) fp.Fonts = fingerprint.Fonts;
  auto take = [&](std::string& flag, auto& part, const auto& from) {
    if (flag != kMask) return;
    flag = kCustom;
    part = from;
  };
  take(flags.GraphicsMasking, fp.Graphic, fingerprint.Graphic);
  take(flags.LocalizationMasking, fp.Localization, fingerprint.Localization);
  take(flags.MediaDevicesMasking, fp.MediaDevices, fingerprint.MediaDevices);
  take(flags.NavigatorMasking, fp.Navigator, fingerprint.Navigator);
  take(flags.ScreenMasking, fp.Screen, fingerprint.Screen);
  if (flags.WebrtcMasking == kMask) {
    flags.WebrtcMasking = kCustom;
    fp.Webrtc = structs::Webrtc{.PublicIp = cidrAddress(fingerprint.Webrtc ? fingerprint.Webrtc->PublicIp : "")};
  }
  return meta;
}

}  // namespace tessaro::launcher::profileimport

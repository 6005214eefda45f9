// Start of a quick profile: a throw-away profile the caller describes, made
// ready by the profile manager and started in a local folder marked
// "quickprofiles".
#include <optional>
#include <string>
#include <utility>

#include "common/format.h"
#include "launcher/internal/browser/core/browser_core.h"
#include "launcher/internal/browser/process/browser_process.h"
#include "launcher/internal/browser/service/browser_service_impl.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/log/log.h"
#include "openapi/gen/launcherapi/records.h"
#include "utils/workspace_log.h"

namespace tessaro::launcher::service {
namespace {

constexpr std::string_view kQuickFolderID = "quickprofiles";
constexpr std::string_view kQuickLaunched = "quick profile launched";

}  // namespace

void browserServiceImpl::discardQuickProfile(const std::string& userID, const std::string& workspaceID,
                                             const std::string& profileID, const std::string& name,
                                             bool nameGenerated) {
  // Under the profile's data lock, so a browser that runs keeps its folder.
  auto removed = browserProcess->WithProfileDataLock(profileID, [&]() -> Result<void> {
    if (Error err = profileLocalStorage->Remove(userID, workspaceID, profileID)) return Fail(err);
    return {};
  });
  if (!removed) {
    log::Log().Errorf("failed to remove folder of quick profile %s: %v", profileID, removed.error());
    return;  // the name stays taken while its folder may remain
  }
  if (nameGenerated) quickNames->RemoveRandomName(name);
}

Result<QuickStartResponse> browserServiceImpl::QuickStart(const Ctx& ctx, const std::string& userID,
                                                          const std::string& workspaceID, const std::string& profileID,
                                                          const gen::launcherapi::QuickProfile& quick) {
  if (!beginStart(profileID)) {
    log::Log().Errorf("profile %s already running", profileID);
    return Fail(ErrProfileAlreadyRunning);
  }
  struct Claim {
    browserServiceImpl& svc;
    const std::string& id;
    ~Claim() { svc.endStart(id); }
  } claim{*this, profileID};

  auto meta = gatewayClient->DownloadQuickProfileMetadata(ctx, workspaceID, quick);
  if (!meta) {
    log::Log().Errorf("error downloading quick profile metadata, profileID: %s, error: %v", profileID, meta.error());
    sendErrorLog(Detached(ctx, lifetime), "quick profile start failed on download metadata: ", meta.error(), userID,
                 workspaceID, profileID);
    return Fail(meta.error());
  }
  QuickProfileData& data = meta->Data;
  const bool nameGenerated = !quick.Name || quick.Name->empty();

  // Every failure from here on removes the folder and frees a generated name.
  auto fail = [&](const Error& err) {
    discardQuickProfile(userID, workspaceID, profileID, data.Name, nameGenerated);
    return Fail(err);
  };
  auto failed = [&](std::string_view prefix, const Error& err) {
    sendErrorLog(Detached(ctx, lifetime), prefix, err, userID, workspaceID, profileID);
    return fail(err);
  };

  std::string payload = std::move(meta->Body);
  if (auto applied = applyPlatformVersionCmdParam(payload); !applied) {
    log::Log().Errorf("failed to apply platform_version cmd param for quick profile %s: %v", profileID,
                      applied.error());
  } else if (applied->Changed) {
    payload = std::move(applied->Payload);
  }

  Core& coreData = *data.Core;
  const Browser browser = *coreData.Browser;
  if (browser.BrowserType.empty() || browser.MajorVersion <= 0) {
    return failed("quick profile start failed on invalid browser meta: ", ErrInvalidBrowserMetadata);
  }

  if (quick.Parameters.Flags.ProxyMasking == "disabled") coreData.Proxy.reset();

  auto overrides = createLauncherOverrides(ctx, workspaceID, profileID, coreData);
  if (!overrides) {
    log::Log().Errorf("error creating launcher overrides, profileID: %s, error: %v", profileID, overrides.error());
    return failed("quick profile start failed on create overrides: ", overrides.error());
  }

  const int major = static_cast<int>(browser.MajorVersion);
  std::optional<int> minor;
  if (browser.MinorVersion) minor = static_cast<int>(*browser.MinorVersion);
  auto corePath = browserCore->GetCoreInRoutine(ctx, workspaceID, browser.BrowserType, major, minor);
  if (!corePath) return failed("quick profile start failed on download core: ", corePath.error());
  if (corePath->empty()) {
    log::Log().Errorf("core step returned an empty browser path for quick profile %s", profileID);
    return failed("quick profile start failed: ", ErrEmptyCorePath);
  }

  log::Log().Infof("starting quick profile, profileID: %s", profileID);

  auto folder = profileLocalStorage->Create(userID, workspaceID, profileID);
  if (!folder) {
    return failed(
        "quick profile start failed on storage creation: ",
        Errorf("%w: create quick profile %s directory: %w", ErrLocalStorageAccess, profileID, folder.error()));
  }
  if (Error err = pds->SetFolder(userID, workspaceID, profileID, kQuickFolderID)) {
    return failed("quick profile start failed on set folder: ", err);
  }

  process::ProfileMeta record;
  record.UserID = userID;
  record.ProfileID = profileID;
  record.Name = data.Name;
  record.FolderID = kQuickFolderID;
  record.WorkspaceID = workspaceID;
  record.BrowserPath = *corePath;
  record.OSType = browser.OsType;
  record.BrowserType = browser.BrowserType;
  record.IsLocal = true;
  record.IsQuick = true;
  record.StartedAt = SystemClock()->Now();
  record.MajorVersion = major;
  record.MinorVersion = minor;
  record.FpDB = std::string(data.OriginalFingerprint.View());
  record.MetaDB = std::string(data.OriginalProfileMeta.View());
  record.Proxy = quick.Proxy;
  if (auto started = browserProcess->StartAdapter(record, browserCore->GetAdapterBinaryName()); !started) {
    log::Log().Errorf("failed to start browser adapter, profileID: %s, error: %v", profileID, started.error());
    return failed("quick profile start failed on start adapter:", started.error());
  }

  const bool selenium = quick.Automation && *quick.Automation == gen::launcherapi::QuickProfileAutomationSelenium;
  const bool puppeteer = quick.Automation && !selenium;
  const bool headless = quick.IsHeadless.value_or(false);

  bool cookiesFailed = false;
  if (quick.VellumCookies && !quick.VellumCookies->empty()) {
    gen::launcherapi::CookieImport in{
        .Cookies = *quick.VellumCookies, .ImportAdvancedCookies = false, .ProfileId = profileID};
    if (auto imported = browserProcess->ImportCookies(folder->path, in); !imported) {
      log::Log().Errorf("advanced cookies importing error. err: %v", imported.error());
      cookiesFailed = true;
    }
  } else if (quick.Cookies && !quick.Cookies->empty()) {
    gen::launcherapi::CookieImport in{
        .Cookies = *quick.Cookies, .ImportAdvancedCookies = false, .ProfileId = profileID};
    if (auto imported = browserProcess->ImportCookies(folder->path, in); !imported) {
      log::Log().Errorf("importing error. err: %v", imported.error());
      cookiesFailed = true;
    }
  }

  log::Log().Debugf("starting quick profile, type %s, path %s", browser.BrowserType, *corePath);

  process::StartParam start;
  start.AdapterStartRequest.ProfileID = profileID;
  start.AdapterStartRequest.ProfileDirPath = folder->path;
  start.AdapterStartRequest.Selenium = selenium;
  start.AdapterStartRequest.Puppeteer = puppeteer;
  start.AdapterStartRequest.Headless = headless;
  start.AdapterStartRequest.FpRaw = json::Bytes(payload);
  start.AdapterStartRequest.Overrides = overrides->Overrides;
  auto reply = browserProcess->Start(start);
  if (!reply) {
    profileStatus->OnStartBrowserError(profileID, ErrorCode(reply.error()), "failed to start quick browser");
    log::Log().Errorf("failed to start quick browser, profileID: %s, error: %s", profileID, reply.error().Text());
    push();
    return fail(reply.error());
  }

  if (cookiesFailed) {
    profileStatus->OnProfileWarning(profileID, "IMPORT_COOKIES_ERROR");
    push();
  }

  if (!headless && quick.WindowMode) {
    const std::string& mode = *quick.WindowMode;
    if (auto applied = browserProcess->ActivateWindowMode(record.ProfileID, mode); !applied) {
      // A warning: the browser runs on with its status.
      log::Log().Errorf("failed to trigger window mode \"%s\" activation for profile %s: %v", mode, profileID,
                        applied.error());
      profileStatus->OnProfileWarning(profileID, ErrorCode(applied.error()));
      push();
    }
  }

  QuickStartResponse out{.CoreVersion = browser.MajorVersion,
                         .BrowserType = browser.BrowserType,
                         .AdapterResponse = reply->Value,
                         .ProxyIPRefreshed = overrides->Refreshed};

  Error sent =
      utils::SendWorkspaceEventLog(Detached(ctx, lifetime), userID, "", workspaceID, data.Name, kQuickLaunched, "qvx",
                                   logsServiceURL + "/events/create", logsServiceAPIKey, "profiles", "");
  if (sent) {
    log::Log().Errorf("failed to send logs: %s", sent.Text());
  } else {
    log::Log().Infof("workspace event log sent successfully for action: %s", kQuickLaunched);
  }
  return out;
}

}  // namespace tessaro::launcher::service

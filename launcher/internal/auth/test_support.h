// A browser profile service for tests of callers that only tell it of
// successful authentications: it counts them; every other operation fails.
// Tests may derive from it to answer one more operation.
#pragma once

#include <atomic>

#include "launcher/internal/browser/service/browser_service.h"

namespace tessaro::launcher::auth::testing {

// Operations that return a Result fail through Unused(), so a caller that strays beyond the
// notification gets an error it can report. Those whose return type has no room for an error give
// an empty value instead, and a test that depends on one of them has to override it in a derived
// class.
class CountingBrowserService : public service::BrowserService {
 public:
  // Reads the atomic counter, so a test may poll it while other threads are still notifying. After
  // two calls of OnAuthenticationSuccess it gives 2.
  int Notified() const { return notified_; }

  // The context is ignored: a second call with the same context counts again.
  void OnAuthenticationSuccess(const Ctx&) override { ++notified_; }

  Result<void> ActivateWindowMode(const Ctx&, const std::string&, const gen::structs::WindowMode&) override {
    return Unused();
  }
  // The return type carries no error, so the caller sees a default catalogue, not a failure.
  service::CoreCatalogue AvailableCores(const Ctx&, const std::string&) override { return {}; }
  Result<void> ConvertProfile(const Ctx&, const std::string&, const std::string&, const std::string&,
                              const service::ConvertAction&) override {
    return Unused();
  }
  Result<void> CopyBookmarks(const Ctx&, const std::string&, const std::string&, const std::string&, const std::string&,
                             const adapter::BookmarkImportOperation&) override {
    return Unused();
  }
  Result<void> DeleteCore(const std::string&, int) override { return Unused(); }
  Result<std::string> DownloadCore(const Ctx&, const std::string&, const std::string&, int,
                                   std::optional<int>) override {
    return Unused();
  }
  Result<void> DownloadLatestCore(const Ctx&, const std::string&, const std::string&) override { return Unused(); }
  Result<std::string> ExportBookmarks(const Ctx&, const std::string&, const std::string&, const std::string&) override {
    return Unused();
  }
  Result<gen::launcherapi::CookieExport> ExportCookies(const Ctx&, const std::string&, const std::string&,
                                                       const std::string&) override {
    return Unused();
  }
  // Value-initialized, since there is no error to return here.
  gen::launcherapi::ProfileCounter GetCounterInfo() override { return {}; }
  Result<int64_t> GetLatestCore(const Ctx&, const std::string&, const std::string&) override { return Unused(); }
  std::string GetLogsServiceAPIKey() override { return {}; }
  std::string GetLogsServiceURL() override { return {}; }
  Result<process::ProfileMeta> GetProfileMeta(const std::string&) override { return Unused(); }
  // No value at all, which a caller can tell apart from a generation of 0.
  std::optional<uint64_t> ProfileMetaGeneration() override { return std::nullopt; }
  Result<gen::structs::WorkspaceRestrictions> GetWorkspaceRestrictions(const Ctx&, const std::string&) override {
    return Unused();
  }
  Result<void> ImportBookmarks(const Ctx&, const std::string&, const std::string&, const std::string&,
                               const std::vector<std::string>&, const adapter::BookmarkImportOperation&) override {
    return Unused();
  }
  Result<void> ImportCookies(const Ctx&, const std::string&, const std::string&,
                             const gen::launcherapi::CookieImport&) override {
    return Unused();
  }
  Result<std::map<std::string, bool>> IsFeatureEnabled(const Ctx&, const std::string&,
                                                       const std::vector<std::string>&) override {
    return Unused();
  }
  // An empty list looks the same to the caller as having no cores loaded.
  std::vector<std::string> LoadedCores(const std::string&) override { return {}; }
  Result<service::QuickStartResponse> QuickStart(const Ctx&, const std::string&, const std::string&, const std::string&,
                                                 const gen::launcherapi::QuickProfile&) override {
    return Unused();
  }
  Result<void> SaveQuickToLocal(const Ctx&, const std::string&, const gen::launcherapi::QuickToLocalArray&) override {
    return Unused();
  }
  // Has no effect: the other operations answer the same before and after it.
  void SetUseTestAdapter() override {}
  Result<service::BrowserStartResponse> Start(const Ctx&, const service::BrowserStartParams&) override {
    return Unused();
  }
  Result<void> Stop(const Ctx&, const std::string&) override { return Unused(); }
  Result<void> StopAll(const Ctx&, const gen::launcherapi::StopAllParams&) override { return Unused(); }
  Result<std::string> SyncProfileDataToLocal(const Ctx&, const std::string&, const std::string&,
                                             const std::string&) override {
    return Unused();
  }

 private:
  // Returns the bare std::unexpected, which converts to Result<T> for any T, so one helper serves
  // void, string and struct results alike. It is private, so a derived class that wants to fail an
  // operation has to build its own error.
  static std::unexpected<Error> Unused() { return Fail(NewError("not used by this test")); }

  // Atomic so that notifications arriving on several threads are not lost. It starts at zero and
  // is never reset, so a test that needs a fresh count needs a new instance.
  std::atomic<int> notified_{0};
};

}  // namespace tessaro::launcher::auth::testing

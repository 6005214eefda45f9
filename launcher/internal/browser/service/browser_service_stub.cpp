// Placeholder bodies of the frame's own operations, replaced next.
#include "common/format.h"
#include "launcher/internal/browser/service/browser_service_impl.h"

namespace tessaro::launcher::service {
namespace {
// Gives the frame's operations bodies that read no argument and touch no member state. Those that
// return a Result fail with this one shared error, which does not name the operation. The others
// have no such channel: they return an empty value, false or nothing, so their callers cannot tell
// this answer from a real empty one.
const Error ErrStub = NewError("browser service frame operation is not built yet");
}  // namespace

Result<void> browserServiceImpl::ActivateWindowMode(const Ctx&, const std::string&, const gen::structs::WindowMode&) {
  return Fail(ErrStub);
}
// An empty catalogue carries no error, so the caller sees the same value as when no core is on
// offer.
CoreCatalogue browserServiceImpl::AvailableCores(const Ctx&, const std::string&) { return {}; }
Result<void> browserServiceImpl::DeleteCore(const std::string&, int) { return Fail(ErrStub); }
Result<std::string> browserServiceImpl::DownloadCore(const Ctx&, const std::string&, const std::string&, int,
                                                     std::optional<int>) {
  return Fail(ErrStub);
}
Result<void> browserServiceImpl::DownloadLatestCore(const Ctx&, const std::string&, const std::string&) {
  return Fail(ErrStub);
}
gen::launcherapi::ProfileCounter browserServiceImpl::GetCounterInfo() { return {}; }
Result<int64_t> browserServiceImpl::GetLatestCore(const Ctx&, const std::string&, const std::string&) {
  return Fail(ErrStub);
}
Result<process::ProfileMeta> browserServiceImpl::GetProfileMeta(const std::string&) { return Fail(ErrStub); }
Result<gen::structs::WorkspaceRestrictions> browserServiceImpl::GetWorkspaceRestrictions(const Ctx&,
                                                                                         const std::string&) {
  return Fail(ErrStub);
}
Result<std::map<std::string, bool>> browserServiceImpl::IsFeatureEnabled(const Ctx&, const std::string&,
                                                                         const std::vector<std::string>&) {
  return Fail(ErrStub);
}
std::vector<std::string> browserServiceImpl::LoadedCores(const std::string&) { return {}; }
// Returns at once and starts no background work, so a sign-in has no effect here.
void browserServiceImpl::OnAuthenticationSuccess(const Ctx&) {}
void browserServiceImpl::SetUseTestAdapter() {}

// Does not call createWsPayload, so no frame is built or sent.
void browserServiceImpl::push() {}
// nullopt stands for no payload at all, which differs from a Changes value whose lists are empty.
std::optional<status::Changes> browserServiceImpl::createWsPayload() { return std::nullopt; }
void browserServiceImpl::sendErrorLog(const Ctx&, std::string_view, const Error&, std::string_view, std::string_view,
                                      std::string_view) {}
void browserServiceImpl::removeProfileLock(const Ctx&, std::string_view, std::string_view, std::string_view) {}
void browserServiceImpl::stopOnErrorAndRemoveLock(const Ctx&, std::string_view, std::string_view, std::string_view,
                                                  std::string_view, std::string_view) {}
// A default Error means no error, so the caller reads success although no lock was looked at.
Error browserServiceImpl::disasterRecoveryCheck(const Ctx&) { return {}; }
Result<LaunchOverrides> browserServiceImpl::createLauncherOverrides(const Ctx&, const std::string&,
                                                                    const std::string&, const Core&) {
  return Fail(ErrStub);
}
Result<PlatformVersionPayload> applyPlatformVersionCmdParam(std::string_view) { return Fail(ErrStub); }
// The response comes in by non-const reference but is left as it was, and false is returned.
bool ensurePlatformVersionCmdParam(gen::responses_PM::ReadyProfileResponse&) { return false; }
bool hasCmdParamFlag(const gen::structs::CmdParams&, std::string_view) { return false; }

}  // namespace tessaro::launcher::service

// The operations whose files are not written yet: each fails with
// ErrNotBuilt naming itself. An operation's file takes its methods from here.
#include "common/format.h"
#include "launcher/internal/browser/service/browser_service_impl.h"

namespace tessaro::launcher::service {
namespace {

// Answers the profile conversion, bookmark and data sync calls with a failure built in one place.
// Each method leaves its parameters unnamed, reads none of them and returns Fail around the error
// that Pending makes, so a call changes no profile, file or status. The methods that return
// Result<std::string> take the same path, so a caller has to test the Result before it uses the
// text.
const Error ErrNotBuilt = NewError("browser service operation is not built yet");

// The shared error comes first and the operation name after it, so Pending("CopyBookmarks") reads
// "browser service operation is not built yet: CopyBookmarks". The name is a plain literal at each
// call and has to be kept equal to its method by hand.
Error Pending(std::string_view operation) { return Errorf("%w: %s", ErrNotBuilt, operation); }

}  // namespace

// Bookmarks, storage conversion and data sync.

Result<void> browserServiceImpl::ConvertProfile(const Ctx&, const std::string&, const std::string&,
                                                const std::string&, const ConvertAction&) {
  return Fail(Pending("ConvertProfile"));
}

Result<void> browserServiceImpl::CopyBookmarks(const Ctx&, const std::string&, const std::string&,
                                               const std::string&, const std::string&,
                                               const adapter::BookmarkImportOperation&) {
  return Fail(Pending("CopyBookmarks"));
}

Result<std::string> browserServiceImpl::ExportBookmarks(const Ctx&, const std::string&, const std::string&,
                                                        const std::string&) {
  return Fail(Pending("ExportBookmarks"));
}

Result<void> browserServiceImpl::ImportBookmarks(const Ctx&, const std::string&, const std::string&,
                                                 const std::string&, const std::vector<std::string>&,
                                                 const adapter::BookmarkImportOperation&) {
  return Fail(Pending("ImportBookmarks"));
}

Result<void> browserServiceImpl::SaveQuickToLocal(const Ctx&, const std::string&,
                                                  const gen::launcherapi::QuickToLocalArray&) {
  return Fail(Pending("SaveQuickToLocal"));
}

Result<std::string> browserServiceImpl::SyncProfileDataToLocal(const Ctx&, const std::string&, const std::string&,
                                                               const std::string&) {
  return Fail(Pending("SyncProfileDataToLocal"));
}

}  // namespace tessaro::launcher::service

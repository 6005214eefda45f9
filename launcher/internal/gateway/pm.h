// PM, the launcher's narrow client of the profile manager: permission
// checks of profile tokens, profile and export data, export and import
// records, profile creation and removal, and the listing of every profile
// id of a workspace. Also the reading of a caller's profile token.
//
//   auto pm = NewGatewayPMClient(CreatePmClient(gwURL), jwt);
//   if (Error err = pm->CheckProfilePermission(ctx, profileID, ws, token, "profile_start")) ...
//   auto token = ExtractProfileAuthHeader(req.Header("X-Profile-Authentication"));
//
// Every call takes the caller's Ctx first and the workspace whose session
// token authorises it last; each request runs under its own 30 s deadline
// (one per page of a listing). PMImpl keeps no state: any thread may call
// any method at any time. The archive password of an ExportRecord and the
// create body (it may hold a proxy password) are never logged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "launcher/internal/gateway/clients.h"
#include "launcher/internal/gateway/pm_lister.h"
#include "openapi/gen/responses_PM/profile.h"
#include "openapi/gen/structs/enums.h"
#include "openapi/gen/structs/profile_export.h"

namespace tessaro::launcher::gateway {

namespace responses_PM = gen::responses_PM;

class PM : public PMLister {
 public:
  // Granted only at 200; any other answer is ErrorFromResponseBody's error
  // (the service's own code, else the status's sentinel).
  virtual Error CheckProfilePermission(const Ctx& ctx, std::string_view profileID, std::string_view workspaceID,
                                       std::string_view profileToken,
                                       const gen::structs::ProfileRestrictedAction& action) = 0;
  // A new profile from exported metadata; its id.
  virtual Result<std::string> CreateProfile(const Ctx& ctx, const gen::structs::ProfileMetaExport& meta,
                                            std::string_view workspaceID) = 0;
  virtual Error CreateProfileExportRecord(const Ctx& ctx, const gen::structs::ExportRecord& record,
                                          std::string_view workspaceID) = 0;
  virtual Error CreateProfileImportRecord(const Ctx& ctx, const gen::structs::ImportRecord& record,
                                          std::string_view workspaceID) = 0;
  // Never a result without data: an unusable reply is ErrInternalServer.
  virtual Result<responses_PM::ProfileDataFields> GetProfileData(const Ctx& ctx, std::string_view profileID,
                                                                 std::string_view workspaceID) = 0;
  virtual Result<gen::structs::ExportRecord> GetProfileExportData(const Ctx& ctx, std::string_view exportID,
                                                                  std::string_view workspaceID) = 0;
  // No ids: nothing is sent.
  virtual Error RemoveProfiles(const Ctx& ctx, const std::vector<std::string>& ids, bool permanently,
                               std::string_view workspaceID) = 0;
};

// Pages one of the four listings may take (100 ids each); a listing that
// needs more fails whole with ErrExtData.
inline constexpr int64_t kMaxListingPages = 1000;

// What a test may set.
struct PMTestOptions {
  // 0: kMaxListingPages.
  int64_t maxListingPages = 0;
};

// PMImpl over the profile manager client (shared with the browser profile
// service) and the token store. Cannot fail.
std::shared_ptr<PM> NewGatewayPMClient(std::shared_ptr<pmapi::ClientWithResponsesInterface> pmClient,
                                       std::shared_ptr<JwtToken> jwt, const PMTestOptions& options = {});

// The bare profile token of an "X-Profile-Authentication" value: "" for an
// empty value (nothing checked); otherwise a leading "bearer " and then a
// leading "Bearer " are cut off, and the rest must decode as a token whose
// "exp" is not before clock's present second (no learned skew):
// ErrProfileTokenExpired when it is, the decoder's error when it does not
// decode. clock null: the system clock.
Result<std::string> ExtractProfileAuthHeader(std::string_view header, const std::shared_ptr<Clock>& clock = nullptr);

}  // namespace tessaro::launcher::gateway

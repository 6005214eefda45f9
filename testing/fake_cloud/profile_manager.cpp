/*
 * Builds the JSON envelope that the fake services answer with, and registers a fixed success for
 * each profile manager operation. The installer joins the base path with each operation's path,
 * attaches a ready-made answer and returns the routes in a struct, through which a caller can
 * script other answers. Nothing is stored between requests: a search after a create still finds an
 * empty list.
 */
#include "testing/fake_cloud/profile_manager.h"

#include "common/format.h"

namespace tessaro::testing {

// Writes the envelope as text. The HTTP code appears only inside the JSON, so callers pass the
// same code to Json for the response itself. Code 200 with data {"ids":[]} gives
// {"data":{"ids":[]},"status":{"error_code":"","http_code":200,"message":""}}.
std::string EnvelopeJson(int httpCode, std::string_view errorCode, std::string_view message, std::string_view data) {
  std::string out = "{";
  // The data go in unquoted, so they must already be valid JSON text; empty data leave the field
  // out altogether.
  if (!data.empty()) out += Sprintf(R"("data":%s,)", data);
  // The template has no quotes around %q, which supplies them for the two texts. The last brace
  // closes the object opened at the top.
  out += Sprintf(R"("status":{"error_code":%q,"http_code":%d,"message":%q}})", errorCode, httpCode, message);
  return out;
}

ProfileManagerRoutes InstallProfileManagerRoutes(FakeCloud& cloud, std::string_view basePath) {
  // Each path below starts with a slash, so trailing ones are removed: "/gw//" becomes "/gw", and
  // "/" becomes empty.
  std::string base(basePath);
  while (base.ends_with('/')) base.pop_back();
  // Takes the answer by value, so the shared ones below are copied for each route and stay intact
  // for the next.
  auto on = [&](std::string_view method, std::string_view path, Answer answer) -> Route {
    return cloud.On(method, base + std::string(path)).Reply(std::move(answer));
  };
  const Answer ok = Json(200, EnvelopeJson(200));
  const Answer created = Json(201, EnvelopeJson(201));
  // Create and clone both answer this one fixed id, so two profiles created in a row cannot be
  // told apart by it.
  const Answer newId = Json(200, EnvelopeJson(200, "", "", Sprintf(R"({"ids":[%q]})", kCreatedProfileId)));
  // Wraps data in a success envelope, for operations whose empty result still needs its fields,
  // such as an empty list with a total of 0.
  auto page = [](std::string_view data) { return Json(200, EnvelopeJson(200, "", "", data)); };
  // C++20 requires designated initializers in the order in which the fields are declared, so a new
  // route takes the same position here as in the struct. GetExtensions is the one answer without
  // an envelope: its list stands at the top level of the body.
  return ProfileManagerRoutes{
      .ApproveProfileTransfer = on("POST", "/profile/transfers/approve", ok),
      .Baked = on("GET", "/profile/baked", ok),
      .CreateExtensions = on("POST", "/extensions/create", ok),
      .CreateProfileExportRecord = on("POST", "/profile/exports", created),
      .CreateProfileImportRecord = on("POST", "/profile/imports", created),
      .CreateProfileTransfer = on("POST", "/profile/transfers", ok),
      .DisableSecurity = on("POST", "/profile/security/disable", ok),
      .EnableSecurity = on("POST", "/profile/security/enable", ok),
      .GetExtensions = on("GET", "/extensions", Json(200, R"({"browser_extensions":[]})")),
      .GetNotifications = on("GET", "/notifications", page(R"({"notifications":[]})")),
      .GetProfileExportData = on("GET", "/profile/exports/{export_id}/data", ok),
      .MarkNotificationAsRead = on("PUT", "/notifications", ok),
      .NetworkCreate = on("POST", "/network/create", ok),
      .NetworkRemove = on("POST", "/network/remove", ok),
      .Networks = on("GET", "/network", page(R"({"networks":[],"total_count":0})")),
      .PartialProfileUpdate = on("POST", "/profile/partial_update", ok),
      .ProfileAutoUpdateCore = on("POST", "/profile/auto_update_core", ok),
      .ProfileClone = on("POST", "/profile/clone", newId),
      .ProfileCountByWorkspace = on("GET", "/profile/workspace_count", page(R"({"count":0})")),
      .ProfileCreate = on("POST", "/profile/create", newId),
      .ProfileData = on("GET", "/profile/{profile_id}/data", ok),
      .ProfileEmptyTrash = on("POST", "/profile/remove/trash", ok),
      .ProfileFingerprints = on("POST", "/profile/fingerprints", page(R"({"fingerprints":[]})")),
      .ProfileLaunched = on("POST", "/profile/launched/{profile_id}", ok),
      .ProfileLogin = on("POST", "/profile/login", ok),
      .ProfileMetaIDsByWorkspaceFolder =
          on("GET", "/profile/workspace_meta_ids", page(R"({"ids":[],"total_count":0})")),
      .ProfileMetas = on("POST", "/profile/metas", page(R"({"profiles":[]})")),
      .ProfileMove = on("POST", "/profile/move", ok),
      .ProfilePermissionCheck = on("POST", "/profile/permission_check", ok),
      .ProfileQuick = on("POST", "/profile/quick", ok),
      .ProfileRemove = on("POST", "/profile/remove", ok),
      .ProfileRestore = on("POST", "/profile/restore", ok),
      .ProfileStopped = on("POST", "/profile/stopped/{profile_id}", ok),
      .ProfileStorageUpdate = on("POST", "/profile/convert", ok),
      .ProfileTransferGet = on("GET", "/profile/transfers/{transfer_id}", ok),
      .ProfileTransferList = on("GET", "/profile/transfers", page(R"({"total":0,"transfers":[]})")),
      .ProfileUpdate = on("POST", "/profile/update", ok),
      .RejectProfileTransfer = on("POST", "/profile/transfers/reject", ok),
      .RemoveExtensions = on("DELETE", "/extensions/remove", ok),
      .ScreenResolution = on("GET", "/fpb/resolutions", page(R"({"resolutions":[]})")),
      .SearchProfiles = on("POST", "/profile/search", page(R"({"profiles":[],"total_count":0})")),
      .SearchTags = on("POST", "/tag/search", page(R"({"tags":[],"total_count":0})")),
      .SetPersonalFavorite = on("POST", "/profile/favorite/personal", ok),
      .SetWorkspaceFavorite = on("POST", "/profile/favorite/workspace", ok),
      .StoreQuickToLocal = on("POST", "/profile/quick/store", ok),
      .Summary = on("GET", "/profile/summary", ok),
      .TagAssign = on("POST", "/profile/tag/assign", ok),
      .TagCreate = on("POST", "/tag/create", ok),
      .TagRemove = on("POST", "/tag/remove", ok),
      .TagUnassign = on("POST", "/profile/tag/unassign", ok),
      .TagUpdate = on("POST", "/tag/update", ok),
      .UpdateMachineID = on("POST", "/profile/p/update_machine_id", ok),
      .UpdateMigrationFlag = on("POST", "/profile/p/update_migration", ok),
  };
}

}  // namespace tessaro::testing

#include "testing/fake_cloud/profile_manager.h"

#include "common/format.h"

namespace tessaro::testing {

std::string EnvelopeJson(int httpCode, std::string_view errorCode, std::string_view message, std::string_view data) {
  std::string out = "{";
  if (!data.empty()) out += Sprintf(R"("data":%s,)", data);
  out += Sprintf(R"("status":{"error_code":%q,"http_code":%d,"message":%q}})", errorCode, httpCode, message);
  return out;
}

ProfileManagerRoutes InstallProfileManagerRoutes(FakeCloud& cloud, std::string_view basePath) {
  std::string base(basePath);
  while (base.ends_with('/')) base.pop_back();
  auto on = [&](std::string_view method, std::string_view path, Answer answer) -> Route {
    return cloud.On(method, base + std::string(path)).Reply(std::move(answer));
  };
  const Answer ok = Json(200, EnvelopeJson(200));
  const Answer created = Json(201, EnvelopeJson(201));
  const Answer newId = Json(200, EnvelopeJson(200, "", "", Sprintf(R"({"ids":[%q]})", kCreatedProfileId)));
  auto page = [](std::string_view data) { return Json(200, EnvelopeJson(200, "", "", data)); };
  return ProfileManagerRoutes{
      .Baked = on("GET", "/profile/baked", ok),
      .CreateProfileExportRecord = on("POST", "/profile/exports", created),
      .CreateProfileImportRecord = on("POST", "/profile/imports", created),
      .GetProfileExportData = on("GET", "/profile/exports/{export_id}/data", ok),
      .PartialProfileUpdate = on("POST", "/profile/partial_update", ok),
      .ProfileAutoUpdateCore = on("POST", "/profile/auto_update_core", ok),
      .ProfileClone = on("POST", "/profile/clone", newId),
      .ProfileCountByWorkspace = on("GET", "/profile/workspace_count", page(R"({"count":0})")),
      .ProfileCreate = on("POST", "/profile/create", newId),
      .ProfileData = on("GET", "/profile/{profile_id}/data", ok),
      .ProfileEmptyTrash = on("POST", "/profile/remove/trash", ok),
      .ProfileFingerprints = on("POST", "/profile/fingerprints", page(R"({"fingerprints":[]})")),
      .ProfileLaunched = on("POST", "/profile/launched/{profile_id}", ok),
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
      .ProfileUpdate = on("POST", "/profile/update", ok),
      .SearchProfiles = on("POST", "/profile/search", page(R"({"profiles":[],"total_count":0})")),
      .StoreQuickToLocal = on("POST", "/profile/quick/store", ok),
      .Summary = on("GET", "/profile/summary", ok),
      .UpdateMachineID = on("POST", "/profile/p/update_machine_id", ok),
      .UpdateMigrationFlag = on("POST", "/profile/p/update_migration", ok),
  };
}

}  // namespace tessaro::testing

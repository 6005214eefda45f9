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
  return ProfileManagerRoutes{
      .Baked = on("GET", "/profile/baked", ok),
      .CreateProfileExportRecord = on("POST", "/profile/exports", created),
      .CreateProfileImportRecord = on("POST", "/profile/imports", created),
      .GetProfileExportData = on("GET", "/profile/exports/{export_id}/data", ok),
      .ProfileCountByWorkspace = on("GET", "/profile/workspace_count", Json(200, EnvelopeJson(200, "", "", R"({"count":0})"))),
      .ProfileCreate = on("POST", "/profile/create",
                          Json(200, EnvelopeJson(200, "", "", Sprintf(R"({"ids":[%q]})", kCreatedProfileId)))),
      .ProfileData = on("GET", "/profile/{profile_id}/data", ok),
      .ProfileEmptyTrash = on("POST", "/profile/remove/trash", ok),
      .ProfileLaunched = on("POST", "/profile/launched/{profile_id}", ok),
      .ProfileMetaIDsByWorkspaceFolder = on("GET", "/profile/workspace_meta_ids",
                                            Json(200, EnvelopeJson(200, "", "", R"({"ids":[],"total_count":0})"))),
      .ProfilePermissionCheck = on("POST", "/profile/permission_check", ok),
      .ProfileQuick = on("POST", "/profile/quick", ok),
      .ProfileRemove = on("POST", "/profile/remove", ok),
      .ProfileRestore = on("POST", "/profile/restore", ok),
      .ProfileStopped = on("POST", "/profile/stopped/{profile_id}", ok),
      .StoreQuickToLocal = on("POST", "/profile/quick/store", ok),
  };
}

}  // namespace tessaro::testing

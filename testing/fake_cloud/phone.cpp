/*
 * Scripts the phone operations on a fake cloud so that a client gets a plausible success from each
 * without further setup. Answers used by several routes are built once, the rest are written
 * beside their route, and a local helper installs each route and hands it back for the returned
 * struct. Most answers are JSON envelopes; the export and the import template send raw bytes
 * instead. The paths are literal, without {id} segments, so a request has to name them exactly.
 */
#include "testing/fake_cloud/phone.h"

#include <string>

#include "common/format.h"

namespace tessaro::testing {

PhoneRoutes InstallPhoneRoutes(FakeCloud& cloud, std::string_view basePath) {
  // Trailing slashes are dropped because the paths below begin with one: "/gw/" and "/gw" both
  // give "/gw/mobile_profiles/limit".
  std::string base(basePath);
  while (base.ends_with('/')) base.pop_back();
  // Each call gets its own copy of the answer, so moving it into the route leaves shared ones such
  // as ok and sheet intact for the next route. The declared return type makes the result a Route
  // value, which is what the struct stores.
  auto on = [&](std::string_view method, std::string_view path, Answer answer) -> Route {
    return cloud.On(method, base + std::string(path)).Reply(std::move(answer));
  };
  // data is ready-made JSON text, so a caller has to pass a complete object.
  auto with = [](std::string_view data) { return Json(200, EnvelopeJson(200, "", "", data)); };
  const Answer ok = Json(200, EnvelopeJson(200));
  // Shared by the check and the transfer of a ready-made account, so a change here alters both
  // defaults.
  const Answer account = with(R"({"available":true,"count":1})");
  // Serves the two application lists. FilesList cannot use it, because its array is called "list"
  // and not "items".
  const Answer emptyPage = with(R"({"items":[],"page":1,"page_size":20,"total":0})");
  // Built from a bare status, not an envelope, since these two routes answer with a file and its
  // own content type.
  Answer sheet = Status(200).Header("Content-Type", std::string(kPhoneSpreadsheetType));
  // The view carries its length of 14, so the two zero bytes inside survive the copy. Going
  // through a plain C string would stop at the first of them and leave 5 bytes.
  sheet.body = std::string(kPhoneSpreadsheet);
  // Designated initialisers must follow the order of the members in PhoneRoutes, so a new route
  // goes in the same place in both. Numbers within an answer agree with each other: the limit has
  // 0 of 10 used and 10 remaining, the storage 0 of 1024 used and 1024 remaining. Keep such sums
  // intact when changing a default. The two autostop paths sit under /workspace, not
  // /mobile_profiles, which is why the helper adds only the base path and each route spells out
  // the rest.
  return PhoneRoutes{
      .CheckProxy =
          on("POST", "/mobile_profiles/proxy/check", with(R"({"detect_status":true,"outbound_ip":"127.0.0.1"})")),
      .CheckReadyMadePlatformAccount = on("GET", "/mobile_profiles/check_ready_made_account", account),
      .CountReadyMadeAccounts = on("GET", "/mobile_profiles/ready_made_accounts_count",
                                   with(R"({"instagram":0,"reddit":0,"tiktok":0,"youtube":0})")),
      .CreateMobileProfiles = on("POST", "/mobile_profiles/phone/create", ok),
      .DeleteMobileProfiles = on("DELETE", "/mobile_profiles/phone/delete", ok),
      .GetBrandList = on("POST", "/mobile_profiles/phone/brand/list", ok),
      .GetCitiesByState = on("GET", "/mobile_profiles/cities_by_state", ok),
      .GetLimits = on("GET", "/mobile_profiles/limit",
                      with(R"({"current_used_value":0,"metric_code":"mobile_profiles","metric_limit":10,)"
                           R"("remaining_limit":10})")),
      .GetMobileConfig = on("GET", "/mobile_profiles/phone/config", ok),
      .GetMobileProfileStatuses = on("POST", "/mobile_profiles/phone/statuses", ok),
      .GetMobileProfiles = on("GET", "/mobile_profiles/phone/list", ok),
      .GetMobileProfilesADBInfo = on("POST", "/mobile_profiles/phone/adb/info", ok),
      .GetOrCreateGroup = on("GET", "/mobile_profiles/group/get_or_create", ok),
      .GetStatesByCountry = on("GET", "/mobile_profiles/states_by_country", ok),
      .HeartbeatMobileProfiles = on("POST", "/mobile_profiles/phone/heartbeat", ok),
      .ReceiveCallback = on("POST", "/mobile_profiles/callback_event",
                            with(Sprintf(R"({"id":%q,"name":%q})", kPhoneGroupId, kPhoneGroupName))),
      .SetMobileProfilesADB = on("POST", "/mobile_profiles/phone/adb/set", ok),
      .StartMobileProfiles = on("POST", "/mobile_profiles/phone/start", ok),
      .StopMobileProfiles = on("POST", "/mobile_profiles/phone/stop", ok),
      .SyncMobileProfileCountries = on("POST", "/mobile_profiles/p/sync_countries", ok),
      .TransferReadyMadePlatformAccount = on("POST", "/mobile_profiles/transfer_ready_made_account", account),
      .UpdateMobileNetwork = on("POST", "/mobile_profiles/phone/network/update", ok),
      .UpdateMobileProfile = on("PUT", "/mobile_profiles/phone/update", ok),
      .ConfirmMobileProfilesImport = on("POST", "/mobile_profiles/phone/import/confirm", ok),
      .ExportMobileProfiles = on("POST", "/mobile_profiles/phone/export", sheet),
      .GetApplications = on("GET", "/mobile_profiles/app/list", emptyPage),
      .GetInstallableApps = on("GET", "/mobile_profiles/app/installable/list", emptyPage),
      .ImportMobileProfilesTemplate = on("GET", "/mobile_profiles/phone/import/template", sheet),
      .InstallApplications = on("POST", "/mobile_profiles/app/install", ok),
      .MigrateProfileNames = on("POST", "/mobile_profiles/phone/migrate_profile_names", ok),
      .SetMobilePersonalFavorite = on("POST", "/mobile_profiles/favorite/personal", ok),
      .SetMobileWorkspaceFavorite = on("POST", "/mobile_profiles/favorite/workspace", ok),
      .TagAssign = on("POST", "/mobile_profiles/tag/assign", ok),
      .TagUnassign = on("POST", "/mobile_profiles/tag/unassign", ok),
      .ValidateMobileProfilesImport = on("POST", "/mobile_profiles/phone/import/validate", ok),
      .DeleteMobileProfilesByWorkspaces = on("POST", "/mobile_profiles/p/delete_by_workspaces", ok),
      .FileUpload =
          on("POST", "/mobile_profiles/files/upload", with(Sprintf(R"({"material_id":%q})", kPhoneMaterialId))),
      .FilesDelete = on("POST", "/mobile_profiles/files/delete", ok),
      .FilesList = on("POST", "/mobile_profiles/files/list", with(R"({"list":[],"page":1,"page_size":20,"total":0})")),
      .FilesTagAssign = on("POST", "/mobile_profiles/files/tag/assign", ok),
      .FilesTagUnassign = on("POST", "/mobile_profiles/files/tag/unassign", ok),
      .GetAutoStopConfig = on("GET", "/workspace/autostop", with(R"({"enabled":false,"max_work_time_minutes":60})")),
      .GetInactiveMobileWorkspaces = on("POST", "/mobile_profiles/p/inactive_workspaces", ok),
      .GetStorage = on("GET", "/mobile_profiles/files/storage",
                       with(R"({"remaining_usage":1024,"storage_limit":1024,"storage_usage":0})")),
      .ListUseCases = on("GET", "/mobile_profiles/usecases", with(R"({"items":[],"page":1,"page_size":20,"total":0})")),
      .SyncUseCases = on("POST", "/mobile_profiles/usecases/sync", with(R"({"synced_count":0})")),
      .TransferMobileProfiles = on("POST", "/mobile_profiles/p/phone/transfer", ok),
      .UpdateAutoStopConfig = on("POST", "/workspace/autostop/update", ok),
  };
}

}  // namespace tessaro::testing

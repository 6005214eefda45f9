// The cloud-phone service on a fake cloud: one route per operation of the
// client, each answering a success until a test scripts another answer.
//
//   auto phones = InstallPhoneRoutes(cloud, "/gw");
//   phones.StartMobileProfiles.Reply(Json(200, EnvelopeJson(200, "", "", R"({"success_amount":1,...})")));
//   ... calls to cloud.URL() + "/gw" ...
//   cloud.Requests("POST", "/gw/mobile_profiles/phone/start");
#pragma once

#include <string_view>

#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/profile_manager.h"

namespace tessaro::testing {

// The group the callback's default answer names.
inline constexpr std::string_view kPhoneGroupId = "5d0c9a7e-3b21-4f6a-8e94-1c7b2d3f6a08";
inline constexpr std::string_view kPhoneGroupName = "cloud phones";
// The material id of the upload's default answer.
inline constexpr std::string_view kPhoneMaterialId = "9b1f6c2e-47d8-4a3b-b5e0-2c8d7f1a4e63";

// The routes, named after the operations they serve; paths below the base.
struct PhoneRoutes {
  Route CheckProxy;                        // POST   /mobile_profiles/proxy/check                      (a working proxy)
  Route CheckReadyMadePlatformAccount;     // GET    /mobile_profiles/check_ready_made_account         (available, 1)
  Route CountReadyMadeAccounts;            // GET    /mobile_profiles/ready_made_accounts_count        (all 0)
  Route CreateMobileProfiles;              // POST   /mobile_profiles/phone/create
  Route DeleteMobileProfiles;              // DELETE /mobile_profiles/phone/delete
  Route GetBrandList;                      // POST   /mobile_profiles/phone/brand/list
  Route GetCitiesByState;                  // GET    /mobile_profiles/cities_by_state
  Route GetLimits;                         // GET    /mobile_profiles/limit                            (0 of 10 used)
  Route GetMobileConfig;                   // GET    /mobile_profiles/phone/config
  Route GetMobileProfileStatuses;          // POST   /mobile_profiles/phone/statuses
  Route GetMobileProfiles;                 // GET    /mobile_profiles/phone/list
  Route GetMobileProfilesADBInfo;          // POST   /mobile_profiles/phone/adb/info
  Route GetOrCreateGroup;                  // GET    /mobile_profiles/group/get_or_create
  Route GetStatesByCountry;                // GET    /mobile_profiles/states_by_country
  Route HeartbeatMobileProfiles;           // POST   /mobile_profiles/phone/heartbeat
  Route ReceiveCallback;                   // POST   /mobile_profiles/callback_event                   (the group)
  Route SetMobileProfilesADB;              // POST   /mobile_profiles/phone/adb/set
  Route StartMobileProfiles;               // POST   /mobile_profiles/phone/start
  Route StopMobileProfiles;                // POST   /mobile_profiles/phone/stop
  Route SyncMobileProfileCountries;        // POST   /mobile_profiles/p/sync_countries
  Route TransferReadyMadePlatformAccount;  // POST   /mobile_profiles/transfer_ready_made_account      (available, 1)
  Route UpdateMobileNetwork;               // POST   /mobile_profiles/phone/network/update
  Route UpdateMobileProfile;               // PUT    /mobile_profiles/phone/update
  // Bulk export and import, tags, favourites and applications.
  Route ConfirmMobileProfilesImport;   // POST   /mobile_profiles/phone/import/confirm
  Route ExportMobileProfiles;          // POST   /mobile_profiles/phone/export               (kPhoneSpreadsheet)
  Route GetApplications;               // GET    /mobile_profiles/app/list                          (an empty page)
  Route GetInstallableApps;            // GET    /mobile_profiles/app/installable/list              (an empty page)
  Route ImportMobileProfilesTemplate;  // GET    /mobile_profiles/phone/import/template      (kPhoneSpreadsheet)
  Route InstallApplications;           // POST   /mobile_profiles/app/install
  Route MigrateProfileNames;           // POST   /mobile_profiles/phone/migrate_profile_names
  Route SetMobilePersonalFavorite;     // POST   /mobile_profiles/favorite/personal
  Route SetMobileWorkspaceFavorite;    // POST   /mobile_profiles/favorite/workspace
  Route TagAssign;                     // POST   /mobile_profiles/tag/assign
  Route TagUnassign;                   // POST   /mobile_profiles/tag/unassign
  Route ValidateMobileProfilesImport;  // POST   /mobile_profiles/phone/import/validate
  // The file library, use cases, auto-stop and workspace maintenance.
  Route DeleteMobileProfilesByWorkspaces;  // POST   /mobile_profiles/p/delete_by_workspaces
  Route FileUpload;                        // POST   /mobile_profiles/files/upload                     (a material id)
  Route FilesDelete;                       // POST   /mobile_profiles/files/delete
  Route FilesList;                         // POST   /mobile_profiles/files/list                       (an empty page)
  Route FilesTagAssign;                    // POST   /mobile_profiles/files/tag/assign
  Route FilesTagUnassign;                  // POST   /mobile_profiles/files/tag/unassign
  Route GetAutoStopConfig;                 // GET    /workspace/autostop                               (off, 60)
  Route GetInactiveMobileWorkspaces;       // POST   /mobile_profiles/p/inactive_workspaces
  Route GetStorage;                        // GET    /mobile_profiles/files/storage                    (0 of 1024 used)
  Route ListUseCases;                      // GET    /mobile_profiles/usecases                         (an empty page)
  Route SyncUseCases;                      // POST   /mobile_profiles/usecases/sync                    (nothing synced)
  Route TransferMobileProfiles;            // POST   /mobile_profiles/p/phone/transfer
  Route UpdateAutoStopConfig;              // POST   /workspace/autostop/update
};

// What the export and the template answer by default: a few bytes with the
// spreadsheet's content type (not a real workbook).
inline constexpr std::string_view kPhoneSpreadsheet{"PK\x03\x04\x14\0\x06\0sheet\xff", 14};
inline constexpr std::string_view kPhoneSpreadsheetType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// Installs the routes below basePath (the service's base path, "" for none).
// Each answers 200 with a JSON envelope whose status is empty and, where
// its record requires data (noted above), with data; the two files answer
// kPhoneSpreadsheet.
PhoneRoutes InstallPhoneRoutes(FakeCloud& cloud, std::string_view basePath = "");

}  // namespace tessaro::testing

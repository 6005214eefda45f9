// The profile manager service on a fake cloud: one route per operation of
// the client, each answering a success until a test scripts another answer.
//
//   auto pm = InstallProfileManagerRoutes(cloud, "/gw");
//   pm.ProfilePermissionCheck.Reply(Json(403, EnvelopeJson(403, "NO_PERMISSION", "denied")));
//   ... calls to cloud.URL() + "/gw" ...
//   cloud.Requests("POST", "/gw/profile/permission_check");
#pragma once

#include <string>
#include <string_view>

#include "testing/fake_cloud/fake_cloud.h"

namespace tessaro::testing {

// The id that the default answers of ProfileCreate and ProfileClone give
// the new profile.
inline constexpr std::string_view kCreatedProfileId = "0b4c3f0e-8d47-4c51-9d3a-5b2f1e7a6c90";

// The routes, named after the operations they serve.
struct ProfileManagerRoutes {
  Route ApproveProfileTransfer;           // POST   /profile/transfers/approve
  Route Baked;                            // GET    /profile/baked
  Route CreateExtensions;                 // POST   /extensions/create
  Route CreateProfileExportRecord;        // POST   /profile/exports                   (201)
  Route CreateProfileImportRecord;        // POST   /profile/imports                   (201)
  Route CreateProfileTransfer;            // POST   /profile/transfers
  Route DisableSecurity;                  // POST   /profile/security/disable
  Route EnableSecurity;                   // POST   /profile/security/enable
  Route GetExtensions;                    // GET    /extensions                        (the bare list, empty)
  Route GetNotifications;                 // GET    /notifications                     (none)
  Route GetProfileExportData;             // GET    /profile/exports/{export_id}/data
  Route MarkNotificationAsRead;           // PUT    /notifications
  Route NetworkCreate;                    // POST   /network/create
  Route NetworkRemove;                    // POST   /network/remove
  Route Networks;                         // GET    /network                           (an empty page)
  Route PartialProfileUpdate;             // POST   /profile/partial_update
  Route ProfileAutoUpdateCore;            // POST   /profile/auto_update_core
  Route ProfileClone;                     // POST   /profile/clone                     (ids: kCreatedProfileId)
  Route ProfileCountByWorkspace;          // GET    /profile/workspace_count           (count 0)
  Route ProfileCreate;                    // POST   /profile/create                    (ids: kCreatedProfileId)
  Route ProfileData;                      // GET    /profile/{profile_id}/data
  Route ProfileEmptyTrash;                // POST   /profile/remove/trash
  Route ProfileFingerprints;              // POST   /profile/fingerprints              (no fingerprints)
  Route ProfileLaunched;                  // POST   /profile/launched/{profile_id}
  Route ProfileLogin;                     // POST   /profile/login
  Route ProfileMetaIDsByWorkspaceFolder;  // GET    /profile/workspace_meta_ids        (an empty page)
  Route ProfileMetas;                     // POST   /profile/metas                     (no profiles)
  Route ProfileMove;                      // POST   /profile/move
  Route ProfilePermissionCheck;           // POST   /profile/permission_check
  Route ProfileQuick;                     // POST   /profile/quick
  Route ProfileRemove;                    // POST   /profile/remove
  Route ProfileRestore;                   // POST   /profile/restore
  Route ProfileStopped;                   // POST   /profile/stopped/{profile_id}
  Route ProfileStorageUpdate;             // POST   /profile/convert
  Route ProfileTransferGet;               // GET    /profile/transfers/{transfer_id}
  Route ProfileTransferList;              // GET    /profile/transfers                 (an empty page)
  Route ProfileUpdate;                    // POST   /profile/update
  Route RejectProfileTransfer;            // POST   /profile/transfers/reject
  Route RemoveExtensions;                 // DELETE /extensions/remove
  Route ScreenResolution;                 // GET    /fpb/resolutions                   (none)
  Route SearchProfiles;                   // POST   /profile/search                    (an empty page)
  Route SearchTags;                       // POST   /tag/search                        (an empty page)
  Route SetPersonalFavorite;              // POST   /profile/favorite/personal
  Route SetWorkspaceFavorite;             // POST   /profile/favorite/workspace
  Route StoreQuickToLocal;                // POST   /profile/quick/store
  Route Summary;                          // GET    /profile/summary
  Route TagAssign;                        // POST   /profile/tag/assign
  Route TagCreate;                        // POST   /tag/create
  Route TagRemove;                        // POST   /tag/remove
  Route TagUnassign;                      // POST   /profile/tag/unassign
  Route TagUpdate;                        // POST   /tag/update
  Route UpdateMachineID;                  // POST   /profile/p/update_machine_id
  Route UpdateMigrationFlag;              // POST   /profile/p/update_migration
};

// Installs the routes below basePath (the service's base path, "" for none).
// Each answers 200 (201 for the two record creations) with a JSON envelope
// whose status is empty and, where noted, with data; GetExtensions answers
// its bare list.
ProfileManagerRoutes InstallProfileManagerRoutes(FakeCloud& cloud, std::string_view basePath = "");

// A reply envelope's text: "data" (raw JSON, left out when empty), then
// "status" with error_code, http_code and message.
std::string EnvelopeJson(int httpCode, std::string_view errorCode = "", std::string_view message = "",
                         std::string_view data = "");

}  // namespace tessaro::testing

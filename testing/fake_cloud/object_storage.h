// The object storage service on a fake cloud: one route per operation of
// the client, each answering a success until a test scripts another answer.
//
//   auto os = InstallObjectStorageRoutes(cloud, "/gw/api/v1");
//   os.UploadObject.Reply(Json(404, EnvelopeJson(404, "NOT_FOUND", "object type ID not found")));
//   ... calls to cloud.URL() + "/gw/api/v1" ...
//   cloud.Requests("POST", "/gw/api/v1/resources/upload");
#pragma once

#include <string_view>

#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/profile_manager.h"

namespace tessaro::testing {

// What the default answers name: the id an upload gives the new object, the
// id of the type "Extensions", the storage key of a download, the paths on
// the fake cloud (below its root, not the service's base path) of the
// presigned PUT and GET addresses, and the object's encryption data:
// base64 of key "0123456789abcdef0123456789abcdef", ":" and nonce
// "0123456789ab".
inline constexpr std::string_view kUploadedObjectId = "7a3e9c1d-52b4-4f08-9e6a-0c8d2b1f4e57";
inline constexpr std::string_view kExtensionsTypeId = "3f2b8d6c-1e4a-4c9b-8f7d-5a6e0b2c9d14";
inline constexpr std::string_view kObjectStorageKey = "Extensions/extension.zip";
inline constexpr std::string_view kObjectUploadPath = "/presigned/put/extension.zip";
inline constexpr std::string_view kObjectDownloadPath = "/presigned/get/extension.zip";
inline constexpr std::string_view kObjectEncryptionData =
    "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY6MDEyMzQ1Njc4OWFi";

// The routes, named after the operations they serve; paths below the base.
struct ObjectStorageRoutes {
  Route BulkDelete;                        // POST  /resources/bulk/delete
  Route ConfirmCloudToLocal;               // POST  /resources/{id}/confirm_cloud_to_local
  Route ConfirmLocalToCloud;               // POST  /resources/{id}/confirm_local_to_cloud
  Route ConfirmUploadCompletedByObjectID;  // GET   /resources/{id}/confirm_upload_completed
  Route DeleteObjectByID;                  // GET   /resources/{id}/delete
  Route DisableObjectForMobileProfiles;    // POST  /resources/{id}/disable_for_mobile_profiles
  Route DisableObjectForProfiles;          // POST  /resources/{id}/disable_for_profiles
  Route EnableObjectForMobileProfiles;     // POST  /resources/{id}/enable_for_mobile_profiles
  Route EnableObjectForProfiles;           // POST  /resources/{id}/enable_for_profiles
  Route GetBuiltinList;                    // GET   /resources/builtin/metas          ({"objects":[]})
  Route GetBuiltinObjectDownloadURL;       // GET   /resources/builtin/{id}/download_url   (download item)
  Route GetDefaultObject;                  // GET   /resources/default
  Route GetDownloadURLByObjectID;          // GET   /resources/{id}/download_url      (download item)
  Route GetEncryptionData;                 // GET   /resources/{id}/encryption_data   (kObjectEncryptionData)
  Route GetList;                           // GET   /resources/metas                  ({"objects":[]})
  Route GetMobileProfileObjectUsages;      // GET   /resources/mobile_profile_object_usages  ([])
  Route GetMobileProfilesByObject;         // GET   /resources/object_mobile_profile_usages  ([])
  Route GetObjectMetaByID;                 // GET   /resources/{id}/meta
  Route GetObjectTypes;                    // GET   /resources/types                  ("Extensions")
  Route GetProfileObjectUsages;            // GET   /resources/profile_object_usages  ([])
  Route GetProfilesByObject;               // GET   /resources/object_profile_usages  ([])
  Route PrepareCloudToLocal;               // GET   /resources/{id}/prepare_cloud_to_local  (download item)
  Route PrepareLocalToCloud;               // POST  /resources/{id}/prepare_local_to_cloud  (upload item)
  Route RestoreObjectByID;                 // GET   /resources/{id}/restore
  Route SetDefaultObject;                  // PATCH /resources/{id}/default
  Route StartGracePeriod;                  // GET   /resources/start_grace_period
  Route Statistics;                        // GET   /resources/statistics
  Route UploadObject;                      // POST  /resources/upload                 (upload item)
};

// Installs the routes below basePath (the service's base path, "" for none).
// Each answers 200 with a JSON envelope whose status is empty and, where
// noted, with data: the upload item {"key":kUploadedObjectId,"url":
// cloud.URL() + kObjectUploadPath}, the download item {"key":
// kObjectStorageKey,"url":cloud.URL() + kObjectDownloadPath}, the type list
// [{"id":kExtensionsTypeId,"name":"Extensions"}], an empty usage list and
// the encryption data of kUploadedObjectId. Call it after Start.
ObjectStorageRoutes InstallObjectStorageRoutes(FakeCloud& cloud, std::string_view basePath = "");

}  // namespace tessaro::testing

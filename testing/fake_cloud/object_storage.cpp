/*
 * Scripts the resource operations on a fake cloud from a few shared answers: a bare success, an
 * upload item, a download item and two kinds of empty list, with data of their own for encryption
 * and types. The answers are built first, and the struct is then filled by a helper that installs
 * each route and returns it. The cloud has to be started beforehand, because cloud.URL() is
 * written into the items when this runs.
 */
#include "testing/fake_cloud/object_storage.h"

#include <string>

#include "common/format.h"

namespace tessaro::testing {

ObjectStorageRoutes InstallObjectStorageRoutes(FakeCloud& cloud, std::string_view basePath) {
  std::string base(basePath);
  while (base.ends_with('/')) base.pop_back();
  // answer is taken by value, so a shared one such as ok is copied for each route and the move
  // empties only that copy.
  auto on = [&](std::string_view method, std::string_view path, Answer answer) -> Route {
    return cloud.On(method, base + "/resources" + std::string(path)).Reply(std::move(answer));
  };
  auto withData = [](std::string_view data) { return Json(200, EnvelopeJson(200, "", "", data)); };
  const Answer ok = Json(200, EnvelopeJson(200));
  // The format has no quotes around %q, so that verb must supply the ones JSON needs. The address
  // is only named here: no route is installed for it, so a test that follows it has to add one.
  const Answer upload =
      withData(Sprintf(R"({"key":%q,"url":%q})", kUploadedObjectId, cloud.URL() + std::string(kObjectUploadPath)));
  const Answer download =
      withData(Sprintf(R"({"key":%q,"url":%q})", kObjectStorageKey, cloud.URL() + std::string(kObjectDownloadPath)));
  const Answer objects = withData(R"({"objects":[]})");
  const Answer noUsages = withData("[]");
  // The initialisers run in member order, which is therefore the order the routes are added in.
  // That matters if patterns ever overlap, since the route added last wins.
  return ObjectStorageRoutes{
      .BulkDelete = on("POST", "/bulk/delete", ok),
      .ConfirmCloudToLocal = on("POST", "/{id}/confirm_cloud_to_local", ok),
      .ConfirmLocalToCloud = on("POST", "/{id}/confirm_local_to_cloud", ok),
      .ConfirmUploadCompletedByObjectID = on("GET", "/{id}/confirm_upload_completed", ok),
      .DeleteObjectByID = on("GET", "/{id}/delete", ok),
      .DisableObjectForMobileProfiles = on("POST", "/{id}/disable_for_mobile_profiles", ok),
      .DisableObjectForProfiles = on("POST", "/{id}/disable_for_profiles", ok),
      .EnableObjectForMobileProfiles = on("POST", "/{id}/enable_for_mobile_profiles", ok),
      .EnableObjectForProfiles = on("POST", "/{id}/enable_for_profiles", ok),
      .GetBuiltinList = on("GET", "/builtin/metas", objects),
      .GetBuiltinObjectDownloadURL = on("GET", "/builtin/{id}/download_url", download),
      .GetDefaultObject = on("GET", "/default", ok),
      .GetDownloadURLByObjectID = on("GET", "/{id}/download_url", download),
      .GetEncryptionData = on("GET", "/{id}/encryption_data",
                              withData(Sprintf(R"({"current_version":1,"encrypted":true,"encryption_data":%q,)"
                                               R"("object_id":%q,"object_type_id":%q})",
                                               kObjectEncryptionData, kUploadedObjectId, kExtensionsTypeId))),
      .GetList = on("GET", "/metas", objects),
      .GetMobileProfileObjectUsages = on("GET", "/mobile_profile_object_usages", noUsages),
      .GetMobileProfilesByObject = on("GET", "/object_mobile_profile_usages", noUsages),
      .GetObjectMetaByID = on("GET", "/{id}/meta", ok),
      .GetObjectTypes =
          on("GET", "/types", withData(Sprintf(R"({"types":[{"id":%q,"name":"Extensions"}]})", kExtensionsTypeId))),
      .GetProfileObjectUsages = on("GET", "/profile_object_usages", noUsages),
      .GetProfilesByObject = on("GET", "/object_profile_usages", noUsages),
      .PrepareCloudToLocal = on("GET", "/{id}/prepare_cloud_to_local", download),
      .PrepareLocalToCloud = on("POST", "/{id}/prepare_local_to_cloud", upload),
      .RestoreObjectByID = on("GET", "/{id}/restore", ok),
      .SetDefaultObject = on("PATCH", "/{id}/default", ok),
      .StartGracePeriod = on("GET", "/start_grace_period", ok),
      .Statistics = on("GET", "/statistics", ok),
      .UploadObject = on("POST", "/upload", upload),
  };
}

}  // namespace tessaro::testing

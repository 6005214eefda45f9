// The workspace object operations: input checks, one call of the object
// storage and the wording of its answer. Input refusals come before any
// file is read or any service is asked.
#include <utility>

#include "common/format.h"
#include "launcher/internal/browser/service/browser_service.h"
#include "launcher/internal/browser/storage/cloud/object_storage.h"
#include "launcher/internal/fs/files.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/usecase/launcher_service_impl.h"
#include "utils/path.h"

namespace tessaro::launcher::usecase {
namespace {

constexpr std::string_view kStorageLocal = "local";
constexpr std::string_view kStorageCloud = "cloud";

// Input refusals share one code and HTTP status 400, and differ only in their message.
ResponseStatus badRequest(std::string_view message) {
  return ResponseStatus{"BAD_REQUEST_VALUES", 400, std::string(message)};
}

// A caller-given path that is not a readable regular file.
const ResponseStatus& fileNotAvailable() {
  // Built once on first use; callers copy it into their response.
  static const ResponseStatus s = badRequest("File is not available");
  return s;
}

// Turns a storage result into a reply: a failure is mapped to a status with no data, a success
// carries the new id. For "notes.txt" and "cloud" the message reads "notes.txt saved successfully
// to cloud storage". The result is taken by value so that its id can be moved out.
launcherapi::UploadResponse uploadReply(Result<std::string> metaID, std::string_view fileName,
                                        std::string_view storageType) {
  if (!metaID) return {std::nullopt, ToStatus(HandleError(metaID.error()))};
  return {launcherapi::UploadData{std::move(*metaID)},
          Success(Sprintf("%s saved successfully to %s storage", fileName, storageType))};
}

}  // namespace

launcherapi::UploadResponse LauncherServiceImpl::ObjStoreUpload(const Ctx& ctx, std::string_view workspaceID,
                                                                const launcherapi::FileData& file) {
  // A missing Encrypt counts as false, so only an explicit request to encrypt a local object is
  // refused.
  if (file.Encrypt.value_or(false) && file.StorageType == kStorageLocal) {
    return {std::nullopt, badRequest("Can't encrypt local object")};
  }
  // The content is read in full before the storage is called. The cause of a failed read is not
  // passed on; the caller gets the one fixed message.
  auto content = fs::ReadRegularFile(file.ObjectPath);
  if (!content) return {std::nullopt, fileNotAvailable()};
  return uploadReply(f_.objectStorage->Upload(ctx, workspaceID, file, *content), utils::BasePath(file.ObjectPath),
                     file.StorageType);
}

launcherapi::UploadResponse LauncherServiceImpl::ObjCreateAndUpload(
    const Ctx& ctx, std::string_view workspaceID, std::optional<bool> encrypt, std::string_view objectBody,
    std::string_view objectExtension, const std::optional<std::string>& objectMeta, std::string_view objectName,
    std::string_view objectTypeID) {
  // Both parts are needed to form the file name below, so one message covers either being empty.
  if (objectName.empty() || objectExtension.empty()) {
    return {std::nullopt, badRequest("Object name and extension are required")};
  }
  if (objectTypeID.empty()) return {std::nullopt, badRequest("Object type ID are required")};
  launcherapi::FileData file;
  file.Encrypt = encrypt;
  file.ObjectMeta = objectMeta;
  // No file is read here, since the content arrives as objectBody. The path is just a name put
  // together from the parts: "report" and "txt" give "report.txt", which the success message
  // repeats.
  file.ObjectPath = std::string(objectName) + "." + std::string(objectExtension);
  file.ObjectTypeId = std::string(objectTypeID);
  // The storage type is fixed to cloud, so the refusal of encrypted local objects in
  // ObjStoreUpload has no counterpart here.
  file.StorageType = std::string(kStorageCloud);
  return uploadReply(f_.objectStorage->Upload(ctx, workspaceID, file, objectBody), file.ObjectPath, kStorageCloud);
}

launcherapi::Response LauncherServiceImpl::ObjStoreDownload(const Ctx& ctx, std::string_view authorization,
                                                            const json::Uuid& objectID, std::optional<bool> builtin) {
  auth::Identity who;
  // A value returned by CallerCheck is a refusal and ends the call. The workspace used afterwards
  // comes from the identity it fills in, so the check has to run first.
  if (auto r = CallerCheck(*f_.auth, ctx, authorization, who)) return {r->Status};
  // A missing builtin flag is treated as false.
  auto path = f_.objectStorage->Download(ctx, who.WorkspaceID, objectID.String(), builtin.value_or(false));
  if (!path) return {ToStatus(HandleError(path.error()))};
  return {Success(Sprintf("Object downloaded to the disk at %s", *path))};
}

launcherapi::OpenObjectResponse LauncherServiceImpl::OpenObjectByID(const Ctx& ctx, std::string_view authorization,
                                                                    std::optional<bool> builtin,
                                                                    const json::Uuid& objectID) {
  auth::Identity who;
  if (auto r = CallerCheck(*f_.auth, ctx, authorization, who)) return {std::nullopt, r->Status};
  auto opened = f_.objectStorage->OpenObject(ctx, who.WorkspaceID, objectID, builtin.value_or(false));
  if (!opened) {
    const Error& err = opened.error();
    // The whole error is logged here because the reply may be built from its inner cause alone,
    // which loses the outer text.
    log::Log().Errorf("%v", err);
    // Unwrap is empty unless err wraps exactly one cause.
    Error inner = Unwrap(err);
    // Falls back to the error itself when there is no single cause to map.
    return {std::nullopt, ToStatus(HandleError(inner ? inner : err))};
  }
  // The message must be built before the next statement moves the name out of the opened object.
  std::string message = Sprintf("Object %s with ID %s opened", opened->name, objectID.String());
  launcherapi::OpenObject data{std::move(opened->content), std::move(opened->name), opened->size};
  return {std::move(data), Success(message)};
}

launcherapi::UploadResponse LauncherServiceImpl::ObjLocalToCloud(const Ctx& ctx, std::string_view workspaceID,
                                                                 std::string_view objectID,
                                                                 std::string_view objectPath) {
  // An owned copy, used for the read, the conversion and the success message.
  const std::string path(objectPath);
  auto content = fs::ReadRegularFile(path);
  if (!content) return {std::nullopt, fileNotAvailable()};
  // The returned error is empty on success. The reply then repeats the caller's object id, as the
  // conversion hands back no other.
  if (Error err = f_.objectStorage->ConvertToCloud(ctx, workspaceID, objectID, path, *content)) {
    return {std::nullopt, ToStatus(HandleError(err))};
  }
  return {launcherapi::UploadData{std::string(objectID)},
          Success(Sprintf("%s converted successfully to cloud storage type", utils::BasePath(path)))};
}

launcherapi::Response LauncherServiceImpl::ObjCloudToLocal(const Ctx& ctx, std::string_view workspaceID,
                                                           std::string_view objectID) {
  auto path = f_.objectStorage->ConvertToLocal(ctx, workspaceID, objectID);
  // On success the result holds the local path, which reaches the caller only inside the message
  // text.
  if (!path) return {ToStatus(HandleError(path.error()))};
  return {Success(Sprintf("object converted successfully to local at %s", *path))};
}

launcherapi::Response LauncherServiceImpl::CreateExtensionFromURL(const Ctx& ctx, std::string_view workspaceID,
                                                                  std::string_view browserType,
                                                                  std::string_view storageType, std::string_view url) {
  // The gate is checked before anything is downloaded, and a value returned here is the refusal to
  // send back.
  if (auto r = FeatureGateCheck(*f_.browserService, ctx, workspaceID, {std::string(kGateExtensions)}, LogGateFailure)) {
    return {r->Status};
  }
  // Storage type comes before browser type here, the reverse of this method's own parameters. Both
  // are strings, so swapping them would still compile.
  Error err = f_.extensionDownload(ctx, url, workspaceID, std::string(storageType), std::string(browserType));
  if (err) {
    // Logged before HandleError maps it, so the log keeps the error as the download reported it.
    log::Log().Errorf("error downloading extension: %v", err);
    return {ToStatus(HandleError(err))};
  }
  return {Success("Extension successfully added")};
}

}  // namespace tessaro::launcher::usecase

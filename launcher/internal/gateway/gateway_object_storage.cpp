// Workspace objects in the object storage service: presigned upload and
// download URLs, the upload confirmation, the two-step moves between local
// and cloud storage, encryption data, the object types and the extension
// objects a profile uses.
//
// Object ids given as text must parse as UUIDs (nothing is sent otherwise:
// a bad request) and go on the wire canonical and lower case. Failure statuses of the
// upload, the prepares and the conversion confirmations map the reply's
// message to an object sentinel (letter case aside), else the status to
// its sentinel. Encryption data are never logged.
#include <span>
#include <utility>

#include "common/strings.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/frame.h"
#include "launcher/internal/gateway/gateway_impl.h"
#include "launcher/internal/log/log.h"

namespace tessaro::launcher::gateway {
namespace {

namespace req = gen::requests_object_storage;
namespace resp = gen::responses_object_storage;

using StorageUrl = std::shared_ptr<resp::StorageUrlItem>;

// A text that is no UUID is the caller's mistake.
Result<json::Uuid> ObjectUUID(std::string_view objectID) {
  auto id = json::Uuid::Parse(objectID);
  if (!id) return Fail(AsBadRequest(ErrInvalidUUID));
  return *id;
}

// The sentinels a failure message may name, in the order compared.
using MessageList = std::span<const Error* const>;
const Error* const kUploadMessages[] = {&ErrObjectTypeIDNotFound, &ErrObjectNameExists};
const Error* const kLocalToCloudMessages[] = {&ErrObjectIDNotFound, &ErrObjectInTrashbin, &ErrObjectDeleted,
                                              &ErrObjectAlreadyCloud};
const Error* const kCloudToLocalMessages[] = {&ErrObjectIDNotFound, &ErrObjectInTrashbin, &ErrObjectDeleted,
                                              &ErrObjectAlreadyLocal, &ErrObjectDownloadNotAvailable};
const Error* const kConfirmMessages[] = {&ErrObjectIDNotFound};

// The first sentinel whose text equals message without regard to case,
// else httpStatusCodeToError of the status.
Error MessageRuleError(std::string_view message, MessageList list, int status) {
  for (const Error* sentinel : list) {
    if (common::EqualFoldAscii(message, sentinel->Text())) return *sentinel;
  }
  return httpStatusCodeToError(status);
}

// status.message of the reply's JSON record; "" without one.
template <class Reply>
std::string MessageOf(const Reply& reply) {
  const auto* rec = RecordOf(reply);
  return rec ? rec->Status.Message : std::string();
}

// The item of the reply's data; none (null) without data: a reply without
// data carries no key and no address to use.
template <class Reply>
StorageUrl ItemOf(const Reply& reply) {
  const auto* rec = RecordOf(reply);
  if (!rec || !rec->Data) return nullptr;
  return std::make_shared<resp::StorageUrlItem>(*rec->Data);
}

// The last element of a slash-separated path, as Go's path.Base: "" gives
// ".", a path of slashes "/".
std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The texts of one conversion step (prepare or confirm, one direction).
struct ConversionTexts {
  std::string_view transportLog;  // object id, error text
  std::string_view statusLog;     // status, message
  std::string_view failure;       // object id
  MessageList messages;
};

const ConversionTexts kPrepareLocalToCloud{
    .transportLog = "error on PrepareLocalToCloudWithResponse for object %s, err: %s",
    .statusLog = "PrepareLocalToCloudWithResponse sending http status code: %d, message: %s",
    .failure = "can't convert local to cloud for object %s",
    .messages = kLocalToCloudMessages,
};
const ConversionTexts kPrepareCloudToLocal{
    .transportLog = "error on PrepareCloudToLocalWithResponse for object %s, err: %s",
    .statusLog = "PrepareCloudToLocalWithResponse sending http status code: %d, message: %s",
    .failure = "can't convert cloud to local for object %s",
    .messages = kCloudToLocalMessages,
};
const ConversionTexts kConfirmLocalToCloud{
    .transportLog = "error on ConfirmLocalToCloudWithResponse for object %s, err: %s",
    .statusLog = "ConfirmLocalToCloudWithResponse sending http status code: %d, message: %s",
    .failure = "can't convert local to cloud for object %s",
    .messages = kConfirmMessages,
};
const ConversionTexts kConfirmCloudToLocal{
    .transportLog = "error on ConfirmCloudToLocalWithResponse for object %s, err: %s",
    .statusLog = "ConfirmCloudToLocalWithResponse sending http status code: %d, message: %s",
    .failure = "can't convert cloud to local for object %s",
    .messages = kConfirmMessages,
};

// The failure of a conversion step, or none at 200. The transport error
// is logged, not attached.
template <class Reply>
Error ConversionError(const Result<Reply>& reply, const ConversionTexts& t, std::string_view objectID) {
  if (!reply) {
    log::Log().Errorf(RuntimeFormat(t.transportLog), objectID, reply.error().Text());
    return Errorf(RuntimeFormat(t.failure), objectID);
  }
  if (reply->StatusCode() == 200) return {};
  const std::string message = MessageOf(*reply);
  log::Log().Errorf(RuntimeFormat(t.statusLog), reply->StatusCode(), message);
  return MessageRuleError(message, t.messages, reply->StatusCode());
}

// A prepare step: the item of a 200 reply (none without data), else the
// step's failure.
template <class Reply>
Result<StorageUrl> PreparedItem(const Result<Reply>& reply, const ConversionTexts& t, std::string_view objectID) {
  if (Error err = ConversionError(reply, t, objectID)) return Fail(err);
  return ItemOf(*reply);
}

// The download item of a reply to an ordinary or built-in read, for the
// object as the errors name it.
template <class Reply>
Result<StorageUrl> ReadItem(const Result<Reply>& reply, std::string_view transportLog, std::string_view transportError,
                            std::string_view objectID) {
  if (!reply) {
    log::Log().Errorf(RuntimeFormat(transportLog), objectID, reply.error());
    return Fail(Errorf(RuntimeFormat(transportError), ErrServiceUnavailable, objectID));
  }
  if (reply->StatusCode() != 200) {
    // objectReadURLError
    Error err = ErrorFromResponseBody(reply->StatusCode(), reply->Body);
    log::Log().Errorf("get download URL of object %s returned %d http status: %v", objectID, reply->StatusCode(), err);
    return Fail(err);
  }
  if (!RecordOf(*reply)) return Fail(ErrDownloadObjectEmptyResponse);
  return ItemOf(*reply);
}

}  // namespace

Result<StorageUrl> gatewayImpl::GetObjectStorageWriteURL(
    const Ctx& ctx, std::string_view workspaceID, std::string_view objectPath, std::string_view objectTypeID,
    const structs::ObjectStorageType& storageType, std::string_view contentHash, int64_t size,
    std::optional<std::string> metaInfo, std::optional<bool> encrypted, std::optional<std::string> encryptionData) {
  req::FileData body{
      .Encrypted = encrypted,
      .EncryptionData = std::move(encryptionData),
      .KeyData = {.Hash = std::string(contentHash), .Key = BaseName(objectPath)},
      .MetaInfo = std::move(metaInfo),
      .ObjectPath = storageType == structs::ObjectStorageTypeCloud ? std::string() : std::string(objectPath),
      .ObjectTypeId = std::string(objectTypeID),
      .Size = size,
      .StorageType = storageType,
  };
  CallCtx call(ctx);
  auto reply = objectStorageClient->UploadObjectWithResponse(call, body, {AuthHeader(jwt, std::string(workspaceID))});
  if (!reply) {
    log::Log().Errorf("can't get upload URL for the file: %s", reply.error().Text());
    return Fail(reply.error());
  }
  if (!RecordOf(*reply)) {
    log::Log().Error("upload URL object not defined");
    return Fail(ErrUploadObjectEmptyResponse);
  }
  if (reply->StatusCode() == 200) return ItemOf(*reply);
  const std::string message = MessageOf(*reply);
  log::Log().Errorf("UploadObjectWithResponse sending http status code: %d, message: %s", reply->StatusCode(), message);
  return Fail(MessageRuleError(message, kUploadMessages, reply->StatusCode()));
}

Error gatewayImpl::ConfirmLoadForObjectMetaByID(const Ctx& ctx, std::string_view workspaceID,
                                                std::string_view objectID) {
  auto id = ObjectUUID(objectID);
  if (!id) return id.error();
  CallCtx call(ctx);
  auto reply = objectStorageClient->ConfirmUploadCompletedByObjectIDWithResponse(
      call, *id, {AuthHeader(jwt, std::string(workspaceID))});
  if (!reply) {
    log::Log().Errorf("can't confirm upload complete by object ID: %s", reply.error().Text());
    return reply.error();
  }
  if (reply->StatusCode() == 200) return {};
  log::Log().Errorf("ConfirmUploadCompletedByObjectIDWithResponse sending http status code: %d", reply->StatusCode());
  return httpStatusCodeToError(reply->StatusCode());
}

Result<StorageUrl> gatewayImpl::GetObjectStorageReadURL(const Ctx& ctx, std::string_view workspaceID,
                                                        std::string_view objectID, bool builtin) {
  auto id = ObjectUUID(objectID);
  if (!id) return Fail(id.error());
  CallCtx call(ctx);
  const openapi::Editors editors{AuthHeader(jwt, std::string(workspaceID))};
  if (builtin) {
    // getBuiltInObjectReadURL: the id in its canonical form throughout.
    return ReadItem(objectStorageClient->GetBuiltinObjectDownloadURLWithResponse(call, *id, editors),
                    "get download URL of built-in object %s failed: %v",
                    "%w: get download URL of built-in object %s failed", id->String());
  }
  return ReadItem(objectStorageClient->GetDownloadURLByObjectIDWithResponse(call, *id, editors),
                  "get download URL of object %s failed: %v", "%w: get download URL of object %s failed", objectID);
}

Result<StorageUrl> gatewayImpl::PrepareLocalToCloud(const Ctx& ctx, std::string_view workspaceID,
                                                    std::string_view objectID, std::string_view key,
                                                    std::string_view hash, int64_t size) {
  auto id = ObjectUUID(objectID);
  if (!id) return Fail(id.error());
  req::PrepareLocalToCloudRequest body{.KeyData = {.Hash = std::string(hash), .Key = std::string(key)}, .Size = size};
  CallCtx call(ctx);
  auto reply = objectStorageClient->PrepareLocalToCloudWithResponse(call, *id, body,
                                                                    {AuthHeader(jwt, std::string(workspaceID))});
  return PreparedItem(reply, kPrepareLocalToCloud, objectID);
}

Result<StorageUrl> gatewayImpl::PrepareCloudToLocal(const Ctx& ctx, std::string_view workspaceID,
                                                    std::string_view objectID) {
  auto id = ObjectUUID(objectID);
  if (!id) return Fail(id.error());
  CallCtx call(ctx);
  auto reply =
      objectStorageClient->PrepareCloudToLocalWithResponse(call, *id, {AuthHeader(jwt, std::string(workspaceID))});
  return PreparedItem(reply, kPrepareCloudToLocal, objectID);
}

Error gatewayImpl::ConfirmLocalToCloud(const Ctx& ctx, std::string_view workspaceID, std::string_view objectID) {
  auto id = ObjectUUID(objectID);
  if (!id) return id.error();
  CallCtx call(ctx);
  auto reply =
      objectStorageClient->ConfirmLocalToCloudWithResponse(call, *id, {AuthHeader(jwt, std::string(workspaceID))});
  return ConversionError(reply, kConfirmLocalToCloud, objectID);
}

Error gatewayImpl::ConfirmCloudToLocal(const Ctx& ctx, std::string_view workspaceID, std::string_view objectID,
                                       std::string_view objectPath) {
  auto id = ObjectUUID(objectID);
  if (!id) return id.error();
  req::ConfirmCloudToLocalRequest body{.ObjectPath = std::string(objectPath)};
  CallCtx call(ctx);
  auto reply = objectStorageClient->ConfirmCloudToLocalWithResponse(call, *id, body,
                                                                    {AuthHeader(jwt, std::string(workspaceID))});
  return ConversionError(reply, kConfirmCloudToLocal, objectID);
}

Result<std::shared_ptr<resp::EncryptionData>> gatewayImpl::GetEncryptionData(const Ctx& ctx,
                                                                             std::string_view workspaceID,
                                                                             const json::Uuid& objectID, bool builtin) {
  const std::string id = objectID.String();
  CallCtx call(ctx);
  auto reply = objectStorageClient->GetEncryptionDataWithResponse(call, objectID, {.Builtin = builtin},
                                                                  {AuthHeader(jwt, std::string(workspaceID))});
  if (!reply) return Fail(Errorf("failed to GetEncryptionData %s: %w", id, reply.error()));
  const int status = reply->StatusCode();
  if (status >= 400) {
    log::Log().Errorf("GetEncryptionData request for objectID %s returned %d http status", id, status);
    return Fail(ErrorFromResponseBody(status, reply->Body));
  }
  const auto* rec = RecordOf(*reply);
  if (rec && !rec->Status.ErrorCode.empty()) {
    log::Log().Errorf("GetEncryptionData request for objectID %s returned %s: %s", id, rec->Status.ErrorCode,
                      rec->Status.Message);
    return Fail(ErrorFromStatus(500, rec->Status.ErrorCode, rec->Status.Message));
  }
  if (!rec || !rec->Data) return Fail(Errorf("got empty response for get encryption data for object %s", id));
  return std::make_shared<resp::EncryptionData>(*rec->Data);
}

// Under the caller's Ctx: only the doer's own limit bounds it.
Result<std::vector<std::shared_ptr<resp::ObjectType>>> gatewayImpl::GetObjectTypes(const Ctx& ctx,
                                                                                   std::string_view workspaceID) {
  auto reply = objectStorageClient->GetObjectTypesWithResponse(ctx, {AuthHeader(jwt, std::string(workspaceID))});
  if (!reply) {
    log::Log().Errorf("can't get object types %s", reply.error().Text());
    return Fail(reply.error());
  }
  // Types count whatever the status.
  const auto* data = DataOf(RecordOf(*reply));
  if (!data || data->Types.empty()) {
    log::Log().Error("empty response for object types");
    return Fail(ErrObjectTypesEmptyResponse);
  }
  std::vector<std::shared_ptr<resp::ObjectType>> types;
  types.reserve(data->Types.size());
  for (const auto& t : data->Types) types.push_back(std::make_shared<resp::ObjectType>(t));
  return types;
}

// Under the caller's Ctx: only the doer's own limit bounds it.
Result<std::vector<std::shared_ptr<resp::ProfileObjectUsage>>> gatewayImpl::GetProfileObjectUsages(
    const Ctx& ctx, std::string_view workspaceID, std::string_view profileID) {
  objectstorageapi::GetProfileObjectUsagesParams params{.ProfileId = {std::string(profileID)},
                                                        .ObjectType = "Extensions"};
  auto reply =
      objectStorageClient->GetProfileObjectUsagesWithResponse(ctx, params, {AuthHeader(jwt, std::string(workspaceID))});
  if (!reply) {
    log::Log().Errorf("can't get profile object usages: %s", reply.error().Text());
    return Fail(Errorf("failed to get profile object usages: %w", reply.error()));
  }
  const auto* rec = reply->JSON200.get();
  if (reply->StatusCode() != 200 || !rec) return Fail(NewError("profile object usages response is empty"));
  if (!rec->Data) return Fail(NewError("profile object usages data is empty"));
  std::vector<std::shared_ptr<resp::ProfileObjectUsage>> usages;
  usages.reserve(rec->Data->size());
  for (const auto& u : *rec->Data) usages.push_back(std::make_shared<resp::ProfileObjectUsage>(u));
  return usages;
}

}  // namespace tessaro::launcher::gateway

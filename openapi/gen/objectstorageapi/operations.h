// The object storage service's operations: one descriptor each (method,
// path, parameters, body, reply slot) and their parameter records. Paths
// lie below the gateway's "/api/v1"; the one path parameter is the object's
// UUID, sent canonical and lower case.
//
// The methods are the service's, however odd: four GETs change state
// (delete, restore, prepare cloud to local, confirm upload), the grace
// period is a GET with a body, the default mark a PATCH, and the local to
// cloud confirmation a POST without body. The four usage lists are read at
// 200 only; every other JSON reply is read whatever its status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/json/record.h"
#include "common/time.h"
#include "openapi/gen/requests_object_storage/objects.h"
#include "openapi/gen/responses_object_storage/metadata.h"
#include "openapi/gen/responses_object_storage/objects.h"
#include "openapi/gen/structs/enums.h"
#include "openapi/gen/structs/envelope.h"
#include "openapi/runtime/client.h"

namespace tessaro::gen::objectstorageapi {

namespace openapi = ::tessaro::openapi;

// ---- Parameter records ------------------------------------------------------
// Required members are always sent (0 and empty text too), optional ones
// when set; the query goes out with its names in byte order. Points in time
// are RFC 3339 text in their own offset.

struct GetBuiltinListParams {
  int64_t Limit = 0;
  int64_t Offset = 0;
  std::optional<std::string> ObjectTypeId{};
  std::optional<std::string> ObjectName{};
  std::optional<std::string> Date{};

  static constexpr auto ParamTable() {
    using R = GetBuiltinListParams;
    return std::tuple{openapi::Query("limit", &R::Limit), openapi::Query("offset", &R::Offset),
                      openapi::Query("object_type_id", &R::ObjectTypeId), openapi::Query("object_name", &R::ObjectName),
                      openapi::Query("date", &R::Date)};
  }
};

struct GetListParams {
  int64_t Limit = 0;
  int64_t Offset = 0;
  std::optional<std::string> ObjectName{};
  std::optional<std::string> ObjectTypeId{};
  std::optional<structs::ObjectStorageType> StorageType{};
  std::optional<std::string> Creator{};
  std::optional<bool> Trashbin{};
  std::optional<Time> CreateStartDate{};
  std::optional<Time> CreateEndDate{};
  std::optional<Time> UpdateStartDate{};
  std::optional<Time> UpdateEndDate{};

  static constexpr auto ParamTable() {
    using R = GetListParams;
    return std::tuple{openapi::Query("limit", &R::Limit),
                      openapi::Query("offset", &R::Offset),
                      openapi::Query("object_name", &R::ObjectName),
                      openapi::Query("object_type_id", &R::ObjectTypeId),
                      openapi::Query("storage_type", &R::StorageType),
                      openapi::Query("creator", &R::Creator),
                      openapi::Query("trashbin", &R::Trashbin),
                      openapi::Query("create_start_date", &R::CreateStartDate),
                      openapi::Query("create_end_date", &R::CreateEndDate),
                      openapi::Query("update_start_date", &R::UpdateStartDate),
                      openapi::Query("update_end_date", &R::UpdateEndDate)};
  }
};

struct GetDefaultObjectParams {
  json::Uuid ObjectTypeId{};

  static constexpr auto ParamTable() {
    return std::tuple{openapi::Query("object_type_id", &GetDefaultObjectParams::ObjectTypeId)};
  }
};

// A list parameter is sent once per element; an empty or unset list sends
// its name once, without a value.
struct GetProfileObjectUsagesParams {
  json::List<std::string> ProfileId{};
  std::optional<std::string> ObjectType{};  // a type's name, such as "Extensions"

  static constexpr auto ParamTable() {
    using R = GetProfileObjectUsagesParams;
    return std::tuple{openapi::Query("profile_id", &R::ProfileId), openapi::Query("object_type", &R::ObjectType)};
  }
};

// The same query for cloud-phone profiles.
using GetMobileProfileObjectUsagesParams = GetProfileObjectUsagesParams;

struct GetProfilesByObjectParams {
  json::List<std::string> ObjectId{};

  static constexpr auto ParamTable() {
    return std::tuple{openapi::Query("object_id", &GetProfilesByObjectParams::ObjectId)};
  }
};

using GetMobileProfilesByObjectParams = GetProfilesByObjectParams;

struct DeleteObjectByIDParams {
  std::optional<bool> Permanently{};

  static constexpr auto ParamTable() {
    return std::tuple{openapi::Query("permanently", &DeleteObjectByIDParams::Permanently)};
  }
};

struct GetEncryptionDataParams {
  std::optional<bool> Builtin{};

  static constexpr auto ParamTable() {
    return std::tuple{openapi::Query("builtin", &GetEncryptionDataParams::Builtin)};
  }
};

// ---- Operations -------------------------------------------------------------

namespace ops {

namespace req = requests_object_storage;
namespace resp = responses_object_storage;
using openapi::At;
using openapi::Default;
using openapi::ReplySlots;

// Descriptors of one method and reply record; the object's UUID in the path.
template <class Reply>
struct Get : openapi::Op {
  static constexpr std::string_view kMethod = "GET";
  using Replies = ReplySlots<Default<Reply>>;
};
template <class Reply>
struct GetByID : Get<Reply> {
  using Path = openapi::PathArgs<json::Uuid>;
};
template <class Record, class Reply = structs::QVXResponse>
struct PostByID : openapi::Op {
  static constexpr std::string_view kMethod = "POST";
  using Path = openapi::PathArgs<json::Uuid>;
  using Body = Record;
  using Replies = ReplySlots<Default<Reply>>;
};
// The usage lists: read at 200 only.
template <class Query, class Reply>
struct Usages : openapi::Op {
  static constexpr std::string_view kMethod = "GET";
  using Params = Query;
  using Replies = ReplySlots<At<200, Reply>>;
};

struct GetBuiltinList : Get<resp::StorageObjectsResponse> {
  static constexpr std::string_view kPath = "/resources/builtin/metas";
  using Params = GetBuiltinListParams;
};
struct GetBuiltinObjectDownloadURL : GetByID<resp::StorageUrlResponse> {
  static constexpr std::string_view kPath = "/resources/builtin/{id}/download_url";
};
struct BulkDelete : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/resources/bulk/delete";
  using Body = req::Delete;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};
struct GetDefaultObject : Get<resp::DefaultObjectResponse> {
  static constexpr std::string_view kPath = "/resources/default";
  using Params = GetDefaultObjectParams;
};
struct GetList : Get<resp::StorageObjectsResponse> {
  static constexpr std::string_view kPath = "/resources/metas";
  using Params = GetListParams;
};
struct GetMobileProfileObjectUsages : Usages<GetMobileProfileObjectUsagesParams, resp::ProfileObjectUsagesResponse> {
  static constexpr std::string_view kPath = "/resources/mobile_profile_object_usages";
};
struct GetMobileProfilesByObject : Usages<GetMobileProfilesByObjectParams, resp::ProfilesByObjectResponse> {
  static constexpr std::string_view kPath = "/resources/object_mobile_profile_usages";
};
struct GetProfilesByObject : Usages<GetProfilesByObjectParams, resp::ProfilesByObjectResponse> {
  static constexpr std::string_view kPath = "/resources/object_profile_usages";
};
struct GetProfileObjectUsages : Usages<GetProfileObjectUsagesParams, resp::ProfileObjectUsagesResponse> {
  static constexpr std::string_view kPath = "/resources/profile_object_usages";
};
struct StartGracePeriod : Get<structs::QVXResponse> {
  static constexpr std::string_view kPath = "/resources/start_grace_period";
  using Body = req::GracePeriod;
};
struct Statistics : Get<resp::StatisticsResponse> {
  static constexpr std::string_view kPath = "/resources/statistics";
};
struct GetObjectTypes : Get<resp::ObjectTypesResponse> {
  static constexpr std::string_view kPath = "/resources/types";
};
struct UploadObject : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/resources/upload";
  using Body = req::FileData;
  using Replies = ReplySlots<Default<resp::StorageUrlResponse>>;
};
struct ConfirmCloudToLocal : PostByID<req::ConfirmCloudToLocalRequest> {
  static constexpr std::string_view kPath = "/resources/{id}/confirm_cloud_to_local";
};
struct ConfirmLocalToCloud : PostByID<openapi::NoBody> {
  static constexpr std::string_view kPath = "/resources/{id}/confirm_local_to_cloud";
};
struct ConfirmUploadCompletedByObjectID : GetByID<structs::QVXResponse> {
  static constexpr std::string_view kPath = "/resources/{id}/confirm_upload_completed";
};
struct SetDefaultObject : PostByID<req::SetDefaultObjectRequest> {
  static constexpr std::string_view kMethod = "PATCH", kPath = "/resources/{id}/default";
};
struct DeleteObjectByID : GetByID<structs::QVXResponse> {
  static constexpr std::string_view kPath = "/resources/{id}/delete";
  using Params = DeleteObjectByIDParams;
};
struct DisableObjectForMobileProfiles : PostByID<req::DisableObjectForProfilesRequest> {
  static constexpr std::string_view kPath = "/resources/{id}/disable_for_mobile_profiles";
};
struct DisableObjectForProfiles : PostByID<req::DisableObjectForProfilesRequest> {
  static constexpr std::string_view kPath = "/resources/{id}/disable_for_profiles";
};
struct GetDownloadURLByObjectID : GetByID<resp::StorageUrlResponse> {
  static constexpr std::string_view kPath = "/resources/{id}/download_url";
};
struct EnableObjectForMobileProfiles : PostByID<req::EnableObjectForProfilesRequest> {
  static constexpr std::string_view kPath = "/resources/{id}/enable_for_mobile_profiles";
};
struct EnableObjectForProfiles : PostByID<req::EnableObjectForProfilesRequest> {
  static constexpr std::string_view kPath = "/resources/{id}/enable_for_profiles";
};
struct GetEncryptionData : GetByID<resp::EncryptionDataResponse> {
  static constexpr std::string_view kPath = "/resources/{id}/encryption_data";
  using Params = GetEncryptionDataParams;
};
struct GetObjectMetaByID : GetByID<resp::StorageObjectResponse> {
  static constexpr std::string_view kPath = "/resources/{id}/meta";
};
struct PrepareCloudToLocal : GetByID<resp::StorageUrlResponse> {
  static constexpr std::string_view kPath = "/resources/{id}/prepare_cloud_to_local";
};
struct PrepareLocalToCloud : PostByID<req::PrepareLocalToCloudRequest, resp::StorageUrlResponse> {
  static constexpr std::string_view kPath = "/resources/{id}/prepare_local_to_cloud";
};
struct RestoreObjectByID : GetByID<structs::QVXResponse> {
  static constexpr std::string_view kPath = "/resources/{id}/restore";
};

}  // namespace ops
}  // namespace tessaro::gen::objectstorageapi

// The profile manager's operations: one descriptor each (method, path,
// parameters, body, reply slots) and their parameter records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "openapi/gen/requests_PM/profile_create.h"
#include "openapi/gen/requests_PM/profile_edit.h"
#include "openapi/gen/requests_PM/profile_search.h"
#include "openapi/gen/requests_PM/profile_security.h"
#include "openapi/gen/requests_PM/profile_start.h"
#include "openapi/gen/requests_PM/tags.h"
#include "openapi/gen/requests_PM/transfers.h"
#include "openapi/gen/requests_PM/workspace_resources.h"
#include "openapi/gen/responses_PM/profile.h"
#include "openapi/gen/responses_PM/profile_search.h"
#include "openapi/gen/responses_PM/profile_security.h"
#include "openapi/gen/responses_PM/tags.h"
#include "openapi/gen/responses_PM/transfers.h"
#include "openapi/gen/responses_PM/workspace_resources.h"
#include "openapi/gen/structs/envelope.h"
#include "openapi/gen/structs/profile_export.h"
#include "openapi/runtime/client.h"

namespace tessaro::gen::pmapi {

namespace openapi = ::tessaro::openapi;

// ---- Parameter records ------------------------------------------------------

struct BakedParams {
  // A plain string has no unset state: a record left at its default still puts meta_id in the
  // query, with an empty value. Fill it before the call.
  std::string MetaId{};

  // Ties each wire name to a pointer to member, so the table needs no instance and the value is
  // read later from whichever record is passed. The literal is what goes on the wire: renaming the
  // member leaves the request unchanged, while editing the literal changes it. A new field left
  // out of the tuple still compiles but has no wire name.
  static constexpr auto ParamTable() { return std::tuple{openapi::Query("meta_id", &BakedParams::MetaId)}; }
};

// Here the strict-mode header is a real bool. The remove, update, clone and search records carry
// the same header as free text, so a value can't be passed from one kind to the other without
// converting it.
struct ProfileCreateParams {
  // Three states: unset leaves the header out, while true and false are both sent. An explicit
  // false is therefore not the same request as an unset field.
  std::optional<bool> XStrictMode{};

  // Header rather than Query puts the value among the request headers, so it never shows in the
  // URL.
  static constexpr auto ParamTable() {
    return std::tuple{openapi::Header("X-Strict-Mode", &ProfileCreateParams::XStrictMode)};
  }
};

// Sent as its text, unchecked.
using ProfileRemoveParamsXStrictMode = std::string;

// The XStrictMode aliases of this and the other text records all name std::string, so the compiler
// treats them as one type and won't notice when one is used for another. The records themselves
// are distinct types.
struct ProfileRemoveParams {
  // The text goes out as given: "true", "True" and "" are three different values, and "" still
  // differs from unset, which sends no header.
  std::optional<ProfileRemoveParamsXStrictMode> XStrictMode{};

  static constexpr auto ParamTable() {
    return std::tuple{openapi::Header("X-Strict-Mode", &ProfileRemoveParams::XStrictMode)};
  }
};

// Mixes two kinds of field: folder_id can be left out, the other four can't. A default record
// sends limit 0, offset 0 and both flags as false, with no folder_id.
struct ProfileMetaIDsByWorkspaceFolderParams {
  std::optional<std::string> FolderId{};
  // Zero goes out as an actual limit, not as "none given", so set it on purpose.
  // ProfileTransferListParams has an optional Limit, where unset and 0 differ.
  int64_t Limit = 0;
  int64_t Offset = 0;
  // For this flag and the next, false can't be told apart from "not chosen": either way it is sent
  // as false.
  bool IsLocal = false;
  bool IsRemoved = false;

  static constexpr auto ParamTable() {
    using R = ProfileMetaIDsByWorkspaceFolderParams;
    // The entries point to members of different types (optional string, integer, bool), so each
    // has its own type and the table has to be a tuple, not an array.
    return std::tuple{openapi::Query("folder_id", &R::FolderId), openapi::Query("limit", &R::Limit),
                      openapi::Query("offset", &R::Offset), openapi::Query("is_local", &R::IsLocal),
                      openapi::Query("is_removed", &R::IsRemoved)};
  }
};

struct ProfileCountByWorkspaceParams {
  // Unset drops folder_id from the query, while a set but empty string is still sent. Use nullopt,
  // not "", to ask without a folder.
  std::optional<std::string> FolderId{};

  static constexpr auto ParamTable() {
    return std::tuple{openapi::Query("folder_id", &ProfileCountByWorkspaceParams::FolderId)};
  }
};

// Sent as its text, unchecked.
using ProfileUpdateParamsXStrictMode = std::string;

// Same shape as the remove, clone and search records, yet a type of its own: a parameter added
// here reaches only ProfileUpdate, which names this record as its Params.
struct ProfileUpdateParams {
  std::optional<ProfileUpdateParamsXStrictMode> XStrictMode{};

  static constexpr auto ParamTable() {
    return std::tuple{openapi::Header("X-Strict-Mode", &ProfileUpdateParams::XStrictMode)};
  }
};

// Sent as its text, unchecked.
using ProfileCloneParamsXStrictMode = std::string;

struct ProfileCloneParams {
  // Holds text, so assigning a bool directly is a mistake to avoid; spell the value out, for
  // example "true".
  std::optional<ProfileCloneParamsXStrictMode> XStrictMode{};

  static constexpr auto ParamTable() {
    return std::tuple{openapi::Header("X-Strict-Mode", &ProfileCloneParams::XStrictMode)};
  }
};

// Sent as its text, unchecked.
using SearchProfilesParamsXStrictMode = std::string;

// Carries only the header. The search criteria travel in the body of SearchProfiles, so nothing
// here narrows the result.
struct SearchProfilesParams {
  std::optional<SearchProfilesParamsXStrictMode> XStrictMode{};

  static constexpr auto ParamTable() {
    return std::tuple{openapi::Header("X-Strict-Mode", &SearchProfilesParams::XStrictMode)};
  }
};

// Always sent, also when empty.
struct SummaryParams {
  std::string MetaId{};

  // Same wire name as in BakedParams, but the pointer belongs to this class. When copying a table
  // between records, change the class in each pointer as well.
  static constexpr auto ParamTable() { return std::tuple{openapi::Query("meta_id", &SummaryParams::MetaId)}; }
};

// Enumerations of the transfer listing: text, never checked.
using ProfileTransferListParamsStatus = std::string;
using ProfileTransferListParamsDirection = std::string;

// Each field is sent when set, also as 0 or "".
struct ProfileTransferListParams {
  // A misspelt status compiles and is sent as it stands; the same goes for Direction.
  std::optional<ProfileTransferListParamsStatus> Status{};
  std::optional<ProfileTransferListParamsDirection> Direction{};
  // With Limit = 0 the query has limit=0; with nullopt it has no limit at all. Offset works the
  // same way.
  std::optional<int64_t> Limit{};
  std::optional<int64_t> Offset{};

  static constexpr auto ParamTable() {
    using R = ProfileTransferListParams;
    return std::tuple{openapi::Query("status", &R::Status), openapi::Query("direction", &R::Direction),
                      openapi::Query("limit", &R::Limit), openapi::Query("offset", &R::Offset)};
  }
};

// Both always sent, with no bounds applied.
struct NetworksParams {
  // Signed and unchecked, so a negative value would be sent too. Callers have to keep both fields
  // in range.
  int64_t Limit = 0;
  int64_t Offset = 0;

  static constexpr auto ParamTable() {
    return std::tuple{openapi::Query("limit", &NetworksParams::Limit),
                      openapi::Query("offset", &NetworksParams::Offset)};
  }
};

// ---- Operations -------------------------------------------------------------

namespace ops {

using openapi::At;
using openapi::Default;
using openapi::PathArgs;
using openapi::ReplySlots;

// Start and stop.

struct ProfilePermissionCheck : openapi::Op {
  // Both views refer to string literals, which live as long as the program, so they can be copied
  // and kept freely. The path begins with a slash and names no host.
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/permission_check";
  using Body = requests_PM::ProfilePermissionCheck;
  using Replies = ReplySlots<At<200, structs::QVXResponse>>;
};

// The single PathArgs entry fills {profile_id}. PathArgs lists types without names, so its entries
// must agree with the placeholders in number and order: id "42" gives /profile/launched/42.
struct ProfileLaunched : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/launched/{profile_id}";
  using Path = PathArgs<std::string>;
  using Body = requests_PM::ProfileLaunched;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Unlike ProfileLaunched it declares no body: the profile id in the path is all the caller
// supplies.
struct ProfileStopped : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/stopped/{profile_id}";
  using Path = PathArgs<std::string>;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Replies with the same record as ProfileQuick, so code that reads a ready profile can serve both.
struct Baked : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/profile/baked";
  using Params = BakedParams;
  using Replies = ReplySlots<Default<responses_PM::ReadyProfileResponse>>;
};

struct ProfileQuick : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/quick";
  using Body = requests_PM::QuickProfile;
  using Replies = ReplySlots<Default<responses_PM::ReadyProfileResponse>>;
};

// A separate endpoint below the /profile/quick path, not a variant of ProfileQuick: it has its own
// body type and returns only the plain envelope.
struct StoreQuickToLocal : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/quick/store";
  using Body = requests_PM::QuickToLocalArray;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Creation, removal and listing.

struct ProfileCreate : openapi::Op {
  // The reply is a list of ids even though this is a create call; ProfileClone and TagCreate
  // answer with the same record.
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/create";
  using Params = ProfileCreateParams;
  using Body = requests_PM::CreateProfile;
  using Replies = ReplySlots<Default<structs::ArrayOfIDsResponse>>;
};

// Takes the strict-mode header besides its body, whereas ProfileRestore takes a body alone.
struct ProfileRemove : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/remove";
  using Params = ProfileRemoveParams;
  using Body = requests_PM::RemoveProfiles;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct ProfileRestore : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/restore";
  using Body = requests_PM::RestoreProfiles;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// No path argument, parameter or body: the request can't name a profile or folder, so a caller has
// no way to narrow what is emptied.
struct ProfileEmptyTrash : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/remove/trash";
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// A GET without a body, so the folder, paging and flags all travel in the query.
struct ProfileMetaIDsByWorkspaceFolder : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/profile/workspace_meta_ids";
  using Params = ProfileMetaIDsByWorkspaceFolderParams;
  using Replies = ReplySlots<Default<structs::ArrayOfIDsResponse>>;
};

struct ProfileCountByWorkspace : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/profile/workspace_count";
  using Params = ProfileCountByWorkspaceParams;
  using Replies = ReplySlots<Default<responses_PM::ProfilesCountResponse>>;
};

// Profile data, export and import records.

struct ProfileData : openapi::Op {
  // The placeholder sits inside the path, not at its end: id "42" gives /profile/42/data. The
  // reply record is tied to status 200 alone; there is no default slot.
  static constexpr std::string_view kMethod = "GET", kPath = "/profile/{profile_id}/data";
  using Path = PathArgs<std::string>;
  using Replies = ReplySlots<At<200, responses_PM::ProfileDataResponse>>;
};

// Expects an export id. It is a std::string just like the profile id of ProfileData, so the
// compiler won't catch one passed for the other.
struct GetProfileExportData : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/profile/exports/{export_id}/data";
  using Path = PathArgs<std::string>;
  using Replies = ReplySlots<At<200, responses_PM::ExportDataResponse>>;
};

// The reply slot is bound to 201, the status for a created resource. A 200 would not match it, so
// keep the number in step with the service; CreateProfileImportRecord follows the same rule.
struct CreateProfileExportRecord : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/exports";
  using Body = structs::ExportRecord;
  using Replies = ReplySlots<At<201, structs::QVXResponse>>;
};

struct CreateProfileImportRecord : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/imports";
  using Body = structs::ImportRecord;
  using Replies = ReplySlots<At<201, structs::QVXResponse>>;
};

// Editing.

struct ProfileUpdate : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/update";
  using Params = ProfileUpdateParams;
  using Body = requests_PM::UpdateProfile;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Has its own body type and takes no strict-mode header, unlike ProfileUpdate, so the two can't be
// swapped by changing the path alone.
struct PartialProfileUpdate : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/partial_update";
  using Body = requests_PM::PartialUpdateProfile;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// The path says convert while the type speaks of a storage update; look for /profile/convert when
// matching requests to this descriptor.
struct ProfileStorageUpdate : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/convert";
  using Body = requests_PM::StorageProfileFlag;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Replies with a list of ids, where the other editing calls return only the plain envelope.
struct ProfileClone : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/clone";
  using Params = ProfileCloneParams;
  using Body = requests_PM::CloneProfile;
  using Replies = ReplySlots<Default<structs::ArrayOfIDsResponse>>;
};

struct ProfileMove : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/move";
  using Body = requests_PM::MoveProfile;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct ProfileAutoUpdateCore : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/auto_update_core";
  using Body = requests_PM::AutoUpdateCoreProfiles;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// The p in the path is a literal segment, not a placeholder: it has no braces and there is no
// PathArgs. The same holds for UpdateMigrationFlag.
struct UpdateMachineID : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/p/update_machine_id";
  using Body = requests_PM::UpdateMachineID;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct UpdateMigrationFlag : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/p/update_migration";
  using Body = requests_PM::UpdateMigrationFlag;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Search and reads.

struct SearchProfiles : openapi::Op {
  // A read sent as POST, because the criteria travel in the body.
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/search";
  using Params = SearchProfilesParams;
  using Body = requests_PM::ProfileSearchCriteria;
  using Replies = ReplySlots<Default<responses_PM::ProfileSearchQueryResponse>>;
};

// Shares its body type with ProfileFingerprints; the path and the reply record are what set them
// apart, so change the two together.
struct ProfileMetas : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/metas";
  using Body = requests_PM::GetProfileParts;
  using Replies = ReplySlots<Default<responses_PM::ProfileMetaArrayResponse>>;
};

struct ProfileFingerprints : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/fingerprints";
  using Body = requests_PM::GetProfileParts;
  using Replies = ReplySlots<Default<responses_PM::FingerprintArrayResponse>>;
};

// Reads by a single meta_id from the query and replies with FingerprintDataResponse, not the array
// record that ProfileFingerprints returns.
struct Summary : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/profile/summary";
  using Params = SummaryParams;
  using Replies = ReplySlots<Default<responses_PM::FingerprintDataResponse>>;
};

// Login, password protection and favourites. Several reply records of
// responses_PM bear the names this package gives its reply records: the
// descriptors always name them in full.

struct ProfileLogin : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/login";
  using Body = requests_PM::ProfileLogin;
  using Replies = ReplySlots<At<200, responses_PM::ProfileLoginResponse>>;
};

// Answers with a record of its own, while DisableSecurity returns only the plain envelope, so the
// two replies can't be handled by one type.
struct EnableSecurity : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/security/enable";
  using Body = requests_PM::EnableSecurity;
  using Replies = ReplySlots<Default<responses_PM::EnableSecurityResponse>>;
};

struct DisableSecurity : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/security/disable";
  using Body = requests_PM::DisableSecurity;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Has the same method, body and reply as SetWorkspaceFavorite. Only the path sets the scope, so
// picking the wrong descriptor compiles and marks the favourite in the other scope.
struct SetPersonalFavorite : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/favorite/personal";
  using Body = requests_PM::SetFavoritesRequest;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct SetWorkspaceFavorite : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/favorite/workspace";
  using Body = requests_PM::SetFavoritesRequest;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Tags.

struct TagCreate : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/tag/create";
  using Body = requests_PM::CreateTagBatch;
  using Replies = ReplySlots<Default<structs::ArrayOfIDsResponse>>;
};

struct TagUpdate : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/tag/update";
  using Body = requests_PM::UpdateTag;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Works on tags under /tag; to take a tag off profiles use TagUnassign, which lives under
// /profile/tag.
struct TagRemove : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/tag/remove";
  using Body = requests_PM::RemoveTags;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct SearchTags : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/tag/search";
  using Body = requests_PM::TagSearchCriteria;
  using Replies = ReplySlots<Default<responses_PM::TagSearchQueryResponse>>;
};

// Differs from TagUnassign in the path alone. Both take ModifyProfileTags, so the choice of
// descriptor, not the body, decides whether tags are added or taken away.
struct TagAssign : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/tag/assign";
  using Body = requests_PM::ModifyProfileTags;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct TagUnassign : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/tag/unassign";
  using Body = requests_PM::ModifyProfileTags;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Transfers.

struct ProfileTransferList : openapi::Op {
  // Shares its path with CreateProfileTransfer: GET lists, POST creates. Anything keyed by path
  // alone would confuse the two.
  static constexpr std::string_view kMethod = "GET", kPath = "/profile/transfers";
  using Params = ProfileTransferListParams;
  using Replies = ReplySlots<Default<responses_PM::ProfileTransferListResponse>>;
};

struct CreateProfileTransfer : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/transfers";
  using Body = requests_PM::CreateProfileTransferRequest;
  using Replies = ReplySlots<Default<responses_PM::CreateProfileTransferResponse>>;
};

// The path has no placeholder, so the transfer has to be identified in the body. Approve and
// reject have separate body and reply types, which keeps one from being passed for the other.
struct ApproveProfileTransfer : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/transfers/approve";
  using Body = requests_PM::ApproveProfileTransferRequest;
  using Replies = ReplySlots<Default<responses_PM::ApproveProfileTransferResponse>>;
};

struct RejectProfileTransfer : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/profile/transfers/reject";
  using Body = requests_PM::RejectProfileTransferRequest;
  using Replies = ReplySlots<Default<responses_PM::RejectProfileTransferResponse>>;
};

// The placeholder stands where approve and reject stand in the fixed paths; the method tells them
// apart, as this is a GET and those are POSTs.
struct ProfileTransferGet : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/profile/transfers/{transfer_id}";
  using Path = PathArgs<std::string>;
  using Replies = ReplySlots<Default<responses_PM::ProfileTransferGetResponse>>;
};

// Extensions, networks, notifications and screen resolutions.

// The bare list, no envelope.
struct GetExtensions : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/extensions";
  using Replies = ReplySlots<Default<responses_PM::BrowserExtensionList>>;
};

// Returns only the plain envelope, so the reply has no list of new ids as TagCreate's has.
struct CreateExtensions : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/extensions/create";
  using Body = requests_PM::ExtensionsCreate;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// A DELETE with a body.
struct RemoveExtensions : openapi::Op {
  static constexpr std::string_view kMethod = "DELETE", kPath = "/extensions/remove";
  using Body = structs::ListOfStringIDs;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// The listing is paged through NetworksParams, and a default record asks for limit 0, so set the
// limit before calling.
struct Networks : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/network";
  using Params = NetworksParams;
  using Replies = ReplySlots<Default<responses_PM::NetworkArrayResponse>>;
};

// Replies with the record for a single created object, not the id list used by the profile and tag
// create calls.
struct NetworkCreate : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/network/create";
  using Body = requests_PM::CreateNetwork;
  using Replies = ReplySlots<Default<structs::CreateSingleObjectResponse>>;
};

// Removal is a POST here, while RemoveExtensions uses DELETE; don't assume one method for all
// removals.
struct NetworkRemove : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/network/remove";
  using Body = requests_PM::RemoveNetwork;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct GetNotifications : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/notifications";
  using Replies = ReplySlots<Default<responses_PM::NotificationArrayResponse>>;
};

// Shares /notifications with GetNotifications; the PUT method is what turns the request into an
// update.
struct MarkNotificationAsRead : openapi::Op {
  static constexpr std::string_view kMethod = "PUT", kPath = "/notifications";
  using Body = requests_PM::MarkNotificationAsRead;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Takes no input at all, and its path lies outside /profile.
struct ScreenResolution : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/fpb/resolutions";
  using Replies = ReplySlots<Default<responses_PM::ScreenResolutionsResponse>>;
};

}  // namespace ops
}  // namespace tessaro::gen::pmapi

// The cloud-phone service's operations: one descriptor each (method, path,
// parameters, body, reply slot) and their parameter records. Every reply
// that is JSON is read into its record whatever its status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "openapi/gen/requests_PHONE/bulk.h"
#include "openapi/gen/requests_PHONE/groups.h"
#include "openapi/gen/requests_PHONE/library.h"
#include "openapi/gen/requests_PHONE/lifecycle.h"
#include "openapi/gen/requests_PHONE/management.h"
#include "openapi/gen/responses_PHONE/bulk.h"
#include "openapi/gen/responses_PHONE/groups.h"
#include "openapi/gen/responses_PHONE/library.h"
#include "openapi/gen/responses_PHONE/lifecycle.h"
#include "openapi/gen/responses_PHONE/management.h"
#include "openapi/gen/structs/envelope.h"
#include "openapi/runtime/client.h"

namespace tessaro::gen::phoneapi {

namespace openapi = ::tessaro::openapi;

// ---- Parameter records ------------------------------------------------------

// Sent as their text, unchecked.
using GetMobileProfilesParamsSort = std::string;
using GetMobileProfilesParamsOrderBy = std::string;
using GetMobileProfilesParamsAdbStatus = std::string;
using GetMobileProfilesParamsFavoriteFilter = std::string;

// Every field is sent only when set (a false or an empty list too); the
// query goes out in name order.
struct GetMobileProfilesParams {
  // An untouched Page and a Page of 0 are two different requests: the first leaves the key out,
  // the second sends page=0.
  std::optional<int64_t> Page{};
  std::optional<int64_t> PageSize{};
  std::optional<std::string> SerialName{};
  std::optional<std::string> Remark{};
  // The optional around the list keeps unset apart from set and empty. To drop this filter again,
  // reset the optional; clearing the list still sends the key.
  std::optional<json::List<std::string>> Ids{};
  std::optional<std::string> FolderId{};
  std::optional<json::List<std::string>> SerialNumbers{};
  std::optional<json::List<std::string>> Tags{};
  std::optional<std::string> UsecaseName{};
  // This type and the three other text aliases are all std::string, so the compiler does not
  // notice a sort value assigned to OrderBy or the other way round.
  std::optional<GetMobileProfilesParamsSort> Sort{};
  std::optional<GetMobileProfilesParamsOrderBy> OrderBy{};
  std::optional<GetMobileProfilesParamsAdbStatus> AdbStatus{};
  // Three states: unset, true and false. Assigning false does not mean "no filter"; it puts the
  // key in the query.
  std::optional<bool> IsRunning{};
  std::optional<GetMobileProfilesParamsFavoriteFilter> FavoriteFilter{};

  // Ties each wire key to a field by pointer to member, so the fields can be walked without code
  // written for this record. A new field that is not entered here still compiles but stays out of
  // the query. The entries may stand in any order, because the query is put in name order.
  static constexpr auto ParamTable() {
    using R = GetMobileProfilesParams;
    // A tuple and not an array, because the member pointers differ in type: optional numbers,
    // texts, lists and a bool stand side by side.
    return std::tuple{openapi::Query("page", &R::Page),
                      openapi::Query("page_size", &R::PageSize),
                      openapi::Query("serial_name", &R::SerialName),
                      openapi::Query("remark", &R::Remark),
                      openapi::Query("ids", &R::Ids),
                      openapi::Query("folder_id", &R::FolderId),
                      openapi::Query("serial_numbers", &R::SerialNumbers),
                      openapi::Query("tags", &R::Tags),
                      openapi::Query("usecase_name", &R::UsecaseName),
                      openapi::Query("sort", &R::Sort),
                      openapi::Query("order_by", &R::OrderBy),
                      openapi::Query("adb_status", &R::AdbStatus),
                      openapi::Query("is_running", &R::IsRunning),
                      openapi::Query("favorite_filter", &R::FavoriteFilter)};
  }
};

// The three one-text queries: always sent, also when empty.
struct CheckReadyMadePlatformAccountParams {
  // A plain string has no unset state, so a default-made record sends platform with an empty
  // value. A caller cannot leave the key out.
  std::string Platform{};

  static constexpr auto ParamTable() {
    // One entry is still wrapped in a tuple, so that small and large records offer the same
    // interface.
    return std::tuple{openapi::Query("platform", &CheckReadyMadePlatformAccountParams::Platform)};
  }
};

// The state is the whole query. No country goes with it, so nothing in this request links it to an
// earlier GetStatesByCountry.
struct GetCitiesByStateParams {
  std::string State{};

  static constexpr auto ParamTable() { return std::tuple{openapi::Query("state", &GetCitiesByStateParams::State)}; }
};

// Same form as the city query, one always-sent text, but with its own key: country.
struct GetStatesByCountryParams {
  std::string Country{};

  static constexpr auto ParamTable() {
    return std::tuple{openapi::Query("country", &GetStatesByCountryParams::Country)};
  }
};

// The two application listings: every field but the phone is sent only
// when set, unchecked; the query goes out in name order.
struct GetInstallableAppsParams {
  // The one field here that is not optional: a default-made record sends profile_id with an empty
  // value.
  std::string ProfileId{};
  std::optional<int64_t> Page{};
  std::optional<int64_t> PageSize{};
  std::optional<std::string> Name{};
  // The member name and the wire key are joined only in ParamTable, where this field becomes
  // get_upload_app. Renaming the member leaves the request as it is.
  std::optional<bool> GetUploadApp{};

  static constexpr auto ParamTable() {
    using R = GetInstallableAppsParams;
    // The phone is listed first but goes out last. With Page 1 and PageSize 20 set, name order
    // gives page=1, page_size=20, then profile_id.
    return std::tuple{openapi::Query("profile_id", &R::ProfileId), openapi::Query("page", &R::Page),
                      openapi::Query("page_size", &R::PageSize), openapi::Query("name", &R::Name),
                      openapi::Query("get_upload_app", &R::GetUploadApp)};
  }
};

// Unlike the installable listing it names no phone, and its text filter is sent as key, not name.
// With nothing set, no key is sent.
struct GetApplicationsParams {
  std::optional<int64_t> Page{};
  std::optional<int64_t> PageSize{};
  std::optional<std::string> Key{};
  std::optional<bool> GetUploadApp{};

  static constexpr auto ParamTable() {
    using R = GetApplicationsParams;
    // With every field set, name order puts get_upload_app first, then key, page and page_size.
    return std::tuple{openapi::Query("page", &R::Page), openapi::Query("page_size", &R::PageSize),
                      openapi::Query("key", &R::Key), openapi::Query("get_upload_app", &R::GetUploadApp)};
  }
};

// page and page_size are always sent, zero and negative as given; search
// whenever set, also empty.
struct ListUseCasesParams {
  std::optional<std::string> Search{};
  // Not an optional: a default-made record sends page=0 and page_size=0, whereas the other
  // listings leave an untouched page out. Set both fields before calling.
  int64_t Page = 0;
  int64_t PageSize = 0;

  static constexpr auto ParamTable() {
    using R = ListUseCasesParams;
    return std::tuple{openapi::Query("search", &R::Search), openapi::Query("page", &R::Page),
                      openapi::Query("page_size", &R::PageSize)};
  }
};

// ---- Operations -------------------------------------------------------------

namespace ops {

using openapi::Default;
using openapi::ReplySlots;

// The phone lifecycle; the gateway calls the first four.

struct GetMobileProfiles : openapi::Op {
  // A descriptor is compile-time only: two constants and the type aliases Params, Body and
  // Replies. An alias that is missing means that part does not exist, so this GET has a query and
  // a reply but no body. Static constexpr members are implicitly inline, so several sources can
  // include the header without duplicate definitions.
  static constexpr std::string_view kMethod = "GET", kPath = "/mobile_profiles/phone/list";
  using Params = GetMobileProfilesParams;
  using Replies = ReplySlots<Default<responses_PHONE::GetMobileProfilesResponse>>;
};

// Default is a slot without a status of its own. A JSON refusal at 500 therefore fills the same
// record as a success at 200, and the caller has to look at the status to tell them apart.
struct StartMobileProfiles : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/phone/start";
  using Body = requests_PHONE::StartMobileProfilesRequest;
  using Replies = ReplySlots<Default<responses_PHONE::StartMobileProfilesResponse>>;
};

// Stop has request and reply types of its own, not those of start, so a change to one pair leaves
// the other alone.
struct StopMobileProfiles : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/phone/stop";
  using Body = requests_PHONE::StopMobileProfilesRequest;
  using Replies = ReplySlots<Default<responses_PHONE::StopMobileProfilesResponse>>;
};

// The reply is the shared structs::QVXResponse, which many operations below use as well. A change
// to that struct reaches them all, not just the heartbeat.
struct HeartbeatMobileProfiles : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/phone/heartbeat";
  using Body = requests_PHONE::HeartbeatMobileProfilesRequest;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Reads, yet is a POST: what to look up travels in a JSON body, hence Body here and no Params.
struct GetMobileProfileStatuses : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/phone/statuses";
  using Body = requests_PHONE::MobileProfilesStatusReq;
  using Replies = ReplySlots<Default<responses_PHONE::MobileProfilesStatusResp>>;
};

// Phone management. The two whose names begin with Get are POSTs with a
// JSON body; the update is a PUT and the deletion a DELETE, both with the
// JSON body; only the configuration is a GET.

struct CreateMobileProfiles : openapi::Op {
  // ConfirmMobileProfilesImport answers this same reply record, so a change to it affects both
  // operations.
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/phone/create";
  using Body = requests_PHONE::CreateMobileProfilesRequest;
  using Replies = ReplySlots<Default<responses_PHONE::CreateMobileProfilesResponse>>;
};

// Its reply has a type of its own, while the network update below answers the generic envelope.
// Code that reads one reply cannot be reused for the other.
struct UpdateMobileProfile : openapi::Op {
  static constexpr std::string_view kMethod = "PUT", kPath = "/mobile_profiles/phone/update";
  using Body = requests_PHONE::UpdateMobileProfileRequest;
  using Replies = ReplySlots<Default<responses_PHONE::UpdateMobileProfileResponse>>;
};

// HTTP gives the body of a DELETE no general meaning, yet everything this request says is in it:
// the path is fixed and there is no query. The body has to survive whatever stands between client
// and service.
struct DeleteMobileProfiles : openapi::Op {
  static constexpr std::string_view kMethod = "DELETE", kPath = "/mobile_profiles/phone/delete";
  using Body = requests_PHONE::DeleteMobileProfilesRequest;
  using Replies = ReplySlots<Default<responses_PHONE::DeleteMobileProfilesResponse>>;
};

struct UpdateMobileNetwork : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/phone/network/update";
  using Body = requests_PHONE::UpdateMobileNetworkReq;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// The path lies under /mobile_profiles/proxy, not under /mobile_profiles/phone like its
// neighbours.
struct CheckProxy : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/proxy/check";
  using Body = requests_PHONE::CheckProxyRequest;
  using Replies = ReplySlots<Default<responses_PHONE::CheckProxyResponse>>;
};

struct GetBrandList : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/phone/brand/list";
  using Body = requests_PHONE::BrandListRequest;
  using Replies = ReplySlots<Default<responses_PHONE::BrandListResponse>>;
};

// With neither Params nor Body the request is the same on each call, apart from headers that
// request editors add.
struct GetMobileConfig : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/mobile_profiles/phone/config";
  using Replies = ReplySlots<Default<responses_PHONE::GetMobileConfigResponse>>;
};

// The two ADB operations share a path prefix but no types: this one sends ADBInfoRequest, the
// setter below ADBMobileProfilesRequest.
struct GetMobileProfilesADBInfo : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/phone/adb/info";
  using Body = requests_PHONE::ADBInfoRequest;
  using Replies = ReplySlots<Default<responses_PHONE::ADBInfoResponse>>;
};

struct SetMobileProfilesADB : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/phone/adb/set";
  using Body = requests_PHONE::ADBMobileProfilesRequest;
  using Replies = ReplySlots<Default<responses_PHONE::ADBMobileProfilesResponse>>;
};

// Callback, group, limit, ready-made accounts and locations. The callback
// answers the group record; the group query answers the generic envelope.

struct ReceiveCallback : openapi::Op {
  // Do not move this reply type to GetOrCreateGroup because of its name. The two operations answer
  // different records, and a swap would make both decode the wrong shape.
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/callback_event";
  using Body = requests_PHONE::CallbackRequest;
  using Replies = ReplySlots<Default<responses_PHONE::GetOrCreateGroupResponse>>;
};

// Shares its reply record with TransferReadyMadePlatformAccount, although this one is a GET with a
// query and that one a POST with a body.
struct CheckReadyMadePlatformAccount : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/mobile_profiles/check_ready_made_account";
  using Params = CheckReadyMadePlatformAccountParams;
  using Replies = ReplySlots<Default<responses_PHONE::CheckReadyMadeAccountResponse>>;
};

struct GetCitiesByState : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/mobile_profiles/cities_by_state";
  using Params = GetCitiesByStateParams;
  using Replies = ReplySlots<Default<responses_PHONE::GetCitiesByStateResponse>>;
};

struct GetOrCreateGroup : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/mobile_profiles/group/get_or_create";
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// The names differ in form: limits here, limit in the path. The path string alone decides where
// the request goes.
struct GetLimits : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/mobile_profiles/limit";
  using Replies = ReplySlots<Default<responses_PHONE::MetricLimitsResponse>>;
};

// A POST without a body: length 0 and no Content-Type.
struct SyncMobileProfileCountries : openapi::Op {
  // The p in the path is literal text and not a placeholder; this operation takes no path
  // parameter.
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/p/sync_countries";
  using Replies = ReplySlots<Default<responses_PHONE::SyncCountriesResponse>>;
};

struct CountReadyMadeAccounts : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/mobile_profiles/ready_made_accounts_count";
  using Replies = ReplySlots<Default<responses_PHONE::CountReadyMadeAccountResponse>>;
};

// The country goes out form-escaped like other query values, so a name of two words is sent with a
// plus sign between them.
struct GetStatesByCountry : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/mobile_profiles/states_by_country";
  using Params = GetStatesByCountryParams;
  using Replies = ReplySlots<Default<responses_PHONE::GetStatesByCountryResponse>>;
};

struct TransferReadyMadePlatformAccount : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/transfer_ready_made_account";
  using Body = requests_PHONE::TransferReadyMadeAccountRequest;
  using Replies = ReplySlots<Default<responses_PHONE::CheckReadyMadeAccountResponse>>;
};

// Bulk export and import, tags, favourites and applications. The export
// and the template answer a file: no reply slot, the body kept as bytes.

struct ExportMobileProfiles : openapi::Op {
  // Without Replies nothing is decoded, so a refusal is kept as bytes too, even when it is JSON.
  // Check the status before saving the body as a file.
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/phone/export";
  using Body = requests_PHONE::ExportMobileProfilesRequest;
};

// Method and path are all there is: the caller passes nothing in, and gets the status and the raw
// bytes back.
struct ImportMobileProfilesTemplate : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/mobile_profiles/phone/import/template";
};

// The caller's multipart form, sent as given.
struct ValidateMobileProfilesImport : openapi::Op {
  // CallerBody takes the place of a request record, so nothing is encoded here. The caller
  // supplies the bytes and the Content-Type, and for a multipart form that type has to name the
  // same boundary as the bytes use.
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/phone/import/validate";
  using Body = openapi::CallerBody;
  using Replies = ReplySlots<Default<responses_PHONE::ValidateMobileProfilesImportResponse>>;
};

// Takes a JSON record, not the multipart form that validation takes, and answers with the record
// that a plain creation answers.
struct ConfirmMobileProfilesImport : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/phone/import/confirm";
  using Body = requests_PHONE::ConfirmMobileProfilesImportRequest;
  using Replies = ReplySlots<Default<responses_PHONE::CreateMobileProfilesResponse>>;
};

// A POST without a body: length 0 and no Content-Type.
struct MigrateProfileNames : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/phone/migrate_profile_names";
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Also the base of TagUnassign. A change to the method, body or reply here changes both
// operations.
struct TagAssign : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/tag/assign";
  using Body = requests_PHONE::ModifyProfileTags;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// The new kPath hides the inherited one; method, Body and Replies come from TagAssign by name
// lookup. Nothing is virtual, so this holds only where the descriptor is named by its own type,
// not by its base.
struct TagUnassign : TagAssign {
  static constexpr std::string_view kPath = "/mobile_profiles/tag/unassign";
};

// Base of the workspace variant, which replaces only the path. The body does not say which kind of
// favourite is meant; the path does.
struct SetMobilePersonalFavorite : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/favorite/personal";
  using Body = requests_PHONE::SetMobileFavoritesRequest;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct SetMobileWorkspaceFavorite : SetMobilePersonalFavorite {
  static constexpr std::string_view kPath = "/mobile_profiles/favorite/workspace";
};

struct InstallApplications : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/app/install";
  using Body = requests_PHONE::InstallAppsRequest;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct GetInstallableApps : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/mobile_profiles/app/installable/list";
  using Params = GetInstallableAppsParams;
  using Replies = ReplySlots<Default<responses_PHONE::GetInstallableAppsResponse>>;
};

// Not tied to a phone, unlike GetInstallableApps, and with its own reply record, so the two
// listings cannot stand in for each other.
struct GetApplications : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/mobile_profiles/app/list";
  using Params = GetApplicationsParams;
  using Replies = ReplySlots<Default<responses_PHONE::GetApplicationsResponse>>;
};

// The file library, the use-case catalogue, the auto-stop setting and the
// maintenance of whole workspaces. Listing and deleting files are POSTs;
// the auto-stop paths lie outside /mobile_profiles.

struct FilesDelete : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/files/delete";
  using Body = requests_PHONE::FilesDeleteRequest;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct FilesList : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/files/list";
  using Body = requests_PHONE::ListFilesRequest;
  using Replies = ReplySlots<Default<responses_PHONE::ListFilesResponse>>;
};

struct GetStorage : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/mobile_profiles/files/storage";
  using Replies = ReplySlots<Default<responses_PHONE::FilesStorageResponse>>;
};

// Unlike the profile tag pair, this operation and FilesTagUnassign are both written out in full. A
// change to the shared ModifyFileTags body type or to the reply has to be made in both.
struct FilesTagAssign : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/files/tag/assign";
  using Body = requests_PHONE::ModifyFileTags;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct FilesTagUnassign : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/files/tag/unassign";
  using Body = requests_PHONE::ModifyFileTags;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// The file travels inside the JSON body, as base64.
struct FileUpload : openapi::Op {
  // Base64 turns 3 bytes into 4 characters, so a file of 3,000,000 bytes adds 4,000,000 characters
  // to the body. Allow for that wherever a request size is limited.
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/files/upload";
  using Body = requests_PHONE::UploadFileRequest;
  using Replies = ReplySlots<Default<responses_PHONE::FileUploadResponse>>;
};

// The query of this operation is never empty, because its parameter record always sends page and
// page_size.
struct ListUseCases : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/mobile_profiles/usecases";
  using Params = ListUseCasesParams;
  using Replies = ReplySlots<Default<responses_PHONE::ListUseCasesResponse>>;
};

// A POST without a body: length 0 and no Content-Type.
struct SyncUseCases : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/usecases/sync";
  using Replies = ReplySlots<Default<responses_PHONE::SyncUseCasesResponse>>;
};

struct GetAutoStopConfig : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/workspace/autostop";
  using Replies = ReplySlots<Default<responses_PHONE::GetAutoStopConfigResponse>>;
};

// Has its own path, not the one the GET reads from, and answers only the generic envelope. A
// caller that needs the stored setting reads it with GetAutoStopConfig.
struct UpdateAutoStopConfig : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/workspace/autostop/update";
  using Body = requests_PHONE::UpdateAutoStopConfigRequest;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// A POST although it deletes, unlike DeleteMobileProfiles, which sends its body with DELETE.
struct DeleteMobileProfilesByWorkspaces : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/p/delete_by_workspaces";
  using Body = requests_PHONE::DeleteMobileProfilesByWorkspacesRequest;
  using Replies = ReplySlots<Default<responses_PHONE::DeleteMobileProfilesByWorkspacesResponse>>;
};

// A question, but a POST with a JSON body.
struct GetInactiveMobileWorkspaces : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/p/inactive_workspaces";
  using Body = requests_PHONE::GetInactiveMobileWorkspacesRequest;
  using Replies = ReplySlots<Default<responses_PHONE::GetInactiveMobileWorkspacesResponse>>;
};

// Here phone comes after p, while the ordinary phone operations have it directly under
// /mobile_profiles.
struct TransferMobileProfiles : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profiles/p/phone/transfer";
  using Body = requests_PHONE::TransferMobileProfilesRequest;
  using Replies = ReplySlots<Default<responses_PHONE::TransferMobileProfilesResp>>;
};

}  // namespace ops
}  // namespace tessaro::gen::phoneapi

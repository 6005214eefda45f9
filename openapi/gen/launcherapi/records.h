// The local API's vocabulary, version 1: request bodies, reply records,
// parameter records and named text types. The REST handlers, the desktop
// adapter, the use cases and the status registries all speak it; the route
// bindings are in server.h.
//
// Every record reads and writes by the general JSON rules (Policy::Plain):
// members are written in declaration order; a plain member is required and
// always written, also when it holds its zero value; a std::optional member
// is left out when absent and stays absent when a body lacks it. A body
// lacking a required member reads as its zero value, while nested records of
// the cloud data model keep their own strict rules. "default" marks sit in
// the field tables for request validation (utils/validation.h); the reader
// never applies them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/json/record.h"
#include "common/json/shared.h"
#include "common/time.h"
#include "openapi/gen/structs/cookies.h"
#include "openapi/gen/structs/enums.h"
#include "openapi/gen/structs/envelope.h"
#include "openapi/gen/structs/phone.h"
#include "openapi/gen/structs/proxy.h"
#include "openapi/gen/structs/quick_profile.h"
#include "openapi/runtime/param_table.h"

namespace tessaro::gen::launcherapi {

namespace openapi = ::tessaro::openapi;
using structs::ResponseStatus;

// ---- Reply envelopes --------------------------------------------------------

// A record's name as a template argument (it names the record in the
// reader's error texts).
template <size_t N>
struct RecordName {
  char text[N] = {};
  constexpr RecordName(const char (&s)[N]) { std::copy_n(s, N, text); }  // NOLINT: made from a literal
  constexpr std::string_view View() const { return {text, N - 1}; }
};

// A reply: "data" (left out when absent, as on every failure), then
// "status". Held is std::optional<D>, or json::Shared<D> for data that
// is answered many times unchanged.
template <RecordName Name, class D, class Held = std::optional<D>>
struct Envelope {
  Held Data;
  ResponseStatus Status;

  static const json::Table& JsonTable() {
    using R = Envelope;
    static const json::Table t = json::Table::Of<R>(Name.View(),
                                                    {
                                                        {"data", &R::Data, json::Optional, {.name = "Data"}},
                                                        {"status", &R::Status, json::Required, {.name = "Status"}},
                                                    },
                                                    {.policy = json::Policy::Plain});
    return t;
  }
};

// The status-only reply.
struct Response {
  ResponseStatus Status;

  static const json::Table& JsonTable();
};

// ---- Named text types ---------------------------------------------------------
// Text on the wire; the bindings and the reader take any text. The
// constants are the values the program writes or compares.

using ProfileStatusStatus = std::string;
inline constexpr std::string_view ProfileStatusStatusStartBrowser = "start_browser";
inline constexpr std::string_view ProfileStatusStatusBrowserRunning = "browser_running";
inline constexpr std::string_view ProfileStatusStatusStopped = "stopped";
inline constexpr std::string_view ProfileStatusStatusStartBrowserError = "start_browser_error";
inline constexpr std::string_view ProfileStatusStatusDownloadBrowserCore = "download_browser_core";
inline constexpr std::string_view ProfileStatusStatusDownloadCoreFinished = "download_core_finished";
inline constexpr std::string_view ProfileStatusStatusDownloadCoreError = "download_core_error";
inline constexpr std::string_view ProfileStatusStatusDownloadBrowserProfileData = "download_browser_profile_data";
inline constexpr std::string_view ProfileStatusStatusDownloadDataError = "download_data_error";
inline constexpr std::string_view ProfileStatusStatusDownloadBrowserProfileMetadata =
    "download_browser_profile_metadata";
inline constexpr std::string_view ProfileStatusStatusDownloadMetaError = "download_meta_error";
inline constexpr std::string_view ProfileStatusStatusValidateProxy = "validate_proxy";
inline constexpr std::string_view ProfileStatusStatusValidateProxyError = "validate_proxy_error";

using ScriptStatusScriptStatus = std::string;
inline constexpr std::string_view ScriptStatusScriptStatusRunning = "running";
inline constexpr std::string_view ScriptStatusScriptStatusFinished = "finished";
inline constexpr std::string_view ScriptStatusScriptStatusError = "error";
inline constexpr std::string_view ScriptStatusScriptStatusStopped = "stopped";

using ProfileExportStatusStatus = std::string;
inline constexpr std::string_view ProfileExportStatusStatusRunning = "running";
inline constexpr std::string_view ProfileExportStatusStatusDone = "done";
inline constexpr std::string_view ProfileExportStatusStatusFailed = "failed";

using ProfileImportStatusStatus = std::string;
inline constexpr std::string_view ProfileImportStatusStatusRunning = "running";
inline constexpr std::string_view ProfileImportStatusStatusDone = "done";
inline constexpr std::string_view ProfileImportStatusStatusFailed = "failed";

using ScriptRunResultStatus = std::string;
inline constexpr std::string_view ScriptRunResultStatusSuccess = "success";
inline constexpr std::string_view ScriptRunResultStatusError = "error";

using StopScriptStatusStatus = std::string;
inline constexpr std::string_view StopScriptStatusStatusStopped = "stopped";
inline constexpr std::string_view StopScriptStatusStatusError = "error";

using StopAllParamsType = std::string;
inline constexpr std::string_view StopAllParamsTypeAll = "all";
inline constexpr std::string_view StopAllParamsTypeQuick = "quick";
inline constexpr std::string_view StopAllParamsTypeRegular = "regular";

using StartBrowserProfileParamsAutomationType = std::string;
inline constexpr std::string_view StartBrowserProfileParamsAutomationTypeSelenium = "selenium";
inline constexpr std::string_view StartBrowserProfileParamsAutomationTypePlaywright = "playwright";
inline constexpr std::string_view StartBrowserProfileParamsAutomationTypePuppeteer = "puppeteer";

// The quick starts run scripts only for "selenium".
using QuickProfileAutomation = std::string;
inline constexpr std::string_view QuickProfileAutomationSelenium = "selenium";

// The operating system of the profile's fingerprint, passed on to the cloud.
using QuickProfileOsType = std::string;

// The "X-Strict-Mode" header: exactly "true" turns strict mode on.
using DeleteBrowserCoreParamsXStrictMode = std::string;
using ImportCookiesParamsXStrictMode = std::string;
using LoadBrowserCoreParamsXStrictMode = std::string;
using RemoveBrowserProfilesParamsXStrictMode = std::string;
using StopAllParamsXStrictMode = std::string;
using ValidateProxyParamsXStrictMode = std::string;

// ---- Profiles: state, start, stop, removal, info, version ----------------------

// Percentages of the downloads a profile start waits for.
struct DownloadProgress {
  double BrowserCorePercent = 0;
  double BrowserProfileDataPercent = 0;

  friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
  static const json::Table& JsonTable();
};

// The automation script of a running profile. The member keyed
// "script_status" cannot bear its record's name.
struct ScriptStatus {
  std::optional<std::string> Path;
  std::optional<ScriptStatusScriptStatus> ScriptStatusValue;

  friend bool operator==(const ScriptStatus&, const ScriptStatus&) = default;
  static const json::Table& JsonTable();
};

// The run state of one profile; "timestamp" is Unix milliseconds.
struct ProfileStatus {
  std::string BrowserType;
  int64_t CoreVersion = 0;
  std::optional<launcherapi::DownloadProgress> DownloadProgress;
  std::string FolderId;
  std::string InUseBy;
  bool IsQuick = false;
  std::optional<Time> LastLaunchedAt;
  std::string LastLaunchedBy;
  std::string LastLaunchedOn;
  std::string Message;
  std::string Name;
  std::optional<int64_t> Port;
  std::string ProfileId;
  std::optional<launcherapi::ScriptStatus> ScriptData;
  ProfileStatusStatus Status;
  int64_t Timestamp = 0;
  std::string WorkspaceId;

  static const json::Table& JsonTable();
};

// Running profiles by kind.
struct ProfileCounter {
  int64_t Cloud = 0;
  int64_t Local = 0;
  int64_t Quick = 0;

  static const json::Table& JsonTable();
};

// States of all profiles by profile ID, written in key byte order.
struct ProfileStatuses {
  ProfileCounter ActiveCounter;
  json::Map<ProfileStatus> States;

  static const json::Table& JsonTable();
};

struct RemoveBrowserProfilesRequest {
  json::List<std::string> Ids;
  std::optional<bool> Permanently;  // default "false"

  static const json::Table& JsonTable();
};

struct ProfileInfo {
  std::string Path;
  std::optional<int64_t> Pid;
  std::optional<int64_t> Port;

  static const json::Table& JsonTable();
};

struct ChangeProfileWindowModeRequest {
  structs::WindowMode Mode;
  std::string ProfileId;

  static const json::Table& JsonTable();
};

struct ProfileConvertRequest {
  bool ConvertToLocal = false;
  std::string WorkspaceId;

  static const json::Table& JsonTable();
};

struct VersionResponseData {
  std::string Env;
  std::string Version;

  static const json::Table& JsonTable();
};

struct MachineIDResponseData {
  std::string MachineId;

  static const json::Table& JsonTable();
};

// A proxy check: the exit address and its place (32-bit numbers).
struct ValidateProxyData {
  float Accuracy = 0;
  float Altitude = 0;
  std::string CountryCode;
  std::string Ip;
  float Latitude = 0;
  float Longitude = 0;
  std::string Timezone;

  static const json::Table& JsonTable();
};

// ---- Quick profiles -------------------------------------------------------------

// One named script parameter; the value keeps its JSON kind (3 is not "3").
struct ScriptParameter {
  std::string Name;
  json::Any Value;

  static const json::Table& JsonTable();
};

// Body of the version 1 and 2 quick starts.
struct QuickProfile {
  std::optional<structs::AdvancedCookies> AdvancedCookies;
  std::optional<QuickProfileAutomation> Automation;
  structs::BrowserType BrowserType;  // default "verdin"
  std::optional<std::string> Cookies;
  std::optional<int64_t> CoreMinorVersion;
  std::optional<int64_t> CoreVersion;
  std::optional<bool> IsHeadless;
  std::optional<std::string> Name;
  QuickProfileOsType OsType;
  structs::QuickProfileMetaParams Parameters;
  std::optional<structs::Proxy> Proxy;
  std::optional<std::string> ScriptFile;
  std::optional<bool> ScriptIsBuiltin;
  std::optional<json::Uuid> ScriptObjectId;
  std::optional<json::List<ScriptParameter>> ScriptParams;
  std::optional<structs::WindowMode> WindowMode;
  std::optional<std::string> VellumCookies;

  static const json::Table& JsonTable();
};

struct QuickProfileData {
  std::string ProfileId;

  static const json::Table& JsonTable();
};

struct QuickProfileStatuses {
  int64_t ActiveCounter = 0;
  json::Map<ProfileStatus> States;

  static const json::Table& JsonTable();
};

struct QuickToLocal {
  std::string ProfileId;

  static const json::Table& JsonTable();
};

struct QuickToLocalArray {
  json::List<QuickToLocal> Data;

  static const json::Table& JsonTable();
};

// ---- Browser cores and cookies --------------------------------------------------

// The versions of one browser core type.
struct BrowserCoreData {
  std::optional<bool> IsLatest;
  std::optional<std::string> LatestVersion;
  std::string Type;
  json::List<std::string> Versions;

  static const json::Table& JsonTable();
};

struct CookieImport {
  std::string Cookies;
  std::optional<bool> ImportAdvancedCookies;
  std::string ProfileId;

  static const json::Table& JsonTable();
};

struct CookieExportRequest {
  std::string ProfileId;

  static const json::Table& JsonTable();
};

struct CookieExport {
  std::string Cookies;
  std::string ProfileId;
  int64_t Timestamp = 0;

  static const json::Table& JsonTable();
};

// ---- Export and import of profiles -----------------------------------------------

struct ImportProfileRequest {
  std::string ImportPath;
  bool IsLocal = false;

  static const json::Table& JsonTable();
};

// One export, kept by the export registry; "timestamp" is Unix milliseconds.
struct ProfileExportStatus {
  std::string ExportId;
  std::string ExportPath;
  std::string Message;
  std::string ProfileId;
  ProfileExportStatusStatus Status;
  int64_t Timestamp = 0;

  friend bool operator==(const ProfileExportStatus&, const ProfileExportStatus&) = default;
  static const json::Table& JsonTable();
};

struct ProfileExportStatuses {
  json::List<ProfileExportStatus> Statuses;

  static const json::Table& JsonTable();
};

// One import, kept by the import registry; "timestamp" is Unix milliseconds.
struct ProfileImportStatus {
  std::string ExportId;
  std::optional<std::string> ExtractedPath;
  std::string ImportId;
  std::string ImportPath;
  std::string Message;
  std::optional<std::string> NewProfileId;
  ProfileImportStatusStatus Status;
  int64_t Timestamp = 0;

  friend bool operator==(const ProfileImportStatus&, const ProfileImportStatus&) = default;
  static const json::Table& JsonTable();
};

struct ProfileImportStatuses {
  json::List<ProfileImportStatus> Statuses;

  static const json::Table& JsonTable();
};

// ---- Workspace objects and extensions ------------------------------------------

// Body of ObjStoreUpload.
struct FileData {
  std::optional<bool> Encrypt;
  std::optional<std::string> ObjectMeta;
  std::string ObjectPath;
  std::string ObjectTypeId;
  structs::ObjectStorageType StorageType;

  static const json::Table& JsonTable();
};

struct CreateAndUploadObjRequest {
  std::optional<bool> Encrypt;
  std::string ObjectBody;
  std::string ObjectExtension;
  std::optional<std::string> ObjectMeta;
  std::string ObjectName;
  std::string ObjectTypeId;

  static const json::Table& JsonTable();
};

// The object ids of these requests stay text.
struct ConvertObjectLocalToCloudRequest {
  std::string ObjectId;
  std::string ObjectPath;

  static const json::Table& JsonTable();
};

struct ConvertObjectCloudToLocalRequest {
  std::string ObjectId;

  static const json::Table& JsonTable();
};

struct UploadData {
  std::string MetaId;

  static const json::Table& JsonTable();
};

struct OpenObject {
  std::string FileContent;
  std::optional<std::string> ObjectName;
  std::optional<int64_t> ObjectSize;

  static const json::Table& JsonTable();
};

struct ExtensionFromURLRequest {
  structs::BrowserType BrowserType;  // default "verdin"
  structs::ObjectStorageType StorageType;
  std::string Url;

  static const json::Table& JsonTable();
};

// ---- Automation scripts --------------------------------------------------------

struct ScriptProfile {
  std::optional<bool> IsHeadless;
  std::string ProfileId;

  static const json::Table& JsonTable();
};

// Body of RunScripts; an object id that is no UUID fails the read.
struct ScriptRunnerRequest {
  std::optional<bool> IsBuiltin;
  std::optional<json::Uuid> ObjectId;
  json::List<ScriptProfile> ProfileIds;
  std::string ScriptFile;
  std::optional<json::List<ScriptParameter>> ScriptParams;

  static const json::Table& JsonTable();
};

struct ScriptRunResult {
  std::optional<std::string> Message;
  std::string ProfileId;
  ScriptRunResultStatus Status;

  static const json::Table& JsonTable();
};

struct StopScriptsRequest {
  json::List<std::string> ProfileIds;

  static const json::Table& JsonTable();
};

struct StopScriptStatus {
  std::optional<std::string> Message;
  std::string ProfileId;
  StopScriptStatusStatus Status;

  static const json::Table& JsonTable();
};

// ---- Bookmarks ------------------------------------------------------------------

struct ProfileBookmarksImportRequest {
  structs::ProfileBookmarksOperation Operation;
  json::List<std::string> Paths;

  static const json::Table& JsonTable();
};

struct BookmarksCopyRequest {
  structs::ProfileBookmarksOperation Operation;

  static const json::Table& JsonTable();
};

struct BookmarksExportPath {
  std::string Path;

  static const json::Table& JsonTable();
};

// ---- Cloud phones -----------------------------------------------------------------

struct CloudPhone {
  std::string Id;
  std::optional<std::string> SerialName;
  std::optional<std::string> SerialNo;

  static const json::Table& JsonTable();
};

// Body of LaunchMobileProfile.
struct CloudPhones {
  std::optional<json::List<std::string>> Ids;
  std::optional<json::List<CloudPhone>> Phones;

  static const json::Table& JsonTable();
};

// Body of ShutdownMobileProfile.
struct CloudPhoneIDs {
  json::List<std::string> Ids;

  static const json::Table& JsonTable();
};

// Body of QuitMobileProfile.
struct QuitPhoneID {
  std::string Id;

  static const json::Table& JsonTable();
};

// ---- Replies ------------------------------------------------------------------------

using ProfileStatusResponse = Envelope<"ProfileStatusResponse", ProfileStatus>;
using ProfileStatusesResponse = Envelope<"ProfileStatusesResponse", ProfileStatuses, json::Shared<ProfileStatuses>>;
using ProfileInfoResponse = Envelope<"ProfileInfoResponse", ProfileInfo>;
using VersionResponse = Envelope<"VersionResponse", VersionResponseData>;
using MachineIDResponse = Envelope<"MachineIDResponse", MachineIDResponseData>;
using LauncherValidateProxyResponse = Envelope<"LauncherValidateProxyResponse", ValidateProxyData>;
using QuickProfileResponse = Envelope<"QuickProfileResponse", QuickProfileData>;
using QuickProfileStatusesResponse =
    Envelope<"QuickProfileStatusesResponse", QuickProfileStatuses, json::Shared<QuickProfileStatuses>>;
using BrowserCoresListResponse = Envelope<"BrowserCoresListResponse", json::List<BrowserCoreData>>;
using CookieExportResponse = Envelope<"CookieExportResponse", CookieExport>;
using ProfileExportStatusResponse = Envelope<"ProfileExportStatusResponse", ProfileExportStatus>;
using ProfileExportStatusesResponse = Envelope<"ProfileExportStatusesResponse", ProfileExportStatuses>;
using ProfileImportStatusResponse = Envelope<"ProfileImportStatusResponse", ProfileImportStatus>;
using ProfileImportStatusesResponse = Envelope<"ProfileImportStatusesResponse", ProfileImportStatuses>;
using UploadResponse = Envelope<"UploadResponse", UploadData>;
using OpenObjectResponse = Envelope<"OpenObjectResponse", OpenObject>;
using ScriptRunnerResponse = Envelope<"ScriptRunnerResponse", json::List<ScriptRunResult>>;
using ScriptsResponse = Envelope<"ScriptsResponse", json::List<std::string>>;  // script file names
using ScriptsStopResponse = Envelope<"ScriptsStopResponse", json::List<StopScriptStatus>>;
using ProfileBookmarksExport = Envelope<"ProfileBookmarksExport", BookmarksExportPath>;
using ShutdownMobileProfilesResponse = Envelope<"ShutdownMobileProfilesResponse", structs::StopMobileProfilesData>;

// ---- Parameter records ---------------------------------------------------------------
// Filled by the route bindings: each member is one query or header
// parameter (ParamTable()); a member that is not a std::optional is
// required. The field tables carry the same names for request validation.

struct BrowserProfileInfoParams {
  std::string ProfileId;

  static const json::Table& JsonTable();
  static constexpr auto ParamTable() {
    return std::tuple{openapi::Query("profile_id", &BrowserProfileInfoParams::ProfileId)};
  }
};

struct DeleteBrowserCoreParams {
  std::optional<std::string> BrowserType;
  int64_t Version = 0;
  std::optional<DeleteBrowserCoreParamsXStrictMode> XStrictMode;

  static const json::Table& JsonTable();
  static constexpr auto ParamTable() {
    using R = DeleteBrowserCoreParams;
    return std::tuple{openapi::Query("browser_type", &R::BrowserType), openapi::Query("version", &R::Version),
                      openapi::Header("X-Strict-Mode", &R::XStrictMode)};
  }
};

struct ImportCookiesParams {
  std::optional<ImportCookiesParamsXStrictMode> XStrictMode;

  static const json::Table& JsonTable();
  static constexpr auto ParamTable() {
    return std::tuple{openapi::Header("X-Strict-Mode", &ImportCookiesParams::XStrictMode)};
  }
};

struct LoadBrowserCoreParams {
  std::optional<std::string> BrowserType;
  std::optional<std::string> Version;
  std::optional<LoadBrowserCoreParamsXStrictMode> XStrictMode;

  static const json::Table& JsonTable();
  static constexpr auto ParamTable() {
    using R = LoadBrowserCoreParams;
    return std::tuple{openapi::Query("browser_type", &R::BrowserType), openapi::Query("version", &R::Version),
                      openapi::Header("X-Strict-Mode", &R::XStrictMode)};
  }
};

struct ObjStoreDownloadParams {
  std::optional<bool> Builtin;

  static const json::Table& JsonTable();
  static constexpr auto ParamTable() { return std::tuple{openapi::Query("builtin", &ObjStoreDownloadParams::Builtin)}; }
};

struct OpenObjectByIDParams {
  std::optional<bool> Builtin;

  static const json::Table& JsonTable();
  static constexpr auto ParamTable() { return std::tuple{openapi::Query("builtin", &OpenObjectByIDParams::Builtin)}; }
};

struct RemoveBrowserProfilesParams {
  std::optional<RemoveBrowserProfilesParamsXStrictMode> XStrictMode;

  static const json::Table& JsonTable();
  static constexpr auto ParamTable() {
    return std::tuple{openapi::Header("X-Strict-Mode", &RemoveBrowserProfilesParams::XStrictMode)};
  }
};

struct StartBrowserProfileParams {
  std::optional<StartBrowserProfileParamsAutomationType> AutomationType;
  std::optional<bool> HeadlessMode;
  std::optional<structs::WindowMode> WindowMode;

  static const json::Table& JsonTable();
  static constexpr auto ParamTable() {
    using R = StartBrowserProfileParams;
    return std::tuple{openapi::Query("automation_type", &R::AutomationType),
                      openapi::Query("headless_mode", &R::HeadlessMode), openapi::Query("window_mode", &R::WindowMode)};
  }
};

struct StopAllParams {
  std::optional<StopAllParamsType> Type;
  std::optional<StopAllParamsXStrictMode> XStrictMode;

  static const json::Table& JsonTable();
  static constexpr auto ParamTable() {
    using R = StopAllParams;
    return std::tuple{openapi::Query("type", &R::Type), openapi::Header("X-Strict-Mode", &R::XStrictMode)};
  }
};

struct ValidateProxyParams {
  std::optional<ValidateProxyParamsXStrictMode> XStrictMode;

  static const json::Table& JsonTable();
  static constexpr auto ParamTable() {
    return std::tuple{openapi::Header("X-Strict-Mode", &ValidateProxyParams::XStrictMode)};
  }
};

}  // namespace tessaro::gen::launcherapi

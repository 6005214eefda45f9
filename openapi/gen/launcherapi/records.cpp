/*
 * Describes the launcher API's records to the json layer. For a given record, JsonTable pairs JSON
 * keys with pointers to the struct members that hold their values, marks each pair Required or
 * Optional, and hands the list to json::Table::Of under the record's name with one shared set of
 * options. The table is a function-local static, built on the first call and returned by reference
 * from then on, so callers share one const object per record and need no setup call beforehand.
 * Nothing is parsed or written here; the functions supply the mapping and keep no other state.
 */
#include "openapi/gen/launcherapi/records.h"

namespace tessaro::gen::launcherapi {

namespace {
// One options value for all the tables below, so changing the policy here changes it for every
// record at once. Being constexpr, it needs no run-time initialization and is ready even if a
// JsonTable call happens while another source file's globals are still being constructed. Options
// not named in the braces keep the defaults declared in TableOpts.
constexpr json::TableOpts kPlain{.policy = json::Policy::Plain};
}  // namespace

// Sets the pattern the other functions follow. R stands for the enclosing record, so the member
// pointers and the template argument of Of name the same type; when a function is copied for a new
// record, the alias has to change along with the name string, or the table would describe the old
// struct.
const json::Table& Response::JsonTable() {
  using R = Response;
  // Initialization of a local static runs once, and threads that arrive during the first call wait
  // for it to finish. If Of throws, the static counts as uninitialized and the next call tries
  // again. Building the table must not lead back into this same function, since re-entering the
  // declaration while it is initializing is undefined behaviour.
  static const json::Table t = json::Table::Of<R>("Response",
                                                  {
                                                      {"status", &R::Status, json::Required, {.name = "Status"}},
                                                  },
                                                  kPlain);
  // The reference stays valid until statics are destroyed at program exit, so callers may hold on
  // to it during normal running. Code in the destructor of another static should not count on it,
  // because statics are destroyed in the reverse of the order in which their construction
  // finished.
  return t;
}

// Both percentages are marked Required, so the record has no form in which one is reported and the
// other left out. ProfileStatus, by contrast, marks its download_progress row Optional, which
// makes the pair absent or present as a whole.
const json::Table& DownloadProgress::JsonTable() {
  using R = DownloadProgress;
  static const json::Table t = json::Table::Of<R>(
      "DownloadProgress",
      {
          {"browser_core_percent", &R::BrowserCorePercent, json::Required, {.name = "BrowserCorePercent"}},
          {"browser_profile_data_percent",
           &R::BrowserProfileDataPercent,
           json::Required,
           {.name = "BrowserProfileDataPercent"}},
      },
      kPlain);
  return t;
}

// Here the member and the .name text differ: the key script_status is bound to ScriptStatusValue
// but labelled ScriptStatus. C++ does not let a data member share its class's name once the class
// declares a constructor, and inside the class the plain name already means the class itself. Keep
// the label and the pointer distinct when editing this row. Both rows are Optional, so a record
// with neither path nor status still fits the table.
const json::Table& ScriptStatus::JsonTable() {
  using R = ScriptStatus;
  static const json::Table t =
      json::Table::Of<R>("ScriptStatus",
                         {
                             {"path", &R::Path, json::Optional, {.name = "Path"}},
                             {"script_status", &R::ScriptStatusValue, json::Optional, {.name = "ScriptStatus"}},
                         },
                         kPlain);
  return t;
}

// The widest of the status records. Optional marks the facts that a profile may lack: download
// progress, time of last launch, port and script data. The remaining rows are Required, including
// message and in_use_by, so a producer has to fill those members even when it has little to
// report.
const json::Table& ProfileStatus::JsonTable() {
  using R = ProfileStatus;
  // The rows bind members of differing types in a single braced list, which works because each row
  // takes its member pointer separately. In the download_progress row, R::DownloadProgress is
  // looked up inside ProfileStatus and so finds the data member, not the record type of the same
  // name in the namespace.
  static const json::Table t =
      json::Table::Of<R>("ProfileStatus",
                         {
                             {"browser_type", &R::BrowserType, json::Required, {.name = "BrowserType"}},
                             {"core_version", &R::CoreVersion, json::Required, {.name = "CoreVersion"}},
                             {"download_progress", &R::DownloadProgress, json::Optional, {.name = "DownloadProgress"}},
                             {"folder_id", &R::FolderId, json::Required, {.name = "FolderId"}},
                             {"in_use_by", &R::InUseBy, json::Required, {.name = "InUseBy"}},
                             {"is_quick", &R::IsQuick, json::Required, {.name = "IsQuick"}},
                             {"last_launched_at", &R::LastLaunchedAt, json::Optional, {.name = "LastLaunchedAt"}},
                             {"last_launched_by", &R::LastLaunchedBy, json::Required, {.name = "LastLaunchedBy"}},
                             {"last_launched_on", &R::LastLaunchedOn, json::Required, {.name = "LastLaunchedOn"}},
                             {"message", &R::Message, json::Required, {.name = "Message"}},
                             {"name", &R::Name, json::Required, {.name = "Name"}},
                             {"port", &R::Port, json::Optional, {.name = "Port"}},
                             {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                             {"script_data", &R::ScriptData, json::Optional, {.name = "ScriptData"}},
                             {"status", &R::Status, json::Required, {.name = "Status"}},
                             {"timestamp", &R::Timestamp, json::Required, {.name = "Timestamp"}},
                             {"workspace_id", &R::WorkspaceId, json::Required, {.name = "WorkspaceId"}},
                         },
                         kPlain);
  return t;
}

// Three separate counts, each Required. A group with no profiles therefore has to be stated as
// zero and not dropped: with two cloud profiles and nothing else, the record carries cloud 2,
// local 0 and quick 0. No total is stored, so a reader who wants one adds the three up.
const json::Table& ProfileCounter::JsonTable() {
  using R = ProfileCounter;
  static const json::Table t = json::Table::Of<R>("ProfileCounter",
                                                  {
                                                      {"cloud", &R::Cloud, json::Required, {.name = "Cloud"}},
                                                      {"local", &R::Local, json::Required, {.name = "Local"}},
                                                      {"quick", &R::Quick, json::Required, {.name = "Quick"}},
                                                  },
                                                  kPlain);
  return t;
}

// Joins a counter with the states it accompanies. Both rows are Required, so an empty result still
// carries both keys. The table does not tie the two together: nothing here compares the counts
// with the number of states, and that agreement is up to whoever fills the record.
const json::Table& ProfileStatuses::JsonTable() {
  using R = ProfileStatuses;
  static const json::Table t =
      json::Table::Of<R>("ProfileStatuses",
                         {
                             {"active_counter", &R::ActiveCounter, json::Required, {.name = "ActiveCounter"}},
                             {"states", &R::States, json::Required, {.name = "States"}},
                         },
                         kPlain);
  return t;
}

// The body naming the profiles to remove. Its companion RemoveBrowserProfilesParams, further down,
// holds the strict-mode setting, so the two tables describe different inputs and neither repeats
// the other's keys.
const json::Table& RemoveBrowserProfilesRequest::JsonTable() {
  using R = RemoveBrowserProfilesRequest;
  // The default for permanently is given as the text "false", not as a bool, because .def sits in
  // the same options struct whatever type the member has. Designated initializers must follow the
  // order in which the struct declares its fields, so .name has to stay ahead of .def.
  static const json::Table t =
      json::Table::Of<R>("RemoveBrowserProfilesRequest",
                         {
                             {"ids", &R::Ids, json::Required, {.name = "Ids"}},
                             {"permanently", &R::Permanently, json::Optional, {.name = "Permanently", .def = "false"}},
                         },
                         kPlain);
  return t;
}

// The path is the one Required row. Process id and port are Optional, so a profile that has
// neither can still be described, and code reading this record should test for them before use.
const json::Table& ProfileInfo::JsonTable() {
  using R = ProfileInfo;
  static const json::Table t = json::Table::Of<R>("ProfileInfo",
                                                  {
                                                      {"path", &R::Path, json::Required, {.name = "Path"}},
                                                      {"pid", &R::Pid, json::Optional, {.name = "Pid"}},
                                                      {"port", &R::Port, json::Optional, {.name = "Port"}},
                                                  },
                                                  kPlain);
  return t;
}

// The key is plain mode here, while QuickProfile and StartBrowserProfileParams call theirs
// window_mode. The spellings are part of the JSON contract, so they cannot be unified in this
// table without breaking whoever sends the existing key.
const json::Table& ChangeProfileWindowModeRequest::JsonTable() {
  using R = ChangeProfileWindowModeRequest;
  static const json::Table t =
      json::Table::Of<R>("ChangeProfileWindowModeRequest",
                         {
                             {"mode", &R::Mode, json::Required, {.name = "Mode"}},
                             {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                         },
                         kPlain);
  return t;
}

// convert_to_local is a Required flag, unlike Optional flags such as is_headless or encrypt
// elsewhere in these tables. The direction of the conversion must thus be stated both ways: true
// for local, and an explicit false otherwise.
const json::Table& ProfileConvertRequest::JsonTable() {
  using R = ProfileConvertRequest;
  static const json::Table t =
      json::Table::Of<R>("ProfileConvertRequest",
                         {
                             {"convert_to_local", &R::ConvertToLocal, json::Required, {.name = "ConvertToLocal"}},
                             {"workspace_id", &R::WorkspaceId, json::Required, {.name = "WorkspaceId"}},
                         },
                         kPlain);
  return t;
}

// Both members are Required. The table sets no format for the version text, so any ordering or
// comparison of versions belongs to the code that reads it.
const json::Table& VersionResponseData::JsonTable() {
  using R = VersionResponseData;
  static const json::Table t = json::Table::Of<R>("VersionResponseData",
                                                  {
                                                      {"env", &R::Env, json::Required, {.name = "Env"}},
                                                      {"version", &R::Version, json::Required, {.name = "Version"}},
                                                  },
                                                  kPlain);
  return t;
}

// A record with a single member, kept as an object so that the value travels under a key and
// further keys can be added later without changing the shape of the JSON.
const json::Table& MachineIDResponseData::JsonTable() {
  using R = MachineIDResponseData;
  static const json::Table t =
      json::Table::Of<R>("MachineIDResponseData",
                         {
                             {"machine_id", &R::MachineId, json::Required, {.name = "MachineId"}},
                         },
                         kPlain);
  return t;
}

// All seven rows are Required, so a result with an address but no location does not fit this
// record. The table carries no ranges or units for the coordinates and accuracy; it binds keys to
// members and leaves the values to the code that fills them.
const json::Table& ValidateProxyData::JsonTable() {
  using R = ValidateProxyData;
  static const json::Table t =
      json::Table::Of<R>("ValidateProxyData",
                         {
                             {"accuracy", &R::Accuracy, json::Required, {.name = "Accuracy"}},
                             {"altitude", &R::Altitude, json::Required, {.name = "Altitude"}},
                             {"country_code", &R::CountryCode, json::Required, {.name = "CountryCode"}},
                             {"ip", &R::Ip, json::Required, {.name = "Ip"}},
                             {"latitude", &R::Latitude, json::Required, {.name = "Latitude"}},
                             {"longitude", &R::Longitude, json::Required, {.name = "Longitude"}},
                             {"timezone", &R::Timezone, json::Required, {.name = "Timezone"}},
                         },
                         kPlain);
  return t;
}

// A name and value pair as an object with two fixed keys, not as a JSON map keyed by name. In a
// list of such objects the order is kept and the same name can occur twice, so a consumer that
// needs unique names has to check for that itself.
const json::Table& ScriptParameter::JsonTable() {
  using R = ScriptParameter;
  static const json::Table t = json::Table::Of<R>("ScriptParameter",
                                                  {
                                                      {"name", &R::Name, json::Required, {.name = "Name"}},
                                                      {"value", &R::Value, json::Required, {.name = "Value"}},
                                                  },
                                                  kPlain);
  return t;
}

// Describes a whole profile in one request, with no profile_id row, since QuickProfileData is the
// record that carries an id. Just browser_type, os_type and parameters are Required; cookies,
// proxy, script and window settings can be left out. The script rows bear a script_ prefix that
// ScriptRunnerRequest partly drops: script_object_id here matches object_id there.
const json::Table& QuickProfile::JsonTable() {
  using R = QuickProfile;
  // browser_type is Required and has a default too, so its entry in the table holds both facts and
  // an edit should keep them together. ExtensionFromURLRequest gives the same default text, and
  // the two strings are written out separately, so a change to one must be repeated in the other.
  // The rows are not in strict key order, as vellum_cookies follows window_mode; do not build on
  // sorted keys when adding code that walks the table.
  static const json::Table t = json::Table::Of<R>(
      "QuickProfile",
      {
          {"advanced_cookies", &R::AdvancedCookies, json::Optional, {.name = "AdvancedCookies"}},
          {"automation", &R::Automation, json::Optional, {.name = "Automation"}},
          {"browser_type", &R::BrowserType, json::Required, {.name = "BrowserType", .def = "verdin"}},
          {"cookies", &R::Cookies, json::Optional, {.name = "Cookies"}},
          {"core_minor_version", &R::CoreMinorVersion, json::Optional, {.name = "CoreMinorVersion"}},
          {"core_version", &R::CoreVersion, json::Optional, {.name = "CoreVersion"}},
          {"is_headless", &R::IsHeadless, json::Optional, {.name = "IsHeadless"}},
          {"name", &R::Name, json::Optional, {.name = "Name"}},
          {"os_type", &R::OsType, json::Required, {.name = "OsType"}},
          {"parameters", &R::Parameters, json::Required, {.name = "Parameters"}},
          {"proxy", &R::Proxy, json::Optional, {.name = "Proxy"}},
          {"script_file", &R::ScriptFile, json::Optional, {.name = "ScriptFile"}},
          {"script_is_builtin", &R::ScriptIsBuiltin, json::Optional, {.name = "ScriptIsBuiltin"}},
          {"script_object_id", &R::ScriptObjectId, json::Optional, {.name = "ScriptObjectId"}},
          {"script_params", &R::ScriptParams, json::Optional, {.name = "ScriptParams"}},
          {"window_mode", &R::WindowMode, json::Optional, {.name = "WindowMode"}},
          {"vellum_cookies", &R::VellumCookies, json::Optional, {.name = "VellumCookies"}},
      },
      kPlain);
  return t;
}

// Carries the profile id alone. Several other records have this same single row, but a member
// pointer belongs to one class, so each needs a table of its own even where the JSON looks
// identical.
const json::Table& QuickProfileData::JsonTable() {
  using R = QuickProfileData;
  static const json::Table t =
      json::Table::Of<R>("QuickProfileData",
                         {
                             {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                         },
                         kPlain);
  return t;
}

// The same two keys as ProfileStatuses, so both produce the same outer JSON shape. They remain
// distinct C++ types, and a key added to one does not appear in the other; change both if clients
// are to treat the replies alike.
const json::Table& QuickProfileStatuses::JsonTable() {
  using R = QuickProfileStatuses;
  static const json::Table t =
      json::Table::Of<R>("QuickProfileStatuses",
                         {
                             {"active_counter", &R::ActiveCounter, json::Required, {.name = "ActiveCounter"}},
                             {"states", &R::States, json::Required, {.name = "States"}},
                         },
                         kPlain);
  return t;
}

// One element of a conversion request, naming a profile by id. The direction is implied by the
// record itself, so there is no flag like the convert_to_local of ProfileConvertRequest.
const json::Table& QuickToLocal::JsonTable() {
  using R = QuickToLocal;
  static const json::Table t =
      json::Table::Of<R>("QuickToLocal",
                         {
                             {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                         },
                         kPlain);
  return t;
}

// Wraps the list in an object under data, so the top level of the JSON is an object and not a bare
// array. The key is Required, which means an empty list is written as an empty data value and not
// by leaving the key out.
const json::Table& QuickToLocalArray::JsonTable() {
  using R = QuickToLocalArray;
  static const json::Table t = json::Table::Of<R>("QuickToLocalArray",
                                                  {
                                                      {"data", &R::Data, json::Required, {.name = "Data"}},
                                                  },
                                                  kPlain);
  return t;
}

// Groups versions under one browser type. The type and its versions are Required, while is_latest
// and latest_version are Optional, so a reader must allow for a core whose newest version is not
// stated and should not take a missing is_latest as false without deciding so on purpose.
const json::Table& BrowserCoreData::JsonTable() {
  using R = BrowserCoreData;
  static const json::Table t =
      json::Table::Of<R>("BrowserCoreData",
                         {
                             {"is_latest", &R::IsLatest, json::Optional, {.name = "IsLatest"}},
                             {"latest_version", &R::LatestVersion, json::Optional, {.name = "LatestVersion"}},
                             {"type", &R::Type, json::Required, {.name = "Type"}},
                             {"versions", &R::Versions, json::Required, {.name = "Versions"}},
                         },
                         kPlain);
  return t;
}

// Puts the cookies and the profile they are meant for in one body. The switch for advanced cookies
// is Optional and has no .def, unlike permanently in RemoveBrowserProfilesRequest, so this table
// does not say what an absent value means.
const json::Table& CookieImport::JsonTable() {
  using R = CookieImport;
  static const json::Table t = json::Table::Of<R>(
      "CookieImport",
      {
          {"cookies", &R::Cookies, json::Required, {.name = "Cookies"}},
          {"import_advanced_cookies", &R::ImportAdvancedCookies, json::Optional, {.name = "ImportAdvancedCookies"}},
          {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
      },
      kPlain);
  return t;
}

// The request half of a cookie export: it names the profile, and CookieExport below is shaped to
// carry the cookies back.
const json::Table& CookieExportRequest::JsonTable() {
  using R = CookieExportRequest;
  static const json::Table t =
      json::Table::Of<R>("CookieExportRequest",
                         {
                             {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                         },
                         kPlain);
  return t;
}

// Repeats profile_id next to the cookies, so an export can be matched to its profile without the
// request at hand. The keys cookies and profile_id are the two that CookieImport marks Required,
// so an export holds what an import needs; timestamp has no counterpart there.
const json::Table& CookieExport::JsonTable() {
  using R = CookieExport;
  static const json::Table t =
      json::Table::Of<R>("CookieExport",
                         {
                             {"cookies", &R::Cookies, json::Required, {.name = "Cookies"}},
                             {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                             {"timestamp", &R::Timestamp, json::Required, {.name = "Timestamp"}},
                         },
                         kPlain);
  return t;
}

// Both rows are Required, so the choice between local and not local has to be spelled out with the
// path. No profile id is asked for; ProfileImportStatus has a new_profile_id row for reporting
// one.
const json::Table& ImportProfileRequest::JsonTable() {
  using R = ImportProfileRequest;
  static const json::Table t =
      json::Table::Of<R>("ImportProfileRequest",
                         {
                             {"import_path", &R::ImportPath, json::Required, {.name = "ImportPath"}},
                             {"is_local", &R::IsLocal, json::Required, {.name = "IsLocal"}},
                         },
                         kPlain);
  return t;
}

// One export, identified by export_id and tied to its source through profile_id. All rows are
// Required, so export_path and message must have a value at whatever stage the status is reported,
// even if that value is empty.
const json::Table& ProfileExportStatus::JsonTable() {
  using R = ProfileExportStatus;
  static const json::Table t =
      json::Table::Of<R>("ProfileExportStatus",
                         {
                             {"export_id", &R::ExportId, json::Required, {.name = "ExportId"}},
                             {"export_path", &R::ExportPath, json::Required, {.name = "ExportPath"}},
                             {"message", &R::Message, json::Required, {.name = "Message"}},
                             {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                             {"status", &R::Status, json::Required, {.name = "Status"}},
                             {"timestamp", &R::Timestamp, json::Required, {.name = "Timestamp"}},
                         },
                         kPlain);
  return t;
}

// Holds the export entries under a single Required key. Having an object around the list leaves
// room for keys such as a counter without breaking readers of statuses.
const json::Table& ProfileExportStatuses::JsonTable() {
  using R = ProfileExportStatuses;
  static const json::Table t = json::Table::Of<R>("ProfileExportStatuses",
                                                  {
                                                      {"statuses", &R::Statuses, json::Required, {.name = "Statuses"}},
                                                  },
                                                  kPlain);
  return t;
}

// Has two ids: import_id for this import and export_id, which matches the key in
// ProfileExportStatus. The extracted_path and new_profile_id rows are Optional, so a status can be
// reported without them, and a reader must not assume that a new profile id is there just because
// an entry exists.
const json::Table& ProfileImportStatus::JsonTable() {
  using R = ProfileImportStatus;
  static const json::Table t =
      json::Table::Of<R>("ProfileImportStatus",
                         {
                             {"export_id", &R::ExportId, json::Required, {.name = "ExportId"}},
                             {"extracted_path", &R::ExtractedPath, json::Optional, {.name = "ExtractedPath"}},
                             {"import_id", &R::ImportId, json::Required, {.name = "ImportId"}},
                             {"import_path", &R::ImportPath, json::Required, {.name = "ImportPath"}},
                             {"message", &R::Message, json::Required, {.name = "Message"}},
                             {"new_profile_id", &R::NewProfileId, json::Optional, {.name = "NewProfileId"}},
                             {"status", &R::Status, json::Required, {.name = "Status"}},
                             {"timestamp", &R::Timestamp, json::Required, {.name = "Timestamp"}},
                         },
                         kPlain);
  return t;
}

// Same outer shape as ProfileExportStatuses, with the one key statuses. Since the JSON does not
// say which kind it holds, the reader has to know from the call it made whether the entries are
// imports or exports.
const json::Table& ProfileImportStatuses::JsonTable() {
  using R = ProfileImportStatuses;
  static const json::Table t = json::Table::Of<R>("ProfileImportStatuses",
                                                  {
                                                      {"statuses", &R::Statuses, json::Required, {.name = "Statuses"}},
                                                  },
                                                  kPlain);
  return t;
}

// Refers to an object by object_path and says through storage_type where it belongs. Metadata and
// the encrypt flag are Optional; no default is recorded for encrypt, so code that reads it has to
// handle the absent case.
const json::Table& FileData::JsonTable() {
  using R = FileData;
  static const json::Table t =
      json::Table::Of<R>("FileData",
                         {
                             {"encrypt", &R::Encrypt, json::Optional, {.name = "Encrypt"}},
                             {"object_meta", &R::ObjectMeta, json::Optional, {.name = "ObjectMeta"}},
                             {"object_path", &R::ObjectPath, json::Required, {.name = "ObjectPath"}},
                             {"object_type_id", &R::ObjectTypeId, json::Required, {.name = "ObjectTypeId"}},
                             {"storage_type", &R::StorageType, json::Required, {.name = "StorageType"}},
                         },
                         kPlain);
  return t;
}

// Unlike FileData, this request carries the content itself in object_body, which is why name and
// extension are separate Required rows: there is no path to take them from. It has no storage_type
// row either.
const json::Table& CreateAndUploadObjRequest::JsonTable() {
  using R = CreateAndUploadObjRequest;
  static const json::Table t =
      json::Table::Of<R>("CreateAndUploadObjRequest",
                         {
                             {"encrypt", &R::Encrypt, json::Optional, {.name = "Encrypt"}},
                             {"object_body", &R::ObjectBody, json::Required, {.name = "ObjectBody"}},
                             {"object_extension", &R::ObjectExtension, json::Required, {.name = "ObjectExtension"}},
                             {"object_meta", &R::ObjectMeta, json::Optional, {.name = "ObjectMeta"}},
                             {"object_name", &R::ObjectName, json::Required, {.name = "ObjectName"}},
                             {"object_type_id", &R::ObjectTypeId, json::Required, {.name = "ObjectTypeId"}},
                         },
                         kPlain);
  return t;
}

// Needs the path as well as the id, whereas the opposite conversion below gets by with the id
// alone. Keep that difference in mind before folding the two requests into one type.
const json::Table& ConvertObjectLocalToCloudRequest::JsonTable() {
  using R = ConvertObjectLocalToCloudRequest;
  static const json::Table t =
      json::Table::Of<R>("ConvertObjectLocalToCloudRequest",
                         {
                             {"object_id", &R::ObjectId, json::Required, {.name = "ObjectId"}},
                             {"object_path", &R::ObjectPath, json::Required, {.name = "ObjectPath"}},
                         },
                         kPlain);
  return t;
}

// The object id is the whole input; where the local copy ends up is not something a caller can
// state through this record.
const json::Table& ConvertObjectCloudToLocalRequest::JsonTable() {
  using R = ConvertObjectCloudToLocalRequest;
  static const json::Table t = json::Table::Of<R>("ConvertObjectCloudToLocalRequest",
                                                  {
                                                      {"object_id", &R::ObjectId, json::Required, {.name = "ObjectId"}},
                                                  },
                                                  kPlain);
  return t;
}

// The key is meta_id, not the object_id used by the conversion requests, so the two should not be
// swapped when passing ids between calls.
const json::Table& UploadData::JsonTable() {
  using R = UploadData;
  static const json::Table t = json::Table::Of<R>("UploadData",
                                                  {
                                                      {"meta_id", &R::MetaId, json::Required, {.name = "MetaId"}},
                                                  },
                                                  kPlain);
  return t;
}

// The content is Required, with name and size as Optional extras. A reader that needs the length
// should take it from the content when object_size is absent.
const json::Table& OpenObject::JsonTable() {
  using R = OpenObject;
  static const json::Table t =
      json::Table::Of<R>("OpenObject",
                         {
                             {"file_content", &R::FileContent, json::Required, {.name = "FileContent"}},
                             {"object_name", &R::ObjectName, json::Optional, {.name = "ObjectName"}},
                             {"object_size", &R::ObjectSize, json::Optional, {.name = "ObjectSize"}},
                         },
                         kPlain);
  return t;
}

// All three rows are Required, and browser_type also has a default, written with the same text as
// in QuickProfile. The url row is bound like any other member: the table puts no limit on scheme
// or host, so such checks have to happen where the request is handled.
const json::Table& ExtensionFromURLRequest::JsonTable() {
  using R = ExtensionFromURLRequest;
  static const json::Table t = json::Table::Of<R>(
      "ExtensionFromURLRequest",
      {
          {"browser_type", &R::BrowserType, json::Required, {.name = "BrowserType", .def = "verdin"}},
          {"storage_type", &R::StorageType, json::Required, {.name = "StorageType"}},
          {"url", &R::Url, json::Required, {.name = "Url"}},
      },
      kPlain);
  return t;
}

// Pairs a profile with its own headless choice, so profiles in one list can differ. The flag is
// Optional and may be left out for a given profile.
const json::Table& ScriptProfile::JsonTable() {
  using R = ScriptProfile;
  static const json::Table t =
      json::Table::Of<R>("ScriptProfile",
                         {
                             {"is_headless", &R::IsHeadless, json::Optional, {.name = "IsHeadless"}},
                             {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                         },
                         kPlain);
  return t;
}

// Runs one script for several profiles: script_file and profile_ids are Required, and the
// parameters sit once at the top level, not per profile. QuickProfile differs here, as it marks
// its script_file Optional because a quick profile need not run a script.
const json::Table& ScriptRunnerRequest::JsonTable() {
  using R = ScriptRunnerRequest;
  static const json::Table t =
      json::Table::Of<R>("ScriptRunnerRequest",
                         {
                             {"is_builtin", &R::IsBuiltin, json::Optional, {.name = "IsBuiltin"}},
                             {"object_id", &R::ObjectId, json::Optional, {.name = "ObjectId"}},
                             {"profile_ids", &R::ProfileIds, json::Required, {.name = "ProfileIds"}},
                             {"script_file", &R::ScriptFile, json::Required, {.name = "ScriptFile"}},
                             {"script_params", &R::ScriptParams, json::Optional, {.name = "ScriptParams"}},
                         },
                         kPlain);
  return t;
}

// The outcome for a single profile, so a run over three profiles takes three of these to describe
// in full. Status is Required and message Optional, so success or failure has to be read from
// status and not from whether a message is present.
const json::Table& ScriptRunResult::JsonTable() {
  using R = ScriptRunResult;
  static const json::Table t =
      json::Table::Of<R>("ScriptRunResult",
                         {
                             {"message", &R::Message, json::Optional, {.name = "Message"}},
                             {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                             {"status", &R::Status, json::Required, {.name = "Status"}},
                         },
                         kPlain);
  return t;
}

// Stopping is addressed by profile and not by script: the table has no row for a script file or
// object id, so a caller cannot pick out one script through this body.
const json::Table& StopScriptsRequest::JsonTable() {
  using R = StopScriptsRequest;
  static const json::Table t =
      json::Table::Of<R>("StopScriptsRequest",
                         {
                             {"profile_ids", &R::ProfileIds, json::Required, {.name = "ProfileIds"}},
                         },
                         kPlain);
  return t;
}

// Same keys and the same Required and Optional marks as ScriptRunResult, which lets a client read
// both replies with one routine. The name passed to Of still differs, which keeps the two records
// apart on the C++ side.
const json::Table& StopScriptStatus::JsonTable() {
  using R = StopScriptStatus;
  static const json::Table t =
      json::Table::Of<R>("StopScriptStatus",
                         {
                             {"message", &R::Message, json::Optional, {.name = "Message"}},
                             {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                             {"status", &R::Status, json::Required, {.name = "Status"}},
                         },
                         kPlain);
  return t;
}

// One operation applies to the whole list of paths. To use different operations for different
// files, a caller has to send separate requests.
const json::Table& ProfileBookmarksImportRequest::JsonTable() {
  using R = ProfileBookmarksImportRequest;
  static const json::Table t =
      json::Table::Of<R>("ProfileBookmarksImportRequest",
                         {
                             {"operation", &R::Operation, json::Required, {.name = "Operation"}},
                             {"paths", &R::Paths, json::Required, {.name = "Paths"}},
                         },
                         kPlain);
  return t;
}

// Shares the operation key with the import request above but has no paths. It names no source or
// target profile either, so those have to reach the handler by some route other than this body.
const json::Table& BookmarksCopyRequest::JsonTable() {
  using R = BookmarksCopyRequest;
  static const json::Table t =
      json::Table::Of<R>("BookmarksCopyRequest",
                         {
                             {"operation", &R::Operation, json::Required, {.name = "Operation"}},
                         },
                         kPlain);
  return t;
}

// Uses the singular key path, where the import request uses the plural paths. An exported path
// therefore has to be put into a list before it can serve as import input.
const json::Table& BookmarksExportPath::JsonTable() {
  using R = BookmarksExportPath;
  static const json::Table t = json::Table::Of<R>("BookmarksExportPath",
                                                  {
                                                      {"path", &R::Path, json::Required, {.name = "Path"}},
                                                  },
                                                  kPlain);
  return t;
}

// The id is the one row marked Required. Serial name and number are Optional, so code should use
// id as the key for a phone and treat the other two as display details that may be missing.
const json::Table& CloudPhone::JsonTable() {
  using R = CloudPhone;
  static const json::Table t =
      json::Table::Of<R>("CloudPhone",
                         {
                             {"id", &R::Id, json::Required, {.name = "Id"}},
                             {"serial_name", &R::SerialName, json::Optional, {.name = "SerialName"}},
                             {"serial_no", &R::SerialNo, json::Optional, {.name = "SerialNo"}},
                         },
                         kPlain);
  return t;
}

// Both rows are Optional, so the record can hold bare ids, full phone entries, both or neither. A
// reader has to handle all four cases, and the table does not promise that ids and phones list the
// same devices.
const json::Table& CloudPhones::JsonTable() {
  using R = CloudPhones;
  static const json::Table t = json::Table::Of<R>("CloudPhones",
                                                  {
                                                      {"ids", &R::Ids, json::Optional, {.name = "Ids"}},
                                                      {"phones", &R::Phones, json::Optional, {.name = "Phones"}},
                                                  },
                                                  kPlain);
  return t;
}

// The strict form of the list above: ids is Required, so a body without the key does not fit,
// while in CloudPhones the same key may be absent.
const json::Table& CloudPhoneIDs::JsonTable() {
  using R = CloudPhoneIDs;
  static const json::Table t = json::Table::Of<R>("CloudPhoneIDs",
                                                  {
                                                      {"ids", &R::Ids, json::Required, {.name = "Ids"}},
                                                  },
                                                  kPlain);
  return t;
}

// Takes a single id under the singular key, in contrast to the ids list of CloudPhoneIDs. Quitting
// several phones through this record means one request for each.
const json::Table& QuitPhoneID::JsonTable() {
  using R = QuitPhoneID;
  static const json::Table t = json::Table::Of<R>("QuitPhoneID",
                                                  {
                                                      {"id", &R::Id, json::Required, {.name = "Id"}},
                                                  },
                                                  kPlain);
  return t;
}

// First of the Params records, which hold call settings in the way the records above hold bodies.
// They use the same table type, so Required and Optional are expressed identically for both kinds.
const json::Table& BrowserProfileInfoParams::JsonTable() {
  using R = BrowserProfileInfoParams;
  static const json::Table t =
      json::Table::Of<R>("BrowserProfileInfoParams",
                         {
                             {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                         },
                         kPlain);
  return t;
}

// The version is Required because a deletion has to say what it removes; LoadBrowserCoreParams
// marks the same key Optional. browser_type may be left out of either.
const json::Table& DeleteBrowserCoreParams::JsonTable() {
  using R = DeleteBrowserCoreParams;
  // X-Strict-Mode is spelled like an HTTP header name, and its hyphens cannot appear in a C++
  // identifier, so the member is XStrictMode. The key must keep its exact spelling, and deriving
  // it from the member name by the usual lower-case and underscore rule would give x_strict_mode,
  // which is a different key.
  static const json::Table t =
      json::Table::Of<R>("DeleteBrowserCoreParams",
                         {
                             {"browser_type", &R::BrowserType, json::Optional, {.name = "BrowserType"}},
                             {"version", &R::Version, json::Required, {.name = "Version"}},
                             {"X-Strict-Mode", &R::XStrictMode, json::Optional, {.name = "XStrictMode"}},
                         },
                         kPlain);
  return t;
}

// Holds just the strict-mode setting; the cookies and profile id are rows of CookieImport. The row
// is Optional, so a call without it still matches the table.
const json::Table& ImportCookiesParams::JsonTable() {
  using R = ImportCookiesParams;
  static const json::Table t =
      json::Table::Of<R>("ImportCookiesParams",
                         {
                             {"X-Strict-Mode", &R::XStrictMode, json::Optional, {.name = "XStrictMode"}},
                         },
                         kPlain);
  return t;
}

// With all three rows Optional, an empty set of parameters is valid. Code that loads a core
// therefore has to decide for itself what a missing type or version means, as no .def is given for
// either.
const json::Table& LoadBrowserCoreParams::JsonTable() {
  using R = LoadBrowserCoreParams;
  static const json::Table t =
      json::Table::Of<R>("LoadBrowserCoreParams",
                         {
                             {"browser_type", &R::BrowserType, json::Optional, {.name = "BrowserType"}},
                             {"version", &R::Version, json::Optional, {.name = "Version"}},
                             {"X-Strict-Mode", &R::XStrictMode, json::Optional, {.name = "XStrictMode"}},
                         },
                         kPlain);
  return t;
}

// builtin is Optional with no default text, so absent and false are separate cases as far as this
// table goes. The object to download is not named here and has to be supplied in another way.
const json::Table& ObjStoreDownloadParams::JsonTable() {
  using R = ObjStoreDownloadParams;
  static const json::Table t = json::Table::Of<R>("ObjStoreDownloadParams",
                                                  {
                                                      {"builtin", &R::Builtin, json::Optional, {.name = "Builtin"}},
                                                  },
                                                  kPlain);
  return t;
}

// Identical in content to ObjStoreDownloadParams but bound to its own struct, so a setting added
// for downloads does not silently become available when opening an object.
const json::Table& OpenObjectByIDParams::JsonTable() {
  using R = OpenObjectByIDParams;
  static const json::Table t = json::Table::Of<R>("OpenObjectByIDParams",
                                                  {
                                                      {"builtin", &R::Builtin, json::Optional, {.name = "Builtin"}},
                                                  },
                                                  kPlain);
  return t;
}

// Carries strict mode for a removal, while the ids and the permanently flag live in
// RemoveBrowserProfilesRequest. A new removal option has to go into the table that matches how it
// is sent.
const json::Table& RemoveBrowserProfilesParams::JsonTable() {
  using R = RemoveBrowserProfilesParams;
  static const json::Table t =
      json::Table::Of<R>("RemoveBrowserProfilesParams",
                         {
                             {"X-Strict-Mode", &R::XStrictMode, json::Optional, {.name = "XStrictMode"}},
                         },
                         kPlain);
  return t;
}

// Every setting is Optional, so a start call may give none of them. The flag is called
// headless_mode here but is_headless in QuickProfile and ScriptProfile; copying a key from one of
// those would not match this row.
const json::Table& StartBrowserProfileParams::JsonTable() {
  using R = StartBrowserProfileParams;
  static const json::Table t =
      json::Table::Of<R>("StartBrowserProfileParams",
                         {
                             {"automation_type", &R::AutomationType, json::Optional, {.name = "AutomationType"}},
                             {"headless_mode", &R::HeadlessMode, json::Optional, {.name = "HeadlessMode"}},
                             {"window_mode", &R::WindowMode, json::Optional, {.name = "WindowMode"}},
                         },
                         kPlain);
  return t;
}

// An absent type is allowed and has no default in the table, so the meaning of stopping without a
// type is settled by the code that reads it. Take care there, since that choice decides how much
// gets stopped.
const json::Table& StopAllParams::JsonTable() {
  using R = StopAllParams;
  static const json::Table t =
      json::Table::Of<R>("StopAllParams",
                         {
                             {"type", &R::Type, json::Optional, {.name = "Type"}},
                             {"X-Strict-Mode", &R::XStrictMode, json::Optional, {.name = "XStrictMode"}},
                         },
                         kPlain);
  return t;
}

// Covers the strict-mode setting alone; the details found for a proxy are described by
// ValidateProxyData. The same X-Strict-Mode row is written out in six Params tables, so a change
// to its key has to be made in all of them.
const json::Table& ValidateProxyParams::JsonTable() {
  using R = ValidateProxyParams;
  static const json::Table t =
      json::Table::Of<R>("ValidateProxyParams",
                         {
                             {"X-Strict-Mode", &R::XStrictMode, json::Optional, {.name = "XStrictMode"}},
                         },
                         kPlain);
  return t;
}

}  // namespace tessaro::gen::launcherapi

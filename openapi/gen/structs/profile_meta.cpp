/*
 * Gives each metadata record one JsonTable, the static description by which the json layer reads
 * the record from JSON text and writes it back: per member a wire key, a member pointer, Required
 * or Optional, the member's name and sometimes a default text. Tables connect through the member
 * types. ProfileMeta takes in four parts at its own level, and one of them, ProfileMetaUpdate,
 * leads on to the parameters and from there to flags and storage. The Optional twins repeat the
 * same wire keys with none of them required. Entry order matters, since a record's plain keys are
 * written in that order.
 */
#include "openapi/gen/structs/profile_meta.h"

namespace tessaro::gen::structs {

// Both keys must be present or reading fails. With both missing, the error names folder_id,
// because it stands first in the table.
const json::Table& ProfileMetaPAM::JsonTable() {
  using R = ProfileMetaPAM;
  // A function-local static is built once, on the first call; a thread that arrives during the
  // build waits for it. Building on demand also lets initializers of globals in other source files
  // use the table, whatever order they run in. The returned reference stays good until static
  // objects are destroyed at exit.
  static const json::Table t =
      json::Table::Of<R>("ProfileMetaPAM",
                         {
                             {"folder_id", &R::FolderId, json::Required, {.name = "FolderId"}},
                             {"workspace_id", &R::WorkspaceId, json::Required, {.name = "WorkspaceId"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

// Required asks for a key that is there and not null; it does not ask for content. So
// "removed_by":"" is read without complaint, while "removed_by":null fails just as a missing key
// does.
const json::Table& ProfileMetaInternal::JsonTable() {
  using R = ProfileMetaInternal;
  // Required goes with a plain member in the struct and Optional with a std::optional one, so
  // change the two together. Null for an optional key reads as absent: "is_qvo_profile":null is
  // gone after a rewrite, while "is_qvo_profile":false is kept.
  static const json::Table t = json::Table::Of<R>(
      "ProfileMetaInternal",
      {
          {"created_at", &R::CreatedAt, json::Required, {.name = "CreatedAt"}},
          {"created_by", &R::CreatedBy, json::Optional, {.name = "CreatedBy"}},
          {"in_use_by", &R::InUseBy, json::Optional, {.name = "InUseBy"}},
          {"is_qvo_profile", &R::IsQvoProfile, json::Optional, {.name = "IsQvoProfile"}},
          {"is_personal_favorite", &R::IsPersonalFavorite, json::Optional, {.name = "IsPersonalFavorite"}},
          {"is_workspace_favorite", &R::IsWorkspaceFavorite, json::Optional, {.name = "IsWorkspaceFavorite"}},
          {"last_launched_at", &R::LastLaunchedAt, json::Optional, {.name = "LastLaunchedAt"}},
          {"last_launched_by", &R::LastLaunchedBy, json::Optional, {.name = "LastLaunchedBy"}},
          {"last_launched_on", &R::LastLaunchedOn, json::Optional, {.name = "LastLaunchedOn"}},
          {"last_update_at", &R::LastUpdateAt, json::Required, {.name = "LastUpdateAt"}},
          {"last_updated_by", &R::LastUpdatedBy, json::Optional, {.name = "LastUpdatedBy"}},
          {"removed_at", &R::RemovedAt, json::Optional, {.name = "RemovedAt"}},
          {"removed_by", &R::RemovedBy, json::Required, {.name = "RemovedBy"}},
          {"status", &R::Status, json::Required, {.name = "Status"}},
      },
      {.mergeRepeated = true});
  return t;
}

// The minor version is optional so that 0 and "not given" stay apart: 0 is written out, a missing
// one stays missing. The core version has no such state, and an unset record writes it as 0.
const json::Table& ProfileMetaCore::JsonTable() {
  using R = ProfileMetaCore;
  // The .def text does not stand in for a missing key. {"core_version":132,"os_type":"linux"}
  // fails with "key 'browser_type' is required" instead of reading as "verdin", and an unset
  // record writes "browser_type":"". Code that wants the default has to set it itself.
  static const json::Table t = json::Table::Of<R>(
      "ProfileMetaCore",
      {
          {"browser_type", &R::BrowserType, json::Required, {.name = "BrowserType", .def = "verdin"}},
          {"core_minor_version", &R::CoreMinorVersion, json::Optional, {.name = "CoreMinorVersion"}},
          {"core_version", &R::CoreVersion, json::Required, {.name = "CoreVersion"}},
          {"os_type", &R::OsType, json::Required, {.name = "OsType"}},
      },
      {.mergeRepeated = true});
  return t;
}

// Missing switches are reported one at a time, in table order: {} names audio_masking, and an
// object that lacks only the last entry names webrtc_masking. Moving an entry therefore changes
// both the written text and which error comes first.
const json::Table& ProfileMetaFlags::JsonTable() {
  using R = ProfileMetaFlags;
  // The words themselves are not checked against a list on reading: "proxy_masking":"sometimes" is
  // accepted and written back unchanged. Code that acts on a switch must be ready for a word it
  // does not know.
  static const json::Table t = json::Table::Of<R>(
      "ProfileMetaFlags",
      {
          {"audio_masking", &R::AudioMasking, json::Required, {.name = "AudioMasking", .def = "natural"}},
          {"canvas_noise", &R::CanvasNoise, json::Optional, {.name = "CanvasNoise", .def = "mask"}},
          {"fonts_masking", &R::FontsMasking, json::Required, {.name = "FontsMasking", .def = "mask"}},
          {"geolocation_masking",
           &R::GeolocationMasking,
           json::Required,
           {.name = "GeolocationMasking", .def = "mask"}},
          {"geolocation_popup", &R::GeolocationPopup, json::Required, {.name = "GeolocationPopup", .def = "prompt"}},
          {"graphics_masking", &R::GraphicsMasking, json::Required, {.name = "GraphicsMasking", .def = "mask"}},
          {"graphics_noise", &R::GraphicsNoise, json::Required, {.name = "GraphicsNoise", .def = "natural"}},
          {"localization_masking",
           &R::LocalizationMasking,
           json::Required,
           {.name = "LocalizationMasking", .def = "mask"}},
          {"media_devices_masking",
           &R::MediaDevicesMasking,
           json::Required,
           {.name = "MediaDevicesMasking", .def = "mask"}},
          {"navigator_masking", &R::NavigatorMasking, json::Required, {.name = "NavigatorMasking", .def = "mask"}},
          {"ports_masking", &R::PortsMasking, json::Required, {.name = "PortsMasking", .def = "natural"}},
          {"proxy_masking", &R::ProxyMasking, json::Required, {.name = "ProxyMasking", .def = "disabled"}},
          {"quic_mode", &R::QuicMode, json::Optional, {.name = "QuicMode", .def = "disabled"}},
          {"screen_masking", &R::ScreenMasking, json::Required, {.name = "ScreenMasking", .def = "mask"}},
          {"startup_behavior", &R::StartupBehavior, json::Optional, {.name = "StartupBehavior", .def = "recover"}},
          {"timezone_masking", &R::TimezoneMasking, json::Required, {.name = "TimezoneMasking", .def = "mask"}},
          {"webrtc_masking", &R::WebrtcMasking, json::Required, {.name = "WebrtcMasking", .def = "mask"}},
      },
      {.mergeRepeated = true});
  return t;
}

// Lets a sender name just the switches it cares about. {"webrtc_masking":"natural"} is complete
// here, whereas the ProfileMetaFlags table would stop at the missing audio_masking.
const json::Table& ProfileMetaFlagsOptional::JsonTable() {
  using R = ProfileMetaFlagsOptional;
  // Keys and default texts match those of ProfileMetaFlags entry by entry. A switch added to one
  // table alone would be dropped as an unknown key when read through the other. Defaults are not
  // filled in here either: {} is written back as {}, so an absent switch can still be told from
  // one set to its default.
  static const json::Table t = json::Table::Of<R>(
      "ProfileMetaFlagsOptional",
      {
          {"audio_masking", &R::AudioMasking, json::Optional, {.name = "AudioMasking", .def = "natural"}},
          {"canvas_noise", &R::CanvasNoise, json::Optional, {.name = "CanvasNoise", .def = "mask"}},
          {"fonts_masking", &R::FontsMasking, json::Optional, {.name = "FontsMasking", .def = "mask"}},
          {"geolocation_masking",
           &R::GeolocationMasking,
           json::Optional,
           {.name = "GeolocationMasking", .def = "mask"}},
          {"geolocation_popup", &R::GeolocationPopup, json::Optional, {.name = "GeolocationPopup", .def = "prompt"}},
          {"graphics_masking", &R::GraphicsMasking, json::Optional, {.name = "GraphicsMasking", .def = "mask"}},
          {"graphics_noise", &R::GraphicsNoise, json::Optional, {.name = "GraphicsNoise", .def = "natural"}},
          {"localization_masking",
           &R::LocalizationMasking,
           json::Optional,
           {.name = "LocalizationMasking", .def = "mask"}},
          {"media_devices_masking",
           &R::MediaDevicesMasking,
           json::Optional,
           {.name = "MediaDevicesMasking", .def = "mask"}},
          {"navigator_masking", &R::NavigatorMasking, json::Optional, {.name = "NavigatorMasking", .def = "mask"}},
          {"ports_masking", &R::PortsMasking, json::Optional, {.name = "PortsMasking", .def = "natural"}},
          {"proxy_masking", &R::ProxyMasking, json::Optional, {.name = "ProxyMasking", .def = "disabled"}},
          {"quic_mode", &R::QuicMode, json::Optional, {.name = "QuicMode", .def = "disabled"}},
          {"screen_masking", &R::ScreenMasking, json::Optional, {.name = "ScreenMasking", .def = "mask"}},
          {"startup_behavior", &R::StartupBehavior, json::Optional, {.name = "StartupBehavior", .def = "recover"}},
          {"timezone_masking", &R::TimezoneMasking, json::Optional, {.name = "TimezoneMasking", .def = "mask"}},
          {"webrtc_masking", &R::WebrtcMasking, json::Optional, {.name = "WebrtcMasking", .def = "mask"}},
      },
      {.mergeRepeated = true});
  return t;
}

// The sender has to state is_local: {} is an error, while {"is_local":false} is complete, since
// false counts as a given value.
const json::Table& Storage::JsonTable() {
  using R = Storage;
  // A Storage made in code and left alone writes "is_local":false, which comes from the member's
  // initializer and not from the .def text.
  static const json::Table t = json::Table::Of<R>(
      "Storage",
      {
          {"is_local", &R::IsLocal, json::Required, {.name = "IsLocal", .def = "true"}},
          {"save_service_worker", &R::SaveServiceWorker, json::Optional, {.name = "SaveServiceWorker", .def = "true"}},
      },
      {.mergeRepeated = true});
  return t;
}

// Here is_local may be left out, and that differs from false: {"save_service_worker":false} comes
// back without any is_local key.
const json::Table& StorageOptional::JsonTable() {
  using R = StorageOptional;
  static const json::Table t = json::Table::Of<R>(
      "StorageOptional",
      {
          {"is_local", &R::IsLocal, json::Optional, {.name = "IsLocal", .def = "false"}},
          {"save_service_worker", &R::SaveServiceWorker, json::Optional, {.name = "SaveServiceWorker", .def = "true"}},
      },
      {.mergeRepeated = true});
  return t;
}

// fingerprint, flags and storage must all be present, but how much each must hold is up to its own
// table: "fingerprint":{} is enough, while "flags":{} fails on its first required switch.
const json::Table& ProfileMetaUpdateParams::JsonTable() {
  using R = ProfileMetaUpdateParams;
  // Errors inside a nested record come before those of the record around it:
  // {"fingerprint":{},"flags":{}} names audio_masking although storage is missing too. A nested
  // record that is absent is not looked into, so {} names fingerprint.
  static const json::Table t =
      json::Table::Of<R>("ProfileMetaUpdateParams",
                         {
                             {"custom_dns", &R::CustomDns, json::Optional, {.name = "CustomDns"}},
                             {"custom_start_urls", &R::CustomStartUrls, json::Optional, {.name = "CustomStartUrls"}},
                             {"extension_ids", &R::ExtensionIds, json::Optional, {.name = "ExtensionIds"}},
                             {"fingerprint", &R::Fingerprint, json::Required, {.name = "Fingerprint"}},
                             {"flags", &R::Flags, json::Required, {.name = "Flags"}},
                             {"proxy", &R::Proxy, json::Optional, {.name = "Proxy"}},
                             {"storage", &R::Storage, json::Required, {.name = "Storage"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

// Marking the entries Optional would not be enough for sparse input. The flags and storage members
// also have the Optional twins as their types, which is why "flags":{"proxy_masking":"custom"} can
// stand alone. The fingerprint and proxy members keep the types used in the full parameters.
const json::Table& ProfileMetaUpdateParamsOptional::JsonTable() {
  using R = ProfileMetaUpdateParamsOptional;
  // An empty list is a value of its own: "custom_start_urls":[] is written back as [], not dropped
  // like an absent key.
  static const json::Table t =
      json::Table::Of<R>("ProfileMetaUpdateParamsOptional",
                         {
                             {"custom_dns", &R::CustomDns, json::Optional, {.name = "CustomDns"}},
                             {"custom_start_urls", &R::CustomStartUrls, json::Optional, {.name = "CustomStartUrls"}},
                             {"extension_ids", &R::ExtensionIds, json::Optional, {.name = "ExtensionIds"}},
                             {"fingerprint", &R::Fingerprint, json::Optional, {.name = "Fingerprint"}},
                             {"flags", &R::Flags, json::Optional, {.name = "Flags"}},
                             {"proxy", &R::Proxy, json::Optional, {.name = "Proxy"}},
                             {"storage", &R::Storage, json::Optional, {.name = "Storage"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

// Only these two keys get through. Other parameter keys, such as proxy or storage, are unknown to
// this table and are dropped on reading without an error, so the caller gets no sign that they
// were ignored.
const json::Table& PartialProfileMetaUpdateParams::JsonTable() {
  using R = PartialProfileMetaUpdateParams;
  static const json::Table t =
      json::Table::Of<R>("PartialProfileMetaUpdateParams",
                         {
                             {"fingerprint", &R::Fingerprint, json::Optional, {.name = "Fingerprint"}},
                             {"flags", &R::Flags, json::Optional, {.name = "Flags"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

// An empty name is accepted, a missing one is not. When parameters is missing, the error names
// that key and not one of the keys inside it.
const json::Table& ProfileMetaUpdate::JsonTable() {
  using R = ProfileMetaUpdate;
  // With mergeRepeated, a key met twice reads into the same object. If the first "parameters"
  // holds fingerprint and storage and the second holds flags, the result is one complete set. This
  // works only because the required keys are not yet checked at the first object's closing brace.
  static const json::Table t =
      json::Table::Of<R>("ProfileMetaUpdate",
                         {
                             {"name", &R::Name, json::Required, {.name = "Name"}},
                             {"notes", &R::Notes, json::Optional, {.name = "Notes"}},
                             {"parameters", &R::Parameters, json::Required, {.name = "Parameters"}},
                             {"tags", &R::Tags, json::Optional, {.name = "Tags"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

// The four parts are members in C++ but have no keys of their own in the JSON: folder_id, status,
// os_type and name all stand beside id. Their required keys are thus required of the whole
// profile, and a missing folder_id fails the read.
const json::Table& ProfileMeta::JsonTable() {
  using R = ProfileMeta;
  // Two own keys plus 2, 14, 4 and 4 from the parts make 26 on one level, so a key added to a part
  // must not clash with a key of another. The parts are written in the reverse of the order listed
  // here: update, core, internal, then workspace. Moving an Inline line would change the written
  // text.
  static const json::Table t =
      json::Table::Of<R>("ProfileMeta",
                         {
                             {"id", &R::Id, json::Required, {.name = "Id"}},
                             {"is_auto_update", &R::IsAutoUpdate, json::Optional, {.name = "IsAutoUpdate"}},
                             json::Inline(&R::ProfileMetaPAM, {.name = "ProfileMetaPAM"}),
                             json::Inline(&R::ProfileMetaInternal, {.name = "ProfileMetaInternal"}),
                             json::Inline(&R::ProfileMetaCore, {.name = "ProfileMetaCore"}),
                             json::Inline(&R::ProfileMetaUpdate, {.name = "ProfileMetaUpdate"}),
                         },
                         {.mergeRepeated = true});
  return t;
}

}  // namespace tessaro::gen::structs

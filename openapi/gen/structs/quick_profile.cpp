/*
 * Maps the start parameters of quick profiles and the ready profile to JSON, one table for each
 * record. A row ties a key to a member and says whether the key must be present; its position sets
 * where the key is written and which missing key is reported first. Nested records such as the
 * core, flags and proxy bring their own required keys, which apply once the outer key is present.
 * Each table is a function-local static, built once on the first call even if threads race for it,
 * and shared by reference afterwards.
 */
#include "openapi/gen/structs/quick_profile.h"

namespace tessaro::gen::structs {

// The fingerprint may be an empty object, but the flags may not, since ProfileMetaFlags has
// required keys of its own.
const json::Table& QuickProfileMetaParams::JsonTable() {
  using R = QuickProfileMetaParams;
  static const json::Table t =
      json::Table::Of<R>("QuickProfileMetaParams",
                         {
                             {"custom_start_urls", &R::CustomStartUrls, json::Optional, {.name = "CustomStartUrls"}},
                             {"fingerprint", &R::Fingerprint, json::Required, {.name = "Fingerprint"}},
                             {"flags", &R::Flags, json::Required, {.name = "Flags"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

// No key is required here, so {} is read and written back as {}. The flags use the type with
// optional keys, so a single flag is accepted; a proxy, if given, still needs its host.
const json::Table& QuickProfileMetaParamsV3::JsonTable() {
  using R = QuickProfileMetaParamsV3;
  static const json::Table t =
      json::Table::Of<R>("QuickProfileMetaParamsV3",
                         {
                             {"custom_start_urls", &R::CustomStartUrls, json::Optional, {.name = "CustomStartUrls"}},
                             {"fingerprint", &R::Fingerprint, json::Optional, {.name = "Fingerprint"}},
                             {"flags", &R::Flags, json::Optional, {.name = "Flags"}},
                             {"proxy", &R::Proxy, json::Optional, {.name = "Proxy"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

// There is no row for custom_start_urls: input that has the key raises no error, and the URLs are
// dropped on a rewrite.
const json::Table& QuickProfileMetaParamsV4::JsonTable() {
  using R = QuickProfileMetaParamsV4;
  static const json::Table t =
      json::Table::Of<R>("QuickProfileMetaParamsV4",
                         {
                             {"fingerprint", &R::Fingerprint, json::Optional, {.name = "Fingerprint"}},
                             {"flags", &R::Flags, json::Optional, {.name = "Flags"}},
                             {"proxy", &R::Proxy, json::Optional, {.name = "Proxy"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

// The three switches are optional booleans, so absent and false stay apart: false is written,
// absent is left out. AutoUpdateCore is a plain bool that starts as false; its required row keeps
// a missing key from passing as false. {"browser_version":"1"} lacks two keys and reports
// auto_update_core, the earlier row.
const json::Table& ReadyProfileCore::JsonTable() {
  using R = ReadyProfileCore;
  static const json::Table t =
      json::Table::Of<R>("ReadyProfileCore",
                         {
                             {"abort_start_if_proxy_leaks",
                              &R::AbortStartIfProxyLeaks,
                              json::Optional,
                              {.name = "AbortStartIfProxyLeaks"}},
                             {"auto_update_core", &R::AutoUpdateCore, json::Required, {.name = "AutoUpdateCore"}},
                             {"browser", &R::Browser, json::Required, {.name = "Browser"}},
                             {"browser_version", &R::BrowserVersion, json::Required, {.name = "BrowserVersion"}},
                             {"geolocation_fill_based_on_external_ip",
                              &R::GeolocationFillBasedOnExternalIp,
                              json::Optional,
                              {.name = "GeolocationFillBasedOnExternalIp"}},
                             {"proxy", &R::Proxy, json::Optional, {.name = "Proxy"}},
                             {"timezone_fill_based_on_external_ip",
                              &R::TimezoneFillBasedOnExternalIp,
                              json::Optional,
                              {.name = "TimezoneFillBasedOnExternalIp"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

// The two original blobs are byte strings carried as base64, not std::optional members, so absent,
// null and empty input end alike and the key is left out on writing. CustomDns is a std::optional
// string and does keep an empty value.
const json::Table& ReadyProfile::JsonTable() {
  using R = ReadyProfile;
  static const json::Table t = json::Table::Of<R>(
      "ReadyProfile",
      {
          {"browser_extensions", &R::BrowserExtensions, json::Optional, {.name = "BrowserExtensions"}},
          {"core", &R::Core, json::Required, {.name = "Core"}},
          {"custom_dns", &R::CustomDns, json::Optional, {.name = "CustomDns"}},
          {"custom_start_urls", &R::CustomStartUrls, json::Optional, {.name = "CustomStartUrls"}},
          {"fingerprint", &R::Fingerprint, json::Required, {.name = "Fingerprint"}},
          {"flags", &R::Flags, json::Required, {.name = "Flags"}},
          {"folder_id", &R::FolderId, json::Required, {.name = "FolderId"}},
          {"is_local", &R::IsLocal, json::Required, {.name = "IsLocal"}},
          {"name", &R::Name, json::Required, {.name = "Name"}},
          {"original_fingerprint", &R::OriginalFingerprint, json::Optional, {.name = "OriginalFingerprint"}},
          {"original_profile_meta", &R::OriginalProfileMeta, json::Optional, {.name = "OriginalProfileMeta"}},
      },
      {.mergeRepeated = true});
  return t;
}

}  // namespace tessaro::gen::structs

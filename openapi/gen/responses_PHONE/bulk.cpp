/*
 * Describes the JSON form of the bulk import's validation result and of the two application
 * listings. The import records require their keys, apart from a row's error message, while every
 * key of the listing records is optional. Each listing nests three levels: a page holds
 * applications, and an application holds its versions, each level with its own table. The tables
 * are statics built on the first call to their JsonTable. No envelope is instantiated here, and
 * the header declares none extern, so the reply types are instantiated where they are used.
 */
#include "openapi/gen/responses_PHONE/bulk.h"

namespace tessaro::gen::responses_PHONE {

const json::Table& MobileProfilesImportRowResult::JsonTable() {
  using R = MobileProfilesImportRowResult;
  // "status" is bound to a plain string, so a word other than "success" or "error" is read without
  // failing, and callers need a branch for it. An absent "error_message" is an empty optional and
  // does not by itself say that the row succeeded.
  static const json::Table t =
      json::Table::Of<R>("MobileProfilesImportRowResult",
                         {
                             {"error_message", &R::ErrorMessage, json::Optional, {.name = "ErrorMessage"}},
                             {"profile_name", &R::ProfileName, json::Required, {.name = "ProfileName"}},
                             {"row", &R::Row, json::Required, {.name = "Row"}},
                             {"status", &R::Status, json::Required, {.name = "Status"}},
                         });
  return t;
}

const json::Table& ValidateMobileProfilesImportResult::JsonTable() {
  using R = ValidateMobileProfilesImportResult;
  // Nothing ties the numbers together: "total_rows" 5 with "valid_rows" 1, "invalid_rows" 1 and
  // "rows" [] satisfies this table. Code that needs them to agree must compare them itself. An
  // empty "rows" is accepted, but the key must be there.
  static const json::Table t =
      json::Table::Of<R>("ValidateMobileProfilesImportResult",
                         {
                             {"invalid_rows", &R::InvalidRows, json::Required, {.name = "InvalidRows"}},
                             {"rows", &R::Rows, json::Required, {.name = "Rows"}},
                             {"total_rows", &R::TotalRows, json::Required, {.name = "TotalRows"}},
                             {"valid_rows", &R::ValidRows, json::Required, {.name = "ValidRows"}},
                             {"validation_id", &R::ValidationId, json::Required, {.name = "ValidationId"}},
                         });
  return t;
}

const json::Table& InstallableAppVersion::JsonTable() {
  using R = InstallableAppVersion;
  // The numbers are optional, so an "install_status" or "version_code" of 0 stays distinct from
  // one that was not sent.
  static const json::Table t = json::Table::Of<R>(
      "InstallableAppVersion", {
                                   {"id", &R::Id, json::Optional, {.name = "Id"}},
                                   {"install_status", &R::InstallStatus, json::Optional, {.name = "InstallStatus"}},
                                   {"version_code", &R::VersionCode, json::Optional, {.name = "VersionCode"}},
                                   {"version_name", &R::VersionName, json::Optional, {.name = "VersionName"}},
                               });
  return t;
}

const json::Table& InstallableAppsItem::JsonTable() {
  using R = InstallableAppsItem;
  // "install_status" appears here for the application and again in each entry of
  // "app_version_info_list"; the two are read separately, and neither is derived from the other.
  static const json::Table t = json::Table::Of<R>(
      "InstallableAppsItem",
      {
          {"app_icon", &R::AppIcon, json::Optional, {.name = "AppIcon"}},
          {"app_name", &R::AppName, json::Optional, {.name = "AppName"}},
          {"app_version_info_list", &R::AppVersionInfoList, json::Optional, {.name = "AppVersionInfoList"}},
          {"id", &R::Id, json::Optional, {.name = "Id"}},
          {"install_status", &R::InstallStatus, json::Optional, {.name = "InstallStatus"}},
          {"package_name", &R::PackageName, json::Optional, {.name = "PackageName"}},
      });
  return t;
}

const json::Table& InstallableAppsData::JsonTable() {
  using R = InstallableAppsData;
  // With no required key, {} is a valid page. Check Items, Page, PageSize and Total before reading
  // them; an absent "page" is an empty optional, not page 0.
  static const json::Table t =
      json::Table::Of<R>("InstallableAppsData", {
                                                    {"items", &R::Items, json::Optional, {.name = "Items"}},
                                                    {"page", &R::Page, json::Optional, {.name = "Page"}},
                                                    {"page_size", &R::PageSize, json::Optional, {.name = "PageSize"}},
                                                    {"total", &R::Total, json::Optional, {.name = "Total"}},
                                                });
  return t;
}

const json::Table& AppVersion::JsonTable() {
  using R = AppVersion;
  // Has the same keys as InstallableAppVersion except "install_status", which the catalogue's
  // record has no member for.
  static const json::Table t =
      json::Table::Of<R>("AppVersion", {
                                           {"id", &R::Id, json::Optional, {.name = "Id"}},
                                           {"version_code", &R::VersionCode, json::Optional, {.name = "VersionCode"}},
                                           {"version_name", &R::VersionName, json::Optional, {.name = "VersionName"}},
                                       });
  return t;
}

const json::Table& AppShopItem::JsonTable() {
  using R = AppShopItem;
  // The versions are under "app_version_list" here but under "app_version_info_list" in
  // InstallableAppsItem. The spellings differ on the wire, so one table cannot serve both records.
  static const json::Table t = json::Table::Of<R>(
      "AppShopItem", {
                         {"app_icon", &R::AppIcon, json::Optional, {.name = "AppIcon"}},
                         {"app_name", &R::AppName, json::Optional, {.name = "AppName"}},
                         {"app_version_list", &R::AppVersionList, json::Optional, {.name = "AppVersionList"}},
                         {"id", &R::Id, json::Optional, {.name = "Id"}},
                     });
  return t;
}

const json::Table& AppShopListData::JsonTable() {
  using R = AppShopListData;
  // The paging keys equal those of InstallableAppsData, but "items" holds AppShopItem records, so
  // a change to paging has to be made in both tables.
  static const json::Table t =
      json::Table::Of<R>("AppShopListData", {
                                                {"items", &R::Items, json::Optional, {.name = "Items"}},
                                                {"page", &R::Page, json::Optional, {.name = "Page"}},
                                                {"page_size", &R::PageSize, json::Optional, {.name = "PageSize"}},
                                                {"total", &R::Total, json::Optional, {.name = "Total"}},
                                            });
  return t;
}

}  // namespace tessaro::gen::responses_PHONE

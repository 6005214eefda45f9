// Reply records of the bulk import's validation and of the two application
// listings. A row's status is held as sent; the listings require "data".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "openapi/gen/responses_PHONE/envelope.h"
#include "openapi/gen/structs/envelope.h"

namespace tessaro::gen::responses_PHONE {

// "success" and "error" are in use; any text is kept.
using MobileProfilesImportRowResultStatus = std::string;

struct MobileProfilesImportRowResult {
  std::optional<std::string> ErrorMessage{};
  std::string ProfileName{};
  int64_t Row = 0;
  MobileProfilesImportRowResultStatus Status{};

  static const json::Table& JsonTable();
};

// The counts are not compared with each other or with the rows.
struct ValidateMobileProfilesImportResult {
  int64_t InvalidRows = 0;
  json::List<MobileProfilesImportRowResult> Rows{};
  int64_t TotalRows = 0;
  int64_t ValidRows = 0;
  std::string ValidationId{};

  static const json::Table& JsonTable();
};
using ValidateMobileProfilesImportResponse = structs::Envelope<ValidateMobileProfilesImportResult>;

// Installable applications of one phone.
struct InstallableAppVersion {
  std::optional<std::string> Id{};
  std::optional<int64_t> InstallStatus{};
  std::optional<int64_t> VersionCode{};
  std::optional<std::string> VersionName{};

  static const json::Table& JsonTable();
};

struct InstallableAppsItem {
  std::optional<std::string> AppIcon{};
  std::optional<std::string> AppName{};
  std::optional<json::List<InstallableAppVersion>> AppVersionInfoList{};
  std::optional<std::string> Id{};
  std::optional<int64_t> InstallStatus{};
  std::optional<std::string> PackageName{};

  static const json::Table& JsonTable();
};

struct InstallableAppsData {
  std::optional<json::List<InstallableAppsItem>> Items{};
  std::optional<int64_t> Page{};
  std::optional<int64_t> PageSize{};
  std::optional<int64_t> Total{};

  static const json::Table& JsonTable();
};
using GetInstallableAppsResponse = DataReply<InstallableAppsData>;

// The service's application catalogue.
struct AppVersion {
  std::optional<std::string> Id{};
  std::optional<int64_t> VersionCode{};
  std::optional<std::string> VersionName{};

  static const json::Table& JsonTable();
};

struct AppShopItem {
  std::optional<std::string> AppIcon{};
  std::optional<std::string> AppName{};
  std::optional<json::List<AppVersion>> AppVersionList{};
  std::optional<std::string> Id{};

  static const json::Table& JsonTable();
};

struct AppShopListData {
  std::optional<json::List<AppShopItem>> Items{};
  std::optional<int64_t> Page{};
  std::optional<int64_t> PageSize{};
  std::optional<int64_t> Total{};

  static const json::Table& JsonTable();
};
using GetApplicationsResponse = DataReply<AppShopListData>;

}  // namespace tessaro::gen::responses_PHONE

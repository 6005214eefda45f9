// The bodies of the usage statistics events. They are written by the
// general writer (Policy::Plain): keys in field order, every field written
// (empty text as ""), "err_msg" left out when absent, and no required key
// checked.
#pragma once

#include <optional>
#include <string>

#include "common/json/record.h"
#include "openapi/gen/structs/enums.h"

namespace tessaro::gen::statisticsapi {

// An absent ErrMsg means the operation succeeded.
struct BookmarksCopyParams {
  std::string BrowserType{};
  std::optional<std::string> ErrMsg{};
  bool IsSuccess = false;

  static const json::Table& JsonTable();
};

struct BookmarksExportParams {
  std::string BrowserType{};
  std::optional<std::string> ErrMsg{};
  bool IsSuccess = false;

  static const json::Table& JsonTable();
};

struct BookmarksImportParams {
  std::string BrowserType{};
  std::optional<std::string> ErrMsg{};
  bool IsSuccess = false;
  structs::ProfileBookmarksOperation Operation{};
  structs::ObjectStorageType StorageType{};

  static const json::Table& JsonTable();
};

struct CookieExportParams {
  std::string BrowserType{};
  std::optional<std::string> ErrMsg{};
  bool IsLocal = false;
  bool IsSuccess = false;
  std::string OsType{};
  std::string ProfileId{};

  static const json::Table& JsonTable();
};

struct ExtensionImportParams {
  std::string BrowserType{};
  std::optional<std::string> ErrMsg{};
  bool IsSuccess = false;
  std::string Name{};
  structs::ObjectStorageType StorageType{};

  static const json::Table& JsonTable();
};

struct ProfileExportEventRequest {
  bool IsError = false;

  static const json::Table& JsonTable();
};

struct ProfileImportEventRequest {
  bool IsError = false;
  bool IsLocal = false;

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::statisticsapi

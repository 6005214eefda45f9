// The usage statistics service's operations: one descriptor each (method,
// path, parameters, body, reply slot) and the query records of the three
// GET events. Every JSON reply is read into QVXResponse whatever its status.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "openapi/gen/statisticsapi/records.h"
#include "openapi/gen/structs/envelope.h"
#include "openapi/runtime/client.h"

namespace tessaro::gen::statisticsapi {

namespace openapi = ::tessaro::openapi;

// ---- Parameter records ------------------------------------------------------
// Every field is sent; the query goes out with its names in byte order.

struct CookieImportParams {
  std::string ProfileId{};
  std::string OsType{};
  std::string BrowserType{};
  bool IsLocal = false;

  static constexpr auto ParamTable() {
    using R = CookieImportParams;
    return std::tuple{openapi::Query("profile_id", &R::ProfileId), openapi::Query("os_type", &R::OsType),
                      openapi::Query("browser_type", &R::BrowserType), openapi::Query("is_local", &R::IsLocal)};
  }
};

struct StartProfileParams {
  std::string ProfileId{};
  std::string OsType{};
  std::string BrowserType{};
  bool IsLocal = false;

  static constexpr auto ParamTable() {
    using R = StartProfileParams;
    return std::tuple{openapi::Query("profile_id", &R::ProfileId), openapi::Query("os_type", &R::OsType),
                      openapi::Query("browser_type", &R::BrowserType), openapi::Query("is_local", &R::IsLocal)};
  }
};

// Lifetime: how long the profile ran, in milliseconds.
struct StopProfileParams {
  std::string ProfileId{};
  std::string OsType{};
  std::string BrowserType{};
  bool IsLocal = false;
  int64_t Lifetime = 0;

  static constexpr auto ParamTable() {
    using R = StopProfileParams;
    return std::tuple{openapi::Query("profile_id", &R::ProfileId), openapi::Query("os_type", &R::OsType),
                      openapi::Query("browser_type", &R::BrowserType), openapi::Query("is_local", &R::IsLocal),
                      openapi::Query("lifetime", &R::Lifetime)};
  }
};

// ---- Operations -------------------------------------------------------------

namespace ops {

// A POST of one event record.
template <class Record>
struct Event : openapi::Op {
  static constexpr std::string_view kMethod = "POST";
  using Body = Record;
  using Replies = openapi::ReplySlots<openapi::Default<structs::QVXResponse>>;
};

// A GET whose event is its query.
template <class Query>
struct QueryEvent : openapi::Op {
  static constexpr std::string_view kMethod = "GET";
  using Params = Query;
  using Replies = openapi::ReplySlots<openapi::Default<structs::QVXResponse>>;
};

struct BookmarksCopy : Event<BookmarksCopyParams> {
  static constexpr std::string_view kPath = "/bookmarks_copy";
};
struct BookmarksExport : Event<BookmarksExportParams> {
  static constexpr std::string_view kPath = "/bookmarks_export";
};
struct BookmarksImport : Event<BookmarksImportParams> {
  static constexpr std::string_view kPath = "/bookmarks_import";
};
struct CookieExport : Event<CookieExportParams> {
  static constexpr std::string_view kPath = "/cookie_export";
};
struct CookieImport : QueryEvent<CookieImportParams> {
  static constexpr std::string_view kPath = "/cookie_import";
};
struct ExtensionImport : Event<ExtensionImportParams> {
  static constexpr std::string_view kPath = "/extension_import";
};
struct ProfileExportEvent : Event<ProfileExportEventRequest> {
  static constexpr std::string_view kPath = "/profile_export";
};
struct ProfileImportEvent : Event<ProfileImportEventRequest> {
  static constexpr std::string_view kPath = "/profile_import";
};
struct StartProfile : QueryEvent<StartProfileParams> {
  static constexpr std::string_view kPath = "/start_profile";
};
struct StopProfile : QueryEvent<StopProfileParams> {
  static constexpr std::string_view kPath = "/stop_profile";
};

}  // namespace ops
}  // namespace tessaro::gen::statisticsapi

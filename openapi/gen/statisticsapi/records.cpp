/*
 * Ties the fields of each usage event body to their JSON keys, in one table per record type. The
 * JSON writer and reader work from these tables, so a row affects both directions. Rows stand in
 * the order in which the keys appear on the wire, and the client tests compare that text byte for
 * byte. Each table is built on the first call of its JsonTable() and then shared by reference for
 * the rest of the program.
 */
#include "openapi/gen/statisticsapi/records.h"

namespace tessaro::gen::statisticsapi {
namespace {
// Shared by all seven tables, so a change here alters every event body at once. Under this policy
// Required does not make a missing key an error: a cookie export text without is_success, os_type
// and profile_id still reads, leaving them at false and "".
constexpr json::TableOpts kPlain{.policy = json::Policy::Plain};
}  // namespace

// A Required row is written even when its field is empty, an Optional one only when it holds a
// value. With "verdin", no ErrMsg and IsSuccess true this gives
// {"browser_type":"verdin","is_success":true}.
const json::Table& BookmarksCopyParams::JsonTable() {
  using R = BookmarksCopyParams;
  // A function-local static is initialised once even if several threads make the first call
  // together, and the returned reference stays valid after the function ends.
  static const json::Table t =
      json::Table::Of<R>("BookmarksCopyParams",
                         {
                             {"browser_type", &R::BrowserType, json::Required, {.name = "BrowserType"}},
                             {"err_msg", &R::ErrMsg, json::Optional, {.name = "ErrMsg"}},
                             {"is_success", &R::IsSuccess, json::Required, {.name = "IsSuccess"}},
                         },
                         kPlain);
  return t;
}

// Has the same rows as the copy event but needs its own table, because the member pointers belong
// to a different record type.
const json::Table& BookmarksExportParams::JsonTable() {
  using R = BookmarksExportParams;
  static const json::Table t =
      json::Table::Of<R>("BookmarksExportParams",
                         {
                             {"browser_type", &R::BrowserType, json::Required, {.name = "BrowserType"}},
                             {"err_msg", &R::ErrMsg, json::Optional, {.name = "ErrMsg"}},
                             {"is_success", &R::IsSuccess, json::Required, {.name = "IsSuccess"}},
                         },
                         kPlain);
  return t;
}

// Operation and StorageType have types of their own but are written as JSON strings. An unset
// StorageType still appears, as "storage_type":"".
const json::Table& BookmarksImportParams::JsonTable() {
  using R = BookmarksImportParams;
  static const json::Table t =
      json::Table::Of<R>("BookmarksImportParams",
                         {
                             {"browser_type", &R::BrowserType, json::Required, {.name = "BrowserType"}},
                             {"err_msg", &R::ErrMsg, json::Optional, {.name = "ErrMsg"}},
                             {"is_success", &R::IsSuccess, json::Required, {.name = "IsSuccess"}},
                             {"operation", &R::Operation, json::Required, {.name = "Operation"}},
                             {"storage_type", &R::StorageType, json::Required, {.name = "StorageType"}},
                         },
                         kPlain);
  return t;
}

// Moving is_local below is_success would change the bytes sent, even though the JSON would mean
// the same. This is also the table the tests use to read a record back.
const json::Table& CookieExportParams::JsonTable() {
  using R = CookieExportParams;
  static const json::Table t =
      json::Table::Of<R>("CookieExportParams",
                         {
                             {"browser_type", &R::BrowserType, json::Required, {.name = "BrowserType"}},
                             {"err_msg", &R::ErrMsg, json::Optional, {.name = "ErrMsg"}},
                             {"is_local", &R::IsLocal, json::Required, {.name = "IsLocal"}},
                             {"is_success", &R::IsSuccess, json::Required, {.name = "IsSuccess"}},
                             {"os_type", &R::OsType, json::Required, {.name = "OsType"}},
                             {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                         },
                         kPlain);
  return t;
}

const json::Table& ExtensionImportParams::JsonTable() {
  using R = ExtensionImportParams;
  static const json::Table t =
      json::Table::Of<R>("ExtensionImportParams",
                         {
                             {"browser_type", &R::BrowserType, json::Required, {.name = "BrowserType"}},
                             {"err_msg", &R::ErrMsg, json::Optional, {.name = "ErrMsg"}},
                             {"is_success", &R::IsSuccess, json::Required, {.name = "IsSuccess"}},
                             {"name", &R::Name, json::Required, {.name = "Name"}},
                             {"storage_type", &R::StorageType, json::Required, {.name = "StorageType"}},
                         },
                         kPlain);
  return t;
}

// The outcome is reported as is_error, the reverse sense of the is_success key in the bookmark,
// cookie and extension events, and there is no err_msg row to carry a reason.
const json::Table& ProfileExportEventRequest::JsonTable() {
  using R = ProfileExportEventRequest;
  static const json::Table t = json::Table::Of<R>("ProfileExportEventRequest",
                                                  {
                                                      {"is_error", &R::IsError, json::Required, {.name = "IsError"}},
                                                  },
                                                  kPlain);
  return t;
}

// Both flags are written even when false, so IsError false with IsLocal true gives
// {"is_error":false,"is_local":true}.
const json::Table& ProfileImportEventRequest::JsonTable() {
  using R = ProfileImportEventRequest;
  static const json::Table t = json::Table::Of<R>("ProfileImportEventRequest",
                                                  {
                                                      {"is_error", &R::IsError, json::Required, {.name = "IsError"}},
                                                      {"is_local", &R::IsLocal, json::Required, {.name = "IsLocal"}},
                                                  },
                                                  kPlain);
  return t;
}

}  // namespace tessaro::gen::statisticsapi

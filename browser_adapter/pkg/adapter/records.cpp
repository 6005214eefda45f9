/*
 * Defines how the records exchanged between launcher and adapter look as JSON. Each JsonTable ties
 * a key to a struct member, and the same table serves writing and reading. The order of the rows
 * is the order of the keys in the written text, which the tests compare literally. The last column
 * decides what becomes of an absent value: Required keeps the key, Nullable writes null, and
 * Optional drops the key when the field is empty. Changing a key or a row here changes what the
 * other side of the connection receives.
 */
#include "browser_adapter/pkg/adapter/records.h"

namespace tessaro::adapter {

using json::Nullable;
using json::Optional;
using json::Required;
using json::Table;

// Bookmark import errors cross as empty objects, so their text is lost on the way. This error can
// say only that there was one.
const Error ErrUnreadableBookmarkError = NewError("bookmark import error (not readable on the wire)");

namespace {
// Shared by all tables below, so that they follow one policy; a change here affects every record
// at once.
constexpr json::TableOpts kPlain{.policy = json::Policy::Plain};
}

// All four numbers are written even when zero, so an altitude of 0 appears as "Altitude":0.
const Table& Geo::JsonTable() {
  using R = Geo;
  // A function-local static is built on the first call, and C++ guarantees that this happens once
  // even if threads race. It lives until the program ends, which is what makes returning a
  // reference valid; the other tables rely on the same.
  static const Table t = Table::Of<R>("Geo",
                                      {
                                          {"Latitude", &R::Latitude, Required},
                                          {"Longitude", &R::Longitude, Required},
                                          {"Altitude", &R::Altitude, Required},
                                          {"Accuracy", &R::Accuracy, Required},
                                      },
                                      kPlain);
  return t;
}

// Empty credentials are still written, as "", so a proxy without a login has the same six keys as
// one with it.
const Table& Proxy::JsonTable() {
  using R = Proxy;
  static const Table t = Table::Of<R>("Proxy",
                                      {
                                          {"Type", &R::Type, Required},
                                          {"Host", &R::Host, Required},
                                          {"Port", &R::Port, Required},
                                          {"Username", &R::Username, Required},
                                          {"Password", &R::Password, Required},
                                          {"SaveTraffic", &R::SaveTraffic, Required},
                                      },
                                      kPlain);
  return t;
}

// Coordinate is always present as a nested object, while Proxy may be missing and is then written
// as "Proxy":null. A reader can thus tell no proxy from a proxy with empty fields.
const Table& LauncherOverrides::JsonTable() {
  using R = LauncherOverrides;
  static const Table t = Table::Of<R>("LauncherOverrides",
                                      {
                                          {"Timezone", &R::Timezone, Required},
                                          {"PublicIP", &R::PublicIP, Required},
                                          {"Coordinate", &R::Coordinate, Required},
                                          {"Proxy", &R::Proxy, Nullable},
                                      },
                                      kPlain);
  return t;
}

// FpRaw holds bytes and is written as base64, or as null when empty. Overrides is null when none
// were given, which the receiver sees as absent and not as a set of empty overrides.
const Table& StartRequest::JsonTable() {
  using R = StartRequest;
  static const Table t = Table::Of<R>("StartRequest",
                                      {
                                          {"ProfileID", &R::ProfileID, Required},
                                          {"ProfileDirPath", &R::ProfileDirPath, Required},
                                          {"Selenium", &R::Selenium, Required},
                                          {"Puppeteer", &R::Puppeteer, Required},
                                          {"Headless", &R::Headless, Required},
                                          {"FpRaw", &R::FpRaw, Required},
                                          {"Overrides", &R::Overrides, Nullable},
                                      },
                                      kPlain);
  return t;
}

// Value is a string even when it holds a number: {"Value":"9222"} is read, {"Value":9222} is an
// error.
const Table& StartResponse::JsonTable() {
  using R = StartResponse;
  static const Table t = Table::Of<R>("StartResponse", {{"Value", &R::Value, Required}}, kPlain);
  return t;
}

// The keys are written with capitals, "ProfileID", unlike the "profileId" of the window requests.
// Reading ignores case, but the written spelling is fixed.
const Table& ProfileFolderRequest::JsonTable() {
  using R = ProfileFolderRequest;
  static const Table t = Table::Of<R>("ProfileFolderRequest",
                                      {
                                          {"ProfileID", &R::ProfileID, Required},
                                          {"ProfileDirPath", &R::ProfileDirPath, Required},
                                      },
                                      kPlain);
  return t;
}

// Maps an item's name to its hash, such as {"Hashes":{"Cookies":"h-/d"}}. With no entries the key
// stays and its value is null.
const Table& HashResponse::JsonTable() {
  using R = HashResponse;
  static const Table t = Table::Of<R>("HashResponse", {{"Hashes", &R::Hashes, Required}}, kPlain);
  return t;
}

// The items are raw bytes under their names, written as base64 because a JSON string cannot hold
// arbitrary bytes.
const Table& DataItemsResponse::JsonTable() {
  using R = DataItemsResponse;
  static const Table t = Table::Of<R>("DataItemsResponse", {{"Data", &R::Data, Required}}, kPlain);
  return t;
}

// Data has the item form used for exported data: the bytes 1 and 2 under "Cookies" become
// {"Cookies":"AQI="}.
const Table& LoadProfileDataRequest::JsonTable() {
  using R = LoadProfileDataRequest;
  static const Table t = Table::Of<R>("LoadProfileDataRequest",
                                      {
                                          {"ProfileID", &R::ProfileID, Required},
                                          {"ProfileDirPath", &R::ProfileDirPath, Required},
                                          {"Data", &R::Data, Required},
                                      },
                                      kPlain);
  return t;
}

// Cookies is one string, so cookie text that is itself JSON, such as [{}], crosses as a quoted
// string and not as a nested array. It stands before ProfileDirPath here, unlike Format in the
// export request.
const Table& ImportCookiesRequest::JsonTable() {
  using R = ImportCookiesRequest;
  static const Table t = Table::Of<R>("ImportCookiesRequest",
                                      {
                                          {"ProfileID", &R::ProfileID, Required},
                                          {"Cookies", &R::Cookies, Required},
                                          {"ProfileDirPath", &R::ProfileDirPath, Required},
                                      },
                                      kPlain);
  return t;
}

// Rows are matched by key when read, so their order matters only for the written text.
const Table& ExportCookiesRequest::JsonTable() {
  using R = ExportCookiesRequest;
  static const Table t = Table::Of<R>("ExportCookiesRequest",
                                      {
                                          {"ProfileID", &R::ProfileID, Required},
                                          {"ProfileDirPath", &R::ProfileDirPath, Required},
                                          {"Format", &R::Format, Required},
                                      },
                                      kPlain);
  return t;
}

// The cookies come back as a single string whatever Format was asked for; the record does not
// repeat the format.
const Table& ExportCookiesResponse::JsonTable() {
  using R = ExportCookiesResponse;
  static const Table t = Table::Of<R>("ExportCookiesResponse", {{"Cookies", &R::Cookies, Required}}, kPlain);
  return t;
}

const Table& Bookmark::JsonTable() {
  using R = Bookmark;
  static const Table t = Table::Of<R>("Bookmark",
                                      {
                                          {"name", &R::Name, Required},
                                          {"url", &R::URL, Required},
                                          {"path", &R::Path, Required},
                                      },
                                      kPlain);
  return t;
}

// Mind the mixed case once nested: the list's own key is "Name", that of each bookmark inside it
// "name".
const Table& BookmarksList::JsonTable() {
  using R = BookmarksList;
  static const Table t = Table::Of<R>("BookmarksList",
                                      {
                                          {"Name", &R::Name, Required},
                                          {"Bookmarks", &R::Bookmarks, Required},
                                      },
                                      kPlain);
  return t;
}

// Name tells which list the errors belong to. Each error is written as {}, so two errors give
// "Errors":[{},{}] and only their number survives.
const Table& BookmarksListError::JsonTable() {
  using R = BookmarksListError;
  static const Table t = Table::Of<R>("BookmarksListError",
                                      {
                                          {"Name", &R::Name, Required},
                                          {"Errors", &R::Errors, Required},
                                      },
                                      kPlain);
  return t;
}

// Bookmarks is a list of named lists, one level deeper than in the export answer. Operation is a
// plain string, for example "append", and the table does not check its value.
const Table& ImportBookmarksRequest::JsonTable() {
  using R = ImportBookmarksRequest;
  static const Table t = Table::Of<R>("ImportBookmarksRequest",
                                      {
                                          {"ProfileID", &R::ProfileID, Required},
                                          {"ProfileDirPath", &R::ProfileDirPath, Required},
                                          {"Operation", &R::Operation, Required},
                                          {"Bookmarks", &R::Bookmarks, Required},
                                      },
                                      kPlain);
  return t;
}

// Errors are grouped by bookmark list, one entry for each list with its name and its own errors.
const Table& ImportBookmarksResponse::JsonTable() {
  using R = ImportBookmarksResponse;
  static const Table t = Table::Of<R>("ImportBookmarksResponse", {{"Errors", &R::Errors, Required}}, kPlain);
  return t;
}

// A flat list: each bookmark carries its place in its own path instead of being grouped under a
// list name as on import.
const Table& ExportBookmarksResponse::JsonTable() {
  using R = ExportBookmarksResponse;
  static const Table t = Table::Of<R>("ExportBookmarksResponse", {{"Bookmarks", &R::Bookmarks, Required}}, kPlain);
  return t;
}

// Also gives the form of the simple window requests: a MinimizeWindowRequest for p1 is written as
// {"profileId":"p1"}.
const Table& WindowRequest::JsonTable() {
  using R = WindowRequest;
  static const Table t = Table::Of<R>("WindowRequest", {{"profileId", &R::ProfileID, Required}}, kPlain);
  return t;
}

// Lists profileId again beside its own fields, so the table is complete in itself. Position and
// size are written even when zero, since 0 is a valid coordinate.
const Table& MoveWindowRequest::JsonTable() {
  using R = MoveWindowRequest;
  static const Table t = Table::Of<R>("MoveWindowRequest",
                                      {
                                          {"profileId", &R::ProfileID, Required},
                                          {"screenId", &R::ScreenID, Required},
                                          {"x", &R::X, Required},
                                          {"y", &R::Y, Required},
                                          {"width", &R::Width, Required},
                                          {"height", &R::Height, Required},
                                      },
                                      kPlain);
  return t;
}

// The one table here with an Optional row: an empty Error leaves the key out, so success is {} and
// a failure reads {"error":"no window"}.
const Table& WindowActionResponse::JsonTable() {
  using R = WindowActionResponse;
  static const Table t = Table::Of<R>("WindowActionResponse", {{"error", &R::Error, Optional}}, kPlain);
  return t;
}

}  // namespace tessaro::adapter

// The records that travel between the launcher and a core's adapter. Each
// declares its JSON form in a field table (the general writer's rules): keys
// are the field names as written here unless a bracketed key is noted;
// bytes travel as standard base64; bytes, maps and lists without value and
// absent nested records are null. On reading, unknown keys are ignored,
// keys match regardless of case and a missing key leaves the field empty.
//
//   auto text = json::Marshal(req);           // Result<std::string>
//   Error err = json::Unmarshal(text, resp);  // null leaves resp empty
#pragma once

#include <optional>
#include <string>

#include "common/error.h"
#include "common/json/record.h"

namespace tessaro::adapter {

using DataItems = json::Map<json::Bytes>;

struct Geo {
  float Latitude = 0, Longitude = 0, Altitude = 0, Accuracy = 0;
  friend bool operator==(const Geo&, const Geo&) = default;
  static const json::Table& JsonTable();
};

// One of the proxy factory's scheme words.
using ProxyType = std::string;

struct Proxy {
  ProxyType Type;
  std::string Host;
  int Port = 0;
  std::string Username, Password;
  bool SaveTraffic = false;
  friend bool operator==(const Proxy&, const Proxy&) = default;
  static const json::Table& JsonTable();
};

struct LauncherOverrides {
  std::string Timezone;
  std::string PublicIP;
  Geo Coordinate;
  std::optional<adapter::Proxy> Proxy;  // null when absent
  friend bool operator==(const LauncherOverrides&, const LauncherOverrides&) = default;
  static const json::Table& JsonTable();
};

struct StartRequest {
  std::string ProfileID;
  std::string ProfileDirPath;
  bool Selenium = false;
  bool Puppeteer = false;
  bool Headless = false;
  json::Bytes FpRaw;
  std::optional<LauncherOverrides> Overrides;  // null when absent
  friend bool operator==(const StartRequest&, const StartRequest&) = default;
  static const json::Table& JsonTable();
};

struct StartResponse {
  std::string Value;  // the automation port, in decimal
  friend bool operator==(const StartResponse&, const StartResponse&) = default;
  static const json::Table& JsonTable();
};

// ProfileID and ProfileDirPath: the request of GetHash, GetBrowserData and
// ExportBookmarks.
struct ProfileFolderRequest {
  std::string ProfileID, ProfileDirPath;
  friend bool operator==(const ProfileFolderRequest&, const ProfileFolderRequest&) = default;
  static const json::Table& JsonTable();
};
struct HashRequest : ProfileFolderRequest {};
struct GetProfileDataRequest : ProfileFolderRequest {};
struct ExportBookmarksRequest : ProfileFolderRequest {};

struct HashResponse {
  json::Map<std::string> Hashes;
  friend bool operator==(const HashResponse&, const HashResponse&) = default;
  static const json::Table& JsonTable();
};
// Data: a data item's name and its bytes. The response of GetBrowserData and
// ImportCookies.
struct DataItemsResponse {
  DataItems Data;
  friend bool operator==(const DataItemsResponse&, const DataItemsResponse&) = default;
  static const json::Table& JsonTable();
};
struct GetProfileDataResponse : DataItemsResponse {};
struct ImportCookiesResponse : DataItemsResponse {};

struct LoadProfileDataRequest {
  std::string ProfileID, ProfileDirPath;
  DataItems Data;
  friend bool operator==(const LoadProfileDataRequest&, const LoadProfileDataRequest&) = default;
  static const json::Table& JsonTable();
};

struct ImportCookiesRequest {
  std::string ProfileID, Cookies, ProfileDirPath;
  friend bool operator==(const ImportCookiesRequest&, const ImportCookiesRequest&) = default;
  static const json::Table& JsonTable();
};

using CookieExportFormat = std::string;  // the launcher asks for "json"
struct ExportCookiesRequest {
  std::string ProfileID, ProfileDirPath;
  CookieExportFormat Format;
  friend bool operator==(const ExportCookiesRequest&, const ExportCookiesRequest&) = default;
  static const json::Table& JsonTable();
};
struct ExportCookiesResponse {
  std::string Cookies;
  friend bool operator==(const ExportCookiesResponse&, const ExportCookiesResponse&) = default;
  static const json::Table& JsonTable();
};

struct Bookmark {
  std::string Name;  // [name]
  std::string URL;   // [url]
  std::string Path;  // [path]
  friend bool operator==(const Bookmark&, const Bookmark&) = default;
  static const json::Table& JsonTable();
};
struct BookmarksList {
  std::string Name;
  json::List<Bookmark> Bookmarks;
  friend bool operator==(const BookmarksList&, const BookmarksList&) = default;
  static const json::Table& JsonTable();
};

// An error inside a bookmark import answer. It carries nothing readable on
// the wire (an empty object); read back, it is a fixed error text.
struct ErrorValue {
  Error err;
};
struct BookmarksListError {
  std::string Name;
  json::List<ErrorValue> Errors;
  static const json::Table& JsonTable();
};

using BookmarkImportOperation = std::string;  // "override" or "append"
struct ImportBookmarksRequest {
  std::string ProfileID, ProfileDirPath;
  BookmarkImportOperation Operation;
  json::List<BookmarksList> Bookmarks;
  friend bool operator==(const ImportBookmarksRequest&, const ImportBookmarksRequest&) = default;
  static const json::Table& JsonTable();
};
struct ImportBookmarksResponse {
  json::List<BookmarksListError> Errors;
  static const json::Table& JsonTable();
};
struct ExportBookmarksResponse {
  json::List<Bookmark> Bookmarks;
  friend bool operator==(const ExportBookmarksResponse&, const ExportBookmarksResponse&) = default;
  static const json::Table& JsonTable();
};

// Window calls; keys in lower case.
struct WindowRequest {
  std::string ProfileID;  // [profileId]
  friend bool operator==(const WindowRequest&, const WindowRequest&) = default;
  static const json::Table& JsonTable();
};
struct MinimizeWindowRequest : WindowRequest {};
struct MaximizeWindowRequest : WindowRequest {};
struct RestoreWindowRequest : WindowRequest {};
struct BringToFrontWindowRequest : WindowRequest {};
struct SendToBackWindowRequest : WindowRequest {};
struct MoveWindowRequest {
  std::string ProfileID;                    // [profileId]
  std::string ScreenID;                     // [screenId]
  int X = 0, Y = 0, Width = 0, Height = 0;  // [x] [y] [width] [height]
  friend bool operator==(const MoveWindowRequest&, const MoveWindowRequest&) = default;
  static const json::Table& JsonTable();
};
struct WindowActionResponse {
  std::string Error;  // [error], left out when empty; non-empty: not done
  friend bool operator==(const WindowActionResponse&, const WindowActionResponse&) = default;
  static const json::Table& JsonTable();
};

// The text an ErrorValue reads back as.
extern const Error ErrUnreadableBookmarkError;

}  // namespace tessaro::adapter

template <>
struct tessaro::json::ValueCodec<tessaro::adapter::ErrorValue> {
  using Type = tessaro::adapter::ErrorValue;
  static constexpr Kind kind = Kind::Custom;
  static std::string GoType() { return "error"; }
  static void Read(Lexer& in, Type& v, const ReadCtx&) {
    in.Skip();
    v.err = tessaro::adapter::ErrUnreadableBookmarkError;
  }
  static void Write(Writer& w, const Type&, Policy) { w.RawString("{}"); }
  static bool Empty(const Type&) { return false; }
};

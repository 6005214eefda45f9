// The records that travel between the launcher and a core's adapter, and
// their JSON forms. Keys are the field names as written here unless a
// bracketed key is noted; byte strings travel as standard base64; an empty
// byte string, map, list or absent nested record is JSON null. On reading,
// unknown keys are ignored and a missing key leaves the field empty.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tessaro::adapter {

using Bytes = std::vector<uint8_t>;
using DataItems = std::map<std::string, Bytes>;

struct Geo {
  float Latitude = 0, Longitude = 0, Altitude = 0, Accuracy = 0;
  friend bool operator==(const Geo&, const Geo&) = default;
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
};

struct LauncherOverrides {
  std::string Timezone;
  std::string PublicIP;
  Geo Coordinate;
  std::optional<adapter::Proxy> Proxy;
  friend bool operator==(const LauncherOverrides&, const LauncherOverrides&) = default;
};

struct StartRequest {
  std::string ProfileID;
  std::string ProfileDirPath;
  bool Selenium = false;
  bool Puppeteer = false;
  bool Headless = false;
  Bytes FpRaw;
  std::optional<LauncherOverrides> Overrides;
  friend bool operator==(const StartRequest&, const StartRequest&) = default;
};

struct StartResponse {
  std::string Value;  // the automation port, in decimal
  friend bool operator==(const StartResponse&, const StartResponse&) = default;
};

struct HashRequest {
  std::string ProfileID, ProfileDirPath;
  friend bool operator==(const HashRequest&, const HashRequest&) = default;
};
struct HashResponse {
  std::map<std::string, std::string> Hashes;
  friend bool operator==(const HashResponse&, const HashResponse&) = default;
};
struct GetProfileDataRequest {
  std::string ProfileID, ProfileDirPath;
  friend bool operator==(const GetProfileDataRequest&, const GetProfileDataRequest&) = default;
};
struct GetProfileDataResponse {
  DataItems Data;
  friend bool operator==(const GetProfileDataResponse&, const GetProfileDataResponse&) = default;
};
struct LoadProfileDataRequest {
  std::string ProfileID, ProfileDirPath;
  DataItems Data;
  friend bool operator==(const LoadProfileDataRequest&, const LoadProfileDataRequest&) = default;
};

struct ImportCookiesRequest {
  std::string ProfileID, Cookies, ProfileDirPath;
  friend bool operator==(const ImportCookiesRequest&, const ImportCookiesRequest&) = default;
};
struct ImportCookiesResponse {
  DataItems Data;
  friend bool operator==(const ImportCookiesResponse&, const ImportCookiesResponse&) = default;
};

using CookieExportFormat = std::string;  // the launcher asks for "json"
struct ExportCookiesRequest {
  std::string ProfileID, ProfileDirPath;
  CookieExportFormat Format;
  friend bool operator==(const ExportCookiesRequest&, const ExportCookiesRequest&) = default;
};
struct ExportCookiesResponse {
  std::string Cookies;
  friend bool operator==(const ExportCookiesResponse&, const ExportCookiesResponse&) = default;
};

struct Bookmark {
  std::string Name;  // [name]
  std::string URL;   // [url]
  std::string Path;  // [path]
  friend bool operator==(const Bookmark&, const Bookmark&) = default;
};
struct BookmarksList {
  std::string Name;
  std::vector<Bookmark> Bookmarks;
  friend bool operator==(const BookmarksList&, const BookmarksList&) = default;
};
// The errors carry nothing readable on the wire (each is an empty object);
// only their number survives the trip.
struct BookmarksListError {
  std::string Name;
  std::vector<Error> Errors;
};

using BookmarkImportOperation = std::string;  // "override" or "append"
struct ImportBookmarksRequest {
  std::string ProfileID, ProfileDirPath;
  BookmarkImportOperation Operation;
  std::vector<BookmarksList> Bookmarks;
  friend bool operator==(const ImportBookmarksRequest&, const ImportBookmarksRequest&) = default;
};
struct ImportBookmarksResponse {
  std::vector<BookmarksListError> Errors;
};
struct ExportBookmarksRequest {
  std::string ProfileID, ProfileDirPath;
  friend bool operator==(const ExportBookmarksRequest&, const ExportBookmarksRequest&) = default;
};
struct ExportBookmarksResponse {
  std::vector<Bookmark> Bookmarks;
  friend bool operator==(const ExportBookmarksResponse&, const ExportBookmarksResponse&) = default;
};

// Window calls; keys in lower case.
struct WindowRequest {
  std::string ProfileID;  // [profileId]
  friend bool operator==(const WindowRequest&, const WindowRequest&) = default;
};
struct MinimizeWindowRequest : WindowRequest {};
struct MaximizeWindowRequest : WindowRequest {};
struct RestoreWindowRequest : WindowRequest {};
struct BringToFrontWindowRequest : WindowRequest {};
struct SendToBackWindowRequest : WindowRequest {};
struct MoveWindowRequest {
  std::string ProfileID;  // [profileId]
  std::string ScreenID;   // [screenId]
  int X = 0, Y = 0, Width = 0, Height = 0;  // [x] [y] [width] [height]
  friend bool operator==(const MoveWindowRequest&, const MoveWindowRequest&) = default;
};
struct WindowActionResponse {
  std::string Error;  // [error], left out when empty; non-empty: not done
  friend bool operator==(const WindowActionResponse&, const WindowActionResponse&) = default;
};

// JSON forms. Invalid UTF-8 in a text is written as U+FFFD; decoding
// fails on text that is not JSON or on a key of the wrong type.
#define TESSARO_ADAPTER_JSON(T)              \
  Result<std::string> EncodeJSON(const T& v); \
  Error DecodeJSON(std::string_view text, T& out);
TESSARO_ADAPTER_JSON(StartRequest)
TESSARO_ADAPTER_JSON(StartResponse)
TESSARO_ADAPTER_JSON(HashRequest)
TESSARO_ADAPTER_JSON(HashResponse)
TESSARO_ADAPTER_JSON(GetProfileDataRequest)
TESSARO_ADAPTER_JSON(GetProfileDataResponse)
TESSARO_ADAPTER_JSON(LoadProfileDataRequest)
TESSARO_ADAPTER_JSON(ImportCookiesRequest)
TESSARO_ADAPTER_JSON(ImportCookiesResponse)
TESSARO_ADAPTER_JSON(ExportCookiesRequest)
TESSARO_ADAPTER_JSON(ExportCookiesResponse)
TESSARO_ADAPTER_JSON(ImportBookmarksRequest)
TESSARO_ADAPTER_JSON(ImportBookmarksResponse)
TESSARO_ADAPTER_JSON(ExportBookmarksRequest)
TESSARO_ADAPTER_JSON(ExportBookmarksResponse)
TESSARO_ADAPTER_JSON(WindowRequest)
TESSARO_ADAPTER_JSON(MoveWindowRequest)
TESSARO_ADAPTER_JSON(WindowActionResponse)
#undef TESSARO_ADAPTER_JSON

}  // namespace tessaro::adapter

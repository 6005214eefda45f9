// The gateway's own records: what some of its methods take or give that no
// client package defines. Plain values; none of them is ever logged whole.
#pragma once

#include <string>

#include "common/error.h"
#include "openapi/gen/structs/enums.h"

namespace tessaro::launcher::gateway {

// A workspace's key pair as the account service gives it; Prv is a secret,
// so the record has no Go-style formatter.
struct WorkspaceKey {
  std::string KeyType;  // the profile data storage accepts only "server_generated"
  std::string Prv;
  std::string Pub;
};

// What the launcher shows of one cloud phone.
struct MobileProfileMeta {
  std::string Name;
  std::string Serial;
};

// The usage event of one cookie export; Error empty: it succeeded.
struct CookieExportStat {
  std::string WorkspaceID;
  std::string ProfileID;
  std::string OsType;
  std::string BrowserType;
  bool IsLocal = false;
  tessaro::Error Error;
};

// The usage event of a bookmark export or copy.
struct BookmarksStatEvent {
  std::string WorkspaceID;
  std::string BrowserType;
  tessaro::Error Error;
};

// The usage event of a bookmark import, with its operation.
struct BookmarksStatEventWithOp {
  std::string WorkspaceID;
  gen::structs::ProfileBookmarksOperation Operation;
  std::string BrowserType;
  tessaro::Error Error;
};

}  // namespace tessaro::launcher::gateway

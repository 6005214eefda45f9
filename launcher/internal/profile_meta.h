// The process supervisor's record of a started profile, in a header of its
// own so that the gateway, which reports a profile's stop from it, need not
// include the supervisor.
#pragma once

#include <optional>
#include <string>

#include "common/time.h"
#include "openapi/gen/structs/proxy.h"

namespace tessaro::launcher::process {

// The supervisor's record of a profile it was asked to run (not the cloud
// record of the same name).
struct ProfileMeta {
  std::string UserID;     // owner of the local data
  std::string ProfileID;  // the record's key
  std::string Name;
  std::string FolderID;  // "quickprofiles" for quick profiles
  std::string WorkspaceID;
  std::string BrowserPath;  // the core folder; selects the adapter
  std::string OSType;
  std::string BrowserType;  // "verdin" or "tarsier"
  bool IsLocal = false;
  bool IsQuick = false;
  Time StartedAt;  // when the browser service built the record
  std::optional<Time> LastLaunchedAt;
  std::string LastLaunchedBy;
  std::string LastLaunchedOn;
  int MajorVersion = 0;
  std::optional<int> MinorVersion;
  int Port = 0;                              // the automation port; 0 until a start succeeded
  std::string FpDB;                          // bytes: a quick profile's original fingerprint
  std::string MetaDB;                        // bytes: a quick profile's original metadata
  std::optional<gen::structs::Proxy> Proxy;  // a quick profile's proxy, carried unread
};

}  // namespace tessaro::launcher::process

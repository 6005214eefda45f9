// Request bodies of the browser core service: the identity of one core for
// adding, removing and changing its status, and the filter of the list of
// offered versions. Declared defaults describe the service and are never
// applied.
#pragma once

#include <optional>

#include "common/json/record.h"
#include "openapi/gen/structs/enums.h"
#include "openapi/gen/structs/extension.h"

namespace tessaro::gen::requests_BCS {

// The core to add: exactly the keys of BrowserCoreMain.
struct AddCoreRequest {
  structs::BrowserCoreMain BrowserCoreMain{};  // inlined

  static const json::Table& JsonTable();
};

// The core to remove: exactly the keys of BrowserCoreMain.
struct RemoveCoreRequest {
  structs::BrowserCoreMain BrowserCoreMain{};  // inlined

  static const json::Table& JsonTable();
};

// A core's new status. "status" is written and checked before the core's
// own keys, although the core comes first here.
struct UpdateCoreStatusRequest {
  structs::BrowserCoreMain BrowserCoreMain{};  // inlined
  structs::BrowserStatus Status{};

  static const json::Table& JsonTable();
};

// Without a browser type the list holds every type ({}).
struct BrowserCoresListRequest {
  std::optional<structs::BrowserType> BrowserType{};

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::requests_BCS

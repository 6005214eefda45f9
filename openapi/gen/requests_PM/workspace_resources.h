// Request bodies of the profile manager's extension, network and
// notification calls.
#pragma once

#include <string>

#include "common/json/record.h"
#include "openapi/gen/structs/proxy.h"

namespace tessaro::gen::requests_PM {

// Extensions to add, by link.
struct ExtensionsCreate {
  json::List<std::string> ExtensionLinks;  // null when never set

  static const json::Table& JsonTable();
};

struct RemoveNetwork {
  json::List<std::string> Ids;  // null when never set

  static const json::Table& JsonTable();
};

// A new saved network. The proxy's credentials print redacted, as every
// structs::Proxy does.
struct CreateNetwork {
  std::string Name;
  structs::Proxy Proxy;

  static const json::Table& JsonTable();
};

// The body of the operation of the same name.
struct MarkNotificationAsRead {
  std::string NotificationId;

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::requests_PM

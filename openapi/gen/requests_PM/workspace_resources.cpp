/*
 * Binds the JSON keys of the extension, network and notification request bodies to their members,
 * through one static table per record that is built on first use and shared by later callers.
 */
#include "openapi/gen/requests_PM/workspace_resources.h"

namespace tessaro::gen::requests_PM {

const json::Table& ExtensionsCreate::JsonTable() {
  using R = ExtensionsCreate;
  static const json::Table t = json::Table::Of<R>(
      "ExtensionsCreate", {
                              {"extension_links", &R::ExtensionLinks, json::Required, {.name = "ExtensionLinks"}},
                          });
  return t;
}

const json::Table& RemoveNetwork::JsonTable() {
  using R = RemoveNetwork;
  static const json::Table t =
      json::Table::Of<R>("RemoveNetwork", {
                                              {"ids", &R::Ids, json::Required, {.name = "Ids"}},
                                          });
  return t;
}

const json::Table& CreateNetwork::JsonTable() {
  using R = CreateNetwork;
  // Both rows are required, so a network whose Proxy was never filled in still gets a proxy key.
  // When both keys are missing on reading, name is the one reported, because its row comes first.
  static const json::Table t =
      json::Table::Of<R>("CreateNetwork", {
                                              {"name", &R::Name, json::Required, {.name = "Name"}},
                                              {"proxy", &R::Proxy, json::Required, {.name = "Proxy"}},
                                          });
  return t;
}

const json::Table& MarkNotificationAsRead::JsonTable() {
  using R = MarkNotificationAsRead;
  static const json::Table t = json::Table::Of<R>(
      "MarkNotificationAsRead", {
                                    {"notification_id", &R::NotificationId, json::Required, {.name = "NotificationId"}},
                                });
  return t;
}

}  // namespace tessaro::gen::requests_PM

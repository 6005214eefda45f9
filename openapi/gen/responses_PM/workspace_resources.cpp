/*
 * Supplies the key tables for the workspace's extension, network, notification and screen
 * resolution replies. Lists are wrapped in a record that names their key, and their elements are
 * records of their own. A table is built when its JsonTable is first called and then shared by
 * later callers. Three of the list records are also instantiated as envelopes at the end.
 */
#include "openapi/gen/responses_PM/workspace_resources.h"

namespace tessaro::gen::responses_PM {

// This record is the top level of its reply, so "browser_extensions" is looked for in the
// outermost object and no envelope is instantiated for it below.
const json::Table& BrowserExtensionList::JsonTable() {
  using R = BrowserExtensionList;
  static const json::Table t = json::Table::Of<R>(
      "BrowserExtensionList",
      {
          {"browser_extensions", &R::BrowserExtensions, json::Required, {.name = "BrowserExtensions"}},
      });
  return t;
}

// The total travels beside the page, so it need not equal the number of entries in "networks".
const json::Table& NetworkArray::JsonTable() {
  using R = NetworkArray;
  static const json::Table t =
      json::Table::Of<R>("NetworkArray", {
                                             {"networks", &R::Networks, json::Required, {.name = "Networks"}},
                                             {"total_count", &R::TotalCount, json::Required, {.name = "TotalCount"}},
                                         });
  return t;
}

// A notification with "notification_data":null fails like one without the key, while an empty
// object {} satisfies it.
const json::Table& NotificationItem::JsonTable() {
  using R = NotificationItem;
  static const json::Table t = json::Table::Of<R>(
      "NotificationItem", {
                              {"created_at", &R::CreatedAt, json::Required, {.name = "CreatedAt"}},
                              {"id", &R::Id, json::Required, {.name = "Id"}},
                              {"notification_data", &R::NotificationData, json::Required, {.name = "NotificationData"}},
                              {"notification_type", &R::NotificationType, json::Required, {.name = "NotificationType"}},
                          });
  return t;
}

const json::Table& NotificationArray::JsonTable() {
  using R = NotificationArray;
  static const json::Table t = json::Table::Of<R>(
      "NotificationArray", {
                               {"notifications", &R::Notifications, json::Required, {.name = "Notifications"}},
                           });
  return t;
}

// Height comes before width: a 1920 by 1080 screen is {"height":1080,"width":1920}. The keys, not
// their position, decide which member is filled.
const json::Table& ScreenResolution::JsonTable() {
  using R = ScreenResolution;
  static const json::Table t =
      json::Table::Of<R>("ScreenResolution", {
                                                 {"height", &R::Height, json::Required, {.name = "Height"}},
                                                 {"width", &R::Width, json::Required, {.name = "Width"}},
                                             });
  return t;
}

// The list sits under "resolutions" inside the envelope's "data", not directly as the value of
// "data".
const json::Table& ScreenResolutions::JsonTable() {
  using R = ScreenResolutions;
  static const json::Table t = json::Table::Of<R>(
      "ScreenResolutions", {
                               {"resolutions", &R::Resolutions, json::Required, {.name = "Resolutions"}},
                           });
  return t;
}

}  // namespace tessaro::gen::responses_PM

// These definitions match the header's extern declarations one for one; a new envelope needs a
// line in both places, and a second definition of the same one would be an error.
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PM::NetworkArray>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PM::NotificationArray>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PM::ScreenResolutions>;

/*
 * Supplies the key tables of two request bodies, which the common JSON code uses for both writing
 * and parsing. Each table is a static inside its function, built on first use and returned by
 * reference.
 */
#include "openapi/gen/requests_PHONE/groups.h"

namespace tessaro::gen::requests_PHONE {

// Optional rows come before the first required one, but they cannot be missing: {} is reported for
// id. Type is a plain integer, so an untouched request still writes "type":0.
const json::Table& CallbackRequest::JsonTable() {
  using R = CallbackRequest;
  static const json::Table t = json::Table::Of<R>(
      "CallbackRequest", {
                             {"app_version_id", &R::AppVersionId, json::Optional, {.name = "AppVersionId"}},
                             {"event_time", &R::EventTime, json::Optional, {.name = "EventTime"}},
                             {"id", &R::Id, json::Required, {.name = "Id"}},
                             {"package_name", &R::PackageName, json::Optional, {.name = "PackageName"}},
                             {"result", &R::Result, json::Optional, {.name = "Result"}},
                             {"type", &R::Type, json::Required, {.name = "Type"}},
                         });
  return t;
}

const json::Table& TransferReadyMadeAccountRequest::JsonTable() {
  using R = TransferReadyMadeAccountRequest;
  static const json::Table t = json::Table::Of<R>("TransferReadyMadeAccountRequest",
                                                  {
                                                      {"platform", &R::Platform, json::Required, {.name = "Platform"}},
                                                  });
  return t;
}

}  // namespace tessaro::gen::requests_PHONE

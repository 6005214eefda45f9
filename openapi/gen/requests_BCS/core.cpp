/*
 * Describes to the JSON layer how the browser core requests map to keys. Each function builds its
 * table on the first call, keeps it in a local static and returns a reference to that one object,
 * which C++ initializes once even under concurrent first calls.
 */
#include "openapi/gen/requests_BCS/core.h"

namespace tessaro::gen::requests_BCS {

const json::Table& AddCoreRequest::JsonTable() {
  using R = AddCoreRequest;
  static const json::Table t =
      json::Table::Of<R>("AddCoreRequest", {
                                               json::Inline(&R::BrowserCoreMain, {.name = "BrowserCoreMain"}),
                                           });
  return t;
}

const json::Table& RemoveCoreRequest::JsonTable() {
  using R = RemoveCoreRequest;
  static const json::Table t =
      json::Table::Of<R>("RemoveCoreRequest", {
                                                  json::Inline(&R::BrowserCoreMain, {.name = "BrowserCoreMain"}),
                                              });
  return t;
}

const json::Table& UpdateCoreStatusRequest::JsonTable() {
  using R = UpdateCoreStatusRequest;
  // Row order is not key order here: the inlined core is listed first, yet its keys follow
  // "status".
  static const json::Table t =
      json::Table::Of<R>("UpdateCoreStatusRequest", {
                                                        json::Inline(&R::BrowserCoreMain, {.name = "BrowserCoreMain"}),
                                                        {"status", &R::Status, json::Required, {.name = "Status"}},
                                                    });
  return t;
}

const json::Table& BrowserCoresListRequest::JsonTable() {
  using R = BrowserCoresListRequest;
  // Optional lets {} pass, and the absent type stays unset instead of becoming "verdin".
  static const json::Table t = json::Table::Of<R>(
      "BrowserCoresListRequest",
      {
          {"browser_type", &R::BrowserType, json::Optional, {.name = "BrowserType", .def = "verdin"}},
      });
  return t;
}

}  // namespace tessaro::gen::requests_BCS

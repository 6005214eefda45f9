// The usage statistics client: Client (raw calls through ClientInterface),
// ClientWithResponses (typed calls through ClientWithResponsesInterface),
// the request builders New<Op>Request and New<Op>RequestWithBody, the reply
// records <Op>Response and their parsers Parse<Op>Response. Every operation
// is a descriptor in operations.h and a row below; the shape is
// openapi/runtime/client.h.
//
//   auto stats = statisticsapi::NewClientWithResponses(baseURL, {setDoer, WithRequestEditorFn(addTenant)});
//   auto reply = (*stats)->StopProfileWithResponse(
//       ctx, {.ProfileId = id, .OsType = os, .BrowserType = type, .IsLocal = false, .Lifetime = ms},
//       {addAuthorization});
//   if (reply && reply->StatusCode() == 200) ...
#pragma once

#include "openapi/gen/statisticsapi/operations.h"

namespace tessaro::gen::statisticsapi {

// In name order.
#define TESSARO_STATISTICSAPI_OPERATIONS(X) \
  X(BookmarksCopy)                          \
  X(BookmarksExport)                        \
  X(BookmarksImport)                        \
  X(CookieExport)                           \
  X(CookieImport)                           \
  X(ExtensionImport)                        \
  X(ProfileExportEvent)                     \
  X(ProfileImportEvent)                     \
  X(StartProfile)                           \
  X(StopProfile)

TESSARO_OPENAPI_CLIENT(TESSARO_STATISTICSAPI_OPERATIONS)

}  // namespace tessaro::gen::statisticsapi

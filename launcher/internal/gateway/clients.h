// How the gateway's generated clients are built, and the request editors
// that put the tenant, the bearer token and the caller's propagated headers
// on every cloud request.
//
// Header order on the wire: what the builder sets (Content-Type, header
// parameters), TenantID, Authorization (and a method's own headers), then
// the propagated headers not already present.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/ctx.h"
#include "common/error.h"
#include "common/http/client.h"
#include "launcher/internal/gateway/gateway.h"
#include "openapi/gen/bpdsapi/client.h"
#include "openapi/gen/browsercoreapi/client.h"
#include "openapi/gen/logsapi/client.h"
#include "openapi/gen/objectstorageapi/client.h"
#include "openapi/gen/pamapi/client.h"
#include "openapi/gen/phoneapi/client.h"
#include "openapi/gen/pmapi/client.h"
#include "openapi/gen/proxyapi/client.h"
#include "openapi/gen/proxynmapi/client.h"
#include "openapi/gen/statisticsapi/client.h"
#include "openapi/runtime/client.h"

namespace tessaro::launcher::gateway {

namespace bpdsapi = gen::bpdsapi;
namespace browsercoreapi = gen::browsercoreapi;
namespace logsapi = gen::logsapi;
namespace objectstorageapi = gen::objectstorageapi;
namespace pamapi = gen::pamapi;
namespace phoneapi = gen::phoneapi;
namespace pmapi = gen::pmapi;
namespace proxyapi = gen::proxyapi;
namespace proxynmapi = gen::proxynmapi;
namespace statisticsapi = gen::statisticsapi;

// The whole-exchange limit of every client's doer.
inline constexpr std::chrono::seconds kClientTimeout{30};

// The longest reply body a cloud client reads into memory.
inline constexpr uint64_t kMaxReplyBytes = uint64_t{64} << 20;

// A doer over doer whose Do reads at most maxBody bytes of a reply body. A
// longer body (announced or streamed) is read no further: the reply keeps
// its status and headers but loses its body and its Content-Type, so the
// typed call sees a reply without data. DoStream passes through unchanged.
std::shared_ptr<common::http::HttpRequestDoer> BoundedReplies(std::shared_ptr<common::http::HttpRequestDoer> doer,
                                                              uint64_t maxBody = kMaxReplyBytes);

// The client-level editor of every client built here: sets TenantID to the
// application name (read per request), then logs "request: <host> <url>
// <headers>" at debug level, except for the ISP credential lookup. It runs
// before any secret is set; known secret headers are masked all the same.
// Never fails.
Error addTenantIDHeader(const Ctx& ctx, openapi::Request& req);

// Sets each propagated header of ctx (restmw::GetPropagatedHeaders) under
// its canonical name, unless the request holds that name already in any
// letter case or restmw::MayPropagate refuses it.
void propagatingHeaders(const Ctx& ctx, openapi::Request& req);

// The per-call editor of gateway calls: Authorization "Bearer " and the
// workspace's token from jwt->Get (its error aborts the call before
// anything is sent), then the propagated headers.
openapi::RequestEditorFn AuthHeader(std::shared_ptr<JwtToken> jwt, std::string workspaceID);

// The two options of every client: a doer of its own (30 s whole
// exchange, the environment's proxy settings, replies bounded by
// BoundedReplies), then addTenantIDHeader.
// Fails only when the doer cannot be made.
Result<std::vector<openapi::ClientOption>> ClientOptions(const ClientTestOptions& test = {});

// The profile manager client and the account client on the gateway base
// URL; failure ends the process ("can't create PM API client", "can't
// create PAM API client").
std::shared_ptr<pmapi::ClientWithResponses> CreatePmClient(std::string_view baseURL,
                                                           const ClientTestOptions& test = {});
std::shared_ptr<pamapi::ClientWithResponses> CreatePamClient(std::string_view baseURL,
                                                             const ClientTestOptions& test = {});

// The clients only NewGateway builds, on the gateway base URL; failure ends
// the process ("can't create <service> API client").
std::shared_ptr<browsercoreapi::ClientWithResponses> createBcsClient(std::string_view baseURL,
                                                                     const ClientTestOptions& test = {});
std::shared_ptr<bpdsapi::ClientWithResponses> createBpdsClient(std::string_view baseURL,
                                                               const ClientTestOptions& test = {});
std::shared_ptr<statisticsapi::ClientWithResponses> createStatapiClient(std::string_view baseURL,
                                                                        const ClientTestOptions& test = {});
std::shared_ptr<logsapi::ClientWithResponses> createLogsAPIClient(std::string_view baseURL,
                                                                  const ClientTestOptions& test = {});
std::shared_ptr<phoneapi::ClientWithResponses> createMobileClient(std::string_view baseURL,
                                                                  const ClientTestOptions& test = {});
// The shared IP lookup client (the direct check) and the proxy network client.
std::shared_ptr<proxyapi::ClientWithResponses> createProxyapiClient(std::string_view baseURL,
                                                                    const ClientTestOptions& test = {});
std::shared_ptr<proxynmapi::ClientWithResponses> createProxynmClient(std::string_view baseURL,
                                                                     const ClientTestOptions& test = {});
// On baseURL joined with "/api/v1"; a base that does not parse ends the
// process ("can't add api version in gateway URL: <error>").
std::shared_ptr<objectstorageapi::ClientWithResponses> createObjectStorageClient(std::string_view baseURL,
                                                                                 const ClientTestOptions& test = {});

}  // namespace tessaro::launcher::gateway

/*
 * Defines the gateway's sentinel errors, turns failed calls and HTTP statuses into errors, and
 * assembles the Gateway. Current-form methods get their errors from RequestFailed and
 * UnusableResponse, which wrap a shared sentinel with the words of the call; older ones map a bare
 * status through OlderStatusError. NewGateway builds the service clients on one base URL, then
 * hands them with the token store to a gatewayImpl, which takes them over.
 */
#include "launcher/internal/gateway/gateway.h"

#include <utility>

#include "common/format.h"
#include "common/http/client.h"
#include "common/strings.h"
#include "launcher/internal/gateway/clients.h"
#include "launcher/internal/gateway/frame.h"
#include "launcher/internal/gateway/gateway_impl.h"
#include "launcher/internal/gateway/jwt_token.h"
#include "launcher/internal/log/log.h"

namespace tessaro::launcher::gateway {

// These const objects are visible to other files only through the extern declarations in
// gateway.h; a namespace-scope const without one is local to its file.
const Error ErrHTTPClientError = NewError("http client error");
const Error ErrErrorCode = NewError("error code");
const Error ErrNotifyUploadRequest = NewError("notify upload request error");
const Error ErrGetURLsRequest = NewError("get urls request error");
const Error ErrWriteURLsRequest = NewError("write urls request error");
const Error ErrGetNewVersionRequest = NewError("get new version request error");
const Error ErrWorkspaceRestrictionRequest = NewError("workspace restriction request error");
const Error ErrInvalidUUID = NewError("invalid UUID");
const Error ErrUploadObjectEmptyResponse = NewError("upload object return empty response");
const Error ErrDownloadObjectEmptyResponse = NewError("download object return empty response");
const Error ErrObjectTypesEmptyResponse = NewError("object types return empty response");
const Error ErrTemporaryUploadAcknowledgementFailure = NewError("temporary upload acknowledgement failure");

UploadAcknowledgementError::UploadAcknowledgementError(int statusCode, std::string code, std::string message)
    : StatusCode(statusCode), Code(std::move(code)), Message(std::move(message)) {}

std::string UploadAcknowledgementError::Text() const {
  return Sprintf("upload acknowledgement: HTTP %d %s: %s", StatusCode, Code, Message);
}

// Keeps the concrete type inside the Error, so As can recover the status and code later.
Error NewUploadAcknowledgementError(int statusCode, std::string code, std::string message) {
  return MakeError<UploadAcknowledgementError>(statusCode, std::move(code), std::move(message));
}

// The %w keeps ErrServiceUnavailable matchable with Is. The words "profile count" give "service is
// temporarily unavailable: profile count request failed".
Error RequestFailed(std::string_view words) { return Errorf("%w: %s request failed", ErrServiceUnavailable, words); }

Error UnusableResponse(std::string_view words) { return Errorf("%w: %s response", ErrExtData, words); }

// Meant for 400 and above: the default would turn a 204 into ErrInternalCore as well, so
// OlderStatusError sorts out lower statuses first.
Error httpStatusCodeToError(int status) {
  switch (status) {
    case 400:
      return ErrBadRequest;
    case 401:
      return ErrUnauthorized;
    case 403:
      return ErrRestrictedPermission;
    default:
      return ErrInternalCore;
  }
}

// 302 gives ErrHTTPClientError; 400 is the first status that goes to the mapping.
Error OlderStatusError(int status) { return status < 400 ? ErrHTTPClientError : httpStatusCodeToError(status); }

bool IsHttpsURL(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  return url.size() > kScheme.size() && common::EqualFoldAscii(url.substr(0, kScheme.size()), kScheme);
}

std::shared_ptr<Gateway> NewGateway(std::string gwURL, std::string ipCheckURL, std::shared_ptr<JwtToken> jwt,
                                    const ClientTestOptions& options) {
  // In the order of the clients: browser core, profile data, account,
  // IP lookup, proxy network, statistics, logs, object storage, cloud phone.
  gatewayClients clients;
  clients.bcs = createBcsClient(gwURL, options);
  clients.bpds = createBpdsClient(gwURL, options);
  clients.pam = CreatePamClient(gwURL, options);
  clients.proxy = createProxyapiClient(gwURL, options);
  clients.proxynm = createProxynmClient(gwURL, options);
  clients.stat = createStatapiClient(gwURL, options);
  clients.logs = createLogsAPIClient(gwURL, options);
  clients.objectStorage = createObjectStorageClient(gwURL, options);
  clients.mobile = createMobileClient(gwURL, options);
  // An empty address is passed over without a log line; one that is not https is logged, and
  // construction goes on.
  if (!ipCheckURL.empty() && !IsHttpsURL(ipCheckURL)) {
    log::Log().Errorf("the IP check URL %s is not https: IP checks through a proxy will be refused",
                      common::http::RedactURL(ipCheckURL));
  }
  // ipCheckURL is moved only now, after the check above has read it. A null clock is replaced
  // here, while a null lockFile is passed on as it is.
  return std::make_shared<gatewayImpl>(std::move(ipCheckURL), std::move(clients), std::move(jwt),
                                       options.clock ? options.clock : SystemClock(), options.lockFile,
                                       options.extraCaPem);
}

}  // namespace tessaro::launcher::gateway

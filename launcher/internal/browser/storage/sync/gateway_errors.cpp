/*
 * Builds two sentinel errors in the gateway's namespace, for callers that match gateway failures
 * by identity.
 */
#include "launcher/internal/browser/storage/sync/gateway_errors.h"

namespace tessaro::launcher::gateway {

const Error ErrTemporaryUploadAcknowledgementFailure = NewError("temporary upload acknowledgement failure");
const Error ErrWriteURLsRequest = NewError("write urls request error");

}  // namespace tessaro::launcher::gateway

// Two sentinels of the gateway's profile data calls that the gateway does
// not define yet. They are declared in the gateway's namespace under their
// own names, so that code written against them needs no change when the
// gateway defines them; this file and its .cpp go then.
#pragma once

#include "common/error.h"
#include "launcher/internal/gateway/gateway.h"

namespace tessaro::launcher::gateway {

// Joined to every NotifyUploaded failure that may succeed later.
extern const Error ErrTemporaryUploadAcknowledgementFailure;  // "temporary upload acknowledgement failure"
// GetProfileDataWriteUrls and GetLogWriteUrls: a failed reply.
extern const Error ErrWriteURLsRequest;  // "write urls request error"

}  // namespace tessaro::launcher::gateway

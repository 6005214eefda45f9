// The HTTP client interface of the helpers that reach outside services.
#pragma once

#include "common/http/client.h"

namespace tessaro::utils {

// Callers of the IP lookups pass a client with a 3-second time-out.
using HttpClient = common::http::HttpRequestDoer;

}  // namespace tessaro::utils

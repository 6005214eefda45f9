// The local servers' router, requests and replies: the generic HTTP server
// parts, under the names the launcher uses.
#pragma once

#include "common/http/server/message.h"
#include "common/http/server/router.h"

namespace tessaro::launcher::rest {
using common::http::server::BodySource;
using common::http::server::Exchange;
using common::http::server::FormFile;
using common::http::server::HandlerFunc;
using common::http::server::Headers;
using common::http::server::MultipartForm;
using common::http::server::MultipartLimits;
using common::http::server::NewRouter;
using common::http::server::Request;
using common::http::server::Response;
using common::http::server::RouteGroup;
using common::http::server::Router;
using common::http::server::Unescape;
}  // namespace tessaro::launcher::rest

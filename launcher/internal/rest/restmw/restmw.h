// Middleware of the local routers and the headers that travel on from a
// local request to the cloud calls it causes.
//
//   router->Use(restmw::Recovery());
//   router->Use(restmw::RequestLog());
//   router->Use(restmw::HostCheck(bindAddress));
//   router->Use(restmw::ConcurrencyLimit(8));
//   router->Use(*restmw::Cors(origins, bindAddress));
//   router->Use(restmw::HeaderPropagation({"X-Request-Origin"}));
//
//   // in the cloud client:
//   for (auto& [name, value] : restmw::GetPropagatedHeaders(ctx)) ...
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/ctx.h"
#include "common/http/server/message.h"

namespace tessaro::launcher::restmw {

using common::http::server::HandlerFunc;

// The headers the main router propagates.
inline const std::vector<std::string> kPropagatedHeaders = {"X-Request-Origin"};

// Whether a header may travel on to cloud calls: never Host, Cookie,
// Content-Length, Transfer-Encoding, Connection or another hop-by-hop header.
bool MayPropagate(std::string_view name);

// Copies the named request headers (first value, when not empty) into the
// request's Ctx. Names that may not propagate are left out, and so are
// headers that the request's Connection header names.
HandlerFunc HeaderPropagation(std::vector<std::string> names);

// A child of ctx whose propagated headers are ctx's plus name=value. A name
// that may not propagate, or a value holding CR, LF or NUL, is not added.
Ctx AddContextMapsValue(const Ctx& ctx, std::string name, std::string value);

// ctx tagged as a call from the desktop window: X-Request-Origin=DESKTOP.
Ctx SetDesktopHeaderRequestOrigin(const Ctx& ctx);

// The propagated headers of ctx; empty when it carries none.
std::map<std::string, std::string> GetPropagatedHeaders(const Ctx& ctx);

// Answers 500 when a later step throws.
HandlerFunc Recovery();

// Writes the debug line of each request after the rest of the chain ran,
// with credential headers masked and token-carrying query values redacted.
HandlerFunc RequestLog();
// The request target with token-carrying query values replaced by a mask:
// those of secret-sounding names and any value shaped like a JWT.
std::string RedactTarget(std::string_view target);

// Lets at most slots requests at a time into the rest of the chain; a
// further one waits without a time limit, until its Ctx ends (its caller
// left): then it goes no further and is answered 503. A slot is given back
// on every way out, a throw included. Each call makes a semaphore of its
// own.
HandlerFunc ConcurrencyLimit(size_t slots);

// Whether authority ("host:port", as a Host header or an origin holds it)
// names the listener on port of this machine: a loopback address,
// "localhost" or bindAddress, with exactly that port.
bool IsLocalAuthority(std::string_view authority, std::string_view bindAddress, uint16_t port);

// Answers 403, before any later step runs, a request whose Host is not a
// local authority of the listener it came through: a page whose own name
// was rebound to 127.0.0.1 cannot reach the API.
HandlerFunc HostCheck(std::string bindAddress);

// The desktop window's page origin: the one entry of the cross-origin
// layer that is neither http nor https.
inline constexpr std::string_view kPageOrigin = "tessaro://app";

// The cross-origin layer. Each origin must begin with "http://" or
// "https://", hold a "*" or be kPageOrigin; an empty list admits no foreign
// origin. An
// Origin of http or https with a local authority of the request's listener
// is the same origin and passes; the request's own Host never decides it.
Result<HandlerFunc> Cors(std::vector<std::string> allowedOrigins, std::string bindAddress = "127.0.0.1");

}  // namespace tessaro::launcher::restmw

/*
 * Shared plumbing under the REST handlers: it checks the caller, takes the request body and writes
 * the answer. A handler first gets an identity from authenticate, then a body by way of readBody,
 * and ends with one reply that writeJSON sends. When readBody returns nothing, the answer has
 * already been written, so the handler must stop there. No state of a request is kept in the
 * object; the members are shared services and limits that stay fixed after construction.
 */
#include "launcher/internal/rest/launcher_api.h"

#include <charconv>

#include "common/strings.h"
#include "launcher/internal/errors.h"

namespace tessaro::launcher::rest {

launcherapi::Response FixedResponse(FixedReply reply) {
  auto status = [](std::string code, int64_t http, std::string message) {
    return launcherapi::Response{ResponseStatus{std::move(code), http, std::move(message)}};
  };
  switch (reply) {
    case FixedReply::kM1:
      return status("BAD_REQUEST_BODY", 400, "Request body missing");
    case FixedReply::kR1:
      return status("BAD_REQUEST_BODY", 400, "Error reading request body");
    case FixedReply::kP1:
      return status("BAD_REQUEST_BODY", 400, "Error parsing request body");
    case FixedReply::kR2:
      return status("BAD_REQUEST_VALUES", 400, "Error reading request body");
    case FixedReply::kP2:
      return status("BAD_REQUEST_VALUES", 400, "Error parsing request body");
    case FixedReply::kX1:
      return status("INTERNAL_SERVER_ERROR", 500, "Error getting restrictions data for workspace");
    case FixedReply::kX2:
      return status("RESTRICTED_BY_PLAN", 403, "Bookmarks feature is disabled for workspace or restricted by plan");
  }
  // Reached only by a value outside the enumerators, since each of them returns above; it keeps
  // such a value from running off the end of the function.
  return status("INTERNAL_SERVER_ERROR", 500, "unknown reply");
}

bool DeclaresBody(const Request& req) {
  for (std::string_view te : req.header.Values("Transfer-Encoding")) {
    // A substring test on the lowered text, so a list such as "gzip, Chunked" counts as well.
    if (common::ToLowerAscii(te).find("chunked") != std::string::npos) return true;
  }
  std::string_view length = req.header.Get("Content-Length");
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
  // The whole text must be one number above zero: "12" declares a body, while "0", "12x" and an
  // absent header (empty text) do not.
  return ec == std::errc() && end == length.data() + length.size() && n > 0;
}

std::string_view HeaderText(Exchange& ex, std::string_view name) { return ex.Req().header.Get(name); }

LauncherAPI::LauncherAPI(std::shared_ptr<auth::Auth> auth, std::shared_ptr<service::BrowserService> browserService,
                         std::shared_ptr<usecase::LauncherService> launcherSvc, UploadLimits uploads)
    : auth_(std::move(auth)),
      browserService_(std::move(browserService)),
      launcherSvc_(std::move(launcherSvc)),
      uploads_(uploads) {}

Result<auth::Identity> LauncherAPI::authenticate(Exchange& ex) const {
  return auth_->Authenticate(ex.Context(), HeaderText(ex, "Authorization"));
}

Result<gateway::TokenClaim> LauncherAPI::getClaimFromRequest(Exchange& ex) const {
  return auth_->GetClaimFromRequest(HeaderText(ex, "Authorization"));
}

void LauncherAPI::handleAuthErrors(Exchange& ex, const Error& err) const {
  ErrorReply r = HandleAuthErrors(err);
  reply(ex, launcherapi::Response{ResponseStatus{std::move(r.Code), r.HTTPStatus, std::move(r.Message)}});
}

void LauncherAPI::reply(Exchange& ex, FixedReply fixed) { reply(ex, FixedResponse(fixed)); }

void LauncherAPI::writeJSON(Exchange& ex, int status, Result<std::string> body) {
  if (!body) {
    // A record that cannot be written is the server's fault; the answer
    // still agrees with its status.
    log::Log().Errorf("error writing reply: %v", body.error());
    // The body is a literal because encoding a record is what has just failed; building this
    // answer through json::Marshal could fail the same way.
    ex.JSON(500,
            R"({"status":{"error_code":"INTERNAL_SERVER_ERROR","http_code":500,"message":"Error writing reply"}})");
    return;
  }
  ex.JSON(status, std::move(*body));
}

// The caller picks the failure reply: wholeBody passes its read failure, streamBody its parse
// failure, so a streamed body that cannot be read looks to the client like one that cannot be
// parsed.
std::optional<std::string> LauncherAPI::readBody(Exchange& ex, const BodyRules& rules, FixedReply onFailure,
                                                 std::string_view logFormat) {
  if (rules.missing && !DeclaresBody(ex.Req())) {
    reply(ex, *rules.missing);
    return std::nullopt;
  }
  auto text = ex.Req().ReadBody(rules.limit);
  if (!text) {
    failBody(ex, onFailure, logFormat, text.error());
    return std::nullopt;
  }
  return std::move(*text);
}

// Only finds where the value ends and does not validate it; streamBody gives the cut text to the
// lexer, which reports bad syntax. For {"a":"}"} x the brace inside the string is passed over and
// the result is 9, leaving out the blank and the x.
size_t LauncherAPI::firstValueLength(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && space(text[i])) ++i;
  if (i == n) return n;
  // A number or bare word has no closing mark, so it ends at white space or punctuation: "12,3"
  // gives 2.
  if (text[i] != '{' && text[i] != '[' && text[i] != '"') {
    while (i < n && !space(text[i]) && std::string_view(",:[]{}\"").find(text[i]) == std::string_view::npos) ++i;
    return i;
  }
  int depth = 0;
  bool inString = false;
  for (; i < n; ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Steps over the escaped character, so that \" does not end the string. A backslash at the
        // very end moves i past n, which just ends the loop.
        ++i;
      } else if (c == '"') {
        inString = false;
        // At depth 0 the string is itself the value; deeper down it is a key or member and the
        // scan goes on.
        if (depth == 0) return i + 1;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth <= 0) {
      return i + 1;
    }
  }
  return n;
}

void LauncherAPI::failBody(Exchange& ex, FixedReply fixed, std::string_view logFormat, const Error& err) {
  // The error's detail goes to the log only; the client sees the fixed text.
  log::Log().Errorf(RuntimeFormat(logFormat), err);
  reply(ex, fixed);
}

}  // namespace tessaro::launcher::rest

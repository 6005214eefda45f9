/*
 * Builds requests for a typed HTTP client, sends them and takes in the replies. InitClient sets up
 * the shared fields; for a call, ResolvePath and Finish turn a path template, styled values, query
 * and headers into a Request, which Send edits, checks and hands to the doer, and TakeResponse
 * moves the answer into a reply. A failure while building travels as a Result into Send, which
 * returns it before an editor or the doer runs.
 */
#include "openapi/runtime/client.h"

#include <boost/url.hpp>

#include "common/format.h"
#include "common/json/scan.h"
#include "common/strings.h"

namespace tessaro::openapi {

namespace http = common::http;

const Error ErrNoRawClient = NewError("the typed client holds no raw client");

ClientFields::ClientFields() = default;
ClientFields::~ClientFields() = default;

ReplyBase::ReplyBase() = default;
ReplyBase::~ReplyBase() = default;
ReplyBase::ReplyBase(ReplyBase&&) noexcept = default;
ReplyBase& ReplyBase::operator=(ReplyBase&&) noexcept = default;
ReplyBase::ReplyBase(const ReplyBase&) = default;
ReplyBase& ReplyBase::operator=(const ReplyBase&) = default;

std::string ReplyBase::Status() const { return HTTPResponse ? HTTPResponse->statusText : std::string(); }
int ReplyBase::StatusCode() const { return HTTPResponse ? HTTPResponse->status : 0; }

// The client's own editors run before those of the call, so the call's editors see and can
// override their work. The first error ends the run, with earlier edits left in req.
Error ClientFields::applyEditors(const Ctx& ctx, Request& req, const Editors& editors) const {
  for (const auto& edit : RequestEditors) {
    if (Error err = edit(ctx, req)) return err;
  }
  for (const auto& edit : editors) {
    if (Error err = edit(ctx, req)) return err;
  }
  return {};
}

ClientOption WithRequestEditorFn(RequestEditorFn editor) {
  return [editor = std::move(editor)](ClientFields& c) -> Error {
    c.RequestEditors.push_back(editor);
    return {};
  };
}

// Clears the old state, lets the options change the fields, and only then fills in what they left
// open. If an option fails, the client stays partly set up.
Error InitClient(ClientFields& client, std::string server, const std::vector<ClientOption>& options) {
  client.Server = std::move(server);
  client.Doer = nullptr;
  client.RequestEditors.clear();
  for (const auto& option : options) {
    if (Error err = option(client)) return err;
  }
  // ResolvePath keeps the base path up to its last slash, so "/v1" without a closing one would
  // lose its v1.
  if (!client.Server.ends_with('/')) client.Server += '/';
  if (!client.Doer) {
    // No time-out of its own, and no redirects: a redirect would replay the
    // caller's tokens to another address.
    auto doer = http::NewHttpClient({});
    if (!doer) return doer.error();
    client.Doer = std::move(*doer);
  }
  return {};
}

Result<Response> Send(const ClientFields& client, const Ctx& ctx, Result<Request> built, const Editors& editors) {
  if (!built) return Fail(std::move(built).error());
  Request& req = *built;
  if (Error err = client.applyEditors(ctx, req, editors)) return Fail(err);
  // Whatever the doer: a header value must not be able to start another
  // header or end the head.
  for (const auto& [name, value] : req.headers) {
    // The length is given because a literal read as a C string would end at the NUL and leave it
    // out of the search.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return Fail(Errorf("%w: the value of %q holds CR, LF or NUL", http::ErrInvalidHeader, name));
    }
  }
  // Looked at after the editors, which may have used up the time; a call already canceled or past
  // its deadline never reaches the doer.
  if (Error err = ctx.Err()) {
    auto kind = Is(err, DeadlineExceeded) ? http::TransportKind::kDeadline : http::TransportKind::kCanceled;
    return Fail(MakeError<http::TransportError>(kind, req.method, http::RedactURL(req.url), err.Text(), err));
  }
  if (!client.Doer) return Fail(NewError("the client has no HTTP doer"));
  return client.Doer->Do(ctx, req);
}

namespace detail {
namespace {

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view in) {
  // Takes segments off the front of in and builds out from them: for "/v1/a/../b" out grows to
  // "/v1/a", drops back to "/v1" and ends as "/v1/b".
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // At the root there is no slash left to find and out becomes empty, so surplus ".." segments
      // have no effect.
      size_t cut = out.rfind('/');
      out.resize(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The search begins at 1 to pass a leading slash, so this branch takes at least one byte and
      // the loop ends.
      size_t next = in.find('/', 1);
      if (next == std::string_view::npos) next = in.size();
      out += in.substr(0, next);
      in.remove_prefix(next);
    }
  }
  return out;
}

bool IsTokenByte(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= 'a' && c <= 'z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// "x-strict-mode" is "X-Strict-Mode"; a name that is not a token stays as it is.
std::string CanonicalHeaderKey(std::string_view name) {
  for (unsigned char c : name) {
    if (!IsTokenByte(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

}  // namespace

// Parses the whole fragment before touching q, so a bad one changes nothing; values of a name
// already there are appended behind the old ones.
Error AddQueryFragment(QueryValues& q, std::string_view fragment) {
  auto parsed = ParseQuery(fragment);
  if (!parsed) return parsed.error();
  for (auto& [name, values] : *parsed) {
    auto& into = q[name];
    into.insert(into.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
  }
  return {};
}

std::string EncodeQuery(const QueryValues& q) {
  std::string out;
  for (const auto& [name, values] : q) {
    const std::string n = EscapeParameterString(name, LocationQuery);
    for (const auto& v : values) {
      if (!out.empty()) out += '&';
      out += n;
      out += '=';
      out += EscapeParameterString(v, LocationQuery);
    }
  }
  return out;
}

// The views point into tmpl, which must outlive them. "/a/{b}/c/{d}" gives b and d; an opening
// brace without a closing one ends the search.
std::vector<std::string_view> PathNames(std::string_view tmpl) {
  std::vector<std::string_view> names;
  for (size_t open = tmpl.find('{'); open != std::string_view::npos; open = tmpl.find('{', open + 1)) {
    size_t close = tmpl.find('}', open);
    if (close == std::string_view::npos) break;
    names.push_back(tmpl.substr(open + 1, close - open - 1));
  }
  return names;
}

// Fills the placeholders by position, not by name, so styled must follow the order of PathNames.
// With base path "/v1/", template "/pets/{id}" and value 7, path becomes "./pets/7", merged
// "/v1/./pets/7" and the final path "/v1/pets/7".
Result<std::string> ResolvePath(std::string_view server, std::string_view tmpl, std::span<const std::string> styled) {
  auto base = boost::urls::parse_uri_reference(server);
  if (!base) return Fail(Errorf("parse %q: %s", server, base.error().message()));

  std::string path;
  size_t next = 0;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{') {
      size_t close = tmpl.find('}', i);
      if (close == std::string_view::npos) break;
      if (next < styled.size()) path += styled[next];
      ++next;
      i = close;
    } else {
      path += tmpl[i];
    }
  }
  // A leading "." keeps the path below the base address's own path.
  if (path.starts_with('/')) path.insert(0, ".");
  if (auto ref = boost::urls::parse_relative_ref(path); !ref) {
    return Fail(Errorf("parse %q: %s", path, ref.error().message()));
  }

  std::string_view basePath = base->encoded_path();
  std::string merged;
  if (base->has_authority() && basePath.empty()) {
    merged = "/" + path;
  } else {
    size_t slash = basePath.rfind('/');
    merged = slash == std::string_view::npos ? path : std::string(basePath.substr(0, slash + 1)) + path;
  }

  // Scheme, authority and path are taken over; a query on the server address is left behind.
  std::string out;
  if (base->has_scheme()) {
    out += base->scheme();
    out += ':';
  }
  if (base->has_authority()) {
    out += "//";
    out += base->encoded_authority();
  }
  out += RemoveDotSegments(merged);
  return out;
}

Result<Request> Finish(std::string url, const QueryValues& query, std::string_view method,
                       const std::string_view* contentType, BodyReader* body, HeaderValues& headers) {
  Request req;
  req.method = std::string(method);
  req.url = std::move(url);
  if (std::string encoded = EncodeQuery(query); !encoded.empty()) req.url += "?" + encoded;
  if (body) {
    if (body->bytes) {
      req.body = std::move(*body->bytes);
    } else {
      req.bodySource = std::move(body->source);
    }
  }
  // Added first, so that a Content-Type in headers, in whatever case, replaces it below.
  if (contentType) req.headers.emplace_back("Content-Type", std::string(*contentType));
  for (auto& [name, value] : headers) {
    std::string key = CanonicalHeaderKey(name);
    std::erase_if(req.headers, [&](const auto& h) { return common::EqualFoldAscii(h.first, key); });
    req.headers.emplace_back(std::move(key), std::move(value));
  }
  return req;
}

bool TakeResponse(ReplyBase& r, Response&& resp) {
  r.Body = std::move(resp.body);
  resp.body.clear();
  // Has to be worked out before the next line moves the headers away.
  const bool json = IsJsonReply(resp);
  r.HTTPResponse = std::move(resp);
  return json;
}

// A failed encoding and a failed check both come back wrapped with the table's name. Without check
// the text is returned as it came, otherwise in its compacted form.
Result<std::string> EncodeBody(const json::Table& table, Result<std::string> text, bool check) {
  auto wrap = [&](const Error& err) {
    return Fail(Errorf("json: error calling MarshalJSON for type %s: %w", table.Name(), err));
  };
  if (!text) return wrap(text.error());
  if (!check) return text;
  auto compact = json::Compact(*text, true);
  if (!compact) return wrap(compact.error());
  return compact;
}

// The search for "json" also accepts "application/problem+json"; a reply without the header does
// not count as JSON.
bool IsJsonReply(const Response& resp) {
  const std::string* type = resp.Header("Content-Type");
  return type && type->find("json") != std::string::npos;
}

}  // namespace detail
}  // namespace tessaro::openapi

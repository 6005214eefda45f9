/*
 * Builds the cloud clients on a shared recipe and edits the requests they send. CreateClient asks
 * ClientOptions for a fresh list, whose first option installs a size-capped doer and whose second
 * registers the tenant editor, and hands that list to the generated constructor. Authorization is
 * not part of a client: callers pass AuthHeader per call, and it adds the propagated headers after
 * the token. Errors while a client is being built end the process through Fatalf, whereas errors
 * of a request go back to the caller.
 */
#include "launcher/internal/gateway/clients.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cctype>
#include <charconv>
#include <utility>

#include "common/http/client.h"
#include "common/strings.h"
#include "launcher/internal/cfg/app_name.h"
#include "launcher/internal/gateway/jwt_token.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/rest/restmw/restmw.h"

namespace tessaro::launcher::gateway {
namespace {

namespace http = common::http;

// First letter and each letter after a hyphen upper case, the rest lower.
std::string CanonicalHeaderKey(std::string_view name) {
  // Works on a copy, so "x-STRICT-mode" gives "X-Strict-Mode" and the caller's text stays as it
  // was.
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    // toupper and tolower are undefined for negative values, which a plain char can hold for a
    // non-ASCII byte.
    auto u = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
    upper = c == '-';
  }
  return out;
}

// FormatHeaders prints the value of a header this list does not name, so a new header that carries
// a credential must be added here. Names compare without regard to letter case, as HTTP treats
// them.
bool IsSecretHeader(std::string_view name) {
  for (std::string_view s :
       {"Authorization", "X-Profile-Authentication", "machineID", "Cookie", "Proxy-Authorization"}) {
    if (common::EqualFoldAscii(name, s)) return true;
  }
  return false;
}

// The host of an absolute URL, "" when there is none.
std::string_view HostOf(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

std::string_view PathOf(std::string_view url) {
  std::string_view host = HostOf(url);
  // With no host the whole text counts as the path, which is how a relative URL gets through.
  // Query and fragment are cut off next.
  std::string_view rest = host.empty() ? url : url.substr(url.find(host) + host.size());
  return rest.substr(0, rest.find_first_of("?#"));
}

// As Go prints a header map: map[Name:[value] ...], names in order.
std::string FormatHeaders(const http::Headers& headers) {
  // The map sorts the names and joins those that differ only in letter case: "cookie" and "Cookie"
  // share one entry, their values in request order.
  std::map<std::string, std::vector<std::string>> byName;
  for (const auto& [name, value] : headers) {
    byName[CanonicalHeaderKey(name)].push_back(IsSecretHeader(name) ? "***" : value);
  }
  return Sprintf("%v", byName);
}

// The first header whose name matches in any letter case takes the new value but keeps its place
// and spelling; with no match the header goes last. Position matters because the wire order
// follows this list.
void SetHeader(openapi::Request& req, std::string_view name, std::string value) {
  for (auto& [n, v] : req.headers) {
    if (common::EqualFoldAscii(n, name)) {
      v = std::move(value);
      return;
    }
  }
  req.headers.emplace_back(std::string(name), std::move(value));
}

}  // namespace

Error addTenantIDHeader(const Ctx&, openapi::Request& req) {
  SetHeader(req, "TenantID", cfg::AppName());
  // The level is tested first, so the path search and the header text cost nothing unless debug
  // logging is on. Only the path is searched, so the same words in a query do not silence the
  // line, and a prefix such as "/gw" does not hide the match.
  if (log::Log().Enabled(common::Level::Debug) &&
      PathOf(req.url).find("/proxynm/launch/isp_credentials") == std::string_view::npos) {
    log::Log().Debugf("request: %s %s %s", HostOf(req.url), restmw::RedactTarget(req.url), FormatHeaders(req.headers));
  }
  return {};
}

void propagatingHeaders(const Ctx& ctx, openapi::Request& req) {
  for (auto& [name, value] : restmw::GetPropagatedHeaders(ctx)) {
    // FindHeader also sees what this loop has already added, so of two propagated entries with one
    // name the first wins.
    if (!restmw::MayPropagate(name) || http::FindHeader(req.headers, name)) continue;
    req.headers.emplace_back(CanonicalHeaderKey(name), value);
  }
}

openapi::RequestEditorFn AuthHeader(std::shared_ptr<JwtToken> jwt, std::string workspaceID) {
  // The closure shares ownership of the token store, keeping it alive as long as the editor. The
  // token is fetched on each request rather than once here, so a later call picks up whatever the
  // store then holds.
  return [jwt = std::move(jwt), workspaceID = std::move(workspaceID)](const Ctx& ctx, openapi::Request& req) -> Error {
    auto token = jwt->Get(workspaceID);
    if (!token) return token.error();
    // Must come before propagatingHeaders: that function skips names already present, so a
    // propagated Authorization cannot stand beside this one.
    req.headers.emplace_back("Authorization", "Bearer " + *token);
    propagatingHeaders(ctx, req);
    return {};
  };
}

namespace {

// Ends a transfer whose body is past the cap; never leaves the doer.
const Error ErrReplyTooLong = NewError("reply body too long");

// Do is built on the inner doer's DoStream, because a streamed transfer can be stopped midway. The
// members are const and the progress of a transfer lives in Do's locals, so calls share nothing
// here but the inner doer.
class BoundedDoerImpl final : public http::HttpRequestDoer {
 public:
  BoundedDoerImpl(std::shared_ptr<http::HttpRequestDoer> inner, uint64_t maxBody)
      : inner_(std::move(inner)), maxBody_(maxBody) {}

  Result<http::Response> Do(const Ctx& ctx, const http::Request& req) override {
    http::Response head;
    std::string body;
    // Tells a stop at the cap from other failures without relying on which error DoStream hands
    // back.
    bool tooLong = false;
    // Both lambdas refer to the locals above, so the inner doer must not use the sink after
    // DoStream returns.
    const http::ResponseSink sink{
        .onHead = [&](const http::Response& h) -> Result<void> {
          // Kept because a failed DoStream returns no response, yet an overlong reply still needs
          // its status and headers.
          head = h;
          const std::string* length = h.Header("Content-Length");
          uint64_t announced = 0;
          if (length) {
            auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), announced);
            // A number too big for 64 bits, such as twenty nines, leaves announced at 0, so the
            // range error needs its own test. With a cap of 10, "10" goes on and "11" stops here.
            // Text that is no number passes, and write does the counting.
            if (ec == std::errc::result_out_of_range || (ec == std::errc() && announced > maxBody_)) {
              tooLong = true;
              return Fail(ErrReplyTooLong);
            }
            // Reserves only when the whole header value is a number. The cap test has already run,
            // so a server cannot make this allocate more than maxBody_.
            if (ec == std::errc() && end == length->data() + length->size()) body.reserve(announced);
          }
          return {};
        },
        .write = [&](std::string_view chunk) -> Result<void> {
          // body never grows past maxBody_, so the subtraction cannot wrap, as a sum of the two
          // sizes might. With a cap of 10 and 8 bytes held, a chunk of 2 fits and one of 3 stops
          // the transfer.
          if (chunk.size() > maxBody_ - body.size()) {
            tooLong = true;
            return Fail(ErrReplyTooLong);
          }
          body.append(chunk);
          return {};
        },
    };
    auto got = inner_->DoStream(ctx, req, sink);
    if (!got) {
      if (!tooLong) return Fail(got.error());
      // Nothing of the body is kept, and nothing may decode it.
      std::erase_if(head.headers, [](const auto& h) {
        // Content-Length goes too, since it would announce bytes the empty body does not have.
        return common::EqualFoldAscii(h.first, "Content-Type") || common::EqualFoldAscii(h.first, "Content-Length");
      });
      // Returned as a success, so the caller still judges by status: an overlong 404 remains a
      // 404.
      return head;
    }
    // The sink collected the body, so it is put into the response here.
    got->body = std::move(body);
    return got;
  }

  // Gathers nothing in memory, so maxBody_ does not apply; a caller that collects the chunks has
  // to count them itself.
  Result<http::Response> DoStream(const Ctx& ctx, const http::Request& req, const http::ResponseSink& sink) override {
    return inner_->DoStream(ctx, req, sink);
  }

 private:
  const std::shared_ptr<http::HttpRequestDoer> inner_;
  // Inclusive: a body of exactly this many bytes is kept whole.
  const uint64_t maxBody_;
};

}  // namespace

std::shared_ptr<http::HttpRequestDoer> BoundedReplies(std::shared_ptr<http::HttpRequestDoer> doer, uint64_t maxBody) {
  return std::make_shared<BoundedDoerImpl>(std::move(doer), maxBody);
}

Result<std::vector<openapi::ClientOption>> ClientOptions(const ClientTestOptions& test) {
  auto doer = http::NewHttpClient(
      {.timeout = kClientTimeout, .proxyMode = http::ProxyMode::kEnvironment, .extraCaPem = test.extraCaPem});
  if (!doer) return Fail(doer.error());
  std::vector<openapi::ClientOption> options;
  // The closure owns the doer, so two clients built from one list would share it. CreateClient
  // asks for a new list each time to keep them apart.
  options.emplace_back([doer = BoundedReplies(std::move(*doer))](openapi::ClientFields& client) -> Error {
    client.Doer = doer;
    return {};
  });
  options.push_back(openapi::WithRequestEditorFn(addTenantIDHeader));
  return options;
}

namespace {

// A client of package Client built by make on baseURL with the two
// options; failure ends the process with what and the error.
template <class Client, class Make>
std::shared_ptr<Client> CreateClient(std::string_view baseURL, const ClientTestOptions& test, std::string_view what,
                                     Make make) {
  // Client appears only in the return type, so callers name it, while Make is deduced. Both
  // results are dereferenced right after their check, which relies on Fatalf not returning.
  auto options = ClientOptions(test);
  if (!options) log::Log().Fatalf("%s: %v", what, options.error());
  auto client = make(std::string(baseURL), *options);
  if (!client) log::Log().Fatalf("%s: %v", what, client.error());
  return *client;
}

}  // namespace

std::shared_ptr<pmapi::ClientWithResponses> CreatePmClient(std::string_view baseURL, const ClientTestOptions& test) {
  return CreateClient<pmapi::ClientWithResponses>(baseURL, test, "can't create PM API client",
                                                  pmapi::NewClientWithResponses);
}

// The options hold no bearer token, so a token store can be built on this client before any
// AuthHeader exists.
std::shared_ptr<pamapi::ClientWithResponses> CreatePamClient(std::string_view baseURL, const ClientTestOptions& test) {
  return CreateClient<pamapi::ClientWithResponses>(baseURL, test, "can't create PAM API client",
                                                   pamapi::NewClientWithResponses);
}

std::shared_ptr<browsercoreapi::ClientWithResponses> createBcsClient(std::string_view baseURL,
                                                                     const ClientTestOptions& test) {
  return CreateClient<browsercoreapi::ClientWithResponses>(baseURL, test, "can't create bcs API client",
                                                           browsercoreapi::NewClientWithResponses);
}

std::shared_ptr<bpdsapi::ClientWithResponses> createBpdsClient(std::string_view baseURL,
                                                               const ClientTestOptions& test) {
  return CreateClient<bpdsapi::ClientWithResponses>(baseURL, test, "can't create bpds API client",
                                                    bpdsapi::NewClientWithResponses);
}

std::shared_ptr<statisticsapi::ClientWithResponses> createStatapiClient(std::string_view baseURL,
                                                                        const ClientTestOptions& test) {
  return CreateClient<statisticsapi::ClientWithResponses>(baseURL, test, "can't create stat API client",
                                                          statisticsapi::NewClientWithResponses);
}

std::shared_ptr<logsapi::ClientWithResponses> createLogsAPIClient(std::string_view baseURL,
                                                                  const ClientTestOptions& test) {
  return CreateClient<logsapi::ClientWithResponses>(baseURL, test, "can't create logs API client",
                                                    logsapi::NewClientWithResponses);
}

std::shared_ptr<phoneapi::ClientWithResponses> createMobileClient(std::string_view baseURL,
                                                                  const ClientTestOptions& test) {
  return CreateClient<phoneapi::ClientWithResponses>(baseURL, test, "can't create mobile profile service API client",
                                                     phoneapi::NewClientWithResponses);
}

std::shared_ptr<proxyapi::ClientWithResponses> createProxyapiClient(std::string_view baseURL,
                                                                    const ClientTestOptions& test) {
  return CreateClient<proxyapi::ClientWithResponses>(baseURL, test, "can't create proxy API client",
                                                     proxyapi::NewClientWithResponses);
}

std::shared_ptr<proxynmapi::ClientWithResponses> createProxynmClient(std::string_view baseURL,
                                                                     const ClientTestOptions& test) {
  return CreateClient<proxynmapi::ClientWithResponses>(baseURL, test, "can't create proxynm API client",
                                                       proxynmapi::NewClientWithResponses);
}

namespace {

// baseURL with "/api/v1" after its path (a final "/" of the path dropped).
// An empty base (an environment the table lacks) gives "/api/v1".
Result<std::string> WithAPIVersion(std::string_view baseURL) {
  // A URI reference may be relative or empty, which is what lets an empty base through.
  auto parsed = boost::urls::parse_uri_reference(baseURL);
  if (!parsed) return Fail(Errorf("parse %q: %s", baseURL, parsed.error().message()));
  boost::urls::url u(*parsed);
  // The encoded form keeps percent escapes as they are, so setting the path again does not escape
  // them twice. All trailing slashes go: "/gw//" becomes "/gw/api/v1", and "/" becomes "/api/v1".
  std::string path(u.encoded_path());
  while (!path.empty() && path.back() == '/') path.pop_back();
  u.set_encoded_path(path + "/api/v1");
  // buffer() is a view into u, which ends with this function, so the text is copied out.
  return std::string(u.buffer());
}

}  // namespace

std::shared_ptr<objectstorageapi::ClientWithResponses> createObjectStorageClient(std::string_view baseURL,
                                                                                 const ClientTestOptions& test) {
  // Changes the base before any client is built; the other creators pass theirs on as given.
  auto withVersion = WithAPIVersion(baseURL);
  if (!withVersion) log::Log().Fatalf("can't add api version in gateway URL: %v", withVersion.error());
  return CreateClient<objectstorageapi::ClientWithResponses>(
      *withVersion, test, "can't create object storage API client", objectstorageapi::NewClientWithResponses);
}

}  // namespace tessaro::launcher::gateway

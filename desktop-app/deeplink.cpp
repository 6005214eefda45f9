#include "desktop-app/deeplink.h"

#include <sys/stat.h>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <optional>

#include "common/format.h"
#include "common/process/process.h"
#include "common/strings.h"
#include "common/urlescape.h"
#include "desktop-app/internal/cfg/flags.h"
#include "desktop-app/internal/service/build_values.h"

namespace tessaro::desktop {

const Error ErrOtherScheme = NewError("deep link is addressed to another scheme");
const Error ErrEmptyCallback = NewError("callback carries neither a code nor an error");

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A link without its fragment, split at its first "?" into what comes
// before (parsed as a URL) and the raw query, which is read pair by pair.
struct LinkParts {
  std::string_view head;
  std::optional<std::string_view> query;
};

LinkParts SplitLink(std::string_view link) {
  link = link.substr(0, link.find('#'));
  const size_t q = link.find('?');
  if (q == std::string_view::npos) return {link, std::nullopt};
  return {link.substr(0, q), link.substr(q + 1)};
}

// The first value of key among the query's "&"-separated pairs, each split
// at its first "=" and unescaped as a query; a pair that does not unescape
// is skipped, so one odd pair never hides the others.
std::string FirstValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    auto name = common::QueryUnescape(pair.substr(0, eq));
    if (!name || *name != key) continue;
    auto value = common::QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) continue;
    return *value;
  }
  return {};
}

}  // namespace

std::string AppScheme() { return std::string(service::Tenant) + "app"; }

const json::Table& socialAuthCallback::JsonTable() {
  using R = socialAuthCallback;
  static const json::Table t =
      json::Table::Of<R>("socialAuthCallback",
                         {
                             {"code", &R::Code, json::Required, {.name = "Code"}},
                             {"state", &R::State, json::Required, {.name = "State"}},
                             {"error", &R::Error, json::Required, {.name = "Error"}},
                             {"error_description", &R::ErrorDescription, json::Required, {.name = "ErrorDescription"}},
                         },
                         {.policy = json::Policy::Plain});
  return t;
}

std::string findDeepLink(std::span<const std::string> args) {
  const std::string prefix = AppScheme() + "://";
  for (const std::string& a : args) {
    if (Lower(a).starts_with(prefix)) return a;
  }
  return {};
}

std::string redactDeepLink(std::string_view link) {
  const LinkParts parts = SplitLink(link);
  auto parsed = boost::urls::parse_uri_reference(parts.head);
  if (!parsed) return "<unparsable deep link>";
  const boost::urls::url_view& u = *parsed;
  std::string out = Lower(u.scheme()) + "://" + std::string(u.encoded_host()) + std::string(u.encoded_path());
  if (parts.query) out += "?<redacted>";
  return out;
}

Result<socialAuthCallback> parseSocialAuthCallback(std::string_view link) {
  const LinkParts parts = SplitLink(link);
  auto parsed = boost::urls::parse_uri_reference(parts.head);
  if (!parsed) return Fail(Errorf("parse %q: %s", redactDeepLink(link), parsed.error().message()));
  if (Lower(parsed->scheme()) != AppScheme()) return Fail(ErrOtherScheme);
  const std::string_view query = parts.query.value_or("");
  socialAuthCallback cb{FirstValue(query, "code"), FirstValue(query, "state"), FirstValue(query, "error"),
                        FirstValue(query, "error_description")};
  if (cb.Code.empty() && cb.Error.empty()) return Fail(ErrEmptyCallback);
  return cb;
}

std::string SocialAuthRedirectURI(std::string_view path) {
  if (path.empty()) return {};
  if (path.front() == '/') path.remove_prefix(1);
  return AppScheme() + "://" + std::string(path);
}

namespace {

class PlatformImpl final : public Platform {
 public:
  Error RegisterAppURLProtocol() override {
    const std::string scheme = AppScheme();
    common::Command cmd{.path = "xdg-settings",
                        .args = {"set", "default-url-scheme-handler", scheme, scheme + ".desktop"},
                        .output = common::OutputMode::kCombined};
    auto run = common::RunProcess(Background(), cmd);
    if (!run) return run.error();
    if (run->status.code != 0) {
      std::string out = run->output;
      while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
      if (run->status.signal != 0) return Errorf("xdg-settings ended by signal %d", run->status.signal);
      return Errorf("xdg-settings exited with status %d: %s", run->status.code, out);
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<Platform> NewPlatform() { return std::make_shared<PlatformImpl>(); }

void registerAppURLProtocol(const cfg::ProgramFlags& flags, Platform& platform, common::Logger& log,
                            const common::EnvLookup& env) {
  const common::EnvLookup lookup = env ? env : common::ProcessEnv();
  auto display = lookup("DISPLAY");
  if (display && !display->empty()) {
    if (Error err = platform.RegisterAppURLProtocol()) log.Errorf("can't register app protocol: %v", err);
  }
  if (!flags.RegisterAppProtocol) return;
  if (flags.AppProtocol.empty()) {
    log.Errorf("app protocol missing -app-protocol=%sapp", service::Tenant);
    return;
  }
  if (flags.AppBinPath.empty()) {
    log.Errorf("app binary path missing -app-bin-path=/path/to/app.executable.file");
    return;
  }
  struct stat st {};
  if (::stat(flags.AppBinPath.c_str(), &st) != 0) {
    log.Errorf("app binary file %s don't exist", flags.AppBinPath);
    return;
  }
  log.Infof("registering app protocol '%s' '%s'", flags.AppProtocol, flags.AppBinPath);
  if (Error err = platform.RegisterAppURLProtocol()) log.Errorf("can't register app protocol: %v", err);
}

}  // namespace tessaro::desktop

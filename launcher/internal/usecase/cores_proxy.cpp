// The core, proxy check, log upload and machine id operations.
#include <algorithm>
#include <cctype>
#include <climits>
#include <utility>

#include "common/format.h"
#include "common/http/client.h"
#include "common/strings.h"
#include "launcher/internal/browser/proxy/proxy.h"
#include "launcher/internal/browser/service/browser_service.h"
#include "launcher/internal/browser/storage/cloud/log_storage.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/usecase/launcher_service_impl.h"
#include "utils/validation.h"

namespace tessaro::launcher::usecase {
namespace {

constexpr std::string_view kVerdin = "verdin";
constexpr std::string_view kTarsier = "tarsier";

// Appears only in the log; the caller gets the fixed text about resolving the latest version.
const Error errNoLatestCore = NewError("no latest core version was given");

ResponseStatus badRequest(std::string_view message) {
  return ResponseStatus{"BAD_REQUEST_VALUES", 400, std::string(message)};
}

bool knownBrowserType(std::string_view type) { return type == kVerdin || type == kTarsier; }

// An empty string counts as not given, just like a missing value.
std::string browserTypeOrDefault(const std::optional<std::string>& type) {
  return type && !type->empty() ? *type : std::string(kVerdin);
}

// The part of an installed version before its first ".".
std::string_view majorPart(std::string_view version) { return version.substr(0, version.find('.')); }

// text with every address in it shown without user info, query and
// fragment, and every occurrence of the given secrets masked: the error
// texts of a proxy check may carry the proxy's credentials.
std::string redactProxyText(std::string text, std::initializer_list<std::string_view> secrets) {
  std::string out;
  size_t from = 0;
  for (size_t at = text.find("://"); at != std::string::npos; at = text.find("://", from)) {
    size_t start = at;
    // Walks back over the characters a scheme may have. It stops at from, so text already written
    // out is not taken a second time.
    while (start > from && (std::isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '+' ||
                            text[start - 1] == '-' || text[start - 1] == '.')) {
      --start;
    }
    size_t end = text.find_first_of(" \t\r\n\"'<>", at);
    if (end == std::string::npos) end = text.size();
    out.append(text, from, start - from);
    out += common::http::RedactURL(std::string_view(text).substr(start, end - start));
    from = end;
  }
  out.append(text, from, std::string::npos);
  // Catches credentials that stand outside any address, such as a user name quoted alone in an
  // error.
  for (std::string_view secret : secrets) {
    // An empty string is found at every position, so without this skip the loop would keep
    // inserting masks.
    if (secret.empty()) continue;
    // Goes on after the three mask characters. Searching from at again would find a secret such as
    // "*" inside its own mask and never end.
    for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3)) {
      out.replace(at, secret.size(), "***");
    }
  }
  return out;
}

// err under its redacted text, still matching every error it matched: the
// error table logs and answers the text of what it is given.
Error redactProxyError(const Error& err, std::initializer_list<std::string_view> secrets) {
  std::string text = redactProxyText(err.Text(), secrets);
  // Nothing was masked, so the error goes back as it is, without a wrapper.
  if (text == err.Text()) return err;
  return NewWrapped(std::move(text), {err}, false);
}

}  // namespace

// Resolves type and version to a concrete major number, then asks for the download. Strict mode
// wants both values from the caller; otherwise a missing type becomes the default and a missing
// version means the latest one. The answer says that the download has started, not that the core
// is installed.
launcherapi::Response LauncherServiceImpl::LoadBrowserCore(const Ctx& ctx, std::string_view authorization,
                                                           std::string_view strictMode,
                                                           const launcherapi::LoadBrowserCoreParams& params) {
  auth::Identity who;
  // Fills who, whose workspace id is used by the calls below, so this has to come first.
  if (auto r = CallerCheck(*f_.auth, ctx, authorization, who)) return {r->Status};
  const bool hasType = params.BrowserType && !params.BrowserType->empty();
  const bool hasVersion = params.Version && !params.Version->empty();
  if (IsStrict(strictMode) && !(hasType && hasVersion)) {
    return {badRequest("in strict mode both browser_type and version parameters are required")};
  }
  const std::string type = browserTypeOrDefault(params.BrowserType);

  std::string version = hasVersion ? *params.Version : "";
  // A missing version and the word "latest" in any letter case take the same path.
  if (version.empty() || common::EqualFoldAscii(version, "latest")) {
    auto latest = f_.browserService->GetLatestCore(ctx, who.WorkspaceID, type);
    // A lookup that answers neither a version nor an error is a failure.
    Error err = !latest ? latest.error() : (*latest <= 0 ? errNoLatestCore : Error{});
    if (err) {
      log::Log().Errorf("error getting latest core: %v", err);
      return {badRequest("failed to resolve latest core version")};
    }
    // Back to text, so that a looked-up version passes through the same number check as one sent
    // by the caller.
    version = std::to_string(*latest);
  }
  // Comes after the lookup, so with "latest" the type reaches GetLatestCore before it is compared
  // with the known ones.
  if (!knownBrowserType(type)) return {badRequest(Sprintf("Invalid browser type value: '%s'", type))};
  auto major = common::Atoi(version);
  // The range test must precede the narrowing cast below, which could otherwise turn a large
  // number into a different version.
  if (!major || *major < INT_MIN || *major > INT_MAX) {
    return {badRequest(Sprintf("Invalid core version major value: '%s'", version))};
  }

  auto downloaded = f_.browserService->DownloadCore(ctx, who.WorkspaceID, type, static_cast<int>(*major), std::nullopt);
  if (!downloaded) {
    const Error& err = downloaded.error();
    // These two errors are answered like a plain success; any other error goes through
    // HandleError.
    if (!Is(err, ErrCoreDownloadingStarted) && !Is(err, ErrCoreRepairStarted)) {
      return {ToStatus(HandleError(err))};
    }
  }
  return {Success("Download started")};
}

// Reports, for both browser types, the newest version on offer, the versions installed and whether
// the newest is among them.
launcherapi::BrowserCoresListResponse LauncherServiceImpl::LoadedBrowserCores(const Ctx& ctx,
                                                                              std::string_view authorization) {
  auth::Identity who;
  if (auto r = CallerCheck(*f_.auth, ctx, authorization, who)) return {std::nullopt, r->Status};
  service::CoreCatalogue available = f_.browserService->AvailableCores(ctx, who.WorkspaceID);
  // Returns a pointer into available, or null if the type is missing or its list is empty. The
  // pointer is good only while available lives and stays unchanged.
  auto offered = [&](std::string_view type) -> const std::vector<int64_t>* {
    auto it = available.find(std::string(type));
    return it == available.end() || it->second.empty() ? nullptr : &it->second;
  };
  // One type without versions fails the whole answer. Passing this test is also what allows the
  // loop below to dereference both pointers and take a maximum.
  if (!offered(kVerdin) || !offered(kTarsier)) {
    return {std::nullopt, ResponseStatus{"INTERNAL_SERVER_ERROR", 500, "Empty available cores list"}};
  }

  json::List<launcherapi::BrowserCoreData> data;
  for (std::string_view type : {kVerdin, kTarsier}) {
    const auto& versions = *offered(type);
    std::string latest = std::to_string(*std::max_element(versions.begin(), versions.end()));
    std::vector<std::string> installed = f_.browserService->LoadedCores(std::string(type));
    // Compares major numbers as text: with 119 and 120 on offer, an installed "120.0.3" counts as
    // the latest. It must be worked out before latest and installed are moved into the answer.
    bool isLatest =
        std::any_of(installed.begin(), installed.end(), [&](const std::string& v) { return majorPart(v) == latest; });
    launcherapi::BrowserCoreData core;
    core.IsLatest = isLatest;
    core.LatestVersion = std::move(latest);
    core.Type = std::string(type);
    core.Versions = json::List<std::string>(std::move(installed));
    data.push_back(std::move(core));
  }
  return {std::move(data), Success()};
}

// Only the browser type can be missing here, so it is the one value strict mode insists on.
launcherapi::Response LauncherServiceImpl::DeleteBrowserCore(const Ctx& ctx, std::string_view authorization,
                                                             std::string_view strictMode,
                                                             const launcherapi::DeleteBrowserCoreParams& params) {
  auth::Identity who;
  if (auto r = CallerCheck(*f_.auth, ctx, authorization, who)) return {r->Status};
  if (IsStrict(strictMode) && (!params.BrowserType || params.BrowserType->empty())) {
    return {badRequest("In strict mode browser_type is required")};
  }
  const std::string type = browserTypeOrDefault(params.BrowserType);
  if (!knownBrowserType(type)) return {badRequest(Sprintf("Invalid browser type value: '%s'", type))};
  // Zero passes; only negative numbers are refused.
  if (params.Version < 0) {
    return {badRequest(Sprintf("Core version value must be positive number: '%d'", params.Version))};
  }
  // The registry keys cores by an int: a larger number would name another.
  if (params.Version > INT_MAX) return {badRequest(Sprintf("Core version value is too large: '%d'", params.Version))};
  // Both ends of the range have been tested, so the cast keeps the number as sent.
  if (auto deleted = f_.browserService->DeleteCore(type, static_cast<int>(params.Version)); !deleted) {
    const Error& err = deleted.error();
    log::Log().Errorf("error deleting core: %s", err);
    return {ResponseStatus{"INTERNAL_SERVER_ERROR", 500, Sprintf("Error deleting core: %s", err)}};
  }
  return {Success()};
}

// Builds a proxy in one of two ways, by ISP id or from the fields given, then tries a connection
// through it and answers with what is known about the exit address. Errors about the proxy are
// redacted before they are logged or mapped, since both steps use their text.
launcherapi::LauncherValidateProxyResponse LauncherServiceImpl::ValidateProxy(
    const Ctx& ctx, std::string_view strictMode, std::string_view workspaceID, std::string_view host,
    const std::optional<std::string>& ispIPID, const std::optional<std::string>& password, std::optional<int64_t> port,
    std::optional<bool> saveTraffic, const std::optional<structs::ProxyType>& type,
    const std::optional<std::string>& username) {
  // Views into the caller's strings, used again after the connection check. The body below takes
  // copies of these parameters, so moving it does not disturb them.
  const std::string_view user = username ? std::string_view(*username) : std::string_view();
  const std::string_view pass = password ? std::string_view(*password) : std::string_view();
  const bool isISP = ispIPID && !ispIPID->empty();

  std::optional<adapter::Proxy> proxy;
  if (isISP) {
    // The ISP id alone identifies this proxy: host, port, type and credentials from the request
    // are not used.
    auto made = f_.proxy->CreateISP(ctx, workspaceID, *ispIPID, saveTraffic.value_or(false));
    if (!made) {
      Error err = redactProxyError(made.error(), {});
      log::Log().Errorf("can't resolve ISP proxy for check: %v", err);
      return {std::nullopt, ToStatus(HandleError(err))};
    }
    proxy = std::move(*made);
  } else {
    structs::Proxy body{std::string(host), ispIPID, password, port, saveTraffic, type, username};
    // Strict mode only validates; otherwise missing fields are filled with defaults first.
    auto [checked, err] = utils::ValidateAndPopulateJSON(
        std::move(body), IsStrict(strictMode) ? utils::StrictValidation : utils::PopulateDefaults);
    if (err) {
      log::Log().Errorf("payload validation error: %s", err);
      // A missing field is the caller's mistake, so it is answered with 400 and its own text.
      if (Is(err, utils::ErrMissingFieldValue)) return {std::nullopt, badRequest(err.Text())};
      return {std::nullopt, ToStatus(HandleError(err))};
    }
    // The type is optional even after validation, so it is tested before being dereferenced.
    if (!checked.Type) return {std::nullopt, badRequest("missing proxy type parameter")};
    auto made = f_.proxy->Create(*checked.Type, checked.Host, checked.Port.value_or(0), user, pass,
                                 checked.SaveTraffic.value_or(false));
    if (!made) {
      Error err = redactProxyError(made.error(), {user, pass});
      log::Log().Errorf("can't create proxy from provided data: %v", err);
      return {std::nullopt, ToStatus(HandleError(err))};
    }
    proxy = std::move(*made);
  }

  auto exit = f_.proxy->CheckConnection(ctx, workspaceID, proxy, false);
  if (!exit) {
    Error err = redactProxyError(exit.error(), {user, pass});
    log::Log().Errorf("Couldn't make connection using provided proxy: %v", err);
    // Mapped from the redacted error, which still matches the errors it wraps, so the comparisons
    // below work.
    Error mapped = ProxyConnectionError(isISP, err);
    ResponseStatus status = ToStatus(HandleError(mapped));
    // Only the message is replaced in these two cases; the code and the HTTP status stay as
    // HandleError chose them.
    if (Is(mapped, ErrTLSHandshake)) {
      status.Message = mapped.Text() + ": Consider changing protocol to HTTP";
    } else if (Is(mapped, ErrProxyConnectionIPData)) {
      status.Message = "Couldn't make connection using provided proxy";
    }
    return {std::nullopt, std::move(status)};
  }
  launcherapi::ValidateProxyData data;
  data.Ip = exit->Ip;
  data.CountryCode = exit->CountryCode;
  data.Timezone = exit->Timezone;
  data.Latitude = exit->Latitude;
  data.Longitude = exit->Longitude;
  data.Altitude = exit->Altitude;
  data.Accuracy = exit->Accuracy;
  return {std::move(data), Success()};
}

// The cause goes to the log, and the caller gets a fixed text without details.
launcherapi::Response LauncherServiceImpl::UploadLocalLogs(const Ctx& ctx, std::string_view day,
                                                           const std::map<std::string, std::string>& files) {
  if (Error err = f_.logCloudStorage->UploadLogs(ctx, day, files)) {
    log::Log().Errorf("failed to upload log files to cloud, err: %v", err);
    return {ResponseStatus{"INTERNAL_COMM_ERROR", 500, "Failed to upload log files to cloud"}};
  }
  return {Success()};
}

// Has no failure answer: the id is returned together with success in every case.
launcherapi::MachineIDResponse LauncherServiceImpl::GetMachineID() {
  return {launcherapi::MachineIDResponseData{f_.jwtToken->GetMachineID()}, Success()};
}

}  // namespace tessaro::launcher::usecase

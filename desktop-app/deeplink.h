// Deep links in the program's URL scheme: recognising one among a start's
// arguments, reading a sign-in callback from it, its form for the log, and
// registering the scheme with the desktop.
//
//   std::string link = findDeepLink(args);           // "" when none
//   log.Infof("got %s", redactDeepLink(link));       // never the query
//   auto cb = parseSocialAuthCallback(link);         // code, state, error...
//
// Every function may be called from any thread.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json/config.h"
#include "common/json/record.h"
#include "common/logger.h"

namespace tessaro::desktop {

namespace cfg {
struct ProgramFlags;
}

extern const Error ErrOtherScheme;    // "deep link is addressed to another scheme"
extern const Error ErrEmptyCallback;  // "callback carries neither a code nor an error"

// The program's own scheme: the tenant word and "app" ("qvxapp").
std::string AppScheme();

// The payload of the page event "socialauth:callback".
struct socialAuthCallback {
  std::string Code;
  std::string State;
  std::string Error;
  std::string ErrorDescription;
  static const json::Table& JsonTable();
};
inline constexpr std::string_view kSocialAuthCallbackEvent = "socialauth:callback";

// The first item whose lower-case form starts with the scheme and "://",
// as given; empty when there is none.
std::string findDeepLink(std::span<const std::string> args);

// Scheme, "://", host and path, and "?<redacted>" when the link has a
// query; "<unparsable deep link>" when it does not parse.
std::string redactDeepLink(std::string_view link);

// A sign-in callback: the part before the query must parse as a URL of our
// scheme (any case); code, state, error and error_description are the first
// readable values of their keys. The query is read leniently: raw spaces,
// "|", braces and the like are kept, and a pair with a bad "%" escape is
// skipped.
Result<socialAuthCallback> parseSocialAuthCallback(std::string_view link);

// The scheme, "://" and path without one leading "/"; empty for an empty path.
std::string SocialAuthRedirectURI(std::string_view path);

// The desktop side of the scheme registration.
class Platform {
 public:
  virtual ~Platform() = default;
  // Makes the program the desktop's handler of the scheme.
  virtual Error RegisterAppURLProtocol() = 0;
};

// Runs "xdg-settings set default-url-scheme-handler <scheme> <scheme>.desktop"
// (looked up in PATH) and waits for it; a failed start or a non-zero exit
// is the error.
std::shared_ptr<Platform> NewPlatform();

// Registers the scheme when there is a display, then, with the explicit
// registration flag, checks the flags and registers again. Failures are
// logged; nothing stops the start.
void registerAppURLProtocol(const cfg::ProgramFlags& flags, Platform& platform, common::Logger& log,
                            const common::EnvLookup& env = {});

}  // namespace tessaro::desktop

#include "launcher/internal/cookies/cookies.h"

#include "launcher/internal/errors.h"

namespace tessaro::launcher::cookies {

const Error ErrCookiesNotFound = NewError("cookies not found for the target website");
const Error ErrFailedToListCookies = NewError("failed to list cookies");
const Error ErrFailedToDecode = NewError("failed to decode");

namespace {

class client final : public VellumCookies {
 public:
  Result<gen::structs::Cookies> ListCookies(const Ctx&, std::string_view, std::string_view) override {
    return Fail(ErrServiceUnavailable);
  }
  Result<gen::structs::Cookies> ListCookiesQBP(const Ctx&, std::string_view, std::string_view) override {
    return Fail(ErrServiceUnavailable);
  }
};

}  // namespace

std::shared_ptr<VellumCookies> NewCookiesService(std::string_view, const CookiesOptions&) {
  return std::make_shared<client>();
}

CookieList ParseCustomCookies(std::string_view) { return {}; }

CookieList ParseVellumCookies(const std::optional<json::List<gen::structs::CookiesItem>>&) { return {}; }

CookieList AggregateCookies(const CookieList& custom, const CookieList&) { return custom; }

}  // namespace tessaro::launcher::cookies

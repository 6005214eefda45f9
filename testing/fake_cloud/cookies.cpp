#include "testing/fake_cloud/cookies.h"

#include <string>

#include "testing/fake_cloud/profile_manager.h"

namespace tessaro::testing {

CookiesRoutes InstallCookiesRoutes(FakeCloud& cloud, std::string_view basePath) {
  std::string base(basePath);
  while (base.ends_with('/')) base.pop_back();
  const Answer ok = Json(200, EnvelopeJson(200, "", "", kCookiesData));
  // The fixed segment after the pattern: the route added last wins.
  Route list = cloud.On("GET", base + "/api/v1/cookies/{profileId}").Reply(ok);
  Route qbp = cloud.On("GET", base + "/api/v1/cookies/qbp").Reply(ok);
  return CookiesRoutes{.ListCookies = list, .ListCookiesQBP = qbp};
}

}  // namespace tessaro::testing

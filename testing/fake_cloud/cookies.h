// The cookie service on a fake cloud: the two list routes, each answering
// kCookiesData until a test scripts another answer.
//
//   auto cookies = InstallCookiesRoutes(cloud, "/base");
//   cookies.ListCookies.Reply(Json(200, EnvelopeJson(404, "COOKIES_NOT_AVAILABLE", "none")));
//   ... calls to cloud.HttpsURL() + "/base" ...
//   cloud.Requests("GET", "/base/api/v1/cookies/qbp");
#pragma once

#include <string_view>

#include "testing/fake_cloud/fake_cloud.h"

namespace tessaro::testing {

// The default "data": one item holding two cookies.
inline constexpr std::string_view kCookiesData =
    R"({"cookies":[{"created_at":"2026-01-02T03:04:05Z","data":[{"domain":".example.com","name":"sid",)"
    R"("value":"fake-sid"},{"name":"theme","value":"dark"}],"id":7}]})";

struct CookiesRoutes {
  Route ListCookies;     // GET /api/v1/cookies/{profileId}
  Route ListCookiesQBP;  // GET /api/v1/cookies/qbp
};

// Installs the routes below basePath ("" for none); each answers 200 with
// a JSON envelope of status 200 and kCookiesData.
CookiesRoutes InstallCookiesRoutes(FakeCloud& cloud, std::string_view basePath = "");

}  // namespace tessaro::testing

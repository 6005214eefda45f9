/*
 * Puts the browser core service's six operations on a FakeCloud with fixed success answers: the
 * three POST routes share an envelope without data, and the three GET routes wrap their own data
 * in one.
 */
#include "testing/fake_cloud/browser_core.h"

#include "common/format.h"

namespace tessaro::testing {

BrowserCoreRoutes InstallBrowserCoreRoutes(FakeCloud& cloud, std::string_view basePath) {
  std::string base(basePath);
  while (base.ends_with('/')) base.pop_back();
  auto on = [&](std::string_view method, std::string_view path, Answer answer) -> Route {
    return cloud.On(method, base + std::string(path)).Reply(std::move(answer));
  };
  auto withData = [](std::string_view data) { return Json(200, EnvelopeJson(200, "", "", data)); };
  const Answer ok = Json(200, EnvelopeJson(200));
  const std::string links =
      Sprintf(R"({"browser_version":%q,"url_darwin_amd64":"","url_darwin_arm64":"","url_linux_amd64":%q,)"
              R"("url_windows_amd64":""})",
              kCoreBrowserVersion, cloud.URL() + std::string(kCoreArchivePath));
  return BrowserCoreRoutes{
      .AddNewCore = on("POST", "/bcs/core/add", ok),
      .GetAvailableCores = on("GET", "/bcs/core/list", withData(R"({"core_versions":[]})")),
      .GetCoreDownloadLink = on("GET", "/bcs/core/links", withData(links)),
      .GetLatestCore = on("GET", "/bcs/core/latest", withData(Sprintf(R"({"verdin":%d})", kLatestCoreVersion))),
      .RemoveCore = on("POST", "/bcs/core/remove", ok),
      .UpdateCoreStatus = on("POST", "/bcs/core/update_status", ok),
  };
}

}  // namespace tessaro::testing

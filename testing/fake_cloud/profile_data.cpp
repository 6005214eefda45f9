/*
 * Registers one fixed answer per method and path below the base path and hands the routes back, so
 * that a caller can script another answer later; nothing is remembered between requests.
 */
#include "testing/fake_cloud/profile_data.h"

#include <string>

namespace tessaro::testing {

ProfileDataRoutes InstallProfileDataRoutes(FakeCloud& cloud, std::string_view basePath) {
  // Trailing slashes go because the paths bring their own: "/gw/" and "/gw" both lead to
  // "/gw/bpds/profile/lock".
  std::string base(basePath);
  while (base.ends_with('/')) base.pop_back();
  auto on = [&](std::string_view method, std::string_view path, std::string_view data = "") -> Route {
    // Empty data, as for the lock routes, leaves the data field out of the envelope.
    return cloud.On(method, base + "/bpds/profile/" + std::string(path))
        .Reply(Json(200, EnvelopeJson(200, "", "", data)));
  };
  const std::string_view noUrls = R"({"urls":[]})";
  return ProfileDataRoutes{
      .CheckProfileLock = on("GET", "lock"),
      .GetNewProfileVersion = on("GET", "version", R"({"version":2})"),
      .LockProfile = on("PUT", "lock"),
      .LockedProfileIds = on("GET", "locked_profile_ids", R"({"ids":[],"locks_detail":[]})"),
      .ProfileDataUploaded = on("POST", "data"),
      .ProfileGetMigrationReadUrls = on("GET", "migration_urls", noUrls),
      .ProfileGetMigrationWriteUrls = on("POST", "migration_urls", noUrls),
      .ProfileGetReadUrls = on("GET", "urls", noUrls),
      .ProfileGetWriteUrls = on("POST", "urls", noUrls),
      .ProfileHash = on("GET", "hash", R"({"hashes":[],"version":1})"),
      .RemoveProfileLock = on("DELETE", "lock"),
      .UnlockProfiles = on("GET", "unlock_profiles"),
  };
}

}  // namespace tessaro::testing

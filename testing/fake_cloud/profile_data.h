// The profile data service on a fake cloud: one route per operation of the
// client, each answering a success until a test scripts another answer.
//
//   auto bpds = InstallProfileDataRoutes(cloud, "/gw");
//   bpds.LockProfile.Reply(Json(200, EnvelopeJson(200, "PROFILE_LOCKED", "locked elsewhere")));
//   ... calls to cloud.URL() + "/gw" ...
//   cloud.Requests("PUT", "/gw/bpds/profile/lock");
#pragma once

#include <string_view>

#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/profile_manager.h"

namespace tessaro::testing {

// The routes, named after the operations they serve. Three paths carry two
// or three routes, told apart by method.
struct ProfileDataRoutes {
  Route CheckProfileLock;              // GET    /bpds/profile/lock
  Route GetNewProfileVersion;          // GET    /bpds/profile/version             (version 2)
  Route LockProfile;                   // PUT    /bpds/profile/lock
  Route LockedProfileIds;              // GET    /bpds/profile/locked_profile_ids  (no locks)
  Route ProfileDataUploaded;           // POST   /bpds/profile/data
  Route ProfileGetMigrationReadUrls;   // GET    /bpds/profile/migration_urls      (no urls)
  Route ProfileGetMigrationWriteUrls;  // POST   /bpds/profile/migration_urls      (no urls)
  Route ProfileGetReadUrls;            // GET    /bpds/profile/urls                (no urls)
  Route ProfileGetWriteUrls;           // POST   /bpds/profile/urls                (no urls)
  Route ProfileHash;                   // GET    /bpds/profile/hash                (no hashes, version 1)
  Route RemoveProfileLock;             // DELETE /bpds/profile/lock
  Route UnlockProfiles;                // GET    /bpds/profile/unlock_profiles
};

// Installs the routes below basePath (the gateway's base path, "" for
// none). Each answers 200 with a JSON envelope whose status is empty and,
// where noted, with data.
ProfileDataRoutes InstallProfileDataRoutes(FakeCloud& cloud, std::string_view basePath = "");

}  // namespace tessaro::testing

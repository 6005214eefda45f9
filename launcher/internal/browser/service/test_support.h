// What the tests of the browser profile service share: the fake cloud with
// the profile manager's routes, a session in the token store for kWorkspace,
// and the launch client over them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/format.h"
#include "launcher/internal/browser/service/profile_management.h"
#include "launcher/internal/gateway/clients.h"
#include "launcher/internal/gateway/cloud_test_support.h"
#include "launcher/internal/gateway/test_support.h"
#include "launcher/internal/name_generator.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/profile_manager.h"

namespace tessaro::launcher::service::testing {

using gateway::testing::kWorkspace;
using gateway::testing::Logged;

inline constexpr std::string_view kProfile = "7d444840-9dc0-11d1-b245-5ffdce74fad2";

// A name generator that hands out "name_<n>" and records what was freed.
class CountingNames final : public NameGenerator {
 public:
  Result<std::string> GenerateRandomName() override {
    std::lock_guard lock(mu_);
    return Sprintf("name_%d", ++made_);
  }
  void RemoveRandomName(std::string_view name) override {
    std::lock_guard lock(mu_);
    freed_.emplace_back(name);
  }
  std::vector<std::string> Freed() const {
    std::lock_guard lock(mu_);
    return freed_;
  }

 private:
  mutable std::mutex mu_;
  int made_ = 0;
  std::vector<std::string> freed_;
};

// The gateway's fixture (the fake cloud on "/gw", a session for kWorkspace)
// with the profile manager's routes and the launch client over them.
class LaunchCloud : public gateway::testing::CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    if (HasFatalFailure()) return;
    routes.emplace(tessaro::testing::InstallProfileManagerRoutes(cloud, "/gw"));
    client = NewGatewayClient(gateway::CreatePmClient(Base())->ClientInterface, jwt, names);
  }

  std::string Host() const { return Sprintf("127.0.0.1:%d", cloud.Port()); }

  std::optional<tessaro::testing::ProfileManagerRoutes> routes;
  std::shared_ptr<CountingNames> names = std::make_shared<CountingNames>();
  std::shared_ptr<ProfileManagement> client;
};

}  // namespace tessaro::launcher::service::testing

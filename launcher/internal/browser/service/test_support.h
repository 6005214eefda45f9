// What the tests of the browser profile service share: the fake cloud with
// the profile manager's routes, a token in the token store for kWorkspace,
// and the launch client over them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/format.h"
#include "launcher/internal/browser/service/profile_management.h"
#include "launcher/internal/gateway/clients.h"
#include "launcher/internal/gateway/jwt_token.h"
#include "launcher/internal/gateway/test_support.h"
#include "launcher/internal/name_generator.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/profile_manager.h"

namespace tessaro::launcher::service::testing {

using gateway::testing::Logged;

inline constexpr std::string_view kWorkspace = "0f8fad5b-d9cb-469f-a165-70867728950e";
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

// The fake cloud on "/gw", a session for kWorkspace and the launch client.
class LaunchCloud : public ::testing::Test {
 protected:
  void SetUp() override {
    Logged();
    auto started = cloud.Start();
    ASSERT_TRUE(started) << started.error().Text();
    routes.emplace(tessaro::testing::InstallProfileManagerRoutes(cloud, "/gw"));
    jwt = gateway::New(gateway::CreatePamClient(cloud.URL() + "/gw"),
                       {.clock = clock, .hostID = [] { return Result<std::string>("host"); }});
    token = signer.Sign(gateway::testing::FirstPartyClaims("u1", kWorkspace), std::chrono::hours(1));
    ASSERT_FALSE(jwt->Update(kWorkspace, token, "refresh-secret"));
    client = NewGatewayClient(gateway::CreatePmClient(cloud.URL() + "/gw")->ClientInterface, jwt, names);
    Logged().Clear();
  }

  std::string Host() const { return Sprintf("127.0.0.1:%d", cloud.Port()); }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Time::FromUnix(1'700'000'000));
  gateway::testing::Signer signer{clock};
  tessaro::testing::FakeCloud cloud;
  std::optional<tessaro::testing::ProfileManagerRoutes> routes;
  std::shared_ptr<gateway::JwtToken> jwt;
  std::string token;
  std::shared_ptr<CountingNames> names = std::make_shared<CountingNames>();
  std::shared_ptr<ProfileManagement> client;
};

}  // namespace tessaro::launcher::service::testing

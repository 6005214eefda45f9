// A gateway for tests of the profile data sync: BpdsGateway hands the
// profile data calls to the launcher's own gateway on the fake cloud.
//
//   FakeCloud cloud; cloud.Start();
//   FakeProfileDataService bpds(cloud, "/gw");
//   auto gw = std::make_shared<BpdsGateway>(cloud.URL() + "/gw");
//   gw->SetWorkspaceKey({.KeyType = "user_generated"});   // a key the engine refuses
//
// Header only: the programs that use it link the launcher.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "launcher/internal/browser/storage/test_support.h"
#include "launcher/internal/gateway/clients.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/gateway/jwt_token.h"
#include "launcher/internal/gateway/test_support.h"
#include "testing/fake_cloud/profile_data_service.h"

namespace tessaro::testing {

// The workspace whose session BpdsGateway holds unless told another.
inline constexpr std::string_view kSyncWorkspace = "0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3";

// The profile data calls of the launcher's own gateway on gwURL (the fake
// cloud's address and base path), replies and errors as the program gets
// them, with a session of one workspace in its token store. Only the
// workspace key is the test's: a "server_generated" one unless a test sets
// another.
class BpdsGateway : public launcher::storage::testing::StubGateway {
 public:
  explicit BpdsGateway(std::string gwURL, std::string_view workspaceID = kSyncWorkspace) {
    namespace gw = launcher::gateway;
    auto jwt = gw::New(gw::CreatePamClient(gwURL), {.hostID = [] { return Result<std::string>("h"); }});
    const gw::testing::Signer signer(SystemClock());
    madeErr_ =
        jwt->Update(workspaceID, signer.Sign(gw::testing::FirstPartyClaims("u1", workspaceID), std::chrono::hours(24)),
                    "refresh-secret");
    gateway_ = gw::NewGateway(std::move(gwURL), "", std::move(jwt));
  }

  void SetWorkspaceKey(launcher::gateway::WorkspaceKey key) {
    std::lock_guard lock(mu_);
    key_ = std::move(key);
  }

  Result<std::shared_ptr<launcher::gateway::WorkspaceKey>> GetWorkspaceKey(const Ctx&, std::string_view) override {
    std::lock_guard lock(mu_);
    return std::make_shared<launcher::gateway::WorkspaceKey>(key_);
  }

  Result<std::pair<int64_t, std::vector<std::shared_ptr<gen::responses_BPDS::HashItem>>>> GetRemoteHashes(
      const Ctx& ctx, std::string_view workspaceID, std::string_view folderID, std::string_view profileID) override {
    if (madeErr_) return Fail(madeErr_);
    return gateway_->GetRemoteHashes(ctx, workspaceID, folderID, profileID);
  }

  Result<std::vector<std::shared_ptr<gen::responses_BPDS::StorageUrlItem>>> GetProfileDataReadUrls(
      const Ctx& ctx, std::string_view workspaceID, std::string_view folderID, std::string_view profileID,
      const std::map<std::string, bool>& keys) override {
    if (madeErr_) return Fail(madeErr_);
    return gateway_->GetProfileDataReadUrls(ctx, workspaceID, folderID, profileID, keys);
  }

  Result<std::vector<std::shared_ptr<gen::responses_BPDS::StorageUrlItem>>> GetProfileDataWriteUrls(
      const Ctx& ctx, std::string_view workspaceID, std::string_view folderID, std::string_view profileID,
      int64_t version, const std::map<std::string, std::string>& data) override {
    if (madeErr_) return Fail(madeErr_);
    return gateway_->GetProfileDataWriteUrls(ctx, workspaceID, folderID, profileID, version, data);
  }

  Error NotifyUploaded(const Ctx& ctx, std::string_view workspaceID, std::string_view folderID,
                       std::string_view profileID, int64_t version) override {
    if (madeErr_) return madeErr_;
    return gateway_->NotifyUploaded(ctx, workspaceID, folderID, profileID, version);
  }

  Result<int64_t> GetNewVersionValue(const Ctx& ctx, std::string_view workspaceID, std::string_view folderID,
                                     std::string_view profileID, int64_t currentVersion) override {
    if (madeErr_) return Fail(madeErr_);
    return gateway_->GetNewVersionValue(ctx, workspaceID, folderID, profileID, currentVersion);
  }

 private:
  std::shared_ptr<launcher::gateway::Gateway> gateway_;
  Error madeErr_;
  std::mutex mu_;
  launcher::gateway::WorkspaceKey key_{
      .KeyType = "server_generated", .Prv = "test-private-key", .Pub = "test-public-key"};
};

}  // namespace tessaro::testing

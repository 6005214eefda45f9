// A gateway for tests of the profile data sync: BpdsGateway serves the
// profile data calls over the profile data service's client (bpdsapi) the
// way the launcher's gateway does, errors included, with no token store.
//
//   FakeCloud cloud; cloud.Start();
//   FakeProfileDataService bpds(cloud, "/gw");
//   auto gw = std::make_shared<BpdsGateway>(cloud.URL() + "/gw");
//   gw->SetWorkspaceKey({.KeyType = "user_generated"});   // a key the engine refuses
//
// Header only: the programs that use it link the launcher.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/internal/browser/storage/test_support.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/frame.h"
#include "launcher/internal/gateway/gateway.h"
#include "openapi/gen/bpdsapi/client.h"
#include "testing/fake_cloud/profile_data_service.h"
#include "utils/digest.h"

namespace tessaro::testing {

// The profile data calls over bpdsapi on gwURL (the fake cloud's address
// and base path), with the launcher gateway's replies and errors: the
// current form (read URLs, hashes, new versions), the older form (write
// URLs) and the classification of acknowledgements. The workspace key is
// a "server_generated" one unless a test sets another.
class BpdsGateway : public launcher::storage::testing::StubGateway {
 public:
  explicit BpdsGateway(std::string gwURL) {
    auto made = gen::bpdsapi::NewClientWithResponses(std::move(gwURL));
    if (made) {
      client_ = std::move(*made);
    } else {
      madeErr_ = made.error();
    }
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
      const Ctx& ctx, std::string_view, std::string_view folderID, std::string_view profileID) override {
    if (madeErr_) return Fail(madeErr_);
    auto [cctx, cancel] = WithTimeout(ctx, launcher::gateway::kCallTimeout);
    auto reply = client_->ProfileHashWithResponse(
        cctx, {.FolderId = std::string(folderID), .ProfileIdValue = std::string(profileID)});
    if (Error err = Current(reply, "profile hash")) return Fail(err);
    const auto* data = launcher::gateway::DataOf(launcher::gateway::RecordOf(*reply));
    std::vector<std::shared_ptr<gen::responses_BPDS::HashItem>> out;
    for (const auto& item : data->Hashes) out.push_back(std::make_shared<gen::responses_BPDS::HashItem>(item));
    return std::pair{data->Version, std::move(out)};
  }

  Result<std::vector<std::shared_ptr<gen::responses_BPDS::StorageUrlItem>>> GetProfileDataReadUrls(
      const Ctx& ctx, std::string_view, std::string_view folderID, std::string_view profileID,
      const std::map<std::string, bool>& keys) override {
    if (madeErr_) return Fail(madeErr_);
    gen::requests_BPDS::StorageKey body;
    body.Data = json::List<gen::requests_BPDS::StorageKeyData>::Empty();
    for (const auto& [key, _] : keys) body.Data.push_back({.Hash = "", .Key = key});
    body.Profile = Version(folderID, profileID, 0);
    auto [cctx, cancel] = WithTimeout(ctx, launcher::gateway::kCallTimeout);
    auto reply = client_->ProfileGetReadUrlsWithResponse(cctx, body);
    if (Error err = Current(reply, "profile data read urls")) return Fail(err);
    return Urls(*launcher::gateway::DataOf(launcher::gateway::RecordOf(*reply)));
  }

  Result<std::vector<std::shared_ptr<gen::responses_BPDS::StorageUrlItem>>> GetProfileDataWriteUrls(
      const Ctx& ctx, std::string_view, std::string_view folderID, std::string_view profileID, int64_t version,
      const std::map<std::string, std::string>& data) override {
    if (madeErr_) return Fail(madeErr_);
    // The hashes as the launcher's gateway works them out.
    std::vector<std::string_view> parts;
    for (const auto& [key, bytes] : data) parts.push_back(bytes);
    auto hashes = utils::ContentMD5Each(parts);
    if (!hashes) return Fail(hashes.error());
    gen::requests_BPDS::StorageKey body;
    size_t i = 0;
    for (const auto& [key, bytes] : data) body.Data.push_back({.Hash = std::move((*hashes)[i++]), .Key = key});
    body.Profile = Version(folderID, profileID, version);
    auto [cctx, cancel] = WithTimeout(ctx, launcher::gateway::kCallTimeout);
    auto reply = client_->ProfileGetWriteUrlsWithResponse(cctx, body);
    if (!reply) return Fail(launcher::gateway::ErrHTTPClientError);
    const auto* rec = launcher::gateway::RecordOf(*reply);
    if (reply->StatusCode() == 200 && rec && !rec->Status.ErrorCode.empty()) {
      return Fail(launcher::gateway::ErrErrorCode);
    }
    if (reply->StatusCode() != 200 || !launcher::gateway::DataOf(rec)) {
      return Fail(launcher::gateway::ErrWriteURLsRequest);
    }
    return Urls(*launcher::gateway::DataOf(rec));
  }

  Error NotifyUploaded(const Ctx& ctx, std::string_view, std::string_view folderID, std::string_view profileID,
                       int64_t version) override {
    namespace gw = launcher::gateway;
    if (madeErr_) return madeErr_;
    auto [cctx, cancel] = WithTimeout(ctx, gw::kCallTimeout);
    auto reply = client_->ProfileDataUploadedWithResponse(cctx, Version(folderID, profileID, version));
    if (!reply) return Join({gw::ErrHTTPClientError, gw::ErrTemporaryUploadAcknowledgementFailure});
    const auto* rec = gw::RecordOf(*reply);
    const int status = reply->StatusCode();
    if (status == 200) {
      if (!rec) return Join({gw::ErrErrorCode, gw::ErrTemporaryUploadAcknowledgementFailure});
      if (!rec->Status.ErrorCode.empty()) return gw::ErrErrorCode;
      return {};
    }
    if (status == 408 || status == 429 || status >= 500) {
      return Join({gw::ErrNotifyUploadRequest, gw::ErrTemporaryUploadAcknowledgementFailure});
    }
    return gw::NewUploadAcknowledgementError(status, rec ? rec->Status.ErrorCode : "", rec ? rec->Status.Message : "");
  }

  Result<int64_t> GetNewVersionValue(const Ctx& ctx, std::string_view, std::string_view folderID,
                                     std::string_view profileID, int64_t currentVersion) override {
    if (madeErr_) return Fail(madeErr_);
    auto [cctx, cancel] = WithTimeout(ctx, launcher::gateway::kCallTimeout);
    auto reply = client_->GetNewProfileVersionWithResponse(cctx, Version(folderID, profileID, currentVersion));
    if (Error err = Current(reply, "new profile version")) return Fail(err);
    return launcher::gateway::DataOf(launcher::gateway::RecordOf(*reply))->Version;
  }

 private:
  static gen::requests_BPDS::ProfileVersion Version(std::string_view folderID, std::string_view profileID,
                                                    int64_t version) {
    return {.FolderId = std::string(folderID), .ProfileId = std::string(profileID), .Reason = {}, .Version = version};
  }

  // The current form's error of a reply, or none when it is usable.
  template <class Reply>
  static Error Current(const Result<Reply>& reply, std::string_view words) {
    namespace gw = launcher::gateway;
    switch (gw::Classify(reply)) {
      case gw::Outcome::kTransport:
        return gw::RequestFailed(words);
      case gw::Outcome::kUnusable:
        return gw::UnusableResponse(words);
      case gw::Outcome::kStatus:
        return gw::StatusError(*reply);
      case gw::Outcome::kUsable:
        return {};
    }
    return {};
  }

  static std::vector<std::shared_ptr<gen::responses_BPDS::StorageUrlItem>> Urls(
      const gen::responses_BPDS::StorageUrlItemData& data) {
    std::vector<std::shared_ptr<gen::responses_BPDS::StorageUrlItem>> out;
    for (const auto& item : data.Urls) out.push_back(std::make_shared<gen::responses_BPDS::StorageUrlItem>(item));
    return out;
  }

  std::shared_ptr<gen::bpdsapi::ClientWithResponses> client_;
  Error madeErr_;
  std::mutex mu_;
  launcher::gateway::WorkspaceKey key_{
      .KeyType = "server_generated", .Prv = "test-private-key", .Pub = "test-public-key"};
};

}  // namespace tessaro::testing

/*
 * Narrows the full cloud gateway to the interface that storage code depends on. Callers get the
 * adapter through NewGatewayAdapter as a plain storage Gateway, since the class itself is local to
 * this file. A call goes straight to the shared full gateway and its result comes straight back,
 * so nothing is cached, retried or checked on the way.
 */
#include "launcher/internal/browser/storage/gateway.h"

namespace tessaro::launcher::storage {

namespace {

class gatewayAdapterImpl final : public Gateway {
 public:
  explicit gatewayAdapterImpl(std::shared_ptr<gateway::Gateway> full) : full_(std::move(full)) {}

  Result<std::vector<std::shared_ptr<gen::responses_LOGS::StorageUrlItem>>> GetLogWriteUrls(
      const Ctx& ctx, std::string_view day, const std::map<std::string, std::string>& files) override {
    return full_->GetLogWriteUrls(ctx, day, files);
  }
  // An empty keys map is forwarded like any other. Answering it here with an empty list would be
  // wrong, because it asks for every key.
  Result<std::vector<std::shared_ptr<gen::responses_BPDS::StorageUrlItem>>> GetProfileDataReadUrls(
      const Ctx& ctx, std::string_view workspaceID, std::string_view folderID, std::string_view profileID,
      const std::map<std::string, bool>& keys) override {
    return full_->GetProfileDataReadUrls(ctx, workspaceID, folderID, profileID, keys);
  }
  Result<std::vector<std::shared_ptr<gen::responses_BPDS::StorageUrlItem>>> GetProfileDataWriteUrls(
      const Ctx& ctx, std::string_view workspaceID, std::string_view folderID, std::string_view profileID,
      int64_t version, const std::map<std::string, std::string>& data) override {
    return full_->GetProfileDataWriteUrls(ctx, workspaceID, folderID, profileID, version, data);
  }
  Result<std::pair<int64_t, std::vector<std::shared_ptr<gen::responses_BPDS::HashItem>>>> GetRemoteHashes(
      const Ctx& ctx, std::string_view workspaceID, std::string_view folderID, std::string_view profileID) override {
    return full_->GetRemoteHashes(ctx, workspaceID, folderID, profileID);
  }
  Result<std::shared_ptr<gateway::WorkspaceKey>> GetWorkspaceKey(const Ctx& ctx,
                                                                 std::string_view workspaceID) override {
    return full_->GetWorkspaceKey(ctx, workspaceID);
  }
  Error NotifyUploaded(const Ctx& ctx, std::string_view workspaceID, std::string_view folderID,
                       std::string_view profileID, int64_t version) override {
    return full_->NotifyUploaded(ctx, workspaceID, folderID, profileID, version);
  }

 private:
  // Set once at construction and never reseated, so concurrent calls can read the pointer without
  // a lock. Every method dereferences it unchecked, hence the rule against null.
  const std::shared_ptr<gateway::Gateway> full_;
};

}  // namespace

std::shared_ptr<Gateway> NewGatewayAdapter(std::shared_ptr<gateway::Gateway> full) {
  return std::make_shared<gatewayAdapterImpl>(std::move(full));
}

}  // namespace tessaro::launcher::storage

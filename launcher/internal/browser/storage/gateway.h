// The storage package's view of the cloud gateway: the six calls that
// profile data and log uploads make, and an adapter that serves them from
// the full gateway.
//
//   auto gw = NewGatewayAdapter(fullGateway);
//   auto [version, hashes] = *gw->GetRemoteHashes(ctx, workspaceID, folderID, profileID);
//
// Each method is the full gateway's method of the same name, with its
// arguments, results and errors passed through unchanged; the adapter adds
// nothing, so it is as safe from many threads as the gateway under it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ctx.h"
#include "common/error.h"
#include "launcher/internal/gateway/gateway.h"

namespace tessaro::launcher::storage {

// Methods in slot order.
class Gateway {
 public:
  virtual ~Gateway() = default;

  // files: file name to the file's bytes.
  virtual Result<std::vector<std::shared_ptr<gen::responses_LOGS::StorageUrlItem>>> GetLogWriteUrls(
      const Ctx& ctx, std::string_view day, const std::map<std::string, std::string>& files) = 0;
  // keys: the data keys asked for; none asks for every key.
  virtual Result<std::vector<std::shared_ptr<gen::responses_BPDS::StorageUrlItem>>> GetProfileDataReadUrls(
      const Ctx& ctx, std::string_view workspaceID, std::string_view folderID, std::string_view profileID,
      const std::map<std::string, bool>& keys) = 0;
  // data: data key to its bytes.
  virtual Result<std::vector<std::shared_ptr<gen::responses_BPDS::StorageUrlItem>>> GetProfileDataWriteUrls(
      const Ctx& ctx, std::string_view workspaceID, std::string_view folderID, std::string_view profileID,
      int64_t version, const std::map<std::string, std::string>& data) = 0;
  // The cloud version and the hash of each data key.
  virtual Result<std::pair<int64_t, std::vector<std::shared_ptr<gen::responses_BPDS::HashItem>>>> GetRemoteHashes(
      const Ctx& ctx, std::string_view workspaceID, std::string_view folderID, std::string_view profileID) = 0;
  virtual Result<std::shared_ptr<gateway::WorkspaceKey>> GetWorkspaceKey(const Ctx& ctx,
                                                                         std::string_view workspaceID) = 0;
  virtual Error NotifyUploaded(const Ctx& ctx, std::string_view workspaceID, std::string_view folderID,
                               std::string_view profileID, int64_t version) = 0;
};

// full must not be null; the adapter holds it.
std::shared_ptr<Gateway> NewGatewayAdapter(std::shared_ptr<gateway::Gateway> full);

}  // namespace tessaro::launcher::storage

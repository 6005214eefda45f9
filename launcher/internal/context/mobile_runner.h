// The cloud-phone runner as the phone operations hold it: the cloud calls
// of the phone service, and the phone-launcher children, one per phone.
//
//   auto urls = runner->GetProfilesStartURLs(ctx, wsID, ids);   // the cloud starts them
//   auto started = runner->RunMobileProfiles(token, wsID, phones);
//   runner->TerminateMobileProfiles(ids);                        // ends their children
//   runner->StopAndBillProfiles(ctx, wsID, ids);                 // the cloud stops and bills
//
// Safe from any thread. The children outlive the calls that start them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/ctx.h"
#include "common/error.h"
#include "launcher/internal/gateway/records.h"
#include "openapi/gen/structs/phone.h"

namespace tessaro::launcher::context {

// One phone to start.
struct Profile {
  std::string ID{};
  std::string URL{};        // its start URL from the cloud
  std::string Name{};       // display name; may be empty
  std::string Serial{};     // serial number text; may be empty
  std::string SessionID{};  // the launch session id

  // "Name | Serial", else whichever is set, else ID.
  std::string DisplayLabel() const;
};

struct Result {
  std::string ProfileID;
  Error Err;
};

struct StopProfileStatus {
  std::string ProfileID;
  std::string Message;  // empty on success
};

class MobileRunner {
 public:
  virtual ~MobileRunner() = default;

  virtual tessaro::Result<std::map<std::string, gateway::MobileProfileMeta>> GetMobileProfilesMeta(
      const Ctx& ctx, std::string_view workspaceID, const std::vector<std::string>& phoneIDs) = 0;
  // Asks the cloud to start the phones; their start URLs.
  virtual tessaro::Result<std::shared_ptr<gen::structs::StartMobileProfilesData>> GetProfilesStartURLs(
      const Ctx& ctx, std::string_view workspaceID, const std::vector<std::string>& phoneIDs) = 0;
  // Starts one phone-launcher child per phone, handing it token as "-t".
  // Fails only when the phone launcher is missing; the results come in the
  // order the children were prepared and carry no error.
  virtual tessaro::Result<std::vector<Result>> RunMobileProfiles(std::string_view token, std::string_view workspaceID,
                                                                 const std::vector<Profile>& profiles) = 0;
  // Asks the cloud to stop the phones and bill their use.
  virtual tessaro::Result<std::shared_ptr<gen::structs::StopMobileProfilesData>> StopAndBillProfiles(
      const Ctx& ctx, std::string_view workspaceID, const std::vector<std::string>& phoneIDs) = 0;
  // Stops the children of the phones, one status per id in order.
  virtual std::vector<StopProfileStatus> TerminateMobileProfiles(const std::vector<std::string>& phoneIDs) = 0;
};

}  // namespace tessaro::launcher::context

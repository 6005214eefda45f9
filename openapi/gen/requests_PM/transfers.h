// Request bodies of the profile manager's transfer calls: create, approve
// and reject a transfer of profiles to another owner.
#pragma once

#include <optional>
#include <string>

#include "common/json/record.h"

namespace tessaro::gen::requests_PM {

// The receiving owner's address must pass the e-mail test, on writing and
// on reading ("email: failed to pass regex validation").
struct CreateProfileTransferRequest {
  json::Email DestinationEmail;
  json::List<std::string> ProfileIds;  // null when never set

  static const json::Table& JsonTable();
};

struct ApproveProfileTransferRequest {
  std::string TransferId;

  static const json::Table& JsonTable();
};

struct RejectProfileTransferRequest {
  std::optional<std::string> RejectionReason{};  // written when set, also when empty
  std::string TransferId;

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::requests_PM

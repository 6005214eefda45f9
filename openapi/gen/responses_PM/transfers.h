// Reply envelopes of the profile manager's transfer calls: a page of
// transfers, one transfer with its profile ids, and a transfer as created,
// approved or rejected.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "common/time.h"
#include "openapi/gen/structs/envelope.h"

namespace tessaro::gen::responses_PM {

// Enumerations: text on the wire, never checked ("incoming", "pending", ...).
using ProfileTransferSummaryDataDirection = std::string;
using ProfileTransferSummaryDataStatusValue = std::string;
using ProfileTransferRequestDataStatusValue = std::string;

// One transfer as a listing shows it. The owners' addresses are plain text.
struct ProfileTransferSummaryData {
  Time CreatedAt;
  std::string DestinationOwnerEmail;
  std::string DestinationWorkspaceId;
  ProfileTransferSummaryDataDirection Direction;
  Time ExpiresAt;
  int64_t ProfileCount = 0;
  std::optional<std::string> RejectionReason;
  std::optional<Time> ResolvedAt;
  std::string SourceOwnerEmail;
  std::string SourceWorkspaceId;
  ProfileTransferSummaryDataStatusValue StatusValue;
  std::string TransferId;

  static const json::Table& JsonTable();
};

struct ProfileTransferListData {
  int64_t Total = 0;
  json::List<ProfileTransferSummaryData> Transfers;

  static const json::Table& JsonTable();
};
using ProfileTransferListResponse = structs::Envelope<ProfileTransferListData>;

// One transfer with its profiles: "profile_ids" first, then the summary's
// keys in the same object.
struct ProfileTransferDetailData {
  json::List<std::string> ProfileIds;
  responses_PM::ProfileTransferSummaryData ProfileTransferSummaryData;  // inlined

  static const json::Table& JsonTable();
};
using ProfileTransferGetResponse = structs::Envelope<ProfileTransferDetailData>;

// A transfer as the create, approve and reject replies give it: the
// summary's keys without "direction".
struct ProfileTransferRequestData {
  Time CreatedAt;
  std::string DestinationOwnerEmail;
  std::string DestinationWorkspaceId;
  Time ExpiresAt;
  int64_t ProfileCount = 0;
  std::optional<std::string> RejectionReason;
  std::optional<Time> ResolvedAt;
  std::string SourceOwnerEmail;
  std::string SourceWorkspaceId;
  ProfileTransferRequestDataStatusValue StatusValue;
  std::string TransferId;

  static const json::Table& JsonTable();
};
using CreateProfileTransferResponse = structs::Envelope<ProfileTransferRequestData>;
using ApproveProfileTransferResponse = structs::Envelope<ProfileTransferRequestData>;
using RejectProfileTransferResponse = structs::Envelope<ProfileTransferRequestData>;

}  // namespace tessaro::gen::responses_PM

// The envelopes' tables are made once, in transfers.cpp.
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PM::ProfileTransferListData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PM::ProfileTransferDetailData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PM::ProfileTransferRequestData>;

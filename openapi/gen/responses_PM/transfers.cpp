/*
 * Binds the JSON keys of the transfer replies to the members of their records, with one table per
 * record. Each JsonTable builds its table on the first call and returns a reference to that same
 * static object afterwards. The records nest: a list holds summaries, and a detail takes a
 * summary's keys into its own object. The envelope instantiations at the end wrap the list, the
 * detail and the request record as whole replies.
 */
#include "openapi/gen/responses_PM/transfers.h"

namespace tessaro::gen::responses_PM {

// An absent Required key fails the read, while rejection_reason and resolved_at go to
// std::optional members and may stay empty. The detail record inlines these entries, so a key
// changed here changes in that reply too.
const json::Table& ProfileTransferSummaryData::JsonTable() {
  using R = ProfileTransferSummaryData;
  // A function-local static is initialised once even if several threads make the first call
  // together.
  static const json::Table t = json::Table::Of<R>(
      "ProfileTransferSummaryData",
      {
          {"created_at", &R::CreatedAt, json::Required, {.name = "CreatedAt"}},
          {"destination_owner_email", &R::DestinationOwnerEmail, json::Required, {.name = "DestinationOwnerEmail"}},
          {"destination_workspace_id", &R::DestinationWorkspaceId, json::Required, {.name = "DestinationWorkspaceId"}},
          {"direction", &R::Direction, json::Required, {.name = "Direction"}},
          {"expires_at", &R::ExpiresAt, json::Required, {.name = "ExpiresAt"}},
          {"profile_count", &R::ProfileCount, json::Required, {.name = "ProfileCount"}},
          {"rejection_reason", &R::RejectionReason, json::Optional, {.name = "RejectionReason"}},
          {"resolved_at", &R::ResolvedAt, json::Optional, {.name = "ResolvedAt"}},
          {"source_owner_email", &R::SourceOwnerEmail, json::Required, {.name = "SourceOwnerEmail"}},
          {"source_workspace_id", &R::SourceWorkspaceId, json::Required, {.name = "SourceWorkspaceId"}},
          {"status_value", &R::StatusValue, json::Required, {.name = "StatusValue"}},
          {"transfer_id", &R::TransferId, json::Required, {.name = "TransferId"}},
      });
  return t;
}

// Both keys are required, so a page without transfers must still carry "transfers" beside its
// total.
const json::Table& ProfileTransferListData::JsonTable() {
  using R = ProfileTransferListData;
  static const json::Table t = json::Table::Of<R>(
      "ProfileTransferListData", {
                                     {"total", &R::Total, json::Required, {.name = "Total"}},
                                     {"transfers", &R::Transfers, json::Required, {.name = "Transfers"}},
                                 });
  return t;
}

const json::Table& ProfileTransferDetailData::JsonTable() {
  using R = ProfileTransferDetailData;
  // The inline entry has no key of its own: "transfer_id" stands beside "profile_ids", not inside
  // a nested object. A key added here must therefore not repeat one of the summary's.
  static const json::Table t =
      json::Table::Of<R>("ProfileTransferDetailData",
                         {
                             json::Inline(&R::ProfileTransferSummaryData, {.name = "ProfileTransferSummaryData"}),
                             {"profile_ids", &R::ProfileIds, json::Required, {.name = "ProfileIds"}},
                         });
  return t;
}

// Lists its own entries instead of inlining the summary, because the summary requires "direction"
// and these replies do not carry it. A key common to both has to be changed in both tables.
const json::Table& ProfileTransferRequestData::JsonTable() {
  using R = ProfileTransferRequestData;
  static const json::Table t = json::Table::Of<R>(
      "ProfileTransferRequestData",
      {
          {"created_at", &R::CreatedAt, json::Required, {.name = "CreatedAt"}},
          {"destination_owner_email", &R::DestinationOwnerEmail, json::Required, {.name = "DestinationOwnerEmail"}},
          {"destination_workspace_id", &R::DestinationWorkspaceId, json::Required, {.name = "DestinationWorkspaceId"}},
          {"expires_at", &R::ExpiresAt, json::Required, {.name = "ExpiresAt"}},
          {"profile_count", &R::ProfileCount, json::Required, {.name = "ProfileCount"}},
          {"rejection_reason", &R::RejectionReason, json::Optional, {.name = "RejectionReason"}},
          {"resolved_at", &R::ResolvedAt, json::Optional, {.name = "ResolvedAt"}},
          {"source_owner_email", &R::SourceOwnerEmail, json::Required, {.name = "SourceOwnerEmail"}},
          {"source_workspace_id", &R::SourceWorkspaceId, json::Required, {.name = "SourceWorkspaceId"}},
          {"status_value", &R::StatusValue, json::Required, {.name = "StatusValue"}},
          {"transfer_id", &R::TransferId, json::Required, {.name = "TransferId"}},
      });
  return t;
}

}  // namespace tessaro::gen::responses_PM

// The header declares these envelopes extern, which stops implicit instantiation in the files that
// include it; without these definitions their uses would fail to link.
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PM::ProfileTransferListData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PM::ProfileTransferDetailData>;
// One line covers the create, approve and reject replies, since their three aliases name the same
// type.
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PM::ProfileTransferRequestData>;

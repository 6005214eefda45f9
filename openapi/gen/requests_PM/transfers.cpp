/*
 * Binds the JSON keys of the transfer request bodies to their members, one lazily built static
 * table per record. The key texts are the contract with the service: renaming a member breaks the
 * build here, while changing a key text compiles and silently alters the body.
 */
#include "openapi/gen/requests_PM/transfers.h"

namespace tessaro::gen::requests_PM {

const json::Table& CreateProfileTransferRequest::JsonTable() {
  using R = CreateProfileTransferRequest;
  static const json::Table t =
      json::Table::Of<R>("CreateProfileTransferRequest",
                         {
                             {"destination_email", &R::DestinationEmail, json::Required, {.name = "DestinationEmail"}},
                             {"profile_ids", &R::ProfileIds, json::Required, {.name = "ProfileIds"}},
                         });
  return t;
}

const json::Table& ApproveProfileTransferRequest::JsonTable() {
  using R = ApproveProfileTransferRequest;
  static const json::Table t = json::Table::Of<R>(
      "ApproveProfileTransferRequest", {
                                           {"transfer_id", &R::TransferId, json::Required, {.name = "TransferId"}},
                                       });
  return t;
}

const json::Table& RejectProfileTransferRequest::JsonTable() {
  using R = RejectProfileTransferRequest;
  // An unset reason drops its key, so a bare rejection of "t" is written as {"transfer_id":"t"}.
  // On reading {}, the optional first row is passed over and transfer_id is the key reported as
  // missing.
  static const json::Table t =
      json::Table::Of<R>("RejectProfileTransferRequest",
                         {
                             {"rejection_reason", &R::RejectionReason, json::Optional, {.name = "RejectionReason"}},
                             {"transfer_id", &R::TransferId, json::Required, {.name = "TransferId"}},
                         });
  return t;
}

}  // namespace tessaro::gen::requests_PM

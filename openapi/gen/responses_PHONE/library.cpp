/*
 * Maps the file, storage, use-case, auto-stop and workspace records to their JSON keys. A lookup
 * goes from the reply's envelope to the table of its "data" record and on to the records in its
 * lists, such as FileInfo inside ListFilesData. The tables are local statics, built on first use
 * and then shared unchanged. Entry order matters, because keys are written in it and the first
 * required key found missing ends the decoding with its name. Whether an entry is Required or
 * Optional goes with the member's type: the optional entries belong to std::optional members.
 */
#include "openapi/gen/responses_PHONE/library.h"

namespace tessaro::gen::responses_PHONE {

// With the keys all optional, an object of unknown keys decodes to an empty record and is written
// as {}. A key that is present must still have the right type: a text for file_type is refused.
const json::Table& FileInfo::JsonTable() {
  using R = FileInfo;
  static const json::Table t =
      json::Table::Of<R>("FileInfo", {
                                         {"created_time", &R::CreatedTime, json::Optional, {.name = "CreatedTime"}},
                                         {"file_name", &R::FileName, json::Optional, {.name = "FileName"}},
                                         {"file_size", &R::FileSize, json::Optional, {.name = "FileSize"}},
                                         {"file_type", &R::FileType, json::Optional, {.name = "FileType"}},
                                         {"file_url", &R::FileUrl, json::Optional, {.name = "FileUrl"}},
                                         {"height", &R::Height, json::Optional, {.name = "Height"}},
                                         {"id", &R::Id, json::Optional, {.name = "Id"}},
                                         {"source", &R::Source, json::Optional, {.name = "Source"}},
                                         {"tags", &R::Tags, json::Optional, {.name = "Tags"}},
                                         {"user_name", &R::UserName, json::Optional, {.name = "UserName"}},
                                         {"width", &R::Width, json::Optional, {.name = "Width"}},
                                     });
  return t;
}

// An empty "data" object passes, since paging values and list may be absent; the envelope still
// insists that "data" itself is there.
const json::Table& ListFilesData::JsonTable() {
  using R = ListFilesData;
  static const json::Table t =
      json::Table::Of<R>("ListFilesData", {
                                              {"list", &R::List, json::Optional, {.name = "List"}},
                                              {"page", &R::Page, json::Optional, {.name = "Page"}},
                                              {"page_size", &R::PageSize, json::Optional, {.name = "PageSize"}},
                                              {"total", &R::Total, json::Optional, {.name = "Total"}},
                                          });
  return t;
}

// For {"data":{}} the error names material_id and not the equally missing "status", because the
// envelope decodes "data" first and this record fails inside it.
const json::Table& FileUploadData::JsonTable() {
  using R = FileUploadData;
  static const json::Table t =
      json::Table::Of<R>("FileUploadData", {
                                               {"material_id", &R::MaterialId, json::Required, {.name = "MaterialId"}},
                                           });
  return t;
}

// The type is named through its namespace because the record has a member called StorageUsage.
// Within the class the bare name finds that member, so the alias would not compile without the
// qualifier.
const json::Table& StorageUsage::JsonTable() {
  using R = responses_PHONE::StorageUsage;
  // Only presence is checked. With {"remaining_usage":1} the next entry, storage_limit, is the one
  // reported, though storage_usage is missing as well.
  static const json::Table t = json::Table::Of<R>(
      "StorageUsage", {
                          {"remaining_usage", &R::RemainingUsage, json::Required, {.name = "RemainingUsage"}},
                          {"storage_limit", &R::StorageLimit, json::Required, {.name = "StorageLimit"}},
                          {"storage_usage", &R::StorageUsage, json::Required, {.name = "StorageUsage"}},
                      });
  return t;
}

const json::Table& UseCaseItem::JsonTable() {
  using R = UseCaseItem;
  static const json::Table t =
      json::Table::Of<R>("UseCaseItem", {
                                            {"id", &R::Id, json::Optional, {.name = "Id"}},
                                            {"name", &R::Name, json::Optional, {.name = "Name"}},
                                        });
  return t;
}

const json::Table& UseCaseListData::JsonTable() {
  using R = UseCaseListData;
  static const json::Table t =
      json::Table::Of<R>("UseCaseListData", {
                                                {"items", &R::Items, json::Optional, {.name = "Items"}},
                                                {"page", &R::Page, json::Optional, {.name = "Page"}},
                                                {"page_size", &R::PageSize, json::Optional, {.name = "PageSize"}},
                                                {"total", &R::Total, json::Optional, {.name = "Total"}},
                                            });
  return t;
}

// synced_at goes through the Time type and is carried as a JSON string; a number such as
// 1714557600 is an error, while null leaves the member unset.
const json::Table& SyncUseCasesData::JsonTable() {
  using R = SyncUseCasesData;
  static const json::Table t = json::Table::Of<R>(
      "SyncUseCasesData", {
                              {"processed_page", &R::ProcessedPage, json::Optional, {.name = "ProcessedPage"}},
                              {"synced_at", &R::SyncedAt, json::Optional, {.name = "SyncedAt"}},
                              {"synced_count", &R::SyncedCount, json::Optional, {.name = "SyncedCount"}},
                              {"total_source", &R::TotalSource, json::Optional, {.name = "TotalSource"}},
                          });
  return t;
}

// Neither value has a fallback: {"enabled":true} fails on max_work_time_minutes, so a setting
// without its minutes is not mistaken for one of 0 minutes.
const json::Table& AutoStopConfigData::JsonTable() {
  using R = AutoStopConfigData;
  static const json::Table t = json::Table::Of<R>(
      "AutoStopConfigData",
      {
          {"enabled", &R::Enabled, json::Required, {.name = "Enabled"}},
          {"max_work_time_minutes", &R::MaxWorkTimeMinutes, json::Required, {.name = "MaxWorkTimeMinutes"}},
      });
  return t;
}

// Only the count is required. {"deleted_count":0} is a complete record and is written without the
// two id lists, while {} fails.
const json::Table& DeleteMobileProfilesByWorkspacesData::JsonTable() {
  using R = DeleteMobileProfilesByWorkspacesData;
  static const json::Table t = json::Table::Of<R>(
      "DeleteMobileProfilesByWorkspacesData",
      {
          {"cleaned_workspace_ids", &R::CleanedWorkspaceIds, json::Optional, {.name = "CleanedWorkspaceIds"}},
          {"deleted_count", &R::DeletedCount, json::Required, {.name = "DeletedCount"}},
          {"failed_workspace_ids", &R::FailedWorkspaceIds, json::Optional, {.name = "FailedWorkspaceIds"}},
      });
  return t;
}

// A required list must be present and not null. [] is accepted and means no workspaces; null is
// reported as a missing key.
const json::Table& InactiveMobileWorkspacesData::JsonTable() {
  using R = InactiveMobileWorkspacesData;
  static const json::Table t = json::Table::Of<R>(
      "InactiveMobileWorkspacesData", {
                                          {"workspace_ids", &R::WorkspaceIds, json::Required, {.name = "WorkspaceIds"}},
                                      });
  return t;
}

// An object must have both keys, but a null element in the surrounding list skips that check and
// becomes a record with empty id and name.
const json::Table& TransferredProfile::JsonTable() {
  using R = TransferredProfile;
  static const json::Table t =
      json::Table::Of<R>("TransferredProfile", {
                                                   {"id", &R::Id, json::Required, {.name = "Id"}},
                                                   {"name", &R::Name, json::Required, {.name = "Name"}},
                                               });
  return t;
}

}  // namespace tessaro::gen::responses_PHONE

// Counterparts of the extern template lines in library.h. They give the program its one intended
// instantiation of each listed envelope, so the two lists must change together. The names are
// written out in full because these lines stand outside the namespace.
template struct tessaro::gen::responses_PHONE::DataReply<tessaro::gen::responses_PHONE::ListFilesData>;
template struct tessaro::gen::responses_PHONE::DataReply<tessaro::gen::responses_PHONE::FileUploadData>;
template struct tessaro::gen::responses_PHONE::DataReply<tessaro::gen::responses_PHONE::StorageUsage>;
template struct tessaro::gen::responses_PHONE::DataReply<tessaro::gen::responses_PHONE::UseCaseListData>;
template struct tessaro::gen::responses_PHONE::DataReply<tessaro::gen::responses_PHONE::SyncUseCasesData>;
template struct tessaro::gen::responses_PHONE::DataReply<tessaro::gen::responses_PHONE::AutoStopConfigData>;
// For these replies "data" may be absent, but once it is present the required keys of its record
// are enforced.
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PHONE::DeleteMobileProfilesByWorkspacesData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PHONE::InactiveMobileWorkspacesData>;
// The template argument is the list type itself, so this instantiation needs TransferredProfile
// complete, which the header provides.
template struct tessaro::gen::structs::Envelope<tessaro::json::List<tessaro::gen::responses_PHONE::TransferredProfile>>;

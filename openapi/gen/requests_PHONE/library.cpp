/*
 * Describes the file, auto-stop and workspace requests as tables of JSON keys bound to struct
 * members. The common JSON code walks a table in row order, both when it writes the keys and when
 * it looks for a missing one. The member pointers are checked by the compiler, but the key strings
 * are not, so a mistyped key shows up only in the JSON.
 */
#include "openapi/gen/requests_PHONE/library.h"

namespace tessaro::gen::requests_PHONE {

// A request without content writes "file":null, but reading that text back fails with file
// reported as required. Empty content differs: it is written as "" and is accepted on reading.
const json::Table& UploadFileRequest::JsonTable() {
  using R = UploadFileRequest;
  static const json::Table t =
      json::Table::Of<R>("UploadFileRequest", {
                                                  {"file", &R::File, json::Required, {.name = "File"}},
                                                  {"file_type", &R::FileType, json::Optional, {.name = "FileType"}},
                                              });
  return t;
}

// The paging numbers are required, so they are written even when untouched, as
// "page":0,"page_size":0. The two filters disappear when unset.
const json::Table& ListFilesRequest::JsonTable() {
  using R = ListFilesRequest;
  static const json::Table t =
      json::Table::Of<R>("ListFilesRequest", {
                                                 {"file_name", &R::FileName, json::Optional, {.name = "FileName"}},
                                                 {"file_type", &R::FileType, json::Optional, {.name = "FileType"}},
                                                 {"page", &R::Page, json::Required, {.name = "Page"}},
                                                 {"page_size", &R::PageSize, json::Required, {.name = "PageSize"}},
                                             });
  return t;
}

const json::Table& FilesDeleteRequest::JsonTable() {
  using R = FilesDeleteRequest;
  static const json::Table t =
      json::Table::Of<R>("FilesDeleteRequest", {
                                                   {"ids", &R::Ids, json::Required, {.name = "Ids"}},
                                               });
  return t;
}

// Tags that were never set are written as null, which reading rejects; an explicit empty list
// gives [] and reads back.
const json::Table& ModifyFileTags::JsonTable() {
  using R = ModifyFileTags;
  static const json::Table t =
      json::Table::Of<R>("ModifyFileTags", {
                                               {"material_id", &R::MaterialId, json::Required, {.name = "MaterialId"}},
                                               {"tags", &R::Tags, json::Required, {.name = "Tags"}},
                                           });
  return t;
}

// Presence is decided by whether the optional holds a value, not by the value: Enabled = false
// writes {"enabled":false}, while an unset one writes nothing.
const json::Table& UpdateAutoStopConfigRequest::JsonTable() {
  using R = UpdateAutoStopConfigRequest;
  static const json::Table t = json::Table::Of<R>(
      "UpdateAutoStopConfigRequest",
      {
          {"enabled", &R::Enabled, json::Optional, {.name = "Enabled"}},
          {"max_work_time_minutes", &R::MaxWorkTimeMinutes, json::Optional, {.name = "MaxWorkTimeMinutes"}},
      });
  return t;
}

// The optional key precedes the required one when set, giving
// {"delete_materials":false,"workspace_ids":["w"]}.
const json::Table& DeleteMobileProfilesByWorkspacesRequest::JsonTable() {
  using R = DeleteMobileProfilesByWorkspacesRequest;
  static const json::Table t =
      json::Table::Of<R>("DeleteMobileProfilesByWorkspacesRequest",
                         {
                             {"delete_materials", &R::DeleteMaterials, json::Optional, {.name = "DeleteMaterials"}},
                             {"workspace_ids", &R::WorkspaceIds, json::Required, {.name = "WorkspaceIds"}},
                         });
  return t;
}

const json::Table& GetInactiveMobileWorkspacesRequest::JsonTable() {
  using R = GetInactiveMobileWorkspacesRequest;
  static const json::Table t =
      json::Table::Of<R>("GetInactiveMobileWorkspacesRequest",
                         {
                             {"workspace_ids", &R::WorkspaceIds, json::Required, {.name = "WorkspaceIds"}},
                         });
  return t;
}

// An unset target is written as "" and not left out. On reading, {} is reported for ids, and
// {"ids":[]} for target_workspace_id.
const json::Table& TransferMobileProfilesRequest::JsonTable() {
  using R = TransferMobileProfilesRequest;
  static const json::Table t = json::Table::Of<R>(
      "TransferMobileProfilesRequest",
      {
          {"ids", &R::Ids, json::Required, {.name = "Ids"}},
          {"target_workspace_id", &R::TargetWorkspaceId, json::Required, {.name = "TargetWorkspaceId"}},
      });
  return t;
}

}  // namespace tessaro::gen::requests_PHONE

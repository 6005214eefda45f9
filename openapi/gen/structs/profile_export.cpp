/*
 * Maps exported profile metadata and the records of one export and one import to JSON through
 * static key tables, each built on first use. It also lays out the metadata as the archive's
 * configuration text and prints an export record with its password hidden.
 */
#include "openapi/gen/structs/profile_export.h"

#include "openapi/gen/structs/redact.h"

namespace tessaro::gen::structs {

// The inlined parts add their keys at the same level as "auto_update_core", not in nested objects,
// so a key name must be unique across all the parts.
const json::Table& ProfileMetaExport::JsonTable() {
  using R = ProfileMetaExport;
  static const json::Table t =
      json::Table::Of<R>("ProfileMetaExport",
                         {
                             {"auto_update_core", &R::AutoUpdateCore, json::Optional, {.name = "AutoUpdateCore"}},
                             json::Inline(&R::ProfileMetaPAM, {.name = "ProfileMetaPAM"}),
                             json::Inline(&R::ProfileMetaInternal, {.name = "ProfileMetaInternal"}),
                             json::Inline(&R::ProfileMetaCore, {.name = "ProfileMetaCore"}),
                             json::Inline(&R::ProfileMetaUpdate, {.name = "ProfileMetaUpdate"}),
                         },
                         {.mergeRepeated = true});
  return t;
}

Result<std::string> MarshalProfileConfig(const ProfileMetaExport& m) { return json::MarshalIndent(m, "", "  "); }

// All four keys are required, though an empty text counts as present. The key is written in the
// clear here; only GoFormat hides it.
const json::Table& ExportRecord::JsonTable() {
  using R = ExportRecord;
  static const json::Table t =
      json::Table::Of<R>("ExportRecord",
                         {
                             {"encryption_key", &R::EncryptionKey, json::Required, {.name = "EncryptionKey"}},
                             {"export_id", &R::ExportId, json::Required, {.name = "ExportId"}},
                             {"has_error", &R::HasError, json::Required, {.name = "HasError"}},
                             {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

// A new member must be added here by hand to be printed, through Secret if it is sensitive.
void GoFormat(FmtState& st, const FmtSpec& sp, const ExportRecord& r) {
  using namespace detail;
  FormatMembers(st, sp,
                {{"EncryptionKey", Secret(r.EncryptionKey)},
                 {"ExportId", r.ExportId},
                 {"HasError", Shown(r.HasError)},
                 {"ProfileId", r.ProfileId}});
}

// A failed import still has to send "new_profile_id" as ""; leaving it out or sending null is an
// error.
const json::Table& ImportRecord::JsonTable() {
  using R = ImportRecord;
  static const json::Table t =
      json::Table::Of<R>("ImportRecord",
                         {
                             {"export_id", &R::ExportId, json::Required, {.name = "ExportId"}},
                             {"has_error", &R::HasError, json::Required, {.name = "HasError"}},
                             {"import_id", &R::ImportId, json::Required, {.name = "ImportId"}},
                             {"new_profile_id", &R::NewProfileId, json::Required, {.name = "NewProfileId"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

}  // namespace tessaro::gen::structs

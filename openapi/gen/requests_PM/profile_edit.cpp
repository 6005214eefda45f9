#include "openapi/gen/requests_PM/profile_edit.h"

#include "openapi/gen/structs/redact.h"

namespace tessaro::gen::requests_PM {

const json::Table& UpdateProfile::JsonTable() {
  using R = UpdateProfile;
  static const json::Table t = json::Table::Of<R>(
      "UpdateProfile", {
                           {"auto_update_core", &R::AutoUpdateCore, json::Optional, {.name = "AutoUpdateCore"}},
                           {"core_minor_version", &R::CoreMinorVersion, json::Optional, {.name = "CoreMinorVersion"}},
                           {"core_version", &R::CoreVersion, json::Optional, {.name = "CoreVersion"}},
                           {"name", &R::Name, json::Required, {.name = "Name"}},
                           {"notes", &R::Notes, json::Optional, {.name = "Notes"}},
                           {"parameters", &R::Parameters, json::Required, {.name = "Parameters"}},
                           {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                           {"tags", &R::Tags, json::Optional, {.name = "Tags"}},
                       });
  return t;
}

const json::Table& PartialUpdateProfile::JsonTable() {
  using R = PartialUpdateProfile;
  static const json::Table t =
      json::Table::Of<R>("PartialUpdateProfile",
                         {
                             {"auto_update_core", &R::AutoUpdateCore, json::Optional, {.name = "AutoUpdateCore"}},
                             {"core_minor_version", &R::CoreMinorVersion, json::Optional, {.name = "CoreMinorVersion"}},
                             {"core_version", &R::CoreVersion, json::Optional, {.name = "CoreVersion"}},
                             {"custom_dns", &R::CustomDns, json::Optional, {.name = "CustomDns"}},
                             {"custom_start_urls", &R::CustomStartUrls, json::Optional, {.name = "CustomStartUrls"}},
                             {"name", &R::Name, json::Optional, {.name = "Name"}},
                             {"notes", &R::Notes, json::Optional, {.name = "Notes"}},
                             {"parameters", &R::Parameters, json::Optional, {.name = "Parameters"}},
                             {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                             {"proxy", &R::Proxy, json::Optional, {.name = "Proxy"}},
                             {"tags", &R::Tags, json::Optional, {.name = "Tags"}},
                         });
  return t;
}

const json::Table& StorageProfileFlag::JsonTable() {
  using R = StorageProfileFlag;
  static const json::Table t = json::Table::Of<R>(
      "StorageProfileFlag", {
                                {"convert_to_local", &R::ConvertToLocal, json::Required, {.name = "ConvertToLocal"}},
                                {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                            });
  return t;
}

const json::Table& CloneProfile::JsonTable() {
  using R = CloneProfile;
  static const json::Table t =
      json::Table::Of<R>("CloneProfile", {
                                             {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                                             {"times", &R::Times, json::Optional, {.name = "Times"}},
                                         });
  return t;
}

const json::Table& MoveProfileItem::JsonTable() {
  using R = MoveProfileItem;
  static const json::Table t =
      json::Table::Of<R>("MoveProfileItem", {
                                                {"password", &R::Password, json::Optional, {.name = "Password"}},
                                                {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                                            });
  return t;
}

void GoFormat(FmtState& st, const FmtSpec& sp, const MoveProfileItem& item) {
  using namespace structs::detail;
  FormatMembers(st, sp, {{"Password", Secret(item.Password)}, {"ProfileId", Shown(item.ProfileId)}});
}

const json::Table& MoveProfile::JsonTable() {
  using R = MoveProfile;
  static const json::Table t = json::Table::Of<R>(
      "MoveProfile", {
                         {"dest_folder_id", &R::DestFolderId, json::Required, {.name = "DestFolderId"}},
                         {"ids", &R::Ids, json::Optional, {.name = "Ids"}},
                         {"profiles", &R::Profiles, json::Optional, {.name = "Profiles"}},
                     });
  return t;
}

const json::Table& AutoUpdateCoreProfiles::JsonTable() {
  using R = AutoUpdateCoreProfiles;
  static const json::Table t =
      json::Table::Of<R>("AutoUpdateCoreProfiles",
                         {
                             {"auto_update_core", &R::AutoUpdateCore, json::Required, {.name = "AutoUpdateCore"}},
                             {"ids", &R::Ids, json::Required, {.name = "Ids"}},
                         });
  return t;
}

const json::Table& UpdateMachineID::JsonTable() {
  using R = UpdateMachineID;
  static const json::Table t =
      json::Table::Of<R>("UpdateMachineID", {
                                                {"machine_id", &R::MachineId, json::Required, {.name = "MachineId"}},
                                                {"profile_ids", &R::ProfileIds, json::Required, {.name = "ProfileIds"}},
                                            });
  return t;
}

const json::Table& UpdateMigrationFlag::JsonTable() {
  using R = UpdateMigrationFlag;
  static const json::Table t = json::Table::Of<R>(
      "UpdateMigrationFlag", {
                                 {"done", &R::Done, json::Required, {.name = "Done"}},
                                 {"folder_ids", &R::FolderIds, json::Optional, {.name = "FolderIds"}},
                                 {"profile_ids", &R::ProfileIds, json::Optional, {.name = "ProfileIds"}},
                             });
  return t;
}

}  // namespace tessaro::gen::requests_PM

#include "openapi/gen/requests_PM/profile_create.h"

namespace tessaro::gen::requests_PM {

const json::Table& CreateProfile::JsonTable() {
  using R = CreateProfile;
  static const json::Table t = json::Table::Of<R>(
      "CreateProfile",
      {
          {"allowed_screen_resolutions",
           &R::AllowedScreenResolutions,
           json::Optional,
           {.name = "AllowedScreenResolutions"}},
          {"auto_update_core", &R::AutoUpdateCore, json::Optional, {.name = "AutoUpdateCore", .def = "true"}},
          {"browser_type", &R::BrowserType, json::Optional, {.name = "BrowserType", .def = "verdin"}},
          {"core_minor_version", &R::CoreMinorVersion, json::Optional, {.name = "CoreMinorVersion"}},
          {"core_version", &R::CoreVersion, json::Optional, {.name = "CoreVersion"}},
          {"folder_id", &R::FolderId, json::Required, {.name = "FolderId"}},
          {"name", &R::Name, json::Required, {.name = "Name"}},
          {"notes", &R::Notes, json::Optional, {.name = "Notes", .def = ""}},
          {"os_type", &R::OsType, json::Optional, {.name = "OsType", .def = "windows"}},
          {"parameters", &R::Parameters, json::Optional, {.name = "Parameters"}},
          {"platform", &R::Platform, json::Optional, {.name = "Platform"}},
          {"tags", &R::Tags, json::Optional, {.name = "Tags"}},
          {"times", &R::Times, json::Optional, {.name = "Times", .def = "1"}},
      });
  return t;
}

const json::Table& RemoveProfiles::JsonTable() {
  using R = RemoveProfiles;
  static const json::Table t = json::Table::Of<R>(
      "RemoveProfiles", {
                            {"ids", &R::Ids, json::Required, {.name = "Ids"}},
                            {"permanently", &R::Permanently, json::Optional, {.name = "Permanently", .def = "false"}},
                        });
  return t;
}

const json::Table& RestoreProfiles::JsonTable() {
  using R = RestoreProfiles;
  static const json::Table t =
      json::Table::Of<R>("RestoreProfiles", {
                                                {"ids", &R::Ids, json::Required, {.name = "Ids"}},
                                            });
  return t;
}

}  // namespace tessaro::gen::requests_PM

#include "openapi/gen/structs/extension.h"

namespace tessaro::gen::structs {

const json::Table& ExtensionMetaInfo::JsonTable() {
  using R = ExtensionMetaInfo;
  static const json::Table t = json::Table::Of<R>(
      "ExtensionMetaInfo",
      {
          {"browser_type", &R::BrowserType, json::Required, {.name = "BrowserType", .def = "verdin"}},
          {"name", &R::Name, json::Required, {.name = "Name"}},
          {"version", &R::Version, json::Required, {.name = "Version"}},
      },
      {.mergeRepeated = true});
  return t;
}

const json::Table& ObjectMetaInfo::JsonTable() {
  using R = ObjectMetaInfo;
  static const json::Table t =
      json::Table::Of<R>("ObjectMetaInfo",
                         {
                             {"extension", &R::Extension, json::Optional, {.name = "Extension"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

const json::Table& BrowserExtension::JsonTable() {
  using R = BrowserExtension;
  static const json::Table t = json::Table::Of<R>("BrowserExtension",
                                                  {
                                                      {"id", &R::Id, json::Optional, {.name = "Id"}},
                                                      {"name", &R::Name, json::Required, {.name = "Name"}},
                                                      {"store", &R::Store, json::Required, {.name = "Store"}},
                                                      {"url", &R::Url, json::Required, {.name = "Url"}},
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

const json::Table& BrowserCoreMain::JsonTable() {
  using R = BrowserCoreMain;
  static const json::Table t = json::Table::Of<R>(
      "BrowserCoreMain",
      {
          {"browser_type", &R::BrowserType, json::Required, {.name = "BrowserType", .def = "verdin"}},
          {"major_version", &R::MajorVersion, json::Required, {.name = "MajorVersion"}},
          {"minor_version", &R::MinorVersion, json::Required, {.name = "MinorVersion"}},
          {"os_type", &R::OsType, json::Required, {.name = "OsType"}},
      },
      {.mergeRepeated = true});
  return t;
}

}  // namespace tessaro::gen::structs

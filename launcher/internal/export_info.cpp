/*
 * Supplies the table that pairs each JSON key with a field of ExportInfo, listed in the order in
 * which the keys are written.
 */
#include "launcher/internal/export_info.h"

namespace tessaro::launcher {

const json::Table& ExportInfo::JsonTable() {
  using R = ExportInfo;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid; concurrent first calls wait for the one initialisation.
  static const json::Table t =
      json::Table::Of<R>("ExportInfo",
                         {
                             {"browser_type", &R::BrowserType, json::Required, {.name = "BrowserType"}},
                             {"core_version", &R::CoreVersion, json::Required, {.name = "CoreVersion"}},
                             {"export_at", &R::ExportAt, json::Required, {.name = "ExportAt"}},
                             {"os_type", &R::OsType, json::Required, {.name = "OsType"}},
                             {"has_browser_data", &R::HasBrowserData, json::Optional, {.name = "HasBrowserData"}},
                         },
                         {.policy = json::Policy::Plain});
  return t;
}

}  // namespace tessaro::launcher

// Field tables of the records that the registries push.
#include "launcher/internal/browser/status/changes.h"
#include "launcher/internal/browser/status/registries.h"

namespace tessaro::launcher::status {

using json::Optional;
using json::Required;
using json::Table;

namespace {
constexpr json::TableOpts kPlain{.policy = json::Policy::Plain};
}

const Table& ExtensionSkip::JsonTable() {
  using R = ExtensionSkip;
  static const Table t = Table::Of<R>("ExtensionSkip",
                                      {
                                          {"id", &R::ID, Required},
                                          {"name", &R::Name, Required},
                                          {"error_code", &R::ErrorCode, Required},
                                          {"message", &R::Message, Required},
                                      },
                                      kPlain);
  return t;
}

const Table& ProfileExtensionsWarning::JsonTable() {
  using R = ProfileExtensionsWarning;
  static const Table t = Table::Of<R>("ProfileExtensionsWarning",
                                      {
                                          {"profile_id", &R::ProfileID, Required},
                                          {"timestamp", &R::Timestamp, Required},
                                          {"skipped", &R::Skipped, Required},
                                      },
                                      kPlain);
  return t;
}

const Table& ProfileChange::JsonTable() {
  using R = ProfileChange;
  static const Table t = Table::Of<R>("ProfileChange",
                                      {
                                          {"ProfileID", &R::ProfileID, Required},
                                          {"IsQuick", &R::IsQuick, Required},
                                          {"Status", &R::Status, Required},
                                          {"Message", &R::Message, Required},
                                          {"error_code", &R::ErrorCode, Optional},
                                      },
                                      kPlain);
  return t;
}

const Table& CoreChange::JsonTable() {
  using R = CoreChange;
  static const Table t = Table::Of<R>("CoreChange",
                                      {
                                          {"CoreID", &R::CoreID, Required},
                                          {"Status", &R::Status, Required},
                                          {"Message", &R::Message, Required},
                                          {"Progress", &R::Progress, Required},
                                          {"error_code", &R::ErrorCode, Optional},
                                      },
                                      kPlain);
  return t;
}

const Table& Changes::JsonTable() {
  using R = Changes;
  static const Table t = Table::Of<R>("Changes",
                                      {
                                          {"Profiles", &R::Profiles, Required},
                                          {"Cores", &R::Cores, Required},
                                          {"Exports", &R::Exports, Required},
                                          {"Imports", &R::Imports, Required},
                                          {"Extensions", &R::Extensions, Required},
                                      },
                                      kPlain);
  return t;
}

}  // namespace tessaro::launcher::status

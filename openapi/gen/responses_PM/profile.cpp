/*
 * Binds the JSON keys of the profile count and export replies to the members of their records.
 * Each JsonTable builds its table on the first call, keeps it in a function-local static and
 * returns the same reference from then on. Row order matters too: required keys are checked in
 * that order, so an empty ProfileDataFields object is reported for fingerprint, not for
 * profile_meta.
 */
#include "openapi/gen/responses_PM/profile.h"

namespace tessaro::gen::responses_PM {

const json::Table& ProfilesCount::JsonTable() {
  using R = ProfilesCount;
  // Only count is required: {"count":3} reads without error and leaves Cloud and Local empty.
  static const json::Table t =
      json::Table::Of<R>("ProfilesCount", {
                                              {"cloud", &R::Cloud, json::Optional, {.name = "Cloud"}},
                                              {"count", &R::Count, json::Required, {.name = "Count"}},
                                              {"local", &R::Local, json::Optional, {.name = "Local"}},
                                          });
  return t;
}

const json::Table& ProfileDataFields::JsonTable() {
  using R = ProfileDataFields;
  static const json::Table t = json::Table::Of<R>(
      "ProfileDataFields", {
                               {"fingerprint", &R::Fingerprint, json::Required, {.name = "Fingerprint"}},
                               {"profile_meta", &R::ProfileMeta, json::Required, {.name = "ProfileMeta"}},
                           });
  return t;
}

}  // namespace tessaro::gen::responses_PM

// The header declares these same four instantiations extern, so a new envelope needs a line in
// both places.
template struct tessaro::gen::structs::Envelope<tessaro::gen::structs::ReadyProfile>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PM::ProfilesCount>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PM::ProfileDataFields>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::structs::ExportRecord>;

// Reply envelopes of the profile manager's start payloads, profile counts
// and export data: "data" (optional payload) and "status", in that order.
#pragma once

#include <cstdint>
#include <optional>

#include "common/json/record.h"
#include "openapi/gen/structs/envelope.h"
#include "openapi/gen/structs/fingerprint.h"
#include "openapi/gen/structs/profile_export.h"
#include "openapi/gen/structs/quick_profile.h"

namespace tessaro::gen::responses_PM {

// The start payload of a stored or a quick profile.
using ReadyProfileResponse = structs::Envelope<structs::ReadyProfile>;

struct ProfilesCount {
  std::optional<int64_t> Cloud;
  int64_t Count = 0;
  std::optional<int64_t> Local;

  static const json::Table& JsonTable();
};
using ProfilesCountResponse = structs::Envelope<ProfilesCount>;

// What an export of one profile needs.
struct ProfileDataFields {
  structs::FingerprintData Fingerprint;
  structs::ProfileMetaExport ProfileMeta;

  static const json::Table& JsonTable();
};
using ProfileDataResponse = structs::Envelope<ProfileDataFields>;

// The record of one export, its encryption key included.
using ExportDataResponse = structs::Envelope<structs::ExportRecord>;

}  // namespace tessaro::gen::responses_PM

// The envelopes' tables are made once, in profile.cpp.
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::structs::ReadyProfile>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PM::ProfilesCount>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PM::ProfileDataFields>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::structs::ExportRecord>;

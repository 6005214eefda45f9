// Reply envelopes of the profile manager's reads: a page of found profiles,
// the metadata and the fingerprints of given profiles, and the fingerprint
// data of one metadata record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "common/time.h"
#include "openapi/gen/structs/enums.h"
#include "openapi/gen/structs/envelope.h"
#include "openapi/gen/structs/fingerprint.h"
#include "openapi/gen/structs/profile_meta.h"
#include "openapi/gen/structs/proxy.h"

namespace tessaro::gen::responses_PM {

// The OS type of a found profile, passed through untested.
using ProfileSearchQueryItemOsType = std::string;

// One found profile.
struct ProfileSearchQueryItem {
  std::optional<bool> AbpStatus;
  structs::BrowserType BrowserType;  // declared default "verdin"
  int64_t CoreVersion = 0;
  Time CreatedAt;
  std::string CreatedBy;
  std::string FolderId;
  std::string Id;
  std::string InUseBy;
  bool IsLocal = false;
  std::optional<bool> IsPersonalFavorite;
  std::optional<bool> IsWorkspaceFavorite;
  std::optional<Time> LastLaunchedAt;
  std::string LastLaunchedBy;
  std::string LastLaunchedOn;
  std::string LastUpdatedBy;
  std::optional<std::string> LockedBy;
  std::string Name;
  std::optional<std::string> Notes;
  ProfileSearchQueryItemOsType OsType;
  bool PasswordProtected = false;
  std::optional<json::List<structs::ProfileRestrictedAction>> PasswordRestricted;
  std::optional<structs::ProxySearch> Proxy;
  std::optional<Time> RemovedAt;
  std::optional<std::string> RemovedBy;
  std::optional<json::List<std::string>> Tags;
  Time UpdatedAt;

  static const json::Table& JsonTable();
};

// One page of search results and the count of all matches.
struct ProfileSearchQuery {
  json::List<ProfileSearchQueryItem> Profiles;
  int64_t TotalCount = 0;

  static const json::Table& JsonTable();
};
using ProfileSearchQueryResponse = structs::Envelope<ProfileSearchQuery>;

struct ProfileMetaArray {
  json::List<structs::ProfileMeta> Profiles;

  static const json::Table& JsonTable();
};
using ProfileMetaArrayResponse = structs::Envelope<ProfileMetaArray>;

struct FingerprintArray {
  json::List<structs::Fingerprint> Fingerprints;

  static const json::Table& JsonTable();
};
using FingerprintArrayResponse = structs::Envelope<FingerprintArray>;

// The fingerprint data of one metadata record, with nothing between.
using FingerprintDataResponse = structs::Envelope<structs::FingerprintData>;

}  // namespace tessaro::gen::responses_PM

// The envelopes' tables are made once, in profile_search.cpp.
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PM::ProfileSearchQuery>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PM::ProfileMetaArray>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PM::FingerprintArray>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::structs::FingerprintData>;

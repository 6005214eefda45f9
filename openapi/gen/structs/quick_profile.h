// A profile about to start: the parameters of a quick profile (versions 1
// and 2, 3 and 4 of the local quick start) and the profile manager's
// complete start payload, the ready profile.
#pragma once

#include <optional>
#include <string>

#include "common/json/record.h"
#include "openapi/gen/structs/extension.h"
#include "openapi/gen/structs/fingerprint.h"
#include "openapi/gen/structs/profile_meta.h"
#include "openapi/gen/structs/proxy.h"

namespace tessaro::gen::structs {

// Quick profile parameters of versions 1 and 2 and of the profile
// manager's quick-profile request: every required flag present.
struct QuickProfileMetaParams {
  std::optional<json::List<std::string>> CustomStartUrls;
  FingerprintData Fingerprint;
  ProfileMetaFlags Flags;

  static const json::Table& JsonTable();
};

struct QuickProfileMetaParamsV3 {
  std::optional<json::List<std::string>> CustomStartUrls;
  std::optional<FingerprintData> Fingerprint;
  std::optional<ProfileMetaFlagsOptional> Flags;
  std::optional<structs::Proxy> Proxy;

  static const json::Table& JsonTable();
};

// Version 4 has no start URLs.
struct QuickProfileMetaParamsV4 {
  std::optional<FingerprintData> Fingerprint;
  std::optional<ProfileMetaFlagsOptional> Flags;
  std::optional<structs::Proxy> Proxy;

  static const json::Table& JsonTable();
};

// The core part of a ready profile: which core to run and how to start it.
struct ReadyProfileCore {
  std::optional<bool> AbortStartIfProxyLeaks;
  bool AutoUpdateCore = false;
  ProfileMetaCore Browser;
  std::string BrowserVersion;
  std::optional<bool> GeolocationFillBasedOnExternalIp;
  std::optional<structs::Proxy> Proxy;
  std::optional<bool> TimezoneFillBasedOnExternalIp;

  static const json::Table& JsonTable();
};

// The complete start payload of a profile. Read and written again, it
// holds exactly the keys declared here and in its parts; the two original
// blobs are left out when empty.
struct ReadyProfile {
  std::optional<json::List<BrowserExtension>> BrowserExtensions;
  ReadyProfileCore Core;
  std::optional<std::string> CustomDns;
  std::optional<json::List<std::string>> CustomStartUrls;
  FingerprintData Fingerprint;
  ProfileMetaFlags Flags;
  std::string FolderId;
  bool IsLocal = false;
  std::string Name;
  json::Bytes OriginalFingerprint;
  json::Bytes OriginalProfileMeta;

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::structs

// The cloud record of a profile's metadata and its parts: the workspace
// part, the service's own facts, the core, the masking and storage
// switches, and the part users edit with the profile's parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "common/time.h"
#include "openapi/gen/structs/enums.h"
#include "openapi/gen/structs/fingerprint.h"
#include "openapi/gen/structs/proxy.h"

namespace tessaro::gen::structs {

// The workspace and folder that hold a profile.
struct ProfileMetaPAM {
  std::string FolderId;
  std::string WorkspaceId;

  static const json::Table& JsonTable();
};

// What the profile manager keeps about a profile. "removed_by" is required
// also of a profile never removed.
struct ProfileMetaInternal {
  Time CreatedAt;
  std::optional<std::string> CreatedBy;
  std::optional<std::string> InUseBy;
  std::optional<bool> IsQvoProfile;
  std::optional<bool> IsPersonalFavorite;
  std::optional<bool> IsWorkspaceFavorite;
  std::optional<Time> LastLaunchedAt;
  std::optional<std::string> LastLaunchedBy;
  std::optional<std::string> LastLaunchedOn;
  Time LastUpdateAt;
  std::optional<std::string> LastUpdatedBy;
  std::optional<Time> RemovedAt;
  std::string RemovedBy;
  std::string Status;

  static const json::Table& JsonTable();
};

// The browser core of a profile. "os_type" is plain text here.
struct ProfileMetaCore {
  structs::BrowserType BrowserType;
  std::optional<int64_t> CoreMinorVersion;
  int64_t CoreVersion = 0;
  std::string OsType;

  static const json::Table& JsonTable();
};

// The masking switches of a profile: fourteen required, three optional.
struct ProfileMetaFlags {
  MaskingMN AudioMasking;
  std::optional<MaskingMND> CanvasNoise;
  MaskingNCM FontsMasking;
  MaskingCM GeolocationMasking;
  MaskingPAB GeolocationPopup;
  MaskingNCM GraphicsMasking;
  MaskingMN GraphicsNoise;
  MaskingNCM LocalizationMasking;
  MaskingNCM MediaDevicesMasking;
  MaskingNCM NavigatorMasking;
  MaskingMN PortsMasking;
  MaskingCD ProxyMasking;
  std::optional<MaskingND> QuicMode;
  MaskingNCM ScreenMasking;
  std::optional<structs::StartupBehavior> StartupBehavior;
  MaskingNCM TimezoneMasking;
  MaskingNCMD WebrtcMasking;

  static const json::Table& JsonTable();
};

// The same switches, all optional.
struct ProfileMetaFlagsOptional {
  std::optional<MaskingMN> AudioMasking;
  std::optional<MaskingMND> CanvasNoise;
  std::optional<MaskingNCM> FontsMasking;
  std::optional<MaskingCM> GeolocationMasking;
  std::optional<MaskingPAB> GeolocationPopup;
  std::optional<MaskingNCM> GraphicsMasking;
  std::optional<MaskingMN> GraphicsNoise;
  std::optional<MaskingNCM> LocalizationMasking;
  std::optional<MaskingNCM> MediaDevicesMasking;
  std::optional<MaskingNCM> NavigatorMasking;
  std::optional<MaskingMN> PortsMasking;
  std::optional<MaskingCD> ProxyMasking;
  std::optional<MaskingND> QuicMode;
  std::optional<MaskingNCM> ScreenMasking;
  std::optional<structs::StartupBehavior> StartupBehavior;
  std::optional<MaskingNCM> TimezoneMasking;
  std::optional<MaskingNCMD> WebrtcMasking;

  static const json::Table& JsonTable();
};

// "is_local" true: the browser data stay on the machine.
struct Storage {
  bool IsLocal = false;
  std::optional<bool> SaveServiceWorker;

  static const json::Table& JsonTable();
};

struct StorageOptional {
  std::optional<bool> IsLocal;
  std::optional<bool> SaveServiceWorker;

  static const json::Table& JsonTable();
};

// The parameters of a profile.
struct ProfileMetaUpdateParams {
  std::optional<std::string> CustomDns;
  std::optional<json::List<std::string>> CustomStartUrls;
  std::optional<json::List<std::string>> ExtensionIds;
  FingerprintData Fingerprint;
  ProfileMetaFlags Flags;
  std::optional<structs::Proxy> Proxy;
  structs::Storage Storage;

  static const json::Table& JsonTable();
};

// The parameters with every member optional (the create request).
struct ProfileMetaUpdateParamsOptional {
  std::optional<std::string> CustomDns;
  std::optional<json::List<std::string>> CustomStartUrls;
  std::optional<json::List<std::string>> ExtensionIds;
  std::optional<FingerprintData> Fingerprint;
  std::optional<ProfileMetaFlagsOptional> Flags;
  std::optional<structs::Proxy> Proxy;
  std::optional<StorageOptional> Storage;

  static const json::Table& JsonTable();
};

// The parameters a partial update may change.
struct PartialProfileMetaUpdateParams {
  std::optional<FingerprintData> Fingerprint;
  std::optional<ProfileMetaFlagsOptional> Flags;

  static const json::Table& JsonTable();
};

// The part of a profile's metadata that users edit.
struct ProfileMetaUpdate {
  std::string Name;
  std::optional<std::string> Notes;
  ProfileMetaUpdateParams Parameters;
  std::optional<json::List<std::string>> Tags;

  static const json::Table& JsonTable();
};

// The cloud record of one profile: its own keys, then the update, core,
// internal and workspace parts' keys.
struct ProfileMeta {
  std::string Id;
  std::optional<bool> IsAutoUpdate;
  structs::ProfileMetaPAM ProfileMetaPAM;            // inlined
  structs::ProfileMetaInternal ProfileMetaInternal;  // inlined
  structs::ProfileMetaCore ProfileMetaCore;          // inlined
  structs::ProfileMetaUpdate ProfileMetaUpdate;      // inlined

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::structs

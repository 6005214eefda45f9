// Enumerations of profile attributes. All are text on the wire: the codec
// reads and writes any text; the constants name the values the program
// sets or compares itself.
#pragma once

#include <string>
#include <string_view>

namespace tessaro::gen::structs {

using BrowserType = std::string;
inline constexpr std::string_view BrowserTypeVerdin = "verdin";
inline constexpr std::string_view BrowserTypeTarsier = "tarsier";

// A profile's operating system, or the launcher's own platform in queries
// to the browser core service.
using BrowserOSType = std::string;
inline constexpr std::string_view BrowserOSTypeWindows = "windows";
inline constexpr std::string_view BrowserOSTypeMacos = "macos";
inline constexpr std::string_view BrowserOSTypeLinux = "linux";
inline constexpr std::string_view BrowserOSTypeAndroid = "android";
inline constexpr std::string_view BrowserOSTypeLinuxAmd64 = "linux_amd64";

using BrowserStatus = std::string;

using WindowMode = std::string;
inline constexpr std::string_view WindowModeRestore = "restore";
inline constexpr std::string_view WindowModeMaximized = "maximized";
inline constexpr std::string_view WindowModeMinimized = "minimized";
inline constexpr std::string_view WindowModeSendToBack = "send_to_back";
inline constexpr std::string_view WindowModeBringToFront = "bring_to_front";

using ObjectStorageType = std::string;
inline constexpr std::string_view ObjectStorageTypeLocal = "local";
inline constexpr std::string_view ObjectStorageTypeCloud = "cloud";

using StartupBehavior = std::string;  // "recover", "custom"

// Masking switches, named by the initials of their values: Custom,
// Disabled, Mask, Natural, Prompt, Allow, Block.
using MaskingCD = std::string;
using MaskingCM = std::string;
using MaskingMN = std::string;
using MaskingMND = std::string;
using MaskingNCM = std::string;
using MaskingNCMD = std::string;
using MaskingND = std::string;
using MaskingPAB = std::string;

// The right a profile token is asked for.
using ProfileRestrictedAction = std::string;
inline constexpr std::string_view ProfileRestrictedActionStart = "profile_start";
inline constexpr std::string_view ProfileRestrictedActionExport = "profile_export";
inline constexpr std::string_view ProfileRestrictedActionDataChange = "profile_data_change";

using ProfileBookmarksOperation = std::string;
inline constexpr std::string_view ProfileBookmarksOperationAppend = "append";
inline constexpr std::string_view ProfileBookmarksOperationOverride = "override";

using EventType = std::string;

}  // namespace tessaro::gen::structs

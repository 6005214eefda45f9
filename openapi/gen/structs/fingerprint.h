// Browser fingerprints: the values a profile presents (navigator, screen,
// time zone, geolocation, languages, graphics, media devices, WebRTC,
// fonts, ports, core command-line parameters), a stored fingerprint with
// its ids, and the allowed screen resolutions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"

namespace tessaro::gen::structs {

// One command-line parameter of the browser core; "flag" as given, with or
// without leading dashes.
struct CmdParam {
  std::string Flag;
  std::optional<std::string> Value;

  static const json::Table& JsonTable();
};

struct CmdParams {
  json::List<CmdParam> Params;  // required; written null when never set

  static const json::Table& JsonTable();
};

// The reported position, at 32-bit precision.
struct Geolocation {
  float Accuracy = 0;
  float Altitude = 0;
  float Latitude = 0;
  float Longitude = 0;

  static const json::Table& JsonTable();
};

// One WebGL parameter; "value" is any JSON value kept as its exact text.
struct WebglParam {
  std::optional<int64_t> Code;
  std::optional<std::string> Ext;
  std::optional<std::string> Name;
  std::optional<json::RawMessage> Value;

  static const json::Table& JsonTable();
};

// Data of one WebGL context version.
struct WebglData {
  std::optional<json::List<WebglParam>> Params;
  std::optional<std::string> UnmaskedRenderer;
  std::optional<std::string> UnmaskedVendor;

  static const json::Table& JsonTable();
};

struct Graphic {
  std::optional<std::string> DeviceId;
  std::string Renderer;
  std::string Vendor;
  std::optional<std::string> VendorId;
  std::optional<WebglData> Webgl;
  std::optional<WebglData> Webgl2;

  static const json::Table& JsonTable();
};

struct Localization {
  std::string AcceptLanguages;
  std::string Languages;
  std::string Locale;

  static const json::Table& JsonTable();
};

struct MaskingOptions {
  std::optional<bool> UseCustomMobileDevice;

  static const json::Table& JsonTable();
};

struct MediaDevices {
  int64_t AudioInputs = 0;
  int64_t AudioOutputs = 0;
  int64_t VideoInputs = 0;

  static const json::Table& JsonTable();
};

struct Navigator {
  int64_t HardwareConcurrency = 0;
  std::optional<int64_t> MaxTouchPoints;  // contract default 5, never filled here
  std::optional<std::string> OsCpu;
  std::string Platform;
  std::optional<std::string> PlatformVersion;
  std::string UserAgent;

  static const json::Table& JsonTable();
};

struct Screen {
  int64_t Height = 0;
  double PixelRatio = 0;
  int64_t Width = 0;

  static const json::Table& JsonTable();
};

struct Timezone {
  std::string Zone;

  static const json::Table& JsonTable();
};

struct Webrtc {
  std::string PublicIp;

  static const json::Table& JsonTable();
};

// A browser fingerprint; every part optional, so "{}" is one.
struct FingerprintData {
  std::optional<structs::CmdParams> CmdParams;
  std::optional<json::List<std::string>> Fonts;
  std::optional<structs::Geolocation> Geolocation;
  std::optional<structs::Graphic> Graphic;
  std::optional<structs::Localization> Localization;
  std::optional<structs::MaskingOptions> MaskingOptions;
  std::optional<structs::MediaDevices> MediaDevices;
  std::optional<structs::Navigator> Navigator;
  std::optional<json::List<int64_t>> Ports;
  std::optional<structs::Screen> Screen;
  std::optional<structs::Timezone> Timezone;
  std::optional<structs::Webrtc> Webrtc;

  static const json::Table& JsonTable();
};

// A stored fingerprint: its id, its profile's id ("meta_id") and the
// fingerprint's keys after them.
struct Fingerprint {
  std::string Id;
  std::string MetaId;
  structs::FingerprintData FingerprintData;  // inlined

  static const json::Table& JsonTable();
};

struct AllowedScreenResolutions {
  int64_t MaxHeight = 0;
  int64_t MaxWidth = 0;
  int64_t MinHeight = 0;
  int64_t MinWidth = 0;

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::structs

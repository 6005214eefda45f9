#include "openapi/gen/structs/fingerprint.h"

namespace tessaro::gen::structs {

const json::Table& CmdParam::JsonTable() {
  using R = CmdParam;
  static const json::Table t = json::Table::Of<R>("CmdParam",
                                                  {
                                                      {"flag", &R::Flag, json::Required, {.name = "Flag"}},
                                                      {"value", &R::Value, json::Optional, {.name = "Value"}},
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

const json::Table& CmdParams::JsonTable() {
  using R = CmdParams;
  static const json::Table t = json::Table::Of<R>("CmdParams",
                                                  {
                                                      {"params", &R::Params, json::Required, {.name = "Params"}},
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

const json::Table& Geolocation::JsonTable() {
  using R = Geolocation;
  static const json::Table t =
      json::Table::Of<R>("Geolocation",
                         {
                             {"accuracy", &R::Accuracy, json::Required, {.name = "Accuracy"}},
                             {"altitude", &R::Altitude, json::Required, {.name = "Altitude"}},
                             {"latitude", &R::Latitude, json::Required, {.name = "Latitude"}},
                             {"longitude", &R::Longitude, json::Required, {.name = "Longitude"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

const json::Table& WebglParam::JsonTable() {
  using R = WebglParam;
  static const json::Table t = json::Table::Of<R>("WebglParam",
                                                  {
                                                      {"code", &R::Code, json::Optional, {.name = "Code"}},
                                                      {"ext", &R::Ext, json::Optional, {.name = "Ext"}},
                                                      {"name", &R::Name, json::Optional, {.name = "Name"}},
                                                      {"value", &R::Value, json::Optional, {.name = "Value"}},
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

const json::Table& WebglData::JsonTable() {
  using R = WebglData;
  static const json::Table t =
      json::Table::Of<R>("WebglData",
                         {
                             {"params", &R::Params, json::Optional, {.name = "Params"}},
                             {"unmasked_renderer", &R::UnmaskedRenderer, json::Optional, {.name = "UnmaskedRenderer"}},
                             {"unmasked_vendor", &R::UnmaskedVendor, json::Optional, {.name = "UnmaskedVendor"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

const json::Table& Graphic::JsonTable() {
  using R = Graphic;
  static const json::Table t = json::Table::Of<R>("Graphic",
                                                  {
                                                      {"device_id", &R::DeviceId, json::Optional, {.name = "DeviceId"}},
                                                      {"renderer", &R::Renderer, json::Required, {.name = "Renderer"}},
                                                      {"vendor", &R::Vendor, json::Required, {.name = "Vendor"}},
                                                      {"vendor_id", &R::VendorId, json::Optional, {.name = "VendorId"}},
                                                      {"webgl", &R::Webgl, json::Optional, {.name = "Webgl"}},
                                                      {"webgl2", &R::Webgl2, json::Optional, {.name = "Webgl2"}},
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

const json::Table& Localization::JsonTable() {
  using R = Localization;
  static const json::Table t =
      json::Table::Of<R>("Localization",
                         {
                             {"accept_languages", &R::AcceptLanguages, json::Required, {.name = "AcceptLanguages"}},
                             {"languages", &R::Languages, json::Required, {.name = "Languages"}},
                             {"locale", &R::Locale, json::Required, {.name = "Locale"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

const json::Table& MaskingOptions::JsonTable() {
  using R = MaskingOptions;
  static const json::Table t = json::Table::Of<R>(
      "MaskingOptions",
      {
          {"use_custom_mobile_device", &R::UseCustomMobileDevice, json::Optional, {.name = "UseCustomMobileDevice"}},
      },
      {.mergeRepeated = true});
  return t;
}

const json::Table& MediaDevices::JsonTable() {
  using R = MediaDevices;
  static const json::Table t =
      json::Table::Of<R>("MediaDevices",
                         {
                             {"audio_inputs", &R::AudioInputs, json::Required, {.name = "AudioInputs"}},
                             {"audio_outputs", &R::AudioOutputs, json::Required, {.name = "AudioOutputs"}},
                             {"video_inputs", &R::VideoInputs, json::Required, {.name = "VideoInputs"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

const json::Table& Navigator::JsonTable() {
  using R = Navigator;
  static const json::Table t = json::Table::Of<R>(
      "Navigator",
      {
          {"hardware_concurrency", &R::HardwareConcurrency, json::Required, {.name = "HardwareConcurrency"}},
          {"max_touch_points", &R::MaxTouchPoints, json::Optional, {.name = "MaxTouchPoints", .def = "5"}},
          {"os_cpu", &R::OsCpu, json::Optional, {.name = "OsCpu"}},
          {"platform", &R::Platform, json::Required, {.name = "Platform"}},
          {"platform_version", &R::PlatformVersion, json::Optional, {.name = "PlatformVersion"}},
          {"user_agent", &R::UserAgent, json::Required, {.name = "UserAgent"}},
      },
      {.mergeRepeated = true});
  return t;
}

const json::Table& Screen::JsonTable() {
  using R = Screen;
  static const json::Table t =
      json::Table::Of<R>("Screen",
                         {
                             {"height", &R::Height, json::Required, {.name = "Height"}},
                             {"pixel_ratio", &R::PixelRatio, json::Required, {.name = "PixelRatio"}},
                             {"width", &R::Width, json::Required, {.name = "Width"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

const json::Table& Timezone::JsonTable() {
  using R = Timezone;
  static const json::Table t = json::Table::Of<R>("Timezone",
                                                  {
                                                      {"zone", &R::Zone, json::Required, {.name = "Zone"}},
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

const json::Table& Webrtc::JsonTable() {
  using R = Webrtc;
  static const json::Table t = json::Table::Of<R>("Webrtc",
                                                  {
                                                      {"public_ip", &R::PublicIp, json::Required, {.name = "PublicIp"}},
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

const json::Table& FingerprintData::JsonTable() {
  using R = FingerprintData;
  static const json::Table t =
      json::Table::Of<R>("FingerprintData",
                         {
                             {"cmd_params", &R::CmdParams, json::Optional, {.name = "CmdParams"}},
                             {"fonts", &R::Fonts, json::Optional, {.name = "Fonts"}},
                             {"geolocation", &R::Geolocation, json::Optional, {.name = "Geolocation"}},
                             {"graphic", &R::Graphic, json::Optional, {.name = "Graphic"}},
                             {"localization", &R::Localization, json::Optional, {.name = "Localization"}},
                             {"masking_options", &R::MaskingOptions, json::Optional, {.name = "MaskingOptions"}},
                             {"media_devices", &R::MediaDevices, json::Optional, {.name = "MediaDevices"}},
                             {"navigator", &R::Navigator, json::Optional, {.name = "Navigator"}},
                             {"ports", &R::Ports, json::Optional, {.name = "Ports"}},
                             {"screen", &R::Screen, json::Optional, {.name = "Screen"}},
                             {"timezone", &R::Timezone, json::Optional, {.name = "Timezone"}},
                             {"webrtc", &R::Webrtc, json::Optional, {.name = "Webrtc"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

const json::Table& Fingerprint::JsonTable() {
  using R = Fingerprint;
  static const json::Table t = json::Table::Of<R>("Fingerprint",
                                                  {
                                                      {"id", &R::Id, json::Required, {.name = "Id"}},
                                                      {"meta_id", &R::MetaId, json::Required, {.name = "MetaId"}},
                                                      json::Inline(&R::FingerprintData, {.name = "FingerprintData"}),
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

const json::Table& AllowedScreenResolutions::JsonTable() {
  using R = AllowedScreenResolutions;
  static const json::Table t =
      json::Table::Of<R>("AllowedScreenResolutions",
                         {
                             {"max_height", &R::MaxHeight, json::Required, {.name = "MaxHeight"}},
                             {"max_width", &R::MaxWidth, json::Required, {.name = "MaxWidth"}},
                             {"min_height", &R::MinHeight, json::Required, {.name = "MinHeight"}},
                             {"min_width", &R::MinWidth, json::Required, {.name = "MinWidth"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

}  // namespace tessaro::gen::structs

#include "openapi/gen/structs/fingerprint.h"

#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::structs {
namespace {

using testing::Case;
using testing::Rewrite;

constexpr std::string_view kFingerprintFull =
    R"({"cmd_params":{"params":[{"flag":"--hide-profile-name","value":"true"},{"flag":"warn-on-window-close"}]},)"
    R"("fonts":["Arial","Segoe UI"],"geolocation":{"accuracy":50,"altitude":0,"latitude":52.52,"longitude":13.405},)"
    R"x("graphic":{"device_id":"1f82","renderer":"ANGLE (NVIDIA)","vendor":"Google Inc. (NVIDIA)","vendor_id":"10de",)x"
    R"("webgl":{"params":[{"code":3379,"name":"MAX_TEXTURE_SIZE","value":16384},)"
    R"({"code":33902,"name":"ALIASED_LINE_WIDTH_RANGE","value":[1,1]},)"
    R"({"ext":"EXT_texture_filter_anisotropic","name":"MAX_TEXTURE_MAX_ANISOTROPY_EXT","value":16}],)"
    R"("unmasked_renderer":"ANGLE","unmasked_vendor":"NVIDIA"},"webgl2":{"params":[]}},)"
    R"("localization":{"accept_languages":"en-US,en;q=0.9","languages":"en-US","locale":"en-US"},)"
    R"("masking_options":{"use_custom_mobile_device":false},"media_devices":{"audio_inputs":1,"audio_outputs":2,"video_inputs":0},)"
    R"("navigator":{"hardware_concurrency":8,"max_touch_points":0,"os_cpu":"","platform":"Win32",)"
    R"x("platform_version":"15.0.0","user_agent":"Mozilla/5.0 (Windows NT 10.0; Win64; x64)"},"ports":[3389,5900],)x"
    R"("screen":{"height":1080,"pixel_ratio":1.25,"width":1920},"timezone":{"zone":"Europe/Berlin"},)"
    R"("webrtc":{"public_ip":"203.0.113.7"}})";

TEST(FingerprintRecords, CapturedTexts) {
  const Case cases[] = {
      {"fingerprint with every part", Rewrite<FingerprintData>, kFingerprintFull},
      {"the empty fingerprint", Rewrite<FingerprintData>, "{}"},
      {"unknown keys are dropped", Rewrite<FingerprintData>,
       R"({"battery":{"level":0.5},"timezone":{"zone":"UTC","offset":0},"Screen":{"height":1}})",
       R"({"timezone":{"zone":"UTC"}})"},
      {"a screen alone", Rewrite<FingerprintData>, R"({"screen":{"width":1920,"pixel_ratio":2,"height":1080}})",
       R"({"screen":{"height":1080,"pixel_ratio":2,"width":1920}})"},
      {"a pixel ratio as text fails",
       Rewrite<FingerprintData>,
       R"({"screen":{"height":1080,"pixel_ratio":"1","width":1920}})",
       {},
       {},
       "expected number"},
      {"a missing part key fails the fingerprint",
       Rewrite<FingerprintData>,
       R"({"navigator":{"hardware_concurrency":4,"user_agent":"x"}})",
       {},
       "key 'platform' is required"},
      {"stored fingerprint: ids first", Rewrite<Fingerprint>,
       R"({"meta_id":"p1","timezone":{"zone":"UTC"},"id":"fp1"})",
       R"({"id":"fp1","meta_id":"p1","timezone":{"zone":"UTC"}})"},
      {"stored fingerprint without its ids", Rewrite<Fingerprint>, R"({"fonts":[]})", {}, "key 'id' is required"},
      {"stored fingerprint without meta_id", Rewrite<Fingerprint>, R"({"id":"fp1"})", {}, "key 'meta_id' is required"},
      {"geolocation at 32-bit precision", Rewrite<FingerprintData>,
       R"({"geolocation":{"accuracy":10,"altitude":0,"latitude":55.755826,"longitude":-122.4194155}})",
       R"({"geolocation":{"accuracy":10,"altitude":0,"latitude":55.755825,"longitude":-122.41942}})"},
      {"geolocation keeps short forms", Rewrite<Geolocation>,
       R"({"accuracy":1e-05,"altitude":1e+06,"latitude":37.7749,"longitude":-0})"},
      {"an accuracy beyond 32 bits fails",
       Rewrite<Geolocation>,
       R"({"accuracy":1e39,"altitude":0,"latitude":0,"longitude":0})",
       {},
       {},
       "1e39"},
      {"a navigator without max_touch_points stays without", Rewrite<Navigator>,
       R"({"hardware_concurrency":4,"platform":"MacIntel","user_agent":"Mozilla/5.0"})"},
      {"navigator keys reported in order",
       Rewrite<Navigator>,
       R"({"platform":"Linux x86_64"})",
       {},
       "key 'hardware_concurrency' is required"},
      {"command-line parameters need their list",
       Rewrite<CmdParams>,
       R"({"params":null})",
       {},
       "key 'params' is required"},
      {"command-line parameters without the key", Rewrite<CmdParams>, "{}", {}, "key 'params' is required"},
      {"an empty parameter list", Rewrite<CmdParams>, R"({"params":[]})"},
      {"a parameter needs its flag", Rewrite<CmdParams>, R"({"params":[{"value":"x"}]})", {}, "key 'flag' is required"},
      {"a WebGL value keeps its exact text", Rewrite<WebglData>,
       R"({"params":[{"code":3386,"name":"MAX_VIEWPORT_DIMS","value":[ 16384, 16384 ]},{"value":{"a" : "b"}},)"
       R"({"value":"text"},{"value":true}]})"},
      {"a null WebGL value is absent, a null parameter empty", Rewrite<WebglData>,
       R"({"params":[{"name":"X","value":null},null]})", R"({"params":[{"name":"X"},{}]})"},
      {"a malformed WebGL value fails",
       Rewrite<WebglParam>,
       R"({"value":[1,2,]})",
       {},
       {},
       "skipped array/object json value is invalid"},
      {"a fractional port fails", Rewrite<FingerprintData>, R"({"ports":[80,443.5]})", {}, {}, "443.5"},
      {"empty lists stay, null lists go", Rewrite<FingerprintData>, R"({"fonts":null,"ports":[]})", R"({"ports":[]})"},
      {"masking options without the key", Rewrite<MaskingOptions>, "{}"},
      {"localization needs all three",
       Rewrite<Localization>,
       R"({"accept_languages":"en","locale":"en"})",
       {},
       "key 'languages' is required"},
      {"media devices",
       Rewrite<MediaDevices>,
       R"({"audio_inputs":0,"audio_outputs":0})",
       {},
       "key 'video_inputs' is required"},
      {"graphic needs renderer and vendor", Rewrite<Graphic>, R"({"vendor":"v"})", {}, "key 'renderer' is required"},
      {"webrtc", Rewrite<Webrtc>, R"({"public_ip":""})"},
      {"allowed resolutions", Rewrite<AllowedScreenResolutions>,
       R"({"max_height":2160,"max_width":3840,"min_height":600,"min_width":800})"},
      {"allowed resolutions reported in order",
       Rewrite<AllowedScreenResolutions>,
       R"({"max_height":2160,"min_width":800})",
       {},
       "key 'max_width' is required"},
  };
  testing::RunCases(cases);
}

TEST(FingerprintRecords, UnsetPartsAreWrittenWithZeroValues) {
  FingerprintData f;
  f.CmdParams.emplace();
  f.Screen.emplace();
  f.Screen->PixelRatio = 1;
  f.Graphic.emplace();
  f.Graphic->Webgl.emplace();
  f.Graphic->Webgl->Params.emplace();
  f.Graphic->Webgl->Params->emplace_back().Value = json::RawMessage{};
  EXPECT_EQ(
      testing::Text(f),
      R"({"cmd_params":{"params":null},"graphic":{"renderer":"","vendor":"","webgl":{"params":[{"value":null}]}},)"
      R"("screen":{"height":0,"pixel_ratio":1,"width":0}})");
}

}  // namespace
}  // namespace tessaro::gen::structs

/*
 * Checks the metadata records by reading JSON text into a type and writing it out again. Most of
 * the work is a table of cases, each naming the type, the input and either the expected text or
 * the expected error; the second test starts from records made in code. Together they pin down key
 * order, the handling of null, empty and absent values, which missing key is reported first, and
 * that default texts are not filled in. The long texts are shared, and the flag sets are macros so
 * that they can be pasted into larger literals.
 */
#include "openapi/gen/structs/profile_meta.h"

#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::structs {
namespace {

using testing::Case;
using testing::Rewrite;

// A macro and not a constant, because adjacent string literals join at compile time and a
// string_view could not be placed in the middle of one. The keys follow the order of the
// ProfileMetaFlags table, as the same text is expected back. Sixteen values differ from the
// table's defaults, so a default put in by mistake would show; quic_mode equals its default and
// shows that such a value is still written.
#define FLAGS17                                                                                                          \
  R"({"audio_masking":"mask","canvas_noise":"natural","fonts_masking":"custom","geolocation_masking":"custom",)"         \
  R"("geolocation_popup":"block","graphics_masking":"natural","graphics_noise":"mask","localization_masking":"custom",)" \
  R"("media_devices_masking":"natural","navigator_masking":"custom","ports_masking":"mask","proxy_masking":"custom",)"   \
  R"("quic_mode":"disabled","screen_masking":"custom","startup_behavior":"custom","timezone_masking":"custom",)"         \
  R"("webrtc_masking":"disabled"})"

// Holds just the 12 required top-level keys: id, name and parameters, then 3 of the core, 4 of the
// internal part and 2 of the workspace part. The keys stand in the order in which they are
// written, so this text also serves as the expected output for the shuffled one. The empty
// removed_by counts as present.
constexpr std::string_view kMetaMinimal =
    R"({"id":"p1","name":"Shop 1","parameters":{"fingerprint":{},"flags":)" FLAGS14 R"(,"storage":{"is_local":false}},)"
    R"("browser_type":"verdin","core_version":132,"os_type":"windows","created_at":"2024-01-02T03:04:05Z",)"
    R"("last_update_at":"2024-05-06T07:08:09.123Z","removed_by":"","status":"active","folder_id":"f1","workspace_id":"w1"})";

// Fills the optional keys as well. The time values differ in form on purpose of the check: whole
// seconds, a .123 fraction and a +03:00 offset all have to come back as they were given, without
// being turned into UTC or padded. The false values must survive too, since false is not the same
// as absent.
constexpr std::string_view kMetaFull =
    R"({"id":"p1","is_auto_update":true,"name":"Shop 1","notes":"main account","parameters":{"custom_dns":"1.1.1.1",)"
    R"("custom_start_urls":["https://example.com/"],"extension_ids":["e1"],"fingerprint":{"navigator":)"
    R"({"hardware_concurrency":8,"platform":"Win32","user_agent":"Mozilla/5.0"}},"flags":)" FLAGS17
    R"(,"proxy":{"host":"127.0.0.1","port":8080,"type":"socks5"},"storage":{"is_local":false,"save_service_worker":true}},)"
    R"("tags":["shop","eu"],"browser_type":"tarsier","core_minor_version":2,"core_version":128,"os_type":"macos",)"
    R"("created_at":"2024-01-02T03:04:05Z","created_by":"u1","in_use_by":"u2","is_qvo_profile":false,)"
    R"("is_personal_favorite":true,"is_workspace_favorite":false,"last_launched_at":"2024-05-06T07:08:09+03:00",)"
    R"("last_launched_by":"u2","last_launched_on":"laptop","last_update_at":"2024-05-06T07:08:09.123Z",)"
    R"("last_updated_by":"u1","removed_at":"2024-05-07T00:00:00Z","removed_by":"u1","status":"removed",)"
    R"("folder_id":"f1","workspace_id":"w1"})";

// The minimal profile with its keys shuffled: the workspace part first.
constexpr std::string_view kMetaShuffled =
    R"({"workspace_id":"w1","folder_id":"f1","status":"active","removed_by":"","last_update_at":"2024-05-06T07:08:09.123Z",)"
    R"("created_at":"2024-01-02T03:04:05Z","os_type":"windows","core_version":132,"browser_type":"verdin",)"
    R"("parameters":{"storage":{"is_local":false},"flags":)" FLAGS14 R"(,"fingerprint":{}},"name":"Shop 1","id":"p1"})";

// Runs the cases from the whole profile down to its parts, so when a profile case fails, the
// smaller cases help to find the table at fault. Several inputs lack more than one key on purpose:
// the named key then proves the order of the checks. Without folder and workspace the error is
// folder_id, and with a lone fonts_masking in the flags it is audio_masking, ahead of the
// profile's own missing id.
TEST(ProfileMetaRecords, CapturedTexts) {
  // A row holds a name, the Rewrite function for one type, the input, the expected text and the
  // expected error. A row that ends after the input expects that same text back, so its keys must
  // already be in written order. A failing row leaves the text as {} and gives the error, which
  // names a single key.
  const Case cases[] = {
      {"profile with its required keys", Rewrite<ProfileMeta>, kMetaMinimal},
      {"profile with all 26 keys", Rewrite<ProfileMeta>, kMetaFull},
      {"keys in any order come out in wire order", Rewrite<ProfileMeta>, kMetaShuffled, kMetaMinimal},
      {"unknown keys are dropped, nested ones too", Rewrite<ProfileMetaCore>,
       R"({"browser_type":"verdin","build":{"channel":"beta"},"core_version":132,"os_type":"windows","arch":"x64"})",
       R"({"browser_type":"verdin","core_version":132,"os_type":"windows"})"},
      {"without id and workspace",
       Rewrite<ProfileMeta>,
       R"({"name":"n","parameters":{"fingerprint":{},"flags":)" FLAGS14 R"(,"storage":{"is_local":true}},)"
       R"("browser_type":"verdin","core_version":1,"os_type":"linux","created_at":"2024-01-02T03:04:05Z",)"
       R"("last_update_at":"2024-01-02T03:04:05Z","removed_by":"","status":"","folder_id":"f"})",
       {},
       "key 'id' is required"},
      {"without folder and workspace",
       Rewrite<ProfileMeta>,
       R"({"id":"p","name":"n","parameters":{"fingerprint":{},"flags":)" FLAGS14 R"(,"storage":{"is_local":true}},)"
       R"("browser_type":"verdin","core_version":1,"os_type":"linux","created_at":"2024-01-02T03:04:05Z",)"
       R"("last_update_at":"2024-01-02T03:04:05Z","removed_by":"","status":""})",
       {},
       "key 'folder_id' is required"},
      {"removed_by null",
       Rewrite<ProfileMeta>,
       R"({"id":"p","name":"n","parameters":{"fingerprint":{},"flags":)" FLAGS14 R"(,"storage":{"is_local":true}},)"
       R"("browser_type":"verdin","core_version":1,"os_type":"linux","created_at":"2024-01-02T03:04:05Z",)"
       R"("last_update_at":"2024-01-02T03:04:05Z","removed_by":null,"status":"","folder_id":"f","workspace_id":"w"})",
       {},
       "key 'removed_by' is required"},
      {"a missing flag comes before the profile's own keys",
       Rewrite<ProfileMeta>,
       R"({"parameters":{"fingerprint":{},"flags":{"fonts_masking":"mask"},"storage":{"is_local":true}}})",
       {},
       "key 'audio_masking' is required"},
      {"is_qvo_profile null is absent", Rewrite<ProfileMetaInternal>,
       R"({"created_at":"2024-01-02T03:04:05Z","is_qvo_profile":null,"last_update_at":"2024-01-02T03:04:05Z",)"
       R"("removed_by":"","status":"active"})",
       R"({"created_at":"2024-01-02T03:04:05Z","last_update_at":"2024-01-02T03:04:05Z","removed_by":"","status":"active"})"},
      {"workspace part alone", Rewrite<ProfileMetaPAM>, R"({"folder_id":"f","workspace_id":"w"})"},
      {"workspace part needs its folder",
       Rewrite<ProfileMetaPAM>,
       R"({"workspace_id":"w"})",
       {},
       "key 'folder_id' is required"},
      {"core without a minor version", Rewrite<ProfileMetaCore>,
       R"({"browser_type":"verdin","core_version":132,"os_type":"windows"})"},
      {"core with minor version 0", Rewrite<ProfileMetaCore>,
       R"({"browser_type":"verdin","core_minor_version":0,"core_version":132,"os_type":"linux_amd64"})"},
      {"core has no default browser type",
       Rewrite<ProfileMetaCore>,
       R"({"core_version":132,"os_type":"linux"})",
       {},
       "key 'browser_type' is required"},
      {"flags from the empty object", Rewrite<ProfileMetaFlags>, "{}", {}, "key 'audio_masking' is required"},
      {"the fourteen required flags, no default filled", Rewrite<ProfileMetaFlags>, FLAGS14},
      {"all seventeen flags", Rewrite<ProfileMetaFlags>, FLAGS17},
      {"a switch word outside its values", Rewrite<ProfileMetaFlags>,
       R"({"audio_masking":"natural","fonts_masking":"mask","geolocation_masking":"mask","geolocation_popup":"prompt",)"
       R"("graphics_masking":"mask","graphics_noise":"natural","localization_masking":"mask",)"
       R"("media_devices_masking":"mask","navigator_masking":"mask","ports_masking":"natural",)"
       R"("proxy_masking":"sometimes","screen_masking":"mask","timezone_masking":"mask","webrtc_masking":"mask"})"},
      {"the last required flag",
       Rewrite<ProfileMetaFlags>,
       R"({"audio_masking":"natural","fonts_masking":"mask","geolocation_masking":"mask","geolocation_popup":"prompt",)"
       R"("graphics_masking":"mask","graphics_noise":"natural","localization_masking":"mask",)"
       R"("media_devices_masking":"mask","navigator_masking":"mask","ports_masking":"natural",)"
       R"("proxy_masking":"disabled","screen_masking":"mask","timezone_masking":"mask"})",
       {},
       "key 'webrtc_masking' is required"},
      {"optional flags from the empty object", Rewrite<ProfileMetaFlagsOptional>, "{}"},
      {"optional flags with one switch", Rewrite<ProfileMetaFlagsOptional>, R"({"webrtc_masking":"natural"})"},
      {"optional flags in full", Rewrite<ProfileMetaFlagsOptional>, FLAGS17},
      {"storage from the empty object", Rewrite<Storage>, "{}", {}, "key 'is_local' is required"},
      {"storage with is_local false only", Rewrite<Storage>, R"({"is_local":false})"},
      {"optional storage with the service worker only", Rewrite<StorageOptional>, R"({"save_service_worker":false})"},
      {"update without notes and tags", Rewrite<ProfileMetaUpdate>,
       R"({"name":"n","parameters":{"fingerprint":{},"flags":)" FLAGS14 R"(,"storage":{"is_local":true}}})"},
      {"tags null are absent", Rewrite<ProfileMetaUpdate>,
       R"({"name":"n","parameters":{"fingerprint":{},"flags":)" FLAGS14 R"(,"storage":{"is_local":true}},"tags":null})",
       R"({"name":"n","parameters":{"fingerprint":{},"flags":)" FLAGS14 R"(,"storage":{"is_local":true}}})"},
      {"empty tags stay", Rewrite<ProfileMetaUpdate>,
       R"({"name":"","notes":"","parameters":{"fingerprint":{},"flags":)" FLAGS14
       R"(,"storage":{"is_local":true}},"tags":[]})"},
      {"update needs its parameters",
       Rewrite<ProfileMetaUpdate>,
       R"({"name":"n"})",
       {},
       "key 'parameters' is required"},
      {"a repeated parameters key reads into the same parameters", Rewrite<ProfileMetaUpdate>,
       R"({"name":"n","parameters":{"fingerprint":{},"storage":{"is_local":true}},"parameters":{"flags":)" FLAGS14
       R"(}})",
       R"({"name":"n","parameters":{"fingerprint":{},"flags":)" FLAGS14 R"(,"storage":{"is_local":true}}})"},
      {"parameters from the empty object", Rewrite<ProfileMetaUpdateParams>, "{}", {}, "key 'fingerprint' is required"},
      {"the nested flags error comes first",
       Rewrite<ProfileMetaUpdateParams>,
       R"({"fingerprint":{},"flags":{}})",
       {},
       "key 'audio_masking' is required"},
      {"parameters without storage",
       Rewrite<ProfileMetaUpdateParams>,
       R"({"fingerprint":{},"flags":)" FLAGS14 R"(})",
       {},
       "key 'storage' is required"},
      {"optional parameters from the empty object", Rewrite<ProfileMetaUpdateParamsOptional>, "{}"},
      {"optional parameters with optional parts", Rewrite<ProfileMetaUpdateParamsOptional>,
       R"({"custom_start_urls":[],"fingerprint":{},"flags":{"proxy_masking":"custom"},"proxy":{"host":"127.0.0.1"},)"
       R"("storage":{"is_local":true}})"},
      {"partial parameters from the empty object", Rewrite<PartialProfileMetaUpdateParams>, "{}"},
      {"partial parameters", Rewrite<PartialProfileMetaUpdateParams>,
       R"({"fingerprint":{"timezone":{"zone":"Europe/Lisbon"}},"flags":{"timezone_masking":"custom"}})"},
  };
  // A single call runs the whole array, so a new row needs no code of its own.
  testing::RunCases(cases);
}

// Covers what the case table cannot: records that were never read from text, including a state
// that reading does not produce.
TEST(ProfileMetaRecords, UnsetRecordsAreWrittenWithTheirRequiredKeys) {
  // Required members are written even when unset: texts as "", numbers as 0, is_local as false and
  // times as year 1. Optional members leave no key at all, so is_auto_update, notes and
  // canvas_noise do not appear. The result has the same 12 top-level keys as the minimal profile,
  // in the same order.
  EXPECT_EQ(testing::Text(ProfileMeta{}),
            R"({"id":"","name":"","parameters":{"fingerprint":{},"flags":{"audio_masking":"","fonts_masking":"",)"
            R"("geolocation_masking":"","geolocation_popup":"","graphics_masking":"","graphics_noise":"",)"
            R"("localization_masking":"","media_devices_masking":"","navigator_masking":"","ports_masking":"",)"
            R"("proxy_masking":"","screen_masking":"","timezone_masking":"","webrtc_masking":""},)"
            R"("storage":{"is_local":false}},"browser_type":"","core_version":0,"os_type":"",)"
            R"("created_at":"0001-01-01T00:00:00Z","last_update_at":"0001-01-01T00:00:00Z","removed_by":"",)"
            R"("status":"","folder_id":"","workspace_id":""})");

  ProfileMetaUpdate u;
  u.Name = "n";
  // Sets one switch only. The other thirteen required ones are written as "", which is enough for
  // the text to be read again below.
  u.Parameters.Flags.AudioMasking = "mask";
  // The optional now holds a value, but that value is a list nobody has filled. It is a third
  // state beside an absent optional and an empty list: it is written as null, where an empty list
  // is written as [].
  u.Tags.emplace();  // present without a list
  auto text = testing::Text(u);
  // The closing brace in the pattern also checks that tags is the last key of the object, as in
  // its table.
  EXPECT_NE(text.find(R"(,"tags":null})"), std::string::npos) << text;
  // The round trip does not preserve this state: null goes in, the member stays unset, and the
  // second text has no tags key.
  auto back = testing::Rewrite<ProfileMetaUpdate>(text);  // null reads as absent
  // ASSERT and not EXPECT, because the next line dereferences the result and must not run when
  // reading failed.
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->find("tags"), std::string::npos) << *back;
}

}  // namespace
}  // namespace tessaro::gen::structs

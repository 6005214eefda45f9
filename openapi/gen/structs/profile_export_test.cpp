/*
 * Checks the export metadata, the export and import records, the hiding of the archive password
 * and the indented configuration text. Table cases cover reading and writing of JSON texts, while
 * the later tests build records in code and compare exact output. The long sample texts are put
 * together from shared string pieces, so a change to the parameters block reaches every case that
 * uses it.
 */
#include "openapi/gen/structs/profile_export.h"

#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::structs {
namespace {

using testing::Case;
using testing::Rewrite;

// A macro because adjacent string literals are joined at compile time, which a string_view
// constant could not take part in. The piece has no comma at either end; the text around it must
// supply them.
#define PARAMS R"("parameters":{"fingerprint":{},"flags":)" FLAGS14 R"(,"storage":{"is_local":true}})"

// Holds all 25 top-level keys. The empty "in_use_by" and the false flags are there on purpose:
// they must be written back, since an optional key is left out only when it is unset.
constexpr std::string_view kExportFull =
    R"({"auto_update_core":true,"name":"Shop","notes":"n",)" PARAMS R"(,"tags":["eu"],"browser_type":"verdin",)"
    R"("core_minor_version":1,"core_version":132,"os_type":"windows","created_at":"2024-01-02T03:04:05Z",)"
    R"("created_by":"u1","in_use_by":"","is_qvo_profile":false,"is_personal_favorite":false,)"
    R"("is_workspace_favorite":true,"last_launched_at":"2024-03-04T05:06:07Z","last_launched_by":"u1",)"
    R"("last_launched_on":"pc","last_update_at":"2024-03-04T05:06:07.89Z","last_updated_by":"u1",)"
    R"("removed_at":"2024-04-01T00:00:00Z","removed_by":"u1","status":"active","folder_id":"f1","workspace_id":"w1"})";

// The 11 keys that suffice for a valid export, which makes the other 14 of kExportFull optional.
// The text serves as an input and also as the expected result when a profile's "id" and
// "is_auto_update" are dropped.
constexpr std::string_view kExportRequired =
    R"({"name":"Shop",)" PARAMS R"(,"browser_type":"verdin","core_version":132,"os_type":"windows",)"
    R"("created_at":"2024-01-02T03:04:05Z","last_update_at":"2024-01-02T03:04:05Z","removed_by":"","status":"active",)"
    R"("folder_id":"f1","workspace_id":"w1"})";

TEST(ProfileExportRecords, CapturedTexts) {
  // The import cases separate empty from missing: "new_profile_id":"" is accepted and returned,
  // while null and an absent key both give the "is required" error.
  const Case cases[] = {
      {"export with all 25 keys", Rewrite<ProfileMetaExport>, kExportFull},
      {"without auto_update_core it starts with the name", Rewrite<ProfileMetaExport>, kExportRequired},
      {"auto_update_core false is written", Rewrite<ProfileMetaExport>,
       R"({"auto_update_core":false,"name":"Shop",)" PARAMS R"(,"browser_type":"verdin","core_version":132,)"
       R"("os_type":"windows","created_at":"2024-01-02T03:04:05Z","last_update_at":"2024-01-02T03:04:05Z",)"
       R"("removed_by":"","status":"active","folder_id":"f1","workspace_id":"w1"})"},
      {"a profile read as an export drops its own keys", Rewrite<ProfileMetaExport>,
       R"({"id":"p1","is_auto_update":true,"name":"Shop",)" PARAMS R"(,"browser_type":"verdin","core_version":132,)"
       R"("os_type":"windows","created_at":"2024-01-02T03:04:05Z","last_update_at":"2024-01-02T03:04:05Z",)"
       R"("removed_by":"","status":"active","folder_id":"f1","workspace_id":"w1"})",
       kExportRequired},
      {"first missing key of the export's order",
       Rewrite<ProfileMetaExport>,
       R"({"name":"Shop",)" PARAMS R"(,"browser_type":"verdin","core_version":132,"os_type":"windows",)"
       R"("created_at":"2024-01-02T03:04:05Z","last_update_at":"2024-01-02T03:04:05Z","removed_by":"","workspace_id":"w1"})",
       {},
       "key 'status' is required"},
      {"an export needs its name first",
       Rewrite<ProfileMetaExport>,
       R"({"workspace_id":"w1"})",
       {},
       "key 'name' is required"},
      {"export record", Rewrite<ExportRecord>,
       R"({"encryption_key":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","export_id":"e1","has_error":false,"profile_id":"p1"})"},
      {"export record without its key",
       Rewrite<ExportRecord>,
       R"({"export_id":"e1","has_error":true,"profile_id":"p1"})",
       {},
       "key 'encryption_key' is required"},
      {"import record of a failed import", Rewrite<ImportRecord>,
       R"({"export_id":"e1","has_error":true,"import_id":"i1","new_profile_id":""})"},
      {"a null new profile is missing",
       Rewrite<ImportRecord>,
       R"({"export_id":"e1","has_error":true,"import_id":"i1","new_profile_id":null})",
       {},
       "key 'new_profile_id' is required"},
      {"import record without the new profile",
       Rewrite<ImportRecord>,
       R"({"export_id":"e1","has_error":true,"import_id":"i1"})",
       {},
       "key 'new_profile_id' is required"},
  };
  testing::RunCases(cases);
}

// Default records still write all four keys, with "" and false as values, so a reader that
// requires them accepts the text.
TEST(ProfileExportRecords, TransferRecordsWriteEveryKey) {
  EXPECT_EQ(testing::Text(ExportRecord{}), R"({"encryption_key":"","export_id":"","has_error":false,"profile_id":""})");
  EXPECT_EQ(testing::Text(ImportRecord{}), R"({"export_id":"","has_error":false,"import_id":"","new_profile_id":""})");
}

// Covers the ways a record reaches a message: %v prints values only, %+v adds member names, and %s
// inside Errorf goes through the same formatter. The last matters because error texts tend to end
// up in logs.
TEST(ProfileExportRecords, TheArchivePasswordIsNeverPrinted) {
  ExportRecord r{
      .EncryptionKey = "3f2504e0-4f89-41d3-9a0c-0305e82c3301", .ExportId = "e1", .HasError = false, .ProfileId = "p1"};
  EXPECT_EQ(Sprintf("%v", r), "{[redacted] e1 false p1}");
  EXPECT_EQ(Sprintf("%+v", r), "{EncryptionKey:[redacted] ExportId:e1 HasError:false ProfileId:p1}");
  EXPECT_EQ(Errorf("sending export record %s: %w", r, NewError("boom")).Text(),
            "sending export record {[redacted] e1 false p1}: boom");
}

TEST(ProfileExportRecords, ProfileConfigIsIndentedAndReadsBack) {
  // Members not set below keep their defaults: unset optionals such as the notes are missing from
  // the text, while RemovedBy appears as an empty string.
  ProfileMetaExport m;
  m.AutoUpdateCore = false;
  // The ampersand is chosen to exercise escaping on the way out and decoding on the way back.
  m.ProfileMetaUpdate.Name = "A&B";
  m.ProfileMetaUpdate.Tags = json::List<std::string>{"eu"};
  auto& f = m.ProfileMetaUpdate.Parameters.Flags;
  // Sets all 14 flags through pointers; the expected text below lists each of them with "mask".
  for (auto* s : {&f.AudioMasking, &f.FontsMasking, &f.GeolocationMasking, &f.GeolocationPopup, &f.GraphicsMasking,
                  &f.GraphicsNoise, &f.LocalizationMasking, &f.MediaDevicesMasking, &f.NavigatorMasking,
                  &f.PortsMasking, &f.ProxyMasking, &f.ScreenMasking, &f.TimezoneMasking, &f.WebrtcMasking}) {
    *s = "mask";
  }
  m.ProfileMetaUpdate.Parameters.Storage.IsLocal = true;
  m.ProfileMetaCore.BrowserType = "verdin";
  m.ProfileMetaCore.CoreVersion = 132;
  m.ProfileMetaCore.OsType = "windows";
  m.ProfileMetaInternal.CreatedAt = *ParseRFC3339("2024-01-02T03:04:05Z");
  // The offset differs from that of CreatedAt to show that it is kept: the text says
  // 03:04:05+01:00, not 02:04:05Z.
  m.ProfileMetaInternal.LastUpdateAt = *ParseRFC3339("2024-01-02T03:04:05+01:00");
  m.ProfileMetaInternal.Status = "active";
  m.ProfileMetaPAM.FolderId = "f1";
  m.ProfileMetaPAM.WorkspaceId = "w1";

  auto text = MarshalProfileConfig(m);
  // Stops the test on failure, as *text below is valid only when there is a result.
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text, R"({
  "auto_update_core": false,
  "name": "A\u0026B",
  "parameters": {
    "fingerprint": {},
    "flags": {
      "audio_masking": "mask",
      "fonts_masking": "mask",
      "geolocation_masking": "mask",
      "geolocation_popup": "mask",
      "graphics_masking": "mask",
      "graphics_noise": "mask",
      "localization_masking": "mask",
      "media_devices_masking": "mask",
      "navigator_masking": "mask",
      "ports_masking": "mask",
      "proxy_masking": "mask",
      "screen_masking": "mask",
      "timezone_masking": "mask",
      "webrtc_masking": "mask"
    },
    "storage": {
      "is_local": true
    }
  },
  "tags": [
    "eu"
  ],
  "browser_type": "verdin",
  "core_version": 132,
  "os_type": "windows",
  "created_at": "2024-01-02T03:04:05Z",
  "last_update_at": "2024-01-02T03:04:05+01:00",
  "removed_by": "",
  "status": "active",
  "folder_id": "f1",
  "workspace_id": "w1"
})");

  ProfileMetaExport back;
  ASSERT_FALSE(json::UnmarshalJSON(*text, back));
  // Compares the records through their written texts, which covers every key that is written
  // without comparing members one by one.
  EXPECT_EQ(testing::Text(back), testing::Text(m));
  EXPECT_EQ(back.ProfileMetaUpdate.Name, "A&B");
}

}  // namespace
}  // namespace tessaro::gen::structs

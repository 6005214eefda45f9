// The JSON forms of the local API's version 1 records, read and written by
// the general reader and writer as the handlers use them.
#include "openapi/gen/launcherapi/records.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "openapi/gen/launcherapi_v2/records.h"
#include "openapi/gen/launcherapi_v3/records.h"
#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::launcherapi {
namespace {

using structs::testing::Case;
using structs::testing::GeneralRewrite;
using structs::testing::Text;

// The text of a ProfileStatus whose members all hold their zero value: the thirteen required keys
// in declaration order, without the four optional ones (download_progress, last_launched_at, port,
// script_data). The cases below and the zero-value test both compare with it, so a new required
// member of ProfileStatus has to be added here, at its declared place.
constexpr std::string_view kZeroStatus =
    R"({"browser_type":"","core_version":0,"folder_id":"","in_use_by":"","is_quick":false,"last_launched_by":"",)"
    R"("last_launched_on":"","message":"","name":"","profile_id":"","status":"","timestamp":0,"workspace_id":""})";

// Each case reads a text into the named record and writes it back. A case with one text expects
// that same text again, a second text is the expected rewrite, and a case with an empty second
// text expects the read to fail with the error given last.
TEST(LauncherApiRecords, CapturedTexts) {
  // All four optional members are present and the keys stand in declaration order, so the rewrite
  // must give back the same bytes. The number forms matter too: 0.25 stays as it is, and the
  // double 1 is written without a decimal point.
  const std::string fullStatus =
      R"({"browser_type":"verdin","core_version":120,"download_progress":{"browser_core_percent":0.25,)"
      R"("browser_profile_data_percent":1},"folder_id":"f1","in_use_by":"","is_quick":false,)"
      R"("last_launched_at":"2024-05-01T10:00:00.5Z","last_launched_by":"u1","last_launched_on":"m1",)"
      R"("message":"","name":"Shop","port":9222,"profile_id":"p1","script_data":{"path":"/s/a.js",)"
      R"("script_status":"running"},"status":"browser_running","timestamp":1700000000123,"workspace_id":"w1"})";
  // A std::string copy, because the concatenation below cannot join a std::string and a
  // std::string_view with +.
  const std::string zero(kZeroStatus);
  // The case feeds the keys as b, a, B and expects B, a, b, since "B" is byte 0x42 and "a" is
  // 0x61. Each state goes in as {} and so comes out as the full zero text.
  const std::string sortedStates = R"({"active_counter":{"cloud":1,"local":2,"quick":3},"states":{"B":)" + zero +
                                   R"(,"a":)" + zero + R"(,"b":)" + zero + "}}";
  // Used for both an envelope with data and the status-only Response: with data absent, the two
  // must write the same bytes.
  const std::string failing = R"({"status":{"error_code":"UNAUTHORIZED","http_code":401,"message":"bad token"}})";
  // Pairs worth keeping together: an upper-case object_id in ScriptRunnerRequest comes back in
  // lower case because it is held as a UUID, and "x" fails there, while
  // ConvertObjectCloudToLocalRequest keeps "x" as plain text. Likewise {"parameters":{}} fails on
  // the missing fingerprint, because a nested cloud record that is present applies its own
  // required keys.
  const Case cases[] = {
      {"a profile state in full", GeneralRewrite<ProfileStatus>, fullStatus},
      {"a profile state without optional members", GeneralRewrite<ProfileStatus>, kZeroStatus},
      {"an empty body reads as zero values", GeneralRewrite<ProfileStatus>, "{}", kZeroStatus},
      {"a wrong kind is a type error",
       GeneralRewrite<ProfileStatus>,
       R"({"port":"9222"})",
       {},
       "json: cannot unmarshal string into Go struct field ProfileStatus.port of type int64"},
      {"states are written in key byte order", GeneralRewrite<ProfileStatuses>,
       R"({"active_counter":{"cloud":1,"local":2,"quick":3},"states":{"b":{},"a":{},"B":{}}})", sortedStates},
      {"a failing reply has no data", GeneralRewrite<ProfileStatusResponse>, failing},
      {"null data is absent", GeneralRewrite<ProfileStatusesResponse>,
       R"({"data":null,"status":{"error_code":"","http_code":200,"message":"ok"}})",
       R"({"status":{"error_code":"","http_code":200,"message":"ok"}})"},
      {"a reply's status keeps its own rules",
       GeneralRewrite<VersionResponse>,
       R"({"status":{"http_code":200}})",
       {},
       "key 'error_code' is required"},
      {"a list as data", GeneralRewrite<BrowserCoresListResponse>,
       R"({"data":[{"is_latest":true,"latest_version":"121","type":"verdin","versions":["120","121"]},)"
       R"({"type":"tarsier","versions":[]}],"status":{"error_code":"","http_code":200,"message":""}})"},
      {"texts as data", GeneralRewrite<ScriptsResponse>,
       R"({"data":["a.js","b.js"],"status":{"error_code":"","http_code":200,"message":""}})"},
      {"cloud phone stop as data", GeneralRewrite<ShutdownMobileProfilesResponse>,
       R"({"data":{"fail_amount":1,"fail_details":[{"code":7,"id":"ph1","msg":"busy"}],"success_amount":0,)"
       R"("total_amount":1},"status":{"error_code":"","http_code":200,"message":""}})"},
      {"a status-only reply", GeneralRewrite<Response>, failing},
      {"numbers stay numbers", GeneralRewrite<ScriptParameter>, R"({"name":"n","value":3})"},
      {"texts stay texts", GeneralRewrite<ScriptParameter>, R"({"name":"n","value":"3"})"},
      {"any value kept as decoded", GeneralRewrite<ScriptParameter>, R"({"name":"n","value":{"a":[true,null,1.5]}})"},
      {"32-bit numbers keep their short form", GeneralRewrite<ValidateProxyData>,
       R"({"accuracy":100,"altitude":0,"country_code":"DE","ip":"127.0.0.1","latitude":52.52,"longitude":13.405,)"
       R"("timezone":"Europe/Berlin"})"},
      {"unknown keys are skipped", GeneralRewrite<CookieImport>,
       R"({"cookies":"[]","extra":{"x":1},"import_advanced_cookies":true,"profile_id":"p1"})",
       R"({"cookies":"[]","import_advanced_cookies":true,"profile_id":"p1"})"},
      {"an absent optional stays absent, no default applied", GeneralRewrite<RemoveBrowserProfilesRequest>,
       R"({"ids":["a"]})"},
      {"an empty list stays a list", GeneralRewrite<RemoveBrowserProfilesRequest>, R"({"ids":[],"permanently":false})"},
      {"a script run in full", GeneralRewrite<ScriptRunnerRequest>,
       R"({"is_builtin":false,"object_id":"5D2F1C7A-1B2E-4C3D-8E9F-0A1B2C3D4E5F","profile_ids":[{"is_headless":true,)"
       R"("profile_id":"p1"}],"script_file":"a.js","script_params":[{"name":"n","value":3}]})",
       R"({"is_builtin":false,"object_id":"5d2f1c7a-1b2e-4c3d-8e9f-0a1b2c3d4e5f","profile_ids":[{"is_headless":true,)"
       R"("profile_id":"p1"}],"script_file":"a.js","script_params":[{"name":"n","value":3}]})"},
      {"a script object id must be a UUID",
       GeneralRewrite<ScriptRunnerRequest>,
       R"({"object_id":"x"})",
       {},
       "invalid UUID length: 1"},
      {"an object request's id stays text", GeneralRewrite<ConvertObjectCloudToLocalRequest>, R"({"object_id":"x"})"},
      {"an export state", GeneralRewrite<ProfileExportStatusResponse>,
       R"({"data":{"export_id":"e1","export_path":"/x/e1.zip","message":"","profile_id":"p1","status":"done",)"
       R"("timestamp":5},"status":{"error_code":"","http_code":200,"message":""}})"},
      {"import states", GeneralRewrite<ProfileImportStatuses>,
       R"({"statuses":[{"export_id":"e1","extracted_path":"/t","import_id":"i1","import_path":"/a.zip","message":"",)"
       R"("new_profile_id":"p2","status":"done","timestamp":5}]})"},
      {"a quick profile in full", GeneralRewrite<QuickProfile>,
       R"({"advanced_cookies":{"import":true,"target_website":"https://a.example"},"automation":"selenium",)"
       R"("browser_type":"tarsier","cookies":"[]","core_minor_version":2,"core_version":120,"is_headless":true,)"
       R"("name":"q","os_type":"linux","parameters":{"custom_start_urls":["https://a.example"],"fingerprint":{},)"
       R"("flags":)" FLAGS14 R"(},"proxy":{"host":"127.0.0.1","port":8080},"script_file":"a.js",)"
       R"("script_is_builtin":true,"script_object_id":"5d2f1c7a-1b2e-4c3d-8e9f-0a1b2c3d4e5f",)"
       R"("script_params":[{"name":"n","value":"3"}],"window_mode":"maximized","vellum_cookies":"v"})"},
      {"nested cloud records keep their rules",
       GeneralRewrite<QuickProfile>,
       R"({"parameters":{}})",
       {},
       "key 'fingerprint' is required"},
      {"nested proxy needs its host",
       GeneralRewrite<QuickProfile>,
       R"({"proxy":{"port":1}})",
       {},
       "key 'host' is required"},
      {"a script's state is one word", GeneralRewrite<ScriptStatus>, R"({"script_status":"finished"})"},
      {"an opened object", GeneralRewrite<OpenObjectResponse>,
       R"({"data":{"file_content":"aGk=","object_size":2},"status":{"error_code":"","http_code":200,"message":""}})"},
      {"phones", GeneralRewrite<CloudPhones>, R"({"phones":[{"id":"ph1","serial_no":"s"}]})"},
  };
  structs::testing::RunCases(cases);
}

// Exercises the writer on default-constructed records, with no read before it, except for the
// proxy check at the end.
TEST(LauncherApiRecords, ZeroValuesOfRequiredMembersAreWritten) {
  EXPECT_EQ(Text(ProfileStatus{}), kZeroStatus);
  // The envelope's data starts as an empty optional and is left out, while status is required and
  // is written with http_code 0.
  EXPECT_EQ(Text(ProfileStatusResponse{}), R"({"status":{"error_code":"","http_code":0,"message":""}})");
  EXPECT_EQ(Text(ProfileInfo{}), R"({"path":""})");
  EXPECT_EQ(Text(ProfileConvertRequest{}), R"({"convert_to_local":false,"workspace_id":""})");
  // A map that was never filled is written as null, not as {}, and its key stays because the
  // member is required.
  EXPECT_EQ(Text(QuickProfileStatuses{}), R"({"active_counter":0,"states":null})");

  // The six members missing from the body do not fail the read. The comparison needs the f suffix:
  // Latitude is a float, and 52.52 rounded to float differs from the double 52.52.
  ValidateProxyData proxy;
  ASSERT_FALSE(json::Unmarshal(R"({"latitude":52.52})", proxy));
  EXPECT_EQ(proxy.Latitude, 52.52f);
}

TEST(LauncherApiRecords, AQuickProfileWithoutBrowserTypeReadsEmpty) {
  QuickProfile q;
  // The read succeeds although browser_type, os_type and parameters are all required. An absent
  // parameters key is no error; only a parameters object that is present gets checked by its own
  // rules.
  ASSERT_FALSE(json::Unmarshal("{}", q));
  // Still empty although the field table marks "verdin" as the default.
  EXPECT_EQ(q.BrowserType, "");
  EXPECT_FALSE(q.Name);
}

// Defaults are marks in the field tables, never applied by the reader.
TEST(LauncherApiRecords, DefaultMarks) {
  // Gives the default mark of a key as text. A misspelled key yields "no such key", so it cannot
  // pass for a field that has no mark.
  auto def = [](const json::Table& t, std::string_view key) -> std::string {
    const json::Table::Slot* s = t.Find(key);
    if (!s) return "no such key";
    return s->f->Default() ? std::string(*s->f->Default()) : "none";
  };
  EXPECT_EQ(def(QuickProfile::JsonTable(), "browser_type"), "verdin");
  EXPECT_EQ(def(QuickProfile::JsonTable(), "os_type"), "none");
  // The mark is text even for a bool member, hence "false" in quotes.
  EXPECT_EQ(def(RemoveBrowserProfilesRequest::JsonTable(), "permanently"), "false");
  EXPECT_EQ(def(ExtensionFromURLRequest::JsonTable(), "browser_type"), "verdin");
}

// What the bindings read from the parameter tables and what validation reads
// from the field tables must name the same members alike.
template <class P>
void ExpectTablesAgree() {
  // Puts the record's name into any failure message, since the same checks run for many types.
  SCOPED_TRACE(P::JsonTable().Name());
  const json::Table& t = P::JsonTable();
  // Each entry is the key, "@" and the member's byte offset in the record. For
  // BrowserProfileInfoParams both lists hold just "profile_id@0".
  std::vector<std::string> fromParams, fromFields;
  // Only the addresses of its members are used, to work out the offsets; their values are never
  // read.
  P probe{};
  // The tuple's entries differ in type, so they are unpacked into a pack. The comma fold runs left
  // to right, which keeps the table's order in the list.
  std::apply(
      [&](const auto&... e) {
        ((fromParams.push_back(std::string(e.name) + "@" +
                               std::to_string(reinterpret_cast<const char*>(&(probe.*e.member)) -
                                              reinterpret_cast<const char*>(&probe)))),
         ...);
      },
      P::ParamTable());
  // Member() gives the address of the field inside the probe, so the offset is found the same way
  // as above, without knowing the member's type.
  for (const json::Field& f : t.Fields()) {
    fromFields.push_back(
        std::string(f.Key()) + "@" +
        std::to_string(static_cast<const char*>(f.Member(&probe)) - reinterpret_cast<const char*>(&probe)));
  }
  // Equal vectors mean the same count, order, names and members. A key tied to the wrong member
  // shows up as a different offset, and header names must match in letter case too, as in
  // "X-Strict-Mode".
  EXPECT_EQ(fromParams, fromFields);
}

// The check covers just the records listed here, so a new parameter record needs its own line.
TEST(LauncherApiRecords, ParameterTablesMatchFieldTables) {
  ExpectTablesAgree<BrowserProfileInfoParams>();
  ExpectTablesAgree<DeleteBrowserCoreParams>();
  ExpectTablesAgree<ImportCookiesParams>();
  ExpectTablesAgree<LoadBrowserCoreParams>();
  ExpectTablesAgree<ObjStoreDownloadParams>();
  ExpectTablesAgree<OpenObjectByIDParams>();
  ExpectTablesAgree<RemoveBrowserProfilesParams>();
  ExpectTablesAgree<StartBrowserProfileParams>();
  ExpectTablesAgree<StopAllParams>();
  ExpectTablesAgree<ValidateProxyParams>();
  // The later API versions' records fit the same template, which asks only for JsonTable(),
  // ParamTable() and a default-constructible type.
  ExpectTablesAgree<launcherapi_v2::StartBrowserProfileV2Params>();
  ExpectTablesAgree<launcherapi_v3::StartQuickBrowserProfileV3Params>();
}

}  // namespace
}  // namespace tessaro::gen::launcherapi

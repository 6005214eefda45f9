// The JSON forms of the profile manager's request records.
#include <gtest/gtest.h>

#include "openapi/gen/requests_PM/profile_create.h"
#include "openapi/gen/requests_PM/profile_start.h"

namespace tessaro::gen::requests_PM {
namespace {

template <class R>
std::string Text(const R& r) {
  auto t = json::MarshalJSON(r);
  return t ? *t : "error: " + t.error().Text();
}

TEST(RequestRecords, WrittenForms) {
  const std::string params = Text(structs::QuickProfileMetaParams{});

  QuickProfile quick;
  quick.BrowserType = "tarsier";
  quick.OsType = "macos";
  QuickProfile fullQuick = quick;
  fullQuick.AllowedScreenResolutions = structs::AllowedScreenResolutions{};
  fullQuick.CoreMinorVersion = 0;
  fullQuick.Proxy = structs::Proxy{};

  QuickToLocal local;
  local.OriginalFingerprint = json::Bytes::Empty();
  local.OriginalProfileMeta = json::Bytes("ab");
  QuickToLocalArray emptyLocals;
  emptyLocals.Data = json::List<QuickToLocal>::Empty();

  CreateProfile defaults;
  defaults.FolderId = "f";
  defaults.Name = "n";
  defaults.AutoUpdateCore = true;
  defaults.BrowserType = "verdin";
  defaults.Notes = "";
  defaults.OsType = "windows";
  defaults.Times = 1;
  defaults.Tags = json::List<std::string>();
  CreateProfile tagged;
  tagged.Tags = json::List<std::string>::Empty();
  tagged.Platform = "p";

  RemoveProfiles keep;
  keep.Permanently = false;

  ProfileLaunched half;
  half.LastLaunchedAt = *ParseRFC3339("2024-05-01T10:00:00.500Z");
  ProfilePermissionCheck html;
  html.Action = "a<b>&\t";

  struct Case {
    std::string name, got, want;
  } cases[] = {
      {"quick profile without resolutions", Text(quick),
       R"({"browser_type":"tarsier","os_type":"macos","parameters":)" + params + "}"},
      {"quick profile with every key", Text(fullQuick),
       R"({"allowed_screen_resolutions":{"max_height":0,"max_width":0,"min_height":0,"min_width":0},)"
       R"("browser_type":"tarsier","core_minor_version":0,"os_type":"macos","parameters":)" +
           params + R"(,"proxy":{"host":""}})"},
      {"blobs: set but empty, set, never set", Text(local),
       R"({"name":"","original_fingerprint":"","original_profile_meta":"YWI=","profile_id":""})"},
      {"blobs never set", Text(QuickToLocal{}),
       R"({"name":"","original_fingerprint":null,"original_profile_meta":null,"profile_id":""})"},
      {"list never set", Text(QuickToLocalArray{}), R"({"data":null})"},
      {"list set and empty", Text(emptyLocals), R"({"data":[]})"},
      {"create: the two required keys only", Text(CreateProfile{}), R"({"folder_id":"","name":""})"},
      {"create: declared defaults are plain values", Text(defaults),
       R"({"auto_update_core":true,"browser_type":"verdin","folder_id":"f","name":"n","notes":"",)"
       R"("os_type":"windows","tags":null,"times":1})"},
      {"create: tags set and empty", Text(tagged), R"({"folder_id":"","name":"","platform":"p","tags":[]})"},
      {"remove: ids never set", Text(RemoveProfiles{}), R"({"ids":null})"},
      {"remove: permanently false is written", Text(keep), R"({"ids":null,"permanently":false})"},
      {"restore", Text(RestoreProfiles{}), R"({"ids":null})"},
      {"half a second", Text(half), R"({"last_launched_at":"2024-05-01T10:00:00.5Z"})"},
      {"escapes", Text(html), R"({"action":"a\u003cb\u003e\u0026\t","profile_id":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(RequestRecords, Reading) {
  struct Case {
    std::string in, err;
  } cases[] = {
      {"{}", "key 'folder_id' is required"},
      {R"({"folder_id":"f"})", "key 'name' is required"},
      {R"({"name":"n","folder_id":null})", "key 'folder_id' is required"},
      {R"({"folder_id":"f","name":"n","tags":null,"Name":1})", ""},
      {R"({"folder_id":"f","name":"n","times":1.5})", R"(parse error: strconv.ParseInt: parsing "1.5": invalid syntax near offset 36 of '1.5')"},
  };
  for (const auto& c : cases) {
    CreateProfile p;
    Error err = json::UnmarshalJSON(c.in, p);
    EXPECT_EQ(err ? err.Text() : "", c.err) << c.in;
  }

  CreateProfile p;
  ASSERT_FALSE(json::UnmarshalJSON(R"({"folder_id":"f","name":"n","tags":[]})", p));
  ASSERT_TRUE(p.Tags);
  EXPECT_FALSE(p.Tags->IsNil());
  EXPECT_EQ(Text(p), R"({"folder_id":"f","name":"n","tags":[]})");
  ASSERT_FALSE(json::UnmarshalJSON(R"({"folder_id":"f","name":"n","tags":null})", p));
  EXPECT_TRUE(p.Tags) << "null leaves what was there";

  RemoveProfiles r;
  EXPECT_EQ(json::UnmarshalJSON(R"({"ids":null,"permanently":true})", r).Text(), "key 'ids' is required");
}

}  // namespace
}  // namespace tessaro::gen::requests_PM

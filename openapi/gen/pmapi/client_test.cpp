// Every profile manager operation against the fake cloud: what goes on the
// wire, byte for byte, and which reply field each answer fills.
#include "openapi/gen/pmapi/client.h"

#include <gtest/gtest.h>

#include "common/format.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/profile_manager.h"

namespace tessaro::gen::pmapi {
namespace {

using testing::Answer;
using testing::EnvelopeJson;
using testing::Json;
using testing::Text;

Time At(std::string_view text) { return *ParseRFC3339(text); }

requests_PM::QuickProfile SomeQuickProfile() {
  requests_PM::QuickProfile q;
  q.BrowserType = "verdin";
  q.CoreVersion = 120;
  q.OsType = "linux";
  return q;
}

requests_PM::QuickToLocalArray SomeQuickToLocal() {
  requests_PM::QuickToLocal item;
  item.Name = "q<1>";
  item.OriginalFingerprint = json::Bytes::Empty();
  item.ProfileId = "p1";
  item.Proxy = structs::Proxy{};
  item.Proxy->Host = "h";
  item.Proxy->Port = 8080;
  requests_PM::QuickToLocalArray a;
  a.Data = {item};
  return a;
}

requests_PM::CreateProfile SomeCreateProfile() {
  requests_PM::CreateProfile p;
  p.FolderId = "f";
  p.Name = "";
  return p;
}

// Which JSON field of a reply record was filled.
template <class R>
bool Filled(const R& r) {
  if constexpr (requires { r.JSON200; }) return r.JSON200 != nullptr;
  if constexpr (requires { r.JSON201; }) return r.JSON201 != nullptr;
  if constexpr (requires { r.JSONDefault; }) return r.JSONDefault != nullptr;
  return false;
}

struct Outcome {
  bool filled = false;
  int status = 0;
  std::string body;
};

template <class R>
Result<Outcome> Out(Result<R> r) {
  if (!r) return Fail(r.error());
  return Outcome{Filled(*r), r->StatusCode(), r->Body};
}

using Call = std::function<Result<Outcome>(const ClientWithResponses&, const Ctx&)>;

class PmClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = cloud.Start();
    ASSERT_TRUE(started) << started.error().Text();
    routes.emplace(testing::InstallProfileManagerRoutes(cloud, "/gw"));
    auto c = NewClientWithResponses(cloud.URL() + "/gw");
    ASSERT_TRUE(c) << c.error().Text();
    client = *c;
  }

  std::string Host() const { return Sprintf("127.0.0.1:%d", cloud.Port()); }

  testing::FakeCloud cloud;
  std::optional<testing::ProfileManagerRoutes> routes;
  std::shared_ptr<ClientWithResponses> client;
};

// A POST's fields after Host with a JSON body of n bytes.
std::string JsonFields(size_t n, std::string_view extra = "") {
  return Sprintf("Content-Type: application/json\r\n%sContent-Length: %d\r\n", extra, n);
}

TEST_F(PmClientTest, WireForms) {
  const std::string quickParams = *json::MarshalJSON(structs::QuickProfileMetaParams{});
  struct Case {
    std::string name;
    Call call;
    std::string method, target;
    std::string body;
    std::string fields{};  // after Host; empty: derived from body (JSON) or none
    bool routed = true;    // the fake cloud's route matches (an empty segment matches none)
  };
  std::vector<Case> cases = {
      {"permission check",
       [](const auto& c, const Ctx& ctx) {
         requests_PM::ProfilePermissionCheck b;
         b.Action = "profile_start";
         b.ProfileId = "p1";
         return Out(c.ProfilePermissionCheckWithResponse(ctx, b));
       },
       "POST", "/gw/profile/permission_check", R"({"action":"profile_start","profile_id":"p1"})"},
      {"launched, id in one segment",
       [](const auto& c, const Ctx& ctx) {
         requests_PM::ProfileLaunched b;
         b.LastLaunchedAt = At("2024-05-01T12:00:00+02:00");
         return Out(c.ProfileLaunchedWithResponse(ctx, "a/b c", b));
       },
       "POST", "/gw/profile/launched/a%2Fb%20c", R"({"last_launched_at":"2024-05-01T12:00:00+02:00"})"},
      {"stopped: empty POST",
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileStoppedWithResponse(ctx, "p1")); }, "POST",
       "/gw/profile/stopped/p1", "", "Content-Length: 0\r\n"},
      {"baked",
       [](const auto& c, const Ctx& ctx) { return Out(c.BakedWithResponse(ctx, BakedParams{.MetaId = "m 1&x"})); },
       "GET", "/gw/profile/baked?meta_id=m+1%26x", ""},
      {"quick profile starts at browser_type",
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileQuickWithResponse(ctx, SomeQuickProfile())); },
       "POST", "/gw/profile/quick",
       R"({"browser_type":"verdin","core_version":120,"os_type":"linux","parameters":)" + quickParams + "}"},
      {"store quick to local",
       [](const auto& c, const Ctx& ctx) { return Out(c.StoreQuickToLocalWithResponse(ctx, SomeQuickToLocal())); },
       "POST", "/gw/profile/quick/store",
       R"({"data":[{"name":"q\u003c1\u003e","original_fingerprint":"","original_profile_meta":null,)"
       R"("profile_id":"p1","proxy":{"host":"h","port":8080}}]})"},
      {"create, strict false",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.ProfileCreateWithResponse(ctx, ProfileCreateParams{.XStrictMode = false}, SomeCreateProfile()));
       },
       "POST", "/gw/profile/create", R"({"folder_id":"f","name":""})", JsonFields(27, "X-Strict-Mode: false\r\n")},
      {"create, strict true",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.ProfileCreateWithResponse(ctx, ProfileCreateParams{.XStrictMode = true}, SomeCreateProfile()));
       },
       "POST", "/gw/profile/create", R"({"folder_id":"f","name":""})", JsonFields(27, "X-Strict-Mode: true\r\n")},
      {"create, strict unset",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.ProfileCreateWithResponse(ctx, ProfileCreateParams{}, SomeCreateProfile()));
       },
       "POST", "/gw/profile/create", R"({"folder_id":"f","name":""})"},
      {"remove, strict text unchanged",
       [](const auto& c, const Ctx& ctx) {
         requests_PM::RemoveProfiles b;
         b.Ids = {"a", "b"};
         b.Permanently = false;
         return Out(c.ProfileRemoveWithResponse(ctx, ProfileRemoveParams{.XStrictMode = "soft a&b"}, b));
       },
       "POST", "/gw/profile/remove", R"({"ids":["a","b"],"permanently":false})",
       JsonFields(37, "X-Strict-Mode: soft a&b\r\n")},
      {"remove, strict empty text",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.ProfileRemoveWithResponse(ctx, ProfileRemoveParams{.XStrictMode = ""},
                                                requests_PM::RemoveProfiles{}));
       },
       "POST", "/gw/profile/remove", R"({"ids":null})", JsonFields(12, "X-Strict-Mode:\r\n")},
      {"remove, strict unset",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.ProfileRemoveWithResponse(ctx, ProfileRemoveParams{}, requests_PM::RemoveProfiles{}));
       },
       "POST", "/gw/profile/remove", R"({"ids":null})"},
      {"restore",
       [](const auto& c, const Ctx& ctx) {
         requests_PM::RestoreProfiles b;
         b.Ids = json::List<std::string>::Empty();
         return Out(c.ProfileRestoreWithResponse(ctx, b));
       },
       "POST", "/gw/profile/restore", R"({"ids":[]})"},
      {"restore with the caller's body",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.ProfileRestoreWithBodyWithResponse(ctx, "text/plain", "raw"));
       },
       "POST", "/gw/profile/restore", "raw", "Content-Type: text/plain\r\nContent-Length: 3\r\n"},
      {"empty trash: empty POST",
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileEmptyTrashWithResponse(ctx)); }, "POST",
       "/gw/profile/remove/trash", "", "Content-Length: 0\r\n"},
      {"meta ids, the gateway's first page",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.ProfileMetaIDsByWorkspaceFolderWithResponse(
             ctx, ProfileMetaIDsByWorkspaceFolderParams{.Limit = 100, .Offset = 0}));
       },
       "GET", "/gw/profile/workspace_meta_ids?is_local=false&is_removed=false&limit=100&offset=0", ""},
      {"meta ids, folder first and escaped, zero limit sent",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.ProfileMetaIDsByWorkspaceFolderWithResponse(
             ctx, ProfileMetaIDsByWorkspaceFolderParams{
                      .FolderId = "a b/c", .Limit = 0, .Offset = 200, .IsLocal = true, .IsRemoved = true}));
       },
       "GET", "/gw/profile/workspace_meta_ids?folder_id=a+b%2Fc&is_local=true&is_removed=true&limit=0&offset=200",
       ""},
      {"count, no folder: no query",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.ProfileCountByWorkspaceWithResponse(ctx, ProfileCountByWorkspaceParams{}));
       },
       "GET", "/gw/profile/workspace_count", ""},
      {"count in a folder",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.ProfileCountByWorkspaceWithResponse(ctx, ProfileCountByWorkspaceParams{.FolderId = "f1"}));
       },
       "GET", "/gw/profile/workspace_count?folder_id=f1", ""},
      {"profile data, id in one segment",
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileDataWithResponse(ctx, "p 1/2")); }, "GET",
       "/gw/profile/p%201%2F2/data", ""},
      {"profile data, empty id",
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileDataWithResponse(ctx, "")); }, "GET",
       "/gw/profile//data", "", "", false},
      {"export data",
       [](const auto& c, const Ctx& ctx) { return Out(c.GetProfileExportDataWithResponse(ctx, "e1")); }, "GET",
       "/gw/profile/exports/e1/data", ""},
      {"export record",
       [](const auto& c, const Ctx& ctx) {
         structs::ExportRecord r;
         r.ExportId = "e";
         r.ProfileId = "p";
         return Out(c.CreateProfileExportRecordWithResponse(ctx, r));
       },
       "POST", "/gw/profile/exports", R"({"encryption_key":"","export_id":"e","has_error":false,"profile_id":"p"})"},
      {"import record",
       [](const auto& c, const Ctx& ctx) {
         structs::ImportRecord r;
         r.ExportId = "e";
         r.HasError = true;
         r.ImportId = "i";
         r.NewProfileId = "n";
         return Out(c.CreateProfileImportRecordWithResponse(ctx, r));
       },
       "POST", "/gw/profile/imports", R"({"export_id":"e","has_error":true,"import_id":"i","new_profile_id":"n"})"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.ClearRequests();
    auto out = c.call(*client, Background());
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(out->filled, c.routed) << "the default answer fills the reply field";
    auto got = cloud.Requests();
    ASSERT_EQ(got.size(), 1u);
    std::string fields = c.fields;
    if (fields.empty() && !c.body.empty()) fields = JsonFields(c.body.size());
    EXPECT_EQ(got[0].Head(), c.method + " " + c.target + " HTTP/1.1\r\nHost: " + Host() + "\r\n" + fields + "\r\n");
    EXPECT_EQ(got[0].body, c.body);
  }

  // On an ended Ctx no operation sends anything.
  cloud.ClearRequests();
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  for (const auto& c : cases) {
    auto out = c.call(*client, ctx);
    ASSERT_FALSE(out) << c.name;
    EXPECT_TRUE(Is(out.error(), Canceled)) << c.name << ": " << out.error().Text();
  }
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

// A path parameter that is a dot segment would move the request to another
// path: it is refused and nothing is sent.
TEST_F(PmClientTest, DotPathParametersSendNothing) {
  for (std::string id : {".", ".."}) {
    auto a = client->ProfileStoppedWithResponse(Background(), id);
    ASSERT_FALSE(a);
    EXPECT_TRUE(Is(a.error(), openapi::ErrDotPathSegment)) << a.error().Text();
    auto b = client->ProfileDataWithResponse(Background(), id);
    ASSERT_FALSE(b);
    EXPECT_TRUE(Is(b.error(), openapi::ErrDotPathSegment)) << b.error().Text();
  }
  auto fine = client->ProfileDataWithResponse(Background(), "...");
  EXPECT_TRUE(fine) << fine.error().Text();
  EXPECT_EQ(cloud.RequestCount(), 1u);
}

TEST_F(PmClientTest, ReplySlots) {
  struct Op {
    std::string name;
    testing::Route route;
    int slot;  // the status the reply field is decoded at; 0: any status
    Call call;
  };
  const std::vector<Op> ops = {
      {"Baked", routes->Baked, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.BakedWithResponse(ctx, BakedParams{.MetaId = "m"})); }},
      {"CreateProfileExportRecord", routes->CreateProfileExportRecord, 201,
       [](const auto& c, const Ctx& ctx) { return Out(c.CreateProfileExportRecordWithResponse(ctx, {})); }},
      {"CreateProfileImportRecord", routes->CreateProfileImportRecord, 201,
       [](const auto& c, const Ctx& ctx) { return Out(c.CreateProfileImportRecordWithResponse(ctx, {})); }},
      {"GetProfileExportData", routes->GetProfileExportData, 200,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetProfileExportDataWithResponse(ctx, "e")); }},
      {"ProfileCountByWorkspace", routes->ProfileCountByWorkspace, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileCountByWorkspaceWithResponse(ctx, {})); }},
      {"ProfileCreate", routes->ProfileCreate, 0,
       [](const auto& c, const Ctx& ctx) {
         return Out(c.ProfileCreateWithResponse(ctx, {}, SomeCreateProfile()));
       }},
      {"ProfileData", routes->ProfileData, 200,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileDataWithResponse(ctx, "p")); }},
      {"ProfileEmptyTrash", routes->ProfileEmptyTrash, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileEmptyTrashWithResponse(ctx)); }},
      {"ProfileLaunched", routes->ProfileLaunched, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileLaunchedWithResponse(ctx, "p", {})); }},
      {"ProfileMetaIDsByWorkspaceFolder", routes->ProfileMetaIDsByWorkspaceFolder, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileMetaIDsByWorkspaceFolderWithResponse(ctx, {})); }},
      {"ProfilePermissionCheck", routes->ProfilePermissionCheck, 200,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfilePermissionCheckWithResponse(ctx, {})); }},
      {"ProfileQuick", routes->ProfileQuick, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileQuickWithResponse(ctx, SomeQuickProfile())); }},
      {"ProfileRemove", routes->ProfileRemove, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileRemoveWithResponse(ctx, {}, {})); }},
      {"ProfileRestore", routes->ProfileRestore, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileRestoreWithResponse(ctx, {})); }},
      {"ProfileStopped", routes->ProfileStopped, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileStoppedWithResponse(ctx, "p")); }},
      {"StoreQuickToLocal", routes->StoreQuickToLocal, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.StoreQuickToLocalWithResponse(ctx, {})); }},
  };
  ASSERT_EQ(ops.size(), 16u);

  const std::string envelope = EnvelopeJson(500, "E", "service error");
  for (const auto& op : ops) {
    const int at = op.slot ? op.slot : 200;
    struct Scenario {
      std::string name;
      Answer answer;
      bool filled;
      std::string err;  // expected error text; empty: none
    } scenarios[] = {
        {"JSON at the slot's status", Json(at, envelope), true, ""},
        {"JSON at another status", Json(op.slot ? 404 : 500, envelope), op.slot == 0, ""},
        {"JSON at a neighbouring status", Json(op.slot == 200 ? 201 : 200, envelope), op.slot == 0, ""},
        {"text at the slot's status", Text(at, envelope), false, ""},
        {"JSON type in capitals", Answer(Json(at, envelope)).Header("X", "y"), true, ""},
        {"null", Json(at, "null"), true, ""},
        {"not JSON", Json(at, "{\"status\":"), false, "unexpected end of JSON input"},
        {"no status", Json(at, "{}"), false, "key 'status' is required"},
    };
    scenarios[4].answer.headers = {{"Content-Type", "APPLICATION/JSON"}};
    scenarios[4].filled = false;
    for (const auto& s : scenarios) {
      SCOPED_TRACE(op.name + ": " + s.name);
      testing::Route route = op.route;
      route.Reply(s.answer);
      auto out = op.call(*client, Background());
      if (!s.err.empty()) {
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().Text(), s.err);
        continue;
      }
      ASSERT_TRUE(out) << out.error().Text();
      EXPECT_EQ(out->filled, s.filled);
      EXPECT_EQ(out->status, s.answer.status);
      EXPECT_EQ(out->body, s.answer.body);
    }
  }
}

// The decoded fields hold what the service sent.
TEST_F(PmClientTest, DecodedReplies) {
  const std::string meta = *json::MarshalJSON(structs::ProfileMetaExport{});
  routes->ProfileData.Reply(
      Json(200, EnvelopeJson(200, "", "", R"({"fingerprint":{},"profile_meta":)" + meta + "}")));
  auto data = client->ProfileDataWithResponse(Background(), "p");
  ASSERT_TRUE(data) << data.error().Text();
  ASSERT_TRUE(data->JSON200 && data->JSON200->Data);
  EXPECT_EQ(*json::MarshalJSON(data->JSON200->Data->ProfileMeta), meta);

  routes->GetProfileExportData.Reply(Json(200, EnvelopeJson(200, "", "", R"(null)")));
  auto exp = client->GetProfileExportDataWithResponse(Background(), "e");
  ASSERT_TRUE(exp && exp->JSON200);
  EXPECT_FALSE(exp->JSON200->Data);

  routes->ProfileQuick.Reply(Json(500, EnvelopeJson(500, "QUICK_FAILED", "no core")));
  auto quick = client->ProfileQuickWithResponse(Background(), SomeQuickProfile());
  ASSERT_TRUE(quick && quick->JSONDefault);
  EXPECT_EQ(quick->StatusCode(), 500);
  EXPECT_EQ(quick->Status(), "500 Internal Server Error");
  EXPECT_EQ(quick->JSONDefault->Status.ErrorCode, "QUICK_FAILED");
  EXPECT_EQ(quick->JSONDefault->Status.Message, "no core");

  auto created = client->ProfileCreateWithResponse(Background(), ProfileCreateParams{.XStrictMode = false},
                                                   SomeCreateProfile());
  ASSERT_TRUE(created && created->JSONDefault && created->JSONDefault->Data);
  EXPECT_EQ(created->JSONDefault->Data->Ids, json::List<std::string>{std::string(testing::kCreatedProfileId)});

  // The envelope keeps "data" as base64: anything else fails the whole call.
  routes->ProfilePermissionCheck.Reply(
      Json(200, R"({"data":{"a":1},"status":{"error_code":"","http_code":200,"message":""}})"));
  auto check = client->ProfilePermissionCheckWithResponse(Background(), {});
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().Text(), "parse error: expected string near offset 8 of '{'");
}

// The raw calls hand back the response; the browser profile service reads it.
TEST_F(PmClientTest, RawCallsAndParsers) {
  routes->ProfileStopped.Reply(Json(409, EnvelopeJson(409, "BUSY", "busy")));
  auto raw = client->ClientInterface->ProfileStopped(Background(), "p");
  ASSERT_TRUE(raw) << raw.error().Text();
  EXPECT_EQ(raw->status, 409);
  EXPECT_EQ(raw->body, EnvelopeJson(409, "BUSY", "busy"));
  auto parsed = ParseProfileStoppedResponse(std::move(*raw));
  ASSERT_TRUE(parsed && parsed->JSONDefault);
  EXPECT_EQ(parsed->JSONDefault->Status.ErrorCode, "BUSY");
  EXPECT_TRUE(parsed->HTTPResponse->body.empty()) << "the body moves into Body";

  auto req = NewProfileLaunchedRequest("http://h/base/", "p", requests_PM::ProfileLaunched{});
  ASSERT_TRUE(req);
  EXPECT_EQ(req->url, "http://h/base/profile/launched/p");
  EXPECT_EQ(req->body, R"({"last_launched_at":"0001-01-01T00:00:00Z"})");

  // A time the codec cannot write stops the builder.
  requests_PM::ProfileLaunched far;
  far.LastLaunchedAt = Time::FromUnix(253402300800);  // year 10000
  auto bad = client->ProfileLaunchedWithResponse(Background(), "p", far);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("json: error calling MarshalJSON for type ProfileLaunched: "),
            std::string::npos)
      << bad.error().Text();
  EXPECT_EQ(cloud.Requests("POST", "/gw/profile/launched/p").size(), 0u);
}

}  // namespace
}  // namespace tessaro::gen::pmapi

// Every profile manager operation against the fake cloud: what goes on the
// wire, byte for byte, and which reply field each answer fills.
#include "openapi/gen/pmapi/client.h"

#include <gtest/gtest.h>

#include "common/format.h"
#include "openapi/gen/structs/client_cases_test_support.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/profile_manager.h"

namespace tessaro::gen::pmapi {
namespace {

using testing::Answer;
using testing::EnvelopeJson;
using testing::Json;
using testing::Text;

// Takes the value out of the parse result without a check, so the text must be valid RFC 3339. The
// zone offset stays with the Time: +02:00 is written back as +02:00 and not turned into UTC.
Time At(std::string_view text) { return *ParseRFC3339(text); }

// The parameters are left at their default and are still written, which is why WireForms joins a
// marshalled default record into the expected body.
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
  // The member holds nothing until a Proxy is assigned, so this has to come before the two writes
  // through the arrow.
  item.Proxy = structs::Proxy{};
  item.Proxy->Host = "h";
  item.Proxy->Port = 8080;
  requests_PM::QuickToLocalArray a;
  a.Data = {item};
  return a;
}

// Encodes to {"folder_id":"f","name":""}, which is 27 bytes. The strict-header cases of WireForms
// pass that number to JsonFields, so a change here has to be carried over there.
requests_PM::CreateProfile SomeCreateProfile() {
  requests_PM::CreateProfile p;
  p.FolderId = "f";
  p.Name = "";
  return p;
}

// The partial update the browser profile service sends after a proxy's
// exit address was refreshed.
requests_PM::PartialUpdateProfile ProxyRefresh() {
  // Encodes to 117 bytes, the length that the authorised partial update in WireForms expects. The
  // keys go out in name order, so password stands before port whatever the order of these lines.
  requests_PM::PartialUpdateProfile b;
  b.ProfileId = "p";
  b.Proxy = structs::Proxy{};
  b.Proxy->Host = "h";
  b.Proxy->Port = 8080;
  b.Proxy->Username = "u";
  b.Proxy->Password = "pw";
  // A false that has been set is written. The proxy in SomeQuickToLocal leaves this field alone,
  // and its JSON has no save_traffic key.
  b.Proxy->SaveTraffic = false;
  b.Proxy->Type = "http";
  return b;
}

// Every key of the search, points in time of both zones.
requests_PM::ProfileSearchCriteria FullCriteria() {
  // The fields are set in the order in which the keys are expected, so this function and
  // kFullCriteria can be read side by side. A new search key needs a line in both.
  requests_PM::ProfileSearchCriteria c;
  c.BrowserType = "verdin";
  c.CoreVersion = 120;
  c.CreatedBy = "u1";
  // The fraction has to come back as .5, neither padded with zeros nor cut off.
  c.CreatedFrom = At("2024-05-01T10:00:00.5Z");
  c.CreatedTo = At("2024-05-01T12:00:00+02:00");
  c.FavoriteFilter = "personal";
  c.FolderId = "f";
  c.InUseBy = "u2";
  // Set, so written, just like the Offset of 0 further down. Only an untouched field is left out.
  c.IsRemoved = false;
  c.LastLaunchedBy = "u3";
  c.LastLaunchedFrom = At("2024-01-01T00:00:00Z");
  c.LastLaunchedOn = "m";
  c.LastLaunchedTo = At("2024-01-02T00:00:00Z");
  c.LastUpdatedBy = "u4";
  c.Limit = 10;
  c.Notes = "n";
  c.Offset = 0;
  c.OrderBy = "name";
  c.OsType = "linux";
  c.OsTypes = json::List<std::string>{"linux", "macos"};
  // An empty list that is not nil is written as []. Tags below is a default-made list, which is
  // nil, and is written as null. Both keys are sent, because both optionals are set.
  c.ProfileIds = json::List<std::string>::Empty();
  c.SearchText = "a<b";
  c.Sort = "asc";
  c.StorageType = "all";
  c.Tags = json::List<std::string>();
  c.UpdatedFrom = At("2024-02-01T00:00:00Z");
  // A negative offset with a half hour, so that the sign and the minutes of the zone are checked
  // as well.
  c.UpdatedTo = At("2024-02-02T00:00:00-05:30");
  return c;
}

const std::string kFullCriteria =
    R"({"browser_type":"verdin","core_version":120,"created_by":"u1","created_from":"2024-05-01T10:00:00.5Z",)"
    R"("created_to":"2024-05-01T12:00:00+02:00","favorite_filter":"personal","folder_id":"f","in_use_by":"u2",)"
    R"("is_removed":false,"last_launched_by":"u3","last_launched_from":"2024-01-01T00:00:00Z",)"
    R"("last_launched_on":"m","last_launched_to":"2024-01-02T00:00:00Z","last_updated_by":"u4","limit":10,)"
    R"("notes":"n","offset":0,"order_by":"name","os_type":"linux","os_types":["linux","macos"],)"
    R"("profile_ids":[],"search_text":"a\u003cb","sort":"asc","storage_type":"all","tags":null,)"
    R"("updated_from":"2024-02-01T00:00:00Z","updated_to":"2024-02-02T00:00:00-05:30"})";

// The id is parsed from upper case and expected in lower case in kFavorites: it is held as a UUID
// value, not as the text given. is_favorite is never set here and still goes out, as false.
requests_PM::SetFavoritesRequest SomeFavorites() {
  requests_PM::SetFavoritesRequest b;
  // The parse result is used unchecked, so the literal has to be a valid UUID.
  b.ProfileIds = {*json::Uuid::Parse("0F8FAD5B-D9CB-469F-A165-70867728950E")};
  return b;
}
const std::string kFavorites = R"({"is_favorite":false,"profile_ids":["0f8fad5b-d9cb-469f-a165-70867728950e"]})";

// Serves both assign and unassign: their bodies are equal, and only the path tells them apart.
requests_PM::ModifyProfileTags SomeProfileTags() {
  requests_PM::ModifyProfileTags b;
  b.ProfileId = "p";
  b.Tags = {"t"};
  return b;
}

// Set in the order of the expected keys, to be read next to kFullTagCriteria. The two have to
// change together.
requests_PM::TagSearchCriteria FullTagCriteria() {
  requests_PM::TagSearchCriteria c;
  c.Color = "red";
  c.CreatedBy = "u";
  c.CreatedFrom = At("2024-05-01T10:00:00.5Z");
  c.CreatedTo = At("2024-05-01T12:00:00+02:00");
  // This 0 and the Offset of 0 are set and therefore sent; the search with default criteria has
  // neither key.
  c.InUseCount = 0;
  c.Limit = 10;
  c.Offset = 0;
  c.OrderBy = "name";
  c.SearchText = "t";
  c.Sort = "asc";
  c.UpdatedFrom = At("2024-01-01T00:00:00Z");
  c.UpdatedTo = At("2024-01-02T00:00:00Z");
  return c;
}
// search_text is the ninth of twelve keys, after order_by and before sort. It keeps its place in
// name order although it is the one key that is written even when nothing is set.
const std::string kFullTagCriteria =
    R"({"color":"red","created_by":"u","created_from":"2024-05-01T10:00:00.5Z",)"
    R"("created_to":"2024-05-01T12:00:00+02:00",)"
    R"("in_use_count":0,"limit":10,"offset":0,"order_by":"name","search_text":"t","sort":"asc",)"
    R"("updated_from":"2024-01-01T00:00:00Z","updated_to":"2024-01-02T00:00:00Z"})";

// The address has to pass the email check made while the request is built, or the call ends before
// anything is sent. Cases that should reach the fake cloud therefore start from this record and
// not from an empty one. The profile ids stay untouched and go out as null.
requests_PM::CreateProfileTransferRequest SomeTransfer() {
  requests_PM::CreateProfileTransferRequest b;
  b.DestinationEmail = {"owner@example.com"};
  return b;
}

// The editor the browser profile service adds to its raw calls.
openapi::RequestEditorFn Authorize() {
  // An editor works on the finished request before it is sent. Its header is appended to the list
  // and so lands after Content-Type and before Content-Length, the place that JsonFields gives to
  // extra.
  return [](const Ctx&, openapi::Request& req) {
    req.headers.emplace_back("Authorization", "Bearer t");
    // A default-made Error means success; a real error here would be the editor's way to stop the
    // call.
    return Error();
  };
}

using Call = structs::testing::Call<ClientWithResponses>;
using structs::testing::Out;

// GoogleTest builds a new fixture for each test, so every test has its own fake cloud, routes and
// client. Answers set on a route in one test cannot reach another.
class PmClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server comes first, as the routes and the client are built on it. A fatal failure in
    // SetUp keeps GoogleTest from running the test body, so the tests can use the members without
    // checking them.
    auto started = cloud.Start();
    ASSERT_TRUE(started) << started.error().Text();
    // The routes and the client's base URL carry the same /gw prefix. It shows that the client
    // keeps a path in its base URL: without it the requests would match no route, and the targets
    // expected in WireForms would differ.
    routes.emplace(testing::InstallProfileManagerRoutes(cloud, "/gw"));
    auto c = NewClientWithResponses(cloud.URL() + "/gw");
    ASSERT_TRUE(c) << c.error().Text();
    client = *c;
  }

  // The port is asked of the running server, so the expected Host line is put together at run
  // time.
  std::string Host() const { return Sprintf("127.0.0.1:%d", cloud.Port()); }

  // Declared first and so destroyed last: the client and the routes go before the server they were
  // made for. Keep this order.
  testing::FakeCloud cloud;
  // An optional, because the routes can only be made in SetUp, once the cloud is running.
  std::optional<testing::ProfileManagerRoutes> routes;
  std::shared_ptr<ClientWithResponses> client;
};

// A POST's fields after Host with a JSON body of n bytes.
std::string JsonFields(size_t n, std::string_view extra = "") {
  // The extra text has to bring its own line end. With 27 and "X-Strict-Mode: false" plus CR LF
  // the result is three lines: Content-Type, X-Strict-Mode, Content-Length: 27.
  return Sprintf("Content-Type: application/json\r\n%sContent-Length: %d\r\n", extra, n);
}

// Runs each case through the client and compares the whole request that the fake cloud recorded.
// The typed cases come first, the WithBody forms are appended to the same list, and then the full
// list runs again on a cancelled context. A case added to either table is thus checked in both
// ways.
TEST_F(PmClientTest, WireForms) {
  // This and the next record are encoded at run time, so the expected bodies stay right when
  // either record gains a field. The cases check where the object stands in the body, not what is
  // in it.
  const std::string quickParams = *json::MarshalJSON(structs::QuickProfileMetaParams{});
  const std::string emptyParams = *json::MarshalJSON(structs::ProfileMetaUpdateParams{});
  // The call is a generic lambda over client and context, and Out brings the different reply types
  // to one result type. That lets a single list hold all these operations.
  struct Case {
    std::string name;
    Call call;
    std::string method, target;
    std::string body;
    std::string fields{};  // after Host; empty: derived from body (JSON) or none
    bool routed = true;    // the fake cloud's route matches (an empty segment matches none)
  };
  // Most entries stop after the body. The members left out take their defaults: no explicit header
  // fields, and a route that matches.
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
         // The slash and the space belong to the id, so they go out as %2F and %20 and the id
         // stays one path segment. In a query the same space would be a plus sign.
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
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileQuickWithResponse(ctx, SomeQuickProfile())); }, "POST",
       "/gw/profile/quick",
       R"({"browser_type":"verdin","core_version":120,"os_type":"linux","parameters":)" + quickParams + "}"},
      {"store quick to local",
       [](const auto& c, const Ctx& ctx) { return Out(c.StoreQuickToLocalWithResponse(ctx, SomeQuickToLocal())); },
       "POST", "/gw/profile/quick/store",
       R"({"data":[{"name":"q\u003c1\u003e","original_fingerprint":"","original_profile_meta":null,)"
       R"("profile_id":"p1","proxy":{"host":"h","port":8080}}]})"},
      {"create, strict false",
       [](const auto& c, const Ctx& ctx) {
         // A set false is sent as text; only an unset optional leaves the header out, as the third
         // create case shows. The 27 is the length of the body, written out because this case
         // states its header fields itself.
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
         // The header fields are not given here, so the loop derives them from the body. They hold
         // no X-Strict-Mode line, and the comparison fails if one is sent.
         return Out(c.ProfileCreateWithResponse(ctx, ProfileCreateParams{}, SomeCreateProfile()));
       },
       "POST", "/gw/profile/create", R"({"folder_id":"f","name":""})"},
      {"remove, strict text unchanged",
       [](const auto& c, const Ctx& ctx) {
         // For removal the strict value is a text and not a bool. It goes into the header
         // unescaped: the space and the ampersand stay as they are.
         requests_PM::RemoveProfiles b;
         b.Ids = {"a", "b"};
         b.Permanently = false;
         return Out(c.ProfileRemoveWithResponse(ctx, ProfileRemoveParams{.XStrictMode = "soft a&b"}, b));
       },
       "POST", "/gw/profile/remove", R"({"ids":["a","b"],"permanently":false})",
       JsonFields(37, "X-Strict-Mode: soft a&b\r\n")},
      {"remove, strict empty text",
       [](const auto& c, const Ctx& ctx) {
         // A set but empty text still sends the header, with nothing after the colon, not even a
         // space. The untouched Ids are written as null, while the untouched Permanently has no
         // key, which makes 12 bytes.
         return Out(
             c.ProfileRemoveWithResponse(ctx, ProfileRemoveParams{.XStrictMode = ""}, requests_PM::RemoveProfiles{}));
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
         // An empty list gives [], while the removals above, which never touch their list, give
         // null.
         b.Ids = json::List<std::string>::Empty();
         return Out(c.ProfileRestoreWithResponse(ctx, b));
       },
       "POST", "/gw/profile/restore", R"({"ids":[]})"},
      {"restore with the caller's body",
       [](const auto& c, const Ctx& ctx) {
         // The operation has a JSON record, but this form bypasses it: the three bytes are sent
         // without quotes or encoding, under the type that the caller names.
         return Out(c.ProfileRestoreWithBodyWithResponse(ctx, "text/plain", "raw"));
       },
       "POST", "/gw/profile/restore", "raw", "Content-Type: text/plain\r\nContent-Length: 3\r\n"},
      {"empty trash: empty POST",
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileEmptyTrashWithResponse(ctx)); }, "POST",
       "/gw/profile/remove/trash", "", "Content-Length: 0\r\n"},
      {"meta ids, the gateway's first page",
       [](const auto& c, const Ctx& ctx) {
         // IsLocal and IsRemoved are not mentioned here and are still sent as false, while the
         // unset folder leaves no key.
         return Out(c.ProfileMetaIDsByWorkspaceFolderWithResponse(
             ctx, ProfileMetaIDsByWorkspaceFolderParams{.Limit = 100, .Offset = 0}));
       },
       "GET", "/gw/profile/workspace_meta_ids?is_local=false&is_removed=false&limit=100&offset=0", ""},
      {"meta ids, folder first and escaped, zero limit sent",
       [](const auto& c, const Ctx& ctx) {
         // Values are form-escaped in a query, so "a b/c" becomes a+b%2Fc. Designated initialisers
         // have to follow the declaration order of the members, which is not the order on the
         // wire: there the keys are sorted.
         return Out(c.ProfileMetaIDsByWorkspaceFolderWithResponse(
             ctx, ProfileMetaIDsByWorkspaceFolderParams{
                      .FolderId = "a b/c", .Limit = 0, .Offset = 200, .IsLocal = true, .IsRemoved = true}));
       },
       "GET", "/gw/profile/workspace_meta_ids?folder_id=a+b%2Fc&is_local=true&is_removed=true&limit=0&offset=200", ""},
      {"count, no folder: no query",
       [](const auto& c, const Ctx& ctx) {
         // With no key to send, the question mark is left out as well, so the target is the bare
         // path.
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
      {"profile data, empty id", [](const auto& c, const Ctx& ctx) { return Out(c.ProfileDataWithResponse(ctx, "")); },
       "GET", "/gw/profile//data", "", "", false},
      {"export data", [](const auto& c, const Ctx& ctx) { return Out(c.GetProfileExportDataWithResponse(ctx, "e1")); },
       "GET", "/gw/profile/exports/e1/data", ""},
      {"export record",
       [](const auto& c, const Ctx& ctx) {
         // encryption_key and has_error are never set and are still expected, as an empty text and
         // false. This record writes its zero values instead of leaving the keys out.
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
      {"browser service: partial update with its proxy, raw, authorised",
       [](const auto& c, const Ctx& ctx) {
         // The two steps that the WithResponse form does in one: the raw call returns the HTTP
         // response, and the parser fills the reply record from it. The editor is passed for this
         // call alone, so other cases on the same client carry no Authorization header.
         return Out(ParsePartialProfileUpdateResponse(c.PartialProfileUpdate(ctx, ProxyRefresh(), {Authorize()})));
       },
       "POST", "/gw/profile/partial_update",
       R"({"profile_id":"p","proxy":{"host":"h","password":"pw","port":8080,"save_traffic":false,"type":"http",)"
       R"("username":"u"}})",
       JsonFields(117, "Authorization: Bearer t\r\n")},
      {"browser service: storage conversion, raw, authorised",
       [](const auto& c, const Ctx& ctx) {
         // The body is 42 bytes long, with convert_to_local ahead of profile_id by name order
         // although both are set either way round without effect.
         requests_PM::StorageProfileFlag b;
         b.ConvertToLocal = true;
         b.ProfileId = "p";
         return Out(ParseProfileStorageUpdateResponse(c.ProfileStorageUpdate(ctx, b, {Authorize()})));
       },
       "POST", "/gw/profile/convert", R"({"convert_to_local":true,"profile_id":"p"})",
       JsonFields(42, "Authorization: Bearer t\r\n")},
      {"partial update, the id alone",
       [](const auto& c, const Ctx& ctx) {
         // Keys that were not set are absent, not null or empty, so the body shows exactly what
         // the caller wants to change.
         requests_PM::PartialUpdateProfile b;
         b.ProfileId = "p";
         return Out(c.PartialProfileUpdateWithResponse(ctx, b));
       },
       "POST", "/gw/profile/partial_update", R"({"profile_id":"p"})"},
      {"update, nothing optional, strict text with a space",
       [](const auto& c, const Ctx& ctx) {
         // Unlike the partial update, this record writes name and parameters even when they are
         // untouched: a caller that sets only the id sends an empty name. The 42 in the expected
         // length is the fixed text around the parameters, 24 bytes before them and 18 after.
         requests_PM::UpdateProfile b;
         b.ProfileId = "p";
         return Out(c.ProfileUpdateWithResponse(ctx, ProfileUpdateParams{.XStrictMode = "a b"}, b));
       },
       "POST", "/gw/profile/update", R"({"name":"","parameters":)" + emptyParams + R"(,"profile_id":"p"})",
       JsonFields(42 + emptyParams.size(), "X-Strict-Mode: a b\r\n")},
      {"update, strict unset",
       [](const auto& c, const Ctx& ctx) {
         requests_PM::UpdateProfile b;
         b.Name = "n";
         b.ProfileId = "p";
         // Tags is optional: setting it adds the key at the end, after profile_id, and the case
         // before this one has no such key.
         b.Tags = json::List<std::string>{"t"};
         return Out(c.ProfileUpdateWithResponse(ctx, ProfileUpdateParams{}, b));
       },
       "POST", "/gw/profile/update",
       R"({"name":"n","parameters":)" + emptyParams + R"(,"profile_id":"p","tags":["t"]})"},
      {"clone, times unset",
       [](const auto& c, const Ctx& ctx) {
         requests_PM::CloneProfile b;
         b.ProfileId = "p";
         return Out(c.ProfileCloneWithResponse(ctx, ProfileCloneParams{}, b));
       },
       "POST", "/gw/profile/clone", R"({"profile_id":"p"})"},
      {"clone, times 0 and strict text",
       [](const auto& c, const Ctx& ctx) {
         requests_PM::CloneProfile b;
         b.ProfileId = "p";
         // Zero is a value here and is written, which makes the body 28 bytes long. The case
         // before this one leaves Times unset and sends no times key.
         b.Times = 0;
         return Out(c.ProfileCloneWithResponse(ctx, ProfileCloneParams{.XStrictMode = "x"}, b));
       },
       "POST", "/gw/profile/clone", R"({"profile_id":"p","times":0})", JsonFields(28, "X-Strict-Mode: x\r\n")},
      {"move, both lists, password first",
       [](const auto& c, const Ctx& ctx) {
         // Both lists are filled, and both go out: the client does not treat them as alternatives.
         // Inside an item, password stands before profile_id.
         requests_PM::MoveProfile b;
         b.DestFolderId = "d";
         b.Ids = json::List<std::string>{"a"};
         b.Profiles = json::List<requests_PM::MoveProfileItem>{{.Password = "x", .ProfileId = "b"}};
         return Out(c.ProfileMoveWithResponse(ctx, b));
       },
       "POST", "/gw/profile/move",
       R"({"dest_folder_id":"d","ids":["a"],"profiles":[{"password":"x","profile_id":"b"}]})"},
      {"move, neither list",
       [](const auto& c, const Ctx& ctx) {
         // Neither list appears, not even as null. Both are optional, unlike the ids of a removal,
         // which are written as null when untouched.
         requests_PM::MoveProfile b;
         b.DestFolderId = "d";
         return Out(c.ProfileMoveWithResponse(ctx, b));
       },
       "POST", "/gw/profile/move", R"({"dest_folder_id":"d"})"},
      {"automatic core updates, ids never set",
       [](const auto& c, const Ctx& ctx) {
         // A default-made record still writes both keys, false for the switch and null for the
         // ids.
         return Out(c.ProfileAutoUpdateCoreWithResponse(ctx, requests_PM::AutoUpdateCoreProfiles{}));
       },
       "POST", "/gw/profile/auto_update_core", R"({"auto_update_core":false,"ids":null})"},
      {"machine id",
       [](const auto& c, const Ctx& ctx) {
         requests_PM::UpdateMachineID b;
         b.MachineId = "m";
         b.ProfileIds = json::List<std::string>{"a", "b"};
         return Out(c.UpdateMachineIDWithResponse(ctx, b));
       },
       "POST", "/gw/profile/p/update_machine_id", R"({"machine_id":"m","profile_ids":["a","b"]})"},
      {"migration flag, neither list",
       [](const auto& c, const Ctx& ctx) {
         // The plain bool is written as false, while the two untouched lists leave no trace in the
         // body.
         return Out(c.UpdateMigrationFlagWithResponse(ctx, requests_PM::UpdateMigrationFlag{}));
       },
       "POST", "/gw/profile/p/update_migration", R"({"done":false})"},
      {"search, the text alone and empty, strict empty",
       [](const auto& c, const Ctx& ctx) {
         // The last pair of braces is a default-made search record. search_text is the one key it
         // writes, 18 bytes in all, and the strict header is sent empty next to it.
         return Out(c.SearchProfilesWithResponse(ctx, SearchProfilesParams{.XStrictMode = ""}, {}));
       },
       "POST", "/gw/profile/search", R"({"search_text":""})", JsonFields(18, "X-Strict-Mode:\r\n")},
      {"search, every key in catalogue order",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.SearchProfilesWithResponse(ctx, SearchProfilesParams{}, FullCriteria()));
       },
       "POST", "/gw/profile/search", kFullCriteria},
      {"metas, ids never set", [](const auto& c, const Ctx& ctx) { return Out(c.ProfileMetasWithResponse(ctx, {})); },
       "POST", "/gw/profile/metas", R"({"ids":null})"},
      {"metas, ids empty",
       [](const auto& c, const Ctx& ctx) {
         // The counterpart of the case before: there the untouched ids go out as null, here the
         // set but empty ones as [].
         requests_PM::GetProfileParts b;
         b.Ids = json::List<std::string>::Empty();
         return Out(c.ProfileMetasWithResponse(ctx, b));
       },
       "POST", "/gw/profile/metas", R"({"ids":[]})"},
      {"fingerprints",
       [](const auto& c, const Ctx& ctx) {
         // The same request record as for the metas; only the path decides which part of the
         // profiles is asked for.
         requests_PM::GetProfileParts b;
         b.Ids = json::List<std::string>{"a"};
         return Out(c.ProfileFingerprintsWithResponse(ctx, b));
       },
       "POST", "/gw/profile/fingerprints", R"({"ids":["a"]})"},
      {"summary, id escaped as form data",
       [](const auto& c, const Ctx& ctx) { return Out(c.SummaryWithResponse(ctx, SummaryParams{.MetaId = "a b&c"})); },
       "GET", "/gw/profile/summary?meta_id=a+b%26c", ""},
      {"summary, empty id still sent",
       [](const auto& c, const Ctx& ctx) { return Out(c.SummaryWithResponse(ctx, SummaryParams{})); }, "GET",
       "/gw/profile/summary?meta_id=", ""},
      {"login",
       [](const auto& c, const Ctx& ctx) {
         requests_PM::ProfileLogin b;
         b.Password = "pw";
         b.ProfileId = "p";
         return Out(c.ProfileLoginWithResponse(ctx, b));
       },
       "POST", "/gw/profile/login", R"({"password":"pw","profile_id":"p"})"},
      {"enable security, passwords that differ sent as given",
       [](const auto& c, const Ctx& ctx) {
         requests_PM::EnableSecurity b;
         b.Profiles = {{.ConfirmPassword = "a", .Password = "b", .ProfileId = "p"}};
         return Out(c.EnableSecurityWithResponse(ctx, b));
       },
       "POST", "/gw/profile/security/enable",
       R"({"profiles":[{"confirm_password":"a","password":"b","profile_id":"p"}]})"},
      {"disable security, ids as plain texts",
       [](const auto& c, const Ctx& ctx) {
         // The ids of this record are plain texts, so something that is not a UUID goes out
         // unchanged. The favourites use json::Uuid instead and always write lower case.
         requests_PM::DisableSecurity b;
         b.ProfileIds = {"NOT-A-UUID"};
         return Out(c.DisableSecurityWithResponse(ctx, b));
       },
       "POST", "/gw/profile/security/disable", R"({"profile_ids":["NOT-A-UUID"]})"},
      {"personal favourite, the id read in upper case",
       [](const auto& c, const Ctx& ctx) { return Out(c.SetPersonalFavoriteWithResponse(ctx, SomeFavorites())); },
       "POST", "/gw/profile/favorite/personal", kFavorites},
      {"workspace favourite, the same body",
       [](const auto& c, const Ctx& ctx) { return Out(c.SetWorkspaceFavoriteWithResponse(ctx, SomeFavorites())); },
       "POST", "/gw/profile/favorite/workspace", kFavorites},
      {"tag create without a colour",
       [](const auto& c, const Ctx& ctx) {
         requests_PM::CreateTagBatch b;
         b.Tags = {{.Name = "n"}};
         return Out(c.TagCreateWithResponse(ctx, b));
       },
       "POST", "/gw/tag/create", R"({"tags":[{"name":"n"}]})"},
      {"tag create, list never set",
       [](const auto& c, const Ctx& ctx) { return Out(c.TagCreateWithResponse(ctx, {})); }, "POST", "/gw/tag/create",
       R"({"tags":null})"},
      {"tag update",
       [](const auto& c, const Ctx& ctx) {
         // The braces build the request record in place. Color is set to the empty text and is
         // written, whereas the tag creation above leaves its colour untouched and sends no key.
         return Out(c.TagUpdateWithResponse(ctx, {.Color = "", .Name = "n", .TagId = "t"}));
       },
       "POST", "/gw/tag/update", R"({"color":"","name":"n","tag_id":"t"})"},
      {"tag remove",
       [](const auto& c, const Ctx& ctx) {
         requests_PM::RemoveTags b;
         b.Ids = json::List<std::string>::Empty();
         return Out(c.TagRemoveWithResponse(ctx, b));
       },
       "POST", "/gw/tag/remove", R"({"ids":[]})"},
      {"tag search, the text alone",
       [](const auto& c, const Ctx& ctx) { return Out(c.SearchTagsWithResponse(ctx, {})); }, "POST", "/gw/tag/search",
       R"({"search_text":""})"},
      {"tag search, every key, the text ninth",
       [](const auto& c, const Ctx& ctx) { return Out(c.SearchTagsWithResponse(ctx, FullTagCriteria())); }, "POST",
       "/gw/tag/search", kFullTagCriteria},
      {"tag assign", [](const auto& c, const Ctx& ctx) { return Out(c.TagAssignWithResponse(ctx, SomeProfileTags())); },
       "POST", "/gw/profile/tag/assign", R"({"profile_id":"p","tags":["t"]})"},
      {"tag unassign, the same body",
       [](const auto& c, const Ctx& ctx) { return Out(c.TagUnassignWithResponse(ctx, SomeProfileTags())); }, "POST",
       "/gw/profile/tag/unassign", R"({"profile_id":"p","tags":["t"]})"},
      {"transfers, every field, keys sorted, 0 sent",
       [](const auto& c, const Ctx& ctx) {
         // Status is given first but goes out last, because the wire order is by name: direction,
         // limit, offset, status. The Limit of 0 is set and so is not dropped.
         return Out(c.ProfileTransferListWithResponse(
             ctx, ProfileTransferListParams{.Status = "pending", .Direction = "incoming", .Limit = 0, .Offset = 5}));
       },
       "GET", "/gw/profile/transfers?direction=incoming&limit=0&offset=5&status=pending", ""},
      {"transfers, nothing set: no query",
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileTransferListWithResponse(ctx, {})); }, "GET",
       "/gw/profile/transfers", ""},
      {"transfers, an empty status is sent",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.ProfileTransferListWithResponse(ctx, ProfileTransferListParams{.Status = ""}));
       },
       "GET", "/gw/profile/transfers?status=", ""},
      {"transfer, id in one segment",
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileTransferGetWithResponse(ctx, "a/b c")); }, "GET",
       "/gw/profile/transfers/a%2Fb%20c", ""},
      {"transfer, empty id",
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileTransferGetWithResponse(ctx, "")); }, "GET",
       "/gw/profile/transfers/", "", "", false},
      {"create transfer, ids never set",
       [](const auto& c, const Ctx& ctx) { return Out(c.CreateProfileTransferWithResponse(ctx, SomeTransfer())); },
       "POST", "/gw/profile/transfers", R"({"destination_email":"owner@example.com","profile_ids":null})"},
      {"approve transfer",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.ApproveProfileTransferWithResponse(ctx, {.TransferId = "t"}));
       },
       "POST", "/gw/profile/transfers/approve", R"({"transfer_id":"t"})"},
      {"reject transfer, an empty reason first",
       [](const auto& c, const Ctx& ctx) {
         // An empty reason that was set is written; the next case leaves it unset, and the key is
         // gone.
         return Out(c.RejectProfileTransferWithResponse(ctx, {.RejectionReason = "", .TransferId = "t"}));
       },
       "POST", "/gw/profile/transfers/reject", R"({"rejection_reason":"","transfer_id":"t"})"},
      {"reject transfer without a reason",
       [](const auto& c, const Ctx& ctx) { return Out(c.RejectProfileTransferWithResponse(ctx, {.TransferId = "t"})); },
       "POST", "/gw/profile/transfers/reject", R"({"transfer_id":"t"})"},
      {"extensions", [](const auto& c, const Ctx& ctx) { return Out(c.GetExtensionsWithResponse(ctx)); }, "GET",
       "/gw/extensions", ""},
      {"create extensions, links never set",
       [](const auto& c, const Ctx& ctx) { return Out(c.CreateExtensionsWithResponse(ctx, {})); }, "POST",
       "/gw/extensions/create", R"({"extension_links":null})"},
      {"remove extensions: a DELETE with a body",
       [](const auto& c, const Ctx& ctx) {
         // The ids go in the JSON body of the DELETE, with Content-Type and Content-Length as for
         // a POST. The path itself names no extension.
         structs::ListOfStringIDs b;
         b.Ids = {"e"};
         return Out(c.RemoveExtensionsWithResponse(ctx, b));
       },
       "DELETE", "/gw/extensions/remove", R"({"ids":["e"]})"},
      {"networks, a page",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.NetworksWithResponse(ctx, NetworksParams{.Limit = 20, .Offset = 40}));
       },
       "GET", "/gw/network?limit=20&offset=40", ""},
      {"networks, zero and negative sent",
       [](const auto& c, const Ctx& ctx) {
         // Both numbers are sent as given: a negative offset is neither raised to 0 nor left out.
         return Out(c.NetworksWithResponse(ctx, NetworksParams{.Limit = 0, .Offset = -5}));
       },
       "GET", "/gw/network?limit=0&offset=-5", ""},
      {"network create, a proxy with its host alone",
       [](const auto& c, const Ctx& ctx) {
         requests_PM::CreateNetwork b;
         b.Name = "n";
         // Here the proxy is a plain member that always exists, so it is written through a dot
         // without being created first. Its untouched fields leave no keys, and only the host
         // remains.
         b.Proxy.Host = "h";
         return Out(c.NetworkCreateWithResponse(ctx, b));
       },
       "POST", "/gw/network/create", R"({"name":"n","proxy":{"host":"h"}})"},
      {"network remove",
       [](const auto& c, const Ctx& ctx) {
         requests_PM::RemoveNetwork b;
         b.Ids = {"n1"};
         return Out(c.NetworkRemoveWithResponse(ctx, b));
       },
       "POST", "/gw/network/remove", R"({"ids":["n1"]})"},
      {"notifications", [](const auto& c, const Ctx& ctx) { return Out(c.GetNotificationsWithResponse(ctx)); }, "GET",
       "/gw/notifications", ""},
      {"mark a notification read: PUT on the same path",
       [](const auto& c, const Ctx& ctx) { return Out(c.MarkNotificationAsReadWithResponse(ctx, {})); }, "PUT",
       "/gw/notifications", R"({"notification_id":""})"},
      {"screen resolutions", [](const auto& c, const Ctx& ctx) { return Out(c.ScreenResolutionWithResponse(ctx)); },
       "GET", "/gw/fpb/resolutions", ""},
  };
  // The WithBody form of every operation with a body sends the caller's
  // bytes and type unchanged; a strict header still goes with it.
  const std::string rawFields = "Content-Type: text/plain\r\nContent-Length: 3\r\n";
  // The strict header takes the same place as in the JSON cases, between Content-Type and
  // Content-Length. The length of 3 is that of the text "raw", which every WithBody row sends.
  const std::string strictFields = "Content-Type: text/plain\r\nX-Strict-Mode: s\r\nContent-Length: 3\r\n";
  // The path is given without the /gw prefix; the loop below adds it, together with the shared
  // body and header fields.
  struct BodyForm {
    std::string op, method, path;
    Call call;
    bool strict = false;
  };
// A macro, because the method name has to be put together from tokens: with TagCreate it calls
// TagCreateWithBodyWithResponse, which neither a function argument nor a template could spell.
#define TESSARO_RAW_BODY(Op) \
  [](const auto& c, const Ctx& ctx) { return Out(c.Op##WithBodyWithResponse(ctx, "text/plain", "raw")); }
// Also builds the name of the parameter record, so it fits only operations whose record has a
// strict header that takes a text.
#define TESSARO_RAW_STRICT_BODY(Op)                                                                   \
  [](const auto& c, const Ctx& ctx) {                                                                 \
    return Out(c.Op##WithBodyWithResponse(ctx, Op##Params{.XStrictMode = "s"}, "text/plain", "raw")); \
  }
  // A strict row needs two things that agree: the strict macro and true as its last value. With
  // only one of them the expected header fields would not match the request that is sent.
  const std::vector<BodyForm> bodyForms = {
      {"ApproveProfileTransfer", "POST", "/profile/transfers/approve", TESSARO_RAW_BODY(ApproveProfileTransfer)},
      {"CreateExtensions", "POST", "/extensions/create", TESSARO_RAW_BODY(CreateExtensions)},
      {"CreateProfileTransfer", "POST", "/profile/transfers", TESSARO_RAW_BODY(CreateProfileTransfer)},
      {"DisableSecurity", "POST", "/profile/security/disable", TESSARO_RAW_BODY(DisableSecurity)},
      {"EnableSecurity", "POST", "/profile/security/enable", TESSARO_RAW_BODY(EnableSecurity)},
      {"MarkNotificationAsRead", "PUT", "/notifications", TESSARO_RAW_BODY(MarkNotificationAsRead)},
      {"NetworkCreate", "POST", "/network/create", TESSARO_RAW_BODY(NetworkCreate)},
      {"NetworkRemove", "POST", "/network/remove", TESSARO_RAW_BODY(NetworkRemove)},
      {"PartialProfileUpdate", "POST", "/profile/partial_update", TESSARO_RAW_BODY(PartialProfileUpdate)},
      {"ProfileAutoUpdateCore", "POST", "/profile/auto_update_core", TESSARO_RAW_BODY(ProfileAutoUpdateCore)},
      {"ProfileClone", "POST", "/profile/clone", TESSARO_RAW_STRICT_BODY(ProfileClone), true},
      {"ProfileFingerprints", "POST", "/profile/fingerprints", TESSARO_RAW_BODY(ProfileFingerprints)},
      {"ProfileLogin", "POST", "/profile/login", TESSARO_RAW_BODY(ProfileLogin)},
      {"ProfileMetas", "POST", "/profile/metas", TESSARO_RAW_BODY(ProfileMetas)},
      {"ProfileMove", "POST", "/profile/move", TESSARO_RAW_BODY(ProfileMove)},
      {"ProfileStorageUpdate", "POST", "/profile/convert", TESSARO_RAW_BODY(ProfileStorageUpdate)},
      {"ProfileUpdate", "POST", "/profile/update", TESSARO_RAW_STRICT_BODY(ProfileUpdate), true},
      {"RejectProfileTransfer", "POST", "/profile/transfers/reject", TESSARO_RAW_BODY(RejectProfileTransfer)},
      {"RemoveExtensions", "DELETE", "/extensions/remove", TESSARO_RAW_BODY(RemoveExtensions)},
      {"SearchProfiles", "POST", "/profile/search", TESSARO_RAW_STRICT_BODY(SearchProfiles), true},
      {"SearchTags", "POST", "/tag/search", TESSARO_RAW_BODY(SearchTags)},
      {"SetPersonalFavorite", "POST", "/profile/favorite/personal", TESSARO_RAW_BODY(SetPersonalFavorite)},
      {"SetWorkspaceFavorite", "POST", "/profile/favorite/workspace", TESSARO_RAW_BODY(SetWorkspaceFavorite)},
      {"TagAssign", "POST", "/profile/tag/assign", TESSARO_RAW_BODY(TagAssign)},
      {"TagCreate", "POST", "/tag/create", TESSARO_RAW_BODY(TagCreate)},
      {"TagRemove", "POST", "/tag/remove", TESSARO_RAW_BODY(TagRemove)},
      {"TagUnassign", "POST", "/profile/tag/unassign", TESSARO_RAW_BODY(TagUnassign)},
      {"TagUpdate", "POST", "/tag/update", TESSARO_RAW_BODY(TagUpdate)},
      {"UpdateMachineID", "POST", "/profile/p/update_machine_id", TESSARO_RAW_BODY(UpdateMachineID)},
      {"UpdateMigrationFlag", "POST", "/profile/p/update_migration", TESSARO_RAW_BODY(UpdateMigrationFlag)},
  };
#undef TESSARO_RAW_BODY
#undef TESSARO_RAW_STRICT_BODY
  // Appending before the main loop lets one loop check the typed and the raw forms, and puts the
  // raw forms under the cancelled context too.
  for (const auto& f : bodyForms) {
    cases.push_back({f.op + " with the caller's body", f.call, f.method, "/gw" + f.path, "raw",
                     f.strict ? strictFields : rawFields});
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the requests of earlier cases would still be counted, and the check for exactly
    // one request would fail from the second case on.
    cloud.ClearRequests();
    auto out = c.call(*client, Background());
    // A request that matches no route is still answered, so the call itself succeeds there as
    // well. What such a case lacks is a filled reply field, which the next check compares with
    // routed.
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(out->filled, c.routed) << "the default answer fills the reply field";
    auto got = cloud.Requests();
    ASSERT_EQ(got.size(), 1u);
    std::string fields = c.fields;
    // Header fields given in the case win. Otherwise a body brings the two JSON lines with its
    // size, and no body brings none. That is why the empty POSTs state Content-Length: 0
    // themselves: a GET without a body has no line after Host.
    if (fields.empty() && !c.body.empty()) fields = JsonFields(c.body.size());
    // The head is compared as one text, so an additional header, another order or another spelling
    // fails the case, not just a missing value.
    EXPECT_EQ(got[0].Head(), c.method + " " + c.target + " HTTP/1.1\r\nHost: " + Host() + "\r\n" + fields + "\r\n");
    EXPECT_EQ(got[0].body, c.body);
  }

  // On an ended Ctx no operation sends anything.
  cloud.ClearRequests();
  // The context is ended before the first call, so no case depends on timing.
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  for (const auto& c : cases) {
    // The same calls as above, now expected to fail with Canceled and not with some error of the
    // transport.
    auto out = c.call(*client, ctx);
    ASSERT_FALSE(out) << c.name;
    EXPECT_TRUE(Is(out.error(), Canceled)) << c.name << ": " << out.error().Text();
  }
  // One check after the loop covers the whole list, since the count was cleared just before it.
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

// A path parameter that is a dot segment would move the request to another
// path: it is refused and nothing is sent.
TEST_F(PmClientTest, DotPathParametersSendNothing) {
  // Percent-escaping cannot help here, because a dot is an ordinary URL character and stays as it
  // is. By the usual rules for URLs, /profile/stopped/.. resolves to /profile/, which is another
  // path.
  for (std::string id : {".", ".."}) {
    auto a = client->ProfileStoppedWithResponse(Background(), id);
    ASSERT_FALSE(a);
    // Compares with the error value and not with its text, so a failure for some other reason does
    // not count as this refusal.
    EXPECT_TRUE(Is(a.error(), openapi::ErrDotPathSegment)) << a.error().Text();
    auto b = client->ProfileDataWithResponse(Background(), id);
    ASSERT_FALSE(b);
    EXPECT_TRUE(Is(b.error(), openapi::ErrDotPathSegment)) << b.error().Text();
    auto t = client->ProfileTransferGetWithResponse(Background(), id);
    ASSERT_FALSE(t);
    EXPECT_TRUE(Is(t.error(), openapi::ErrDotPathSegment)) << t.error().Text();
  }
  // Three dots are a normal segment. This call shows that only a whole "." or ".." is refused, not
  // any id that begins with dots.
  auto fine = client->ProfileDataWithResponse(Background(), "...");
  EXPECT_TRUE(fine) << fine.error().Text();
  // The one request is that of the three dots; the six refused calls before it added nothing.
  EXPECT_EQ(cloud.RequestCount(), 1u);
}

// A header value that would split the request, or a point in time the
// codec cannot write, fails the call and nothing reaches the service.
TEST_F(PmClientTest, UnsendableRequestsSendNothing) {
  requests_PM::ProfileSearchCriteria far;
  // The first second that RFC 3339 cannot express, since it allows four digits for the year.
  far.CreatedFrom = Time::FromUnix(253402300800);  // year 10000
  // A record that can be encoded without trouble, so the header is the only thing that can fail in
  // the case that uses it.
  requests_PM::UpdateProfile update;
  update.ProfileId = "p";
  struct Case {
    std::string name;
    Call call;
    std::string err;  // a part of the error's text
  } cases[] = {
      {"CR LF in the strict header of an update",
       [&](const auto& c, const Ctx& ctx) {
         // CR LF ends a header field in HTTP/1.1, so such a value cannot be carried in one field.
         // The call has to fail and not send a shortened or changed value.
         return Out(c.ProfileUpdateWithResponse(ctx, ProfileUpdateParams{.XStrictMode = "a\r\nX-Evil: 1"}, update));
       },
       "holds CR, LF or NUL"},
      {"LF in the strict header of a search",
       [](const auto& c, const Ctx& ctx) {
         // A lone LF is refused too, not just the CR LF pair.
         return Out(c.SearchProfilesWithResponse(ctx, SearchProfilesParams{.XStrictMode = "a\nb"}, {}));
       },
       "holds CR, LF or NUL"},
      {"NUL in the strict header of a clone",
       [](const auto& c, const Ctx& ctx) {
         // The length is given because std::string would otherwise stop at the NUL and hold only
         // "a", a value that can be sent. The case would then test nothing.
         return Out(c.ProfileCloneWithResponse(ctx, ProfileCloneParams{.XStrictMode = std::string("a\0b", 3)}, {}));
       },
       "holds CR, LF or NUL"},
      {"search from the year 10000",
       [&](const auto& c, const Ctx& ctx) { return Out(c.SearchProfilesWithResponse(ctx, {}, far)); },
       "json: error calling MarshalJSON for type ProfileSearchCriteria: "},
      {"tag search from the year 10000",
       [](const auto& c, const Ctx& ctx) {
         requests_PM::TagSearchCriteria b;
         // The last field of the record this time, in a second record type. The error names the
         // type that failed, so a caller can tell which body was at fault.
         b.UpdatedTo = Time::FromUnix(253402300800);
         return Out(c.SearchTagsWithResponse(ctx, b));
       },
       "json: error calling MarshalJSON for type TagSearchCriteria: "},
      {"a transfer to an address that is none",
       [](const auto& c, const Ctx& ctx) {
         requests_PM::CreateProfileTransferRequest b;
         // A text without an at sign. The address is checked while the record is encoded, not when
         // it is assigned, so the error appears only at the call.
         b.DestinationEmail = {"no-at"};
         return Out(c.CreateProfileTransferWithResponse(ctx, b));
       },
       "email: failed to pass regex validation"},
  };
  for (const auto& c : cases) {
    auto out = c.call(*client, Background());
    ASSERT_FALSE(out) << c.name;
    // Only a part of the text is compared: the JSON errors go on after their colon, and the cases
    // leave that rest open.
    EXPECT_NE(out.error().Text().find(c.err), std::string::npos) << c.name << ": " << out.error().Text();
  }
  EXPECT_EQ(cloud.RequestCount(), 0u);
  requests_PM::CreateProfileTransferRequest bad;
  bad.DestinationEmail = {"no-at"};
  // Calls the request builder alone, without client or network. It fails in the same way, so the
  // check belongs to building the request and not to sending it.
  auto req = NewCreateProfileTransferRequest(cloud.URL(), bad);
  ASSERT_FALSE(req);
  EXPECT_TRUE(req.error().Text().ends_with("email: failed to pass regex validation")) << req.error().Text();
  EXPECT_FALSE(NewSearchProfilesRequest(cloud.URL(), {}, far)) << "the builder fails alike";
}

// Checks for each operation which answers fill its reply field. The third value of a row is the
// status of its slot: 200 or 201 means that JSON is decoded at that status only, and 0 marks a
// default slot, which takes JSON at any status.
TEST_F(PmClientTest, ReplySlots) {
  // Most rows pass empty records, since only the answer matters here. The transfer is different:
  // its address is checked before sending, so it needs SomeTransfer to get as far as the reply.
  const std::vector<structs::testing::SlotReplyOp<ClientWithResponses>> ops = {
      {"ApproveProfileTransfer", routes->ApproveProfileTransfer, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ApproveProfileTransferWithResponse(ctx, {})); }},
      {"Baked", routes->Baked, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.BakedWithResponse(ctx, BakedParams{.MetaId = "m"})); }},
      {"CreateExtensions", routes->CreateExtensions, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.CreateExtensionsWithResponse(ctx, {})); }},
      {"CreateProfileExportRecord", routes->CreateProfileExportRecord, 201,
       [](const auto& c, const Ctx& ctx) { return Out(c.CreateProfileExportRecordWithResponse(ctx, {})); }},
      {"CreateProfileImportRecord", routes->CreateProfileImportRecord, 201,
       [](const auto& c, const Ctx& ctx) { return Out(c.CreateProfileImportRecordWithResponse(ctx, {})); }},
      {"CreateProfileTransfer", routes->CreateProfileTransfer, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.CreateProfileTransferWithResponse(ctx, SomeTransfer())); }},
      {"DisableSecurity", routes->DisableSecurity, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.DisableSecurityWithResponse(ctx, {})); }},
      {"EnableSecurity", routes->EnableSecurity, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.EnableSecurityWithResponse(ctx, {})); }},
      {"GetNotifications", routes->GetNotifications, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetNotificationsWithResponse(ctx)); }},
      {"GetProfileExportData", routes->GetProfileExportData, 200,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetProfileExportDataWithResponse(ctx, "e")); }},
      {"MarkNotificationAsRead", routes->MarkNotificationAsRead, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.MarkNotificationAsReadWithResponse(ctx, {})); }},
      {"NetworkCreate", routes->NetworkCreate, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.NetworkCreateWithResponse(ctx, {})); }},
      {"NetworkRemove", routes->NetworkRemove, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.NetworkRemoveWithResponse(ctx, {})); }},
      {"Networks", routes->Networks, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.NetworksWithResponse(ctx, {})); }},
      {"PartialProfileUpdate", routes->PartialProfileUpdate, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.PartialProfileUpdateWithResponse(ctx, {})); }},
      {"ProfileAutoUpdateCore", routes->ProfileAutoUpdateCore, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileAutoUpdateCoreWithResponse(ctx, {})); }},
      {"ProfileClone", routes->ProfileClone, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileCloneWithResponse(ctx, {}, {})); }},
      {"ProfileCountByWorkspace", routes->ProfileCountByWorkspace, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileCountByWorkspaceWithResponse(ctx, {})); }},
      {"ProfileCreate", routes->ProfileCreate, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileCreateWithResponse(ctx, {}, SomeCreateProfile())); }},
      {"ProfileData", routes->ProfileData, 200,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileDataWithResponse(ctx, "p")); }},
      {"ProfileEmptyTrash", routes->ProfileEmptyTrash, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileEmptyTrashWithResponse(ctx)); }},
      {"ProfileFingerprints", routes->ProfileFingerprints, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileFingerprintsWithResponse(ctx, {})); }},
      {"ProfileLaunched", routes->ProfileLaunched, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileLaunchedWithResponse(ctx, "p", {})); }},
      {"ProfileLogin", routes->ProfileLogin, 200,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileLoginWithResponse(ctx, {})); }},
      {"ProfileMetaIDsByWorkspaceFolder", routes->ProfileMetaIDsByWorkspaceFolder, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileMetaIDsByWorkspaceFolderWithResponse(ctx, {})); }},
      {"ProfileMetas", routes->ProfileMetas, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileMetasWithResponse(ctx, {})); }},
      {"ProfileMove", routes->ProfileMove, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileMoveWithResponse(ctx, {})); }},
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
      {"ProfileStorageUpdate", routes->ProfileStorageUpdate, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileStorageUpdateWithResponse(ctx, {})); }},
      {"ProfileTransferGet", routes->ProfileTransferGet, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileTransferGetWithResponse(ctx, "t")); }},
      {"ProfileTransferList", routes->ProfileTransferList, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileTransferListWithResponse(ctx, {})); }},
      {"ProfileUpdate", routes->ProfileUpdate, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileUpdateWithResponse(ctx, {}, {})); }},
      {"RejectProfileTransfer", routes->RejectProfileTransfer, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.RejectProfileTransferWithResponse(ctx, {})); }},
      {"RemoveExtensions", routes->RemoveExtensions, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.RemoveExtensionsWithResponse(ctx, {})); }},
      {"ScreenResolution", routes->ScreenResolution, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ScreenResolutionWithResponse(ctx)); }},
      {"SearchProfiles", routes->SearchProfiles, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.SearchProfilesWithResponse(ctx, {}, {})); }},
      {"SearchTags", routes->SearchTags, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.SearchTagsWithResponse(ctx, {})); }},
      {"SetPersonalFavorite", routes->SetPersonalFavorite, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.SetPersonalFavoriteWithResponse(ctx, {})); }},
      {"SetWorkspaceFavorite", routes->SetWorkspaceFavorite, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.SetWorkspaceFavoriteWithResponse(ctx, {})); }},
      {"StoreQuickToLocal", routes->StoreQuickToLocal, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.StoreQuickToLocalWithResponse(ctx, {})); }},
      {"Summary", routes->Summary, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.SummaryWithResponse(ctx, {})); }},
      {"TagAssign", routes->TagAssign, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.TagAssignWithResponse(ctx, {})); }},
      {"TagCreate", routes->TagCreate, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.TagCreateWithResponse(ctx, {})); }},
      {"TagRemove", routes->TagRemove, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.TagRemoveWithResponse(ctx, {})); }},
      {"TagUnassign", routes->TagUnassign, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.TagUnassignWithResponse(ctx, {})); }},
      {"TagUpdate", routes->TagUpdate, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.TagUpdateWithResponse(ctx, {})); }},
      {"UpdateMachineID", routes->UpdateMachineID, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.UpdateMachineIDWithResponse(ctx, {})); }},
      {"UpdateMigrationFlag", routes->UpdateMigrationFlag, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.UpdateMigrationFlagWithResponse(ctx, {})); }},
  };
  // The client has 53 operations, and the 52 rows are all but GetExtensions, which follows below
  // with scenarios of its own. The number guards against an operation added without a row; it has
  // to grow with the table.
  ASSERT_EQ(ops.size(), 52u);

  // Needs the same client and routes as the table: each row's route is told what to answer, and
  // its call is then made through the client.
  structs::testing::RunSlotReplies<ClientWithResponses>(*client, ops);

  // The extension list has no envelope: its reply is one Default slot over
  // the list itself.
  const std::string extensions = R"({"browser_extensions":[]})";
  // Each row gives the answer, whether the reply field is filled, and the error text, empty for
  // none. The 500 is filled because the slot is a default one. The type has to be spelt in lower
  // case to count as JSON. A null fills the field without the check for the required key, while {}
  // fails that check.
  const structs::testing::ReplyScenario scenarios[] = {
      {"JSON at the slot's status", Json(200, extensions), true, ""},
      {"JSON at another status", Json(500, extensions), true, ""},
      {"text at the slot's status", Text(200, extensions), false, ""},
      {"JSON type in capitals", structs::testing::JsonInCapitals(200, extensions), false, ""},
      {"null", Json(200, "null"), true, ""},
      {"not JSON", Json(200, "{\"status\":"), false, "unexpected end of JSON input"},
      {"no list", Json(200, "{}"), false, "key 'browser_extensions' is required"},
  };
  // GetExtensions cannot go through the shared run above, because its answers are the bare list
  // and not an envelope.
  structs::testing::RunReplyScenarios<ClientWithResponses>(
      *client, "GetExtensions", routes->GetExtensions,
      [](const auto& c, const Ctx& ctx) { return Out(c.GetExtensionsWithResponse(ctx)); }, scenarios);
}

// The decoded fields hold what the service sent.
TEST_F(PmClientTest, DecodedReplies) {
  // Encoding a default record gives a profile_meta with its keys in place, and the test does not
  // have to list them.
  const std::string meta = *json::MarshalJSON(structs::ProfileMetaExport{});
  routes->ProfileData.Reply(Json(200, EnvelopeJson(200, "", "", R"({"fingerprint":{},"profile_meta":)" + meta + "}")));
  auto data = client->ProfileDataWithResponse(Background(), "p");
  ASSERT_TRUE(data) << data.error().Text();
  // Two layers are checked before the next line looks inside: the slot for status 200, then the
  // data within the envelope.
  ASSERT_TRUE(data->JSON200 && data->JSON200->Data);
  // Encodes the decoded record again. Equal bytes mean that nothing was lost or altered on the way
  // in.
  EXPECT_EQ(*json::MarshalJSON(data->JSON200->Data->ProfileMeta), meta);

  routes->GetProfileExportData.Reply(Json(200, EnvelopeJson(200, "", "", R"(null)")));
  auto exp = client->GetProfileExportDataWithResponse(Background(), "e");
  ASSERT_TRUE(exp && exp->JSON200);
  // Data of null is no error: the envelope is decoded and its Data stays unset. Callers have to
  // test Data as well as the slot.
  EXPECT_FALSE(exp->JSON200->Data);

  // A status of 500 with a JSON envelope counts as a reply and not as a failed call, so the caller
  // finds the reason in the envelope's Status.
  routes->ProfileQuick.Reply(Json(500, EnvelopeJson(500, "QUICK_FAILED", "no core")));
  auto quick = client->ProfileQuickWithResponse(Background(), SomeQuickProfile());
  ASSERT_TRUE(quick && quick->JSONDefault);
  EXPECT_EQ(quick->StatusCode(), 500);
  EXPECT_EQ(quick->Status(), "500 Internal Server Error");
  EXPECT_EQ(quick->JSONDefault->Status.ErrorCode, "QUICK_FAILED");
  EXPECT_EQ(quick->JSONDefault->Status.Message, "no core");

  // No answer was set for this route, so the fake cloud's default one is read. It holds one id,
  // testing::kCreatedProfileId.
  auto created =
      client->ProfileCreateWithResponse(Background(), ProfileCreateParams{.XStrictMode = false}, SomeCreateProfile());
  ASSERT_TRUE(created && created->JSONDefault && created->JSONDefault->Data);
  EXPECT_EQ(created->JSONDefault->Data->Ids, json::List<std::string>{std::string(testing::kCreatedProfileId)});

  // The default answers: one new id, empty lists.
  auto cloned = client->ProfileCloneWithResponse(Background(), {}, {});
  ASSERT_TRUE(cloned && cloned->JSONDefault && cloned->JSONDefault->Data);
  EXPECT_EQ(cloned->JSONDefault->Data->Ids, json::List<std::string>{std::string(testing::kCreatedProfileId)});
  auto metas = client->ProfileMetasWithResponse(Background(), {});
  ASSERT_TRUE(metas && metas->JSONDefault && metas->JSONDefault->Data);
  // Empty and nil are separate states of a list. The answer held [] and not null, and that
  // difference is kept.
  EXPECT_TRUE(metas->JSONDefault->Data->Profiles.empty() && !metas->JSONDefault->Data->Profiles.IsNil());

  // A clone refused with a JSON envelope is decoded like a success.
  routes->ProfileClone.Reply(Json(400, EnvelopeJson(400, "CLONE_LIMIT", "too many", R"({"ids":["c1"]})")));
  auto refused = client->ProfileCloneWithResponse(Background(), {}, {});
  ASSERT_TRUE(refused && refused->JSONDefault && refused->JSONDefault->Data) << refused.error().Text();
  EXPECT_EQ(refused->StatusCode(), 400);
  EXPECT_EQ(refused->JSONDefault->Status.ErrorCode, "CLONE_LIMIT");
  // The ids sent with the refusal are decoded too, so data being present does not mean success.
  // Only the status or the error code tells.
  EXPECT_EQ(refused->JSONDefault->Data->Ids, json::List<std::string>{"c1"});

  // One found profile, its zone offset kept, and a null item as an empty one.
  const std::string found =
      R"({"browser_type":"tarsier","core_version":115,"created_at":"2024-05-01T12:00:00.25+02:00",)"
      R"("created_by":"u","folder_id":"f","id":"p1","in_use_by":"","is_local":true,"last_launched_by":"",)"
      R"("last_launched_on":"","last_updated_by":"u","name":"n","os_type":"linux","password_protected":false,)"
      R"("proxy":{"template":{"id":"t","meta_info":"m"},"host":"h"},"updated_at":"2024-05-02T00:00:00Z"})";
  // The list holds the profile above and a null, while total_count says 7.
  routes->SearchProfiles.Reply(
      Json(200, EnvelopeJson(200, "", "", R"({"profiles":[)" + found + R"(,null],"total_count":7})")));
  auto search = client->SearchProfilesWithResponse(Background(), {}, {});
  ASSERT_TRUE(search && search->JSONDefault && search->JSONDefault->Data) << search.error().Text();
  const auto& page = *search->JSONDefault->Data;
  // The total is what the service reports and is independent of the page: two items came, and the
  // count is still 7.
  EXPECT_EQ(page.TotalCount, 7);
  ASSERT_EQ(page.Profiles.size(), 2u);
  EXPECT_EQ(page.Profiles[0].BrowserType, "tarsier");
  // This is a comparison of texts, so the sample has to keep the key order that the encoder
  // writes, with template ahead of host in the proxy, and the time as .25+02:00.
  EXPECT_EQ(*json::MarshalJSON(page.Profiles[0]), found) << "read and written back unchanged";
  // A null item becomes a default-made record and is not dropped, so the positions still agree
  // with the list that the service sent.
  EXPECT_EQ(page.Profiles[1].Id, "");

  // A login decodes at 200 only; a refusal keeps its bytes in Body.
  const std::string refusal = EnvelopeJson(401, "WRONG_PASSWORD", "wrong password");
  // Two ways to miss the slot: JSON at another status, and the right status with a text type. In
  // both the call succeeds and JSON200 stays empty, so a caller that ignores the status sees no
  // error at all.
  for (const Answer& a : {Json(401, refusal), Text(200, refusal)}) {
    routes->ProfileLogin.Reply(a);
    auto login = client->ProfileLoginWithResponse(Background(), {});
    ASSERT_TRUE(login) << login.error().Text();
    EXPECT_FALSE(login->JSON200);
    EXPECT_EQ(login->StatusCode(), a.status);
    // The undecoded answer is handed over byte for byte, so a caller can still read the reason for
    // the refusal from it.
    EXPECT_EQ(login->Body, refusal);
  }
  routes->ProfileLogin.Reply(Json(200, EnvelopeJson(200, "", "", R"({"token":"tok"})")));
  auto token = client->ProfileLoginWithResponse(Background(), {});
  ASSERT_TRUE(token && token->JSON200 && token->JSON200->Data);
  EXPECT_EQ(token->JSON200->Data->Token, "tok");
  // Formatted output replaces the token's text, while the field itself still holds it, as the line
  // above shows. A logged reply therefore does not show the token.
  EXPECT_EQ(Sprintf("%+v", *token->JSON200->Data), "{Token:[redacted]}");
  // The data object is there but lacks its required key. This fails the call, so a login never
  // comes back with an empty token that looks like a success.
  routes->ProfileLogin.Reply(Json(200, EnvelopeJson(200, "", "", "{}")));
  auto noToken = client->ProfileLoginWithResponse(Background(), {});
  ASSERT_FALSE(noToken);
  EXPECT_EQ(noToken.error().Text(), "key 'token' is required");

  // A refused protection is decoded like a success; its data are kept texts.
  routes->EnableSecurity.Reply(Json(400, EnvelopeJson(400, "WEAK_PASSWORD", "weak", "[]")));
  auto secured = client->EnableSecurityWithResponse(Background(), {});
  ASSERT_TRUE(secured && secured->JSONDefault) << secured.error().Text();
  EXPECT_EQ(secured->JSONDefault->Status.ErrorCode, "WEAK_PASSWORD");
  // The data of this reply are a list of their own: the answer held [], so Data is set, and the
  // list in it is empty but not nil.
  ASSERT_TRUE(secured->JSONDefault->Data);
  EXPECT_TRUE(secured->JSONDefault->Data->empty() && !secured->JSONDefault->Data->IsNil());

  // The extension list has no envelope: an envelope lacks its one key.
  routes->GetExtensions.Reply(Json(200, EnvelopeJson(200)));
  auto enveloped = client->GetExtensionsWithResponse(Background());
  // The status is 200 and the body is valid JSON, and still the call fails: a missing required key
  // is an error, not an empty list.
  ASSERT_FALSE(enveloped);
  EXPECT_EQ(enveloped.error().Text(), "key 'browser_extensions' is required");
  routes->GetExtensions.Reply(Json(200, R"({"browser_extensions":[{"name":"n","store":"s","url":"u"}]})"));
  auto extensions = client->GetExtensionsWithResponse(Background());
  ASSERT_TRUE(extensions && extensions->JSONDefault) << extensions.error().Text();
  ASSERT_EQ(extensions->JSONDefault->BrowserExtensions.size(), 1u);
  EXPECT_EQ(extensions->JSONDefault->BrowserExtensions[0].Url, "u");

  // The default answers of the listings are empty pages.
  auto transfers = client->ProfileTransferListWithResponse(Background(), {});
  ASSERT_TRUE(transfers && transfers->JSONDefault && transfers->JSONDefault->Data);
  EXPECT_TRUE(transfers->JSONDefault->Data->Transfers.empty());

  // The envelope keeps "data" as base64: anything else fails the whole call.
  routes->ProfilePermissionCheck.Reply(
      Json(200, R"({"data":{"a":1},"status":{"error_code":"","http_code":200,"message":""}})"));
  auto check = client->ProfilePermissionCheckWithResponse(Background(), {});
  // The status block in this answer is fine, but there is no partial result: one field of the
  // wrong kind costs the whole reply.
  ASSERT_FALSE(check);
  // The offset counts from 0. The text {"data": is 8 characters long, so the brace that stands
  // where a string should be is at offset 8.
  EXPECT_EQ(check.error().Text(), "parse error: expected string near offset 8 of '{'");
}

// The raw calls hand back the response; the browser profile service reads it.
TEST_F(PmClientTest, RawCallsAndParsers) {
  routes->ProfileStopped.Reply(Json(409, EnvelopeJson(409, "BUSY", "busy")));
  // A 409 is still a response, so the raw call returns a value with status and body. It does not
  // turn an HTTP status into an error.
  auto raw = client->ProfileStopped(Background(), "p");
  ASSERT_TRUE(raw) << raw.error().Text();
  EXPECT_EQ(raw->status, 409);
  EXPECT_EQ(raw->body, EnvelopeJson(409, "BUSY", "busy"));
  // The parser takes over the response. After the move, raw must not be read any more, which is
  // why its status and body are checked first.
  auto parsed = ParseProfileStoppedResponse(std::move(*raw));
  ASSERT_TRUE(parsed && parsed->JSONDefault);
  EXPECT_EQ(parsed->JSONDefault->Status.ErrorCode, "BUSY");
  // Whoever needs the bytes after parsing has to read Body; the kept HTTPResponse still exists but
  // no longer holds them.
  EXPECT_TRUE(parsed->HTTPResponse->body.empty()) << "the body moves into Body";

  // The base URL ends in a slash here, and the result has just one slash before profile: joining
  // does not double it.
  auto req = NewProfileLaunchedRequest("http://h/base/", "p", requests_PM::ProfileLaunched{});
  ASSERT_TRUE(req);
  EXPECT_EQ(req->url, "http://h/base/profile/launched/p");
  // An untouched time is written as the zero time, year 1, and not left out. A caller that forgets
  // LastLaunchedAt sends that date.
  EXPECT_EQ(req->body, R"({"last_launched_at":"0001-01-01T00:00:00Z"})");

  // A time the codec cannot write stops the builder.
  requests_PM::ProfileLaunched far;
  far.LastLaunchedAt = Time::FromUnix(253402300800);  // year 10000
  auto bad = client->ProfileLaunchedWithResponse(Background(), "p", far);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("json: error calling MarshalJSON for type ProfileLaunched: "), std::string::npos)
      << bad.error().Text();
  // Asks for this one path and not for the total, because the raw call at the start of the test
  // has already reached the server.
  EXPECT_EQ(cloud.Requests("POST", "/gw/profile/launched/p").size(), 0u);
}

}  // namespace
}  // namespace tessaro::gen::pmapi

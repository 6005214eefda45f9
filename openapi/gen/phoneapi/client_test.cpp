// Every cloud-phone operation against the fake cloud: what goes on the
// wire, byte for byte, what each answer gives, and the frame every
// operation shares (construction, editors, concurrency).
#include "openapi/gen/phoneapi/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <type_traits>

#include "openapi/gen/structs/client_cases_test_support.h"
#include "testing/fake_cloud/phone.h"

namespace tessaro::gen::phoneapi {
namespace {

using structs::testing::AuthEditor;
using structs::testing::Call;
using structs::testing::Out;
using testing::EnvelopeJson;
using testing::Json;

namespace req = requests_PHONE;

using C = ClientWithResponses;
using Case = structs::testing::WireCase<C>;

// Starts with /gw because SetUp passes that as the base path, so the expected targets are full
// request paths and not operation paths.
constexpr std::string_view kPhones = "/gw/mobile_profiles/phone/";
// Serves twice: as the data of a complete GetLimits reply in AllOperations, and inside the 500
// answer of ReplyTable.
constexpr std::string_view kLimit =
    R"({"current_used_value":1,"metric_code":"m","metric_limit":2,"remaining_limit":1})";

// The fields after Host of a POST without a body.
std::string EmptyPostFields() { return std::string(structs::testing::kEditorFields) + "Content-Length: 0\r\n"; }

// Phones("list") gives "/gw/mobile_profiles/phone/list". Operations outside phone/, such as the
// limit or the tags, have their path written in full in their row.
std::string Phones(std::string_view rest) { return std::string(kPhones) + std::string(rest); }

// The server address carries a query of its own, which no request keeps.
class PhoneClientTest : public structs::testing::ClientTest<C, testing::PhoneRoutes> {
 protected:
  // The third argument is the path the client must keep and the fourth the query it must drop:
  // with base "/gw" and "/?probe=1" a list call is expected as "/gw/mobile_profiles/phone/list",
  // so a probe=1 that leaked into a request would fail every wire case.
  void SetUp() override { Start(testing::InstallPhoneRoutes, NewClientWithResponses, "/gw", "/?probe=1"); }
};

// The returned call is stored in a Case and run after this function has ended, so the parameters
// are captured by value; a reference to p would dangle.
Call<C> List(GetMobileProfilesParams p) {
  return [p](const C& c, const Ctx& ctx) { return Out(c.GetMobileProfilesWithResponse(ctx, p, {AuthEditor()})); };
}

// The phone list's query: names in byte order, values escaped once.
std::vector<Case> ListCases() {
  // The designators follow the struct's declaration order, while the expected query follows the
  // wire names, so the row fails if the builder writes fields as declared. The serial numbers are
  // given as n2, n1 to show that names are sorted but the values of one name keep the caller's
  // order.
  GetMobileProfilesParams every{.Page = 2,
                                .PageSize = 20,
                                .SerialName = "s",
                                .Remark = "r",
                                .Ids = json::List<std::string>{"a"},
                                .FolderId = "f",
                                .SerialNumbers = json::List<std::string>{"n2", "n1"},
                                .Tags = json::List<std::string>{"t"},
                                .UsecaseName = "u",
                                .Sort = "desc",
                                .OrderBy = "created_at",
                                .AdbStatus = "active",
                                .IsRunning = true,
                                .FavoriteFilter = "both"};
  // An unset field leaves no trace, but a set one is sent even when its value is false or empty:
  // .IsRunning = false gives is_running=false and an empty Ids gives "ids=". A list repeats its
  // name per value, so {"a","b"} becomes ids=a&ids=b, and a comma inside a value is escaped as %2C
  // and does not split it.
  return {
      {"list, nothing set: no query", List({}), "GET", Phones("list"), ""},
      {"a batch of the gateway", List({.PageSize = 2, .Ids = json::List<std::string>{"a", "b"}}), "GET",
       Phones("list?ids=a&ids=b&page_size=2"), ""},
      {"a present false is sent",
       List({.Page = 1, .PageSize = 2, .Ids = json::List<std::string>{"a", "b"}, .IsRunning = false}), "GET",
       Phones("list?ids=a&ids=b&is_running=false&page=1&page_size=2"), ""},
      {"a space as +", List({.SerialName = "my phone"}), "GET", Phones("list?serial_name=my+phone"), ""},
      {"a comma inside one tag", List({.Tags = json::List<std::string>{"a,b"}}), "GET", Phones("list?tags=a%2Cb"), ""},
      {"a present empty list: the name once", List({.Ids = json::List<std::string>::Empty()}), "GET",
       Phones("list?ids="), ""},
      {"all fourteen, adb_status first and usecase_name last", List(every), "GET",
       Phones("list?adb_status=active&favorite_filter=both&folder_id=f&ids=a&is_running=true&order_by=created_at"
              "&page=2&page_size=20&remark=r&serial_name=s&serial_numbers=n2&serial_numbers=n1&sort=desc&tags=t"
              "&usecase_name=u"),
       ""},
  };
}

// The four lifecycle POSTs, with the gateway's settings.
std::vector<Case> LifecycleCases() {
  // Center is 0 and HideSideBar is false, yet both are expected in the body: a value that was set
  // must reach the service even when it equals the type's zero.
  const req::StartMobileProfilesRequest start{
      .Center = 0, .DisplayTimer = true, .HideLibrary = true, .HideSideBar = false, .Ids = {"p-1"}};
  // A row holds its name, the call, then the expected method, target and body. Where a sixth
  // string is given, it spells out the header fields expected after Host.
  return {
      {"the gateway's start",
       [start](const C& c, const Ctx& ctx) {
         // The request object is copied into the closure, because the rows are returned and run
         // long after the local variable is gone.
         return Out(c.StartMobileProfilesWithResponse(ctx, start, {AuthEditor()}));
       },
       "POST", Phones("start"),
       R"({"center":0,"display_timer":true,"hide_library":true,"hide_side_bar":false,"ids":["p-1"]})"},
      {"a start with the caller's body",
       [](const C& c, const Ctx& ctx) {
         // The WithBody form sends the caller's text as it is, under the caller's type, with no
         // JSON encoding. "raw" is three bytes, hence Content-Length: 3, and Content-Type stands
         // before the fields the editor adds.
         return Out(c.StartMobileProfilesWithBodyWithResponse(ctx, "text/plain", "raw", {AuthEditor()}));
       },
       "POST", Phones("start"), "raw",
       "Content-Type: text/plain\r\nTenantID: qvx\r\nAuthorization: Bearer t0k\r\nContent-Length: 3\r\n"},
      {"stop",
       [](const C& c, const Ctx& ctx) {
         // One id still goes out as a JSON array. The next row leaves Ids unset and expects null
         // and not [], so the two states can be told apart on the wire.
         return Out(c.StopMobileProfilesWithResponse(ctx, {.Ids = {"p-1"}}, {AuthEditor()}));
       },
       "POST", Phones("stop"), R"({"ids":["p-1"]})"},
      {"stop of a list never set",
       [](const C& c, const Ctx& ctx) { return Out(c.StopMobileProfilesWithResponse(ctx, {}, {AuthEditor()})); },
       "POST", Phones("stop"), R"({"ids":null})"},
      {"heartbeat",
       [](const C& c, const Ctx& ctx) {
         // Heartbeat, stop and statuses take the same ids body, so only the path tells them apart;
         // a row with a mixed-up path would still have a valid body.
         return Out(c.HeartbeatMobileProfilesWithResponse(ctx, {.Ids = {"p-1"}}, {AuthEditor()}));
       },
       "POST", Phones("heartbeat"), R"({"ids":["p-1"]})"},
      {"statuses",
       [](const C& c, const Ctx& ctx) {
         // This one only reads, yet it is a POST, with the ids in the body and not in the query as
         // the list does it.
         return Out(c.GetMobileProfileStatusesWithResponse(ctx, {.Ids = {"p-1"}}, {AuthEditor()}));
       },
       "POST", Phones("statuses"), R"({"ids":["p-1"]})"},
  };
}

// Callback, group, limit, accounts and locations, in the order of their paths.
std::vector<Case> GroupCases() {
  // Required query parameters behave unlike the list's optional ones: the cities call with nothing
  // set still sends "state=". The country sync passes EmptyPostFields, which demands
  // Content-Length: 0 and leaves no room for a Content-Type.
  return {
      {"callback",
       [](const C& c, const Ctx& ctx) {
         // Type goes out as a JSON number, not as text, and the keys stand in name order.
         return Out(c.ReceiveCallbackWithResponse(ctx, {.Id = "x", .Type = 1}, {AuthEditor()}));
       },
       "POST", "/gw/mobile_profiles/callback_event", R"({"id":"x","type":1})"},
      {"account check",
       [](const C& c, const Ctx& ctx) {
         // The check carries the platform in the query because it is a GET; the transfer at the
         // end of this table carries the same field in a JSON body.
         return Out(c.CheckReadyMadePlatformAccountWithResponse(ctx, {.Platform = "tiktok"}, {AuthEditor()}));
       },
       "GET", "/gw/mobile_profiles/check_ready_made_account?platform=tiktok", ""},
      {"cities of an empty state: state=",
       [](const C& c, const Ctx& ctx) { return Out(c.GetCitiesByStateWithResponse(ctx, {}, {AuthEditor()})); }, "GET",
       "/gw/mobile_profiles/cities_by_state?state=", ""},
      {"group", [](const C& c, const Ctx& ctx) { return Out(c.GetOrCreateGroupWithResponse(ctx, {AuthEditor()})); },
       "GET", "/gw/mobile_profiles/group/get_or_create", ""},
      {"limit", [](const C& c, const Ctx& ctx) { return Out(c.GetLimitsWithResponse(ctx, {AuthEditor()})); }, "GET",
       "/gw/mobile_profiles/limit", ""},
      {"country sync: a POST without body or Content-Type",
       [](const C& c, const Ctx& ctx) { return Out(c.SyncMobileProfileCountriesWithResponse(ctx, {AuthEditor()})); },
       "POST", "/gw/mobile_profiles/p/sync_countries", "", EmptyPostFields()},
      {"account count",
       [](const C& c, const Ctx& ctx) { return Out(c.CountReadyMadeAccountsWithResponse(ctx, {AuthEditor()})); }, "GET",
       "/gw/mobile_profiles/ready_made_accounts_count", ""},
      {"states of a country with a space and an ampersand",
       [](const C& c, const Ctx& ctx) {
         // The ampersand must become %26, or the service would read a second parameter starting at
         // "+Tobago"; the spaces become +. The whole name thus arrives as one value.
         return Out(c.GetStatesByCountryWithResponse(ctx, {.Country = "Trinidad & Tobago"}, {AuthEditor()}));
       },
       "GET", "/gw/mobile_profiles/states_by_country?country=Trinidad+%26+Tobago", ""},
      {"account transfer",
       [](const C& c, const Ctx& ctx) {
         // Takes the same single field as the account check above, but as a POST with a JSON body,
         // so a swap of the two operations shows in method, path and body.
         return Out(c.TransferReadyMadePlatformAccountWithResponse(ctx, {.Platform = "tiktok"}, {AuthEditor()}));
       },
       "POST", "/gw/mobile_profiles/transfer_ready_made_account", R"({"platform":"tiktok"})"},
  };
}

// Phone management: the methods its names do not tell, and bodies.
std::vector<Case> ManagementCases() {
  // Serves both as the body handed to the client and as the body expected on the wire. It is 15
  // bytes long (7 + 1 + 7), the number in that row's Content-Length.
  const std::string caller = "ids=p-1&ids=p-2";
  return {
      {"a creation without data: null, the folder between",
       [](const C& c, const Ctx& ctx) {
         // Only Data appears without having been set, as null; the other unset fields are left
         // out. FolderId sorts between data and mobile_type, which is the order the row checks.
         return Out(c.CreateMobileProfilesWithResponse(ctx, {.FolderId = "f", .MobileType = "x"}, {AuthEditor()}));
       },
       "POST", Phones("create"), R"({"data":null,"folder_id":"f","mobile_type":"x"})"},
      {"an update of p-1 alone: a PUT, tags null",
       [](const C& c, const Ctx& ctx) {
         // An update that names only the id still sends "tags":null, while the other unset fields
         // do not appear. Whoever changes the request type must keep that difference, since the
         // body is compared as a whole.
         return Out(c.UpdateMobileProfileWithResponse(ctx, {.Id = "p-1"}, {AuthEditor()}));
       },
       "PUT", Phones("update"), R"({"id":"p-1","tags":null})"},
      {"a deletion of two: a DELETE with the JSON body",
       [](const C& c, const Ctx& ctx) {
         // A DELETE that carries a body: the ids travel as JSON, not in the query, so the request
         // must keep its body for this method.
         return Out(c.DeleteMobileProfilesWithResponse(ctx, {.Ids = {"p-1", "p-2"}}, {AuthEditor()}));
       },
       "DELETE", Phones("delete"), R"({"ids":["p-1","p-2"]})"},
      {"a deletion of a list never set",
       [](const C& c, const Ctx& ctx) { return Out(c.DeleteMobileProfilesWithResponse(ctx, {}, {AuthEditor()})); },
       "DELETE", Phones("delete"), R"({"ids":null})"},
      {"a deletion with the caller's body",
       [caller](const C& c, const Ctx& ctx) {
         // The form text goes out unchanged and its type replaces the JSON type. The operation's
         // method stays DELETE whichever of its two forms is called.
         return Out(c.DeleteMobileProfilesWithBodyWithResponse(ctx, "application/x-www-form-urlencoded", caller,
                                                               {AuthEditor()}));
       },
       "DELETE", Phones("delete"), caller,
       "Content-Type: application/x-www-form-urlencoded\r\nTenantID: qvx\r\nAuthorization: Bearer t0k\r\n"
       "Content-Length: 15\r\n"},
      {"network",
       [](const C& c, const Ctx& ctx) {
         // The other network fields stay unset and are therefore left out; only id and net_type
         // are expected.
         return Out(c.UpdateMobileNetworkWithResponse(ctx, {.Id = "p-1", .NetType = "mobile"}, {AuthEditor()}));
       },
       "POST", Phones("network/update"), R"({"id":"p-1","net_type":"mobile"})"},
      {"proxy check",
       [](const C& c, const Ctx& ctx) {
         // Unset proxy fields are left out, and the port is a JSON number. The proxy address is
         // only data in the request: the fake cloud answers the call.
         return Out(
             c.CheckProxyWithResponse(ctx, {.DetectType = "ip", .Port = 1080, .Server = "127.0.0.1"}, {AuthEditor()}));
       },
       "POST", "/gw/mobile_profiles/proxy/check", R"({"detect_type":"ip","port":1080,"server":"127.0.0.1"})"},
      {"brands of Android 12: a POST",
       [](const C& c, const Ctx& ctx) {
         // A lookup that is a POST, with the version as a JSON number in the body and not as a
         // query parameter.
         return Out(c.GetBrandListWithResponse(ctx, {.AndroidVersion = 12}, {AuthEditor()}));
       },
       "POST", Phones("brand/list"), R"({"android_version":12})"},
      {"configuration: the one GET",
       [](const C& c, const Ctx& ctx) { return Out(c.GetMobileConfigWithResponse(ctx, {AuthEditor()})); }, "GET",
       Phones("config"), ""},
      {"ADB info: a POST",
       [](const C& c, const Ctx& ctx) {
         // Reads through a POST like the statuses call, with the ids in the body.
         return Out(c.GetMobileProfilesADBInfoWithResponse(ctx, {.Ids = {"p-1"}}, {AuthEditor()}));
       },
       "POST", Phones("adb/info"), R"({"ids":["p-1"]})"},
      {"ADB off for p-1",
       [](const C& c, const Ctx& ctx) {
         // The false must be written out: if a set false were dropped as a zero value, the request
         // to switch ADB off would no longer say what to switch it to.
         return Out(c.SetMobileProfilesADBWithResponse(ctx, {.Enabled = false, .Ids = {"p-1"}}, {AuthEditor()}));
       },
       "POST", Phones("adb/set"), R"({"enabled":false,"ids":["p-1"]})"},
  };
}

// Bulk export and import, tags, favourites and applications.
constexpr std::string_view kForm = "multipart/form-data; boundary=XyZ";
using std::string_view_literals::operator""sv;
// The sv suffix takes the length from the literal. The body holds a zero byte, at which a view
// built from a plain char pointer would end, and a 0xff byte, which never occurs in UTF-8 text, so
// the cases also show that the client treats the body as bytes. The XyZ delimiters must match the
// boundary in kForm.
constexpr std::string_view kFormBody =
    "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.xlsx\"\r\n\r\nPK\x03\x04\0\xff\r\n--XyZ--\r\n"sv;

// The framing of a chunked body goes first, Content-Length last.
std::string FormFields(std::string_view before, std::string_view after) {
  // Both arguments have to bring their own \r\n, since the format adds one only after the type. A
  // sized body passes "" and "Content-Length: N\r\n"; a chunked one passes "Transfer-Encoding:
  // chunked\r\n" and "".
  return Sprintf("%sContent-Type: %s\r\n%s%s", before, kForm, structs::testing::kEditorFields, after);
}

// Captures by value for the same reason as List: the rows run after this function has returned.
Call<C> Installable(GetInstallableAppsParams p) {
  return [p](const C& c, const Ctx& ctx) { return Out(c.GetInstallableAppsWithResponse(ctx, p, {AuthEditor()})); };
}

// The catalogue's counterpart of Installable. All its parameters are optional, so an empty p gives
// a target without a question mark.
Call<C> Applications(GetApplicationsParams p) {
  return [p](const C& c, const Ctx& ctx) { return Out(c.GetApplicationsWithResponse(ctx, p, {AuthEditor()})); };
}

std::vector<Case> BulkCases() {
  // Built from the view, whose length is known, so the copy keeps the zero byte and everything
  // after it.
  const std::string form(kFormBody);
  // Both favourite operations must produce exactly this body, so it is written once; only their
  // paths differ.
  const std::string favorite = R"({"is_favorite":false,"profile_ids":["p-1","p-2"]})";
  // IsFavorite is false on purpose: switching a mark off works only if the false is sent.
  const req::SetMobileFavoritesRequest unmark{.IsFavorite = false, .ProfileIds = {"p-1", "p-2"}};
  // Three states of a field are kept apart here: unset and optional is left out (install without
  // groups), unset but required is sent as null or as an empty value (tags, profile_id=), and
  // present but empty is sent as []. Numbers pass unchecked: page -1 and page_size 0 reach the
  // wire unchanged. A literal + becomes %2B, because a bare + would be read as a space.
  return {
      {"validation from bytes: Content-Length",
       [form](const C& c, const Ctx& ctx) {
         // A string has a known size, so the request announces it; the expected number comes from
         // form.size() and follows any change to kFormBody.
         return Out(c.ValidateMobileProfilesImportWithBodyWithResponse(ctx, kForm, form, {AuthEditor()}));
       },
       "POST", Phones("import/validate"), form, FormFields("", Sprintf("Content-Length: %d\r\n", form.size()))},
      {"validation from a source of unknown size: chunked",
       [form](const C& c, const Ctx& ctx) {
         // Built inside the call, so each run starts with a source nobody has read yet. It views
         // kFormBody, which has static storage and therefore outlives the send.
         common::http::BodySource src = common::http::BodyFromView(kFormBody);
         // Dropping the size is what this row is about: with it, the body would be framed by
         // Content-Length as in the row above. Without it the length cannot be announced up front,
         // so chunked framing is expected.
         src.size.reset();
         // The source is handed over, not shared, and src is not used again after the move.
         return Out(c.ValidateMobileProfilesImportWithBodyWithResponse(ctx, kForm, std::move(src), {AuthEditor()}));
       },
       "POST", Phones("import/validate"), form, FormFields("Transfer-Encoding: chunked\r\n", "")},
      {"confirmation",
       [](const C& c, const Ctx& ctx) {
         // Sends only the id that a validation reply carries as validation_id; the BulkReplies
         // test decodes such a reply.
         return Out(c.ConfirmMobileProfilesImportWithResponse(ctx, {.ValidationId = "v-1"}, {AuthEditor()}));
       },
       "POST", Phones("import/confirm"), R"({"validation_id":"v-1"})"},
      {"migration: a POST without body or Content-Type",
       [](const C& c, const Ctx& ctx) { return Out(c.MigrateProfileNamesWithResponse(ctx, {AuthEditor()})); }, "POST",
       Phones("migrate_profile_names"), "", EmptyPostFields()},
      {"tags of p-1 never set: null",
       [](const C& c, const Ctx& ctx) {
         // Tags was never set and is sent as null, not left out, just as the ids of a stop are.
         return Out(c.TagAssignWithResponse(ctx, {.ProfileId = "p-1"}, {AuthEditor()}));
       },
       "POST", "/gw/mobile_profiles/tag/assign", R"({"profile_id":"p-1","tags":null})"},
      {"tag removal",
       [](const C& c, const Ctx& ctx) {
         // The same two fields as the assignment; here the tag list is set and goes out as an
         // array.
         return Out(c.TagUnassignWithResponse(ctx, {.ProfileId = "p-1", .Tags = {"t-1"}}, {AuthEditor()}));
       },
       "POST", "/gw/mobile_profiles/tag/unassign", R"({"profile_id":"p-1","tags":["t-1"]})"},
      {"personal favourite off",
       [unmark](const C& c, const Ctx& ctx) {
         // The shared request object is copied into each of the two favourite calls.
         return Out(c.SetMobilePersonalFavoriteWithResponse(ctx, unmark, {AuthEditor()}));
       },
       "POST", "/gw/mobile_profiles/favorite/personal", favorite},
      {"workspace favourite off: the same body",
       [unmark](const C& c, const Ctx& ctx) {
         // Same request type and same bytes as the personal mark, so only the path can show that
         // the two operations were mixed up.
         return Out(c.SetMobileWorkspaceFavoriteWithResponse(ctx, unmark, {AuthEditor()}));
       },
       "POST", "/gw/mobile_profiles/favorite/workspace", favorite},
      {"install without groups",
       [](const C& c, const Ctx& ctx) {
         // InstallGroupIds is optional: never set, it leaves no key in the body, unlike the
         // required lists above, which become null.
         return Out(c.InstallApplicationsWithResponse(ctx, {.Id = "a-1", .VersionId = "v-2"}, {AuthEditor()}));
       },
       "POST", "/gw/mobile_profiles/app/install", R"({"id":"a-1","version_id":"v-2"})"},
      {"install with an empty group list between",
       [](const C& c, const Ctx& ctx) {
         // List::Empty() is a list that is present with no elements, so the key is sent with [].
         // Together with the row above this pins the difference between "not given" and "given as
         // none".
         return Out(c.InstallApplicationsWithResponse(
             ctx, {.Id = "a-1", .InstallGroupIds = json::List<std::string>::Empty(), .VersionId = "v-2"},
             {AuthEditor()}));
       },
       "POST", "/gw/mobile_profiles/app/install", R"({"id":"a-1","install_group_ids":[],"version_id":"v-2"})"},
      {"installable of p1", Installable({.ProfileId = "p1"}), "GET",
       "/gw/mobile_profiles/app/installable/list?profile_id=p1", ""},
      {"installable of no phone: profile_id=", Installable({}), "GET",
       "/gw/mobile_profiles/app/installable/list?profile_id=", ""},
      {"installable, all five in name order, a negative page unchanged",
       Installable({.ProfileId = "p1", .Page = -1, .PageSize = 0, .Name = "a&b=c+", .GetUploadApp = false}), "GET",
       "/gw/mobile_profiles/app/installable/list?get_upload_app=false&name=a%26b%3Dc%2B&page=-1&page_size=0"
       "&profile_id=p1",
       ""},
      {"catalogue, nothing set: no ?", Applications({}), "GET", "/gw/mobile_profiles/app/list", ""},
      {"catalogue, all four", Applications({.Page = 1, .PageSize = 20, .Key = "my app", .GetUploadApp = true}), "GET",
       "/gw/mobile_profiles/app/list?get_upload_app=true&key=my+app&page=1&page_size=20", ""},
      {"a key holding & = + is one value", Applications({.Key = "a&b=c+"}), "GET",
       "/gw/mobile_profiles/app/list?key=a%26b%3Dc%2B", ""},
  };
}

// The two files: no reply slot, so nothing is filled.
std::vector<Case> FileCases() {
  // These rows stand apart from the other tables because WireForms runs them with a different last
  // argument. Their requests follow the same rules: an unset list is null, and the GET sends no
  // body.
  return {
      {"export",
       [](const C& c, const Ctx& ctx) {
         // The request side is ordinary JSON; only the reply is a file.
         return Out(c.ExportMobileProfilesWithResponse(ctx, {.ProfileIds = {"p-1"}}, {AuthEditor()}));
       },
       "POST", Phones("export"), R"({"profile_ids":["p-1"]})"},
      {"export of a list never set",
       [](const C& c, const Ctx& ctx) { return Out(c.ExportMobileProfilesWithResponse(ctx, {}, {AuthEditor()})); },
       "POST", Phones("export"), R"({"profile_ids":null})"},
      {"template: a GET without body, Content-Type or Accept",
       [](const C& c, const Ctx& ctx) { return Out(c.ImportMobileProfilesTemplateWithResponse(ctx, {AuthEditor()})); },
       "GET", Phones("import/template"), ""},
  };
}

TEST_F(PhoneClientTest, WireForms) {
  // The tables are joined into one list, so one run over one client covers them and a failing row
  // is told by its name.
  std::vector<Case> cases = ListCases();
  // A table that is missing from this list is built nowhere else and would never run.
  for (auto more : {LifecycleCases(), GroupCases(), ManagementCases(), BulkCases()}) {
    cases.insert(cases.end(), more.begin(), more.end());
  }
  // Each call goes through the client, and what the fake cloud received is compared with the row.
  structs::testing::RunWireCases<C>(cloud, *client, cases);
  // The false goes with operations whose reply record has no JSONDefault member, so there is no
  // decoded record to expect. BulkReplies asserts that absence at compile time.
  structs::testing::RunWireCases<C>(cloud, *client, FileCases(), false);
}

// The calls each operation is driven by in the reply tests.
struct Driven {
  // Labels the operation in failure messages and is the key by which ReplyTable finds its row, so
  // it must be unique within a list.
  std::string name;
  // The handle through which a test scripts the answer; it must belong to the same operation as
  // call, or the scripted answer would go to another path.
  testing::Route route;
  // Calls the operation with empty parameters and no editor, since the reply tests look only at
  // what comes back.
  Call<C> call;
  // Left empty, it says that the operation accepts an envelope without data, and
  // EveryReplyIsDecodedAtAnyStatus then expects the complaint about a bare {} to name status
  // instead of data.
  std::string data{};  // what a complete reply carries as data, where required
};

// Pairs each operation with its route and a call. The ten JSON operations of the bulk group are
// not here but in BulkOperations, so a lookup by name in this list alone does not find them.
std::vector<Driven> AllOperations(const testing::PhoneRoutes& r) {
  // Used by ReceiveCallback, not by GetOrCreateGroup: the callback's reply decodes into the group
  // record and needs the object, while the group query's reply takes its data as base64 text.
  const std::string group = R"({"id":"g","name":"G"})";
  // Shared by the account check and the transfer. Both keys matter: DecodedReplies shows that a
  // transfer reply without count is refused.
  const std::string account = R"({"available":true,"count":1})";
  // Six rows give data: the proxy check, the account check, count and transfer, the limits and the
  // callback. For the proxy check "{}" is enough, because the data key is required but none of the
  // fields within it.
  return {
      {"CheckProxy", r.CheckProxy, [](const C& c, const Ctx& ctx) { return Out(c.CheckProxyWithResponse(ctx, {})); },
       "{}"},
      {"CheckReadyMadePlatformAccount", r.CheckReadyMadePlatformAccount,
       [](const C& c, const Ctx& ctx) { return Out(c.CheckReadyMadePlatformAccountWithResponse(ctx, {})); }, account},
      {"CountReadyMadeAccounts", r.CountReadyMadeAccounts,
       [](const C& c, const Ctx& ctx) { return Out(c.CountReadyMadeAccountsWithResponse(ctx)); },
       R"({"instagram":1,"reddit":2,"tiktok":3,"youtube":4})"},
      {"CreateMobileProfiles", r.CreateMobileProfiles,
       [](const C& c, const Ctx& ctx) { return Out(c.CreateMobileProfilesWithResponse(ctx, {})); }},
      {"DeleteMobileProfiles", r.DeleteMobileProfiles,
       [](const C& c, const Ctx& ctx) { return Out(c.DeleteMobileProfilesWithResponse(ctx, {})); }},
      {"GetBrandList", r.GetBrandList,
       [](const C& c, const Ctx& ctx) { return Out(c.GetBrandListWithResponse(ctx, {})); }},
      {"GetCitiesByState", r.GetCitiesByState,
       [](const C& c, const Ctx& ctx) { return Out(c.GetCitiesByStateWithResponse(ctx, {})); }},
      {"GetLimits", r.GetLimits, [](const C& c, const Ctx& ctx) { return Out(c.GetLimitsWithResponse(ctx)); },
       std::string(kLimit)},
      {"GetMobileConfig", r.GetMobileConfig,
       [](const C& c, const Ctx& ctx) { return Out(c.GetMobileConfigWithResponse(ctx)); }},
      {"GetMobileProfileStatuses", r.GetMobileProfileStatuses,
       [](const C& c, const Ctx& ctx) { return Out(c.GetMobileProfileStatusesWithResponse(ctx, {})); }},
      {"GetMobileProfiles", r.GetMobileProfiles,
       [](const C& c, const Ctx& ctx) { return Out(c.GetMobileProfilesWithResponse(ctx, {})); }},
      {"GetMobileProfilesADBInfo", r.GetMobileProfilesADBInfo,
       [](const C& c, const Ctx& ctx) { return Out(c.GetMobileProfilesADBInfoWithResponse(ctx, {})); }},
      {"GetOrCreateGroup", r.GetOrCreateGroup,
       [](const C& c, const Ctx& ctx) { return Out(c.GetOrCreateGroupWithResponse(ctx)); }},
      {"GetStatesByCountry", r.GetStatesByCountry,
       [](const C& c, const Ctx& ctx) { return Out(c.GetStatesByCountryWithResponse(ctx, {})); }},
      {"HeartbeatMobileProfiles", r.HeartbeatMobileProfiles,
       [](const C& c, const Ctx& ctx) { return Out(c.HeartbeatMobileProfilesWithResponse(ctx, {})); }},
      {"ReceiveCallback", r.ReceiveCallback,
       [](const C& c, const Ctx& ctx) { return Out(c.ReceiveCallbackWithResponse(ctx, {})); }, group},
      {"SetMobileProfilesADB", r.SetMobileProfilesADB,
       [](const C& c, const Ctx& ctx) { return Out(c.SetMobileProfilesADBWithResponse(ctx, {})); }},
      {"StartMobileProfiles", r.StartMobileProfiles,
       [](const C& c, const Ctx& ctx) { return Out(c.StartMobileProfilesWithResponse(ctx, {})); }},
      {"StopMobileProfiles", r.StopMobileProfiles,
       [](const C& c, const Ctx& ctx) { return Out(c.StopMobileProfilesWithResponse(ctx, {})); }},
      {"SyncMobileProfileCountries", r.SyncMobileProfileCountries,
       [](const C& c, const Ctx& ctx) { return Out(c.SyncMobileProfileCountriesWithResponse(ctx)); }},
      {"TransferReadyMadePlatformAccount", r.TransferReadyMadePlatformAccount,
       [](const C& c, const Ctx& ctx) { return Out(c.TransferReadyMadePlatformAccountWithResponse(ctx, {})); },
       account},
      {"UpdateMobileNetwork", r.UpdateMobileNetwork,
       [](const C& c, const Ctx& ctx) { return Out(c.UpdateMobileNetworkWithResponse(ctx, {})); }},
      {"UpdateMobileProfile", r.UpdateMobileProfile,
       [](const C& c, const Ctx& ctx) { return Out(c.UpdateMobileProfileWithResponse(ctx, {})); }},
  };
}

// The JSON operations of bulk import, tags, favourites and applications.
std::vector<Driven> BulkOperations(const testing::PhoneRoutes& r) {
  // Only the two application lists require data, and an empty object satisfies them. The other
  // rows leave it out.
  return {
      {"ConfirmMobileProfilesImport", r.ConfirmMobileProfilesImport,
       [](const C& c, const Ctx& ctx) { return Out(c.ConfirmMobileProfilesImportWithResponse(ctx, {})); }},
      {"GetApplications", r.GetApplications,
       [](const C& c, const Ctx& ctx) { return Out(c.GetApplicationsWithResponse(ctx, {})); }, "{}"},
      {"GetInstallableApps", r.GetInstallableApps,
       [](const C& c, const Ctx& ctx) { return Out(c.GetInstallableAppsWithResponse(ctx, {})); }, "{}"},
      {"InstallApplications", r.InstallApplications,
       [](const C& c, const Ctx& ctx) { return Out(c.InstallApplicationsWithResponse(ctx, {})); }},
      {"MigrateProfileNames", r.MigrateProfileNames,
       [](const C& c, const Ctx& ctx) { return Out(c.MigrateProfileNamesWithResponse(ctx)); }},
      {"SetMobilePersonalFavorite", r.SetMobilePersonalFavorite,
       [](const C& c, const Ctx& ctx) { return Out(c.SetMobilePersonalFavoriteWithResponse(ctx, {})); }},
      {"SetMobileWorkspaceFavorite", r.SetMobileWorkspaceFavorite,
       [](const C& c, const Ctx& ctx) { return Out(c.SetMobileWorkspaceFavoriteWithResponse(ctx, {})); }},
      {"TagAssign", r.TagAssign, [](const C& c, const Ctx& ctx) { return Out(c.TagAssignWithResponse(ctx, {})); }},
      {"TagUnassign", r.TagUnassign,
       [](const C& c, const Ctx& ctx) { return Out(c.TagUnassignWithResponse(ctx, {})); }},
      {"ValidateMobileProfilesImport", r.ValidateMobileProfilesImport,
       [](const C& c, const Ctx& ctx) {
         // This operation takes a multipart body, so the call has to supply one even though the
         // test is about the reply. The string is built from the view and keeps the zero byte.
         return Out(c.ValidateMobileProfilesImportWithBodyWithResponse(ctx, kForm, std::string(kFormBody)));
       }},
  };
}

// Any JSON reply is decoded whatever its status, nothing else is; replies
// whose data is required fail on it before status.
TEST_F(PhoneClientTest, EveryReplyIsDecodedAtAnyStatus) {
  std::vector<structs::testing::DefaultReplyOp<C>> ops;
  // A copy of the table, since the bulk rows are appended to it before the run.
  auto all = AllOperations(*routes);
  for (auto& d : BulkOperations(*routes)) all.push_back(d);
  for (auto& d : all) {
    // Names the key that a reply of {} is expected to miss. Both keys are absent there, but data
    // is checked first, so an operation that requires it reports data and the others report
    // status.
    const char* missing = d.data.empty() ? "key 'status' is required" : "key 'data' is required";
    ops.push_back({d.name, d.route, d.call, d.data, missing});
  }
  // 23 rows from AllOperations plus 10 from BulkOperations. The assertion stops the test if a row
  // is lost or added without this number being changed, so a shortened table cannot pass
  // unnoticed.
  ASSERT_EQ(ops.size(), 33u);
  structs::testing::RunDefaultReplies<C>(*client, ops);
}

// One scripted answer per row, each on the one connection the client keeps.
TEST_F(PhoneClientTest, ReplyTable) {
  using structs::testing::ReplyScenario;
  // Must stay alive and unchanged for the whole test, because op hands out references into it.
  const auto ops = AllOperations(*routes);
  // Looks a row up by its exact name and does not handle a miss, so each op below has to be
  // spelled as in AllOperations; names from BulkOperations are not in this list.
  auto op = [&](std::string_view name) -> const Driven& {
    return *std::find_if(ops.begin(), ops.end(), [&](const Driven& d) { return d.name == name; });
  };
  // The body is a complete envelope, so the spelling of the type is the only thing that can keep
  // it from being decoded.
  testing::Answer mixedCase = Json(200, EnvelopeJson(200));
  // Replaces the headers instead of adding one, which leaves this as the only Content-Type. Its
  // row expects no record and no error, so the type is matched with regard to case.
  mixedCase.headers = {{"Content-Type", "application/JSON"}};
  // The brackets balance, so the text is well-formed JSON and only a limit on nesting can refuse
  // it. The expected outcome is an ordinary error, not an exhausted stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // A refusal without data. Sent as JSON it decodes for DeleteMobileProfiles, fails for
  // CheckProxy, which requires data, and stays raw when the same text comes as text/plain.
  const std::string badRequest = EnvelopeJson(400, "BAD_REQUEST", "bad ids");
  // After the operation come the scenario's name, the answer, whether JSONDefault is filled, and
  // the error text. False with an empty error means that the call succeeds and keeps only the raw
  // body. The "offset 8" in two errors fits an envelope that opens with {"data": because those are
  // eight characters and the value starts right after them.
  const struct {
    std::string op;
    ReplyScenario s;
  } rows[] = {
      {"GetLimits", {"a 500 JSON reply is decoded", Json(500, EnvelopeJson(500, "E", "down", kLimit)), true, ""}},
      {"StartMobileProfiles", {"text/plain is kept raw", testing::Text(200, EnvelopeJson(200)), false, ""}},
      {"StartMobileProfiles", {"application/JSON is kept raw", mixedCase, false, ""}},
      {"StopMobileProfiles", {"an empty JSON body", Json(200, ""), false, "unexpected end of JSON input"}},
      {"StartMobileProfiles", {"{} fails on status", Json(200, "{}"), false, "key 'status' is required"}},
      {"GetLimits", {"{} fails on data", Json(200, "{}"), false, "key 'data' is required"}},
      {"StopMobileProfiles",
       {"a 401 with status only", Json(401, EnvelopeJson(401, "UNAUTHORIZED", "token expired")), true, ""}},
      {"HeartbeatMobileProfiles",
       {"an object as the heartbeat's data", Json(200, EnvelopeJson(200, "", "", "{}")), false,
        "parse error: expected string near offset 8 of '{'"}},
      {"GetMobileProfiles", {"null is an empty record", Json(200, "null"), true, ""}},
      {"GetMobileProfileStatuses", {"a body nested 100 000 deep", Json(200, deep), false, "exceeded max depth"}},
      {"CheckProxy", {"a 400 with status only lacks data", Json(400, badRequest), false, "key 'data' is required"}},
      {"DeleteMobileProfiles", {"a 400 with status only", Json(400, badRequest), true, ""}},
      {"CheckProxy", {"{} fails on data", Json(200, "{}"), false, "key 'data' is required"}},
      {"GetBrandList", {"{} fails on status", Json(200, "{}"), false, "key 'status' is required"}},
      {"CheckProxy", {"text at 400 is kept raw", testing::Text(400, badRequest), false, ""}},
      {"GetMobileConfig", {"text at 500 is kept raw", testing::Text(500, "upstream down"), false, ""}},
      {"UpdateMobileNetwork",
       {"an object as the envelope's data", Json(200, EnvelopeJson(200, "", "", R"({"net_type":"wifi"})")), false,
        "parse error: expected string near offset 8 of '{'"}},
  };
  for (const auto& row : rows) {
    // Refers into ops, so nothing is copied per row.
    const Driven& d = op(row.op);
    // The runner takes a range of scenarios; {&row.s, 1} passes this single one without copying
    // it.
    structs::testing::RunReplyScenarios<C>(*client, d.name, d.route, d.call, {&row.s, 1});
    // Checked after each row and not once at the end, so the failure names the reply that cost the
    // connection. A reply that was refused while decoding must leave the connection usable as
    // well; a new one would raise the count to 2.
    EXPECT_EQ(cloud.Connections(), 1u) << row.s.name << ": the connection is kept";
  }
}

// The decoded records hold what the service sent.
TEST_F(PhoneClientTest, DecodedReplies) {
  // Two types share this name. The unqualified one is the client's reply record with status, raw
  // body and JSONDefault; the one in responses_PHONE is the decoded JSON that JSONDefault points
  // to.
  static_assert(!std::is_same_v<StartMobileProfilesResponse, responses_PHONE::StartMobileProfilesResponse>);
  // The names do not match the types here: the group query decodes into the plain envelope, while
  // the callback below decodes into the type named after the group query.
  static_assert(std::is_same_v<decltype(GetOrCreateGroupResponse::JSONDefault)::element_type, structs::QVXResponse>);
  static_assert(std::is_same_v<decltype(ReceiveCallbackResponse::JSONDefault)::element_type,
                               responses_PHONE::GetOrCreateGroupResponse>);

  // A 401 with a JSON envelope is not an error of the call: the result holds a record, and the
  // caller has to look at the status.
  routes->StopMobileProfiles.Reply(Json(401, EnvelopeJson(401, "UNAUTHORIZED", "token expired")));
  auto stop = client->StopMobileProfilesWithResponse(Background(), {.Ids = {"p-1"}});
  // The streamed text is evaluated only when the assertion fails, and it tells a failed call from
  // one that came back without a record.
  ASSERT_TRUE(stop && stop->JSONDefault) << (stop ? "no record" : stop.error().Text());
  EXPECT_EQ(stop->StatusCode(), 401);
  EXPECT_EQ(stop->Status(), "401 Unauthorized");
  EXPECT_EQ(stop->JSONDefault->Status.ErrorCode, "UNAUTHORIZED");
  // The code inside the envelope is a separate value from the HTTP status checked above; they
  // agree here because the scripted answer sets both to 401.
  EXPECT_EQ(stop->JSONDefault->Status.HttpCode, 401);
  // The envelope carried no data, so the optional part stays unset instead of becoming an empty
  // record.
  EXPECT_FALSE(stop->JSONDefault->Data);

  // No answer is scripted for the heartbeat, so this reads the fake cloud's default one.
  auto beat = client->HeartbeatMobileProfilesWithResponse(Background(), {.Ids = {"p-1"}});
  ASSERT_TRUE(beat && beat->JSONDefault);
  EXPECT_EQ(beat->JSONDefault->Status.HttpCode, 200);
  // Here data is bytes held by value, so its absence shows as empty and not as an unset pointer.
  EXPECT_TRUE(beat->JSONDefault->Data.empty());

  // One phone of one started. The adjacent raw strings join into a single JSON object before
  // Sprintf-free insertion as the envelope's data.
  routes->StartMobileProfiles.Reply(
      Json(200, EnvelopeJson(200, "", "",
                             R"({"success_amount":1,"success_details":[{"id":"p-1","url":"wss://127.0.0.1:1/p-1"}],)"
                             R"("total_amount":1})")));
  auto start = client->StartMobileProfilesWithResponse(Background(), {.Ids = {"p-1"}});
  // Each level is tested before the next is read: the call, the decoded record, then its optional
  // data.
  ASSERT_TRUE(start && start->JSONDefault && start->JSONDefault->Data);
  EXPECT_TRUE(start->JSONDefault->Data->Started());
  // SuccessDetails is optional too and is dereferenced before indexing.
  EXPECT_EQ((*start->JSONDefault->Data->SuccessDetails)[0].Url, "wss://127.0.0.1:1/p-1");

  // A body of null counts as a record with nothing filled in, so the required status is not
  // missed; a body of {} does fail on it, as ReplyTable shows.
  routes->GetMobileProfiles.Reply(Json(200, "null"));
  auto none = client->GetMobileProfilesWithResponse(Background(), {});
  ASSERT_TRUE(none && none->JSONDefault);
  EXPECT_FALSE(none->JSONDefault->Data);
  // Nothing was read, so the status fields keep their empty defaults even though the HTTP status
  // was 200.
  EXPECT_EQ(none->JSONDefault->Status.ErrorCode, "");

  // The fake cloud's default answers carry the data their records require.
  auto limit = client->GetLimitsWithResponse(Background());
  ASSERT_TRUE(limit && limit->JSONDefault);
  // The value comes from the fake cloud's own answer, not from kLimit, whose limit is 2.
  EXPECT_EQ(limit->JSONDefault->Data.MetricLimit, 10);
  auto group = client->ReceiveCallbackWithResponse(Background(), {.Id = "x", .Type = 1});
  ASSERT_TRUE(group && group->JSONDefault);
  // Data is required in this record and held by value, so its fields are read without a test for
  // presence.
  EXPECT_EQ(group->JSONDefault->Data.Id, testing::kPhoneGroupId);

  // The group query's envelope holds its data as base64 text only.
  routes->GetOrCreateGroup.Reply(Json(200, EnvelopeJson(200, "", "", R"("eyJpZCI6ImcifQ==")")));
  auto raw = client->GetOrCreateGroupWithResponse(Background());
  ASSERT_TRUE(raw && raw->JSONDefault);
  // The quoted base64 is decoded while the reply is read, so View() gives the inner JSON text and
  // not the encoded form. That text is not parsed any further.
  EXPECT_EQ(raw->JSONDefault->Data.View(), R"({"id":"g"})");
  // The same operation with its data as a plain object. The envelope expects a string there, so
  // the reply is refused as a whole, although the callback's record accepts this very object.
  routes->GetOrCreateGroup.Reply(Json(200, EnvelopeJson(200, "", "", R"({"id":"g","name":"G"})")));
  auto object = client->GetOrCreateGroupWithResponse(Background());
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error().Text(), "parse error: expected string near offset 8 of '{'");

  static_assert(!std::is_same_v<CheckProxyResponse, responses_PHONE::CheckProxyResponse>);
  // The network update has no record of its own: its data is kept as bytes in the plain envelope,
  // which is why an object there is an error in ReplyTable.
  static_assert(std::is_same_v<decltype(UpdateMobileNetworkResponse::JSONDefault)::element_type, structs::QVXResponse>);
  // As with the 401 above, a refused deletion arrives as a decoded record with its status and
  // without data.
  routes->DeleteMobileProfiles.Reply(Json(400, EnvelopeJson(400, "BAD_REQUEST", "bad ids")));
  auto deleted = client->DeleteMobileProfilesWithResponse(Background(), {.Ids = {"p-1"}});
  ASSERT_TRUE(deleted && deleted->JSONDefault) << (deleted ? "no record" : deleted.error().Text());
  EXPECT_EQ(deleted->StatusCode(), 400);
  EXPECT_EQ(deleted->JSONDefault->Status.HttpCode, 400);
  EXPECT_EQ(deleted->JSONDefault->Status.ErrorCode, "BAD_REQUEST");
  EXPECT_FALSE(deleted->JSONDefault->Data);
  // Uses the default answer of the fake cloud, which carries the data that this record requires.
  auto proxy = client->CheckProxyWithResponse(Background(), {.DetectType = "ip"});
  ASSERT_TRUE(proxy && proxy->JSONDefault);
  EXPECT_EQ(proxy->JSONDefault->Data.OutboundIp, "127.0.0.1");
  EXPECT_EQ(proxy->JSONDefault->Data.DetectStatus, true);
  // The data of this reply is an array directly, not an object with a list in it.
  routes->GetBrandList.Reply(
      Json(200, EnvelopeJson(200, "", "", R"([{"surface_brand_name":"Pixel","surface_model_name":"8"}])")));
  auto brands = client->GetBrandListWithResponse(Background(), {.AndroidVersion = 14});
  ASSERT_TRUE(brands && brands->JSONDefault && brands->JSONDefault->Data);
  // Asserted, not just expected, because the next line reads element 0.
  ASSERT_EQ(brands->JSONDefault->Data->size(), 1u);
  EXPECT_EQ((*brands->JSONDefault->Data)[0].SurfaceModelName, "8");

  // The envelope is complete here and the gap is one level down: the account data lacks count. A
  // missing required key inside data fails the whole reply just like a missing data key.
  routes->TransferReadyMadePlatformAccount.Reply(Json(200, EnvelopeJson(200, "", "", R"({"available":true})")));
  auto transfer = client->TransferReadyMadePlatformAccountWithResponse(Background(), {.Platform = "tiktok"});
  ASSERT_FALSE(transfer);
  EXPECT_EQ(transfer.error().Text(), "key 'count' is required");
}

// True when r.JSONDefault is a valid expression for the type. Nothing is evaluated, so a record
// without the member gives false instead of a compile error, which lets the test assert that a
// reply has no decoded slot.
template <class R>
constexpr bool kHasJSONDefault = requires(R r) {
  r.JSONDefault;
};

// The files are kept as bytes at every status; the JSON replies of bulk
// import, tags and applications.
TEST_F(PhoneClientTest, BulkReplies) {
  // The file replies have no slot at all, so code that tries to read a decoded record from them
  // does not compile. The migration below, which answers in JSON, is the counter-check that the
  // trait can be true.
  static_assert(!kHasJSONDefault<ExportMobileProfilesResponse>);
  static_assert(!kHasJSONDefault<ImportMobileProfilesTemplateResponse>);
  static_assert(kHasJSONDefault<MigrateProfileNamesResponse>);
  static_assert(
      !std::is_same_v<ValidateMobileProfilesImportResponse, responses_PHONE::ValidateMobileProfilesImportResponse>);
  // A confirmed import answers with the same type as a creation, not with one of its own.
  static_assert(std::is_same_v<decltype(ConfirmMobileProfilesImportResponse::JSONDefault)::element_type,
                               responses_PHONE::CreateMobileProfilesResponse>);
  static_assert(std::is_same_v<decltype(TagUnassignResponse::JSONDefault)::element_type, structs::QVXResponse>);

  // The default answer of the fake cloud is the spreadsheet itself.
  auto sheet = client->ExportMobileProfilesWithResponse(Background(), {.ProfileIds = {"p-1"}});
  ASSERT_TRUE(sheet) << sheet.error().Text();
  EXPECT_EQ(sheet->StatusCode(), 200);
  // Compared as a whole, so bytes lost or converted on the way would show.
  EXPECT_EQ(sheet->Body, testing::kPhoneSpreadsheet);
  // The header is looked up as an optional value, and this assertion has to come before the line
  // that dereferences it.
  ASSERT_TRUE(sheet->HTTPResponse && sheet->HTTPResponse->Header("Content-Type"));
  EXPECT_EQ(*sheet->HTTPResponse->Header("Content-Type"), testing::kPhoneSpreadsheetType);
  const std::string badRequest = EnvelopeJson(400, "BAD_REQUEST", "no rows");
  // An error envelope with a JSON type is still kept as raw text for these two operations. A
  // caller has to check the status before treating Body as a file.
  routes->ExportMobileProfiles.Reply(Json(400, badRequest));
  routes->ImportMobileProfilesTemplate.Reply(Json(400, badRequest));
  auto refused = client->ExportMobileProfilesWithResponse(Background(), {});
  // True despite the 400: a refusal by the service is a reply, and only a failed call gives an
  // error.
  ASSERT_TRUE(refused) << refused.error().Text();
  EXPECT_EQ(refused->StatusCode(), 400);
  EXPECT_EQ(refused->Body, badRequest);
  auto tmpl = client->ImportMobileProfilesTemplateWithResponse(Background());
  ASSERT_TRUE(tmpl) << tmpl.error().Text();
  EXPECT_EQ(tmpl->StatusCode(), 400);
  EXPECT_EQ(tmpl->Body, badRequest);
  // Not JSON, under a JSON type: still only bytes.
  routes->ImportMobileProfilesTemplate.Reply(Json(200, std::string(testing::kPhoneSpreadsheet)));
  // Since nothing is decoded, the JSON type over bytes that are not JSON causes no parse error.
  auto bytes = client->ImportMobileProfilesTemplateWithResponse(Background());
  ASSERT_TRUE(bytes) << bytes.error().Text();
  EXPECT_EQ(bytes->Body, testing::kPhoneSpreadsheet);

  // Makes a fresh copy of the body for each call, so it can be repeated after every newly scripted
  // answer.
  auto validate = [&] {
    return client->ValidateMobileProfilesImportWithBodyWithResponse(Background(), kForm, std::string(kFormBody));
  };
  // The data key is present and null, the status is missing: the complaint names status, because
  // data is not required for this reply.
  routes->ValidateMobileProfilesImport.Reply(Json(200, R"({"data":null})"));
  auto noStatus = validate();
  ASSERT_FALSE(noStatus);
  EXPECT_EQ(noStatus.error().Text(), "key 'status' is required");
  // The opposite case: a status without data is accepted, and the optional result stays unset.
  routes->ValidateMobileProfilesImport.Reply(Json(200, EnvelopeJson(200)));
  auto noResult = validate();
  ASSERT_TRUE(noResult && noResult->JSONDefault) << (noResult ? "no record" : noResult.error().Text());
  EXPECT_FALSE(noResult->JSONDefault->Data);
  // The first row is null to show that a null element is kept as an empty row and not dropped.
  routes->ValidateMobileProfilesImport.Reply(
      Json(200, EnvelopeJson(200, "", "",
                             R"({"invalid_rows":1,"rows":[null,{"error_message":"bad","profile_name":"a","row":2,)"
                             R"("status":"error"}],"total_rows":2,"valid_rows":1,"validation_id":"v-1"})")));
  auto result = validate();
  ASSERT_TRUE(result && result->JSONDefault && result->JSONDefault->Data);
  // Refers into result, which therefore has to stay alive for the checks below.
  const auto& data = *result->JSONDefault->Data;
  EXPECT_EQ(data.ValidationId, "v-1");
  // Two rows although one was null, so positions in the list still match what the service sent.
  ASSERT_EQ(data.Rows.size(), 2u);
  // The null row has its default values, hence row number 0; the real one follows at index 1.
  EXPECT_EQ(data.Rows[0].Row, 0);
  EXPECT_EQ(data.Rows[1].ErrorMessage, "bad");

  // The data is a string, as the envelope demands, but its fourth character is a space, which
  // base64 does not allow: n, o, t are bytes 0 to 2, the space is byte 3.
  routes->TagAssign.Reply(Json(200, EnvelopeJson(200, "", "", R"("not base64!")")));
  auto tag = client->TagAssignWithResponse(Background(), {.ProfileId = "p-1", .Tags = {"t"}});
  ASSERT_FALSE(tag);
  EXPECT_EQ(tag.error().Text(), "parse error: illegal base64 data at input byte 3 near offset 8 of 'not base64!'");
  routes->SetMobileWorkspaceFavorite.Reply(Json(200, "{}"));
  auto mark = client->SetMobileWorkspaceFavoriteWithResponse(Background(), {.IsFavorite = true});
  ASSERT_FALSE(mark);
  EXPECT_EQ(mark.error().Text(), "key 'status' is required");

  // This operation requires data, so an envelope with a status alone fails here, while the import
  // validation above accepted the same body.
  routes->GetApplications.Reply(Json(200, EnvelopeJson(200)));
  auto statusOnly = client->GetApplicationsWithResponse(Background(), {});
  ASSERT_FALSE(statusOnly);
  EXPECT_EQ(statusOnly.error().Text(), "key 'data' is required");
  // Scripted here but read only by the catalogue call at the end of the test; the calls in between
  // go to the other list.
  routes->GetApplications.Reply(testing::Text(200, EnvelopeJson(200)));
  // A 404 that carries a full data object, so status and data can both be checked on one record.
  // Nulls stand at two levels, as an item and as a version within an item.
  routes->GetInstallableApps.Reply(Json(
      404, EnvelopeJson(404, "NOT_FOUND", "no phone",
                        R"({"items":[null,{"app_version_info_list":[null],"id":"a","install_status":2}],"total":2})")));
  auto missing = client->GetInstallableAppsWithResponse(Background(), {.ProfileId = "p9"});
  ASSERT_TRUE(missing && missing->JSONDefault) << (missing ? "no record" : missing.error().Text());
  EXPECT_EQ(missing->StatusCode(), 404);
  EXPECT_EQ(missing->JSONDefault->Status.ErrorCode, "NOT_FOUND");
  // Data is held by value here and only Items is optional. The reference points into missing,
  // which outlives its use.
  const auto& items = *missing->JSONDefault->Data.Items;
  ASSERT_EQ(items.size(), 2u);
  // The null item became a record without an id, and it still holds its place before the real
  // item.
  EXPECT_FALSE(items[0].Id);
  EXPECT_EQ(items[1].InstallStatus, 2);
  // The nested null is kept in the same way: one element, with nothing set in it.
  ASSERT_EQ(items[1].AppVersionInfoList->size(), 1u);
  EXPECT_FALSE((*items[1].AppVersionInfoList)[0].Id);
  // With an empty object the required data would be missed; a null body passes and leaves the
  // record at its defaults.
  routes->GetInstallableApps.Reply(Json(200, "null"));
  auto none = client->GetInstallableAppsWithResponse(Background(), {});
  ASSERT_TRUE(none && none->JSONDefault) << (none ? "no record" : none.error().Text());
  EXPECT_FALSE(none->JSONDefault->Data.Items);
  // The envelope's code stays 0 because no status was read, whatever the HTTP status line said.
  EXPECT_EQ(none->JSONDefault->Status.HttpCode, 0);
  // Reads the text/plain answer scripted further up: the body would be valid JSON for another type
  // of reply, but it is not looked at.
  auto page = client->GetApplicationsWithResponse(Background(), {});
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_FALSE(page->JSONDefault) << "text is not decoded";
  // All the calls of this test, including the refused and the undecoded replies, ran over one
  // connection.
  EXPECT_EQ(cloud.Connections(), 1u);
}

// Construction, editors, refused headers, redirects, transport failures
// and the raw calls, on this client.
TEST_F(PhoneClientTest, Frame) {
  // The server address must end in one slash so that relative paths can be appended: it is added
  // when missing, not doubled when present, and an empty address becomes "/". No request is sent
  // here.
  const struct {
    std::string in, want;
  } servers[] = {{"", "/"}, {"http://h/api", "http://h/api/"}, {"http://h/api/", "http://h/api/"}};
  for (const auto& s : servers) {
    auto c = NewClient(s.in);
    ASSERT_TRUE(c) << c.error().Text();
    EXPECT_EQ((*c)->Server, s.want);
  }
  const Error boom = NewError("boom");
  bool laterRan = false;
  // Options run in the order given and the first error ends construction, so the second option
  // must not run.
  auto failed = NewClientWithResponses(cloud.URL(), {[&](openapi::ClientFields&) { return boom; },
                                                     [&](openapi::ClientFields&) {
                                                       laterRan = true;
                                                       return Error();
                                                     }});
  ASSERT_FALSE(failed);
  // The option's error comes back as it was, so a caller can compare it with the one its own
  // option returned.
  EXPECT_EQ(failed.error(), boom);
  EXPECT_FALSE(laterRan);

  // Two client editors, then the call's; the first error sends nothing.
  std::vector<std::string> ran;
  // Records its name before returning err, so an editor that fails is in the list too. It holds
  // ran by reference, which is why ran is declared before the clients that keep these editors.
  auto editor = [&](std::string name, Error err = {}) -> RequestEditorFn {
    return [&ran, name, err](const Ctx&, openapi::Request&) {
      ran.push_back(name);
      return err;
    };
  };
  auto ordered =
      NewClientWithResponses(cloud.URL() + "/gw", {WithRequestEditorFn(editor("A")), WithRequestEditorFn(editor("B"))});
  ASSERT_TRUE(ordered);
  // Starts the request count from zero; the count checked further down depends on it.
  cloud.ClearRequests();
  ASSERT_TRUE((*ordered)->GetLimitsWithResponse(Background(), {editor("C")}));
  // The client's editors run in the order they were given and the call's own comes last, so a call
  // can change what the client's editors set.
  EXPECT_EQ(ran, (std::vector<std::string>{"A", "B", "C"}));
  // The next client writes to the same list, so it has to start empty.
  ran.clear();
  auto stopped = NewClientWithResponses(cloud.URL() + "/gw",
                                        {WithRequestEditorFn(editor("A")), WithRequestEditorFn(editor("B", boom))});
  ASSERT_TRUE(stopped);
  // B returns an error, so C does not run and the call ends with that error without sending
  // anything.
  auto none = (*stopped)->GetLimitsWithResponse(Background(), {editor("C")});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), boom);
  EXPECT_EQ(ran, (std::vector<std::string>{"A", "B"}));

  // A header value that would split the request is refused.
  for (std::string bad : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    // Three forbidden characters are tried: CR LF, a lone LF and a zero byte. The last string
    // needs its explicit length of 3, since it would otherwise end at the zero byte.
    auto r =
        client->StopMobileProfilesWithResponse(Background(), {.Ids = {"p-1"}}, {[&](const Ctx&, openapi::Request& q) {
                                                 // The editor writes straight into the request's
                                                 // headers, so the check has to come after the
                                                 // editors have run.
                                                 q.headers.emplace_back("Authorization", bad);
                                                 return Error();
                                               }});
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), common::http::ErrInvalidHeader)) << r.error().Text();
  }
  // The content type is an argument, not an editor's header, but it ends up in the same header
  // block and is held to the same rule.
  auto typed = client->DeleteMobileProfilesWithBodyWithResponse(Background(), "text/plain\r\nX-Injected: 1", "x");
  ASSERT_FALSE(typed);
  EXPECT_TRUE(Is(typed.error(), common::http::ErrInvalidHeader)) << typed.error().Text();
  // Counts from ClearRequests on: the stopped client, the three header values and the content type
  // were all refused before anything was sent.
  EXPECT_EQ(cloud.RequestCount(), 1u) << "only the ordered call reached the service";

  // A redirect is a reply; it is not followed.
  routes->GetLimits.Reply(testing::Redirect(307, cloud.URL() + "/elsewhere"));
  auto moved = client->GetLimitsWithResponse(Background(), {AuthEditor()});
  ASSERT_TRUE(moved) << moved.error().Text();
  // The caller sees the redirect itself, with no record because the reply is not JSON.
  EXPECT_EQ(moved->StatusCode(), 307);
  EXPECT_FALSE(moved->JSONDefault);
  // Confirms it from the service's side: the redirect's target was never asked for.
  EXPECT_EQ(cloud.Requests("GET", "/elsewhere").size(), 0u);

  // A send that fails gives no wrapper.
  testing::FakeCloud gone;
  // Started and then stopped, which gives an address that was valid a moment ago and where nobody
  // listens now.
  ASSERT_TRUE(gone.Start());
  // Taken while the server is still running, as the client below is built only after the stop.
  const std::string url = gone.URL();
  gone.Stop();
  // Construction succeeds with a dead address because it does not connect; the failure appears
  // with the first call.
  auto dead = NewClientWithResponses(url);
  ASSERT_TRUE(dead);
  auto lost = (*dead)->GetLimitsWithResponse(Background());
  ASSERT_FALSE(lost);
  // The error can be recognised as a transport failure, which tells it from a reply that arrived
  // but could not be decoded.
  EXPECT_TRUE(common::http::AsTransportError(lost.error())) << lost.error().Text();

  // A record that was never filled by a reply answers with an empty status and code 0 instead of
  // failing, so a real status is never 0.
  GetLimitsResponse empty;
  EXPECT_EQ(empty.Status(), "");
  EXPECT_EQ(empty.StatusCode(), 0);

  // The raw call leaves the reply to the caller; the parser reads it.
  routes->SyncMobileProfileCountries.Reply(Json(409, EnvelopeJson(409, "BUSY", "busy")));
  // The name without WithResponse is the raw call: it returns the HTTP reply with its status and
  // does not look at the body.
  auto rawReply = client->SyncMobileProfileCountries(Background());
  ASSERT_TRUE(rawReply) << rawReply.error().Text();
  EXPECT_EQ(rawReply->status, 409);
  // The parser takes the reply over, so rawReply must not be read after this line; its status is
  // checked before.
  auto parsed = ParseSyncMobileProfileCountriesResponse(std::move(*rawReply));
  ASSERT_TRUE(parsed && parsed->JSONDefault);
  EXPECT_EQ(parsed->JSONDefault->Status.ErrorCode, "BUSY");

  // The builder needs only a server address, no client, and sends nothing. As no editor has run,
  // there are no headers yet, and a GET has no body.
  auto built = NewGetMobileProfilesRequest("http://h/gw/", {.Ids = json::List<std::string>{"a"}});
  ASSERT_TRUE(built) << built.error().Text();
  EXPECT_EQ(built->url, "http://h/gw/mobile_profiles/phone/list?ids=a");
  EXPECT_TRUE(built->headers.empty());
  EXPECT_FALSE(built->body);
}

// One client, 64 calls at once: each gets the reply to its own request.
TEST_F(PhoneClientTest, ConcurrentCallsGetTheirOwnReplies) {
  // Answers with the country taken from the request itself, so a reply given to the wrong caller
  // carries the wrong name. It keeps no state of its own, so overlapping requests do not affect
  // each other through it.
  routes->GetStatesByCountry.Handle([](const testing::RecordedRequest& r) {
    // Cuts off the eight characters of "country=". The names used here, c0 to c63, need no
    // escaping, so the rest of the query is the name as it was given.
    const std::string country = r.Query().substr(std::string_view("country=").size());
    return Json(200, EnvelopeJson(200, "", "", Sprintf(R"({"country":%q,"states":[]})", country)));
  });
  constexpr int kCalls = 64;
  // Sized before the threads start, so it does not grow and each thread writes only its own
  // element; no lock is needed.
  std::vector<std::string> got(kCalls);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    // i is captured by value because the loop goes on changing it; the other variables outlive the
    // threads and are shared by reference.
    threads.emplace_back([&, i] {
      auto r = client->GetStatesByCountryWithResponse(Background(), {.Country = Sprintf("c%d", i)}, {AuthEditor()});
      // A failure is stored as text instead of being asserted in the thread, so the comparison
      // after the join shows the reason next to the expected name.
      if (!r) {
        got[i] = "error: " + r.error().Text();
      } else if (!r->JSONDefault || !r->JSONDefault->Data || !r->JSONDefault->Data->Country) {
        got[i] = "no country";
      } else {
        got[i] = *r->JSONDefault->Data->Country;
      }
    });
  }
  // The results may be read only after every thread has been joined.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(got[i], Sprintf("c%d", i));
  // Exactly one request per call: a call sent twice or answered from another one's reply would
  // change the number.
  EXPECT_EQ(cloud.RequestCount(), static_cast<size_t>(kCalls));
}

}  // namespace
}  // namespace tessaro::gen::phoneapi

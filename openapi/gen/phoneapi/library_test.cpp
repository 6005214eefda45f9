// The file library, use-case, auto-stop and workspace operations against
// the fake cloud: what goes on the wire, byte for byte, and what each
// answer gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "openapi/gen/phoneapi/client.h"
#include "openapi/gen/structs/client_cases_test_support.h"
#include "testing/fake_cloud/phone.h"

namespace tessaro::gen::phoneapi {
namespace {

using structs::testing::AuthEditor;
using structs::testing::Call;
using structs::testing::Out;
using testing::EnvelopeJson;
using testing::Json;

using C = ClientWithResponses;
using Case = structs::testing::WireCase<C>;

// The header fields expected of a POST that has no body at all: the length is still announced as
// zero and there is no Content-Type line. Only the use-case sync needs this.
std::string EmptyPostFields() { return std::string(structs::testing::kEditorFields) + "Content-Length: 0\r\n"; }

// Takes the tail without a leading slash: "tag/assign" gives
// "/gw/mobile_profiles/files/tag/assign".
std::string Files(std::string_view rest) { return "/gw/mobile_profiles/files/" + std::string(rest); }

// The base fixture supplies what the tests share: cloud records the requests, client sends them,
// and routes lets a test replace the answer of a single operation.
class PhoneLibraryTest : public structs::testing::ClientTest<C, testing::PhoneRoutes> {
 protected:
  // The "/gw" passed here is the base path that every expected path below starts with, so changing
  // it means changing the wire tables too.
  void SetUp() override { Start(testing::InstallPhoneRoutes, NewClientWithResponses, "/gw", "/?probe=1"); }
};

// GonePart::Open fails with this value and the test looks for it with Is, so the cause has to come
// through each client layer still recognisable, whatever text surrounds it.
const Error kPartGone = NewError("part is gone");

// A part whose opening fails.
class GonePart final : public openapi::MultipartPart {
 public:
  std::string Filename() const override { return "gone.bin"; }
  // A plausible non-zero size, so that Open is the only thing that goes wrong with this part.
  int64_t Size() const override { return 3; }
  Result<std::unique_ptr<openapi::ReadCloser>> Open() const override { return Fail(kPartGone); }
};

// Wraps bytes held in memory as an upload. The view carries its own length, so zero bytes inside
// it count as content.
openapi::File Bytes(std::string_view b, std::string name = "") {
  openapi::File f;
  f.InitFromBytes(json::Bytes(b), std::move(name));
  return f;
}

// The request is captured by value because the call runs later, from a table, when the argument
// given here is long gone. The same holds for UseCases and AutoStop.
Call<C> Upload(requests_PHONE::UploadFileRequest r) {
  return [r](const C& c, const Ctx& ctx) { return Out(c.FileUploadWithResponse(ctx, r, {AuthEditor()})); };
}

Call<C> UseCases(ListUseCasesParams p) {
  return [p](const C& c, const Ctx& ctx) { return Out(c.ListUseCasesWithResponse(ctx, p, {AuthEditor()})); };
}

Call<C> AutoStop(requests_PHONE::UpdateAutoStopConfigRequest r) {
  return [r](const C& c, const Ctx& ctx) { return Out(c.UpdateAutoStopConfigWithResponse(ctx, r, {AuthEditor()})); };
}

std::vector<Case> FileCases() {
  // The explicit length is needed: without it the string would end at the first zero byte and be
  // empty. The three bytes make the 6-bit groups 0, 0, 4, 2, which base64 writes as "AAEC".
  const std::string bytes("\x00\x01\x02", 3);
  // Shared by assignment and removal, so that the two cases can differ in path only. Their lambdas
  // copy it, since the returned table outlives this function.
  const requests_PHONE::ModifyFileTags tags{.MaterialId = "m", .Tags = {"a"}};
  // The columns are title, call, method, path with query, and exact body. A last column spells out
  // the header fields where a case has its own, as with the caller's body below.
  return {
      {"upload of 00 01 02", Upload({.File = Bytes(bytes)}), "POST", Files("upload"), R"({"file":"AAEC"})"},
      {"upload with a kind", Upload({.File = Bytes(bytes), .FileType = "image"}), "POST", Files("upload"),
       R"({"file":"AAEC","file_type":"image"})"},
      {"upload with a file name: the name is not sent", Upload({.File = Bytes(bytes, "a.png")}), "POST",
       Files("upload"), R"({"file":"AAEC"})"},
      {"upload without content: null", Upload({}), "POST", Files("upload"), R"({"file":null})"},
      {"listing: a POST",
       [](const C& c, const Ctx& ctx) {
         return Out(c.FilesListWithResponse(ctx, {.FileType = json::List<int64_t>{1, 2}, .Page = 1, .PageSize = 20},
                                            {AuthEditor()}));
       },
       "POST", Files("list"), R"({"file_type":[1,2],"page":1,"page_size":20})"},
      {"deletion: a POST",
       [](const C& c, const Ctx& ctx) { return Out(c.FilesDeleteWithResponse(ctx, {.Ids = {"f-1"}}, {AuthEditor()})); },
       "POST", Files("delete"), R"({"ids":["f-1"]})"},
      {"storage under the base path",
       [](const C& c, const Ctx& ctx) { return Out(c.GetStorageWithResponse(ctx, {AuthEditor()})); }, "GET",
       Files("storage"), ""},
      {"tag assignment",
       [tags](const C& c, const Ctx& ctx) { return Out(c.FilesTagAssignWithResponse(ctx, tags, {AuthEditor()})); },
       "POST", Files("tag/assign"), R"({"material_id":"m","tags":["a"]})"},
      {"tag removal: the same body",
       [tags](const C& c, const Ctx& ctx) { return Out(c.FilesTagUnassignWithResponse(ctx, tags, {AuthEditor()})); },
       "POST", Files("tag/unassign"), R"({"material_id":"m","tags":["a"]})"},
      {"upload with the caller's body",
       [](const C& c, const Ctx& ctx) {
         // Here the caller chooses both type and body, so "raw" goes out as it stands, without
         // JSON or base64, and the expected Content-Length is its 3 bytes.
         return Out(c.FileUploadWithBodyWithResponse(ctx, "text/plain", "raw", {AuthEditor()}));
       },
       "POST", Files("upload"), "raw",
       "Content-Type: text/plain\r\nTenantID: qvx\r\nAuthorization: Bearer t0k\r\nContent-Length: 3\r\n"},
  };
}

// The bodies here show two treatments of unset fields. The auto-stop update leaves them out, so
// nothing set gives "{}" and a caller can change the minutes alone. The transfer writes them all
// the same, as null ids and an empty target.
std::vector<Case> WorkspaceCases() {
  const std::string cases = "/gw/mobile_profiles/usecases";
  // The expected query has its keys in alphabetical order, so search comes last although it is the
  // first field set. An unset search is left out, an empty one is sent as "search=". In "a b&c="
  // the space becomes +, & becomes %26 and = becomes %3D, which keeps the text from splitting into
  // further parameters.
  return {
      {"use cases: page 1 of 20", UseCases({.Page = 1, .PageSize = 20}), "GET", cases + "?page=1&page_size=20", ""},
      {"zeros are sent", UseCases({}), "GET", cases + "?page=0&page_size=0", ""},
      {"a negative page", UseCases({.Page = -1, .PageSize = 5}), "GET", cases + "?page=-1&page_size=5", ""},
      {"an empty search comes last", UseCases({.Search = "", .Page = 1, .PageSize = 20}), "GET",
       cases + "?page=1&page_size=20&search=", ""},
      {"a search with space, & and = is one value", UseCases({.Search = "a b&c=", .Page = 1, .PageSize = 20}), "GET",
       cases + "?page=1&page_size=20&search=a+b%26c%3D", ""},
      {"use-case sync: a POST without body or Content-Type",
       [](const C& c, const Ctx& ctx) { return Out(c.SyncUseCasesWithResponse(ctx, {AuthEditor()})); }, "POST",
       cases + "/sync", "", EmptyPostFields()},
      {"auto-stop under the base path, outside mobile_profiles",
       [](const C& c, const Ctx& ctx) { return Out(c.GetAutoStopConfigWithResponse(ctx, {AuthEditor()})); }, "GET",
       "/gw/workspace/autostop", ""},
      {"auto-stop update, nothing set", AutoStop({}), "POST", "/gw/workspace/autostop/update", "{}"},
      {"auto-stop update, minutes only", AutoStop({.MaxWorkTimeMinutes = 30}), "POST", "/gw/workspace/autostop/update",
       R"({"max_work_time_minutes":30})"},
      {"auto-stop update, both", AutoStop({.Enabled = true, .MaxWorkTimeMinutes = 30}), "POST",
       "/gw/workspace/autostop/update", R"({"enabled":true,"max_work_time_minutes":30})"},
      {"deletion by workspaces",
       [](const C& c, const Ctx& ctx) {
         return Out(c.DeleteMobileProfilesByWorkspacesWithResponse(
             ctx, {.DeleteMaterials = true, .WorkspaceIds = {"w-1"}}, {AuthEditor()}));
       },
       "POST", "/gw/mobile_profiles/p/delete_by_workspaces", R"({"delete_materials":true,"workspace_ids":["w-1"]})"},
      {"inactive workspaces: a POST",
       [](const C& c, const Ctx& ctx) {
         // This only asks for data, but the workspace ids travel in a JSON body, hence a POST and
         // no query.
         return Out(c.GetInactiveMobileWorkspacesWithResponse(ctx, {.WorkspaceIds = {"w-1"}}, {AuthEditor()}));
       },
       "POST", "/gw/mobile_profiles/p/inactive_workspaces", R"({"workspace_ids":["w-1"]})"},
      {"a transfer of nothing to no workspace",
       [](const C& c, const Ctx& ctx) { return Out(c.TransferMobileProfilesWithResponse(ctx, {}, {AuthEditor()})); },
       "POST", "/gw/mobile_profiles/p/phone/transfer", R"({"ids":null,"target_workspace_id":""})"},
  };
}

TEST_F(PhoneLibraryTest, WireForms) {
  std::vector<Case> cases = FileCases();
  auto more = WorkspaceCases();
  cases.insert(cases.end(), more.begin(), more.end());
  structs::testing::RunWireCases<C>(cloud, *client, cases);
}

// A part that cannot be read fails the builder: nothing is sent and no
// editor runs.
TEST_F(PhoneLibraryTest, UnreadableUploadSendsNothing) {
  // The JSON body holds the file as base64, so the part has to be read while the request is being
  // built, before there is anything to edit or send.
  requests_PHONE::UploadFileRequest r;
  r.File.InitFromMultipart(std::make_shared<GonePart>());
  std::atomic<int> edits = 0;
  // Counts its runs and returns an empty Error, meaning success, so the editor itself can never be
  // what stops a call.
  openapi::RequestEditorFn count = [&edits](const Ctx&, openapi::Request&) {
    ++edits;
    return Error();
  };
  // Drops whatever was recorded earlier, so that the check for an empty log at the end speaks only
  // of the calls below.
  cloud.ClearRequests();
  // The same failure is provoked at three depths: the call that decodes its reply, the raw call
  // beneath it, and the bare request builder. Each has to return the part's own error.
  auto typed = client->FileUploadWithResponse(Background(), r, {count});
  ASSERT_FALSE(typed);
  EXPECT_TRUE(Is(typed.error(), kPartGone)) << typed.error().Text();
  auto rawCall = client->ClientInterface->FileUpload(Background(), r, {count});
  ASSERT_FALSE(rawCall);
  EXPECT_TRUE(Is(rawCall.error(), kPartGone)) << rawCall.error().Text();
  // The builder only needs an address to put into the request. It contacts nobody, so no server
  // has to listen there.
  auto built = NewFileUploadRequest("http://127.0.0.1:1/", r);
  ASSERT_FALSE(built);
  EXPECT_TRUE(Is(built.error(), kPartGone)) << built.error().Text();
  EXPECT_EQ(edits.load(), 0);
  EXPECT_TRUE(cloud.Requests().empty());
}

// One operation together with the route that answers it. Both reply tests draw on these rows.
struct Driven {
  std::string name;
  testing::Route route;
  Call<C> call;
  // JSON text for the envelope's data. Left empty, it also tells EveryReplyIsDecodedAtAnyStatus
  // that this operation's replies are complete without data.
  std::string data{};  // what a complete reply carries, where required
};

// The calls carry no editor and mostly empty arguments, because only the handling of the answer
// matters here. An entry of "{}" means that data must be present but none of its keys is required.
std::vector<Driven> Operations(const testing::PhoneRoutes& r) {
  return {
      {"DeleteMobileProfilesByWorkspaces", r.DeleteMobileProfilesByWorkspaces,
       [](const C& c, const Ctx& ctx) { return Out(c.DeleteMobileProfilesByWorkspacesWithResponse(ctx, {})); }},
      {"FileUpload", r.FileUpload, [](const C& c, const Ctx& ctx) { return Out(c.FileUploadWithResponse(ctx, {})); },
       R"({"material_id":"m"})"},
      {"FilesDelete", r.FilesDelete,
       [](const C& c, const Ctx& ctx) { return Out(c.FilesDeleteWithResponse(ctx, {})); }},
      {"FilesList", r.FilesList, [](const C& c, const Ctx& ctx) { return Out(c.FilesListWithResponse(ctx, {})); },
       "{}"},
      {"FilesTagAssign", r.FilesTagAssign,
       [](const C& c, const Ctx& ctx) { return Out(c.FilesTagAssignWithResponse(ctx, {})); }},
      {"FilesTagUnassign", r.FilesTagUnassign,
       [](const C& c, const Ctx& ctx) { return Out(c.FilesTagUnassignWithResponse(ctx, {})); }},
      {"GetAutoStopConfig", r.GetAutoStopConfig,
       [](const C& c, const Ctx& ctx) { return Out(c.GetAutoStopConfigWithResponse(ctx)); },
       R"({"enabled":true,"max_work_time_minutes":5})"},
      {"GetInactiveMobileWorkspaces", r.GetInactiveMobileWorkspaces,
       [](const C& c, const Ctx& ctx) { return Out(c.GetInactiveMobileWorkspacesWithResponse(ctx, {})); }},
      {"GetStorage", r.GetStorage, [](const C& c, const Ctx& ctx) { return Out(c.GetStorageWithResponse(ctx)); },
       R"({"remaining_usage":1,"storage_limit":2,"storage_usage":1})"},
      {"ListUseCases", r.ListUseCases,
       [](const C& c, const Ctx& ctx) { return Out(c.ListUseCasesWithResponse(ctx, {})); }, "{}"},
      {"SyncUseCases", r.SyncUseCases, [](const C& c, const Ctx& ctx) { return Out(c.SyncUseCasesWithResponse(ctx)); },
       "{}"},
      {"TransferMobileProfiles", r.TransferMobileProfiles,
       [](const C& c, const Ctx& ctx) { return Out(c.TransferMobileProfilesWithResponse(ctx, {})); }},
      {"UpdateAutoStopConfig", r.UpdateAutoStopConfig,
       [](const C& c, const Ctx& ctx) { return Out(c.UpdateAutoStopConfigWithResponse(ctx, {})); }},
  };
}

TEST_F(PhoneLibraryTest, EveryReplyIsDecodedAtAnyStatus) {
  std::vector<structs::testing::DefaultReplyOp<C>> ops;
  for (auto& d : Operations(*routes)) {
    // Picks the complaint expected for an incomplete reply. FilesDelete has no data entry, so the
    // key missed is status; FileUpload has one, so it is data.
    const char* missing = d.data.empty() ? "key 'status' is required" : "key 'data' is required";
    ops.push_back({d.name, d.route, d.call, d.data, missing});
  }
  // Catches a row lost from the table, which would otherwise just go untested. Adding an operation
  // means raising this number.
  ASSERT_EQ(ops.size(), 13u);
  structs::testing::RunDefaultReplies<C>(*client, ops);
}

TEST_F(PhoneLibraryTest, ReplyTable) {
  using structs::testing::ReplyScenario;
  const auto ops = Operations(*routes);
  // Finds a row by its exact name, so each name in the table below must be one that Operations
  // lists. The reference points into ops, which lives until the test ends.
  auto op = [&](std::string_view name) -> const Driven& {
    return *std::find_if(ops.begin(), ops.end(), [&](const Driven& d) { return d.name == name; });
  };
  const std::string notFound = EnvelopeJson(404, "NOT_FOUND", "no workspace");
  // The inner quotes belong to the JSON: data is a string here, which the operations that expect
  // bytes try to decode as base64.
  const testing::Answer notBase64 = Json(200, EnvelopeJson(200, "", "", R"("not base64!")"));
  // Byte 3 is the space after "not", the first character outside the base64 alphabet.
  const std::string badBase64 = "parse error: illegal base64 data at input byte 3 near offset 8 of 'not base64!'";
  // After title and answer come whether a record is expected and the error text. False with an
  // empty text is the plain-text case: the call succeeds without a record. A bare null passes even
  // for FileUpload, whose data is required, as required keys are looked for only inside an object.
  // Optional data that is present must still be whole, as the workspace_ids row shows.
  const struct {
    std::string op;
    ReplyScenario s;
  } rows[] = {
      {"FilesList", {"a 404 with status only lacks data", Json(404, notFound), false, "key 'data' is required"}},
      {"GetAutoStopConfig",
       {"a 404 with status only lacks data", Json(404, notFound), false, "key 'data' is required"}},
      {"FilesDelete", {"a 404 with status only", Json(404, notFound), true, ""}},
      {"GetInactiveMobileWorkspaces", {"a 404 with status only", Json(404, notFound), true, ""}},
      {"FilesDelete", {"data that is not base64", notBase64, false, badBase64}},
      {"FilesTagAssign", {"data that is not base64", notBase64, false, badBase64}},
      {"FilesTagUnassign", {"data that is not base64", notBase64, false, badBase64}},
      {"UpdateAutoStopConfig", {"data that is not base64", notBase64, false, badBase64}},
      {"GetStorage", {"text is kept raw", testing::Text(502, "bad gateway"), false, ""}},
      {"TransferMobileProfiles", {"text is kept raw", testing::Text(200, "ok"), false, ""}},
      {"FileUpload", {"null is an empty record", Json(200, "null"), true, ""}},
      {"SyncUseCases", {"null is an empty record", Json(200, "null"), true, ""}},
      {"FileUpload",
       {"{} in data lacks the material id", Json(200, EnvelopeJson(200, "", "", "{}")), false,
        "key 'material_id' is required"}},
      {"GetInactiveMobileWorkspaces",
       {"data {} lacks workspace_ids", Json(200, EnvelopeJson(200, "", "", "{}")), false,
        "key 'workspace_ids' is required"}},
  };
  for (const auto& row : rows) {
    const Driven& d = op(row.op);
    // The pointer and the count of 1 pass this row's scenario as a sequence of one, so each row
    // runs against its own operation.
    structs::testing::RunReplyScenarios<C>(*client, d.name, d.route, d.call, {&row.s, 1});
  }
}

TEST_F(PhoneLibraryTest, DecodedReplies) {
  // Two distinct types share this name, one in this namespace and one in responses_PHONE. Mixing
  // them up should stop the build.
  static_assert(!std::is_same_v<FileUploadResponse, responses_PHONE::FileUploadResponse>);
  // Transfer has a record type of its own, while the auto-stop update decodes into the envelope
  // shared through structs.
  static_assert(std::is_same_v<decltype(TransferMobileProfilesResponse::JSONDefault)::element_type,
                               responses_PHONE::TransferMobileProfilesResp>);
  static_assert(
      std::is_same_v<decltype(UpdateAutoStopConfigResponse::JSONDefault)::element_type, structs::QVXResponse>);

  // The fake cloud's default answers carry the data their records require.
  auto up = client->FileUploadWithResponse(Background(), {.File = Bytes("x")});
  // The call can fail, or succeed without a record. The message tells these apart and asks for the
  // error only when there is one.
  ASSERT_TRUE(up && up->JSONDefault) << (up ? "no record" : up.error().Text());
  EXPECT_EQ(up->JSONDefault->Data.MaterialId, testing::kPhoneMaterialId);
  auto storage = client->GetStorageWithResponse(Background());
  ASSERT_TRUE(storage && storage->JSONDefault);
  EXPECT_EQ(storage->JSONDefault->Data.StorageLimit, 1024);
  EXPECT_EQ(storage->JSONDefault->Data.StorageUsage, 0);
  auto stop = client->GetAutoStopConfigWithResponse(Background());
  ASSERT_TRUE(stop && stop->JSONDefault);
  EXPECT_EQ(stop->JSONDefault->Data.MaxWorkTimeMinutes, 60);

  // An envelope without data. A 404 is no failed call here: the result holds a record, and the
  // caller learns of the refusal from StatusCode and ErrorCode.
  routes->GetInactiveMobileWorkspaces.Reply(Json(404, EnvelopeJson(404, "NOT_FOUND", "no workspace")));
  auto inactive = client->GetInactiveMobileWorkspacesWithResponse(Background(), {.WorkspaceIds = {"w"}});
  ASSERT_TRUE(inactive && inactive->JSONDefault);
  EXPECT_EQ(inactive->StatusCode(), 404);
  EXPECT_EQ(inactive->JSONDefault->Status.ErrorCode, "NOT_FOUND");
  // Data that was not sent stays absent and is not turned into an empty value, so callers have to
  // test it before use.
  EXPECT_FALSE(inactive->JSONDefault->Data);

  // Here data is a bare array with a null as its second element. The null keeps its place as an
  // empty record, so the size is 2 and the second Id is "".
  routes->TransferMobileProfiles.Reply(Json(200, EnvelopeJson(200, "", "", R"([{"id":"p-1","name":"P"},null])")));
  auto moved = client->TransferMobileProfilesWithResponse(Background(), {.Ids = {"p-1"}, .TargetWorkspaceId = "w"});
  // Result, record and data can each be missing, so all three are checked before the elements are
  // read.
  ASSERT_TRUE(moved && moved->JSONDefault && moved->JSONDefault->Data) << (moved ? "" : moved.error().Text());
  ASSERT_EQ(moved->JSONDefault->Data->size(), 2u);
  EXPECT_EQ((*moved->JSONDefault->Data)[0].Name, "P");
  EXPECT_EQ((*moved->JSONDefault->Data)[1].Id, "");
}

}  // namespace
}  // namespace tessaro::gen::phoneapi

// Every profile data operation against the fake cloud: what goes on the
// wire, byte for byte, and what each answer fills.
#include "openapi/gen/bpdsapi/client.h"

#include <gtest/gtest.h>

#include "openapi/gen/structs/client_cases_test_support.h"
#include "testing/fake_cloud/profile_data.h"

namespace tessaro::gen::bpdsapi {
namespace {

using structs::testing::AuthEditor;
using structs::testing::Out;
using testing::EnvelopeJson;
using testing::Json;
using WireCase = structs::testing::WireCase<ClientWithResponses>;
using ReplyOp = structs::testing::DefaultReplyOp<ClientWithResponses>;

// What the gateway's lock release adds to the URL.
const RequestEditorFn kSessionOnly = [](const Ctx&, openapi::Request& req) {
  // A plain append is enough because no operation of this service has query parameters, so the URL
  // has no "?" yet. On a URL that already carried a query this would add a second "?" instead of
  // an "&".
  req.url += "?session_only=true";
  return Error();
};

// Encodes as {"folder_id":"f","profile_id":"p"}, the id text in WireForms. The C++ field is
// ProfileIdValue, but the JSON key is profile_id.
requests_BPDS::ProfileId Id() { return {.FolderId = "f", .ProfileIdValue = "p"}; }

// An unset reason leaves its key out of the JSON, so Version(7) gives exactly the v7 text. A given
// reason is written between profile_id and version.
requests_BPDS::ProfileVersion Version(int64_t v, std::optional<std::string> reason = std::nullopt) {
  return {.FolderId = "f", .ProfileId = "p", .Reason = std::move(reason), .Version = v};
}

// Builds a key with exactly one data entry and a profile that has no reason. Empty strings and
// version 0 are still written: Key("", "Cookies", 0) becomes
// {"data":[{"hash":"","key":"Cookies"}],"profile":{...,"version":0}}.
requests_BPDS::StorageKey Key(std::string hash, std::string key, int64_t version) {
  requests_BPDS::StorageKey k;
  k.Data = {{.Hash = std::move(hash), .Key = std::move(key)}};
  k.Profile = Version(version);
  return k;
}

// The base template supplies the cloud, routes and client members that the tests use; this class
// only binds them to the profile data client and its routes.
class BpdsClientTest : public structs::testing::ClientTest<ClientWithResponses, testing::ProfileDataRoutes> {
 protected:
  // Start gets the route installer and the client factory. GoogleTest runs SetUp before each test
  // body, which is needed because the bodies dereference client and routes without checking them.
  void SetUp() override { Start(testing::InstallProfileDataRoutes, NewClientWithResponses); }
};

// Compares each call with the exact request it must send, so key order and absent keys count as
// much as the values. The "/gw" in front of the paths comes from the client's base URL, not from
// the descriptors.
TEST_F(BpdsClientTest, WireForms) {
  const std::string id = R"({"folder_id":"f","profile_id":"p"})";
  const std::string v7 = R"({"folder_id":"f","profile_id":"p","version":7})";
  // Splices one finished JSON object into the data array, so the caller passes the braces too. The
  // keys stand in the order the encoder writes them: data, then profile.
  auto keyJson = [](std::string_view data, int version) {
    return Sprintf(R"({"data":[%s],"profile":{"folder_id":"f","profile_id":"p","version":%d}})", data, version);
  };
  // Empty hash, empty key and version 0 are expected in the text: unlike an unset reason, these
  // fields are not dropped when they hold their zero value.
  const std::string migration = keyJson(R"({"hash":"","key":""})", 0);
  const std::string read = keyJson(R"({"hash":"","key":"Cookies"})", 0);
  const std::string write = keyJson(R"({"hash":"1B2M2Y8AsgTpgAmY7PhCfg==","key":"Cookies"})", 8);

  // Columns: row name, call, method, URL, body, and optionally the header block. A row gives the
  // last column only when its headers differ from the usual ones, as the text/plain row does.
  const std::vector<WireCase> cases = {
      {"upload acknowledgement",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.ProfileDataUploadedWithResponse(ctx, Version(7), {AuthEditor()}));
       },
       "POST", "/gw/bpds/profile/data", v7},
      {"hashes: a body on GET",
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileHashWithResponse(ctx, Id(), {AuthEditor()})); }, "GET",
       "/gw/bpds/profile/hash", id},
      {"hashes, the raw form on the typed client",
       [](const auto& c, const Ctx& ctx) {
         // The raw call's result goes to the parser without a check in between, so this overload
         // has to take a failed call as well as a response. The expected request is the same as in
         // the row above.
         return Out(ParseProfileHashResponse(c.ProfileHash(ctx, Id(), {AuthEditor()})));
       },
       "GET", "/gw/bpds/profile/hash", id},
      {"lock release: a body on DELETE, the URL as the editor left it",
       [](const auto& c, const Ctx& ctx) {
         // The second editor's change to the URL must reach the wire as it stands, with the id
         // body still sent next to the query.
         return Out(c.RemoveProfileLockWithResponse(ctx, Id(), {AuthEditor(), kSessionOnly}));
       },
       "DELETE", "/gw/bpds/profile/lock?session_only=true", id},
      {"lock check",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.CheckProfileLockWithResponse(ctx, Version(7), {AuthEditor()}));
       },
       "GET", "/gw/bpds/profile/lock", v7},
      {"lock with a reason: third",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.LockProfileWithResponse(ctx, Version(7, "profile is started"), {AuthEditor()}));
       },
       "PUT", "/gw/bpds/profile/lock",
       R"({"folder_id":"f","profile_id":"p","reason":"profile is started","version":7})"},
      {"lock without a reason",
       [](const auto& c, const Ctx& ctx) { return Out(c.LockProfileWithResponse(ctx, Version(7), {AuthEditor()})); },
       "PUT", "/gw/bpds/profile/lock", v7},
      {"locked ids: no body, no Content-Type",
       [](const auto& c, const Ctx& ctx) { return Out(c.LockedProfileIdsWithResponse(ctx, {AuthEditor()})); }, "GET",
       "/gw/bpds/profile/locked_profile_ids", ""},
      {"migration read urls",
       [](const auto& c, const Ctx& ctx) {
         // This row and the next send the same body to the same path, so only the method tells the
         // read request from the write request.
         return Out(c.ProfileGetMigrationReadUrlsWithResponse(ctx, Key("", "", 0), {AuthEditor()}));
       },
       "GET", "/gw/bpds/profile/migration_urls", migration},
      {"migration write urls",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.ProfileGetMigrationWriteUrlsWithResponse(ctx, Key("", "", 0), {AuthEditor()}));
       },
       "POST", "/gw/bpds/profile/migration_urls", migration},
      {"unlock",
       [](const auto& c, const Ctx& ctx) {
         // The ids travel as a JSON body on a GET; nothing is put in the query.
         return Out(c.UnlockProfilesWithResponse(ctx, {.Ids = json::List<std::string>{"a", "b"}}, {AuthEditor()}));
       },
       "GET", "/gw/bpds/profile/unlock_profiles", R"({"ids":["a","b"]})"},
      {"read urls",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.ProfileGetReadUrlsWithResponse(ctx, Key("", "Cookies", 0), {AuthEditor()}));
       },
       "GET", "/gw/bpds/profile/urls", read},
      {"write urls",
       [](const auto& c, const Ctx& ctx) {
         // The lambda captures nothing, so the key is built inside it. Its arguments must match
         // the write text above: same hash, same key name, version 8.
         const auto key = Key("1B2M2Y8AsgTpgAmY7PhCfg==", "Cookies", 8);
         return Out(c.ProfileGetWriteUrlsWithResponse(ctx, key, {AuthEditor()}));
       },
       "POST", "/gw/bpds/profile/urls", write},
      {"next version",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.GetNewProfileVersionWithResponse(ctx, Version(7), {AuthEditor()}));
       },
       "GET", "/gw/bpds/profile/version", v7},
      {"hashes with the caller's body on GET",
       [](const auto& c, const Ctx& ctx) {
         // The WithBody form sends the caller's content type and bytes untouched, with no JSON
         // encoding. The header block is therefore spelled out: text/plain, the editor's fields,
         // then a Content-Length of 3 for "raw".
         return Out(c.ProfileHashWithBodyWithResponse(ctx, "text/plain", "raw", {AuthEditor()}));
       },
       "GET", "/gw/bpds/profile/hash", "raw",
       "Content-Type: text/plain\r\n" + std::string(structs::testing::kEditorFields) + "Content-Length: 3\r\n"},
  };
  structs::testing::RunWireCases<ClientWithResponses>(cloud, *client, cases);
}

// Only the reply side is tested here, so the calls pass empty bodies.
TEST_F(BpdsClientTest, ReplySlots) {
  // Each row pairs an operation with the route its method and path reach. Three operations share
  // /bpds/profile/lock, so a row with a neighbour's route would set the answer for a different
  // method.
  const std::vector<ReplyOp> ops = {
      {"CheckProfileLock", routes->CheckProfileLock,
       [](const auto& c, const Ctx& ctx) { return Out(c.CheckProfileLockWithResponse(ctx, {})); }},
      {"GetNewProfileVersion", routes->GetNewProfileVersion,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetNewProfileVersionWithResponse(ctx, {})); }},
      {"LockProfile", routes->LockProfile,
       [](const auto& c, const Ctx& ctx) { return Out(c.LockProfileWithResponse(ctx, {})); }},
      {"LockedProfileIds", routes->LockedProfileIds,
       [](const auto& c, const Ctx& ctx) { return Out(c.LockedProfileIdsWithResponse(ctx)); }},
      {"ProfileDataUploaded", routes->ProfileDataUploaded,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileDataUploadedWithResponse(ctx, {})); }},
      {"ProfileGetMigrationReadUrls", routes->ProfileGetMigrationReadUrls,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileGetMigrationReadUrlsWithResponse(ctx, {})); }},
      {"ProfileGetMigrationWriteUrls", routes->ProfileGetMigrationWriteUrls,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileGetMigrationWriteUrlsWithResponse(ctx, {})); }},
      {"ProfileGetReadUrls", routes->ProfileGetReadUrls,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileGetReadUrlsWithResponse(ctx, {})); }},
      {"ProfileGetWriteUrls", routes->ProfileGetWriteUrls,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileGetWriteUrlsWithResponse(ctx, {})); }},
      {"ProfileHash", routes->ProfileHash,
       [](const auto& c, const Ctx& ctx) { return Out(c.ProfileHashWithResponse(ctx, {})); }},
      {"RemoveProfileLock", routes->RemoveProfileLock,
       [](const auto& c, const Ctx& ctx) { return Out(c.RemoveProfileLockWithResponse(ctx, {})); }},
      {"UnlockProfiles", routes->UnlockProfiles,
       [](const auto& c, const Ctx& ctx) { return Out(c.UnlockProfilesWithResponse(ctx, {})); }},
  };
  // Twelve is the number of rows in TESSARO_BPDSAPI_OPERATIONS. It is not derived from that list,
  // so a new operation needs a row here and a new number.
  ASSERT_EQ(ops.size(), 12u);
  structs::testing::RunDefaultReplies<ClientWithResponses>(*client, ops);
}

// The decoded fields hold what the service sent, at any status.
TEST_F(BpdsClientTest, DecodedReplies) {
  // The answer is set before the call that is to receive it. This envelope has a message but no
  // data.
  routes->ProfileGetReadUrls.Reply(Json(404, EnvelopeJson(404, "", "not found")));
  auto missing = client->ProfileGetReadUrlsWithResponse(Background(), {});
  // A 404 with a readable envelope still counts as a successful call; the status is left for the
  // caller to check.
  ASSERT_TRUE(missing) << missing.error().Text();
  EXPECT_EQ(missing->StatusCode(), 404);
  ASSERT_TRUE(missing->JSONDefault);
  // Absent data gives an empty optional, not a record with default values.
  EXPECT_FALSE(missing->JSONDefault->Data);
  EXPECT_EQ(missing->JSONDefault->Status.Message, "not found");

  routes->ProfileHash.Reply(Json(
      200, EnvelopeJson(200, "", "",
                        R"({"hashes":[{"hash":"h1","key":"Cookies"},{"key":"History","hash":"h2"}],"version":9})")));
  // The second entry above has "key" before "hash", which shows that fields are matched by name
  // and not by position.
  auto hashes = client->ProfileHashWithResponse(Background(), Id());
  // The result, the decoded reply and its data can each be missing, so they are tested from left
  // to right before the dereference below. The message asks for error() only when there is no
  // value.
  ASSERT_TRUE(hashes && hashes->JSONDefault && hashes->JSONDefault->Data) << (hashes ? "" : hashes.error().Text());
  const auto& data = *hashes->JSONDefault->Data;
  EXPECT_EQ(data.Version, 9);
  // Has to be an ASSERT: the next lines index element 1 and must not run on a shorter list.
  ASSERT_EQ(data.Hashes.size(), 2u);
  EXPECT_EQ(data.Hashes[1].Key, "History");
  EXPECT_EQ(data.Hashes[1].Hash, "h2");

  routes->LockProfile.Reply(Json(200, EnvelopeJson(200, "PROFILE_LOCKED", "locked elsewhere")));
  // The HTTP status is 200 although the envelope has an error code, so the status alone does not
  // tell a caller that the lock was refused.
  auto refused = client->LockProfileWithResponse(Background(), Version(3, "profile is started"));
  ASSERT_TRUE(refused && refused->JSONDefault);
  EXPECT_EQ(refused->JSONDefault->Status.ErrorCode, "PROFILE_LOCKED");

  routes->LockedProfileIds.Reply(Json(
      200,
      EnvelopeJson(
          200, "", "",
          R"({"ids":["p"],"locks_detail":[{"lock_reason":"r","locked_by":"m","locked_on":"t","profile_id":"p"}]})")));
  auto locks = client->LockedProfileIdsWithResponse(Background());
  ASSERT_TRUE(locks && locks->JSONDefault && locks->JSONDefault->Data);
  // Stops the test before the index below if the list is empty.
  ASSERT_EQ(locks->JSONDefault->Data->LocksDetail.size(), 1u);
  EXPECT_EQ(locks->JSONDefault->Data->LocksDetail[0].LockedBy, "m");

  // The acknowledgement's "data" is base64: an object does not decode.
  routes->ProfileDataUploaded.Reply(
      Json(200, R"({"data":{"a":1},"status":{"error_code":"","http_code":200,"message":""}})"));
  auto ack = client->ProfileDataUploadedWithResponse(Background(), Version(8));
  // One field that does not decode fails the whole call, even at status 200; no partly filled
  // reply comes back.
  ASSERT_FALSE(ack);
  // Counting from 0, the text {"data": takes offsets 0 to 7, so the object's opening brace is at
  // offset 8.
  EXPECT_EQ(ack.error().Text(), "parse error: expected string near offset 8 of '{'");
}

}  // namespace
}  // namespace tessaro::gen::bpdsapi

// Both logs operations against the fake cloud: what goes on the wire, byte
// for byte, and what each answer fills.
#include "openapi/gen/logsapi/client.h"

#include <gtest/gtest.h>

#include "openapi/gen/structs/client_cases_test_support.h"
#include "testing/fake_cloud/logs.h"

namespace tessaro::gen::logsapi {
namespace {

using structs::testing::AuthEditor;
using structs::testing::Out;
using testing::EnvelopeJson;
using testing::Json;
using WireCase = structs::testing::WireCase<ClientWithResponses>;
using ReplyOp = structs::testing::DefaultReplyOp<ClientWithResponses>;

class LogsClientTest : public structs::testing::ClientTest<ClientWithResponses, testing::LogsRoutes> {
 protected:
  void SetUp() override { Start(testing::InstallLogsRoutes, NewClientWithResponses); }
};

TEST_F(LogsClientTest, WireForms) {
  const std::string upload = R"({"data":[{"hash":"h","key":"k.zip"}],"day":"20240501","machine_id":"m"})";
  requests_LOGS::StorageKey key;
  key.Data = {{.Hash = "h", .Key = "k.zip"}};
  key.Day = "20240501";
  key.MachineId = "m";

  requests_LOGS::LogsSearchCriteria search;
  search.DateFrom = *ParseRFC3339("2024-05-01T00:00:00Z");
  search.Limit = 10;
  search.ProfileId = *json::Uuid::Parse("{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}");
  const std::string searched =
      R"({"date_from":"2024-05-01T00:00:00Z","limit":10,"profile_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"})";

  const std::vector<WireCase> cases = {
      {"upload urls: the tenant only",
       [key](const auto& c, const Ctx& ctx) { return Out(c.LogUploadGetWriteUrlsWithResponse(ctx, key)); }, "POST",
       "/gw/logs/upload/urls", upload,
       Sprintf("Content-Type: application/json\r\nTenantID: qvx\r\nContent-Length: %d\r\n", upload.size())},
      {"event search",
       [search](const auto& c, const Ctx& ctx) {
         return Out(c.GetWorkspaceEventsWithResponse(ctx, search, {AuthEditor()}));
       },
       "POST", "/gw/events/", searched},
      {"event search, the raw form on the typed client",
       [search](const auto& c, const Ctx& ctx) {
         return Out(ParseGetWorkspaceEventsResponse(c.GetWorkspaceEvents(ctx, search, {AuthEditor()})));
       },
       "POST", "/gw/events/", searched},
      {"event search, nothing set",
       [](const auto& c, const Ctx& ctx) { return Out(c.GetWorkspaceEventsWithResponse(ctx, {}, {AuthEditor()})); },
       "POST", "/gw/events/", "{}"},
  };
  structs::testing::RunWireCases<ClientWithResponses>(cloud, *client, cases);
}

TEST_F(LogsClientTest, ReplySlots) {
  const std::vector<ReplyOp> ops = {
      {"GetWorkspaceEvents", routes->GetWorkspaceEvents,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetWorkspaceEventsWithResponse(ctx, {})); }, R"({"events":[]})",
       "key 'data' is required"},
      {"LogUploadGetWriteUrls", routes->LogUploadGetWriteUrls,
       [](const auto& c, const Ctx& ctx) { return Out(c.LogUploadGetWriteUrlsWithResponse(ctx, {})); }},
  };
  structs::testing::RunDefaultReplies<ClientWithResponses>(*client, ops);
}

TEST_F(LogsClientTest, DecodedReplies) {
  routes->LogUploadGetWriteUrls.Reply(
      Json(200, EnvelopeJson(200, "", "", R"({"urls":[{"key":"k.zip","url":"http://127.0.0.1:1/put?sig=a%2Fb"}]})")));
  auto urls = client->LogUploadGetWriteUrlsWithResponse(Background(), {});
  ASSERT_TRUE(urls && urls->JSONDefault && urls->JSONDefault->Data) << (urls ? "" : urls.error().Text());
  ASSERT_EQ(urls->JSONDefault->Data->Urls.size(), 1u);
  EXPECT_EQ(urls->JSONDefault->Data->Urls[0].Url, "http://127.0.0.1:1/put?sig=a%2Fb");

  // Without data the envelope still decodes; the gateway judges it.
  routes->LogUploadGetWriteUrls.Reply(Json(403, EnvelopeJson(403, "FORBIDDEN", "no")));
  auto refused = client->LogUploadGetWriteUrlsWithResponse(Background(), {});
  ASSERT_TRUE(refused && refused->JSONDefault);
  EXPECT_EQ(refused->StatusCode(), 403);
  EXPECT_FALSE(refused->JSONDefault->Data);

  routes->GetWorkspaceEvents.Reply(Json(
      200, EnvelopeJson(200, "", "",
                        R"({"events":[{"action":"start","date":"2024-05-01T10:00:00+02:00","event_type":"profile",)"
                        R"("id":"1","ip_address":"127.0.0.1","operator":"u","workspace_id":"w"}]})")));
  auto events = client->GetWorkspaceEventsWithResponse(Background(), {});
  ASSERT_TRUE(events && events->JSONDefault) << (events ? "" : events.error().Text());
  ASSERT_EQ(events->JSONDefault->Data.Events.size(), 1u);
  const auto& e = events->JSONDefault->Data.Events[0];
  EXPECT_EQ(e.Action, "start");
  EXPECT_EQ(e.Date.FormatRFC3339(), "2024-05-01T10:00:00+02:00");
  EXPECT_FALSE(e.OperationEntity);
}

}  // namespace
}  // namespace tessaro::gen::logsapi

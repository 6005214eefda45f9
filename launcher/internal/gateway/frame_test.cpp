// The call frame against the fake cloud: the editors' headers on the wire,
// the log lines they leave, and the classes of outcome of a current-form
// call driven through a profile manager operation.
#include "launcher/internal/gateway/frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/format.h"
#include "common/http/client.h"
#include "common/logger.h"
#include "launcher/internal/cfg/app_name.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/clients.h"
#include "launcher/internal/gateway/cloud_test_support.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/gateway/jwt_token.h"
#include "launcher/internal/gateway/test_support.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/rest/restmw/restmw.h"
#include "testing/fake_cloud/account.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/profile_manager.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tessaro::launcher::gateway {
namespace {

using tessaro::testing::EnvelopeJson;
using tessaro::testing::Json;
using ::testing::HasSubstr;
using ::testing::Not;

using testing::Logged;

// SetUp stores a token under this id alone, so a call for any other workspace finds none.
constexpr std::string_view kWorkspace = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A current-form call as the gateway's methods make it: the profile count
// of a workspace.
Result<int64_t> ProfileCount(const pmapi::ClientWithResponses& pm, const std::shared_ptr<JwtToken>& jwt, const Ctx& ctx,
                             std::string_view workspace) {
  // The deadline is derived from the caller's Ctx, so a Ctx that has already ended ends this call
  // too, as the cancelled case below relies on.
  auto [cctx, cancel] = WithTimeout(ctx, kCallTimeout);
  // The bearer is looked up inside the AuthHeader editor while the request is being built. A
  // missing token therefore comes back as an error of the typed call, and nothing is sent.
  auto reply = pm.ProfileCountByWorkspaceWithResponse(cctx, {}, {AuthHeader(jwt, std::string(workspace))});
  // Releasing the deadline here covers every return below; the reply is already in hand and
  // classifying it needs no Ctx.
  cancel();
  // Each failing class logs and returns inside the switch, so only a usable reply gets past it.
  switch (Classify(reply)) {
    case Outcome::kTransport:
      log::Log().Errorf("failed to count profiles %s %s", workspace, reply.error());
      return Fail(RequestFailed("profile count"));
    case Outcome::kUnusable:
      log::Log().Errorf("workspace %s profile count request returned an unusable response", workspace);
      return Fail(UnusableResponse("profile count"));
    case Outcome::kStatus: {
      // Built once so that the log line and the caller get the same error.
      Error err = StatusError(*reply);
      log::Log().Errorf("workspace %s profile count request returned %d http Status: %v", workspace,
                        reply->StatusCode(), err);
      return Fail(err);
    }
    case Outcome::kUsable:
      break;
  }
  // The dereferences hold only because Classify returned kUsable: the reply has a value, its
  // record was decoded and the record carries data.
  return DataOf(RecordOf(*reply))->Count;
}

// Gives each test a running fake cloud, a token store with one valid token and a profile manager
// client that talks to that cloud. Signer and token store share one manual clock, so token
// lifetimes do not depend on real time.
class FrameTest : public ::testing::Test {
 protected:
  // The cloud must be started first, because the routes and both clients are built on its address.
  // The token is stored last, once there is a store to take it.
  void SetUp() override {
    Logged();
    auto started = cloud.Start();
    ASSERT_TRUE(started) << started.error().Text();
    pmRoutes.emplace(tessaro::testing::InstallProfileManagerRoutes(cloud, "/gw"));
    // A fixed clock and host id keep the token store independent of the machine the test runs on.
    jwt =
        New(CreatePamClient(cloud.URL() + "/gw"), {.clock = clock, .hostID = [] { return Result<std::string>("h"); }});
    pm = CreatePmClient(cloud.URL() + "/gw");
    token = signer.Sign(testing::FirstPartyClaims("u1", kWorkspace), std::chrono::hours(1));
    // An Error converts to true when it holds a failure, so ASSERT_FALSE here demands success.
    ASSERT_FALSE(jwt->Update(kWorkspace, token, "refresh-secret"));
    // Drops what the setup logged, so that the tests' log checks see only lines of their own
    // calls.
    Logged().Clear();
  }

  // The host and port as they stand in the Host header and in the request's debug line.
  std::string Host() const { return Sprintf("127.0.0.1:%d", cloud.Port()); }

  // Declared before signer, whose initializer reads it; members are initialized in declaration
  // order.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Time::FromUnix(1'700'000'000));
  testing::Signer signer{clock};
  tessaro::testing::FakeCloud cloud;
  // Optional because the routes can be made only in SetUp; tests change the answers through it.
  std::optional<tessaro::testing::ProfileManagerRoutes> pmRoutes;
  std::shared_ptr<JwtToken> jwt;
  std::shared_ptr<pmapi::ClientWithResponses> pm;
  std::string token;
};

// Three values travel in the Ctx. Two of them match headers the editors set, differing only in
// letter case, and must be dropped; X-Request-Origin matches none and must reach the wire.
TEST_F(FrameTest, HeadersInOrderAndPropagatedOnesNeverReplaceOurs) {
  Ctx ctx = restmw::AddContextMapsValue(Background(), "X-Request-Origin", "DESKTOP");
  ctx = restmw::AddContextMapsValue(ctx, "tenantid", "y");
  ctx = restmw::AddContextMapsValue(ctx, "authorization", "Bearer forged");
  auto count = ProfileCount(*pm, jwt, ctx, kWorkspace);
  ASSERT_TRUE(count) << count.error().Text();
  EXPECT_EQ(*count, 0);

  auto got = cloud.Requests();
  ASSERT_EQ(got.size(), 1u);
  // Comparing the whole head proves the order and the spelling of the headers, and also that
  // neither "y" nor the forged bearer was added as a second header.
  EXPECT_EQ(got[0].Head(), "GET /gw/profile/workspace_count HTTP/1.1\r\nHost: " + Host() +
                               "\r\nTenantID: qvx\r\nAuthorization: Bearer " + token +
                               "\r\nX-Request-Origin: DESKTOP\r\n\r\n");

  // One debug line per request, written before the bearer was set.
  const std::string logged = Logged().Text();
  EXPECT_THAT(logged,
              HasSubstr("request: " + Host() + " " + cloud.URL() + "/gw/profile/workspace_count map[Tenantid:[qvx]]"));
  EXPECT_THAT(logged, Not(HasSubstr(token)));
  EXPECT_THAT(logged, Not(HasSubstr("refresh-secret")));
  EXPECT_THAT(logged, Not(HasSubstr("Bearer")));
}

TEST_F(FrameTest, TenantIsTheApplicationNameReadPerRequest) {
  // The client was built in SetUp under the default name, so seeing "other" on the wire shows that
  // the name is not fixed at construction.
  cfg::SetAppName("other");
  auto count = ProfileCount(*pm, jwt, Background(), kWorkspace);
  // The name is shared by the whole process. It is restored before the first assertion, since a
  // failing ASSERT returns at once and would leave "other" to later tests.
  cfg::SetAppName(cfg::kDefaultAppName);
  ASSERT_TRUE(count) << count.error().Text();
  ASSERT_EQ(cloud.RequestCount(), 1u);
  EXPECT_EQ(*cloud.Requests()[0].Header("TenantID"), "other");
}

TEST_F(FrameTest, TheTenantEditorLogsNoLineForIspCredentials) {
  // The editor is called directly on a hand-made request, so nothing is sent to this address.
  openapi::Request isp{.method = "GET", .url = "http://127.0.0.1:1/gw/proxynm/launch/isp_credentials?isp_ip_id=i"};
  ASSERT_FALSE(addTenantIDHeader(Background(), isp));
  EXPECT_EQ(*common::http::FindHeader(isp.headers, "TenantID"), "qvx");
  EXPECT_THAT(Logged().Text(), Not(HasSubstr("request:")));

  // Secret headers set before it (a caller's own body form) are masked.
  openapi::Request other{.method = "POST",
                         .url = "http://127.0.0.1:1/gw/x?token=abc",
                         .headers = {{"TenantID", "old"}, {"Authorization", "Bearer t"}}};
  ASSERT_FALSE(addTenantIDHeader(Background(), other));
  EXPECT_EQ(other.headers.size(), 2u) << "TenantID is replaced, not added";
  // Both places a secret can sit are checked: the token query value and the Authorization header
  // each turn into ***, while the tenant stays readable.
  EXPECT_THAT(Logged().Text(), HasSubstr("request: 127.0.0.1:1 http://127.0.0.1:1/gw/x?token=*** "
                                         "map[Authorization:[***] Tenantid:[qvx]]"));
}

TEST_F(FrameTest, NoTokenOrAnEndedCtxSendsNothing) {
  auto none = ProfileCount(*pm, jwt, Background(), "another-workspace");
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), ErrServiceUnavailable));
  EXPECT_EQ(none.error().Text(), "service is temporarily unavailable: profile count request failed");
  // The log line names the cause, the missing token, while the returned error above tells only
  // that the request failed.
  EXPECT_THAT(Logged().Text(), HasSubstr("failed to count profiles another-workspace jwt token not found"));

  auto [ctx, cancel] = WithCancel(Background());
  // Cancelled before the call starts, so the failure cannot come from the network.
  cancel();
  auto cancelled = ProfileCount(*pm, jwt, ctx, kWorkspace);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(Is(cancelled.error(), ErrServiceUnavailable));
  // The count spans both calls of this test: neither the missing token nor the ended Ctx let a
  // request out.
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

// Walks the classes that fail. At 200, an error code makes a reply unusable even with data beside
// it, and a body not marked as JSON leaves no record at all. A body marked as JSON that does not
// decode is a transport failure instead.
TEST_F(FrameTest, ReplyClasses) {
  struct Case {
    std::string name;
    tessaro::testing::Answer answer;
    const Error* sentinel;
    std::string text;
  } cases[] = {
      {"an error code at 200", Json(200, EnvelopeJson(200, "E", "m", R"({"count":1})")), &ErrExtData,
       "service returned unusable data: profile count response"},
      {"no data at 200", Json(200, EnvelopeJson(200)), &ErrExtData,
       "service returned unusable data: profile count response"},
      {"no JSON at 200", tessaro::testing::Text(200, "{}"), &ErrExtData,
       "service returned unusable data: profile count response"},
      {"404 without a code", tessaro::testing::Status(404), &ErrEndpointNotFound, "endpoint not found"},
      {"a body that does not decode", Json(200, "{"), &ErrServiceUnavailable,
       "service is temporarily unavailable: profile count request failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pmRoutes->ProfileCountByWorkspace.Reply(c.answer);
    auto out = ProfileCount(*pm, jwt, Background(), kWorkspace);
    ASSERT_FALSE(out);
    EXPECT_TRUE(Is(out.error(), *c.sentinel)) << out.error().Text();
    EXPECT_EQ(out.error().Text(), c.text);
  }

  // The same 404 as in the table, but with a code in its envelope: the result is now a
  // ServiceError carrying status and code instead of ErrEndpointNotFound.
  pmRoutes->ProfileCountByWorkspace.Reply(Json(404, EnvelopeJson(404, "X", "gone")));
  auto coded = ProfileCount(*pm, jwt, Background(), kWorkspace);
  ASSERT_FALSE(coded);
  auto se = As<ServiceError>(coded.error());
  ASSERT_TRUE(se) << coded.error().Text();
  EXPECT_EQ(se->HTTPStatus, 404);
  EXPECT_EQ(se->Code, "X");
  EXPECT_THAT(Logged().Text(), HasSubstr("returned 404 http Status: X: gone"));
}

// A reply past the cap is read no further and counts as a reply without
// data, however its length is told.
TEST_F(FrameTest, AReplyPastTheCapIsAReplyWithoutData) {
  tessaro::testing::TempDir dir;
  const std::string file = dir.Join("reply.json");
  testing::WriteOverlongReply(file);
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with a Content-Length");
    // Json supplies the status and the content type only; the body comes from the file.
    tessaro::testing::Answer overlong = Json(200, "");
    overlong.body_file = file;
    overlong.chunked = chunked;
    pmRoutes->ProfileCountByWorkspace.Reply(overlong);
    auto out = ProfileCount(*pm, jwt, Background(), kWorkspace);
    ASSERT_FALSE(out);
    // ErrExtData, not ErrServiceUnavailable: the reply must not look like JSON that failed to
    // decode, which would count as a transport failure.
    EXPECT_TRUE(Is(out.error(), ErrExtData)) << out.error().Text();
  }
}

TEST(BoundedReplies, ReadsABodyUpToTheCapAndNoFurther) {
  tessaro::testing::FakeCloud cloud;
  ASSERT_TRUE(cloud.Start());
  auto inner = common::http::NewHttpClient({});
  ASSERT_TRUE(inner) << inner.error().Text();
  // A cap of 10 bytes: "0123456789" just fits and "01234567890" is one byte too long.
  auto doer = BoundedReplies(*inner, 10);
  // Chunks of 4 bytes split the bodies into 4, 4, 2 and 4, 4, 3, so the cap is crossed inside a
  // chunk and not at its edge.
  auto chunked = [](tessaro::testing::Answer a) {
    a.chunked = true;
    a.chunkSize = 4;
    return a;
  };
  struct Case {
    std::string name;
    tessaro::testing::Answer answer;
    int status;
    // Whether the body fits the cap and must arrive unchanged.
    bool whole;
  } cases[] = {
      {"the cap told by length", Json(200, "0123456789"), 200, true},
      {"the cap in chunks", chunked(Json(200, "0123456789")), 200, true},
      {"past the cap told by length", Json(503, "01234567890"), 503, false},
      {"past the cap in chunks", chunked(Json(200, "01234567890")), 200, false},
      // A reader that went on would meet the cut connection.
      {"past the cap, then cut",
       {.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
               "b\r\n01234567890\r\n"},
       200,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.On("GET", "/r").Reply(c.answer);
    auto got = doer->Do(Background(), {.url = cloud.URL() + "/r"});
    // Passing the cap is no error of the call: the status, 503 included, still reaches the caller.
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->status, c.status);
    EXPECT_EQ(got->body, c.whole ? "0123456789" : "");
    // An overlong reply loses its Content-Type with its body; otherwise a typed client would try
    // to decode an empty body as JSON.
    EXPECT_EQ(got->Header("Content-Type") != nullptr, c.whole);
  }
}

TEST(FrameErrors, UploadAcknowledgementError) {
  Error refused = NewUploadAcknowledgementError(409, "PROFILE_CLOUD_VERSION_CONFLICT", "stale");
  EXPECT_EQ(refused.Text(), "upload acknowledgement: HTTP 409 PROFILE_CLOUD_VERSION_CONFLICT: stale");
  Error wrapped = Errorf("sync: %w", refused);
  // Is has two steps to take: through the %w wrapping to the typed error, then through its Causes
  // to the sentinel.
  EXPECT_TRUE(Is(wrapped, ErrNotifyUploadRequest));
  auto found = As<UploadAcknowledgementError>(wrapped);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->StatusCode, 409);
  EXPECT_EQ(found->Code, "PROFILE_CLOUD_VERSION_CONFLICT");
  // Empty code and message leave the separators in place.
  EXPECT_EQ(NewUploadAcknowledgementError(404, "", "").Text(), "upload acknowledgement: HTTP 404 : ");
}

TEST(FrameErrors, OlderFormStatuses) {
  // The rows take both sides of the 400 boundary, the three statuses with an error of their own,
  // and two that share the fallback.
  const std::pair<int, const Error*> rows[] = {
      {204, &ErrHTTPClientError},      {302, &ErrHTTPClientError}, {400, &ErrBadRequest},  {401, &ErrUnauthorized},
      {403, &ErrRestrictedPermission}, {404, &ErrInternalCore},    {503, &ErrInternalCore}};
  for (auto [status, sentinel] : rows) {
    // Compared with == and not Is, so the sentinel itself must come back, without wrapping.
    EXPECT_EQ(OlderStatusError(status), *sentinel) << status;
  }
  EXPECT_EQ(ErrHTTPClientError.Text(), "http client error");
  EXPECT_EQ(ErrErrorCode.Text(), "error code");
}

}  // namespace
}  // namespace tessaro::launcher::gateway

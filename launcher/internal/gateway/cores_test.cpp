// The browser core methods against the fake browser core service: requests
// byte for byte and the older form's answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/cloud_test_support.h"
#include "launcher/internal/gateway/gateway.h"
#include "openapi/gen/responses_BCS/core.h"
#include "testing/fake_cloud/browser_core.h"

namespace tessaro::launcher::gateway {
namespace {

using tessaro::testing::Answer;
using tessaro::testing::EnvelopeJson;
using tessaro::testing::Json;
using tessaro::testing::Status;
using tessaro::testing::Text;
using ::testing::HasSubstr;
using testing::kNoSession;
using testing::kWorkspace;
using testing::Logged;

// Adds the browser core routes and a gateway to the cloud and token store of CloudTest. Tests set
// replies through bcs, call through gw, and read what reached the cloud with Sent.
class CoresTest : public testing::CloudTest {
 protected:
  void SetUp() override {
    // Has to run first: it starts the cloud and makes the jwt that the next two lines use.
    CloudTest::SetUp();
    bcs.emplace(tessaro::testing::InstallBrowserCoreRoutes(cloud, "/gw"));
    gw = NewGateway(Base(), "", jwt);
  }

  // Optional because the routes are installed in SetUp, after the fixture object is constructed.
  std::optional<tessaro::testing::BrowserCoreRoutes> bcs;
  std::shared_ptr<Gateway> gw;
};

TEST_F(CoresTest, DownloadLinkNamesLinuxAndTheMinorVersionOnlyWhenGiven) {
  auto link = gw->GetCoreDownloadLink(Background(), kWorkspace, "verdin", 132, std::nullopt);
  ASSERT_TRUE(link) << link.error().Text();
  EXPECT_EQ((*link)->BrowserVersion, tessaro::testing::kCoreBrowserVersion);
  auto sent = Sent("GET", "/bcs/core/links");
  ASSERT_EQ(sent.size(), 1u);
  // The arguments travel as a JSON body even though the method is GET. Without a minor version its
  // key is left out altogether, not sent as null.
  EXPECT_EQ(sent[0].body, R"({"browser_type":"verdin","core_version":132,"os_type":"linux_amd64"})");
  EXPECT_EQ(*sent[0].Header("Authorization"), "Bearer " + token);

  // Zero is a given value, unlike nullopt, so the key must appear. This is the second request to
  // the path, hence back() below.
  ASSERT_TRUE(gw->GetCoreDownloadLink(Background(), kWorkspace, "verdin", 132, 0));
  EXPECT_EQ(Sent("GET", "/bcs/core/links").back().body,
            R"({"browser_type":"verdin","core_minor_version":0,"core_version":132,"os_type":"linux_amd64"})");
}

TEST_F(CoresTest, ListSendsAnEmptyObjectAndNoStrictMode) {
  auto list = gw->GetCoresList(Background(), kWorkspace);
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_TRUE((*list)->CoreVersions.empty());
  auto sent = Sent("GET", "/bcs/core/list");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "{}");
  // A null pointer means the header was not on the request at all.
  EXPECT_EQ(sent[0].Header("X-Strict-Mode"), nullptr);
}

TEST_F(CoresTest, LatestSendsOnlyTheValuesGiven) {
  struct Case {
    // nullopt drops the parameter from the query; with both absent the "?" goes too.
    std::optional<std::string> browser, os;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"verdin", std::nullopt, "/gw/bcs/core/latest?browser_type=verdin"},
      {std::nullopt, std::nullopt, "/gw/bcs/core/latest"},
      {"verdin", "linux_amd64", "/gw/bcs/core/latest?browser_type=verdin&os_type=linux_amd64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto latest = gw->GetLatestCores(Background(), kWorkspace, c.browser, c.os);
    ASSERT_TRUE(latest) << latest.error().Text();
    EXPECT_EQ(**latest, (std::map<std::string, int64_t>{{"verdin", tessaro::testing::kLatestCoreVersion}}));
    // The cloud's record grows over the loop, so the last entry belongs to the current case. Sent
    // finds it by path alone; the query is checked through target.
    auto sent = Sent("GET", "/bcs/core/latest");
    EXPECT_EQ(sent.back().target, c.target);
    // This call puts its values in the query, whereas the download link call uses the body.
    EXPECT_EQ(sent.back().body, "");
  }
}

TEST_F(CoresTest, LatestAnswers) {
  struct Case {
    std::string name;
    Answer answer;
    Error want;  // empty: an empty map
  };
  // A 200 is not enough for success: missing data fails, and so does an error code even with data
  // beside it. An empty data object is valid and gives an empty map. A 304 has no sentinel of its
  // own and ends as the general client error.
  const std::vector<Case> cases = {
      {"404", Status(404), ErrInternalCore},
      {"401", Json(401, EnvelopeJson(401, "TOKEN_EXPIRED", "x")), ErrUnauthorized},
      {"400", Status(400), ErrBadRequest},
      {"403", Status(403), ErrRestrictedPermission},
      {"304", Status(304), ErrHTTPClientError},
      {"empty data", Json(200, EnvelopeJson(200, "", "", "{}")), nullptr},
      {"no data", Json(200, EnvelopeJson(200)), ErrHTTPClientError},
      {"an error code", Json(200, EnvelopeJson(200, "NO_CORE", "none", R"({"verdin":1})")), ErrHTTPClientError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bcs->GetLatestCore.Reply(c.answer);
    auto latest = gw->GetLatestCores(Background(), kWorkspace, "verdin", "linux_amd64");
    // A null Error in the table marks the case that should succeed.
    if (!c.want) {
      ASSERT_TRUE(latest) << latest.error().Text();
      // The result wraps an optional, so success alone does not prove that a map is there to
      // dereference.
      ASSERT_TRUE(latest->has_value());
      EXPECT_TRUE((*latest)->empty());
    } else {
      ASSERT_FALSE(latest);
      EXPECT_EQ(latest.error(), c.want) << latest.error().Text();
    }
  }
  // The log is not cleared between cases, so one look after the loop covers them all.
  EXPECT_THAT(Logged().Text(), HasSubstr("get available cores http status code: 304"));
  EXPECT_THAT(Logged().Text(), HasSubstr("get latest cores error code NO_CORE none"));
}

// Every failure of the three is ErrHTTPClientError or a status sentinel;
// the cause is only in the log.
TEST_F(CoresTest, AReplyWithoutJSONFailsAllThreeAfterTheirEmptyDataLine) {
  // The status is 200 but the body is plain text, so none of the three calls gets any data.
  bcs->GetCoreDownloadLink.Reply(Text(200, "ok"));
  bcs->GetAvailableCores.Reply(Text(200, "ok"));
  bcs->GetLatestCore.Reply(Text(200, "ok"));
  EXPECT_EQ(gw->GetCoreDownloadLink(Background(), kWorkspace, "verdin", 132, std::nullopt).error(), ErrHTTPClientError);
  EXPECT_EQ(gw->GetCoresList(Background(), kWorkspace).error(), ErrHTTPClientError);
  EXPECT_EQ(gw->GetLatestCores(Background(), kWorkspace, "verdin", std::nullopt).error(), ErrHTTPClientError);
  // All three return the same error, so only these log lines show that each call reported its own
  // empty reply.
  const std::string logged = Logged().Text();
  EXPECT_THAT(logged, HasSubstr("get core download link data is empty"));
  EXPECT_THAT(logged, HasSubstr("get available cores data is empty"));
  EXPECT_THAT(logged, HasSubstr("get latest cores data is empty"));

  bcs->GetCoreDownloadLink.Reply(Status(500));
  EXPECT_EQ(gw->GetCoreDownloadLink(Background(), kWorkspace, "verdin", 132, std::nullopt).error(), ErrHTTPClientError);
  EXPECT_THAT(Logged().Text(), HasSubstr("get core download link http status code 500"));
  // The list call turns a 502 into ErrInternalCore, while the link call above answers a 500 with
  // the general error. The two mappings differ and are pinned separately.
  bcs->GetAvailableCores.Reply(Status(502));
  EXPECT_EQ(gw->GetCoresList(Background(), kWorkspace).error(), ErrInternalCore);

  // Cleared so that the texts checked below can come only from the two calls without a session.
  Logged().Clear();
  // The store has no token for this workspace, so the call fails whatever reply is set on the
  // route.
  EXPECT_EQ(gw->GetCoreDownloadLink(Background(), kNoSession, "verdin", 132, 1).error(), ErrHTTPClientError);
  EXPECT_EQ(gw->GetLatestCores(Background(), kNoSession, "verdin", std::nullopt).error(), ErrHTTPClientError);
  // The lines carry the arguments as well as the cause; an os that was not given shows as nothing
  // after "osType: ".
  EXPECT_THAT(Logged().Text(), HasSubstr("error getting core download link verdin, 132, err: jwt token not found"));
  EXPECT_THAT(Logged().Text(),
              HasSubstr("error getting latest core for browserType: verdin, osType: , error: jwt token not found"));
}

}  // namespace
}  // namespace tessaro::launcher::gateway

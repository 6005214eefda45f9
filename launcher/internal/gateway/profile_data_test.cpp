// The profile data and log URL methods against the fake profile data and
// logs services: the bodies byte for byte, and the three kinds of reply
// handling (current form, older form, the upload acknowledgement).
#include "openapi/gen/responses_BPDS/profile_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/cloud_test_support.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/rest/restmw/restmw.h"
#include "openapi/gen/responses_LOGS/logs.h"
#include "testing/fake_cloud/logs.h"
#include "testing/fake_cloud/profile_data.h"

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

// Checks the gateway methods that fetch signed URLs, hashes and versions and that report an
// upload, each through HTTP against fake services on one cloud. A test sets a route's reply, calls
// the method, then compares the last request body byte for byte and looks at the error and the
// log. The methods treat failures in three ways, and a test for each way fixes which error comes
// back and what is logged alone. Replies stay set until replaced, and the log grows until cleared.
constexpr std::string_view kProfileF = R"("profile":{"folder_id":"F","profile_id":"P","version":0})";
// The data part of a good reply. The error-code case uses it too, to show that URLs are withheld
// when a code comes with them.
const std::string kUrls = R"({"urls":[{"key":"a","url":"https://s3/a"},{"key":"b","url":"https://s3/b"}]})";

class ProfileDataTest : public testing::CloudTest {
 protected:
  // Both services are installed on the same cloud under one prefix, so a single gateway reaches
  // them both.
  void SetUp() override {
    CloudTest::SetUp();
    bpds.emplace(tessaro::testing::InstallProfileDataRoutes(cloud, "/gw"));
    logs.emplace(tessaro::testing::InstallLogsRoutes(cloud, "/gw"));
    gw = NewGateway(Base(), "", jwt);
  }

  std::string LastBody(std::string_view method, std::string_view path) const {
    auto sent = Sent(method, path);
    return sent.empty() ? "<none>" : sent.back().body;
  }

  std::optional<tessaro::testing::ProfileDataRoutes> bpds;
  std::optional<tessaro::testing::LogsRoutes> logs;
  std::shared_ptr<Gateway> gw;
};

// A template because the profile data and log methods return different item types that both have
// Key and Url. Joining the two fields lets one comparison check values and order together.
template <class Item>
std::vector<std::string> Keys(const std::vector<std::shared_ptr<Item>>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i->Key + "=" + i->Url);
  return out;
}

TEST_F(ProfileDataTest, ReadUrlsAskForEveryKeyOfTheSet) {
  bpds->ProfileGetReadUrls.Reply(Json(200, EnvelopeJson(200, "", "", kUrls)));
  auto urls = gw->GetProfileDataReadUrls(Background(), kWorkspace, "F", "P", {{"a", false}, {"b", true}});
  ASSERT_TRUE(urls) << urls.error().Text();
  EXPECT_EQ(Keys(*urls), (std::vector<std::string>{"a=https://s3/a", "b=https://s3/b"}));
  // The flag beside each key makes no difference: a with false and b with true are both asked for,
  // with an empty hash. The request is a GET that carries a JSON body.
  EXPECT_EQ(LastBody("GET", "/bpds/profile/urls"),
            R"({"data":[{"hash":"","key":"a"},{"hash":"","key":"b"}],)" + std::string(kProfileF) + "}");
  auto sent = Sent("GET", "/bpds/profile/urls");
  EXPECT_EQ(*sent.back().Header("Content-Type"), "application/json");
  EXPECT_EQ(*sent.back().Header("Authorization"), "Bearer " + token);

  ASSERT_TRUE(gw->GetProfileDataReadUrls(Background(), kWorkspace, "F", "P", {}));
  // An empty set goes out as [] here, while the write methods below send null for an empty one.
  EXPECT_EQ(LastBody("GET", "/bpds/profile/urls"), R"({"data":[],)" + std::string(kProfileF) + "}");
}

TEST_F(ProfileDataTest, MigrationUrlsAskForOneEmptyItem) {
  // The reply holds two URLs although the request names a single item with an empty key, so the
  // number of results does not follow from the request.
  bpds->ProfileGetMigrationReadUrls.Reply(Json(200, EnvelopeJson(200, "", "", kUrls)));
  auto urls = gw->GetProfileDataMigrationReadUrls(Background(), kWorkspace, "F", "P");
  ASSERT_TRUE(urls) << urls.error().Text();
  EXPECT_EQ(urls->size(), 2u);
  EXPECT_EQ(LastBody("GET", "/bpds/profile/migration_urls"),
            R"({"data":[{"hash":"","key":""}],)" + std::string(kProfileF) + "}");
}

TEST_F(ProfileDataTest, WriteUrlsCarryTheContentMD5OfEachFile) {
  // The map goes from file name to content. Each hash is the MD5 digest in base64, and a file
  // without content gets a digest as well, not an empty hash.
  ASSERT_TRUE(gw->GetProfileDataWriteUrls(Background(), kWorkspace, "F", "P", 7, {{"x", "abc"}, {"y", ""}}));
  EXPECT_EQ(LastBody("POST", "/bpds/profile/urls"),
            R"({"data":[{"hash":"kAFQmDzST7DWlj99KOF/cg==","key":"x"},{"hash":"1B2M2Y8AsgTpgAmY7PhCfg==","key":"y"}],)"
            R"("profile":{"folder_id":"F","profile_id":"P","version":7}})");

  ASSERT_TRUE(gw->GetProfileDataWriteUrls(Background(), kWorkspace, "F", "P", 7, {}));
  EXPECT_EQ(LastBody("POST", "/bpds/profile/urls"),
            R"({"data":null,"profile":{"folder_id":"F","profile_id":"P","version":7}})");
}

TEST_F(ProfileDataTest, LogUrlsCarryNoBearerAndNoPropagatedHeader) {
  // The value is put into the context so that its absence from the request can be checked. The
  // profile manager client does send it.
  Ctx ctx = restmw::AddContextMapsValue(Background(), "X-Request-Origin", "DESKTOP");
  logs->LogUploadGetWriteUrls.Reply(
      Json(200, EnvelopeJson(200, "", "", R"({"urls":[{"key":"l","url":"https://s3/l"}]})")));
  auto urls = gw->GetLogWriteUrls(ctx, "20240102", {{"launcher_20240102.log", "abc"}});
  ASSERT_TRUE(urls) << urls.error().Text();
  EXPECT_EQ(Keys(*urls), (std::vector<std::string>{"l=https://s3/l"}));
  auto sent = Sent("POST", "/logs/upload/urls");
  ASSERT_EQ(sent.size(), 1u);
  // The body names the day and the machine instead of a profile. The hash is built as for profile
  // files: "abc" gives the same value as above.
  EXPECT_EQ(sent[0].body, R"({"data":[{"hash":"kAFQmDzST7DWlj99KOF/cg==","key":"launcher_20240102.log"}],)"
                          R"("day":"20240102","machine_id":")" +
                              MachineIDFor("h") + R"("})");
  EXPECT_EQ(*sent[0].Header("TenantID"), "qvx");
  // A null pointer means that the header was not sent at all.
  EXPECT_EQ(sent[0].Header("Authorization"), nullptr);
  EXPECT_EQ(sent[0].Header("X-Request-Origin"), nullptr);

  ASSERT_TRUE(gw->GetLogWriteUrls(ctx, "20240102", {}));
  EXPECT_THAT(LastBody("POST", "/logs/upload/urls"), HasSubstr(R"({"data":null,"day":"20240102",)"));
}

// The older form: the envelope of a failed status is never read.
TEST_F(ProfileDataTest, OlderFormAnswersOfTheUrlMethods) {
  struct Case {
    std::string name;
    Answer answer;
    Error want;
    std::string wantLog;
  };
  // The log of the 500 case shows the status but not S3_DOWN. At 200 the envelope counts: a code
  // gives ErrErrorCode even with URLs present, and missing data or a reply without JSON gives the
  // request error. JSON that breaks off is a client error instead.
  const std::vector<Case> cases = {
      {"500 with a code", Json(500, EnvelopeJson(500, "S3_DOWN", "storage down")), ErrWriteURLsRequest,
       "profile P get latest request returned 500 http Status"},
      {"200 with a code", Json(200, EnvelopeJson(200, "QUOTA", "full", kUrls)), ErrErrorCode,
       "profile P get latest request returned QUOTA: full"},
      {"200 without data", Json(200, EnvelopeJson(200)), ErrWriteURLsRequest,
       "profile P request returned invalid response"},
      {"200 without JSON", Text(200, "ok"), ErrWriteURLsRequest, "profile P request returned invalid response"},
      {"undecodable", Json(200, R"({"status":)"), ErrHTTPClientError, "failed to get read urls P "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Logged().Clear();
    bpds->ProfileGetWriteUrls.Reply(c.answer);
    auto urls = gw->GetProfileDataWriteUrls(Background(), kWorkspace, "F", "P", 1, {{"x", "abc"}});
    ASSERT_FALSE(urls);
    // Compared for equality, not with Is: the caller gets the bare sentinel, and the details are
    // in the log alone.
    EXPECT_EQ(urls.error(), c.want) << urls.error().Text();
    EXPECT_THAT(Logged().Text(), HasSubstr(c.wantLog));
  }

  // The methods that read URLs fail with ErrGetURLsRequest, those that write with
  // ErrWriteURLsRequest.
  bpds->ProfileGetMigrationReadUrls.Reply(Status(404));
  EXPECT_EQ(gw->GetProfileDataMigrationReadUrls(Background(), kWorkspace, "F", "P").error(), ErrGetURLsRequest);
  logs->LogUploadGetWriteUrls.Reply(Json(200, EnvelopeJson(200, "NO_DAY", "bad day")));
  EXPECT_EQ(gw->GetLogWriteUrls(Background(), "x", {}).error(), ErrErrorCode);
  EXPECT_THAT(Logged().Text(), HasSubstr("get log write URLs return NO_DAY: bad day"));
  logs->LogUploadGetWriteUrls.Reply(Status(403));
  EXPECT_EQ(gw->GetLogWriteUrls(Background(), "x", {}).error(), ErrWriteURLsRequest);
  EXPECT_THAT(Logged().Text(), HasSubstr("get log write URLs return 403 http status code"));
}

// The current form keeps the service's error of a failed status.
TEST_F(ProfileDataTest, CurrentFormAnswers) {
  bpds->ProfileGetReadUrls.Reply(Json(500, EnvelopeJson(500, "S3_DOWN", "storage down")));
  auto urls = gw->GetProfileDataReadUrls(Background(), kWorkspace, "F", "P", {{"a", true}});
  ASSERT_FALSE(urls);
  // As gives null if the error holds no ServiceError, so the assertion must come before the fields
  // are read.
  auto se = As<ServiceError>(urls.error());
  ASSERT_TRUE(se) << urls.error().Text();
  EXPECT_EQ(se->HTTPStatus, 500);
  EXPECT_EQ(se->Code, "S3_DOWN");
  EXPECT_EQ(se->Message, "storage down");
  EXPECT_THAT(Logged().Text(),
              HasSubstr("profile P get read urls request returned 500 http Status: S3_DOWN: storage down"));

  bpds->ProfileHash.Reply(Json(200, EnvelopeJson(200, "", "", R"({"hashes":[],"version":12})")));
  auto hashes = gw->GetRemoteHashes(Background(), kWorkspace, "F", "P");
  ASSERT_TRUE(hashes) << hashes.error().Text();
  // The pair holds the version first and the hashes second. An empty list of hashes is a valid
  // answer.
  EXPECT_EQ(hashes->first, 12);
  EXPECT_TRUE(hashes->second.empty());
  EXPECT_EQ(LastBody("GET", "/bpds/profile/hash"), R"({"folder_id":"F","profile_id":"P"})");

  // A code at status 200 makes the data unusable even though hashes and version are there. LOCKED
  // does not appear in the returned text.
  bpds->ProfileHash.Reply(Json(200, EnvelopeJson(200, "LOCKED", "x", R"({"hashes":[],"version":12})")));
  hashes = gw->GetRemoteHashes(Background(), kWorkspace, "F", "P");
  ASSERT_FALSE(hashes);
  EXPECT_TRUE(Is(hashes.error(), ErrExtData));
  EXPECT_EQ(hashes.error().Text(), "service returned unusable data: profile hash response");

  auto version = gw->GetNewVersionValue(Background(), kWorkspace, "F", "P", 5);
  ASSERT_TRUE(version) << version.error().Text();
  // No reply was set, so the 2 comes from the fake. The method returns the service's number and
  // does not work one out from the 5 it was given.
  EXPECT_EQ(*version, 2);
  EXPECT_EQ(LastBody("GET", "/bpds/profile/version"), R"({"folder_id":"F","profile_id":"P","version":5})");

  bpds->GetNewProfileVersion.Reply(Status(200));
  version = gw->GetNewVersionValue(Background(), kWorkspace, "F", "P", 5);
  ASSERT_FALSE(version);
  EXPECT_TRUE(Is(version.error(), ErrExtData));

  // Cleared so that the line about the missing token must come from the next call.
  Logged().Clear();
  version = gw->GetNewVersionValue(Background(), kNoSession, "F", "P", 5);
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().Text(), "service is temporarily unavailable: new profile version request failed");
  EXPECT_THAT(Logged().Text(), HasSubstr("failed to get new version P jwt token not found"));
}

TEST_F(ProfileDataTest, AcknowledgementTellsTemporaryFromFinal) {
  struct Case {
    std::string name;
    Answer answer;
    bool temporary;
    Error sentinel;                // matched by the error
    std::optional<int> ackStatus;  // an UploadAcknowledgementError with this status
    std::string ackCode, ackMessage;
  };
  // Temporary means that trying again may help: 408, 429, the 5xx answers and a 200 without JSON.
  // Another status, even 204, is final and carries its status, code and message in an
  // UploadAcknowledgementError. A 200 with a code is final too, but gives ErrErrorCode without
  // that detail.
  const std::vector<Case> cases = {
      {"409 conflict", Json(409, EnvelopeJson(409, "PROFILE_CLOUD_VERSION_CONFLICT", "newer in cloud")), false,
       ErrNotifyUploadRequest, 409, "PROFILE_CLOUD_VERSION_CONFLICT", "newer in cloud"},
      {"404 without JSON", Status(404), false, ErrNotifyUploadRequest, 404, "", ""},
      {"204", Status(204), false, ErrNotifyUploadRequest, 204, "", ""},
      {"408", Status(408), true, ErrNotifyUploadRequest, std::nullopt, "", ""},
      {"429", Status(429), true, ErrNotifyUploadRequest, std::nullopt, "", ""},
      {"500", Json(500, EnvelopeJson(500, "X", "y")), true, ErrNotifyUploadRequest, std::nullopt, "", ""},
      {"503", Status(503), true, ErrNotifyUploadRequest, std::nullopt, "", ""},
      {"200 with a code", Json(200, EnvelopeJson(200, "BAD_VERSION", "v")), false, ErrErrorCode, std::nullopt, "", ""},
      {"200 without JSON", Text(200, "ok"), true, ErrErrorCode, std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bpds->ProfileDataUploaded.Reply(c.answer);
    Error err = gw->NotifyUploaded(Background(), kWorkspace, "F", "P", 9);
    ASSERT_TRUE(err);
    // One error can match two sentinels: the temporary mark is joined to the kind of failure, so
    // both are checked on the same error.
    EXPECT_EQ(Is(err, ErrTemporaryUploadAcknowledgementFailure), c.temporary) << err.Text();
    EXPECT_TRUE(Is(err, c.sentinel)) << err.Text();
    auto ack = As<UploadAcknowledgementError>(err);
    // Checks both directions: the detailed error must be there in the final cases that expect it
    // and absent in the others.
    ASSERT_EQ(ack != nullptr, c.ackStatus.has_value()) << err.Text();
    if (ack) {
      EXPECT_EQ(ack->StatusCode, *c.ackStatus);
      EXPECT_EQ(ack->Code, c.ackCode);
      EXPECT_EQ(ack->Message, c.ackMessage);
    }
  }
  EXPECT_EQ(LastBody("POST", "/bpds/profile/data"), R"({"folder_id":"F","profile_id":"P","version":9})");

  bpds->ProfileDataUploaded.Reply(Json(200, EnvelopeJson(200)));
  EXPECT_FALSE(gw->NotifyUploaded(Background(), kWorkspace, "F", "P", 9));
  Error err = gw->NotifyUploaded(Background(), kNoSession, "F", "P", 9);
  // The joined error prints one part per line. A missing session counts as temporary, like a
  // transport failure.
  EXPECT_EQ(err.Text(), "http client error\ntemporary upload acknowledgement failure");
}

}  // namespace
}  // namespace tessaro::launcher::gateway

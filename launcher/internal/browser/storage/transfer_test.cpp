/*
 * Runs the transfer client against a local FakeCloud server and checks three things: the result,
 * the requests the server recorded and the text that was logged. The fixture installs its own doer
 * before each test and puts the earlier one back afterwards, because the doer is shared by the
 * whole process. The log capture is shared as well, so it is cleared before the steps whose lines
 * are checked. Most tests walk a table of cases, and the signature "s3cr3t" in their URLs must not
 * turn up in the log.
 */
#include "launcher/internal/browser/storage/transfer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/internal/browser/storage/local/test_support.h"
#include "testing/fake_cloud/fake_cloud.h"

namespace tessaro::launcher::storage {
namespace {

using namespace std::chrono_literals;
using tessaro::testing::Answer;
using tessaro::testing::FakeCloud;
using ::testing::HasSubstr;
using ::testing::Not;

tessaro::testing::CaptureWriter& Log() { return local::testing::Logged(); }

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud_.Start());
    Log().Clear();
    UseDoer({});
  }
  // old_ may be null when no doer existed before the test; setting null makes the next user build
  // a default one.
  void TearDown() override { SetTransferDoer(old_); }

  void UseDoer(const TransferSettings& settings) {
    auto doer = NewTransferDoer(settings);
    ASSERT_TRUE(doer) << doer.error().Text();
    auto replaced = SetTransferDoer(*doer);
    // Only the first swap is remembered. The stall test calls UseDoer twice more after SetUp, and
    // saving each time would leave old_ pointing at one of the test's own doers. A flag is needed
    // because null is a valid earlier value.
    if (!replacedOnce_) old_ = replaced, replacedOnce_ = true;
  }
  std::string URL(std::string_view path) const { return cloud_.URL() + std::string(path); }

  FakeCloud cloud_;
  std::shared_ptr<s3client> s3_ = NewS3Client();
  std::shared_ptr<common::http::HttpRequestDoer> old_;
  bool replacedOnce_ = false;
};

// Header names of a request, lower case.
std::vector<std::string> HeaderNames(const tessaro::testing::RecordedRequest& r) {
  std::vector<std::string> out;
  for (const auto& [name, value] : r.headers) {
    std::string lower = name;
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.push_back(lower);
  }
  return out;
}

// The empty body is a case of its own: it must still carry Content-MD5 and a Content-Length of 0.
TEST_F(TransferTest, APutCarriesOnlyTheBodyAndItsContentMD5) {
  struct Case {
    std::string body, md5;
  } cases[] = {
      {"", "1B2M2Y8AsgTpgAmY7PhCfg=="},
      {"abc", "kAFQmDzST7DWlj99KOF/cg=="},
      {std::string(1 << 20, 'x'), "tWH4cgLQSVnjdYjuBc9bEA=="},
  };
  cloud_.On("PUT", "/bucket/key").Reply(tessaro::testing::Status(200));
  for (const Case& c : cases) {
    cloud_.ClearRequests();
    ASSERT_FALSE(s3_->uploadData(Ctx(), URL("/bucket/key?X-Sig=abc"), c.body)) << c.body.size();
    auto reqs = cloud_.Requests("PUT", "/bucket/key");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, c.body);
    // The match is exact, so any header the doer or client adds beyond these three fails the test.
    EXPECT_THAT(HeaderNames(reqs[0]), ::testing::UnorderedElementsAre("host", "content-length", "content-md5"));
    ASSERT_NE(reqs[0].Header("Content-MD5"), nullptr);
    EXPECT_EQ(*reqs[0].Header("Content-MD5"), c.md5);
    EXPECT_EQ(*reqs[0].Header("Content-Length"), std::to_string(c.body.size()));
  }
}

// The 201 and 204 cases show that other success codes count as failures too. In the 403 case the
// reply quotes the URL's sig value, which has to appear in the log as "***".
TEST_F(TransferTest, OnlyA200CountsForAPut) {
  struct Case {
    Answer answer;
    bool ok;
    std::string logged;
  } cases[] = {
      {tessaro::testing::Status(200), true, ""},
      {tessaro::testing::Text(201, "nope"), false, "error uploading profile data status: 201, response body: nope"},
      {tessaro::testing::Status(204), false, "error uploading profile data status: 204, response body: "},
      {tessaro::testing::Text(403, "<SignatureProvided>s3cr3t</SignatureProvided>"), false,
       "error uploading profile data status: 403, response body: <SignatureProvided>***</SignatureProvided>"},
  };
  for (const Case& c : cases) {
    cloud_.On("PUT", "/up").Reply(c.answer);
    Log().Clear();
    Error err = s3_->uploadData(Ctx(), URL("/up?sig=s3cr3t"), "data");
    if (c.ok) {
      EXPECT_FALSE(err) << err.Text();
      continue;
    }
    EXPECT_EQ(err, ErrTransferHTTPClient) << c.logged;
    EXPECT_THAT(Log().Text(), HasSubstr(c.logged));
    EXPECT_THAT(Log().Text(), Not(HasSubstr("s3cr3t")));
  }
}

TEST_F(TransferTest, DownloadOutcomes) {
  cloud_.On("GET", "/ok").Reply(tessaro::testing::Text(200, "profile bytes"));
  cloud_.On("GET", "/empty").Reply(tessaro::testing::Status(200));
  cloud_.On("GET", "/missing").Reply(tessaro::testing::Status(404));
  cloud_.On("GET", "/moved").Reply(tessaro::testing::Redirect(302, URL("/elsewhere?sig=other")));
  cloud_.On("GET", "/elsewhere").Reply(tessaro::testing::Text(200, "moved bytes"));
  cloud_.On("GET", "/broken").Reply(tessaro::testing::Text(500, "sig=s3cr3t"));
  Answer cut;
  // The head promises 100 bytes but only 15 follow. The client has already seen a 200 by then, so
  // this must end in ErrReadProfileData and not in ErrTransferHTTPClient.
  cut.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part of it";
  cloud_.On("GET", "/cut").Reply(cut);

  // A server that is started and then stopped yields an address where nothing listens, so the
  // transfer fails before any head arrives.
  FakeCloud closed;
  ASSERT_TRUE(closed.Start());
  const std::string refused = closed.URL() + "/gone?sig=s3cr3t";
  closed.Stop();

  struct Case {
    std::string url;
    std::optional<std::string> body;  // none: fails with err
    Error err;
    std::string logged;
  } cases[] = {
      {URL("/ok?sig=s3cr3t"), "profile bytes", {}, ""},
      {URL("/empty"), "", {}, ""},
      {URL("/moved?sig=s3cr3t"), "moved bytes", {}, ""},
      {URL("/missing?sig=s3cr3t"), std::nullopt, ErrTransferHTTPClient, "error downloading profile data status: 404"},
      {URL("/broken?sig=s3cr3t"), std::nullopt, ErrTransferHTTPClient, "error downloading profile data status: 500"},
      {URL("/cut?sig=s3cr3t"), std::nullopt, ErrReadProfileData, "error reading profile data: "},
      {refused, std::nullopt, ErrTransferHTTPClient,
       "error downloading profile data Get \"" + closed.URL() + "/gone\""},
  };
  for (const Case& c : cases) {
    Log().Clear();
    auto got = s3_->downloadData(Ctx(), c.url);
    if (c.body) {
      ASSERT_TRUE(got) << c.url << ": " << got.error().Text();
      EXPECT_EQ(*got, *c.body) << c.url;
    } else {
      ASSERT_FALSE(got) << c.url;
      EXPECT_EQ(got.error(), c.err) << c.url << ": " << got.error().Text();
      EXPECT_THAT(Log().Text(), HasSubstr(c.logged)) << c.url;
    }
    EXPECT_THAT(Log().Text(), Not(HasSubstr("s3cr3t"))) << c.url;
  }
  auto gets = cloud_.Requests("GET", "/ok");
  ASSERT_EQ(gets.size(), 1u);
  // A GET sends nothing but Host, so no header of the client's own reaches the storage server.
  EXPECT_THAT(HeaderNames(gets[0]), ::testing::ElementsAre("host"));
  EXPECT_EQ(cloud_.Requests("GET", "/elsewhere").size(), 1u);
}

TEST_F(TransferTest, AStalledServerEndsAtTheStallLimit) {
  // Both stalled transfers should end after about 200ms each; the 10s bound below leaves room for
  // a slow machine while staying well under the default limit of 60s.
  UseDoer({.stallTimeout = 200ms});
  cloud_.On("GET", "/stall").Reply(tessaro::testing::Stall());
  cloud_.On("PUT", "/stall").Reply(tessaro::testing::Stall());
  const auto start = std::chrono::steady_clock::now();
  auto got = s3_->downloadData(Ctx(), URL("/stall"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ErrTransferHTTPClient);
  EXPECT_EQ(s3_->uploadData(Ctx(), URL("/stall"), "data"), ErrTransferHTTPClient);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_THAT(Log().Text(), HasSubstr("no byte moved for 200ms"));

  // The caller's Ctx ends a transfer too, long before any limit.
  UseDoer({});
  auto [ctx, cancel] = WithCancel(Ctx());
  // Waiting for one more request aims the cancel at a transfer that has already reached the
  // server. The 5s bound means the cancel is still sent if the count does not rise.
  std::thread stopper([&, c = cancel] {
    cloud_.WaitForRequests(cloud_.RequestCount() + 1, 5s);
    c();
  });
  auto canceled = s3_->downloadData(ctx, URL("/stall"));
  stopper.join();
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error(), ErrTransferHTTPClient);
}

TEST_F(TransferTest, ConcurrentDownloadsArriveWhole) {
  constexpr int kFiles = 64;
  std::vector<std::string> bodies;
  for (int i = 0; i < kFiles; ++i) {
    std::string body(200 * 1024 + i, '\0');
    // Length and letters both depend on i, so a mixed-up body is noticed. File 0 starts "aho" and
    // file 1 "bip"; files 0 and 26 share their letters but differ in length by 26 bytes.
    for (size_t k = 0; k < body.size(); ++k) body[k] = static_cast<char>('a' + (k * 7 + static_cast<size_t>(i)) % 26);
    cloud_.On("GET", "/file/" + std::to_string(i)).Reply(tessaro::testing::Text(200, body));
    bodies.push_back(std::move(body));
  }
  // Sized up front, so each thread writes only its own slot and the vector never reallocates under
  // them.
  std::vector<Result<std::string>> got(kFiles);
  std::vector<std::thread> threads;
  for (int i = 0; i < kFiles; ++i) {
    threads.emplace_back([&, i] { got[i] = s3_->downloadData(Ctx(), URL("/file/" + std::to_string(i) + "?sig=x")); });
  }
  // All threads are joined before the first ASSERT, since returning early with a joinable thread
  // would terminate the program.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_TRUE(got[i]) << i << ": " << got[i].error().Text();
    // Comparing inside EXPECT_TRUE makes a mismatch print the size instead of two bodies of 200
    // KiB.
    EXPECT_TRUE(*got[i] == bodies[i]) << i << ": " << got[i]->size() << " bytes";
  }
}

}  // namespace
}  // namespace tessaro::launcher::storage

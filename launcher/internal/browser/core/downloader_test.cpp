/*
 * Real downloads run against a fake cloud that plays the archive host, the country lookup and the
 * speed service. A test scripts an archive answer with Serve, downloads it through Make and Get,
 * then checks the returned path, what is left in the temporary folder, the byte count in the sink
 * and the reports the cloud recorded. Speed reports are sent from tasks_ and can arrive after Get
 * has returned, so tests wait for them instead of reading them at once. Report intervals follow a
 * manual clock, while the stall and report time limits pass in real time. The last tests check the
 * choice of CDN and the address rewriting by direct calls.
 */
#include "launcher/internal/browser/core/downloader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "common/http/client.h"
#include "common/sync/task_group.h"
#include "launcher/internal/browser/core/test_support.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/rest/servers_test_support.h"
#include "testing/file_tree.h"
#include "testing/wait.h"

namespace tessaro::launcher::core {
namespace {

using namespace std::chrono_literals;
using rest::testfixture::LogCatcher;
using tessaro::testing::Answer;
using tessaro::testing::Json;
using tessaro::testing::Status;
using tessaro::testing::Text;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class DownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)rest::testfixture::Captured();
    ASSERT_TRUE(cloud_.Start());
    // 201 is the normal answer because the reporter treats even 200 as a failure. The route is
    // kept so that a test can swap the answer later.
    speed_ = &cloud_.On("POST", "/speed").Reply(Status(201));
    ASSERT_EQ(json::UnmarshalJSON(testing::kIpData, ip_), nullptr);
    std::filesystem::create_directories(temp_);
  }

  std::shared_ptr<Downloader> Make(DownloaderOptions o = {}) {
    // An address left at the build's default is emptied, so no test asks the real IP service and
    // the default CDN stays in use. A test that wants the lookup passes the cloud's own address.
    if (o.countryServiceURL == DefaultCountryServiceURL()) o.countryServiceURL = "";
    o.tempDir = temp_;
    o.extraCaPem = cloud_.CertificatePEM();
    o.clock = clock_;
    return newDownloaderImpl(false, NewIoUtils(), o);
  }

  // The archive route over https, and its address.
  std::string Serve(Answer answer, const std::string& path = "/cores/verdin_132.0.6834.83.tar.gz") {
    cloud_.On("GET", path).Reply(std::move(answer));
    return cloud_.HttpsURL() + path;
  }

  // Only the Linux amd64 address is filled, so on a platform that takes its link from another
  // field these downloads end as unsupported.
  static LinkRecord Link(const std::string& linuxURL) {
    LinkRecord l;
    l.BrowserVersion = std::string(testing::kVersion);
    l.UrlLinuxAmd64 = linuxURL;
    return l;
  }

  // downloadURL stays empty here; the downloader fills in the archive's address, which the first
  // test finds in the report.
  DownloadSpeedData Speed() {
    return {.downloadSpeedServiceURL = cloud_.URL() + "/speed", .ipData = ip_, .tasks = &tasks_};
  }

  // Reads sink_ at the time of the call, so a test can replace the sink between downloads.
  Result<std::string> Get(Downloader& d, const LinkRecord& link, const Ctx& ctx = Background()) {
    return d.downloadCoreArchive(ctx, std::string(testing::kKey), link, sink_, Speed());
  }

  std::vector<tessaro::testing::RecordedRequest> Reports() const { return cloud_.Requests("POST", "/speed"); }
  // An empty set after a failed download shows that no partial file was left behind.
  std::set<std::string> Temp() const { return tessaro::testing::Names(temp_); }

  tessaro::testing::TempDir dir_;
  const std::string temp_ = dir_.Join("tmp");
  tessaro::testing::FakeCloud cloud_;
  tessaro::testing::Route* speed_ = nullptr;
  IpRecord ip_;
  // Time stands still unless a test advances it, so a download normally sends just its closing
  // report.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<status::ProfileStatus> status_ = status::NewProfileStatus(nullptr);
  std::shared_ptr<status::DownloadProgress> sink_ = status_->OnDownloadBrowserCore(std::string(testing::kKey), 0);
  // Before the cloud goes: the reporters' last reports are joined here.
  common::TaskGroup tasks_{"test-speed"};
};

TEST_F(DownloaderTest, SavesTheArchivePrivatelyAndReportsItsSizeLast) {
  const std::string body(100'000, 'z');
  Answer a = Status(200);
  a.body = body;
  const std::string url = Serve(a);
  auto path = Get(*Make(), Link(url));
  ASSERT_TRUE(path) << path.error().Text();

  EXPECT_THAT(*path, StartsWith(temp_ + "/qvxlauncher_verdin_132.0.6834.83_"));
  EXPECT_EQ(tessaro::testing::ModeOf(*path), 0600u);
  EXPECT_EQ(tessaro::testing::ReadFile(*path), body);
  EXPECT_EQ(sink_->GetWrittenBytes(), 100'000);
  EXPECT_EQ(status_->GetStatus(std::string(testing::kKey)).DownloadProgress->BrowserCorePercent, 1.0);

  // Exactly one report is expected: the clock never moves, so no interval report can come before
  // the closing one.
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return Reports().size() == 1; }));
  const auto report = Reports()[0];
  // The second piece needs the x delimiter because the geolocation ends in a parenthesis followed
  // by a quote, which would close a plain raw string early.
  EXPECT_EQ(report.body, R"({"bytesDownloaded":"100000","exitIP":"203.0.113.7","URL":")" + url +
                             R"x(","geolocation":"(13.250000, 52.500000)"})x");
  // The whole set of names is compared, so a header added by the HTTP client, such as a user
  // agent, fails the test.
  std::set<std::string> names;
  for (const auto& [k, v] : report.headers) names.insert(k);
  EXPECT_EQ(names, (std::set<std::string>{"Host", "Content-Type", "Content-Length"}));
  EXPECT_EQ(*report.Header("Content-Type"), "application/json");
}

// A chunked answer announces no total, so the fraction stays 0 even after all 5000 bytes; with a
// length it ends at 5000/5000 = 1.
TEST_F(DownloaderTest, WithoutALengthEveryFractionIsZero) {
  struct Case {
    bool chunked;
    double last;
  } cases[] = {{true, 0}, {false, 1}};
  auto d = Make();
  for (const Case& c : cases) {
    Answer a = Status(200);
    a.body = std::string(5000, 'q');
    a.chunked = c.chunked;
    a.chunkSize = 700;
    // Each case starts its own progress, so the second does not build on the first one's bytes.
    sink_ = status_->OnDownloadBrowserCore(std::string(testing::kKey), 0);
    auto path = Get(*d, Link(Serve(a)));
    ASSERT_TRUE(path) << path.error().Text();
    EXPECT_EQ(tessaro::testing::ReadFile(*path).size(), 5000u);
    EXPECT_EQ(status_->GetStatus(std::string(testing::kKey)).DownloadProgress->BrowserCorePercent, c.last)
        << (c.chunked ? "chunked" : "with a length");
  }
}

TEST_F(DownloaderTest, ReportsEveryIntervalAndOnceMoreAtTheEnd) {
  Answer a = Status(200);
  a.body = std::string(5000, 'x');
  // The server goes quiet after 1000 of the 5000 bytes, which keeps the transfer open while the
  // clock is moved.
  a.stallAfter = 1000;
  auto d = Make();
  auto [ctx, cancel] = WithCancel(Background());
  // Get blocks until the context is cancelled, so it runs on another thread while this one drives
  // the clock.
  auto result = std::async(std::launch::async, [&, ctx = ctx] { return Get(*d, Link(Serve(a)), ctx); });
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return sink_->GetWrittenBytes() == 1000; }));
  // The reporter must already be sleeping when the clock jumps; a sleep begun after the jump would
  // wait for another 10 s and no report would come.
  ASSERT_TRUE(clock_->WaitForSleepers(1, 5s));
  clock_->Advance(10s);
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return Reports().size() == 1; }));
  EXPECT_THAT(Reports()[0].body, HasSubstr(R"("bytesDownloaded":"1000")"));

  cancel();  // the caller gives up: the file goes, a last report follows
  auto path = result.get();
  ASSERT_FALSE(path);
  EXPECT_THAT(path.error().Text(), HasSubstr("error saving"));
  EXPECT_EQ(Temp(), std::set<std::string>{});
  // The closing report repeats 1000, since no byte arrived after the interval report.
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return Reports().size() == 2; }));
  EXPECT_THAT(Reports()[1].body, HasSubstr(R"("bytesDownloaded":"1000")"));
}

TEST_F(DownloaderTest, AStalledTransferEndsAtTheLimit) {
  Answer a = Status(200);
  a.body = std::string(5000, 'x');
  a.stallAfter = 10;
  // The limit runs on real time, not on clock_, so it is shortened from the default 60 s.
  auto d = Make({.stallTimeout = 300ms});
  const auto start = std::chrono::steady_clock::now();
  auto path = Get(*d, Link(Serve(a)));
  ASSERT_FALSE(path);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  // The transport error must stay reachable through the text wrapped around it, so that callers
  // can tell a stall from other failures.
  auto transport = common::http::AsTransportError(path.error());
  ASSERT_NE(transport, nullptr) << path.error().Text();
  EXPECT_EQ(transport->Kind(), common::http::TransportKind::kStalled);
  EXPECT_EQ(Temp(), std::set<std::string>{});
}

TEST_F(DownloaderTest, SpeedReportFailuresNeverReachTheDownload) {
  struct Case {
    std::string name;
    Answer report;
    std::string logged;
  } cases[] = {
      {"200 is no success", Status(200), "error sending download speed status: 200"},
      {"a report that never ends", tessaro::testing::Stall(), "error sending download data: "},
  };
  auto d = Make({.speedReportTimeout = 200ms});
  Answer a = Status(200);
  a.body = "archive";
  const std::string url = Serve(a);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new catcher for each case keeps a line logged by the previous one from satisfying the
    // waits below.
    LogCatcher log;
    speed_->Reply(c.report);
    auto path = Get(*d, Link(url));
    ASSERT_TRUE(path) << path.error().Text();
    EXPECT_EQ(tessaro::testing::ReadFile(*path), "archive");
    EXPECT_TRUE(log.WaitFor(c.logged));
    // The refused status is logged under this general prefix as well as with its own text.
    EXPECT_TRUE(log.WaitFor("error sending download data: "));
  }
}

TEST_F(DownloaderTest, RefusalsSendNothingAndLeaveNoFile) {
  // The country lookup says China: the default origin becomes the mirror's.
  cloud_.On("GET", "/ip").Reply(Text(200, "198.51.100.7\n"));
  // The lookup takes two requests: /ip gives the address as text, then /<address>/json gives the
  // country. The newline after the address has to be trimmed, or this route would not match.
  cloud_.On("GET", "/198.51.100.7/json").Reply(Json(200, R"({"ip":"198.51.100.7","country":"CN"})"));
  auto d = Make({.countryServiceURL = cloud_.HttpsURL(), .defaultCDNOrigin = "http://cores.localhost:9"});
  const std::string missing = Serve(Status(404), "/cores/missing.tar.gz");
  struct Case {
    std::string name, url, error;
  } cases[] = {
      {"plain http to another machine", "http://198.51.100.1/core.tar.gz",
       "error downloading http://198.51.100.1/core.tar.gz, err: refusing to download "
       "\"http://198.51.100.1/core.tar.gz\": plain http is allowed only to a loopback address"},
      {"the link rewritten to the mirror first", "http://cores.localhost:9/core.tar.gz",
       "error downloading http://cores-cn.localhost:9/core.tar.gz, err: refusing to download "
       "\"http://cores-cn.localhost:9/core.tar.gz\": plain http is allowed only to a loopback address"},
      {"no link for this platform", "", "error getting download link: , err: unsupported OS"},
      {"an answer other than 200", missing, "error downloading " + missing + ", err: unexpected status code 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = Get(*d, Link(c.url));
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().Text(), c.error);
    EXPECT_EQ(Temp(), std::set<std::string>{});
  }
  // The text was compared above; this checks that the wrapped error is still recognised as
  // ErrUnsupportedOS.
  EXPECT_TRUE(Is(Get(*d, Link("")).error(), ErrUnsupportedOS));
  // A single request shows that a 404 is not retried.
  EXPECT_EQ(cloud_.Requests("GET", "/cores/missing.tar.gz").size(), 1u);
  // Waiting for the tasks first makes the zero below meaningful, as a report still on its way
  // would otherwise be missed.
  EXPECT_TRUE(tasks_.WaitIdle(Background()));
  EXPECT_EQ(Reports().size(), 0u) << "no transfer, no report";
}

TEST_F(DownloaderTest, TheCountryChoosesTheCDN) {
  auto client = common::http::NewHttpClient({.timeout = 3s, .extraCaPem = cloud_.CertificatePEM()});
  ASSERT_TRUE(client);
  cloud_.On("GET", "/ip").Reply(Text(200, "198.51.100.7"));
  auto& info = cloud_.On("GET", "/198.51.100.7/json");
  struct Case {
    Answer answer;
    std::string label;
  } cases[] = {
      {Json(200, R"({"ip":"198.51.100.7","country":"CN"})"), "cores-cn"},
      {Json(200, R"({"ip":"198.51.100.7","country":"DE"})"), "cores"},
      {Json(200, R"({"ip":"198.51.100.7","country":"cn"})"), "cores"},
      {Json(200, "not json"), "cores"},
  };
  // The country is compared exactly, so "cn" keeps the default label, as does an answer that is
  // not JSON.
  for (const Case& c : cases) {
    info.Reply(c.answer);
    EXPECT_EQ(chooseCoreCDN(Background(), **client, cloud_.HttpsURL()), c.label) << c.answer.body;
  }
  EXPECT_EQ(chooseCoreCDN(Background(), **client, ""), "cores") << "no service address";
}

TEST(CoreURLs, RewrittenOnceOnTheirOrigin) {
  struct Case {
    std::string url, want;
  } cases[] = {
      {"https://cores.tessaro.app/v/core.tar.gz", "https://cores-cn.tessaro.app/v/core.tar.gz"},
      {"https://cores.tessaro.app/https://cores.tessaro.app/x",
       "https://cores-cn.tessaro.app/https://cores.tessaro.app/x"},
      {"https://other.example/core.tar.gz", "https://other.example/core.tar.gz"},
      {"", ""},
  };
  // In the second case the origin occurs twice and only the leading one changes; an address on
  // another host passes through untouched.
  for (const Case& c : cases) {
    EXPECT_EQ(RewriteCoreURL(c.url, "https://cores.tessaro.app", "https://cores-cn.tessaro.app"), c.want) << c.url;
  }
  // The label ends at the first dot, so the domain and the port survive; in the last case there is
  // no dot and the whole host is replaced.
  EXPECT_EQ(WithHostLabel("https://cores.tessaro.app", "cores-cn"), "https://cores-cn.tessaro.app");
  EXPECT_EQ(WithHostLabel("http://cores.localhost:9", "cores-cn"), "http://cores-cn.localhost:9");
  EXPECT_EQ(WithHostLabel("https://cores", "cores-cn"), "https://cores-cn");
}

}  // namespace
}  // namespace tessaro::launcher::core

/*
 * Covers the version type, the pure verdict and the check against a fake server, from plain values
 * up to page events. The first three tests need no server. The fixture's tests serve the two
 * version files as routes and then read the verdict, the error text, the events and the leftover
 * temporary files.
 */
#include "desktop-app/internal/service/update_check.h"

#include <gtest/gtest.h>

#include "desktop-app/internal/service/dist_test_support.h"
#include "desktop-app/internal/service/semver.h"
#include "testing/wait.h"

namespace tessaro::desktop::service {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tessaro::testing::Text;

TEST(SemVersionTest, ParsesTheLooseFormIntoTheCanonicalText) {
  // Absent parts become zero and a leading "v" is dropped, so "v1.4" gives "1.4.0". Pre-release
  // and build texts are kept as written.
  const std::pair<std::string, std::string> good[] = {
      {"v1.4", "1.4.0"},
      {"1", "1.0.0"},
      {"1.2.3", "1.2.3"},
      {"1.2.3-beta.1+7.x", "1.2.3-beta.1+7.x"},
      {"0.0.0-rc-1", "0.0.0-rc-1"},
      {"2.0+b", "2.0.0+b"},
  };
  for (const auto& [text, want] : good) {
    auto v = ParseVersion(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(v->String(), want) << text;
  }
  // Refused are a fourth part, leading zeros (also in a numeric pre-release part), empty parts,
  // white space, a capital "V", characters outside the allowed set and a number too large to hold.
  for (const std::string text : {"", "v", "1.2.3.4", "01.2", "1.2-", "1..2", " 1.2", "1.2 ", "1.2.3-01", "x1", "1.2.3+",
                                 "1.2.3-a..b", "1.2.3-a_b", "V1.2", "99999999999999999999.0.0"}) {
    auto v = ParseVersion(text);
    ASSERT_FALSE(v) << text;
    EXPECT_TRUE(Is(v.error(), ErrInvalidSemVersion)) << text;
  }
}

TEST(SemVersionTest, OrdersByPrecedence) {
  struct Row {
    std::string a, b;
    int want;
  };
  // Numeric pre-release parts compare as numbers, so beta.11 is above beta.2, and they rank below
  // parts with letters. Of two that begin alike the longer is higher, letters compare by character
  // code ("B" before "b"), and text after '+' does not count.
  const Row rows[] = {
      {"1.2.0-beta.2", "1.2.0-beta.1", 1},
      {"1.2.0-beta.2", "1.2.0", -1},
      {"1.2.0+7", "1.2.0", 0},
      {"1.10.0", "1.9.0", 1},
      {"1.2.0-beta.11", "1.2.0-beta.2", 1},
      {"1.2.0-alpha", "1.2.0-alpha.1", -1},
      {"1.2.0-1", "1.2.0-alpha", -1},
      {"1.2.0-Beta", "1.2.0-beta", -1},
      {"2.0.0", "1.99.99", 1},
      {"v1.2", "1.2.0", 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ParseVersion(r.a)->Compare(*ParseVersion(r.b)), r.want) << r.a << " vs " << r.b;
    // The swapped comparison must give the exact opposite, so the order cannot depend on which
    // side is asked.
    EXPECT_EQ(ParseVersion(r.b)->Compare(*ParseVersion(r.a)), -r.want) << r.b << " vs " << r.a;
  }
}

TEST(VersionVerdictTest, AnyDifferenceUpdatesAndOnlyBelowTheMinimumForces) {
  struct Row {
    std::string running, latest, min;
    bool need, force;
  };
  // The first row is equal to the latest but below the minimum and still needs nothing. The third,
  // 1.3.0 against latest 1.2.0 and minimum 1.4.0, is forced although the update leads to a lower
  // version.
  const Row rows[] = {
      {"1.2.0", "1.2.0", "1.3.0", false, false}, {"1.3.0", "1.2.0", "1.2.0", true, false},
      {"1.3.0", "1.2.0", "1.4.0", true, true},   {"1.1.0", "1.2.0", "1.2.0", true, true},
      {"1.1.5", "1.2.0", "1.1.0", true, false},  {"1.2.0+9", "1.2.0", "1.2.0", false, false},
  };
  for (const Row& r : rows) {
    auto v = VersionVerdict(*ParseVersion(r.running), *ParseVersion(r.latest), *ParseVersion(r.min));
    EXPECT_EQ(v.NeedUpdate, r.need) << r.running << " " << r.latest << " " << r.min;
    EXPECT_EQ(v.ForceUpdate, r.force) << r.running << " " << r.latest << " " << r.min;
    EXPECT_EQ(v.LatestVersion.String(), r.latest);
  }
}

class UpdateCheckTest : public DistTest {
 protected:
  void Serve(const std::string& folder, std::string latest, std::string min) {
    // The route is kept so that a test can change its answer later or count its hits.
    latestRoute = &cloud.On("GET", folder + "/latest/version").Reply(Text(200, std::move(latest)));
    cloud.On("GET", folder + "/latest/min_version").Reply(Text(200, std::move(min)));
  }
  // Runs one manual check and waits for its last event.
  std::vector<json> Check(Manager& m) {
    // Events pile up over the whole test, so the count before the check marks where the new ones
    // begin.
    const size_t before = Events("check-update").size();
    CheckForUpdate(m);
    // A check sends two events, "checking" and then the outcome, and CheckForUpdate returns before
    // either is certain to have arrived.
    EXPECT_TRUE(tessaro::testing::Eventually([&] { return Events("check-update").size() >= before + 2; }, 10s));
    auto all = Events("check-update");
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }
  tessaro::testing::Route* latestRoute = nullptr;
};

TEST_F(UpdateCheckTest, AManualCheckReportsAndKeepsItsVerdict) {
  // The white space and the loose "v1.4" show that the file is trimmed and that the reported
  // version is the canonical 1.4.0.
  Serve(Dist("desktop"), " v1.4\n", "1.0.0");
  auto m = Make(false, "1.2.0");
  EXPECT_EQ(Check(*m), (std::vector<json>{json::parse(R"({"status":"checking"})"),
                                          json::parse(R"({"status":"success","update_available":true,)"
                                                      R"("latest_version":"1.4.0"})")}));
  auto verdict = m->CheckUpdateResult();
  ASSERT_TRUE(verdict);
  EXPECT_TRUE(verdict->NeedUpdate);
  EXPECT_FALSE(verdict->ForceUpdate);
  EXPECT_EQ(verdict->LatestVersion.String(), "1.4.0");
  EXPECT_TRUE(Logged("[needToUpdateApp] running version: 1.2.0, latest version: 1.4.0, min version: 1.0.0"));
  bool sawProgress = false;
  // Progress events carry the key of the download, which is how the page can tell a version file
  // from the build.
  for (const json& e : Events("download-progress")) sawProgress |= e["dataType"] == "AppLatestVersion";
  EXPECT_TRUE(sawProgress);

  latestRoute->Reply(tessaro::testing::Status(404));
  EXPECT_EQ(Check(*m), (std::vector<json>{json::parse(R"({"status":"checking"})"),
                                          json{{"status", "error"},
                                               {"message",
                                                "get app cloud file latest version error: error downloading "
                                                "AppLatestVersion, status: 404"}}}));
  // Compares the pointers, so the failed check must have left the very same object in place, not
  // an equal copy.
  EXPECT_EQ(m->CheckUpdateResult(), verdict);
  EXPECT_TRUE(NoTempFiles());
}

TEST_F(UpdateCheckTest, ErrorsAreWrappedAndTheDownloadIsRemoved) {
  struct Row {
    std::string name, running, latest, min, want;
  };
  // Each row breaks one of the three versions. The prefix of the error tells which step failed,
  // and the parser's own message stays at the end.
  const Row rows[] = {
      {"bad minimum file", "1.2.0", "1.2.0", "soon",
       "get app cloud file minimum version error: invalid semantic version: \"soon\""},
      {"bad latest file", "1.2.0", "1.2.0.0", "1.0.0",
       "get app cloud file latest version error: invalid semantic version: \"1.2.0.0\""},
      {"bad running version", "nope", "1.2.0", "1.0.0",
       "app running version nope is not correct: invalid semantic version: \"nope\""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Serve(Dist("desktop"), r.latest, r.min);
    auto m = Make(true, r.running);
    auto verdict = checkAppVersionPolicy(*m, Background());
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error().Text(), r.want);
    EXPECT_TRUE(NoTempFiles());
  }
}

TEST_F(UpdateCheckTest, AppDevReadsFromTheOverrideUnderDesktopQvx) {
  // The trailing slash must not produce a double slash in the address, or the route below would
  // not match.
  SetDistURL(cloud.URL() + "/override/");
  SetUseDistTemplate(false);
  // With the template off, the folder name carries the tenant: "desktop-qvx" instead of "desktop".
  Serve("/override/desktop-qvx", "1.2.0", "1.2.0");
  auto m = Make(true, "1.2.0");
  auto verdict = checkAppVersionPolicy(*m, Background());
  ASSERT_TRUE(verdict) << verdict.error().Text();
  EXPECT_FALSE(verdict->NeedUpdate);
  EXPECT_EQ(latestRoute->Hits(), 1u);
}

TEST_F(UpdateCheckTest, VersionAddresses) {
  auto m = Make(true);
  struct Row {
    std::string dist;
    bool useTemplate;
    std::string key;
    std::optional<std::string> want;
  };
  // With the template on, "%s" becomes "qvx-dist". With it off the base is used as given, apart
  // from resolved dot segments: "/a/../b" becomes "/b". The last two rows fail for different
  // reasons, an invalid base and an unknown key.
  const Row rows[] = {
      {"https://h/%s", true, "AppLatestVersion", "https://h/qvx-dist/desktop/latest/version"},
      {"https://h/%s", true, "AppMinVersion", "https://h/qvx-dist/desktop/latest/min_version"},
      {"https://h/a/../b", false, "AppLatestVersion", "https://h/b/desktop-qvx/latest/version"},
      {"https://h/dev/./x/", false, "AppMinVersion", "https://h/dev/x/desktop-qvx/latest/min_version"},
      {"not a url", false, "AppLatestVersion", std::nullopt},
      {"https://h", false, "Other", std::nullopt},
  };
  for (const Row& r : rows) {
    SetDistURL(r.dist);
    SetUseDistTemplate(r.useTemplate);
    auto got = getCloudVersionPath(*m, r.key);
    if (r.want) {
      // The substitute text turns an unexpected error into an ordinary mismatch instead of reading
      // a value that is not there.
      EXPECT_EQ(got.value_or("<error>"), *r.want) << r.dist;
    } else {
      EXPECT_FALSE(got) << r.dist;
    }
  }
}

}  // namespace
}  // namespace tessaro::desktop::service

#include "desktop-app/version.h"

#include <gtest/gtest.h>

#include <map>

#include "common/format.h"

namespace tessaro::desktop {
namespace {

common::EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(LocalVersion, AppVersionWinsAndDevelopmentCountsAsZero) {
  struct Case {
    std::string builtIn;
    std::optional<std::string> appVersion;
    std::string want;
  } cases[] = {
      {"development", std::nullopt, "0.0.0"}, {"development", "1.2.3", "1.2.3"},
      {"12.18.0", "1.2.3", "1.2.3"},          {"12.18.0", "", "12.18.0"},  // an empty variable counts as unset
      {"12.18.0", std::nullopt, "12.18.0"},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> vars;
    if (c.appVersion) vars["APP_VERSION"] = *c.appVersion;
    EXPECT_EQ(getLocalVersion(c.builtIn, Env(vars)), c.want) << c.builtIn << " " << c.appVersion.value_or("<unset>");
  }
  EXPECT_FALSE(Version.empty());
}

TEST(JobSettings, DurationsFromTheEnvironment) {
  using std::chrono::hours;
  using std::chrono::minutes;
  using std::chrono::seconds;
  // The intervals the service manager runs with (each value or its
  // default), and the delay as the manager is given it (zero: unset).
  struct Case {
    std::string var, value;
    Duration update, uploadInterval, delay;
  } cases[] = {
      {"DESKTOP_UPDATE_INTERVAL", "abc", hours(1), hours(6), Duration(0)},  // unreadable: the default
      {"DESKTOP_UPDATE_INTERVAL", "90m", minutes(90), hours(6), Duration(0)},
      {"DESKTOP_UPDATE_INTERVAL", "-1h", hours(1), hours(6), Duration(0)},  // a negative interval is unset
      {"LOG_UPLOAD_INTERVAL", "1h30m", hours(1), minutes(90), Duration(0)},
      {"LOG_UPLOAD_INTERVAL", "-5s", hours(1), hours(6), Duration(0)},
      {"LOG_UPLOAD_DELAY", "0s", hours(1), hours(6), Duration(0)},   // zero: the default
      {"LOG_UPLOAD_DELAY", "-5s", hours(1), hours(6), -seconds(5)},  // negative: no delay at all
      {"LOG_UPLOAD_DELAY", "90m", hours(1), hours(6), minutes(90)},
      {"LOG_UPLOAD_DELAY", "5", hours(1), hours(6), Duration(0)},  // a number needs its unit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.var + "=" + c.value);
    JobSettings s = getAppConfig(true, "1.2.3", Env({{c.var, c.value}}));
    EXPECT_EQ(s.version, "1.2.3");
    EXPECT_TRUE(s.headless);
    EXPECT_EQ(s.UpdateIntervalOrDefault(), c.update);
    EXPECT_EQ(s.LogUploadIntervalOrDefault(), c.uploadInterval);
    EXPECT_EQ(s.logUploadDelay, c.delay);
  }
  JobSettings delay = getAppConfig(false, "0.0.0", Env({{"LOG_UPLOAD_DELAY", "90m"}}));
  EXPECT_EQ(Sprintf("%v", delay.logUploadDelay), "1h30m0s");
  EXPECT_EQ(getAppConfig(false, "", Env({})).updateInterval, Duration(0));
}

}  // namespace
}  // namespace tessaro::desktop

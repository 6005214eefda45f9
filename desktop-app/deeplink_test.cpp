#include "desktop-app/deeplink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "common/json/record.h"
#include "desktop-app/internal/cfg/flags.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tessaro::desktop {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(DeepLink, FindsTheFirstLinkOfTheSchemeInAnyCase) {
  const std::vector<std::string> args = {"-headless", "https://x/y", "QVXAPP://auth/callback?code=abc", "qvxapp://b"};
  EXPECT_EQ(findDeepLink(args), "QVXAPP://auth/callback?code=abc");
  EXPECT_EQ(findDeepLink(std::vector<std::string>{"qvxapp:/one-slash", "other://x"}), "");
  EXPECT_EQ(findDeepLink(std::vector<std::string>{}), "");
}

TEST(DeepLink, RedactedFormNeverHoldsTheQuery) {
  struct Row {
    std::string link, want;
  };
  for (const Row& r : std::vector<Row>{
           {"qvxapp://auth/callback?code=abc", "qvxapp://auth/callback?<redacted>"},
           {"QVXAPP://auth/callback?code=abc&state=s1", "qvxapp://auth/callback?<redacted>"},
           {"qvxapp://auth/callback", "qvxapp://auth/callback"},
           {"qvxapp://user:secret@auth/callback#frag", "qvxapp://auth/callback"},
           {"qvxapp://auth/callback?", "qvxapp://auth/callback?<redacted>"},
           {"qvxapp://auth/callback?code=a b&state={\"x\":1}", "qvxapp://auth/callback?<redacted>"},
           {"qvxapp://auth/callback#frag?code=abc", "qvxapp://auth/callback"},
           {"qvxapp://a b?code=x", "<unparsable deep link>"},
       }) {
    EXPECT_EQ(redactDeepLink(r.link), r.want) << r.link;
  }
}

TEST(DeepLink, SignInCallbackRows) {
  struct Row {
    std::string link;
    std::string wantJSON;  // empty: an error
    const Error* wantErr;
  };
  for (const Row& r : std::vector<Row>{
           {"QVXAPP://auth/callback?code=abc&state=s1",
            R"({"code":"abc","state":"s1","error":"","error_description":""})", nullptr},
           {"qvxapp://auth/callback?error=access_denied&error_description=no%20way",
            R"({"code":"","state":"","error":"access_denied","error_description":"no way"})", nullptr},
           {"qvxapp://x/y?code=1&code=2", R"({"code":"1","state":"","error":"","error_description":""})", nullptr},
           {"qvxapp://auth/callback?state=s1", "", &ErrEmptyCallback},
           // One odd character or pair never drops the callback.
           {"qvxapp://auth/callback?code=abc&state=a|b",
            R"({"code":"abc","state":"a|b","error":"","error_description":""})", nullptr},
           {"qvxapp://auth/callback?code=abc&x=%zz&state=s1",
            R"({"code":"abc","state":"s1","error":"","error_description":""})", nullptr},
           {R"(qvxapp://auth/callback?state={"nonce":"n-1","to":"/p?a=1"}&code=abc)",
            R"({"code":"abc","state":"{\"nonce\":\"n-1\",\"to\":\"/p?a=1\"}","error":"","error_description":""})",
            nullptr},
           {"qvxapp://auth/callback?code=abc def&state=s+1&error_description=raw space",
            R"({"code":"abc def","state":"s 1","error":"","error_description":"raw space"})", nullptr},
           {"qvxapp://auth/callback?code=%zz&code=abc",
            R"({"code":"abc","state":"","error":"","error_description":""})", nullptr},
           {"qvxapp://auth/callback?code=%zz&error=access_denied#frag",
            R"({"code":"","state":"","error":"access_denied","error_description":""})", nullptr},
           {"qvxapp://auth/callback?code=%zz", "", &ErrEmptyCallback},
           {"otherapp://auth/callback?code=abc", "", &ErrOtherScheme},
       }) {
    auto cb = parseSocialAuthCallback(r.link);
    if (r.wantErr) {
      ASSERT_FALSE(cb) << r.link;
      EXPECT_TRUE(Is(cb.error(), *r.wantErr)) << cb.error().Text();
      continue;
    }
    ASSERT_TRUE(cb) << r.link << ": " << cb.error().Text();
    auto text = json::Marshal(*cb);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, r.wantJSON) << r.link;
  }
  EXPECT_FALSE(parseSocialAuthCallback("qvxapp://a b?code=x"));
}

TEST(DeepLink, RedirectAddress) {
  EXPECT_EQ(SocialAuthRedirectURI("/auth/callback"), "qvxapp://auth/callback");
  EXPECT_EQ(SocialAuthRedirectURI("auth/callback"), "qvxapp://auth/callback");
  EXPECT_EQ(SocialAuthRedirectURI("//x"), "qvxapp:///x");
  EXPECT_EQ(SocialAuthRedirectURI(""), "");
}

class CountingPlatform final : public Platform {
 public:
  Error RegisterAppURLProtocol() override {
    ++calls;
    return fail ? NewError("xdg-settings exited with status 3") : Error();
  }
  int calls = 0;
  bool fail = false;
};

TEST(RegisterAppURLProtocol, DisplayAndFlagRows) {
  testing::TempDir dir;
  const std::string bin = dir.Join("tessaro");
  testing::WriteFile(bin, "#!/bin/sh\n");
  struct Row {
    std::string name;
    bool display;
    bool flag;
    std::string protocol, binPath;
    int wantCalls;
    std::string wantLine;
  };
  for (const Row& r : std::vector<Row>{
           {"no display, no flag", false, false, "qvxapp", "", 0, ""},
           {"display", true, false, "qvxapp", "", 1, ""},
           {"flag without protocol", false, true, "", bin, 0, "app protocol missing -app-protocol=qvxapp"},
           {"flag without binary path", false, true, "qvxapp", "", 0,
            "app binary path missing -app-bin-path=/path/to/app.executable.file"},
           {"flag with missing binary", true, true, "qvxapp", dir.Join("nope"), 1,
            "app binary file " + dir.Join("nope") + " don't exist"},
           {"flag with binary, no display", false, true, "qvxapp", bin, 1,
            "registering app protocol 'qvxapp' '" + bin + "'"},
           {"flag with binary and display", true, true, "other", bin, 2, "registering app protocol 'other'"},
       }) {
    testing::CaptureWriter* capture = &testing::AppLog();
    capture->Clear();
    auto log = common::AppLogger();
    cfg::ProgramFlags flags;
    flags.RegisterAppProtocol = r.flag;
    flags.AppProtocol = r.protocol;
    flags.AppBinPath = r.binPath;
    CountingPlatform platform;
    registerAppURLProtocol(flags, platform, *log, [&](const std::string& name) -> std::optional<std::string> {
      if (name == "DISPLAY" && r.display) return ":9";
      return std::nullopt;
    });
    EXPECT_EQ(platform.calls, r.wantCalls) << r.name;
    if (!r.wantLine.empty()) {
      EXPECT_THAT(capture->Text(), HasSubstr(r.wantLine)) << r.name;
    }
  }
}

TEST(RegisterAppURLProtocol, FailureIsLoggedAndTheStartGoesOn) {
  testing::CaptureWriter* capture = &testing::AppLog();
  capture->Clear();
  auto log = common::AppLogger();
  CountingPlatform platform;
  platform.fail = true;
  cfg::ProgramFlags flags;
  registerAppURLProtocol(flags, platform, *log, [](const std::string&) { return std::optional<std::string>(":1"); });
  EXPECT_THAT(capture->Text(), HasSubstr("can't register app protocol: xdg-settings exited with status 3"));
}

// The real platform runs xdg-settings from PATH with the scheme's arguments.
TEST(RegisterAppURLProtocol, RunsXdgSettingsFromPath) {
  testing::TempDir dir;
  const std::string record = dir.Join("calls");
  const std::string tool = dir.Join("xdg-settings");
  testing::WriteFile(tool, "#!/bin/sh\necho \"$@\" >> '" + record + "'\nexit ${FAKE_XDG_STATUS:-0}\n");
  ::chmod(tool.c_str(), 0755);
  const char* oldPath = std::getenv("PATH");
  const std::string saved = oldPath ? oldPath : "";
  ::setenv("PATH", (dir.Path() + ":" + saved).c_str(), 1);
  auto platform = NewPlatform();
  EXPECT_FALSE(platform->RegisterAppURLProtocol());
  EXPECT_EQ(testing::ReadFile(record), "set default-url-scheme-handler qvxapp qvxapp.desktop\n");
  ::setenv("FAKE_XDG_STATUS", "4", 1);
  Error err = platform->RegisterAppURLProtocol();
  EXPECT_THAT(err.Text(), HasSubstr("status 4"));
  ::unsetenv("FAKE_XDG_STATUS");
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace tessaro::desktop

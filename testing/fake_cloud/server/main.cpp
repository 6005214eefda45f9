// The fake cloud as a program: one scenario on the "local" environment's
// address for `make run` and the integration tests.
//
//   fake_cloud [--port 47800] [--https-port 0]
//
// The scenario: one signed-in user in one workspace with every feature
// flag on and complete restrictions, one local and one cloud profile in one
// folder, a browser core whose archive holds the fake adapter in Chromium
// mode, the profile data of the cloud profile, and the distribution server
// below /qvx-dist whose helpers are fake programs. It prints one line per
// fact ("token: ...", "local_profile: ...", ...) and then "ready", and runs
// until SIGTERM or SIGINT.
//
// GET /fake-cloud/requests answers the request record: one line
// "<seq> <method> <path>" per request, in arrival order.
#include <openssl/rand.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/format.h"
#include "testing/archives.h"
#include "testing/fake_adapter/fake_adapter.h"
#include "testing/fake_cloud/account.h"
#include "testing/fake_cloud/browser_core.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/ip_lookup.h"
#include "testing/fake_cloud/logs.h"
#include "testing/fake_cloud/object_storage.h"
#include "testing/fake_cloud/profile_data_service.h"
#include "testing/fake_cloud/profile_manager.h"
#include "testing/fake_cloud/statistics.h"
#include "testing/fake_programs.h"
#include "testing/temp_dir.h"
#include "utils/jwt.h"

namespace tessaro::testing {
namespace {

constexpr std::string_view kFolder = "9b2c1d4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e";
constexpr std::string_view kLocalProfile = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
constexpr std::string_view kCloudProfile = "c0a80101-7e57-4c1d-9a2b-3c4d5e6f7a8b";
// The core every profile names; the archive is served below /cores.
constexpr int kCoreMajor = 134;
constexpr std::string_view kCoreVersion = "134.0.6998.35";
constexpr std::string_view kCorePath = "/cores/verdin_134.0.6998.35.tar.gz";
constexpr std::string_view kHelperVersion = "1.0.0";

struct Options {
  uint16_t port = 47800;
  uint16_t httpsPort = 0;
};

bool ParsePort(const char* text, uint16_t& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!end || *end != '\0' || v < 0 || v > 65535) return false;
  out = static_cast<uint16_t>(v);
  return true;
}

bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (i + 1 >= argc) return false;
    if (a == "--port") {
      if (!ParsePort(argv[++i], o.port)) return false;
    } else if (a == "--https-port") {
      if (!ParsePort(argv[++i], o.httpsPort)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// A fresh signing secret per run: the token is good for this run only.
std::string RandomSecret() {
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) return "";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : raw) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// The token of the scenario's user, as the cloud's sign-in hands it out.
std::string MintToken(const std::string& secret) {
  utils::JWT jwt;
  jwt.SetSecret(secret);
  utils::Claims claims{{"userID", utils::TextClaim(kAccountUserId)},
                       {"email", utils::TextClaim("user@example.com")},
                       {"workspaceID", utils::TextClaim(kAccountWorkspaceId)},
                       {"workspaceRole", utils::TextClaim(kAccountWorkspaceRole)},
                       {"isAutomation", utils::BoolClaim(false)},
                       {"verified", utils::BoolClaim(true)}};
  return jwt.GenerateJWTTokenFor(claims, std::chrono::hours(24 * 30));
}

#define FLAGS_JSON                                                                                                  \
  R"({"audio_masking":"natural","fonts_masking":"mask","geolocation_masking":"mask","geolocation_popup":"prompt",)" \
  R"("graphics_masking":"mask","graphics_noise":"natural","localization_masking":"mask",)"                          \
  R"("media_devices_masking":"mask","navigator_masking":"mask","ports_masking":"natural",)"                         \
  R"("proxy_masking":"mask","screen_masking":"mask","timezone_masking":"mask","webrtc_masking":"mask"})"

// A profile's start payload: the scenario's core, no proxy.
std::string Baked(bool isLocal, std::string_view name) {
  return EnvelopeJson(
      200, "", "",
      Sprintf(R"({"core":{"abort_start_if_proxy_leaks":false,"auto_update_core":false,"browser":{"browser_type":)"
              R"("verdin","core_version":%d,"os_type":"linux"},"browser_version":%q},"fingerprint":{},)"
              R"("flags":%s,"folder_id":%q,"is_local":%t,"name":%q})",
              kCoreMajor, kCoreVersion, FLAGS_JSON, kFolder, isLocal, name));
}

// The core archive: the fake adapter in Chromium mode.
std::string CoreArchive() {
  TempDir tmp;
  FakeAdapterConfig cfg;
  cfg.mode = "chromium";
  cfg.version = std::string(kCoreVersion);
  cfg.record = false;
  // What the browser leaves in its folder, so that a stop has data to upload.
  cfg.answers["Plugin.GetBrowserData"] = R"({"Data":{"Default/Preferences":"eyJmYWtlX2Nsb3VkIjoiY2hhbmdlZCJ9"}})";
  if (Error err = WriteFakeAdapterConfig(tmp.Path(), cfg)) return "";
  return MakeTarGz({
      {.name = "adapter.bin", .data = Sprintf("#!/bin/sh\nexec %q \"$@\"\n", FakeAdapterPath()), .mode = 0755},
      {.name = kFakeAdapterConfigFile, .data = ReadFile(tmp.Join(kFakeAdapterConfigFile))},
  });
}

Answer Bytes(std::string body, std::string_view type) {
  Answer a = Status(200);
  a.Header("Content-Type", std::string(type));
  a.body = std::move(body);
  return a;
}

// The distribution server: version texts and the helpers as fake programs.
void InstallDistribution(FakeCloud& cloud) {
  const std::string base = "/qvx-dist/";
  const std::string v(kHelperVersion);
  auto text = [](std::string_view s) { return Text(200, std::string(s)); };
  cloud.On("GET", base + "cli/latest").Reply(text(v));
  cloud.On("GET", base + "cli/" + v + "/qvxctl_linux_amd64.tar.gz")
      .Reply(Bytes(MakeTarGz({{.name = "qvxctl", .data = ReadFile(fake_programs::kEcho), .mode = 0755}}),
                   "application/gzip"));
  cloud.On("GET", base + "script_runner/latest").Reply(text(v));
  cloud.On("GET", base + "script_runner/" + v + "/script_runner_linux_amd64.bin")
      .Reply(Bytes(ReadFile(fake_programs::kScriptrunner), "application/octet-stream"));
  cloud.On("GET", base + "scripts/scripts.zip")
      .Reply(Bytes(MakeZip({{.name = "scripts/", .dir = true}, {.name = "scripts/hello.js", .data = "1;\n"}}),
                   "application/zip"));
  cloud.On("GET", base + "phone_launcher/latest").Reply(text(v));
  cloud.On("GET", base + "phone_launcher/latest-build/phone_launcher_linux_amd64_webkit2_41")
      .Reply(Bytes(ReadFile(fake_programs::kPhone), "application/octet-stream"));
  // No newer desktop build.
  cloud.On("GET", base + "desktop/latest/version").Reply(text("0.0.1"));
  cloud.On("GET", base + "desktop/latest/min_version").Reply(text("0.0.1"));
}

// The meta_id of a request's query, or "".
std::string MetaID(const RecordedRequest& r) {
  const std::string q = r.Query();
  const std::string key = "meta_id=";
  for (size_t at = 0; at < q.size();) {
    size_t end = q.find('&', at);
    if (end == std::string::npos) end = q.size();
    std::string_view part(q.data() + at, end - at);
    if (part.starts_with(key)) return std::string(part.substr(key.size()));
    at = end + 1;
  }
  return "";
}

int Run(const Options& o) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  FakeCloud cloud;
  if (auto up = cloud.Start(o.port, o.httpsPort); !up) {
    std::cerr << "fake cloud: cannot listen on 127.0.0.1:" << o.port << ": " << up.error().Text() << std::endl;
    return 1;
  }
  const std::string secret = RandomSecret();
  const std::string token = secret.empty() ? "" : MintToken(secret);
  if (token.empty()) {
    std::cerr << "fake cloud: cannot sign a token" << std::endl;
    return 1;
  }

  InstallAccountRoutes(cloud, "", {.token = token, .refreshToken = RandomSecret()});
  InstallIpLookupRoutes(cloud, "");
  InstallIpLookupRoutes(cloud, "/ip");
  InstallLogsRoutes(cloud, "");
  InstallStatisticsRoutes(cloud, "");
  InstallObjectStorageRoutes(cloud, "/api/v1");
  cloud.On("POST", "/events/create").Reply(Status(201));
  cloud.On("POST", "/speed").Reply(Status(201));
  cloud.On("GET", "/static/profile-icon.png").Reply(Bytes("", "image/png"));

  ProfileManagerRoutes pm = InstallProfileManagerRoutes(cloud, "");
  auto baked = [](const RecordedRequest& r) {
    const bool cloudProfile = MetaID(r) == kCloudProfile;
    return Json(200, Baked(!cloudProfile, cloudProfile ? "Cloud" : "Local"));
  };
  pm.Baked.Handle(baked);
  pm.ProfileData.Handle([](const RecordedRequest& r) {
    const bool cloudProfile = r.params.at("profile_id") == kCloudProfile;
    return Json(200, Baked(!cloudProfile, cloudProfile ? "Cloud" : "Local"));
  });

  BrowserCoreRoutes bcs = InstallBrowserCoreRoutes(cloud, "");
  bcs.GetLatestCore.Reply(Json(200, EnvelopeJson(200, "", "", Sprintf(R"({"verdin":%d})", kCoreMajor))));
  bcs.GetCoreDownloadLink.Reply(
      Json(200, EnvelopeJson(200, "", "",
                             Sprintf(R"({"browser_version":%q,"url_darwin_amd64":"","url_darwin_arm64":"",)"
                                     R"("url_linux_amd64":%q,"url_windows_amd64":""})",
                                     kCoreVersion, cloud.URL() + std::string(kCorePath)))));
  const std::string archive = CoreArchive();
  if (archive.empty()) {
    std::cerr << "fake cloud: cannot make the core archive" << std::endl;
    return 1;
  }
  cloud.On("GET", kCorePath).Reply(Bytes(archive, "application/gzip"));

  // The cloud profile's data, as another machine left it.
  FakeProfileDataService bpds(cloud, "");
  bpds.Commit(kCloudProfile, 3, {{"Default/Preferences", R"({"fake_cloud":true})"}, {"Local State", "{}"}});

  InstallDistribution(cloud);

  cloud.On("GET", "/fake-cloud/requests").Handle([&cloud](const RecordedRequest&) {
    std::string out;
    for (const RecordedRequest& r : cloud.Requests()) {
      if (r.Path() == "/fake-cloud/requests") continue;
      out += Sprintf("%d %s %s\n", r.seq, r.method, r.Path());
    }
    return Text(200, out);
  });

  std::cout << "url: " << cloud.URL() << "\n"
            << "token: " << token << "\n"
            << "user: " << kAccountUserId << "\n"
            << "workspace: " << kAccountWorkspaceId << "\n"
            << "folder: " << kFolder << "\n"
            << "local_profile: " << kLocalProfile << "\n"
            << "cloud_profile: " << kCloudProfile << "\n"
            << "ready" << std::endl;

  int sig = 0;
  sigwait(&stop, &sig);
  cloud.Stop();
  return 0;
}

}  // namespace
}  // namespace tessaro::testing

int main(int argc, char** argv) {
  tessaro::testing::Options o;
  if (!tessaro::testing::ParseArgs(argc, argv, o)) {
    std::cerr << "usage: fake_cloud [--port N] [--https-port N]" << std::endl;
    return 2;
  }
  return tessaro::testing::Run(o);
}

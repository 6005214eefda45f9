// The fake cloud as a program: one scenario on the "local" environment's
// addresses for `make run` and the end-to-end tests.
//
//   fake_cloud [--port 47800] [--https-port 47802]
//
// The scenario (scenario.h and the files beside it): one signed-in user in
// one workspace with every feature flag on and complete restrictions; one
// local and one cloud profile in one folder, the cloud profile's data, and
// every profile an import creates or a quick start saves; three browser
// cores (two Verdin versions whose archives hold the fake adapter in
// Chromium mode, a Tarsier one without a Linux build); exports and imports
// with their records; an object storage with its presigned storage; the
// logs service's upload storage; one cloud phone; and the distribution
// server below /qvx-dist, whose helpers are fake programs and whose scripts
// include one that runs until it is stopped. Beside the cloud it runs two
// HTTP proxies on loopback, one asking for credentials. It prints one line
// per fact ("token: ...", "local_profile: ...", "proxy: ...", "ca_file:
// ...") and then "ready", and runs until SIGTERM or SIGINT.
//
// Below /fake-cloud the cloud tells what it holds, for tests and curious
// users: "requests" (one line "<seq> <method> <path>" per request, in
// arrival order), "profiles", "imports", "objects", "phones", "logs" and
// "logs/<n>" (an uploaded log file's bytes). A POST of a JSON object of
// data key to text to "profiles/<id>/data" plays another machine's upload:
// the files become the profile's next cloud version. A POST to
// "hold/downloads" holds every download from the profile data storage
// (each waits, at most five minutes, before it is answered) until a DELETE
// of it; a GET of it answers "waiting <n>", the downloads held now.
#include <openssl/rand.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/format.h"
#include "testing/fake_cloud/account.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/profile_data_service.h"
#include "testing/fake_cloud/server/scenario.h"
#include "testing/fake_cloud/statistics.h"
#include "testing/forward_proxy/forward_proxy.h"
#include "testing/temp_dir.h"
#include "utils/jwt.h"

namespace tessaro::testing {
namespace {

using namespace scenario;

// The "local" environment's addresses: the gateway on the plain port, the
// IP check through a user's proxy on the TLS port.
struct Options {
  uint16_t port = 47800;
  uint16_t httpsPort = 47802;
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

// The two proxies beside the cloud: one open, one asking for credentials.
struct Proxies {
  ProxyCredentials credentials{"tessaro", RandomHex()};
  ForwardProxy open;
  ForwardProxy guarded{{.credentials = credentials}};

  Result<void> Start(Facts& facts) {
    if (auto up = open.Start(); !up) return up;
    if (auto up = guarded.Start(); !up) return up;
    facts.emplace_back("proxy", Sprintf("127.0.0.1:%d", open.Port()));
    facts.emplace_back("proxy_with_credentials", Sprintf("127.0.0.1:%d", guarded.Port()));
    facts.emplace_back("proxy_user", credentials.user);
    facts.emplace_back("proxy_password", credentials.password);
    return {};
  }
};

// The request record, as "<seq> <method> <path>" lines.
void InstallRecord(FakeCloud& cloud) {
  cloud.On("GET", "/fake-cloud/requests").Handle([&cloud](const RecordedRequest&) {
    std::string out;
    for (const RecordedRequest& r : cloud.Requests()) {
      if (r.Path().starts_with("/fake-cloud/")) continue;
      out += Sprintf("%d %s %s\n", r.seq, r.method, r.Path());
    }
    return Text(200, out);
  });
}

// Another machine's upload of a profile's data: the body is a JSON object
// of data key to the file's text; the files become the profile's next
// cloud version, which is answered as "version <n>".
void InstallOtherMachine(FakeCloud& cloud, FakeProfileDataService& bpds) {
  cloud.On("POST", "/fake-cloud/profiles/{profile_id}/data").Handle([&bpds](const RecordedRequest& r) {
    const nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_object() || body.empty()) return Text(400, "a JSON object of data key to text expected\n");
    ProfileFiles files;
    for (const auto& [key, text] : body.items()) {
      if (key.empty() || !text.is_string()) return Text(400, "every file's text must be a JSON string\n");
      files[key] = text.get<std::string>();
    }
    return Text(200, Sprintf("version %d\n", bpds.CommitNext(r.params.at("profile_id"), std::move(files))));
  });
}

// See the file's comment: a hold on the storage's downloads.
class DownloadHold {
 public:
  // Returns at once without a hold, else when it is let go.
  void Wait() {
    std::unique_lock lock(mu_);
    if (!on_) return;
    ++waiting_;
    cv_.wait_for(lock, std::chrono::minutes(5), [&] { return !on_; });
    --waiting_;
  }
  void Set(bool on) {
    {
      std::lock_guard lock(mu_);
      on_ = on;
    }
    cv_.notify_all();
  }
  int Waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool on_ = false;
  int waiting_ = 0;
};

void InstallDownloadHold(FakeCloud& cloud, FakeProfileDataService& bpds, DownloadHold& hold) {
  bpds.OnStorage([&hold](const StorageRequest& r) {
    if (r.method == "GET") hold.Wait();
  });
  cloud.On("POST", "/fake-cloud/hold/downloads").Handle([&hold](const RecordedRequest&) {
    hold.Set(true);
    return Text(200, "held\n");
  });
  cloud.On("DELETE", "/fake-cloud/hold/downloads").Handle([&hold](const RecordedRequest&) {
    hold.Set(false);
    return Text(200, "let go\n");
  });
  cloud.On("GET", "/fake-cloud/hold/downloads").Handle([&hold](const RecordedRequest&) {
    return Text(200, Sprintf("waiting %d\n", hold.Waiting()));
  });
}

int Run(const Options& o) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  FakeCloud cloud;
  if (auto up = cloud.Start(o.port, o.httpsPort); !up) {
    std::cerr << "fake cloud: cannot listen on 127.0.0.1:" << o.port << " and " << o.httpsPort << ": "
              << up.error().Text() << std::endl;
    return 1;
  }
  const std::string secret = RandomSecret();
  const std::string token = secret.empty() ? "" : MintToken(secret);
  if (token.empty()) {
    std::cerr << "fake cloud: cannot sign a token" << std::endl;
    return 1;
  }
  // This run's files: the certificate the program trusts, the phone
  // launcher's control and record.
  TempDir files;
  const std::string caFile = files.Join("ca.pem");
  WriteFile(caFile, cloud.CertificatePEM());
  Facts facts = {{"url", cloud.URL()},
                 {"https_url", cloud.HttpsURL()},
                 {"ca_file", caFile},
                 {"token", token},
                 {"user", std::string(kAccountUserId)},
                 {"workspace", std::string(kAccountWorkspaceId)},
                 {"folder", std::string(kFolder)},
                 {"local_profile", std::string(kLocalProfile)},
                 {"cloud_profile", std::string(kCloudProfile)}};

  InstallAccountRoutes(cloud, "", {.token = token, .refreshToken = RandomSecret()});
  InstallIpLookups(cloud);
  InstallStatisticsRoutes(cloud, "");
  cloud.On("POST", "/events/create").Reply(Status(201));
  cloud.On("POST", "/speed").Reply(Status(201));
  cloud.On("GET", "/static/profile-icon.png").Reply(Status(200).Header("Content-Type", "image/png"));
  auto profiles = InstallProfiles(cloud);
  // The cloud profile's data, as another machine left it.
  FakeProfileDataService bpds(cloud, "");
  bpds.Commit(kCloudProfile, 3, {{"Default/Preferences", R"({"fake_cloud":true})"}, {"Local State", "{}"}});
  InstallOtherMachine(cloud, bpds);
  DownloadHold hold;
  InstallDownloadHold(cloud, bpds, hold);
  InstallCores(cloud);
  auto objects = InstallObjects(cloud, facts);
  auto logs = InstallLogs(cloud);
  auto phones = InstallPhones(cloud, facts);
  InstallDistribution(cloud, files.Path());
  facts.emplace_back("phone_launcher_record", files.Join("phone_launcher"));
  facts.emplace_back("phone_launcher_control", files.Join("phone_launcher.control"));
  Proxies proxies;
  if (auto up = proxies.Start(facts); !up) {
    std::cerr << "fake cloud: cannot start the proxies: " << up.error().Text() << std::endl;
    return 1;
  }
  InstallRecord(cloud);

  for (const auto& [name, value] : facts) std::cout << name << ": " << value << "\n";
  std::cout << "ready" << std::endl;

  int sig = 0;
  sigwait(&stop, &sig);
  proxies.open.Stop();
  proxies.guarded.Stop();
  hold.Set(false);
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

// The distribution server of the scenario, below /qvx-dist: the version
// texts and the helper programs as fake programs, and the scripts.
#include <filesystem>

#include "common/format.h"
#include "testing/archives.h"
#include "testing/fake_cloud/server/scenario.h"
#include "testing/fake_programs.h"

namespace tessaro::testing::scenario {
namespace {

constexpr std::string_view kHelperVersion = "1.0.0";

Answer Bytes(std::string body, std::string_view type) {
  Answer a = Status(200);
  a.Header("Content-Type", std::string(type));
  a.body = std::move(body);
  return a;
}

// The phone launcher: the fake one, told by a control file of this run to
// offer the name and serial options, to stay until it is signalled and to
// record each start (arguments and environment) below recordDir.
std::string PhoneLauncher(const std::string& recordDir) {
  const std::string record = recordDir + "/phone_launcher";
  const std::string control = recordDir + "/phone_launcher.control";
  std::filesystem::create_directories(record);
  WriteFile(control,
            "help=usage: phone_launcher -t <token> -u <url> -p <phone id> [--phonename <name>] "
            "[--phoneserial <serial>]\n"
            "mode=stay\n"
            "record=" +
                record + "\n");
  return Sprintf("#!/bin/sh\nFAKE_PHONE_LAUNCHER_CONTROL=%q exec %q \"$@\"\n", control, fake_programs::kPhone);
}

// The scripts. The fake script runner obeys a script that begins with its
// marker: the first ends at once, the second runs until it is stopped.
std::string Scripts() {
  return MakeZip({{.name = "scripts/", .dir = true},
                  {.name = "scripts/hello.js", .data = "#!fake-runner\nout hello from the fake script runner\n"},
                  {.name = "scripts/long.js",
                   .data = "#!fake-runner\nout the long script runs until it is stopped\nready\nwait\n"}});
}

}  // namespace

void InstallDistribution(FakeCloud& cloud, const std::string& recordDir) {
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
  cloud.On("GET", base + "scripts/scripts.zip").Reply(Bytes(Scripts(), "application/zip"));
  cloud.On("GET", base + "phone_launcher/latest").Reply(text(v));
  cloud.On("GET", base + "phone_launcher/latest-build/phone_launcher_linux_amd64_webkit2_41")
      .Reply(Bytes(PhoneLauncher(recordDir), "application/octet-stream"));
  // No newer desktop build.
  cloud.On("GET", base + "desktop/latest/version").Reply(text("0.0.1"));
  cloud.On("GET", base + "desktop/latest/min_version").Reply(text("0.0.1"));
}

}  // namespace tessaro::testing::scenario

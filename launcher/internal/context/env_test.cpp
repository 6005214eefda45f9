#include "launcher/internal/context/env.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace tessaro::launcher::context {
namespace {

// Runs before Setup in this program: the table starts with empty records.
TEST(EnvTable, RecordsAreEmptyBeforeSetupAndFilledAfter) {
  for (const std::string& name : EnvNames()) EXPECT_EQ(LookupEnv(name), env{}) << name;

  context::Setup();
  ASSERT_EQ(EnvNames().size(), 11u);
  for (const std::string& name : EnvNames()) {
    env e = LookupEnv(name);
    EXPECT_FALSE(e.name.empty()) << name;
    for (const std::string* url :
         {&e.gwURL, &e.ipCheckURL, &e.uiURL, &e.downloadSpeedURL, &e.cookiesURL, &e.logsURL, &e.chromeIconURL}) {
      EXPECT_TRUE(url->starts_with("http://") || url->starts_with("https://")) << name << ": " << *url;
    }
    EXPECT_FALSE(e.proxyGateHosts.empty()) << name;
    for (const std::string& host : e.proxyGateHosts) EXPECT_EQ(splitHosts(host), std::vector{host});
  }

  // The local environment is served on loopback only.
  env local = LookupEnv("local");
  EXPECT_EQ(local.name, "local");
  for (const std::string* url : {&local.gwURL, &local.cookiesURL, &local.logsURL}) {
    EXPECT_TRUE(url->starts_with("http://127.0.0.1:")) << *url;
  }
  // The bearer rides through a user's proxy to the IP check, so it is https.
  EXPECT_TRUE(local.ipCheckURL.starts_with("https://127.0.0.1:")) << local.ipCheckURL;
  EXPECT_EQ(GetLogsURL("local"), local.logsURL);
  EXPECT_EQ(GetChromeIconURL("local"), local.chromeIconURL);
  EXPECT_EQ(ProxyGateHosts("local"), local.proxyGateHosts);

  // A second Setup rebuilds the same records.
  env prod = LookupEnv("prod-tessaro-eu");
  context::Setup();
  EXPECT_EQ(LookupEnv("prod-tessaro-eu"), prod);

  // Unknown names give the empty record and empty lookups.
  EXPECT_EQ(LookupEnv("nowhere"), env{});
  EXPECT_EQ(GetLogsURL("nowhere"), "");
  EXPECT_TRUE(ProxyGateHosts("").empty());
}

// The local environment's clients trust the file's certificate; no other
// environment reads it.
TEST(EnvTable, OnlyTheLocalEnvironmentTrustsTheNamedCertificate) {
  testing::TempDir dir;
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  testing::WriteFile(dir.Join("ca.pem"), pem);
  struct Case {
    std::string env;
    std::string file;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"local", dir.Join("ca.pem"), pem},
           {"dev", dir.Join("ca.pem"), ""},
           {"local", "", ""},
           {"local", dir.Join("missing.pem"), ""},
           {"local", dir.Path(), ""},
       }) {
    EXPECT_EQ(LocalCloudCA(c.env, c.file.c_str()), c.want) << c.env << " " << c.file;
  }
  EXPECT_EQ(LocalCloudCA("local", nullptr), "");
}

TEST(EnvTable, SplitHosts) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  for (const Case& c : std::vector<Case>{
           {" GATE.Example.COM ,, second.example,", {"gate.example.com", "second.example"}},
           {"", {}},
           {" , ,", {}},
           {"one", {"one"}},
       }) {
    EXPECT_EQ(splitHosts(c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace tessaro::launcher::context

/*
 * Drives the country lookup against a local fake server over TLS and checks the CDN label helpers
 * that take its result. Each IPTest case scripts the two paths, "/ip" and "/<address>/json", and
 * then looks at the returned code, the error or the number of requests made. The CDN test needs no
 * server and runs through a table.
 */
#include "utils/ip.h"

#include <gtest/gtest.h>

#include "testing/fake_cloud/fake_cloud.h"
#include "utils/cdn.h"

namespace tessaro::utils {
namespace {

using tessaro::testing::FakeCloud;

struct IPTest : ::testing::Test {
  FakeCloud cloud;
  std::shared_ptr<HttpClient> client;
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the bodies can use client
    // without a check.
    ASSERT_TRUE(cloud.Start());
    // No limit of this test's own is looked at; a generous one keeps a TLS
    // handshake on a loaded machine from failing it.
    auto c = common::http::NewHttpClient({.timeout = std::chrono::seconds(60), .extraCaPem = cloud.CertificatePEM()});
    ASSERT_TRUE(c);
    client = *c;
  }
};

TEST_F(IPTest, CountryOfThePublicAddress) {
  cloud.On("GET", "/ip").Reply(tessaro::testing::Text(200, "203.0.113.7"));
  cloud.On("GET", "/203.0.113.7/json")
      .Reply(tessaro::testing::Json(200, R"({"ip":"203.0.113.7","city":"X","country":"CN"})"));
  auto code = GetCountryCodeByIP(Background(), *client, cloud.HttpsURL());
  ASSERT_TRUE(code) << code.error().Text();
  EXPECT_EQ(*code, "CN");
  // Ties the two helpers together: the code as returned is what the CDN choice expects.
  EXPECT_EQ(GetCoreCDNByCountryCode(*code), kCoreLabelCN);
}

TEST_F(IPTest, StatusIsNotLookedAt) {
  // An IPv6 address with a line break covers both the trimming and the second address family.
  cloud.On("GET", "/ip").Reply(tessaro::testing::Text(200, "2001:db8::1\n"));
  // The 429 answer is still valid JSON without a country, so the lookup succeeds with an empty
  // code.
  cloud.On("GET", "/2001:db8::1/json").Reply(tessaro::testing::Json(429, R"({"error":"rate limited"})"));
  auto code = GetCountryCodeByIP(Background(), *client, cloud.HttpsURL());
  ASSERT_TRUE(code) << code.error().Text();
  EXPECT_EQ(*code, "");
}

TEST_F(IPTest, Failures) {
  cloud.On("GET", "/ip").Reply(tessaro::testing::Text(200, "198.51.100.1"));
  // The address is good but its record is not JSON, so the failure comes from the decoding step.
  cloud.On("GET", "/198.51.100.1/json").Reply(tessaro::testing::Text(200, "<html>"));
  EXPECT_FALSE(GetCountryCodeByIP(Background(), *client, cloud.HttpsURL()));

  // Whatever the first answer holds goes into the next path only when it is an address.
  cloud.On("GET", "/ip").Reply(tessaro::testing::Text(200, "../admin?x="));
  // Clearing the count leaves just the requests of the next call; a count of 1 then proves that
  // the second GET was not sent.
  cloud.ClearRequests();
  auto bad = GetCountryCodeByIP(Background(), *client, cloud.HttpsURL());
  ASSERT_FALSE(bad);
  EXPECT_EQ(cloud.RequestCount(), 1u);

  // URL() is the plain address, refused before any request.
  auto plain = GetCountryCodeByIP(Background(), *client, cloud.URL());
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Text(), "ip information service must be https: \"" + cloud.URL() + "\"");

  // With the server stopped, the first request itself fails.
  cloud.Stop();
  EXPECT_FALSE(GetCountryCodeByIP(Background(), *client, cloud.HttpsURL()));
}

TEST(CDN, Labels) {
  struct Case {
    std::string tmpl, country, tenant, want;
  } cases[] = {
      {"https://%s.tessaro.app/desktop", "CN", "qvx", "https://qvx-dist-cn.tessaro.app/desktop"},
      {"https://%s.tessaro.app/desktop", "cn", "qvx", "https://qvx-dist.tessaro.app/desktop"},
      {"https://%s.tessaro.app/desktop", "DE", "qvx", "https://qvx-dist.tessaro.app/desktop"},
      {"https://%s.tessaro.app/desktop", "CN", "", "https://%s-dist-cn.tessaro.app/desktop"},
      {"https://%s.tessaro.app/desktop", "", "", "https://%s-dist.tessaro.app/desktop"},
  };
  // The table pins two rules: only the exact "CN" picks the "-cn" label, so "cn" gets the general
  // one, and an empty tenant leaves "%s" in place for a later fill.
  for (const Case& c : cases) EXPECT_EQ(ReplaceCDNTemplateURL(c.tmpl, c.country, c.tenant), c.want) << c.country;
  EXPECT_EQ(GetCoreCDNByCountryCode("CN"), "cores-cn");
  EXPECT_EQ(GetCoreCDNByCountryCode("cn"), "cores");
  EXPECT_EQ(GetCoreCDNByCountryCode(""), "cores");
}

}  // namespace
}  // namespace tessaro::utils

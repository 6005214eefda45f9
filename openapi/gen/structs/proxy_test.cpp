/*
 * Checks the proxy records by passing JSON text through them and by printing one of them in the Go
 * style. A case gives a name, a Rewrite for one record type, the input and, where it differs, the
 * expected output; with neither output nor error given, the input must come back unchanged. Cases
 * that must fail leave the output empty and give the error text instead. The two tests after the
 * table start from records built in memory.
 */
#include "openapi/gen/structs/proxy.h"

#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::structs {
namespace {

using testing::Case;
using testing::Rewrite;

TEST(ProxyRecords, CapturedTexts) {
  // Unknown keys are dropped, as "country" is in the second case, while an empty string counts as
  // a value and stays. The type is plain text, so "SOCKS" passes though it is none of the declared
  // constants. A nested record is checked as it is read: the last case lacks name and workspace_id
  // too, yet the proxy's missing host is what gets reported.
  const Case cases[] = {
      {"a host alone, no default type written", Rewrite<Proxy>, R"({"host":"127.0.0.1"})"},
      {"null members are absent, empty ones stay", Rewrite<Proxy>,
       R"({"host":"127.0.0.1","isp_ip_id":"","password":null,"port":null,"type":"","country":"de"})",
       R"({"host":"127.0.0.1","isp_ip_id":"","type":""})"},
      {"proxy in full", Rewrite<Proxy>,
       R"({"host":"127.0.0.1","isp_ip_id":"","password":"p@ss","port":1080,"save_traffic":false,"type":"SOCKS",)"
       R"("username":"user"})"},
      {"a quoted port fails", Rewrite<Proxy>, R"({"host":"127.0.0.1","port":"8080"})", {}, {}, "expected number"},
      {"a proxy needs its host", Rewrite<Proxy>, R"({"port":8080})", {}, "key 'host' is required"},
      {"search proxy: template first", Rewrite<ProxySearch>,
       R"({"host":"127.0.0.1","port":3128,"template":{"id":"t1","meta_info":"DE residential"}})",
       R"({"template":{"id":"t1","meta_info":"DE residential"},"host":"127.0.0.1","port":3128})"},
      {"search proxy needs the host",
       Rewrite<ProxySearch>,
       R"({"template":{"id":"t1","meta_info":""}})",
       {},
       "key 'host' is required"},
      {"a template needs its text",
       Rewrite<ProxySearch>,
       R"({"host":"h","template":{"id":"t1"}})",
       {},
       "key 'meta_info' is required"},
      {"proxy settings in full", Rewrite<ProxySettings>,
       R"({"city":"berlin","connection_type":"mobile","country":"de","ip_ttl":0,"isp":"telekom","protocol":"socks5",)"
       R"("region":"be","session_type":"sticky"})"},
      {"proxy settings without a session type",
       Rewrite<ProxySettings>,
       R"({"country":"de","protocol":"http"})",
       {},
       "key 'session_type' is required"},
      {"proxy settings reported in order",
       Rewrite<ProxySettings>,
       R"({"session_type":"rotating"})",
       {},
       "key 'country' is required"},
      {"proxy user", Rewrite<ProxyUser>,
       R"({"billing_id":"b1","created_at":"2024-02-03T04:05:06.000000007Z","nodemaven_id":"nm1","workspace_id":"w1"})"},
      {"proxy user with a plan", Rewrite<ProxyUserWithPlan>,
       R"({"billing_id":"b1","plan":"annual","traffic":100,"workspace_id":"w1"})"},
      {"provider", Rewrite<ISPModel>, R"({"code":"dtag","effective_availability":"high","name":"Telekom"})"},
      {"network", Rewrite<Network>,
       R"({"id":"n1","name":"Office","proxy":{"host":"127.0.0.1","type":"http"},"workspace_id":"w1"})"},
      {"a network's proxy error comes first",
       Rewrite<Network>,
       R"({"id":"n1","proxy":{"port":8080}})",
       {},
       "key 'host' is required"},
  };
  testing::RunCases(cases);
}

TEST(ProxyRecords, NetworkAlwaysWritesItsProxy) {
  // Writing does not insist on required values: the default host goes out as "", while the proxy's
  // unset optional members leave no key behind.
  EXPECT_EQ(testing::Text(Network{}), R"({"id":"","name":"","proxy":{"host":""},"workspace_id":""})");
}

TEST(ProxyRecords, CredentialsAreNeverPrinted) {
  Proxy p;
  p.Host = "127.0.0.1";
  p.Password = "s3cret";
  p.Port = 8080;
  p.Type = "http";
  p.Username = "alice";
  // Members print in declaration order. The unset IspIpId and SaveTraffic show as nil, the
  // password and username only as the redaction mark.
  EXPECT_EQ(Sprintf("%v", p), "{127.0.0.1 <nil> [redacted] 8080 <nil> http [redacted]}");
  std::string plus = Sprintf("%+v", p);
  EXPECT_EQ(
      plus,
      "{Host:127.0.0.1 IspIpId:<nil> Password:[redacted] Port:8080 SaveTraffic:<nil> Type:http Username:[redacted]}");
  // An unset credential prints as nil instead of the mark, so the output still tells whether one
  // was set.
  Proxy bare;
  bare.Host = "h";
  EXPECT_EQ(Sprintf("%v", bare), "{h <nil> <nil> <nil> <nil> <nil> <nil>}");
}

}  // namespace
}  // namespace tessaro::gen::structs

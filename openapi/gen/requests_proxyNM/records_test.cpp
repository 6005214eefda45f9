// The JSON forms of the proxy network service's request records.
#include "openapi/gen/requests_proxyNM/requests.h"
#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::requests_proxyNM {
namespace {

using structs::testing::Case;
using structs::testing::Rewrite;
using structs::testing::Text;

// Checks writing alone, on records built in code. The writer does not enforce required keys: the
// record named never goes out with "assignments":null, a text that the reader would refuse because
// null counts as missing there. To send a valid request with no assignments, the list has to be
// set to Empty(), as none does. The order leaves Protocol out of its initializer, so the optional
// stays unset; emptyProtocol differs from it by that one member.
TEST(ProxyNMRequestRecords, WrittenForms) {
  ClaimISPIPRequest never;
  ClaimISPIPRequest none;
  none.Assignments = json::List<ClaimISPIPAssignment>::Empty();
  none.WorkspaceId = "w";
  CreateISPOrderRequest order{.Country = "us", .DurationDays = 30, .Quantity = 2};
  CreateISPOrderRequest emptyProtocol = order;
  emptyProtocol.Protocol = "";
  AssignAnnualTrafficRequest plans;
  structs::ProxyUserWithPlan plain, withTraffic;
  plain.BillingId = "b";
  plain.Plan = "p";
  plain.WorkspaceId = "w";
  withTraffic.BillingId = "c";
  withTraffic.Plan = "q";
  withTraffic.Traffic = -1;
  withTraffic.WorkspaceId = "v";
  plans.UserPlans = {plain, withTraffic};

  // The got texts are produced while this array is built, before the first comparison. They are
  // compared as whole strings, so key order and the absence of a key count as much as the values.
  // Traffic shows both rules: in a user plan it is optional, so the plain plan has no such key and
  // the other has "traffic":-1 between plan and workspace_id, while in DecreaseProxyTrafficRequest
  // it is required and an untouched record still writes 0.
  struct {
    std::string name, got, want;
  } cases[] = {
      {"a list never set is null", Text(never), R"({"assignments":null,"workspace_id":""})"},
      {"an empty list is []", Text(none), R"({"assignments":[],"workspace_id":"w"})"},
      {"an order without protocol", Text(order), R"({"country":"us","duration_days":30,"quantity":2})"},
      {"an empty protocol sits before quantity", Text(emptyProtocol),
       R"({"country":"us","duration_days":30,"protocol":"","quantity":2})"},
      {"traffic only when set", Text(plans),
       R"({"user_plans":[{"billing_id":"b","plan":"p","workspace_id":"w"},)"
       R"({"billing_id":"c","plan":"q","traffic":-1,"workspace_id":"v"}]})"},
      {"ids never set", Text(ResolveISPIPRequest{}), R"({"isp_ip_ids":null,"workspace_id":""})"},
      {"user", Text(CreateInternalUserRequest{.BillingId = "b", .NodemavenId = "n", .WorkspaceId = "w"}),
       R"({"billing_id":"b","nodemaven_id":"n","workspace_id":"w"})"},
      {"zero traffic", Text(DecreaseProxyTrafficRequest{}), R"({"traffic":0})"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run shows every wrong row, each
  // labelled with its name.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Reads a text into a record and writes it back, so one row covers both directions. Rows with just
// an input expect that same text again; where writing changes it, the expected output follows, and
// failing rows leave the output empty and give the error.
TEST(ProxyNMRequestRecords, ReadForms) {
  // Offsets in the errors count from zero at the start of the document: in {"traffic":"5"} the
  // opening quote of the value is character 11. Missing keys are looked for only once the text has
  // parsed, so "{} x" fails on the x at offset 3 and not on 'assignments'. Null depends on its
  // place: for a required list it means missing, for protocol it means unset, and as an assignment
  // or as the whole document it gives an empty record without any complaint about required keys.
  const Case cases[] = {
      {"captured claim", Rewrite<ClaimISPIPRequest>,
       R"({"assignments":[{"isp_ip_id":"i","profile_id":"p","profile_type":"mobile"}],"workspace_id":"w"})"},
      {"captured validation", Rewrite<ValidateISPIPRequest>,
       R"({"assignments":[{"isp_ip_id":"i","profile_id":"","profile_type":"any text"}],"workspace_id":""})"},
      {"captured release", Rewrite<ReleaseISPIPRequest>,
       R"({"assignments":[{"isp_ip_id":"i","profile_id":"p"}],"workspace_id":"w"})"},
      {"captured resolution", Rewrite<ResolveISPIPRequest>, R"({"isp_ip_ids":["a","b"],"workspace_id":"w"})"},
      {"captured order", Rewrite<CreateISPOrderRequest>,
       R"({"country":"de","duration_days":-1,"protocol":"socks5","quantity":0})"},
      {"captured annual traffic", Rewrite<AssignAnnualTrafficRequest>,
       R"({"user_plans":[{"billing_id":"b","plan":"p","traffic":5,"workspace_id":"w"}]})"},
      {"{} reports only the first missing key", Rewrite<ClaimISPIPRequest>, "{}", {}, "key 'assignments' is required"},
      {"assignments null is missing",
       Rewrite<ClaimISPIPRequest>,
       R"({"assignments":null,"workspace_id":"w"})",
       {},
       "key 'assignments' is required"},
      {"assignments [] is present", Rewrite<ClaimISPIPRequest>, R"({"assignments":[],"workspace_id":"w"})"},
      {"a null assignment is an empty one", Rewrite<ClaimISPIPRequest>, R"({"assignments":[null],"workspace_id":"w"})",
       R"({"assignments":[{"isp_ip_id":"","profile_id":"","profile_type":""}],"workspace_id":"w"})"},
      {"an assignment without its type",
       Rewrite<ValidateISPIPRequest>,
       R"({"assignments":[{"isp_ip_id":"i","profile_id":"p"}],"workspace_id":"w"})",
       {},
       "key 'profile_type' is required"},
      {"a null id is an error",
       Rewrite<ResolveISPIPRequest>,
       R"({"isp_ip_ids":["a",null],"workspace_id":"w"})",
       {},
       "parse error: expected string near offset 19 of 'null'"},
      {"protocol null stays absent", Rewrite<CreateISPOrderRequest>,
       R"({"country":"de","duration_days":1,"protocol":null,"quantity":1})",
       R"({"country":"de","duration_days":1,"quantity":1})"},
      {"order keys in order",
       Rewrite<CreateISPOrderRequest>,
       R"({"protocol":"http","quantity":1})",
       {},
       "key 'country' is required"},
      {"traffic quoted",
       Rewrite<IncreaseProxyTrafficRequest>,
       R"({"traffic":"5"})",
       {},
       R"(parse error: expected number near offset 11 of '"5"')"},
      {"traffic with a fraction", Rewrite<DecreaseProxyTrafficRequest>, R"({"traffic":1.5})", {}, {}, "invalid syntax"},
      {"trailing text beats missing keys",
       Rewrite<ClaimISPIPRequest>,
       "{} x",
       {},
       "parse error: invalid character 'x' after top-level value near offset 3 of 'x'"},
      {"the whole document null", Rewrite<CreateInternalUserRequest>, "null",
       R"({"billing_id":"","nodemaven_id":"","workspace_id":""})"},
      {"a later key overrides, unknown ones skipped", Rewrite<ReleaseISPIPRequest>,
       R"({"assignments":[{"isp_ip_id":"x","profile_id":"p"}],"x":{"y":[1]},"workspace_id":"a",)"
       R"("assignments":[],"workspace_id":"b"})",
       R"({"assignments":[],"workspace_id":"b"})"},
      {"a plan lacking its workspace",
       Rewrite<AssignAnnualTrafficRequest>,
       R"({"user_plans":[{"billing_id":"b","plan":"p"}]})",
       {},
       "key 'workspace_id' is required"},
      {"user keys in order",
       Rewrite<CreateInternalUserRequest>,
       R"({"workspace_id":"w"})",
       {},
       "key 'billing_id' is required"},
  };
  structs::testing::RunCases(cases);
}

}  // namespace
}  // namespace tessaro::gen::requests_proxyNM

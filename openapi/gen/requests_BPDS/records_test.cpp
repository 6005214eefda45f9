// The JSON forms of the profile data service's request records.
#include "openapi/gen/requests_BPDS/profile_data.h"
#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::requests_BPDS {
namespace {

using structs::testing::Case;
using structs::testing::Rewrite;
using structs::testing::Text;

// Pins the exact JSON text of the profile data requests in both directions. The first test builds
// records in memory and compares what Text writes; the second hands JSON to Rewrite, which reads a
// record and writes it again, or expects an error. Together they hold apart the states that look
// alike: a member never set, one set but empty, and a null on input.
TEST(RequestRecords, WrittenForms) {
  ProfileVersion plain{.FolderId = "f", .ProfileId = "p", .Version = 7};
  ProfileVersion emptyReason = plain;
  emptyReason.Reason = "";
  StorageKey never;
  StorageKey empty;
  empty.Data = json::List<StorageKeyData>::Empty();
  UnlockProfiles nilIds{.Ids = json::List<std::string>()};
  UnlockProfiles noIds{.Ids = json::List<std::string>::Empty()};

  struct {
    std::string name, got, want;
  } cases[] = {
      {"version without reason", Text(plain), R"({"folder_id":"f","profile_id":"p","version":7})"},
      {"an empty reason still stands third", Text(emptyReason),
       R"({"folder_id":"f","profile_id":"p","reason":"","version":7})"},
      {"profile id", Text(ProfileId{.FolderId = "f", .ProfileIdValue = "p"}), R"({"folder_id":"f","profile_id":"p"})"},
      {"files never set", Text(never), R"({"data":null,"profile":{"folder_id":"","profile_id":"","version":0}})"},
      {"files set and empty", Text(empty), R"({"data":[],"profile":{"folder_id":"","profile_id":"","version":0}})"},
      {"unlock, ids unset", Text(UnlockProfiles{}), "{}"},
      {"unlock, ids set without a list", Text(nilIds), R"({"ids":null})"},
      {"unlock, ids set and empty", Text(noIds), R"({"ids":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Covers key order, nulls, missing keys and wrong types on input. Null is not kept by a round
// trip: {"ids":null} comes back as {}, while {"ids":[]} stays a list.
TEST(RequestRecords, Reading) {
  // A case gives a name, the record's Rewrite, the input and the wanted text; failing cases leave
  // the wanted text as {} and name the error after it. When several required keys are missing, the
  // first in table order is reported: the nested profile below lacks both 'profile_id' and
  // 'version', and the error names 'profile_id'.
  const Case cases[] = {
      {"a reason in any place is written third", Rewrite<ProfileVersion>,
       R"({"reason":"r","version":1,"profile_id":"p","folder_id":"f"})",
       R"({"folder_id":"f","profile_id":"p","reason":"r","version":1})"},
      {"a null reason is no reason", Rewrite<ProfileVersion>,
       R"({"folder_id":"f","profile_id":"p","reason":null,"version":1})",
       R"({"folder_id":"f","profile_id":"p","version":1})"},
      {"version missing",
       Rewrite<ProfileVersion>,
       R"({"folder_id":"f","profile_id":"p"})",
       {},
       "key 'version' is required"},
      {"a quoted version fails",
       Rewrite<ProfileVersion>,
       R"({"folder_id":"f","profile_id":"p","version":"1"})",
       {},
       {},
       "parse error"},
      {"profile id missing", Rewrite<ProfileId>, R"({"folder_id":"f"})", {}, "key 'profile_id' is required"},
      {"the nested profile reports its own keys",
       Rewrite<StorageKey>,
       R"({"data":[],"profile":{"folder_id":"f"}})",
       {},
       "key 'profile_id' is required"},
      {"a file without its hash",
       Rewrite<StorageKey>,
       R"({"data":[{"key":"k"}],"profile":{"folder_id":"f","profile_id":"p","version":0}})",
       {},
       "key 'hash' is required"},
      {"null ids are absent", Rewrite<UnlockProfiles>, R"({"ids":null})", "{}"},
      {"empty ids stay a list", Rewrite<UnlockProfiles>, R"({"ids":[]})"},
  };
  structs::testing::RunCases(cases);
}

}  // namespace
}  // namespace tessaro::gen::requests_BPDS

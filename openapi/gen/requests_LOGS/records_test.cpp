// The JSON forms of the logs service's request records.
#include "openapi/gen/requests_LOGS/logs.h"
#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::requests_LOGS {
namespace {

using structs::testing::Case;
using structs::testing::Rewrite;
using structs::testing::Text;

// Checks the JSON forms of the log upload and log search requests. One test writes records built
// in memory, the other reads JSON and writes it back, comparing text or error. The main rules held
// are that unset criteria leave no key, that set values are written even when zero, and that
// identifiers and times are checked while reading.
TEST(RequestRecords, WrittenForms) {
  StorageKey empty;
  empty.Data = json::List<StorageKeyData>::Empty();
  LogsSearchCriteria zero;
  zero.Limit = 0;
  zero.Offset = 0;

  struct {
    std::string name, got, want;
  } cases[] = {
      {"files never set", Text(StorageKey{}), R"({"data":null,"day":"","machine_id":""})"},
      {"files set and empty", Text(empty), R"({"data":[],"day":"","machine_id":""})"},
      {"nothing set", Text(LogsSearchCriteria{}), "{}"},
      {"set zeros are written", Text(zero), R"({"limit":0,"offset":0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Input keys may come in any order and are written back in table order.
TEST(RequestRecords, Reading) {
  // In the first case both UUID spellings, the upper-case URN form and the 32 digits without
  // dashes, come out as the same lower-case dashed text, while the +02:00 offset of date_to is
  // kept and not turned into UTC. "abc" fails as a UUID with its length, 3, in the message, and a
  // bare date without a time of day is refused as a time.
  const Case cases[] = {
      {"every criterion, in order", Rewrite<LogsSearchCriteria>,
       R"({"script_name":"s","profile_id":"URN:UUID:6BA7B810-9DAD-11D1-80B4-00C04FD430C8","operator_id":)"
       R"("6ba7b8109dad11d180b400c04fd430c8","offset":20,"limit":10,"event_type":"profile",)"
       R"("date_to":"2024-05-02T00:00:00+02:00","date_from":"2024-05-01T00:00:00Z"})",
       R"({"date_from":"2024-05-01T00:00:00Z","date_to":"2024-05-02T00:00:00+02:00","event_type":"profile",)"
       R"("limit":10,"offset":20,"operator_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
       R"("profile_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","script_name":"s"})"},
      {"null criteria are absent", Rewrite<LogsSearchCriteria>, R"({"limit":null,"operator_id":null})", "{}"},
      {"an operator that is no UUID",
       Rewrite<LogsSearchCriteria>,
       R"({"operator_id":"abc"})",
       {},
       "invalid UUID length: 3"},
      {"a time that is no RFC 3339 text",
       Rewrite<LogsSearchCriteria>,
       R"({"date_from":"2024-05-01"})",
       {},
       {},
       "2024-05-01"},
      {"a day's files", Rewrite<StorageKey>,
       R"({"data":[{"hash":"h","key":"k.zip"}],"day":"20240501","machine_id":"m"})"},
      {"machine missing", Rewrite<StorageKey>, R"({"data":[],"day":"20240501"})", {}, "key 'machine_id' is required"},
  };
  structs::testing::RunCases(cases);
}

}  // namespace
}  // namespace tessaro::gen::requests_LOGS

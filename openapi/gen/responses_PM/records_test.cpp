// Reading the profile manager's reply records.
#include <gtest/gtest.h>

#include "common/format.h"
#include "openapi/gen/responses_PM/profile.h"
#include "openapi/gen/responses_PM/profile_search.h"
#include "openapi/gen/responses_PM/profile_security.h"
#include "openapi/gen/responses_PM/tags.h"
#include "openapi/gen/responses_PM/transfers.h"
#include "openapi/gen/responses_PM/workspace_resources.h"

namespace tessaro::gen::responses_PM {
namespace {

// A bare member without braces, so that a case can use it alone or after data. The order of its
// inner keys matters, because some checks compare written text with it.
const std::string kStatus = R"("status":{"error_code":"","http_code":200,"message":""})";

// The error of reading in into a fresh R, "" for none.
template <class R>
std::string ReadError(std::string_view in) {
  // A new record for each read keeps members set by one case out of the next.
  R r;
  // The error converts to true on failure, which is why a successful read is asserted elsewhere
  // with ASSERT_FALSE.
  Error err = json::UnmarshalJSON(in, r);
  return err ? err.Text() : "";
}

// A found profile with its fifteen required keys, and one with a key
// replaced (from "\"key\":" up to the next comma) or dropped.
const std::string kFound =
    R"({"browser_type":"verdin","core_version":120,"created_at":"2024-05-01T10:00:00Z","created_by":"u",)"
    R"("folder_id":"f","id":"p","in_use_by":"","is_local":false,"last_launched_by":"","last_launched_on":"",)"
    R"("last_updated_by":"","name":"n","os_type":"linux","password_protected":false,)"
    R"("updated_at":"2024-05-01T10:00:00Z"})";

// Edits the text without parsing it. The key must occur in s, and its old value may hold no comma
// or closing brace, since the first of these ends the cut. The replacement goes in as it is, so it
// can rename the key, as "Name":"n" does, or bring further keys with it.
std::string FoundWith(std::string_view key, std::string_view replacement, std::string s = kFound) {
  // The quotes and the colon are part of the search, so id does not match the end of folder_id.
  size_t at = s.find("\"" + std::string(key) + "\":");
  size_t end = s.find_first_of(",}", at);
  // A dropped key takes its comma along: without b, {"a":1,"b":2,"c":3} becomes {"a":1,"c":3}.
  if (s[end] == ',' && replacement.empty()) ++end;
  s.replace(at, end - at, replacement);
  // The last key has no comma after it, so dropping it leaves one before the brace: {"a":1,"b":2}
  // becomes {"a":1,} and then, with the character at size - 2 erased, {"a":1}.
  if (s.ends_with(",}")) s.erase(s.size() - 2, 1);
  return s;
}

// Checks the error text of each input first, then the values read and written back. The cases pin
// an order of errors: a value of the wrong type fails before missing keys are looked for, a nested
// record is checked before the one around it, and missing keys are named in table order.
TEST(ResponseRecords, SearchAndReads) {
  using Item = ProfileSearchQueryItem;
  // got is filled while the array is built, so the reads are done before the loop compares them;
  // an empty err means the input must be accepted. Offset 253 in the null action case counts from
  // zero in the edited text: 219 characters stand before "name", and 34 more lead up to null. It
  // moves if kFound changes ahead of that point.
  struct Case {
    std::string name, got, err;
  } cases[] = {
      {"a whole found profile", ReadError<Item>(kFound), ""},
      {"keys match exactly", ReadError<Item>(FoundWith("name", R"("Name":"n")")), "key 'name' is required"},
      {"the first missing key in catalogue order",
       ReadError<Item>(FoundWith("browser_type", "", FoundWith("name", ""))), "key 'browser_type' is required"},
      {"a null point in time is missing", ReadError<Item>(FoundWith("updated_at", R"("updated_at":null)")),
       "key 'updated_at' is required"},
      {"a number for a point in time", ReadError<Item>(FoundWith("created_at", R"("created_at":1)")),
       "Time.UnmarshalJSON: input is not a JSON string"},
      {"a null restricted action", ReadError<Item>(FoundWith("name", R"("name":"n","password_restricted":[null])")),
       "parse error: expected string near offset 253 of 'null'"},
      {"a proxy without host", ReadError<Item>(FoundWith("name", R"("name":"n","proxy":{"port":1})")),
       "key 'host' is required"},
      {"page: profiles first", ReadError<ProfileSearchQuery>("{}"), "key 'profiles' is required"},
      {"page: the count", ReadError<ProfileSearchQuery>(R"({"profiles":[]})"), "key 'total_count' is required"},
      {"page: a null item is an empty profile", ReadError<ProfileSearchQuery>(R"({"profiles":[null],"total_count":1})"),
       ""},
      {"page: an item's error wins", ReadError<ProfileSearchQuery>(R"({"profiles":[{}]})"),
       "key 'browser_type' is required"},
      {"search envelope without status", ReadError<ProfileSearchQueryResponse>(R"({"data":null})"),
       "key 'status' is required"},
      {"metas: profiles", ReadError<ProfileMetaArray>("{}"), "key 'profiles' is required"},
      {"metas: a null item is an empty record",
       ReadError<ProfileMetaArrayResponse>(R"({"data":{"profiles":[null]},)" + kStatus + "}"), ""},
      {"fingerprints", ReadError<FingerprintArray>(R"({"fingerprints":null})"), "key 'fingerprints' is required"},
      {"fingerprints: a null item is an empty record", ReadError<FingerprintArray>(R"({"fingerprints":[null]})"), ""},
      {"fingerprints: an item's id", ReadError<FingerprintArray>(R"({"fingerprints":[{"meta_id":"m"}]})"),
       "key 'id' is required"},
      {"summary: an empty fingerprint", ReadError<FingerprintDataResponse>(R"({"data":{},)" + kStatus + "}"), ""},
      {"summary without status", ReadError<FingerprintDataResponse>(R"({"data":{}})"), "key 'status' is required"},
  };
  // EXPECT_EQ lets the remaining cases run after a mismatch, and the name tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.err) << c.name;

  ProfileSearchQueryResponse page;
  // Puts a null entry before a full one: the null must not fail the read, and it must keep its
  // place, so the list has two entries and the full profile is at index 1.
  ASSERT_FALSE(
      json::UnmarshalJSON(R"({"data":{"profiles":[null,)" + kFound + R"(],"total_count":2},)" + kStatus + "}", page));
  // Ends the test here if data is empty, because the lines below dereference it.
  ASSERT_TRUE(page.Data);
  ASSERT_EQ(page.Data->Profiles.size(), 2u);
  EXPECT_EQ(page.Data->Profiles[0].Id, "");
  EXPECT_EQ(page.Data->Profiles[1].Id, "p");
  // The round trip gives kFound exactly, which holds because its keys stand in table order and
  // unset optional members are left out.
  EXPECT_EQ(*json::MarshalJSON(page.Data->Profiles[1]), kFound);

  // data may be absent altogether, so a reply with the status alone reads without error.
  FingerprintDataResponse summary;
  ASSERT_FALSE(json::UnmarshalJSON("{" + kStatus + "}", summary));
  EXPECT_FALSE(summary.Data) << "no data: no record";
}

// A transfer summary with every required key, and its detail form.
const std::string kSummary =
    R"("created_at":"2024-05-01T10:00:00Z","destination_owner_email":"d@example.com",)"
    R"("destination_workspace_id":"w2","direction":"incoming","expires_at":"2024-05-08T10:00:00Z",)"
    R"("profile_count":2,"source_owner_email":"s@example.com","source_workspace_id":"w1",)"
    R"("status_value":"pending","transfer_id":"t")";

// Has the seven required keys of a tag in table order. FoundWith can edit it too, as no value in
// it contains a comma or a brace.
const std::string kTag =
    R"({"color":"red","created_at":"2024-05-01T10:00:00Z","created_by":"u","id":"t","in_use_count":0,"name":"n",)"
    R"("updated_at":"2024-05-01T10:00:00Z"})";

// Applies the same rules to login, password protection, tags, transfers and workspace resources,
// then checks what a table of error texts cannot show: key order on writing, number precision,
// empty against null lists, and masking.
TEST(ResponseRecords, WorkspaceReplies) {
  // Has no closing brace: a case appends notification_data and the brace, or the brace alone to
  // test the absent key.
  const std::string note = R"({"created_at":"2024-05-01T10:00:00Z","id":"n","notification_type":"t")";
  // Several inputs lack more than one key, to show which is named: {} for a transfer list gives
  // total, and a detail without profile_ids and transfer_id gives profile_ids. A null entry
  // depends on the element type: among records it makes an empty one, among texts it fails, at
  // offset 9 of {"data":[null], counted from zero.
  struct Case {
    std::string name, got, err;
  } cases[] = {
      {"login: a token is required", ReadError<ProfileLoginResponse>("{\"data\":{}," + kStatus + "}"),
       "key 'token' is required"},
      {"login: the token's error comes before the envelope's", ReadError<ProfileLoginResponse>(R"({"data":{}})"),
       "key 'token' is required"},
      {"login: data null", ReadError<ProfileLoginResponse>("{\"data\":null," + kStatus + "}"), ""},
      {"protection: a null text", ReadError<EnableSecurityResponse>("{\"data\":[null]," + kStatus + "}"),
       "parse error: expected string near offset 9 of 'null'"},
      {"tags: a whole tag", ReadError<TagSearchQuery>(R"({"tags":[)" + kTag + R"(],"total_count":1})"), ""},
      {"tags: the list first", ReadError<TagSearchQuery>("{}"), "key 'tags' is required"},
      {"tags: the count", ReadError<TagSearchQuery>(R"({"tags":[]})"), "key 'total_count' is required"},
      {"tag: a null point in time is missing",
       ReadError<TagSearchQueryItem>(R"({"color":"","created_at":null,"created_by":"","id":"","in_use_count":0,)"
                                     R"("name":"","updated_at":"2024-05-01T10:00:00Z"})"),
       "key 'created_at' is required"},
      {"tag: a number for a point in time", ReadError<TagSearchQueryItem>(R"({"created_at":5})"),
       "Time.UnmarshalJSON: input is not a JSON string"},
      {"tag: keys match exactly", ReadError<TagSearchQueryItem>(FoundWith("name", R"("Name":"n")", kTag)),
       "key 'name' is required"},
      {"transfers: total first", ReadError<ProfileTransferListData>("{}"), "key 'total' is required"},
      {"transfers: null is missing", ReadError<ProfileTransferListData>(R"({"total":0,"transfers":null})"),
       "key 'transfers' is required"},
      {"transfers: a null item is an empty summary",
       ReadError<ProfileTransferListData>(R"({"total":1,"transfers":[null]})"), ""},
      {"transfers: an item's error wins", ReadError<ProfileTransferListData>(R"({"transfers":[{}]})"),
       "key 'created_at' is required"},
      {"summary: whole", ReadError<ProfileTransferSummaryData>("{" + kSummary + "}"), ""},
      {"summary: a number for a point in time, no missing key after it",
       ReadError<ProfileTransferSummaryData>(R"({"created_at":1})"), "Time.UnmarshalJSON: input is not a JSON string"},
      {"summary: direction required",
       ReadError<ProfileTransferSummaryData>(FoundWith("direction", "", "{" + kSummary + "}")),
       "key 'direction' is required"},
      {"detail: profile_ids checked first",
       ReadError<ProfileTransferDetailData>(FoundWith("transfer_id", "", "{" + kSummary + "}")),
       "key 'profile_ids' is required"},
      {"detail: the thirteen keys in any order",
       ReadError<ProfileTransferDetailData>("{" + kSummary + R"(,"profile_ids":["a"]})"), ""},
      {"request data: no direction",
       ReadError<ProfileTransferRequestData>(FoundWith("direction", "", "{" + kSummary + "}")), ""},
      {"list reply: empty data", ReadError<ProfileTransferListResponse>("{\"data\":{}," + kStatus + "}"),
       "key 'total' is required"},
      {"get reply: empty data", ReadError<ProfileTransferGetResponse>("{\"data\":{}," + kStatus + "}"),
       "key 'profile_ids' is required"},
      {"create reply: empty data", ReadError<CreateProfileTransferResponse>("{\"data\":{}," + kStatus + "}"),
       "key 'created_at' is required"},
      {"transfer envelope without status", ReadError<ApproveProfileTransferResponse>("{}"), "key 'status' is required"},
      {"extensions: an envelope is no list", ReadError<BrowserExtensionList>("{\"data\":null," + kStatus + "}"),
       "key 'browser_extensions' is required"},
      {"extensions: an item's keys", ReadError<BrowserExtensionList>(R"({"browser_extensions":[{"name":"n"}]})"),
       "key 'store' is required"},
      {"networks: the list first", ReadError<NetworkArray>("{}"), "key 'networks' is required"},
      {"networks: the count", ReadError<NetworkArray>(R"({"networks":[]})"), "key 'total_count' is required"},
      {"notifications", ReadError<NotificationArray>(R"({"notifications":null})"), "key 'notifications' is required"},
      {"notification: data null is missing", ReadError<NotificationItem>(note + R"(,"notification_data":null})"),
       "key 'notification_data' is required"},
      {"notification: data absent", ReadError<NotificationItem>(note + "}"), "key 'notification_data' is required"},
      {"notification: a number for a point in time", ReadError<NotificationItem>(R"({"created_at":1})"),
       "Time.UnmarshalJSON: input is not a JSON string"},
      {"resolution: height first", ReadError<ScreenResolution>("{}"), "key 'height' is required"},
      {"resolution: width", ReadError<ScreenResolution>(R"({"height":1})"), "key 'width' is required"},
      {"resolutions", ReadError<ScreenResolutions>("{}"), "key 'resolutions' is required"},
      {"resolutions envelope without status", ReadError<ScreenResolutionsResponse>(R"({"data":{"resolutions":[]}})"),
       "key 'status' is required"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.err) << c.name;

  ProfileTransferDetailData detail;
  // profile_ids comes last in the input but first in the output, so writing follows the record's
  // own order and not the order read.
  ASSERT_FALSE(json::UnmarshalJSON("{" + kSummary + R"(,"profile_ids":["a"]})", detail));
  EXPECT_EQ(*json::MarshalJSON(detail), R"({"profile_ids":["a"],)" + kSummary + "}") << "profile_ids written first";

  ProfileTransferListData list;
  // The null entry skips the check for required keys, so its transfer_id stays empty and no error
  // is raised.
  ASSERT_FALSE(json::UnmarshalJSON(R"({"total":1,"transfers":[null]})", list));
  ASSERT_EQ(list.Transfers.size(), 1u);
  EXPECT_EQ(list.Transfers[0].TransferId, "");
  EXPECT_FALSE(list.Transfers[0].ResolvedAt);

  // Any JSON: numbers as doubles, keys written sorted.
  NotificationItem item;
  // 9007199254740993 is 2^53 + 1, which a double cannot hold. It lies halfway between two doubles
  // and rounds to the even one, 9007199254740992. The keys go in as z, a and come out as a, z.
  ASSERT_FALSE(
      json::UnmarshalJSON(note + R"(,"notification_data":{"z":9007199254740993,"a":[1,"x",true,null,{}]}})", item));
  EXPECT_EQ(*json::MarshalJSON(item),
            R"({"created_at":"2024-05-01T10:00:00Z","id":"n","notification_data":{"a":[1,"x",true,null,{}],)"
            R"("z":9007199254740992},"notification_type":"t"})");

  EnableSecurityResponse secured;
  ASSERT_FALSE(json::UnmarshalJSON("{\"data\":[]," + kStatus + "}", secured));
  ASSERT_TRUE(secured.Data);
  // An empty array must stay distinct from null: data is set, and its list is empty but not nil.
  EXPECT_TRUE(secured.Data->empty() && !secured.Data->IsNil());

  NetworkArrayResponse networks;
  // A null data leaves the optional empty, and writing then drops the key instead of writing null
  // back.
  ASSERT_FALSE(json::UnmarshalJSON("{\"data\":null," + kStatus + "}", networks));
  EXPECT_FALSE(networks.Data);
  EXPECT_EQ(*json::MarshalJSON(networks), "{" + kStatus + "}") << "without data the object begins with status";

  // %+v prints member names, so this shows that Token is still listed while its value is masked.
  EXPECT_EQ(Sprintf("%+v", ProfileToken{.Token = "secret"}), "{Token:[redacted]}");
}

// Covers the count, export and ready-profile replies. A required key must be present and not null,
// while the envelope's data may be null.
TEST(ResponseRecords, RequiredKeys) {
  // Written from a default record, so the text carries the keys that ProfileMetaExport needs
  // without listing them here.
  const std::string meta = *json::MarshalJSON(structs::ProfileMetaExport{});
  // read holds the function that chooses the record type, so one array can cover three types. The
  // reads therefore run in the loop, not while the array is built.
  struct Case {
    std::string name;
    std::function<Error(std::string_view)> read;
    std::string in, err;
  };
  // Hands back just the error; the record is local to the call, so no value carries over between
  // cases.
  auto count = [](std::string_view in) {
    ProfilesCount c;
    return json::UnmarshalJSON(in, c);
  };
  auto fields = [](std::string_view in) {
    ProfileDataFields f;
    return json::UnmarshalJSON(in, f);
  };
  // Reads through the envelope, which lets a case set a nested error against a missing status:
  // {"data":{"fingerprint":{}}} lacks both profile_meta and status, and profile_meta is named.
  auto data = [](std::string_view in) {
    ProfileDataResponse r;
    return json::UnmarshalJSON(in, r);
  };
  // An empty object satisfies fingerprint but null does not: {} is a present value, while null
  // counts as a missing key.
  Case cases[] = {
      {"count missing", count, R"({"cloud":1})", "key 'count' is required"},
      {"count alone", count, R"({"count":3})", ""},
      {"both missing", fields, "{}", "key 'fingerprint' is required"},
      {"profile_meta missing", fields, R"({"fingerprint":{}})", "key 'profile_meta' is required"},
      {"fingerprint null", fields, R"({"fingerprint":null,"profile_meta":)" + meta + "}",
       "key 'fingerprint' is required"},
      {"both present", fields, R"({"fingerprint":{},"profile_meta":)" + meta + "}", ""},
      {"a nested error wins over the envelope's", data, R"({"data":{"fingerprint":{}}})",
       "key 'profile_meta' is required"},
      {"envelope without status", data, "{}", "key 'status' is required"},
      {"data null", data, "{\"data\":null," + kStatus + "}", ""},
  };
  for (const auto& c : cases) {
    Error err = c.read(c.in);
    EXPECT_EQ(err ? err.Text() : "", c.err) << c.name;
  }

  // Absent cloud and local counts stay unset instead of becoming 0, so a count that was not sent
  // can be told from a count of none.
  ProfilesCount c;
  ASSERT_FALSE(json::UnmarshalJSON(R"({"count":3})", c));
  EXPECT_EQ(c.Count, 3);
  EXPECT_FALSE(c.Cloud || c.Local);

  ReadyProfileResponse ready;
  // With data null there is no inner record to check, so no required key of ReadyProfile is asked
  // for.
  ASSERT_FALSE(json::UnmarshalJSON("{\"data\":null," + kStatus + "}", ready));
  EXPECT_FALSE(ready.Data);
  EXPECT_EQ(*json::MarshalJSON(ready), "{" + kStatus + "}");

  ExportDataResponse exp;
  ASSERT_FALSE(json::UnmarshalJSON(R"({"data":{"encryption_key":"k","export_id":"e","has_error":false,)"
                                   R"("profile_id":"p"},)" +
                                       kStatus + "}",
                                   exp));
  // Guards the dereference below, which checks that the key arrives in the record as sent.
  ASSERT_TRUE(exp.Data);
  EXPECT_EQ(exp.Data->EncryptionKey, "k");
}

}  // namespace
}  // namespace tessaro::gen::responses_PM

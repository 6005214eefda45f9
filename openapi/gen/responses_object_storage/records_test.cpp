// Reading and writing the object storage service's reply records.
#include <gtest/gtest.h>

#include "common/json/any_json.h"
#include "openapi/gen/responses_object_storage/metadata.h"
#include "openapi/gen/responses_object_storage/objects.h"
#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::responses_object_storage {
namespace {

using structs::testing::Case;
using structs::testing::Rewrite;

// The macro has no outer braces: it is a bare member that rows splice between other literals, so
// "{" STATUS "}" becomes a whole reply at compile time. It has to stay a macro, because only
// adjacent string literals join this way. Its keys stand in the order they are written back, which
// lets one text serve as both input and expected output.
#define STATUS R"("status":{"error_code":"","http_code":200,"message":""})"
// The keys inside meta_info run b, a, so writing them back sorted gives a different text, the one
// in USAGE_SORTED.
#define USAGE \
  R"({"id":"o","is_enabled":true,"meta_info":{"b":1,"a":[true,"x"]},"name":"e.zip","profile_id":"p","type":"Extensions"})"
// Differs from USAGE only in the order of the meta_info keys. The array [true,"x"] is the same in
// both, since sorting touches object keys and not array elements.
#define USAGE_SORTED \
  R"({"id":"o","is_enabled":true,"meta_info":{"a":[true,"x"],"b":1},"name":"e.zip","profile_id":"p","type":"Extensions"})"
// Carries no meta_info, so rows using it also show that an absent optional key is not written.
// Each piece keeps its trailing comma inside the literal; dropping one would make the joined text
// invalid JSON.
#define OBJECT                                                                                                   \
  R"({"created_at":"2024-05-01","created_by":"u","current_version":"3","id":"o","is_default":false,)"            \
  R"("is_in_trashbin":false,"object_name":"e.zip","object_size":5,"object_type_id":"t","storage_type":"cloud",)" \
  R"("update_at":"2024-05-02","update_by":"v"})"

// Each row reads a text into the named record and writes it again. With three fields the text
// should come back unchanged, a fourth field gives a different expected text, and rows that leave
// the fourth empty expect the read to fail with the message that follows.
TEST(ObjectStorageReplyRecords, Envelopes) {
  // Two rules about order and spelling are fixed here. Keys match by exact case, so "Status" does
  // not satisfy "status". Errors inside a nested value come up while it is being read, before the
  // outer record checks its own required keys: {"data":{}} lacks both types and status, yet types
  // is named. The unknown key "x" holds an array with an object in it, so skipping must pass over
  // the whole nested value and not stop at the first closing bracket.
  const Case cases[] = {
      {"status without data", Rewrite<StorageUrlResponse>, "{" STATUS "}"},
      {"data null is absent", Rewrite<StorageUrlResponse>, R"({"data":null,)" STATUS "}", "{" STATUS "}"},
      {"an item without status",
       Rewrite<StorageUrlResponse>,
       R"({"data":{"key":"k","url":"u"}})",
       {},
       "key 'status' is required"},
      {"status spelled with a capital",
       Rewrite<EncryptionDataResponse>,
       R"({"Status":{"error_code":"","http_code":200,"message":""}})",
       {},
       "key 'status' is required"},
      {"an error inside data beats the missing status",
       Rewrite<ObjectTypesResponse>,
       R"({"data":{}})",
       {},
       "key 'types' is required"},
      {"statistics without status", Rewrite<StatisticsResponse>, "{}", {}, "key 'status' is required"},
      {"default object", Rewrite<DefaultObjectResponse>, R"({"data":{"object_id":"o","object_name":"n"},)" STATUS "}"},
      {"default object lacking its name",
       Rewrite<DefaultObjectResponse>,
       R"({"data":{"object_id":"o"},)" STATUS "}",
       {},
       "key 'object_name' is required"},
      {"unknown keys skipped with their values", Rewrite<StorageObjectResponse>,
       R"({"x":{"y":[1,{"z":null}]},"data":)" OBJECT "," STATUS "}", R"({"data":)" OBJECT "," STATUS "}"},
  };
  structs::testing::RunCases(cases);
}

// Covers optional members next to required ones, and whole numbers that must arrive as plain JSON
// integers.
TEST(ObjectStorageReplyRecords, UrlItemAndEncryptionData) {
  // An optional boolean has three states: null reads as absent and is dropped, while false is a
  // value and is written. Output follows the record's own key order, so url, key, encrypted comes
  // back as encrypted, key, url. When several keys are missing, the first in that order is named:
  // with current_version and object_id given, both encrypted and object_type_id are missing, and
  // encrypted is reported. For current_version, 2.5 and "2" fail with different messages, one for
  // the number's form and one for its type.
  const Case cases[] = {
      {"neither key nor url", Rewrite<StorageUrlItem>, "{}", {}, "key 'key' is required"},
      {"key alone", Rewrite<StorageUrlItem>, R"({"key":"k"})", {}, "key 'url' is required"},
      {"encrypted null is absent", Rewrite<StorageUrlItem>, R"({"encrypted":null,"key":"k","url":"u"})",
       R"({"key":"k","url":"u"})"},
      {"encrypted false is kept, first", Rewrite<StorageUrlItem>, R"({"url":"u","key":"k","encrypted":false})",
       R"({"encrypted":false,"key":"k","url":"u"})"},
      {"encryption data", Rewrite<EncryptionData>,
       R"({"current_version":2,"encrypted":true,"encryption_data":"k:n","object_id":"o","object_type_id":"t"})"},
      {"encryption data without its text", Rewrite<EncryptionData>,
       R"({"current_version":2,"encrypted":false,"object_id":"o","object_type_id":"t"})"},
      {"a version with a fraction",
       Rewrite<EncryptionData>,
       R"({"current_version":2.5,"encrypted":true,"object_id":"o","object_type_id":"t"})",
       {},
       {},
       "invalid syntax"},
      {"a quoted version",
       Rewrite<EncryptionData>,
       R"({"current_version":"2","encrypted":true,"object_id":"o","object_type_id":"t"})",
       {},
       {},
       "expected number"},
      {"the first missing key",
       Rewrite<EncryptionData>,
       R"({"current_version":2,"object_id":"o"})",
       {},
       "key 'encrypted' is required"},
  };
  structs::testing::RunCases(cases);
}

// Shows that several spellings of one UUID are accepted but a single lower-case, hyphenated form
// is written.
TEST(ObjectStorageReplyRecords, ObjectTypes) {
  // Expected output for the upper-case, braced and URN rows, and input as well for the canonical
  // one.
  constexpr std::string_view kLower = R"({"id":"3f2b8d6c-1e4a-4c9b-8f7d-5a6e0b2c9d14","name":"Extensions"})";
  // Length is checked before layout. "abcd" fails with its length, 4, whereas the misplaced-hyphen
  // id has groups of 9, 3, 4, 4 and 12 digits, which with four hyphens is still 36 characters, so
  // it gets past the length check and fails on format. The URN prefix is matched without regard to
  // case. For the required list, [] counts as present; only a missing key is an error in these
  // rows.
  const Case cases[] = {
      {"canonical id", Rewrite<ObjectType>, kLower},
      {"upper case written lower", Rewrite<ObjectType>,
       R"({"id":"3F2B8D6C-1E4A-4C9B-8F7D-5A6E0B2C9D14","name":"Extensions"})", kLower},
      {"braced", Rewrite<ObjectType>, R"({"id":"{3f2b8d6c-1e4a-4c9b-8f7d-5a6e0b2c9d14}","name":"Extensions"})", kLower},
      {"urn form", Rewrite<ObjectType>, R"({"id":"URN:uuid:3f2b8d6c-1e4a-4c9b-8f7d-5a6e0b2c9d14","name":"Extensions"})",
       kLower},
      {"four characters", Rewrite<ObjectType>, R"({"id":"abcd","name":"Extensions"})", {}, "invalid UUID length: 4"},
      {"misplaced hyphens",
       Rewrite<ObjectType>,
       R"({"id":"3f2b8d6c1-e4a-4c9b-8f7d-5a6e0b2c9d14","name":"x"})",
       {},
       {},
       "invalid UUID format"},
      {"an id that is no string", Rewrite<ObjectType>, R"({"id":7,"name":"x"})", {}, {}, "parse error"},
      {"name required",
       Rewrite<ObjectType>,
       R"({"id":"3f2b8d6c-1e4a-4c9b-8f7d-5a6e0b2c9d14"})",
       {},
       "key 'name' is required"},
      {"an empty list is present", Rewrite<ObjectTypesResponse>, R"({"data":{"types":[]},)" STATUS "}"},
      {"a list without types",
       Rewrite<ObjectTypesResponse>,
       R"({"data":{},)" STATUS "}",
       {},
       "key 'types' is required"},
  };
  structs::testing::RunCases(cases);
}

// Unlike the other envelopes tested above, this one accepts a reply without status. The part after
// the table looks at the record in memory, which a text comparison alone cannot show.
TEST(ObjectStorageReplyRecords, ProfileObjectUsages) {
  // A null element and an empty object are treated differently: null leaves a default usage and
  // skips the required-key check, while {} is read as a record and fails on id. The default usage
  // is written with "meta_info":null, a text that would be refused on reading, because null counts
  // as missing for that required key. Otherwise meta_info may be of various JSON kinds, here an
  // object, a number and a text. The ids are not parsed as UUIDs.
  const Case cases[] = {
      {"no key is required", Rewrite<ProfileObjectUsagesResponse>, "{}"},
      {"status alone", Rewrite<ProfileObjectUsagesResponse>, "{" STATUS "}"},
      {"an empty list", Rewrite<ProfileObjectUsagesResponse>, R"({"data":[]})"},
      {"data null is absent", Rewrite<ProfileObjectUsagesResponse>, R"({"data":null,)" STATUS "}", "{" STATUS "}"},
      {"meta info written back with sorted keys", Rewrite<ProfileObjectUsagesResponse>,
       R"({"data":[)" USAGE "]," STATUS "}", R"({"data":[)" USAGE_SORTED "]," STATUS "}"},
      {"a null element is an empty usage", Rewrite<ProfileObjectUsagesResponse>, R"({"data":[null]})",
       R"({"data":[{"id":"","is_enabled":false,"meta_info":null,"name":"","profile_id":"","type":""}]})"},
      {"an empty element", Rewrite<ProfileObjectUsagesResponse>, R"({"data":[{}]})", {}, "key 'id' is required"},
      {"data not a list", Rewrite<ProfileObjectUsagesResponse>, R"({"data":{}})", {}, {}, "parse error"},
      {"a status lacking a key",
       Rewrite<ProfileObjectUsagesResponse>,
       R"({"status":{"error_code":""}})",
       {},
       "key 'http_code' is required"},
      {"meta info a number", Rewrite<ProfileObjectUsage>,
       R"({"id":"o","is_enabled":true,"meta_info":7,"name":"n","profile_id":"p","type":"t"})"},
      {"meta info null is missing",
       Rewrite<ProfileObjectUsage>,
       R"({"id":"o","is_enabled":true,"meta_info":null,"name":"n","profile_id":"p","type":"t"})",
       {},
       "key 'meta_info' is required"},
      {"ids are plain text", Rewrite<ProfileObjectUsage>,
       R"({"id":"not a uuid","is_enabled":false,"meta_info":"m","name":"n","profile_id":"","type":"t"})"},
  };
  structs::testing::RunCases(cases);

  ProfileObjectUsagesResponse r;
  // A true result means an error, so success is the false case. ASSERT stops the test here, since
  // the checks below mean nothing on a record that was not read.
  ASSERT_FALSE(json::UnmarshalJSON("{}", r));
  EXPECT_FALSE(r.Data);
  EXPECT_FALSE(r.Status);
  // Present without a list: written as null.
  r.Data.emplace();
  // The absent Status leaves no key behind. This form does not survive a round trip: on reading,
  // null data becomes absent, as the table above shows.
  EXPECT_EQ(structs::testing::Text(r), R"({"data":null})");

  ProfileObjectUsage u;
  // USAGE is a complete object by itself, so it can be read straight into the element type without
  // an envelope.
  ASSERT_FALSE(json::UnmarshalJSON(USAGE, u));
  // The value 1 is exact as a double, so plain equality is enough and no tolerance is needed.
  EXPECT_EQ(u.MetaInfo.Json().at("b").get<double>(), 1.0);
  EXPECT_TRUE(u.MetaInfo.Json().at("a").at(0).get<bool>());
}

// Covers lists of stored objects, the defaults of a null element, and which error comes first when
// an object has several faults.
TEST(ObjectStorageReplyRecords, StorageObjects) {
  // A wrong type is reported as soon as its value is read, before missing keys are looked for:
  // {"current_version":1} lacks nearly everything, yet the error is "expected string". Values are
  // not judged, so a size of -1 and the storage type "elsewhere" pass. An empty meta_info text is
  // present and therefore written, unlike an absent one. In the updated_at row the misspelled key
  // is skipped as unknown, which leaves update_at missing.
  const Case cases[] = {
      {"one object", Rewrite<StorageObjectsResponse>, R"({"data":{"objects":[)" OBJECT "]}," STATUS "}"},
      {"an empty list", Rewrite<StorageObjectsResponse>, R"({"data":{"objects":[]},)" STATUS "}"},
      {"objects null", Rewrite<StorageObjectArray>, R"({"objects":null})", {}, "key 'objects' is required"},
      {"a null object is an empty one", Rewrite<StorageObjectArray>, R"({"objects":[null]})",
       R"({"objects":[{"created_at":"","created_by":"","current_version":"","id":"","is_default":false,)"
       R"("is_in_trashbin":false,"object_name":"","object_size":0,"object_type_id":"","storage_type":"",)"
       R"("update_at":"","update_by":""}]})"},
      {"meta info empty text is written", Rewrite<StorageObject>,
       R"({"created_at":"a","created_by":"b","current_version":"1","id":"i","is_default":true,)"
       R"("is_in_trashbin":true,"meta_info":"","object_name":"n","object_size":-1,"object_type_id":"t",)"
       R"("storage_type":"elsewhere","update_at":"c","update_by":"d"})"},
      {"created_by before update_by",
       Rewrite<StorageObject>,
       R"({"created_at":"a","current_version":"1","id":"i","is_default":true,"is_in_trashbin":true,)"
       R"("object_name":"n","object_size":1,"object_type_id":"t","storage_type":"cloud","update_at":"c"})",
       {},
       "key 'created_by' is required"},
      {"updated_at is not update_at",
       Rewrite<StorageObject>,
       R"({"created_at":"a","created_by":"b","current_version":"1","id":"i","is_default":true,)"
       R"("is_in_trashbin":true,"object_name":"n","object_size":1,"object_type_id":"t","storage_type":"cloud",)"
       R"("updated_at":"c","update_by":"d"})",
       {},
       "key 'update_at' is required"},
      {"a numeric version", Rewrite<StorageObject>, R"({"current_version":1})", {}, {}, "expected string"},
      {"a quoted size", Rewrite<StorageObject>, R"({"object_size":"5"})", {}, {}, "expected number"},
  };
  structs::testing::RunCases(cases);
}

// Checks the number ranges of the statistics records, then the list of profiles that use an
// object.
TEST(ObjectStorageReplyRecords, StatisticsAndProfiles) {
// Opens an object and leaves it open after a comma, so each row must add object_types and the
// closing brace. The count is passed as a string literal and joined in as text, which allows
// values that would not fit the member. The size 5000000000 is above 4294967295, so every row
// using this also needs sizes wider than 32 bits.
#define GLOBAL(count) \
  R"({"global_count":)" count R"(,"global_count_limit":10,"global_size":5000000000,"global_size_limit":-1,)"
  // Counts are signed 32-bit: 2147483647 and -2147483648 pass, and one above the maximum fails.
  // The limit 4294967296 is 2 to the power 32, which would become 0 if it were merely cut to 32
  // bits, so the row proves that the range is really checked. Optional booleans sort ahead of
  // count, and a null type entry gets zeros but no booleans, because those stay absent.
  const Case cases[] = {
      {"largest count", Rewrite<Statistics>, GLOBAL("2147483647") R"("object_types":[]})"},
      {"smallest count", Rewrite<Statistics>, GLOBAL("-2147483648") R"("object_types":[]})"},
      {"a count past 32 bits",
       Rewrite<Statistics>,
       GLOBAL("2147483648") R"("object_types":[]})",
       {},
       {},
       "out of range"},
      {"types null", Rewrite<Statistics>, GLOBAL("1") R"("object_types":null})", {}, "key 'object_types' is required"},
      {"a null type entry is empty", Rewrite<Statistics>, GLOBAL("1") R"("object_types":[null]})",
       GLOBAL("1") R"("object_types":[{"count":0,"count_limit":0,"id":"","size":0,"size_limit":0}]})"},
      {"both booleans first", Rewrite<ObjectTypeStatistics>,
       R"({"count":1,"access_to_user":false,"count_limit":2,"id":"t","size":3,"size_limit":4,"access_to_builtin":true})",
       R"({"access_to_builtin":true,"access_to_user":false,"count":1,"count_limit":2,"id":"t","size":3,"size_limit":4})"},
      {"only access to user", Rewrite<ObjectTypeStatistics>,
       R"({"access_to_user":true,"count":1,"count_limit":2,"id":"t","size":3,"size_limit":4})"},
      {"a type count past 32 bits",
       Rewrite<ObjectTypeStatistics>,
       R"({"count_limit":4294967296})",
       {},
       {},
       "out of range"},
      {"the first missing type key",
       Rewrite<ObjectTypeStatistics>,
       R"({"count":1,"id":"t"})",
       {},
       "key 'count_limit' is required"},
      {"profiles: none required", Rewrite<ProfilesByObjectResponse>, "{}"},
      {"profiles: one null element", Rewrite<ProfilesByObjectResponse>, R"({"data":[null],)" STATUS "}",
       R"({"data":[{"id":"","object_id":""}],)" STATUS "}"},
      {"profiles: an element without its object",
       Rewrite<ProfilesByObjectResponse>,
       R"({"data":[{"id":"p"}]})",
       {},
       "key 'object_id' is required"},
  };
#undef GLOBAL
  // GLOBAL was already expanded in the rows above, so removing the macro first does not affect the
  // run; it only keeps the name from leaking further.
  structs::testing::RunCases(cases);
}

}  // namespace
}  // namespace tessaro::gen::responses_object_storage

// Reading the profile data service's reply records.
#include "openapi/gen/responses_BPDS/profile_data.h"
#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::responses_BPDS {
namespace {

using structs::testing::Case;
using structs::testing::Rewrite;

// Holds the member without its outer braces, so adjacent literals can join it to other members;
// each row adds the braces and the comma after data. Its keys stand in the order the record writes
// them, which lets a row come back unchanged.
#define OK_STATUS R"("status":{"error_code":"","http_code":200,"message":""})"

// Pins which gaps a reply may have. An envelope without data reads, but data that is present must
// be complete, and a missing status or a status without message fails the whole reply even beside
// good data.
TEST(ResponseRecords, CapturedTexts) {
  const Case cases[] = {
      {"urls", Rewrite<StorageUrlResponse>,
       R"({"data":{"urls":[{"key":"Cookies","url":"https://s/x?a=1\u0026b=2"}]},)" OK_STATUS "}"},
      {"no urls is a valid answer", Rewrite<StorageUrlResponse>, R"({"data":{"urls":[]},)" OK_STATUS "}"},
      {"status alone: no data", Rewrite<StorageUrlResponse>, "{" OK_STATUS "}"},
      {"null data is no data", Rewrite<StorageUrlResponse>, R"({"data":null,)" OK_STATUS "}", "{" OK_STATUS "}"},
      {"null urls are missing",
       Rewrite<StorageUrlResponse>,
       R"({"data":{"urls":null},)" OK_STATUS "}",
       {},
       "key 'urls' is required"},
      {"no status", Rewrite<StorageUrlResponse>, R"({"data":{"urls":[]}})", {}, "key 'status' is required"},
      {"a status without message beside complete data",
       Rewrite<StorageUrlResponse>,
       R"({"data":{"urls":[{"key":"k","url":"u"}]},"status":{"error_code":"","http_code":200}})",
       {},
       "key 'message' is required"},
      {"unknown keys are skipped at every level", Rewrite<StorageUrlResponse>,
       R"({"x":{"a":[1]},"data":{"more":true,"urls":[{"key":"k","url":"u","size":3}]},)"
       R"("status":{"error_code":"","http_code":200,"message":"","trace":"t"}})",
       R"({"data":{"urls":[{"key":"k","url":"u"}]},)" OK_STATUS "}"},
      {"an item without url", Rewrite<StorageUrlItem>, R"({"key":"k"})", {}, "key 'url' is required"},
      {"lock taken", Rewrite<LockResponse>, "{" OK_STATUS "}"},
      {"lock refused", Rewrite<LockResponse>,
       R"({"status":{"error_code":"PROFILE_LOCKED","http_code":409,"message":"locked"}})"},
      {"a status's keys in order", Rewrite<LockResponse>, R"({"status":{}})", {}, "key 'error_code' is required"},
      {"a status without http_code",
       Rewrite<LockResponse>,
       R"({"status":{"error_code":"","message":""}})",
       {},
       "key 'http_code' is required"},
      {"hashes", Rewrite<HashResponse>,
       R"({"data":{"hashes":[{"hash":"h","key":"Cookies"}],"version":3},)" OK_STATUS "}"},
      {"no hashes is a valid answer", Rewrite<HashResponse>, R"({"data":{"hashes":[],"version":0},)" OK_STATUS "}"},
      {"null hashes are missing",
       Rewrite<HashResponse>,
       R"({"data":{"hashes":null,"version":1},)" OK_STATUS "}",
       {},
       "key 'hashes' is required"},
      {"hashes without version",
       Rewrite<HashResponse>,
       R"({"data":{"hashes":[]},)" OK_STATUS "}",
       {},
       "key 'version' is required"},
      {"a hash item with neither key", Rewrite<HashItem>, "{}", {}, "key 'hash' is required"},
      {"a hash item without key", Rewrite<HashItem>, R"({"hash":"h"})", {}, "key 'key' is required"},
      {"next version", Rewrite<GetProfileVersionResponse>, R"({"data":{"version":9007199254740993},)" OK_STATUS "}"},
      {"next version missing",
       Rewrite<GetProfileVersionResponse>,
       R"({"data":{},)" OK_STATUS "}",
       {},
       "key 'version' is required"},
      {"a fractional version fails", Rewrite<GetProfileVersionData>, R"({"version":2.5})", {}, {}, "parse error"},
  };
  // The array takes its length from the rows above, so a new row runs without a count to update.
  structs::testing::RunCases(cases);
}

}  // namespace
}  // namespace tessaro::gen::responses_BPDS

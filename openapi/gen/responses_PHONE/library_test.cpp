// The file library, use-case, auto-stop and workspace reply records: data
// required or optional, nested keys first, lists of records and texts.
#include "openapi/gen/responses_PHONE/library.h"

#include <gtest/gtest.h>

#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::responses_PHONE {
namespace {

using structs::testing::Case;
using structs::testing::Rewrite;
using structs::testing::Text;

// Lacks the outer braces, so that it can follow a "data" member or stand alone as "{" STATUS "}".
// Its key order is the written one, which matters wherever a case expects its input back.
#define STATUS R"("status":{"error_code":"","http_code":200,"message":""})"

// Follows the file replies from the envelope down to single records, to show which level reports
// an error and what is left of unknown or null keys.
TEST(PhoneLibraryReplies, Files) {
  // With {"data":{}} the same envelope gives two results: the file list goes on to complain about
  // "status", since nothing inside its data is required, while the upload stops earlier on
  // material_id. The codes -7 and 9000000000 return unchanged; the second does not fit in 32 bits,
  // so a narrower member would break the case.
  const Case cases[] = {
      {"list data {}", Rewrite<ListFilesResponse>, R"({"data":{},)" STATUS "}"},
      {"list data null", Rewrite<ListFilesResponse>, R"({"data":null,)" STATUS "}", {}, "key 'data' is required"},
      {"list: status only", Rewrite<ListFilesResponse>, "{" STATUS "}", {}, "key 'data' is required"},
      {"list: data before status", Rewrite<ListFilesResponse>, "{}", {}, "key 'data' is required"},
      {"list: no status", Rewrite<ListFilesResponse>, R"({"data":{}})", {}, "key 'status' is required"},
      {"a file with every key, codes unchanged", Rewrite<ListFilesResponse>,
       R"({"data":{"list":[{"created_time":1714557600,"file_name":"a.png","file_size":3,"file_type":-7,)"
       R"("file_url":"http://127.0.0.1/a","height":2,"id":"f","source":9000000000,"tags":["t"],"user_name":"u",)"
       R"("width":1}],"page":1,"page_size":20,"total":1},)" STATUS "}"},
      {"a file of no keys", Rewrite<FileInfo>, R"({"unknown":{"x":[1]}})", "{}"},
      {"tags null against []", Rewrite<FileInfo>, R"({"tags":null})", "{}"},
      {"tags []", Rewrite<FileInfo>, R"({"tags":[]})"},
      {"file_type a text", Rewrite<FileInfo>, R"({"file_type":"image"})", {}, {}, "expected number"},
      {"upload data {}: the nested key first",
       Rewrite<FileUploadResponse>,
       R"({"data":{}})",
       {},
       "key 'material_id' is required"},
      {"upload", Rewrite<FileUploadResponse>, R"({"data":{"material_id":"m"},)" STATUS "}"},
      {"storage", Rewrite<FilesStorageResponse>,
       R"({"data":{"remaining_usage":1,"storage_limit":2,"storage_usage":1},)" STATUS "}"},
      {"storage: the first of two missing",
       Rewrite<StorageUsage>,
       R"({"remaining_usage":1})",
       {},
       "key 'storage_limit' is required"},
      {"storage: none", Rewrite<StorageUsage>, "{}", {}, "key 'remaining_usage' is required"},
      {"bare null", Rewrite<FilesStorageResponse>, "null",
       R"({"data":{"remaining_usage":0,"storage_limit":0,"storage_usage":0},"status":{"error_code":"","http_code":0,"message":""}})"},
  };
  // These cases begin with text. The checks after this call begin with records built in code, so
  // they cover writing without any decoding before it.
  structs::testing::RunCases(cases);
  // A required nested record is written with zero values when never set.
  EXPECT_EQ(Text(ListFilesResponse{}), R"({"data":{},"status":{"error_code":"","http_code":0,"message":""}})");
  // The initialisers must follow the order of declaration, as C++ requires. The three values
  // differ, so swapped members would show: the limit 3 has to appear under storage_limit and the
  // usage 2 under storage_usage.
  StorageUsage s{.RemainingUsage = 1, .StorageLimit = 3, .StorageUsage = 2};
  EXPECT_EQ(Text(s), R"({"remaining_usage":1,"storage_limit":3,"storage_usage":2})");
}

// Sets replies whose data may be {} against the auto-stop reply, whose data may not, because both
// of its keys are required.
TEST(PhoneLibraryReplies, UseCasesAndAutoStop) {
  // The auto-stop errors move along the table: {} is stopped at enabled, and {"enabled":true} gets
  // past it and is stopped at max_work_time_minutes. A bare null is not checked this way and
  // yields false and 0. The time comes back as the very text that was sent, so both its reading
  // and its writing are covered.
  const Case cases[] = {
      {"use cases data {}", Rewrite<ListUseCasesResponse>, R"({"data":{},)" STATUS "}"},
      {"use cases: status only", Rewrite<ListUseCasesResponse>, "{" STATUS "}", {}, "key 'data' is required"},
      {"an item of unknown keys", Rewrite<ListUseCasesResponse>, R"({"data":{"items":[{"x":1}]},)" STATUS "}",
       R"({"data":{"items":[{}]},)" STATUS "}"},
      {"items", Rewrite<UseCaseListData>, R"({"items":[{"id":"u","name":"N"}],"page":1,"page_size":2,"total":3})"},
      {"sync: status only", Rewrite<SyncUseCasesResponse>, "{" STATUS "}", {}, "key 'data' is required"},
      {"synced_at round trip", Rewrite<SyncUseCasesData>,
       R"({"processed_page":1,"synced_at":"2024-05-01T10:00:00Z","synced_count":2,"total_source":3})"},
      {"synced_at null is absent", Rewrite<SyncUseCasesData>, R"({"synced_at":null})", "{}"},
      {"synced_at a number",
       Rewrite<SyncUseCasesData>,
       R"({"synced_at":1714557600})",
       {},
       "Time.UnmarshalJSON: input is not a JSON string"},
      {"auto-stop: status only", Rewrite<GetAutoStopConfigResponse>, "{" STATUS "}", {}, "key 'data' is required"},
      {"auto-stop data {}",
       Rewrite<GetAutoStopConfigResponse>,
       R"({"data":{},)" STATUS "}",
       {},
       "key 'enabled' is required"},
      {"auto-stop without minutes",
       Rewrite<GetAutoStopConfigResponse>,
       R"({"data":{"enabled":true},)" STATUS "}",
       {},
       "key 'max_work_time_minutes' is required"},
      {"auto-stop", Rewrite<GetAutoStopConfigResponse>,
       R"({"data":{"enabled":true,"max_work_time_minutes":30},)" STATUS "}"},
      {"bare null, data required", Rewrite<GetAutoStopConfigResponse>, "null",
       R"({"data":{"enabled":false,"max_work_time_minutes":0},"status":{"error_code":"","http_code":0,"message":""}})"},
  };
  // Both directions are checked here: an entry without an error has to decode and then be written
  // as the expected text.
  structs::testing::RunCases(cases);
}

// These replies make "data" optional, so absent, null, empty and incomplete data each have their
// own outcome. Null is dropped on writing, and the reply comes back with "status" alone.
TEST(PhoneLibraryReplies, Workspaces) {
  // What a null list element does depends on the element type. In workspace_ids it is an error,
  // "expected string", whereas in the transfer list it becomes a profile with empty id and name,
  // and the element after it keeps its position. An object in that list is still checked in full,
  // so {"id":"p"} fails on name.
  const Case cases[] = {
      {"deletion: status only", Rewrite<DeleteMobileProfilesByWorkspacesResponse>, "{" STATUS "}"},
      {"deletion: count 0 only", Rewrite<DeleteMobileProfilesByWorkspacesResponse>,
       R"({"data":{"deleted_count":0},)" STATUS "}"},
      {"deletion: data {} lacks the count",
       Rewrite<DeleteMobileProfilesByWorkspacesResponse>,
       R"({"data":{},)" STATUS "}",
       {},
       "key 'deleted_count' is required"},
      {"deletion: no status",
       Rewrite<DeleteMobileProfilesByWorkspacesResponse>,
       R"({"data":{"deleted_count":1}})",
       {},
       "key 'status' is required"},
      {"inactive: status only", Rewrite<GetInactiveMobileWorkspacesResponse>, "{" STATUS "}"},
      {"inactive: data null", Rewrite<GetInactiveMobileWorkspacesResponse>, R"({"data":null,)" STATUS "}",
       "{" STATUS "}"},
      {"inactive: data {}",
       Rewrite<GetInactiveMobileWorkspacesResponse>,
       R"({"data":{},)" STATUS "}",
       {},
       "key 'workspace_ids' is required"},
      {"inactive: ids null",
       Rewrite<GetInactiveMobileWorkspacesResponse>,
       R"({"data":{"workspace_ids":null},)" STATUS "}",
       {},
       "key 'workspace_ids' is required"},
      {"inactive: ids []", Rewrite<GetInactiveMobileWorkspacesResponse>, R"({"data":{"workspace_ids":[]},)" STATUS "}"},
      {"inactive: a null id",
       Rewrite<GetInactiveMobileWorkspacesResponse>,
       R"({"data":{"workspace_ids":[null]},)" STATUS "}",
       {},
       {},
       "expected string"},
      {"transfer: data null", Rewrite<TransferMobileProfilesResp>, R"({"data":null,)" STATUS "}", "{" STATUS "}"},
      {"transfer: data []", Rewrite<TransferMobileProfilesResp>, R"({"data":[],)" STATUS "}"},
      {"transfer: a null element is empty", Rewrite<TransferMobileProfilesResp>,
       R"({"data":[null,{"id":"p","name":"P"}],)" STATUS "}",
       R"({"data":[{"id":"","name":""},{"id":"p","name":"P"}],)" STATUS "}"},
      {"transfer: no name",
       Rewrite<TransferMobileProfilesResp>,
       R"({"data":[{"id":"p"}],)" STATUS "}",
       {},
       "key 'name' is required"},
      {"transferred: neither key", Rewrite<TransferredProfile>, "{}", {}, "key 'id' is required"},
  };
  // A case that expects a missing-key message depends on the table order in library.cpp: {} for
  // TransferredProfile lacks both keys and must name id, so reordering those entries changes the
  // result.
  structs::testing::RunCases(cases);
}

}  // namespace
}  // namespace tessaro::gen::responses_PHONE

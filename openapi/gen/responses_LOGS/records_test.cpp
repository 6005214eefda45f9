// Reading the logs service's reply records.
#include "openapi/gen/responses_LOGS/logs.h"
#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::responses_LOGS {
namespace {

using structs::testing::Case;
using structs::testing::Rewrite;

// The same text serves both reply kinds, so their rows differ in how they treat data, not in the
// status.
#define OK_STATUS R"("status":{"error_code":"","http_code":200,"message":""})"
// Leaves out operation_entity to show that an absent entity stays absent. The half second and the
// +02:00 offset must survive the rewrite: the time may not come back as 08:00:00.5Z.
#define EVENT                                                                                  \
  R"({"action":"start","date":"2024-05-01T10:00:00.5+02:00","event_type":"profile","id":"1",)" \
  R"("ip_address":"127.0.0.1","operator":"u","workspace_id":"w"})"

// Sets the two reply kinds side by side: null data is dropped from an upload URL reply but fails
// an event log reply, because that record requires the key.
TEST(ResponseRecords, CapturedTexts) {
  // Rows with an error text leave the expected output as {}. The entity row sets the one optional
  // event key and also carries an empty ip_address and the event type "e", which both come back
  // unchanged. The last row shows that a single absent key, workspace_id, is enough to fail an
  // event.
  const Case cases[] = {
      {"upload urls", Rewrite<StorageUrlResponse>, R"({"data":{"urls":[{"key":"k.zip","url":"u"}]},)" OK_STATUS "}"},
      {"no urls is a valid answer", Rewrite<StorageUrlResponse>, R"({"data":{"urls":[]},)" OK_STATUS "}"},
      {"null data is no data", Rewrite<StorageUrlResponse>, R"({"data":null,)" OK_STATUS "}", "{" OK_STATUS "}"},
      {"urls missing", Rewrite<StorageUrlResponse>, R"({"data":{},)" OK_STATUS "}", {}, "key 'urls' is required"},
      {"no status", Rewrite<StorageUrlResponse>, R"({"data":{"urls":[]}})", {}, "key 'status' is required"},
      {"an item without url", Rewrite<StorageUrlItem>, R"({"key":"k"})", {}, "key 'url' is required"},
      {"events", Rewrite<GetWorkspaceLogResponse>, R"({"data":{"events":[)" EVENT "]}," OK_STATUS "}"},
      {"an event on an entity", Rewrite<WorkspaceLogItem>,
       R"({"action":"a","date":"2024-05-01T10:00:00Z","event_type":"e","id":"1","ip_address":"",)"
       R"("operation_entity":"profile p","operator":"u","workspace_id":"w"})"},
      {"no events is a valid answer", Rewrite<GetWorkspaceLogResponse>, R"({"data":{"events":[]},)" OK_STATUS "}"},
      {"data is required", Rewrite<GetWorkspaceLogResponse>, "{" OK_STATUS "}", {}, "key 'data' is required"},
      {"null data is missing",
       Rewrite<GetWorkspaceLogResponse>,
       R"({"data":null,)" OK_STATUS "}",
       {},
       "key 'data' is required"},
      {"a status without message beside complete data",
       Rewrite<GetWorkspaceLogResponse>,
       R"({"data":{"events":[]},"status":{"error_code":"","http_code":200}})",
       {},
       "key 'message' is required"},
      {"an event without its workspace",
       Rewrite<WorkspaceLogItem>,
       R"({"action":"a","date":"2024-05-01T10:00:00Z","event_type":"e","id":"1","ip_address":"","operator":"u"})",
       {},
       "key 'workspace_id' is required"},
  };
  structs::testing::RunCases(cases);
}

}  // namespace
}  // namespace tessaro::gen::responses_LOGS

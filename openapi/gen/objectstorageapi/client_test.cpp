// Every object storage operation against the fake cloud: what goes on the
// wire, byte for byte, and which reply field each answer fills.
#include "openapi/gen/objectstorageapi/client.h"

#include <gtest/gtest.h>

#include "openapi/gen/structs/client_cases_test_support.h"
#include "testing/fake_cloud/object_storage.h"
#include "utils/encryption.h"

namespace tessaro::gen::objectstorageapi {
namespace {

using structs::testing::AuthEditor;
using structs::testing::Fields;
using structs::testing::Out;
using testing::EnvelopeJson;
using testing::Json;

namespace req = requests_object_storage;

// Sent in upper case, so the lower-case path shows the canonical form.
json::Uuid ObjectId() { return *json::Uuid::Parse("7A3E9C1D-52B4-4F08-9E6A-0C8D2B1F4E57"); }
// The fixture's base path, "/resources/" and the text of ObjectId() in lower case. The three are
// written out by hand, so a new id or base path must be changed here too, and in the rows that
// spell the path in full.
constexpr std::string_view kObject = "/gw/api/v1/resources/7a3e9c1d-52b4-4f08-9e6a-0c8d2b1f4e57";

// Dereferences the parse result unchecked, so the text has to be valid RFC 3339. The offset in the
// text matters: it is expected back on the wire as written, not converted to UTC.
Time At(std::string_view text) { return *ParseRFC3339(text); }

// The smallest upload the tests send. Encrypted, EncryptionData and MetaInfo stay unset and their
// keys are missing from the JSON, while ObjectPath, also untouched, still goes out as empty text.
// The full upload below starts from this record, so a change here shows in both expected bodies.
req::FileData PlainUpload() {
  req::FileData f;
  f.KeyData = {.Hash = "h", .Key = "a.zip"};
  f.ObjectTypeId = "t";
  f.Size = 5;
  f.StorageType = "cloud";
  return f;
}

// The fields after Host of a bodiless POST.
std::string EmptyPostFields() { return std::string(structs::testing::kEditorFields) + "Content-Length: 0\r\n"; }

// Ties the shared client fixture to this service. The tests work on three things it provides: the
// fake cloud, the routes whose replies they replace, and the client under test.
class ObjectStorageClientTest : public structs::testing::ClientTest<ClientWithResponses, testing::ObjectStorageRoutes> {
 protected:
  // Runs before each test, so a reply set on a route in one test is not carried into the next. The
  // base path has a "/gw" ahead of "/api/v1", which lets the wire rows show that a prefix in the
  // server URL survives when the operation's path is added.
  void SetUp() override { Start(testing::InstallObjectStorageRoutes, NewClientWithResponses, "/gw/api/v1"); }
};

using Case = structs::testing::WireCase<ClientWithResponses>;

// The listing, usage and default-object queries.
std::vector<Case> QueryCases() {
  // Designated initializers must follow the order of declaration, whereas the query is sorted by
  // name: CreateStartDate is set before CreateEndDate, yet create_end_date goes out first. Limit 0
  // and Trashbin false are there to show that zero and false are still sent. The times cover three
  // forms: an offset that is kept, a fraction .120 that shrinks to .12, and a single nanosecond
  // with a negative half-hour offset.
  GetListParams all{.Limit = 0,
                    .Offset = -1,
                    .ObjectName = "é/=",
                    .ObjectTypeId = "t",
                    .StorageType = "local",
                    .Creator = "a b&c",
                    .Trashbin = false,
                    .CreateStartDate = At("2024-05-01T10:00:00.12+02:00"),
                    .CreateEndDate = At("2024-05-01T10:00:00Z"),
                    .UpdateStartDate = At("2024-05-01T10:00:00.120Z"),
                    .UpdateEndDate = At("2024-05-01T10:00:00.000000001-05:30")};
  // A row holds a name, the call, then the expected method, request target and body; a sixth value
  // gives the expected header fields where a row needs its own. The first call captures the
  // parameters by copy, since it runs after this function has returned and a reference would
  // dangle.
  return {
      {"list with every parameter: names in byte order",
       [all](const auto& c, const Ctx& ctx) { return Out(c.GetListWithResponse(ctx, all, {AuthEditor()})); }, "GET",
       "/gw/api/v1/resources/metas?create_end_date=2024-05-01T10%3A00%3A00Z"
       "&create_start_date=2024-05-01T10%3A00%3A00.12%2B02%3A00&creator=a+b%26c&limit=0&object_name=%C3%A9%2F%3D"
       "&object_type_id=t&offset=-1&storage_type=local&trashbin=false"
       "&update_end_date=2024-05-01T10%3A00%3A00.000000001-05%3A30"
       "&update_start_date=2024-05-01T10%3A00%3A00.12Z",
       ""},
      {"list, the two required only",
       [](const auto& c, const Ctx& ctx) {
         // Nine optional members stay unset here, and none of their names may show up in the
         // query.
         return Out(c.GetListWithResponse(ctx, {.Limit = 10, .Offset = 20}, {AuthEditor()}));
       },
       "GET", "/gw/api/v1/resources/metas?limit=10&offset=20", ""},
      {"built-in list with every parameter",
       [](const auto& c, const Ctx& ctx) {
         // ObjectTypeId is set to empty text, which differs from unset: the name goes out as
         // "object_type_id=" with nothing after it. Offset 0 is sent as well, being a required
         // member.
         return Out(c.GetBuiltinListWithResponse(
             ctx, {.Limit = 5, .Offset = 0, .ObjectTypeId = "", .ObjectName = "n", .Date = "2024-05-01"},
             {AuthEditor()}));
       },
       "GET", "/gw/api/v1/resources/builtin/metas?date=2024-05-01&limit=5&object_name=n&object_type_id=&offset=0", ""},
      {"default object of a type: its UUID lower case",
       [](const auto& c, const Ctx& ctx) {
         // The id is parsed from upper-case text, so the lower-case query value shows that a UUID
         // parameter is written from its parsed form and not from the caller's spelling.
         return Out(c.GetDefaultObjectWithResponse(ctx, {.ObjectTypeId = ObjectId()}, {AuthEditor()}));
       },
       "GET", "/gw/api/v1/resources/default?object_type_id=7a3e9c1d-52b4-4f08-9e6a-0c8d2b1f4e57", ""},
      {"usages, the gateway's query",
       [](const auto& c, const Ctx& ctx) {
         // ProfileId is a list even for a single profile. The name object_type sorts ahead of
         // profile_id, although the record declares them the other way round.
         return Out(c.GetProfileObjectUsagesWithResponse(ctx, {.ProfileId = {"p"}, .ObjectType = "Extensions"},
                                                         {AuthEditor()}));
       },
       "GET", "/gw/api/v1/resources/profile_object_usages?object_type=Extensions&profile_id=p", ""},
      {"usages of two profiles, in list order",
       [](const auto& c, const Ctx& ctx) {
         // Sorting applies to names, not to values: "b" stays ahead of "a" because the elements of
         // one list keep the caller's order.
         return Out(c.GetProfileObjectUsagesWithResponse(ctx, {.ProfileId = {"b", "a"}}, {AuthEditor()}));
       },
       "GET", "/gw/api/v1/resources/profile_object_usages?profile_id=b&profile_id=a", ""},
      {"usages of no profile: the name once",
       [](const auto& c, const Ctx& ctx) { return Out(c.GetProfileObjectUsagesWithResponse(ctx, {}, {AuthEditor()})); },
       "GET", "/gw/api/v1/resources/profile_object_usages?profile_id=", ""},
      {"mobile usages",
       [](const auto& c, const Ctx& ctx) {
         // Both rules at once: object_type moves ahead of the profile_id pairs, and those follow
         // in list order. The parameter record is the same type as for the desktop usages, so the
         // path alone tells the two requests apart.
         return Out(c.GetMobileProfileObjectUsagesWithResponse(
             ctx, {.ProfileId = {"a", "b"}, .ObjectType = "Extensions"}, {AuthEditor()}));
       },
       "GET", "/gw/api/v1/resources/mobile_profile_object_usages?object_type=Extensions&profile_id=a&profile_id=b", ""},
      {"profiles by object, an empty list",
       [](const auto& c, const Ctx& ctx) {
         // Empty() makes a list that is set but has no elements. In a query it looks like the
         // unset list of the row for no profile, a bare name with "="; in a JSON body the two
         // differ, as the enable and disable rows show.
         return Out(
             c.GetProfilesByObjectWithResponse(ctx, {.ObjectId = json::List<std::string>::Empty()}, {AuthEditor()}));
       },
       "GET", "/gw/api/v1/resources/object_profile_usages?object_id=", ""},
      {"mobile profiles by object",
       [](const auto& c, const Ctx& ctx) {
         // Elements are escaped one by one: "o 1" becomes "o+1" and "o&2" becomes "o%262". Without
         // the escape the ampersand would end the value and start another parameter.
         return Out(c.GetMobileProfilesByObjectWithResponse(ctx, {.ObjectId = {"o 1", "o&2"}}, {AuthEditor()}));
       },
       "GET", "/gw/api/v1/resources/object_mobile_profile_usages?object_id=o+1&object_id=o%262", ""},
  };
}

// The operations on one object, in the order of their paths.
std::vector<Case> ObjectCases() {
  // Copied into a string because a string_view cannot be joined with a literal by "+", which the
  // expected paths below rely on.
  const std::string o(kObject);
  return {
      {"built-in download URL",
       [](const auto& c, const Ctx& ctx) {
         // In this path the id follows "builtin/" instead of "resources/", so the target is
         // spelled out and cannot be built from the prefix above.
         return Out(c.GetBuiltinObjectDownloadURLWithResponse(ctx, ObjectId(), {AuthEditor()}));
       },
       "GET", "/gw/api/v1/resources/builtin/7a3e9c1d-52b4-4f08-9e6a-0c8d2b1f4e57/download_url", ""},
      {"confirm cloud to local",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.ConfirmCloudToLocalWithResponse(ctx, ObjectId(), {.ObjectPath = "/o/a.zip"}, {AuthEditor()}));
       },
       "POST", o + "/confirm_cloud_to_local", R"({"object_path":"/o/a.zip"})"},
      {"confirm local to cloud: a POST without body or Content-Type",
       [](const auto& c, const Ctx& ctx) {
         // The descriptor names NoBody as its record, so the typed call has no body argument. The
         // row lists its own header fields: "Content-Length: 0" must be present and Content-Type
         // must not.
         return Out(c.ConfirmLocalToCloudWithResponse(ctx, ObjectId(), {AuthEditor()}));
       },
       "POST", o + "/confirm_local_to_cloud", "", EmptyPostFields()},
      {"confirm upload: a GET",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.ConfirmUploadCompletedByObjectIDWithResponse(ctx, ObjectId(), {AuthEditor()}));
       },
       "GET", o + "/confirm_upload_completed", ""},
      {"default mark: a PATCH",
       [](const auto& c, const Ctx& ctx) {
         // The descriptor declares its own kMethod, which hides the POST inherited from PostByID.
         // This row would turn into a POST if that declaration were dropped.
         return Out(c.SetDefaultObjectWithResponse(ctx, ObjectId(), {.IsDefault = true}, {AuthEditor()}));
       },
       "PATCH", o + "/default", R"({"is_default":true})"},
      {"delete to the trash: a GET without query",
       [](const auto& c, const Ctx& ctx) {
         // Empty braces leave Permanently unset, and with no parameter to send the target must end
         // without a "?".
         return Out(c.DeleteObjectByIDWithResponse(ctx, ObjectId(), {}, {AuthEditor()}));
       },
       "GET", o + "/delete", ""},
      {"delete for good",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.DeleteObjectByIDWithResponse(ctx, ObjectId(), {.Permanently = true}, {AuthEditor()}));
       },
       "GET", o + "/delete?permanently=true", ""},
      {"delete, permanently false still sent",
       [](const auto& c, const Ctx& ctx) {
         // An optional bool has three states on the wire: absent, true and false. Treating false
         // like unset would make this target equal to that of the trash row.
         return Out(c.DeleteObjectByIDWithResponse(ctx, ObjectId(), {.Permanently = false}, {AuthEditor()}));
       },
       "GET", o + "/delete?permanently=false", ""},
      {"disable for mobile profiles",
       [](const auto& c, const Ctx& ctx) {
         // The mobile and the plain variant share one request record, so a mix-up between them
         // would show in the path and nowhere else.
         return Out(
             c.DisableObjectForMobileProfilesWithResponse(ctx, ObjectId(), {.ProfileIds = {"m"}}, {AuthEditor()}));
       },
       "POST", o + "/disable_for_mobile_profiles", R"({"profile_ids":["m"]})"},
      {"disable for profiles, none",
       [](const auto& c, const Ctx& ctx) {
         // A list that is set but empty is written as [], unlike the unset list of the mobile
         // enable row, which is written as null.
         return Out(c.DisableObjectForProfilesWithResponse(
             ctx, ObjectId(), {.ProfileIds = json::List<std::string>::Empty()}, {AuthEditor()}));
       },
       "POST", o + "/disable_for_profiles", R"({"profile_ids":[]})"},
      {"download URL",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.GetDownloadURLByObjectIDWithResponse(ctx, ObjectId(), {AuthEditor()}));
       },
       "GET", o + "/download_url", ""},
      {"enable for mobile profiles, never set: null",
       [](const auto& c, const Ctx& ctx) {
         // The braces build a record whose list was never set. The key is still written, with null
         // as its value, so the service can tell this request from one carrying an empty list.
         return Out(c.EnableObjectForMobileProfilesWithResponse(ctx, ObjectId(), {}, {AuthEditor()}));
       },
       "POST", o + "/enable_for_mobile_profiles", R"({"profile_ids":null})"},
      {"enable for profiles",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.EnableObjectForProfilesWithResponse(ctx, ObjectId(), {.ProfileIds = {"a", "b"}}, {AuthEditor()}));
       },
       "POST", o + "/enable_for_profiles", R"({"profile_ids":["a","b"]})"},
      {"encryption data of a workspace object",
       [](const auto& c, const Ctx& ctx) {
         // Builtin is optional as well. It is sent here because it was set, even though its value
         // is false.
         return Out(c.GetEncryptionDataWithResponse(ctx, ObjectId(), {.Builtin = false}, {AuthEditor()}));
       },
       "GET", o + "/encryption_data?builtin=false", ""},
      {"encryption data of a built-in object",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.GetEncryptionDataWithResponse(ctx, ObjectId(), {.Builtin = true}, {AuthEditor()}));
       },
       "GET", o + "/encryption_data?builtin=true", ""},
      {"meta",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.GetObjectMetaByIDWithResponse(ctx, ObjectId(), {AuthEditor()}));
       },
       "GET", o + "/meta", ""},
      {"prepare cloud to local: a GET",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.PrepareCloudToLocalWithResponse(ctx, ObjectId(), {AuthEditor()}));
       },
       "GET", o + "/prepare_cloud_to_local", ""},
      {"prepare local to cloud",
       [](const auto& c, const Ctx& ctx) {
         // KeyData is a nested record and goes out as an object of its own. The reply type also
         // differs from the other POSTs on one object: it is a storage URL record in place of the
         // generic envelope.
         return Out(c.PrepareLocalToCloudWithResponse(
             ctx, ObjectId(), {.KeyData = {.Hash = "h", .Key = "a.zip"}, .Size = 5}, {AuthEditor()}));
       },
       "POST", o + "/prepare_local_to_cloud", R"({"key_data":{"hash":"h","key":"a.zip"},"size":5})"},
      {"restore: a GET",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.RestoreObjectByIDWithResponse(ctx, ObjectId(), {AuthEditor()}));
       },
       "GET", o + "/restore", ""},
  };
}

// The operations without an object: types, upload, statistics, bulk
// deletion, grace period.
std::vector<Case> ServiceCases() {
  // Starts as a copy of the plain upload and then sets the remaining members; StorageType is
  // overwritten from "cloud" to "local".
  req::FileData full = PlainUpload();
  // Set to false on purpose: the expected body contains "encrypted":false, whereas the plain
  // upload, which leaves the member unset, has no such key.
  full.Encrypted = false;
  full.EncryptionData = "k:n";
  // This member is text that happens to hold JSON. It is sent as a JSON string with its quotes
  // escaped, not as a nested object.
  full.MetaInfo = R"({"id":"x"})";
  full.ObjectPath = "/home/u/a.zip";
  full.StorageType = "local";
  req::GracePeriod grace;
  grace.EndsAt = At("2024-06-01T00:00:00+02:00");
  grace.OwnerEmail = "o@example.com";
  grace.SizeAllowedBySubscription = 100;
  grace.StartsAt = At("2024-05-01T00:00:00Z");
  // The keys stand in name order, and each time keeps the offset it was parsed with: ends_at still
  // says +02:00 and starts_at says Z. Any change to the values above must be repeated in this
  // text.
  const std::string graceBody =
      R"({"ends_at":"2024-06-01T00:00:00+02:00","owner_email":"o@example.com","size_allowed_by_subscription":100,)"
      R"("starts_at":"2024-05-01T00:00:00Z"})";
  // The captured records are copied into their calls, since the locals above are gone by the time
  // the rows run.
  return {
      {"object types",
       [](const auto& c, const Ctx& ctx) { return Out(c.GetObjectTypesWithResponse(ctx, {AuthEditor()})); }, "GET",
       "/gw/api/v1/resources/types", ""},
      {"plain upload",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.UploadObjectWithResponse(ctx, PlainUpload(), {AuthEditor()}));
       },
       "POST", "/gw/api/v1/resources/upload",
       R"({"key_data":{"hash":"h","key":"a.zip"},"object_path":"","object_type_id":"t","size":5,"storage_type":"cloud"})"},
      {"upload with every optional key",
       [full](const auto& c, const Ctx& ctx) { return Out(c.UploadObjectWithResponse(ctx, full, {AuthEditor()})); },
       "POST", "/gw/api/v1/resources/upload",
       R"({"encrypted":false,"encryption_data":"k:n","key_data":{"hash":"h","key":"a.zip"},)"
       R"("meta_info":"{\"id\":\"x\"}","object_path":"/home/u/a.zip","object_type_id":"t","size":5,)"
       R"("storage_type":"local"})"},
      {"upload with the caller's body",
       [](const auto& c, const Ctx& ctx) {
         // The variant with the caller's own body sends the bytes and the content type as given,
         // without encoding a record. "raw" is not JSON and still goes out unchanged; its three
         // bytes give "Content-Length: 3".
         return Out(c.UploadObjectWithBodyWithResponse(ctx, "text/plain", "raw", {AuthEditor()}));
       },
       "POST", "/gw/api/v1/resources/upload", "raw",
       "Content-Type: text/plain\r\nTenantID: qvx\r\nAuthorization: Bearer t0k\r\nContent-Length: 3\r\n"},
      {"statistics", [](const auto& c, const Ctx& ctx) { return Out(c.StatisticsWithResponse(ctx, {AuthEditor()})); },
       "GET", "/gw/api/v1/resources/statistics", ""},
      {"bulk delete",
       [](const auto& c, const Ctx& ctx) {
         return Out(c.BulkDeleteWithResponse(ctx, {.Ids = {"a"}, .Permanently = true}, {AuthEditor()}));
       },
       "POST", "/gw/api/v1/resources/bulk/delete", R"({"ids":["a"],"permanently":true})"},
      {"grace period: a GET with a JSON body",
       [grace](const auto& c, const Ctx& ctx) {
         // The descriptor inherits GET from the Get template and adds a Body, which is how a GET
         // comes to carry JSON. HTTP layers that drop the body of a GET would break this
         // operation.
         return Out(c.StartGracePeriodWithResponse(ctx, grace, {AuthEditor()}));
       },
       "GET", "/gw/api/v1/resources/start_grace_period", graceBody},
  };
}

// Joins the three groups of rows into one list and hands it to the shared runner together with the
// cloud and the client.
TEST_F(ObjectStorageClientTest, WireForms) {
  std::vector<Case> cases = QueryCases();
  // The braces form a temporary list of two vectors that lives until the loop ends; "more" is a
  // copy of one of them at a time, appended after the query rows.
  for (auto more : {ObjectCases(), ServiceCases()}) cases.insert(cases.end(), more.begin(), more.end());
  structs::testing::RunWireCases<ClientWithResponses>(cloud, *client, cases);
}

// Checks which reply member is filled. A row names the operation, its route, the slot and a call:
// 0 stands for a Default slot and 200 for At<200>. The four usage lists are the rows with 200, and
// they are also the ones that pass false as the last value. The numbers must agree with the
// Replies of the descriptors.
TEST_F(ObjectStorageClientTest, ReplySlots) {
  using Op = structs::testing::SlotReplyOp<ClientWithResponses>;
  const auto& r = *routes;
  // Rows follow the name order of the operation list in the client header, which makes a missing
  // one easy to spot.
  const std::vector<Op> ops = {
      {"BulkDelete", r.BulkDelete, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.BulkDeleteWithResponse(ctx, {})); }},
      {"ConfirmCloudToLocal", r.ConfirmCloudToLocal, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ConfirmCloudToLocalWithResponse(ctx, ObjectId(), {})); }},
      {"ConfirmLocalToCloud", r.ConfirmLocalToCloud, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.ConfirmLocalToCloudWithResponse(ctx, ObjectId())); }},
      {"ConfirmUploadCompletedByObjectID", r.ConfirmUploadCompletedByObjectID, 0,
       [](const auto& c, const Ctx& ctx) {
         return Out(c.ConfirmUploadCompletedByObjectIDWithResponse(ctx, ObjectId()));
       }},
      {"DeleteObjectByID", r.DeleteObjectByID, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.DeleteObjectByIDWithResponse(ctx, ObjectId(), {})); }},
      {"DisableObjectForMobileProfiles", r.DisableObjectForMobileProfiles, 0,
       [](const auto& c, const Ctx& ctx) {
         return Out(c.DisableObjectForMobileProfilesWithResponse(ctx, ObjectId(), {}));
       }},
      {"DisableObjectForProfiles", r.DisableObjectForProfiles, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.DisableObjectForProfilesWithResponse(ctx, ObjectId(), {})); }},
      {"EnableObjectForMobileProfiles", r.EnableObjectForMobileProfiles, 0,
       [](const auto& c, const Ctx& ctx) {
         return Out(c.EnableObjectForMobileProfilesWithResponse(ctx, ObjectId(), {}));
       }},
      {"EnableObjectForProfiles", r.EnableObjectForProfiles, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.EnableObjectForProfilesWithResponse(ctx, ObjectId(), {})); }},
      {"GetBuiltinList", r.GetBuiltinList, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetBuiltinListWithResponse(ctx, {})); }},
      {"GetBuiltinObjectDownloadURL", r.GetBuiltinObjectDownloadURL, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetBuiltinObjectDownloadURLWithResponse(ctx, ObjectId())); }},
      {"GetDefaultObject", r.GetDefaultObject, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetDefaultObjectWithResponse(ctx, {})); }},
      {"GetDownloadURLByObjectID", r.GetDownloadURLByObjectID, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetDownloadURLByObjectIDWithResponse(ctx, ObjectId())); }},
      {"GetEncryptionData", r.GetEncryptionData, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetEncryptionDataWithResponse(ctx, ObjectId(), {})); }},
      {"GetList", r.GetList, 0, [](const auto& c, const Ctx& ctx) { return Out(c.GetListWithResponse(ctx, {})); }},
      {"GetMobileProfileObjectUsages", r.GetMobileProfileObjectUsages, 200,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetMobileProfileObjectUsagesWithResponse(ctx, {})); }, false},
      {"GetMobileProfilesByObject", r.GetMobileProfilesByObject, 200,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetMobileProfilesByObjectWithResponse(ctx, {})); }, false},
      {"GetObjectMetaByID", r.GetObjectMetaByID, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetObjectMetaByIDWithResponse(ctx, ObjectId())); }},
      {"GetObjectTypes", r.GetObjectTypes, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetObjectTypesWithResponse(ctx)); }},
      {"GetProfileObjectUsages", r.GetProfileObjectUsages, 200,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetProfileObjectUsagesWithResponse(ctx, {})); }, false},
      {"GetProfilesByObject", r.GetProfilesByObject, 200,
       [](const auto& c, const Ctx& ctx) { return Out(c.GetProfilesByObjectWithResponse(ctx, {})); }, false},
      {"PrepareCloudToLocal", r.PrepareCloudToLocal, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.PrepareCloudToLocalWithResponse(ctx, ObjectId())); }},
      {"PrepareLocalToCloud", r.PrepareLocalToCloud, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.PrepareLocalToCloudWithResponse(ctx, ObjectId(), {})); }},
      {"RestoreObjectByID", r.RestoreObjectByID, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.RestoreObjectByIDWithResponse(ctx, ObjectId())); }},
      {"SetDefaultObject", r.SetDefaultObject, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.SetDefaultObjectWithResponse(ctx, ObjectId(), {})); }},
      {"StartGracePeriod", r.StartGracePeriod, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.StartGracePeriodWithResponse(ctx, {})); }},
      {"Statistics", r.Statistics, 0, [](const auto& c, const Ctx& ctx) { return Out(c.StatisticsWithResponse(ctx)); }},
      {"UploadObject", r.UploadObject, 0,
       [](const auto& c, const Ctx& ctx) { return Out(c.UploadObjectWithResponse(ctx, PlainUpload())); }},
  };
  // The count is written by hand and equals the rows of the operation macro. Adding an operation
  // there does not fail this check by itself: the new row and the new number both belong here. A
  // mismatch ends the test before any call is made.
  ASSERT_EQ(ops.size(), 28u);
  structs::testing::RunSlotReplies<ClientWithResponses>(*client, ops);
}

// The fake cloud's default answers are what the gateway reads.
TEST_F(ObjectStorageClientTest, DefaultAnswersDecode) {
  // No reply is set in this test, so the calls get what the fake cloud answers on its own.
  auto upload = client->UploadObjectWithResponse(Background(), PlainUpload());
  // The conditions are checked from the outside in, result, slot, then data, because each is
  // dereferenced to reach the next. ASSERT leaves the test on failure, which protects the lines
  // below. The message asks for the error text only if the call failed.
  ASSERT_TRUE(upload && upload->JSONDefault && upload->JSONDefault->Data) << (upload ? "" : upload.error().Text());
  EXPECT_EQ(upload->JSONDefault->Data->Key, testing::kUploadedObjectId);
  // The fake cloud's address is known only at run time, so the expected URL is put together here.
  EXPECT_EQ(upload->JSONDefault->Data->Url, cloud.URL() + std::string(testing::kObjectUploadPath));

  auto types = client->GetObjectTypesWithResponse(Background());
  ASSERT_TRUE(types && types->JSONDefault && types->JSONDefault->Data);
  // An ASSERT, not an EXPECT, because the next lines index element 0.
  ASSERT_EQ(types->JSONDefault->Data->Types.size(), 1u);
  EXPECT_EQ(types->JSONDefault->Data->Types[0].Name, "Extensions");
  EXPECT_EQ(types->JSONDefault->Data->Types[0].Id.String(), testing::kExtensionsTypeId);

  auto usages = client->GetProfileObjectUsagesWithResponse(Background(), {.ProfileId = {"p"}});
  ASSERT_TRUE(usages && usages->JSON200 && usages->JSON200->Data);
  // The two checks belong together: the list is empty but not nil, so the answer held an empty
  // array and not null.
  EXPECT_FALSE(usages->JSON200->Data->IsNil());
  EXPECT_TRUE(usages->JSON200->Data->empty());

  auto enc = client->GetEncryptionDataWithResponse(Background(), ObjectId(), {.Builtin = false});
  ASSERT_TRUE(enc && enc->JSONDefault && enc->JSONDefault->Data);
  EXPECT_EQ(enc->JSONDefault->Data->EncryptionDataValue, std::string(testing::kObjectEncryptionData));
  // The default is a text the launcher can read back into key and nonce.
  auto keyAndNonce = utils::ParseEncryptionData(testing::kObjectEncryptionData);
  ASSERT_TRUE(keyAndNonce) << keyAndNonce.error().Text();
  // The parsed pair holds the key first, 32 characters long, and the nonce second, 12 characters
  // long. Swapping the two would fail both comparisons.
  EXPECT_EQ(keyAndNonce->first, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(keyAndNonce->second, "0123456789ab");
  EXPECT_TRUE(enc->JSONDefault->Data->Encrypted);

  auto download = client->GetDownloadURLByObjectIDWithResponse(Background(), ObjectId());
  ASSERT_TRUE(download && download->JSONDefault && download->JSONDefault->Data);
  EXPECT_EQ(download->JSONDefault->Data->Key, testing::kObjectStorageKey);
}

// Goes through replies that differ from the defaults: an error envelope for both kinds of slot, an
// empty object, records that cannot be decoded, and the operation whose wrapper shares its name
// with a record. A reply set on a route stays until the test sets another.
TEST_F(ObjectStorageClientTest, DecodedReplies) {
  // An error envelope is read where the slot is Default, left where it is 200.
  const std::string notFound = EnvelopeJson(404, "NOT_FOUND", "object type ID not found");
  routes->UploadObject.Reply(Json(404, notFound));
  auto upload = client->UploadObjectWithResponse(Background(), PlainUpload());
  ASSERT_TRUE(upload && upload->JSONDefault) << (upload ? "" : upload.error().Text());
  // An HTTP error status does not fail the call. The result is a success whose StatusCode() says
  // 404, so callers have to look at the status or the envelope themselves.
  EXPECT_EQ(upload->StatusCode(), 404);
  EXPECT_EQ(upload->JSONDefault->Status.Message, "object type ID not found");
  EXPECT_FALSE(upload->JSONDefault->Data);

  routes->GetProfileObjectUsages.Reply(Json(404, notFound));
  auto usages = client->GetProfileObjectUsagesWithResponse(Background(), {.ProfileId = {"p"}});
  ASSERT_TRUE(usages) << usages.error().Text();
  // The same status and body as for the upload, but this operation has an At<200> slot, so at 404
  // nothing is decoded. The call still succeeds, and the raw Body is kept as the way to reach the
  // error text.
  EXPECT_FALSE(usages->JSON200);
  EXPECT_EQ(usages->Body, notFound);

  // {} at 200: a usage record with both members absent.
  routes->GetProfileObjectUsages.Reply(Json(200, "{}"));
  auto empty = client->GetProfileObjectUsagesWithResponse(Background(), {.ProfileId = {"p"}});
  ASSERT_TRUE(empty && empty->JSON200) << (empty ? "" : empty.error().Text());
  // A filled JSON200 therefore does not promise that Data is there; a reader has to check both.
  EXPECT_FALSE(empty->JSON200->Data);
  EXPECT_FALSE(empty->JSON200->Status);

  // A record that does not read fails the whole call.
  struct {
    std::string name;
    // Held by value, while the loop sets the reply through this copy. That works as long as a
    // Route acts as a handle on the installed route and not as a separate one.
    testing::Route route;
    std::string body;
    // The reply types differ from row to row, so a call returns just its error; an empty Error
    // means that decoding went through.
    std::function<Error()> call;
    // Compared as a whole, so the wording of the decoder's messages is part of what this test
    // fixes.
    std::string err;
  } broken[] = {
      {"generic envelope with an object as data", routes->ConfirmLocalToCloud,
       R"({"data":{"a":1},"status":{"error_code":"","http_code":200,"message":""}})",
       [&] {
         // The generic envelope takes text as its data. The characters {"data": fill positions 0
         // to 7, so offset 8 in the expected message is the opening brace of the nested object.
         auto r = client->ConfirmLocalToCloudWithResponse(Background(), ObjectId());
         return r ? Error() : r.error();
       },
       "parse error: expected string near offset 8 of '{'"},
      {"a type id of four characters", routes->GetObjectTypes,
       EnvelopeJson(200, "", "", R"({"types":[{"id":"abcd","name":"Extensions"}]})"),
       [&] {
         // The id is checked while the reply is decoded, so one malformed entry makes the whole
         // list of types unavailable to the caller.
         auto r = client->GetObjectTypesWithResponse(Background());
         return r ? Error() : r.error();
       },
       "invalid UUID length: 4"},
      {"an item lacking its URL", routes->PrepareLocalToCloud, EnvelopeJson(200, "", "", R"({"key":"k"})"),
       [&] {
         auto r = client->PrepareLocalToCloudWithResponse(Background(), ObjectId(), {});
         return r ? Error() : r.error();
       },
       "key 'url' is required"},
      {"an empty usage element", routes->GetMobileProfileObjectUsages, R"({"data":[{}]})",
       [&] {
         // An element without its required members is not skipped: it fails the reply that
         // contains it.
         auto r = client->GetMobileProfileObjectUsagesWithResponse(Background(), {});
         return r ? Error() : r.error();
       },
       "key 'id' is required"},
  };
  for (auto& b : broken) {
    // Status 200 matters for the usage row, whose slot would be left unread at any other status
    // and so could not fail.
    b.route.Reply(Json(200, b.body));
    Error err = b.call();
    // A call that wrongly succeeds is reported as "no error" against the expected text. EXPECT
    // lets the remaining rows run, and the name tells which one failed.
    EXPECT_EQ(err ? err.Text() : "no error", b.err) << b.name;
  }

  // The wrapper of the operation Statistics holds the record of that name.
  routes->Statistics.Reply(Json(200, EnvelopeJson(200, "", "",
                                                  R"({"global_count":2147483647,"global_count_limit":1,)"
                                                  R"("global_size":1,"global_size_limit":1,"object_types":[]})")));
  // Unqualified, the name means the client's wrapper in this namespace. The assertion stops the
  // build if the two names ever come to mean one type.
  static_assert(!std::is_same_v<StatisticsResponse, responses_object_storage::StatisticsResponse>);
  auto got = client->StatisticsWithResponse(Background());
  ASSERT_TRUE(got && got->JSONDefault && got->JSONDefault->Data) << (got ? "" : got.error().Text());
  // Both references point into "got", so they are valid for as long as it is. Spelling out the
  // types makes the compiler confirm the nesting: wrapper, decoded envelope, figures.
  const StatisticsResponse& stats = *got;
  const responses_object_storage::Statistics& figures = *stats.JSONDefault->Data;
  // The largest signed 32-bit value, 2^31 - 1, has to arrive unchanged.
  EXPECT_EQ(figures.GlobalCount, 2147483647);
}

// Builders keep the base path; the raw call and its parser.
TEST_F(ObjectStorageClientTest, BuildersAndRawCalls) {
  auto types = NewGetObjectTypesRequest("http://h/gw/api/v1/");
  ASSERT_TRUE(types) << types.error().Text();
  // The server URL ends in a slash and the operation's path begins with one, yet the result has a
  // single slash between them and keeps "/gw/api/v1".
  EXPECT_EQ(types->url, "http://h/gw/api/v1/resources/types");
  EXPECT_FALSE(types->body);
  EXPECT_TRUE(types->headers.empty());

  auto grace = NewStartGracePeriodRequest("http://h/", req::GracePeriod{});
  ASSERT_TRUE(grace) << grace.error().Text();
  EXPECT_EQ(grace->method, "GET");
  // Content-Type comes with the body and not with the method: this GET has one, while the POST
  // without body below has none. The whole header list is compared, so an extra field would fail
  // too.
  EXPECT_EQ(grace->headers, (common::http::Headers{{"Content-Type", "application/json"}}));

  auto confirm = NewConfirmLocalToCloudRequest("http://h/", ObjectId());
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->method, "POST");
  EXPECT_TRUE(confirm->headers.empty()) << "no body, no Content-Type";

  routes->ConfirmUploadCompletedByObjectID.Reply(Json(409, EnvelopeJson(409, "BUSY", "busy")));
  // The raw call returns the HTTP response undecoded, and a 409 counts as a response, not as an
  // error.
  auto raw = client->ConfirmUploadCompletedByObjectID(Background(), ObjectId());
  ASSERT_TRUE(raw) << raw.error().Text();
  EXPECT_EQ(raw->status, 409);
  // The parser takes over the response by move, so the status is checked beforehand and "raw" must
  // not be read afterwards. The Default slot then decodes the envelope at 409.
  auto parsed = ParseConfirmUploadCompletedByObjectIDResponse(std::move(*raw));
  ASSERT_TRUE(parsed && parsed->JSONDefault);
  EXPECT_EQ(parsed->JSONDefault->Status.ErrorCode, "BUSY");

  // A time the codec cannot write stops the builder; nothing is sent.
  cloud.ClearRequests();
  req::GracePeriod far;
  // One second less is 9999-12-31T23:59:59Z, the last moment whose year fits the four digits of
  // RFC 3339.
  far.EndsAt = Time::FromUnix(253402300800);  // year 10000
  auto bad = client->StartGracePeriodWithResponse(Background(), far);
  ASSERT_FALSE(bad);
  // Looks for the prefix naming the record and leaves the rest of the message open.
  EXPECT_NE(bad.error().Text().find("json: error calling MarshalJSON for type GracePeriod: "), std::string::npos)
      << bad.error().Text();
  // The raw call above did reach the cloud, so this zero depends on the recorded requests having
  // been cleared first.
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

}  // namespace
}  // namespace tessaro::gen::objectstorageapi

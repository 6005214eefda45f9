// The object storage methods against the fake object storage service below
// "/gw/api/v1": request bodies and paths, the message and status rules, and
// the replies each method takes as success.
#include "testing/fake_cloud/object_storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/cloud_test_support.h"
#include "launcher/internal/gateway/gateway.h"
#include "openapi/gen/responses_object_storage/objects.h"

namespace tessaro::launcher::gateway {
namespace {

using tessaro::testing::Answer;
using tessaro::testing::EnvelopeJson;
using tessaro::testing::Json;
using tessaro::testing::Route;
using tessaro::testing::Status;
using tessaro::testing::Text;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::kWorkspace;
using testing::Logged;
using ::testing::Not;

constexpr std::string_view kObject = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The same id as kObject with its hex letters in capitals. A test that calls with this one and
// then finds the request under kObject's path shows that the id was put in lower case on the way.
constexpr std::string_view kObjectUpper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
// The part of the request path that the calls on this object share; Sent() takes paths in this
// form, without the "/gw" under which SetUp installs the routes.
const std::string kResource = "/api/v1/resources/" + std::string(kObject);

// Puts a gateway in front of the fake object storage routes. A test sets a route's answer through
// os, calls a method on gw, then reads what reached the fake with Sent() and what was written with
// Logged().
class ObjectStorageTest : public testing::CloudTest {
 protected:
  // The base class goes first: the routes are installed on its cloud, and the gateway is built
  // from its Base() and jwt.
  void SetUp() override {
    CloudTest::SetUp();
    os.emplace(tessaro::testing::InstallObjectStorageRoutes(cloud, "/gw/api/v1"));
    gw = NewGateway(Base(), "", jwt);
  }

  // Sends an upload request in which just the storage type and the three optional fields vary. The
  // fixed path "ext/a/b.zip" has directories, so a body shows whether the full path or the base
  // name "b.zip" went into a field.
  Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> Upload(
      std::string storageType, std::optional<std::string> meta = std::nullopt,
      std::optional<bool> encrypted = std::nullopt, std::optional<std::string> encryptionData = std::nullopt) {
    return gw->GetObjectStorageWriteURL(Background(), kWorkspace, "ext/a/b.zip", "T", storageType, "h", 10,
                                        std::move(meta), encrypted, std::move(encryptionData));
  }

  // Handles to the installed routes. Once() queues an answer for a single request, while Reply()
  // sets the standing answer used when nothing is queued. It is an optional because the routes
  // exist from SetUp on.
  std::optional<tessaro::testing::ObjectStorageRoutes> os;
  std::shared_ptr<Gateway> gw;
};

// The bodies are compared as text, so the order of the keys and the absence of unset fields are
// part of the check. For "ext/a/b.zip" the key is "b.zip" in each row, while object_path holds the
// full path for "local" and is empty for "cloud".
TEST_F(ObjectStorageTest, UploadBodyNamesTheBaseNameAndAPathOnlyForLocalObjects) {
  struct Case {
    std::string storageType;
    std::optional<std::string> meta;
    std::optional<bool> encrypted;
    std::optional<std::string> encryptionData;
    std::string body;
  };
  // The first two rows leave the optional fields unset, and the body then has no such keys. The
  // last row sets encrypted to false and expects "encrypted":false in the body: an optional that
  // holds false is sent, not dropped as if it were unset.
  const std::vector<Case> cases = {
      {"cloud",
       {},
       {},
       {},
       R"({"key_data":{"hash":"h","key":"b.zip"},"object_path":"","object_type_id":"T","size":10,"storage_type":"cloud"})"},
      {"local",
       {},
       {},
       {},
       R"({"key_data":{"hash":"h","key":"b.zip"},"object_path":"ext/a/b.zip","object_type_id":"T","size":10,"storage_type":"local"})"},
      {"cloud", "{}", false, "k:n",
       R"({"encrypted":false,"encryption_data":"k:n","key_data":{"hash":"h","key":"b.zip"},"meta_info":"{}",)"
       R"("object_path":"","object_type_id":"T","size":10,"storage_type":"cloud"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The recorded requests carry over between rows, so without this the count of one below would
    // fail from the second row on.
    cloud.ClearRequests();
    auto item = Upload(c.storageType, c.meta, c.encrypted, c.encryptionData);
    ASSERT_TRUE(item) << item.error().Text();
    EXPECT_EQ((*item)->Key, tessaro::testing::kUploadedObjectId);
    auto sent = Sent("POST", "/api/v1/resources/upload");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, c.body);
    EXPECT_EQ(*sent[0].Header("Authorization"), "Bearer " + token);
    EXPECT_EQ(*sent[0].Header("TenantID"), "qvx");
  }
}

// Decides between three outcomes: an item pointer that may be null, an error picked by the reply's
// message, and an error picked by the HTTP status when the message is not one this method knows.
TEST_F(ObjectStorageTest, UploadReplies) {
  struct Case {
    std::string name;
    Answer answer;
    Error want;  // empty: no item
    std::string wantLog;
  };
  // Messages are matched without regard to case, so "Object Type ID Not Found" gives its own
  // error. "object is deleted" means nothing to an upload, so the 400 decides and gives
  // ErrBadRequest. A body that is not JSON gives the empty-response error at 500 and at 200 alike,
  // while a JSON envelope without data counts as success.
  const std::vector<Case> cases = {
      {"a 200 without data", Json(200, EnvelopeJson(200)), {}, ""},
      {"a message of the list, any case", Json(404, EnvelopeJson(404, "NF", "Object Type ID Not Found")),
       ErrObjectTypeIDNotFound,
       "UploadObjectWithResponse sending http status code: 404, message: Object Type ID Not Found"},
      {"the second message", Json(409, EnvelopeJson(409, "DUP", "object with the same name already exists")),
       ErrObjectNameExists, ""},
      {"a message of another list", Json(400, EnvelopeJson(400, "X", "object is deleted")), ErrBadRequest, ""},
      {"no JSON at a failure status", Status(500), ErrUploadObjectEmptyResponse, "upload URL object not defined"},
      {"no JSON at 200", Text(200, "ok"), ErrUploadObjectEmptyResponse, "upload URL object not defined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Logged().Clear();
    // Sets the standing answer, which the next row replaces.
    os->UploadObject.Reply(c.answer);
    auto item = Upload("cloud", std::nullopt, true, "secret-encryption-data");
    // An empty want stands for success. The result then holds a null pointer, so a caller has to
    // test the pointer as well as the result before using the item.
    if (!c.want) {
      ASSERT_TRUE(item) << item.error().Text();
      EXPECT_EQ(*item, nullptr);
    } else {
      ASSERT_FALSE(item);
      EXPECT_EQ(item.error(), c.want) << item.error().Text();
    }
    EXPECT_THAT(Logged().Text(), HasSubstr(c.wantLog));
    // The encryption data goes out with each of these requests, and no row, failed or not, may
    // leave it in the log.
    EXPECT_THAT(Logged().Text(), Not(HasSubstr("secret-encryption-data")));
  }

  // A transport failure is returned as it is.
  os->UploadObject.Reply(Json(200, "{"));
  // The body "{" is announced as JSON but ends too early, so it cannot be parsed. The method
  // reports that like a failed transport, and not as an empty response.
  auto broken = Upload("cloud");
  ASSERT_FALSE(broken);
  // Uploads hand the cause on without wrapping it in ErrServiceUnavailable; the read URL calls do
  // wrap it, as ReadURLReplies shows.
  EXPECT_FALSE(Is(broken.error(), ErrServiceUnavailable));
  EXPECT_THAT(Logged().Text(), HasSubstr("can't get upload URL for the file: " + broken.error().Text()));
}

// Each method that takes an object id as text.
struct IdMethod {
  std::string name;
  std::string method, path;  // of the request, below the base, for kObject
  // Returns a plain Error, so that methods with different result types fit in one table; an empty
  // Error means success.
  std::function<Error(Gateway&, std::string_view id)> call;
};

// Builds the table with the other arguments of each call fixed. GetObjectStorageReadURL has two
// rows, since its last argument moves the request to a path under "builtin". GetEncryptionData is
// absent because it takes a parsed Uuid instead of text.
std::vector<IdMethod> IdMethods() {
  // Reduces a result to its error and drops the value. The lambdas below capture it by value,
  // because they outlive this function and a reference to it would dangle.
  auto err = [](auto r) { return r ? Error{} : r.error(); };
  return {
      {"ConfirmLoadForObjectMetaByID", "GET", kResource + "/confirm_upload_completed",
       [](Gateway& g, std::string_view id) { return g.ConfirmLoadForObjectMetaByID(Background(), kWorkspace, id); }},
      {"GetObjectStorageReadURL", "GET", kResource + "/download_url",
       [=](Gateway& g, std::string_view id) {
         return err(g.GetObjectStorageReadURL(Background(), kWorkspace, id, false));
       }},
      {"GetObjectStorageReadURL built-in", "GET", "/api/v1/resources/builtin/" + std::string(kObject) + "/download_url",
       [=](Gateway& g, std::string_view id) {
         return err(g.GetObjectStorageReadURL(Background(), kWorkspace, id, true));
       }},
      {"PrepareLocalToCloud", "POST", kResource + "/prepare_local_to_cloud",
       [=](Gateway& g, std::string_view id) {
         return err(g.PrepareLocalToCloud(Background(), kWorkspace, id, "b.zip", "h", 10));
       }},
      {"PrepareCloudToLocal", "GET", kResource + "/prepare_cloud_to_local",
       [=](Gateway& g, std::string_view id) { return err(g.PrepareCloudToLocal(Background(), kWorkspace, id)); }},
      {"ConfirmLocalToCloud", "POST", kResource + "/confirm_local_to_cloud",
       [](Gateway& g, std::string_view id) { return g.ConfirmLocalToCloud(Background(), kWorkspace, id); }},
      {"ConfirmCloudToLocal", "POST", kResource + "/confirm_cloud_to_local",
       [](Gateway& g, std::string_view id) {
         return g.ConfirmCloudToLocal(Background(), kWorkspace, id, "ext/b.zip");
       }},
  };
}

// Runs each method twice, first with text that is no UUID and then with a valid id in capitals.
TEST_F(ObjectStorageTest, ObjectIdsAreUUIDsSentInLowerCase) {
  for (const auto& m : IdMethods()) {
    SCOPED_TRACE(m.name);
    cloud.ClearRequests();
    Logged().Clear();
    // The bad id has to be caught before anything is sent or logged. The one error matches both
    // ErrInvalidUUID and ErrBadRequest, yet its text is just "invalid UUID", without the rejected
    // input.
    Error bad = m.call(*gw, "not-a-uuid");
    EXPECT_TRUE(Is(bad, ErrInvalidUUID)) << bad.Text();
    EXPECT_TRUE(Is(bad, ErrBadRequest)) << "the caller's mistake";
    EXPECT_EQ(bad.Text(), "invalid UUID");
    EXPECT_EQ(cloud.RequestCount(), 0u);
    EXPECT_THAT(Logged().Text(), IsEmpty());

    // Capitals are accepted. The path searched for below is built from kObject, so the request is
    // found there only if "0F8FAD5B" went out as "0f8fad5b".
    Error good = m.call(*gw, kObjectUpper);
    EXPECT_FALSE(good) << good.Text();
    auto sent = Sent(m.method, m.path);
    ASSERT_EQ(sent.size(), 1u);
    // No query for these calls, the built-in read included: there the choice is made by the path.
    // GetEncryptionData passes it as a query value instead.
    EXPECT_EQ(sent[0].Query(), "");
    EXPECT_EQ(*sent[0].Header("Authorization"), "Bearer " + token);
  }
  EXPECT_EQ(ErrInvalidUUID.Text(), "invalid UUID");
}

// The success checks differ in sense: the prepare call returns a result, which is true on success,
// while the confirm calls return an Error, which is false on success.
TEST_F(ObjectStorageTest, ConversionBodies) {
  ASSERT_TRUE(gw->PrepareLocalToCloud(Background(), kWorkspace, kObject, "b.zip", "h", 10));
  EXPECT_EQ(Sent("POST", kResource + "/prepare_local_to_cloud")[0].body,
            R"({"key_data":{"hash":"h","key":"b.zip"},"size":10})");
  ASSERT_FALSE(gw->ConfirmCloudToLocal(Background(), kWorkspace, kObject, "ext/b.zip"));
  EXPECT_EQ(Sent("POST", kResource + "/confirm_cloud_to_local")[0].body, R"({"object_path":"ext/b.zip"})");
  ASSERT_FALSE(gw->ConfirmLocalToCloud(Background(), kWorkspace, kObject));
  // This confirmation has nothing to say beyond its path, so it carries an empty body, and no
  // Content-Type header either.
  auto confirm = Sent("POST", kResource + "/confirm_local_to_cloud");
  EXPECT_EQ(confirm[0].body, "");
  EXPECT_FALSE(confirm[0].Header("Content-Type"));
}

// The message rule of each list, then the status rule.
TEST_F(ObjectStorageTest, FailureStatusesOfConversions) {
  // The four lambdas give the calls one signature, with an empty Error for success, so that the
  // table can pair any of them with the route it hits.
  auto l2c = [&] {
    auto r = gw->PrepareLocalToCloud(Background(), kWorkspace, kObject, "b.zip", "h", 10);
    return r ? Error{} : r.error();
  };
  auto c2l = [&] {
    auto r = gw->PrepareCloudToLocal(Background(), kWorkspace, kObject);
    return r ? Error{} : r.error();
  };
  auto confirmL2C = [&] { return gw->ConfirmLocalToCloud(Background(), kWorkspace, kObject); };
  auto confirmC2L = [&] { return gw->ConfirmCloudToLocal(Background(), kWorkspace, kObject, "p"); };
  // Writes the status both as the HTTP status and into the envelope, with a fixed code "E", so
  // that the message and the status are what tells the rows apart.
  auto message = [](int status, std::string_view text) { return Json(status, EnvelopeJson(status, "E", text)); };
  struct Case {
    std::string name;
    // Points into os, which outlives the table because it belongs to the fixture. It must be the
    // route that call reaches, or the queued answer would stay unused.
    Route* route;
    std::function<Error()> call;
    Answer answer;
    Error want;
  };
  // Each method knows its own messages. "object storage type already in cloud" is
  // ErrObjectAlreadyCloud for the prepare towards the cloud, but on the way back it is unknown and
  // the 400 gives ErrBadRequest. When the message settles nothing, 400, 401 and 403 have errors of
  // their own, while 404 and 409 end as ErrInternalCore, with or without a JSON body.
  const std::vector<Case> cases = {
      {"prepare, a message in other letter case", &os->PrepareLocalToCloud, l2c, message(400, "Object Is In Trashbin"),
       ErrObjectInTrashbin},
      {"prepare, already in cloud", &os->PrepareLocalToCloud, l2c, message(409, "object storage type already in cloud"),
       ErrObjectAlreadyCloud},
      {"prepare, a 404 that names nothing", &os->PrepareLocalToCloud, l2c, message(404, "no such thing"),
       ErrInternalCore},
      {"prepare, a 409 without JSON", &os->PrepareLocalToCloud, l2c, Status(409), ErrInternalCore},
      {"prepare, a 401 without JSON", &os->PrepareLocalToCloud, l2c, Text(401, "no"), ErrUnauthorized},
      {"prepare, 403", &os->PrepareLocalToCloud, l2c, message(403, "denied"), ErrRestrictedPermission},
      {"back, download not available", &os->PrepareCloudToLocal, c2l,
       message(400, "download not available for this type of object"), ErrObjectDownloadNotAvailable},
      {"back, a message of the other direction", &os->PrepareCloudToLocal, c2l,
       message(400, "object storage type already in cloud"), ErrBadRequest},
      {"back, already local", &os->PrepareCloudToLocal, c2l, message(409, "OBJECT STORAGE TYPE ALREADY IN LOCAL"),
       ErrObjectAlreadyLocal},
      {"confirm, not found", &os->ConfirmLocalToCloud, confirmL2C, message(404, "object ID not found"),
       ErrObjectIDNotFound},
      {"confirm, deleted is not in its list", &os->ConfirmCloudToLocal, confirmC2L, message(404, "object is deleted"),
       ErrInternalCore},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Queued for one request, so a row leaves no answer behind for the next row on the same route.
    c.route->Once(c.answer);
    Error got = c.call();
    EXPECT_EQ(got, c.want) << got.Text();
  }
  // Checks the log line alone, which names the status and the service's message; the returned
  // error is dropped on purpose.
  os->PrepareCloudToLocal.Once(message(409, "object is deleted"));
  Logged().Clear();
  (void)c2l();
  EXPECT_THAT(Logged().Text(),
              HasSubstr("PrepareCloudToLocalWithResponse sending http status code: 409, message: object is deleted"));
}

// The caller gets a fixed text with the object id, compared in full, so the cause cannot slip into
// it. The cause goes to the log, after "err: ".
TEST_F(ObjectStorageTest, ConversionTransportFailuresNameTheObjectOnly) {
  os->PrepareLocalToCloud.Reply(Json(200, "{"));
  os->ConfirmCloudToLocal.Reply(Json(200, "{"));
  auto prepared = gw->PrepareLocalToCloud(Background(), kWorkspace, kObject, "b.zip", "h", 10);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().Text(), "can't convert local to cloud for object " + std::string(kObject));
  EXPECT_THAT(Logged().Text(),
              HasSubstr("error on PrepareLocalToCloudWithResponse for object " + std::string(kObject) + ", err: "));
  EXPECT_EQ(gw->ConfirmCloudToLocal(Background(), kWorkspace, kObject, "p").Text(),
            "can't convert cloud to local for object " + std::string(kObject));
}

// The default answer comes first, to show that an item does arrive when there is data; the null
// results after it then come from the answers and not from the setup.
TEST_F(ObjectStorageTest, PreparesAt200WithoutDataGiveNoItem) {
  auto item = gw->PrepareCloudToLocal(Background(), kWorkspace, kObject);
  ASSERT_TRUE(item) << item.error().Text();
  // Tests the pointer inside the result, since a successful result may hold null and the next
  // lines read through it.
  ASSERT_TRUE(*item);
  EXPECT_EQ((*item)->Key, tessaro::testing::kObjectStorageKey);
  EXPECT_EQ((*item)->Url, cloud.URL() + std::string(tessaro::testing::kObjectDownloadPath));

  // An envelope without data and a bare 200 without a body both give success with a null item, in
  // both directions. Uploads and read URLs are stricter: for them a 200 without JSON is an error.
  for (const Answer& a : {Json(200, EnvelopeJson(200)), Status(200)}) {
    os->PrepareLocalToCloud.Once(a);
    auto none = gw->PrepareLocalToCloud(Background(), kWorkspace, kObject, "b.zip", "h", 10);
    ASSERT_TRUE(none) << none.error().Text();
    EXPECT_EQ(*none, nullptr);
    os->PrepareCloudToLocal.Once(a);
    auto back = gw->PrepareCloudToLocal(Background(), kWorkspace, kObject);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(*back, nullptr);
  }
}

// Goes through the replies in turn: an item, an envelope without data, a body that is not JSON, a
// failure status, and a body that cannot be parsed. Each Once() answer is used up by the call that
// follows it.
TEST_F(ObjectStorageTest, ReadURLReplies) {
  auto item = gw->GetObjectStorageReadURL(Background(), kWorkspace, kObject, false);
  ASSERT_TRUE(item) << item.error().Text();
  EXPECT_EQ((*item)->Key, tessaro::testing::kObjectStorageKey);

  os->GetDownloadURLByObjectID.Once(Json(200, EnvelopeJson(200)));
  auto none = gw->GetObjectStorageReadURL(Background(), kWorkspace, kObject, false);
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_EQ(*none, nullptr);

  // Plain text at 200 is an error here, while the JSON envelope without data just above was a
  // success with no item.
  os->GetDownloadURLByObjectID.Once(Text(200, "ok"));
  EXPECT_EQ(gw->GetObjectStorageReadURL(Background(), kWorkspace, kObject, false).error(),
            ErrDownloadObjectEmptyResponse);

  Logged().Clear();
  // The service's own code, status and message reach the caller unchanged, instead of being mapped
  // to one of the fixed errors as for the conversions.
  os->GetDownloadURLByObjectID.Once(Json(404, EnvelopeJson(404, "OBJECT_GONE", "gone")));
  auto gone = gw->GetObjectStorageReadURL(Background(), kWorkspace, kObject, false);
  ASSERT_FALSE(gone);
  EXPECT_EQ(HandleError(gone.error()), (ErrorReply{"OBJECT_GONE", 404, "gone"}));
  EXPECT_THAT(Logged().Text(), HasSubstr("get download URL of object " + std::string(kObject) +
                                         " returned 404 http status: OBJECT_GONE: gone"));

  // The transport error wraps ErrServiceUnavailable; the built-in read names
  // the canonical id.
  os->GetDownloadURLByObjectID.Once(Json(200, "{"));
  // The id is given in capitals to show which spelling ends up in the error: this read repeats it
  // as "0F8FAD5B...", while the built-in read below writes "0f8fad5b...".
  auto broken = gw->GetObjectStorageReadURL(Background(), kWorkspace, kObjectUpper, false);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(Is(broken.error(), ErrServiceUnavailable));
  EXPECT_EQ(broken.error().Text(),
            "service is temporarily unavailable: get download URL of object " + std::string(kObjectUpper) + " failed");
  os->GetBuiltinObjectDownloadURL.Once(Json(200, "{"));
  auto builtin = gw->GetObjectStorageReadURL(Background(), kWorkspace, kObjectUpper, true);
  ASSERT_FALSE(builtin);
  EXPECT_EQ(builtin.error().Text(), "service is temporarily unavailable: get download URL of built-in object " +
                                        std::string(kObject) + " failed");
  EXPECT_THAT(Logged().Text(), HasSubstr("get download URL of built-in object " + std::string(kObject) + " failed: "));
}

// The status alone decides here. Any text at 200 is a success, and "object ID not found" at 404
// gives ErrInternalCore, although ConfirmLocalToCloud turns the same message into
// ErrObjectIDNotFound.
TEST_F(ObjectStorageTest, UploadConfirmation) {
  const std::vector<std::pair<Answer, Error>> rows = {
      {Text(200, "whatever"), {}},
      {Json(401, EnvelopeJson(401, "AUTH", "no")), ErrUnauthorized},
      {Json(404, EnvelopeJson(404, "NF", "object ID not found")), ErrInternalCore},
      {Status(400), ErrBadRequest},
  };
  for (const auto& [answer, want] : rows) {
    os->ConfirmUploadCompletedByObjectID.Once(answer);
    // An empty want equals the empty Error of a success, so one comparison serves for both
    // outcomes.
    EXPECT_EQ(gw->ConfirmLoadForObjectMetaByID(Background(), kWorkspace, kObject), want);
  }
  EXPECT_THAT(Logged().Text(), HasSubstr("ConfirmUploadCompletedByObjectIDWithResponse sending http status code: 401"));
}

TEST_F(ObjectStorageTest, EncryptionData) {
  // This method takes a parsed id. Parsing from capitals and finding the requests under kResource
  // shows that the id is written out in lower case.
  auto id = *json::Uuid::Parse(kObjectUpper);
  auto data = gw->GetEncryptionData(Background(), kWorkspace, id, false);
  ASSERT_TRUE(data) << data.error().Text();
  EXPECT_EQ((*data)->EncryptionDataValue, tessaro::testing::kObjectEncryptionData);
  ASSERT_TRUE(gw->GetEncryptionData(Background(), kWorkspace, id, true));
  // Both reads use the same path and differ in the query alone; the order here is the order of the
  // two calls above.
  auto sent = Sent("GET", kResource + "/encryption_data");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Query(), "builtin=false");
  EXPECT_EQ(sent[1].Query(), "builtin=true");

  struct Case {
    std::string name;
    Answer answer;
    // A function and not a fixed error, because the rows look at different things: the reply made
    // from the error, its exact text, a part of it, or its identity.
    std::function<void(const Error&)> check;
  };
  // A full data object whose key text is easy to search for. It is sent along with failing
  // replies, so the log check at the end has something to catch.
  const std::string encrypted =
      R"({"current_version":1,"encrypted":true,"encryption_data":"secret-key-text","object_id":"o","object_type_id":"t"})";
  // An error code inside a 200 makes the call fail even though data came with it, and the caller
  // sees 500 instead of 200. A missing envelope and missing data are both reported as an empty
  // response. At 403 the envelope has no code, and the status gives ErrRestrictedPermission.
  const std::vector<Case> cases = {
      {"a code below 400 is a server error whatever the status",
       Json(200, EnvelopeJson(200, "KEY_LOCKED", "locked", encrypted)),
       [](const Error& e) {
         EXPECT_EQ(HandleError(e), (ErrorReply{"KEY_LOCKED", 500, "locked"}));
       }},
      {"no data", Json(200, EnvelopeJson(200)),
       [](const Error& e) {
         EXPECT_EQ(e.Text(), "got empty response for get encryption data for object " + std::string(kObject));
       }},
      {"no JSON", Status(204),
       [](const Error& e) { EXPECT_THAT(e.Text(), HasSubstr("got empty response for get encryption data")); }},
      {"a failure status", Json(403, EnvelopeJson(403, "", "", encrypted)),
       [](const Error& e) { EXPECT_EQ(e, ErrRestrictedPermission); }},
      {"a transport failure", Json(200, "{"),
       [](const Error& e) {
         EXPECT_THAT(e.Text(), HasSubstr("failed to GetEncryptionData " + std::string(kObject) + ": "));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    os->GetEncryptionData.Once(c.answer);
    auto r = gw->GetEncryptionData(Background(), kWorkspace, id, false);
    ASSERT_FALSE(r);
    c.check(r.error());
  }
  // The log is not cleared between rows, so these checks cover the whole test, including the
  // successful reads at the top with their default encryption data.
  EXPECT_THAT(Logged().Text(), HasSubstr("GetEncryptionData request for objectID " + std::string(kObject) +
                                         " returned KEY_LOCKED: locked"));
  EXPECT_THAT(Logged().Text(), HasSubstr("returned 403 http status"));
  EXPECT_THAT(Logged().Text(), Not(HasSubstr("secret-key-text")));
  EXPECT_THAT(Logged().Text(), Not(HasSubstr(tessaro::testing::kObjectEncryptionData)));
}

// What counts is whether types arrived, not the status or the code around them.
TEST_F(ObjectStorageTest, ObjectTypesCountOnAnyStatus) {
  auto types = gw->GetObjectTypes(Background(), kWorkspace);
  ASSERT_TRUE(types) << types.error().Text();
  ASSERT_EQ(types->size(), 1u);
  EXPECT_EQ((*types)[0]->Name, "Extensions");
  EXPECT_EQ((*types)[0]->Id.String(), tessaro::testing::kExtensionsTypeId);

  // A 500 with the code "DB" still succeeds because its data lists one type.
  os->GetObjectTypes.Once(Json(
      500, EnvelopeJson(500, "DB", "down", R"({"types":[{"id":")" + std::string(kObject) + R"(","name":"Files"}]})")));
  auto onFailure = gw->GetObjectTypes(Background(), kWorkspace);
  ASSERT_TRUE(onFailure) << onFailure.error().Text();
  EXPECT_EQ((*onFailure)[0]->Name, "Files");

  // An empty list, an envelope without data and a reply without a body are the same error: this
  // method does not return an empty list as a success.
  for (const Answer& a :
       {Json(200, EnvelopeJson(200, "", "", R"({"types":[]})")), Json(200, EnvelopeJson(200)), Status(200)}) {
    Logged().Clear();
    os->GetObjectTypes.Once(a);
    auto none = gw->GetObjectTypes(Background(), kWorkspace);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), ErrObjectTypesEmptyResponse);
    EXPECT_THAT(Logged().Text(), HasSubstr("empty response for object types"));
  }
}

// Here an empty list is a valid answer, unlike for object types, but missing data is an error.
TEST_F(ObjectStorageTest, ProfileObjectUsages) {
  auto none = gw->GetProfileObjectUsages(Background(), kWorkspace, "P");
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_THAT(*none, IsEmpty());
  // The caller passes just the profile; the object type "Extensions" is filled in by the method.
  EXPECT_EQ(Sent("GET", "/api/v1/resources/profile_object_usages")[0].Query(), "object_type=Extensions&profile_id=P");

  os->GetProfileObjectUsages.Once(Json(
      200,
      EnvelopeJson(
          200, "", "",
          R"([{"id":"o1","is_enabled":true,"meta_info":{"v":1},"name":"ext","profile_id":"P","type":"Extensions"}])")));
  auto one = gw->GetProfileObjectUsages(Background(), kWorkspace, "P");
  ASSERT_TRUE(one) << one.error().Text();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_TRUE((*one)[0]->IsEnabled);

  // The first row has a JSON body with an empty list, but its 404 makes the response count as
  // empty. Text at 200 ends the same way. An envelope at 200 without data has a text of its own,
  // which tells the two conditions apart.
  const std::vector<std::pair<Answer, std::string>> failures = {
      {Json(404, EnvelopeJson(404, "NF", "none", "[]")), "profile object usages response is empty"},
      {Text(200, "[]"), "profile object usages response is empty"},
      {Json(200, EnvelopeJson(200)), "profile object usages data is empty"},
  };
  for (const auto& [answer, text] : failures) {
    os->GetProfileObjectUsages.Once(answer);
    auto r = gw->GetProfileObjectUsages(Background(), kWorkspace, "P");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), text);
  }

  // The caller and the log get differently worded texts for the same failure, so each is checked
  // by itself.
  os->GetProfileObjectUsages.Once(Json(200, "{"));
  auto broken = gw->GetProfileObjectUsages(Background(), kWorkspace, "P");
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().Text(), HasSubstr("failed to get profile object usages: "));
  EXPECT_THAT(Logged().Text(), HasSubstr("can't get profile object usages: "));
}

// Uses the client directly, without a gateway or the fixture. The base ends in a slash, and "/gw/"
// plus the version has to become "/gw/api/v1" without a doubled slash, or the route would not
// match.
TEST(ObjectStorageClient, ApiVersionJoinsTheBasePath) {
  tessaro::testing::FakeCloud cloud;
  ASSERT_TRUE(cloud.Start());
  cloud.On("GET", "/gw/api/v1/resources/types").Reply(Json(200, EnvelopeJson(200)));
  auto client = createObjectStorageClient(cloud.URL() + "/gw/");
  ASSERT_TRUE(client->GetObjectTypesWithResponse(Background(), {}));
  ASSERT_EQ(cloud.Requests("GET", "/gw/api/v1/resources/types").size(), 1u);
}

TEST(ObjectStorageClientDeathTest, ABaseThatDoesNotParseEndsTheProcess) {
  // In this style googletest runs the test binary again for the child process instead of just
  // forking, which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The failure is not returned to the caller: the process exits with status 1, so a base has to
  // be well formed before it gets here.
  EXPECT_EXIT(createObjectStorageClient("::no scheme"), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace tessaro::launcher::gateway

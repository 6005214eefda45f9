/*
 * Runs the object storage service end to end against a fake cloud server, a temporary data folder
 * and a captured log. The fixture installs default replies, and each test swaps the replies it
 * needs, calls the service, then checks the returned value, the requests the server received, the
 * files on disk and the log text. The transfer doer, the log capture and the umask are shared by
 * the whole process, so they are reset or restored around tests. Table tests clear recorded
 * requests between cases where they count them.
 */
#include "launcher/internal/browser/storage/cloud/object_storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/format.h"
#include "launcher/internal/browser/storage/cloud/test_support.h"
#include "launcher/internal/browser/storage/transfer.h"
#include "openapi/gen/launcherapi/records.h"
#include "openapi/gen/requests_object_storage/objects.h"
#include "openapi/gen/structs/extension.h"
#include "testing/fake_cloud/object_storage.h"
#include "testing/fake_cloud/statistics.h"
#include "testing/temp_dir.h"
#include "utils/digest.h"
#include "utils/encryption.h"

namespace tessaro::launcher::cloud {
namespace {

using namespace std::chrono_literals;
using tessaro::testing::EnvelopeJson;
using tessaro::testing::Json;
using tessaro::testing::Text;
using ::testing::HasSubstr;
using testing::kWorkspace;

namespace req = gen::requests_object_storage;
namespace fs = std::filesystem;

// Prefix of the gateway routes, handed to the fake cloud at installation and used by Under to
// build expected paths. The statistics routes hang off "/gw" instead.
constexpr std::string_view kBase = "/gw/api/v1";
// Id used in the calls and in expected request paths. The upload test also looks for its
// confirmation under this id, so it has to name the same object as kUploadedObjectId.
constexpr std::string_view kObject = "7a3e9c1d-52b4-4f08-9e6a-0c8d2b1f4e57";
// The key and nonce of the fake cloud's encryption data.
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";
// 12 characters beside the key's 32. Joined with one separator that makes 45 bytes, the length the
// upload test checks for in decoded encryption data.
constexpr std::string_view kNonce = "0123456789ab";

tessaro::testing::CaptureWriter& Log() { return testing::Logged(); }

// An encryption record of the object holding this encryption_data text.
tessaro::testing::Answer EncryptionReply(std::string_view data) {
  // %q quotes and escapes data as a string literal, so the caller passes the bare text.
  return Json(200, EnvelopeJson(200, "", "",
                                Sprintf(R"({"current_version":1,"encrypted":true,"encryption_data":%q,)"
                                        R"("object_id":"o","object_type_id":"t"})",
                                        data)));
}

// Uses EXPECT because ASSERT macros need a function returning void. If stat fails, the zeroed
// struct yields mode 0, which does not match the modes the tests expect. The mask drops the file
// type bits and keeps permissions.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The umask of a scope (modes are checked under 0, so only our modes count).
class ScopedUmask {
 public:
  // umask sets the new mask and returns the old one in the same call, and the destructor puts that
  // back even when an ASSERT leaves the test early. The mask belongs to the process, not to the
  // thread.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Holds one running fake cloud with its routes, and the service under test joined to it through a
// real gateway object. Tests change replies through routes_, stats_, put_ and get_, and count
// requests through Hits or cloud_.
class ObjectStorageTest : public ::testing::Test {
 protected:
  // The server has to run before the gateway is built on it. The log is cleared last, so lines
  // written during set-up cannot satisfy a later check.
  void SetUp() override {
    ASSERT_TRUE(cloud_.Start());
    routes_.emplace(tessaro::testing::InstallObjectStorageRoutes(cloud_, kBase));
    stats_.emplace(tessaro::testing::InstallStatisticsRoutes(cloud_, "/gw"));
    // On returns a route that lives in the fake cloud; its address is kept so that a test can
    // replace the reply later.
    put_ = &cloud_.On("PUT", tessaro::testing::kObjectUploadPath).Reply(tessaro::testing::Status(200));
    get_ = &cloud_.On("GET", tessaro::testing::kObjectDownloadPath).Reply(Text(200, "object bytes"));
    gw_ = testing::GatewayOn(cloud_);
    ASSERT_NE(gw_, nullptr);
    UseDoer({});
    objects_ = NewObjectStorage(gw_, data_.Path());
    Log().Clear();
  }
  // The doer is global to the storage package, so the one found at the start goes back for
  // whatever test runs next.
  void TearDown() override { storage::SetTransferDoer(oldDoer_); }

  void UseDoer(const storage::TransferSettings& settings) {
    auto doer = storage::NewTransferDoer(settings);
    ASSERT_TRUE(doer) << doer.error().Text();
    auto replaced = storage::SetTransferDoer(*doer);
    // Only the first call records the replaced doer. A test that calls UseDoer again would
    // otherwise store the fixture's own doer, and TearDown would restore that one instead of the
    // original.
    if (!doerSet_) oldDoer_ = replaced, doerSet_ = true;
  }

  // The read URL item the service answers with.
  void ReadItem(std::string_view key, std::optional<bool> encrypted = std::nullopt,
                std::string_view path = tessaro::testing::kObjectDownloadPath) {
    // When encrypted is absent the field is left out of the JSON altogether, which differs from
    // sending false. ReadItem("k", true) gives an item that starts with "encrypted":true, followed
    // by the key and the URL.
    std::string item =
        Sprintf(R"({%s"key":%q,"url":%q})", encrypted ? Sprintf(R"("encrypted":%t,)", *encrypted) : std::string(), key,
                cloud_.URL() + std::string(path));
    // The same answer goes to both read routes, so one call prepares Download and OpenObject as
    // well as ConvertToLocal.
    auto answer = Json(200, EnvelopeJson(200, "", "", item));
    routes_->GetDownloadURLByObjectID.Reply(answer);
    routes_->PrepareCloudToLocal.Reply(answer);
  }

  // The write URL item of an upload, the PUT address with query appended.
  tessaro::testing::Answer WriteItem(std::string_view query = "") const {
    return Json(200, EnvelopeJson(200, "", "",
                                  Sprintf(R"({"key":%q,"url":%q})", tessaro::testing::kUploadedObjectId,
                                          cloud_.URL() + std::string(tessaro::testing::kObjectUploadPath) +
                                              std::string(query))));
  }

  std::string Cache(std::string_view rel = "") const {
    return data_.Join("ObjectStorage") + (rel.empty() ? "" : "/" + std::string(rel));
  }
  size_t Hits(std::string_view method, std::string_view path) const { return cloud_.Requests(method, path).size(); }
  // Under("/upload") gives "/gw/api/v1/resources/upload".
  std::string Under(std::string_view rest) const { return std::string(kBase) + "/resources" + std::string(rest); }

  // Members are destroyed in reverse order, so the service and the gateway declared below go away
  // before the server they talk to and the folder they write in.
  tessaro::testing::FakeCloud cloud_;
  // The extension import events the statistics service received, as bodies.
  std::vector<std::string> Events() const {
    std::vector<std::string> out;
    for (const auto& r : cloud_.Requests("POST", "/gw/extension_import")) out.push_back(r.body);
    return out;
  }

  // The route sets are optional because they can be built only in SetUp, once the server has
  // started.
  std::optional<tessaro::testing::ObjectStorageRoutes> routes_;
  std::optional<tessaro::testing::StatisticsRoutes> stats_;
  tessaro::testing::Route* put_ = nullptr;
  tessaro::testing::Route* get_ = nullptr;
  std::shared_ptr<gateway::Gateway> gw_;
  tessaro::testing::TempDir data_;
  std::shared_ptr<ObjectStorage> objects_;
  std::shared_ptr<common::http::HttpRequestDoer> oldDoer_;
  // Tells whether oldDoer_ has been recorded, whatever value it holds.
  bool doerSet_ = false;
};

// The path's last element, "a.txt", is what the registered record shows as its key. The full path
// appears in the record only for local storage.
gen::launcherapi::FileData Record(std::optional<bool> encrypt, std::string storage) {
  gen::launcherapi::FileData f;
  f.Encrypt = encrypt;
  f.ObjectMeta = "note";
  f.ObjectPath = "/home/u/docs/a.txt";
  f.ObjectTypeId = "3f2b8d6c-1e4a-4c9b-8f7d-5a6e0b2c9d14";
  f.StorageType = std::move(storage);
  return f;
}

// Compares the record sent to the gateway with the bytes that reach the PUT address. Size, digest
// and Content-MD5 must all describe the transmitted bytes, which for an encrypted upload are the
// sealed ones.
TEST_F(ObjectStorageTest, UploadRegistersTheBytesItSends) {
  struct Case {
    std::string name;
    std::optional<bool> encrypt;
    std::string storage;
    // The registered record with %s for the hash and %d for the size (and,
    // encrypted, a first %s for the encryption data).
    std::string record;
    // False for local storage, where neither a PUT nor a confirmation may follow the registration.
    bool put;
  } cases[] = {
      {"encrypt absent: the content as it is, no encryption fields", std::nullopt, "cloud",
       R"({"key_data":{"hash":"%s","key":"a.txt"},"meta_info":"note","object_path":"",)"
       R"("object_type_id":"3f2b8d6c-1e4a-4c9b-8f7d-5a6e0b2c9d14","size":%d,"storage_type":"cloud"})",
       true},
      {"encrypt false: sent as false", false, "cloud",
       R"({"encrypted":false,"key_data":{"hash":"%s","key":"a.txt"},"meta_info":"note","object_path":"",)"
       R"("object_type_id":"3f2b8d6c-1e4a-4c9b-8f7d-5a6e0b2c9d14","size":%d,"storage_type":"cloud"})",
       true},
      {"encrypt true: the sealed bytes' size and digest", true, "cloud",
       R"({"encrypted":true,"encryption_data":"%s","key_data":{"hash":"%s","key":"a.txt"},"meta_info":"note",)"
       R"("object_path":"","object_type_id":"3f2b8d6c-1e4a-4c9b-8f7d-5a6e0b2c9d14","size":%d,"storage_type":"cloud"})",
       true},
      {"storage local: the path registered, nothing sent or confirmed", std::nullopt, "local",
       R"({"key_data":{"hash":"%s","key":"a.txt"},"meta_info":"note","object_path":"/home/u/docs/a.txt",)"
       R"("object_type_id":"3f2b8d6c-1e4a-4c9b-8f7d-5a6e0b2c9d14","size":%d,"storage_type":"local"})",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Request counts below are per case, so those of the previous case have to go first.
    cloud_.ClearRequests();
    auto id = objects_->Upload(Ctx(), kWorkspace, Record(c.encrypt, c.storage), "hello");
    ASSERT_TRUE(id) << id.error().Text();
    EXPECT_EQ(*id, tessaro::testing::kUploadedObjectId);

    auto registered = cloud_.Requests("POST", Under("/upload"));
    ASSERT_EQ(registered.size(), 1u);
    auto puts = cloud_.Requests("PUT", tessaro::testing::kObjectUploadPath);
    EXPECT_EQ(Hits("GET", Under(Sprintf("/%s/confirm_upload_completed", kObject))), c.put ? 1u : 0u);
    if (!c.put) {
      EXPECT_TRUE(puts.empty());
      // Nothing was sent from which to compute a digest, so the expected value is written out: the
      // base64 MD5 of "hello", whose size is 5.
      EXPECT_EQ(registered[0].body, Sprintf(RuntimeFormat(c.record), "XUFAKrxLKna5cZ2REBfFkg==", 5));
      continue;
    }
    ASSERT_EQ(puts.size(), 1u);
    const std::string& sent = puts[0].body;
    ASSERT_NE(puts[0].Header("Content-MD5"), nullptr);
    // Computed from the body the server received, not from the input, so that a digest taken
    // before sealing would fail this check.
    const std::string md5 = *utils::ContentMD5(sent);
    EXPECT_EQ(*puts[0].Header("Content-MD5"), md5);
    if (!c.encrypt.value_or(false)) {
      EXPECT_EQ(sent, "hello");
      EXPECT_EQ(registered[0].body, Sprintf(RuntimeFormat(c.record), md5, 5));
      continue;
    }
    // Sealing adds 16 bytes: 5 for "hello" becomes 21.
    EXPECT_EQ(sent.size(), 21u);
    req::FileData got;
    ASSERT_FALSE(json::UnmarshalJSON(registered[0].body, got));
    ASSERT_TRUE(got.EncryptionData);
    // The key is random, so the encryption data is first read out of the record and then put back
    // into the expected text. This still pins the field order, the digest and the size.
    EXPECT_EQ(registered[0].body, Sprintf(RuntimeFormat(c.record), *got.EncryptionData, md5, 21));
    auto raw = json::Base64Decode(*got.EncryptionData);
    ASSERT_TRUE(raw);
    // 32 bytes of key, one ':' and 12 bytes of nonce. With the key at indexes 0 to 31, the
    // separator sits at index 32.
    ASSERT_EQ(raw->size(), 45u);
    EXPECT_EQ((*raw)[32], ':');
    // Opens the sent bytes with the registered key and nonce, which shows that the two requests
    // belong together.
    auto keyIV = utils::ParseEncryptionData(*got.EncryptionData);
    ASSERT_TRUE(keyIV);
    auto plain = utils::Decrypt(sent, keyIV->first, keyIV->second);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, "hello");
  }
}

// Uploads the same content twice. With a repeated key and nonce, both the encryption data and the
// sealed bodies would come out equal.
TEST_F(ObjectStorageTest, EveryEncryptedUploadDrawsANewKey) {
  std::vector<std::string> data, bodies;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(objects_->Upload(Ctx(), kWorkspace, Record(true, "cloud"), "hello"));
  }
  for (const auto& r : cloud_.Requests("POST", Under("/upload"))) {
    req::FileData got;
    ASSERT_FALSE(json::UnmarshalJSON(r.body, got));
    // A missing field becomes an empty string in both entries, and the inequality check below then
    // fails instead of passing unnoticed.
    data.push_back(got.EncryptionData.value_or(""));
  }
  for (const auto& r : cloud_.Requests("PUT", tessaro::testing::kObjectUploadPath)) bodies.push_back(r.body);
  ASSERT_EQ(data.size(), 2u);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_NE(data[0], data[1]);
  EXPECT_NE(bodies[0], bodies[1]);
}

// Each case breaks one step of the upload. The first one puts a marker in the URL's query and
// echoes it in the reply body, to show that the log masks it as "***".
TEST_F(ObjectStorageTest, AFailedUploadStepIsReturnedAndNothingAfterItRuns) {
  struct Case {
    std::string name;
    tessaro::testing::Answer writeReply, putReply;
    Error want;
    std::string wantLog;
    // Expected number of PUTs: 0 when the write reply has no item, since there is no address to
    // send to.
    size_t puts;
  } cases[] = {
      {"PUT answered 201", WriteItem("?X-Sig=s3cr3t"), Text(201, "created s3cr3t"), storage::ErrTransferHTTPClient,
       "error uploading data status: 201, response body: created ***", 1},
      {"PUT answered 204", WriteItem(), tessaro::testing::Status(204), storage::ErrTransferHTTPClient,
       "error uploading data status: 204", 1},
      {"write reply without an item", Json(200, EnvelopeJson(200)), tessaro::testing::Status(200),
       ErrEmptyWriteURLResponse, "GetObjectStorageWriteURL write URL response is empty", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.ClearRequests();
    Log().Clear();
    routes_->UploadObject.Reply(c.writeReply);
    put_->Reply(c.putReply);
    auto id = objects_->Upload(Ctx(), kWorkspace, Record(std::nullopt, "cloud"), "hello");
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), c.want);
    EXPECT_THAT(Log().Text(), HasSubstr(c.wantLog));
    EXPECT_THAT(Log().Text(), ::testing::Not(HasSubstr("s3cr3t")));
    EXPECT_EQ(Hits("PUT", tessaro::testing::kObjectUploadPath), c.puts);
    // One registration plus the PUTs: 2 requests when the PUT is refused, 1 when the item is
    // missing. A retry or a confirmation would raise the count.
    EXPECT_EQ(cloud_.RequestCount(), 1 + c.puts) << "a single attempt, and no confirmation";
  }
  EXPECT_EQ(ErrEmptyWriteURLResponse.Text(), "empty write url response");
}

// Checks that one event goes out per call, whether the upload succeeds, fails before registering
// or fails after it, and that its text equals the returned error.
TEST_F(ObjectStorageTest, UploadExtensionSendsItsEventOnEveryReturn) {
  const gen::structs::ExtensionMetaInfo meta{.BrowserType = "verdin", .Name = "ext", .Version = "1.0"};
  // The quotes are escaped because the meta record is itself JSON text stored inside a JSON string
  // field.
  const std::string metaText = R"({\"extension\":{\"browser_type\":\"verdin\",\"name\":\"ext\",\"version\":\"1.0\"}})";
  struct Case {
    std::string name;
    // An absent value selects the default reply in the loop, so a case states only the step it
    // changes.
    std::optional<tessaro::testing::Answer> types, write;
    std::string wantTypeID;  // in the registered record; empty: none registered
    std::string wantError;   // also the event's text
  } cases[] = {
      {"success: the type of \"Extensions\", no error text", std::nullopt, std::nullopt,
       "3f2b8d6c-1e4a-4c9b-8f7d-5a6e0b2c9d14", ""},
      {"no type of that name: an empty type id, the upload goes on",
       Json(200,
            EnvelopeJson(200, "", "", R"({"types":[{"id":"11111111-2222-4333-8444-555555555555","name":"Files"}]})")),
       std::nullopt, "", ""},
      {"types unavailable", Json(500, EnvelopeJson(500)), std::nullopt, "-", "object types return empty response"},
      {"write reply without an item", std::nullopt, Json(200, EnvelopeJson(200)),
       "3f2b8d6c-1e4a-4c9b-8f7d-5a6e0b2c9d14", "empty write url response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.ClearRequests();
    // The default id is in upper case while the record is expected in lower case, which shows that
    // the id is parsed and written out again, not copied as text.
    routes_->GetObjectTypes.Reply(c.types.value_or(
        Json(200, EnvelopeJson(200, "", "",
                               R"({"types":[{"id":"3F2B8D6C-1E4A-4C9B-8F7D-5A6E0B2C9D14","name":"Extensions"}]})"))));
    routes_->UploadObject.Reply(c.write.value_or(WriteItem()));
    auto id = objects_->UploadExtension(Ctx(), kWorkspace, "ext 1.0.zip", "verdin", "cloud", "zip bytes", meta);
    EXPECT_EQ(id ? std::string() : id.error().Text(), c.wantError);
    auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    // On success the event carries no err_msg field at all; on failure it carries the text and
    // is_success false.
    EXPECT_EQ(events[0], c.wantError.empty()
                             ? R"({"browser_type":"verdin","is_success":true,"name":"ext","storage_type":"cloud"})"
                             : Sprintf(R"({"browser_type":"verdin","err_msg":"%s","is_success":false,"name":"ext",)"
                                       R"("storage_type":"cloud"})",
                                       c.wantError));
    auto registered = cloud_.Requests("POST", Under("/upload"));
    // "-" marks the case that fails before anything is registered. An empty wantTypeID still
    // expects a record, with an empty object_type_id.
    if (c.wantTypeID == "-") {
      EXPECT_TRUE(registered.empty());
      continue;
    }
    ASSERT_EQ(registered.size(), 1u);
    // Size 9 is the length of "zip bytes". The record has no encryption fields, since extensions
    // are sent unsealed.
    EXPECT_EQ(registered[0].body,
              Sprintf(R"({"key_data":{"hash":"%s","key":"ext 1.0.zip"},"meta_info":"%s","object_path":"",)"
                      R"("object_type_id":"%s","size":9,"storage_type":"cloud"})",
                      *utils::ContentMD5("zip bytes"), metaText, c.wantTypeID));
  }

  // A failed event changes nothing.
  routes_->UploadObject.Reply(WriteItem());
  // The upload itself is sound here and only the statistics route fails, so the id must still be
  // returned and the failure appear in the log.
  stats_->ExtensionImport.Reply(Json(500, EnvelopeJson(500, "STATS_DOWN", "statistics down")));
  Log().Clear();
  auto id = objects_->UploadExtension(Ctx(), kWorkspace, "ext 1.0.zip", "verdin", "cloud", "zip bytes", meta);
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(*id, tessaro::testing::kUploadedObjectId);
  EXPECT_THAT(Log().Text(), HasSubstr("send extension import event error: "));
}

// "a//./b/../c/name" must land at "a/c/name", while "a/../../x" cleans to "../x" and leads out of
// the cache. The mask of 0 lets the requested modes show unchanged on the created files and
// folders.
TEST_F(ObjectStorageTest, DownloadPlacesTheStorageKeyInTheCache) {
  ScopedUmask mask(0);
  struct Case {
    std::string key;
    std::string want;  // below the cache; empty: refused
  } cases[] = {
      {"a/b/name", "a/b/name"}, {"name", "name"}, {"a//./b/../c/name", "a/c/name"},
      {"a/../../x", ""},        {"..", ""},       {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Starting without a cache folder makes each case create its own folders, and lets a refused
    // key be checked for having made none.
    fs::remove_all(Cache());
    cloud_.ClearRequests();
    ReadItem(c.key);
    auto path = objects_->Download(Ctx(), kWorkspace, kObject, false);
    if (c.want.empty()) {
      ASSERT_FALSE(path);
      EXPECT_THAT(path.error().Text(), HasSubstr("illegal file path"));
      EXPECT_FALSE(fs::exists(Cache())) << "nothing is made for a refused key";
      // This is where "../x" would have landed: beside the cache folder, inside the data folder.
      EXPECT_FALSE(fs::exists(data_.Join("x")));
      EXPECT_EQ(Hits("GET", tessaro::testing::kObjectDownloadPath), 0u);
      continue;
    }
    ASSERT_TRUE(path) << path.error().Text();
    EXPECT_EQ(*path, Cache(c.want));
    EXPECT_EQ(tessaro::testing::ReadFile(*path), "object bytes");
    EXPECT_EQ(ModeOf(*path), 0600u);
    // Walks up from the file's parent and stops once the path is shorter than the cache folder's.
    // For "a/c/name" it checks "a/c", then "a", then the cache folder itself.
    for (std::string dir = fs::path(*path).parent_path(); dir.size() >= Cache().size();
         dir = fs::path(dir).parent_path()) {
      EXPECT_EQ(ModeOf(dir), 0700u) << dir;
    }
  }
}

// Covers the points at which a download can stop: the read reply, the address check, the status
// and the body. In each case no file may appear under the key.
TEST_F(ObjectStorageTest, DownloadFailuresAreReturned) {
  struct Case {
    std::string name;
    std::optional<tessaro::testing::Answer> read, get;
    std::string path;  // of the GET's URL; empty: the default one
    std::string want, wantLog;
  } cases[] = {
      {"read reply without an item", Json(200, EnvelopeJson(200)), std::nullopt, "", "empty read url response",
       "GetObjectStorageReadURL read URL response is empty"},
      {"GET answered 404", std::nullopt, tessaro::testing::Status(404), "", "http http client error",
       "http status code for downloading object got 404"},
      {"GET answered 201", std::nullopt, Text(201, "x"), "", "http http client error",
       "http status code for downloading object got 201"},
      {"a 200 cut short", std::nullopt,
       [] {
         // The raw reply announces 4096 bytes but carries 4, so the client sees status 200 and
         // then a broken body. That is the branch with the "read error: " prefix and not the
         // general client error.
         auto a = Text(200, std::string(4096, 'x'));
         a.raw = "HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\nxxxx";
         return a;
       }(),
       "", "read error: ", "can't read response body after downloading object: "},
      {"plain http to a host that is not loopback", std::nullopt, std::nullopt, "http://192.0.2.1/o",
       "http http client error", "plain http is allowed only to a loopback address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log().Clear();
    // The order matters: the default item is set first, then replaced by the case's own address or
    // by its whole read reply.
    ReadItem("k/name");
    if (!c.path.empty()) {
      routes_->GetDownloadURLByObjectID.Reply(
          Json(200, EnvelopeJson(200, "", "", Sprintf(R"({"key":"k/name","url":%q})", c.path))));
    }
    if (c.read) routes_->GetDownloadURLByObjectID.Reply(*c.read);
    get_->Reply(c.get.value_or(Text(200, "object bytes")));
    auto path = objects_->Download(Ctx(), kWorkspace, kObject, false);
    ASSERT_FALSE(path);
    EXPECT_THAT(path.error().Text(), HasSubstr(c.want));
    EXPECT_THAT(Log().Text(), HasSubstr(c.wantLog));
    // The write starts only after a complete body, so even the cut-short reply leaves no partial
    // file.
    EXPECT_FALSE(fs::exists(Cache("k/name")));
  }
}

TEST_F(ObjectStorageTest, DownloadsCheckTheCertificate) {
  // The fake cloud's certificate is not trusted by the transfer doer.
  ReadItem("name");
  routes_->GetDownloadURLByObjectID.Reply(
      Json(200, EnvelopeJson(200, "", "",
                             Sprintf(R"({"key":"name","url":%q})",
                                     cloud_.HttpsURL() + std::string(tessaro::testing::kObjectDownloadPath)))));
  auto path = objects_->Download(Ctx(), kWorkspace, kObject, false);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), storage::ErrTransferHTTPClient);
  // The certificate is refused during the TLS handshake, before a request is sent, so the server
  // records no GET.
  EXPECT_EQ(Hits("GET", tessaro::testing::kObjectDownloadPath), 0u);
}

TEST_F(ObjectStorageTest, ConversionsMoveTheBytesAndConfirm) {
  ReadItem("Extensions/e.zip");
  auto path = objects_->ConvertToLocal(Ctx(), kWorkspace, kObject);
  ASSERT_TRUE(path) << path.error().Text();
  EXPECT_EQ(*path, Cache("Extensions/e.zip"));
  auto confirmed = cloud_.Requests("POST", Under(Sprintf("/%s/confirm_cloud_to_local", kObject)));
  ASSERT_EQ(confirmed.size(), 1u);
  // The confirmation must carry the very path that was returned to the caller.
  EXPECT_EQ(confirmed[0].body, Sprintf(R"({"object_path":%q})", *path));

  // A failed confirmation leaves the written file.
  routes_->ConfirmCloudToLocal.Reply(Json(500, EnvelopeJson(500)));
  // The file of the first conversion is removed so that its presence afterwards can only come from
  // the second, whose confirmation fails.
  fs::remove(*path);
  EXPECT_FALSE(objects_->ConvertToLocal(Ctx(), kWorkspace, kObject));
  EXPECT_TRUE(fs::exists(*path));

  // ConvertToCloud returns an Error, which is false when there is none, so ASSERT_FALSE means
  // success here. The path need not exist, as the content is passed in and only "e.zip" is taken
  // from the path.
  ASSERT_FALSE(objects_->ConvertToCloud(Ctx(), kWorkspace, kObject, "/somewhere/e.zip", "hello"));
  auto prepared = cloud_.Requests("POST", Under(Sprintf("/%s/prepare_local_to_cloud", kObject)));
  ASSERT_EQ(prepared.size(), 1u);
  EXPECT_EQ(prepared[0].body, R"({"key_data":{"hash":"XUFAKrxLKna5cZ2REBfFkg==","key":"e.zip"},"size":5})");
  auto puts = cloud_.Requests("PUT", tessaro::testing::kObjectUploadPath);
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].body, "hello");
  EXPECT_EQ(Hits("POST", Under(Sprintf("/%s/confirm_local_to_cloud", kObject))), 1u);

  put_->Reply(tessaro::testing::Status(201));
  EXPECT_EQ(objects_->ConvertToCloud(Ctx(), kWorkspace, kObject, "/somewhere/e.zip", "hello"),
            storage::ErrTransferHTTPClient);
  // Still 1, from the successful conversion above: the PUT answered 201 was not confirmed.
  EXPECT_EQ(Hits("POST", Under(Sprintf("/%s/confirm_local_to_cloud", kObject))), 1u);
}

TEST_F(ObjectStorageTest, AConversionWhoseAddressReplyHasNoItemStopsThere) {
  struct Case {
    std::string name;
    std::string data;  // of the prepare reply; empty: no "data" key
  } cases[] = {{"no data", ""}, {"data null", "null"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An envelope without "data" and one with a null "data" must end the same way, as a missing
    // item and not as a parse error.
    const auto reply = Json(200, c.data.empty() ? EnvelopeJson(200) : EnvelopeJson(200, "", "", c.data));
    routes_->PrepareCloudToLocal.Reply(reply);
    routes_->PrepareLocalToCloud.Reply(reply);
    cloud_.ClearRequests();
    Log().Clear();

    auto path = objects_->ConvertToLocal(Ctx(), kWorkspace, kObject);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), ErrEmptyReadURLResponse);
    EXPECT_EQ(path.error().Text(), "empty read url response");
    EXPECT_THAT(Log().Text(), HasSubstr("PrepareCloudToLocal read URL response is empty"));
    EXPECT_FALSE(fs::exists(Cache())) << "nothing is written";

    Error err = objects_->ConvertToCloud(Ctx(), kWorkspace, kObject, "/somewhere/e.zip", "hello");
    EXPECT_EQ(err, ErrEmptyWriteURLResponse);
    EXPECT_EQ(err.Text(), "empty write url response");
    EXPECT_THAT(Log().Text(), HasSubstr("PrepareLocalToCloud write URL response is empty"));

    // Only the two prepare requests went out: no transfer, no confirmation.
    EXPECT_EQ(Hits("GET", Under(Sprintf("/%s/prepare_cloud_to_local", kObject))), 1u);
    EXPECT_EQ(Hits("POST", Under(Sprintf("/%s/prepare_local_to_cloud", kObject))), 1u);
    // One prepare request for each direction. A transfer or a confirmation would push the total
    // above 2.
    EXPECT_EQ(cloud_.RequestCount(), 2u);
  }
}

// Opens each object twice. The request counts show whether the second open used the cache, since
// the returned content looks the same either way.
TEST_F(ObjectStorageTest, OpenObjectFetchesOnlyWhatIsMissingOrEncrypted) {
  const json::Uuid id = *json::Uuid::Parse(kObject);
  // Plain: the first open fetches, the second reads the cache.
  ReadItem("docs/plain.txt", false);
  for (int i = 0; i < 2; ++i) {
    auto opened = objects_->OpenObject(Ctx(), kWorkspace, id, false);
    ASSERT_TRUE(opened) << opened.error().Text();
    EXPECT_EQ(opened->name, "plain.txt");
    EXPECT_EQ(opened->content, "object bytes");
    EXPECT_EQ(opened->size, 12);
  }
  // The read URL is requested on both opens, because the key in that reply names the cache file,
  // yet the bytes travel only once.
  EXPECT_EQ(Hits("GET", Under(Sprintf("/%s/download_url", kObject))), 2u);
  EXPECT_EQ(Hits("GET", tessaro::testing::kObjectDownloadPath), 1u);

  // Encrypted: fetched on every open, kept sealed on disk, returned open.
  cloud_.ClearRequests();
  const std::string sealed = *utils::Encrypt("secret text", kKey, kNonce);
  get_->Reply(Text(200, sealed));
  routes_->GetEncryptionData.Reply(EncryptionReply(utils::CreateEncryptionData(kKey, kNonce)));
  ReadItem("docs/sealed.bin", true);
  for (int i = 0; i < 2; ++i) {
    auto opened = objects_->OpenObject(Ctx(), kWorkspace, id, false);
    ASSERT_TRUE(opened) << opened.error().Text();
    EXPECT_EQ(opened->name, "sealed.bin");
    EXPECT_EQ(opened->content, "secret text");
    EXPECT_EQ(opened->size, 11);
    // The cache must hold the sealed bytes after each open, while the caller receives the 11
    // characters of "secret text".
    EXPECT_EQ(tessaro::testing::ReadFile(Cache("docs/sealed.bin")), sealed);
  }
  EXPECT_EQ(Hits("GET", tessaro::testing::kObjectDownloadPath), 2u);
  EXPECT_EQ(Hits("GET", Under(Sprintf("/%s/encryption_data", kObject))), 2u);
}

// The object is always marked encrypted, so OpenObject has to pass through the fetch and the
// decryption. Every expected text begins with "[OpenObject]".
TEST_F(ObjectStorageTest, OpenObjectFailures) {
  const json::Uuid id = *json::Uuid::Parse(kObject);
  const std::string sealed = *utils::Encrypt("secret text", kKey, kNonce);
  get_->Reply(Text(200, sealed));
  struct Case {
    std::string name;
    // The last two cases set no encryption reply: they fail at the read request, before that route
    // is asked.
    std::optional<tessaro::testing::Answer> read, encryption;
    std::string want;
  } cases[] = {
      {"no encryption data", std::nullopt,
       Json(200, EnvelopeJson(200, "", "",
                              R"({"current_version":1,"encrypted":true,"object_id":"o","object_type_id":"t"})")),
       "[OpenObject] unable to decrypt the file's content, no encryption data found"},
      {"no encryption record", std::nullopt, Json(200, EnvelopeJson(200)),
       "[OpenObject] request to GetEncryptionData error: got empty response for get encryption data for object " +
           std::string(kObject)},
      {"another key", std::nullopt, EncryptionReply(utils::CreateEncryptionData(std::string(32, 'k'), kNonce)),
       "[OpenObject] unable decrypt the file's content, err: cipher: message authentication failed"},
      {"encryption data that is no base64 of key and nonce", std::nullopt, EncryptionReply("a2V5:bm9uY2U="),
       "[OpenObject] unable to parse encryption data, err: failed to decode encryption_data: "},
      {"read reply without an item", Json(200, EnvelopeJson(200)), std::nullopt,
       "[OpenObject] GetObjectStorageReadURL read URL response is empty"},
      {"read request refused", Json(403, EnvelopeJson(403)), std::nullopt,
       "[OpenObject] error on GetObjectStorageReadURL: restricted permission"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadItem("docs/sealed.bin", true);
    if (c.read) routes_->GetDownloadURLByObjectID.Reply(*c.read);
    if (c.encryption) routes_->GetEncryptionData.Reply(*c.encryption);
    auto opened = objects_->OpenObject(Ctx(), kWorkspace, id, false);
    ASSERT_FALSE(opened);
    // Compares the start only, as the wrapped cause may continue after the given text.
    EXPECT_THAT(opened.error().Text(), ::testing::StartsWith(c.want));
  }
}

// Calls Init three times: without an address, with a missing icon and with the icon present. Only
// the second call may fetch.
TEST_F(ObjectStorageTest, InitFetchesTheIconOnce) {
  ScopedUmask mask(0);
  const std::string branding = data_.Join("profiles/branding");
  const std::string icon = branding + "/chrome-icon.png";
  cloud_.On("GET", "/icon.png").Reply(Text(200, "png"));

  objects_->Init("");
  // Not even the profiles folder is made, as the address is checked before any folder is created.
  EXPECT_FALSE(fs::exists(data_.Join("profiles")));
  EXPECT_THAT(Log().Text(), HasSubstr("chromeIconURL environment variable is not set, skipping icon download"));

  objects_->Init(cloud_.URL() + "/icon.png");
  EXPECT_EQ(tessaro::testing::ReadFile(icon), "png");
  // The icon is readable by others, but its folder is 0700. The mask of 0 makes these the modes
  // the code asked for.
  EXPECT_EQ(ModeOf(icon), 0644u);
  EXPECT_EQ(ModeOf(branding), 0700u);
  EXPECT_THAT(Log().Text(), HasSubstr("icon successfully downloaded and saved to " + icon));

  objects_->Init(cloud_.URL() + "/icon.png");
  EXPECT_EQ(Hits("GET", "/icon.png"), 1u) << "an icon present is kept";
  EXPECT_THAT(Log().Text(), HasSubstr("icon already exists at " + icon + ", skipping download"));
}

TEST_F(ObjectStorageTest, InitGivesUpOnAStalledHostAtTheStallLimit) {
  // Replaces the fixture's doer with one that gives up after 200 ms without data. The 5 s bound
  // below leaves room for a slow machine and still catches a call that hangs.
  UseDoer({.connectTimeout = 2s, .stallTimeout = 200ms});
  cloud_.On("GET", "/icon.png").Reply(tessaro::testing::Stall());
  const auto start = std::chrono::steady_clock::now();
  objects_->Init(cloud_.URL() + "/icon.png?sig=s3cr3t");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The logged address ends at "/icon.png", so the query with its marker has been cut off.
  EXPECT_THAT(Log().Text(), HasSubstr("failed to download icon from " + cloud_.URL() + "/icon.png: "));
  EXPECT_THAT(Log().Text(), ::testing::Not(HasSubstr("s3cr3t")));
  EXPECT_FALSE(fs::exists(data_.Join("profiles/branding/chrome-icon.png")));
}

}  // namespace
}  // namespace tessaro::launcher::cloud

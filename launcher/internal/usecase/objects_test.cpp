/*
 * Runs the object and extension operations of LauncherService against fakes and compares the
 * reply, and in the table test and the default-download test also the ordered list of calls made
 * on the way. The fakes write to one shared CallLog, so an empty list shows that a refusal came
 * before any logged call. The fixture supplies a real file and a real pipe, so the service's own
 * file checks run against the file system. The table test builds new fakes and a new service for
 * each row. The failure test keeps one service, changes the scripted errors between calls and also
 * searches the captured application log.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/json/record.h"
#include "launcher/internal/browser/storage/cloud/object_storage.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/usecase/test_support.h"
#include "openapi/gen/structs/extension.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tessaro::launcher::usecase {
namespace {

using testing::CallLog;
using testing::Fakes;

constexpr std::string_view kAuthorization = "Bearer caller-token";
// The same id in two spellings. Tests parse this upper-case one and expect the lower-case one in
// replies and logged calls, so code that kept the caller's spelling would fail.
constexpr std::string_view kObjectID = "5A0B6C1D-2E3F-4A5B-8C6D-7E8F9A0B1C2D";
constexpr std::string_view kObjectIDLower = "5a0b6c1d-2e3f-4a5b-8c6d-7e8f9a0b1c2d";

// Object storage that logs each call with what it was handed.
class FakeObjects : public cloud::ObjectStorage {
 public:
  // Takes the log the other fakes write to, so that calls on different fakes land in one list and
  // their order can be compared.
  explicit FakeObjects(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  Error err;  // every call's failure when set

  // The call is logged before err is returned, so a failing call is still visible. The brackets
  // around the content make even an empty content show up, as [].
  Error ConvertToCloud(const Ctx&, std::string_view ws, std::string_view id, std::string_view path,
                       std::string_view content) override {
    log_->Add("ConvertToCloud " + std::string(ws) + " " + std::string(id) + " " + std::string(path) + " [" +
              std::string(content) + "]");
    return err;
  }
  Result<std::string> ConvertToLocal(const Ctx&, std::string_view ws, std::string_view id) override {
    log_->Add("ConvertToLocal " + std::string(ws) + " " + std::string(id));
    if (err) return Fail(err);
    return "/cache/" + std::string(id);
  }
  // The suffix appears only for true. The download row passes an unset flag and expects no suffix,
  // which pins that unset reaches the storage as false.
  Result<std::string> Download(const Ctx&, std::string_view ws, std::string_view id, bool builtin) override {
    log_->Add("Download " + std::string(ws) + " " + std::string(id) + (builtin ? " builtin" : ""));
    if (err) return Fail(err);
    return "/cache/" + std::string(id);
  }
  void Init(std::string_view) override {}
  // The fixed object has five bytes of content, "say 1", and a size of 5. The open row expects
  // exactly these values in the reply's data.
  Result<cloud::OpenedObject> OpenObject(const Ctx&, std::string_view ws, const json::Uuid& id, bool builtin) override {
    log_->Add("OpenObject " + std::string(ws) + " " + id.String() + (builtin ? " builtin" : ""));
    if (err) return Fail(err);
    return cloud::OpenedObject{"run.js", "say 1", 5};
  }
  // Logs the metadata as JSON, so a row compares its fields at once. An unset optional is left
  // out: the local upload row shows no object_meta, while the create row does. A failed marshal
  // logs "?" and so fails the comparison.
  Result<std::string> Upload(const Ctx&, std::string_view ws, const launcherapi::FileData& data,
                             std::string_view content) override {
    log_->Add("Upload " + std::string(ws) + " " + json::Marshal(data).value_or("?") + " [" + std::string(content) +
              "]");
    if (err) return Fail(err);
    return std::string("meta-1");
  }
  // Fails with ErrNotScripted whatever err holds, and logs nothing.
  Result<std::string> UploadExtension(const Ctx&, std::string_view, std::string_view, const structs::BrowserType&,
                                      const structs::ObjectStorageType&, std::string_view,
                                      const structs::ExtensionMetaInfo&) override {
    return Fail(testing::ErrNotScripted);
  }

 private:
  std::shared_ptr<CallLog> log_;
};

// The order of the members matters: objects is initialised from fakes.log, so fakes has to be
// declared before it.
struct ObjectsTest : ::testing::Test {
  Fakes fakes;
  std::shared_ptr<FakeObjects> objects = std::make_shared<FakeObjects>(fakes.log);
  tessaro::testing::TempDir dir;
  // Read when the download runs, not when the service is built, so a test may set it after calling
  // Service().
  Error downloadErr;

  void SetUp() override {
    // Text left by an earlier test could otherwise satisfy a search of the log.
    tessaro::testing::AppLog().Clear();
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before a test reads it.
    std::ofstream(dir.Join("a.txt")) << "file bytes";
    // No one opens this pipe for writing, so a plain blocking open for reading would hang the
    // test.
    ASSERT_EQ(::mkfifo(dir.Join("pipe").c_str(), 0600), 0);
    // The gate starts open, so a test that wants it closed or failing has to change it.
    fakes.browser->gates = std::map<std::string, bool>{{"browsers:extensions", true}};
  }

  // Hands over the fakes as they are now. After replacing fakes or objects a test needs a new
  // service. The download lambda holds the fixture's address, so the service must not be called
  // once the fixture is gone.
  std::shared_ptr<LauncherService> Service() {
    Fields f = fakes.MakeFields();
    f.objectStorage = objects;
    f.extensionDownload = [this](const Ctx&, std::string_view url, std::string_view ws,
                                 const structs::ObjectStorageType& storage, const structs::BrowserType& type) {
      fakes.log->Add("DownloadExtension " + std::string(url) + " " + std::string(ws) + " " + storage + " " + type);
      return downloadErr;
    };
    return NewFromFields(std::move(f));
  }

  // Leaving out encrypt differs from passing false: an unset value is absent from the logged JSON,
  // while false is written as "encrypt":false.
  static launcherapi::FileData File(std::string path, std::string storage, std::optional<bool> encrypt = {}) {
    launcherapi::FileData f;
    f.Encrypt = encrypt;
    f.ObjectPath = std::move(path);
    f.ObjectTypeId = "type-1";
    f.StorageType = std::move(storage);
    return f;
  }
};

TEST_F(ObjectsTest, Operations) {
  const json::Uuid id = *json::Uuid::Parse(kObjectID);
  const std::string lower(kObjectIDLower);
  const std::string a = dir.Join("a.txt");
  // Shared by the missing file, the pipe, the folder and the device, so the caller can't tell
  // these cases apart from the reply.
  const std::string notAvailable = R"({"status":{"error_code":"BAD_REQUEST_VALUES","http_code":400,)"
                                   R"("message":"File is not available"}})";
  const std::string auth = "Authenticate " + std::string(kAuthorization);
  // One operation with its exact outcome. The calls must match in number, order and text, and an
  // empty list means that nothing was logged.
  struct Row {
    std::string name;
    std::function<std::string(LauncherService&)> run;  // the reply as JSON
    std::string reply;
    std::vector<std::string> calls;
  };
  const std::vector<Row> rows = {
      {"encrypt local is refused before the file is read",
       [&](LauncherService& s) {
         // The path doesn't exist on purpose: if the file were read first, the reply would be
         // "File is not available" and not the one about encryption.
         return *json::Marshal(s.ObjStoreUpload(Background(), "ws-1", File(dir.Join("missing"), "local", true)));
       },
       R"({"status":{"error_code":"BAD_REQUEST_VALUES","http_code":400,"message":"Can't encrypt local object"}})",
       {}},
      {"local upload without encryption",
       [&](LauncherService& s) {
         // The full path goes to the storage as object_path, while the message names just the last
         // part, a.txt.
         return *json::Marshal(s.ObjStoreUpload(Background(), "ws-1", File(a, "local", false)));
       },
       R"({"data":{"meta_id":"meta-1"},"status":{"error_code":"","http_code":200,)"
       R"("message":"a.txt saved successfully to local storage"}})",
       {"Upload ws-1 {\"encrypt\":false,\"object_path\":\"" + a +
        "\",\"object_type_id\":\"type-1\",\"storage_type\":\"local\"} [file bytes]"}},
      {"missing file",
       [&](LauncherService& s) {
         return *json::Marshal(s.ObjStoreUpload(Background(), "ws-1", File(dir.Join("no"), "cloud")));
       },
       notAvailable,
       {}},
      {"a pipe does not stall",
       [&](LauncherService& s) {
         return *json::Marshal(s.ObjStoreUpload(Background(), "ws-1", File(dir.Join("pipe"), "cloud")));
       },
       notAvailable,
       {}},
      {"a folder",
       [&](LauncherService& s) {
         return *json::Marshal(s.ObjStoreUpload(Background(), "ws-1", File(dir.Path(), "cloud")));
       },
       notAvailable,
       {}},
      {"a device",
       [&](LauncherService& s) {
         // The device yields bytes without end, so code that read it to the end would not return.
         return *json::Marshal(s.ObjStoreUpload(Background(), "ws-1", File("/dev/zero", "cloud")));
       },
       notAvailable,
       {}},
      {"create stores name.extension in the cloud",
       [&](LauncherService& s) {
         // No file is involved: the name "run" and extension "js" are joined to "run.js", which
         // serves as object_path, and "body" is handed over as the content.
         return *json::Marshal(
             s.ObjCreateAndUpload(Background(), "ws-1", true, "body", "js", std::string("{}"), "run", "type-2"));
       },
       R"({"data":{"meta_id":"meta-1"},"status":{"error_code":"","http_code":200,)"
       R"("message":"run.js saved successfully to cloud storage"}})",
       {R"(Upload ws-1 {"encrypt":true,"object_meta":"{}","object_path":"run.js","object_type_id":"type-2",)"
        R"("storage_type":"cloud"} [body])"}},
      {"create without extension",
       [&](LauncherService& s) {
         return *json::Marshal(s.ObjCreateAndUpload(Background(), "ws-1", {}, "b", "", {}, "run", "t"));
       },
       R"({"status":{"error_code":"BAD_REQUEST_VALUES","http_code":400,)"
       R"("message":"Object name and extension are required"}})",
       {}},
      {"create without type id",
       [&](LauncherService& s) {
         return *json::Marshal(s.ObjCreateAndUpload(Background(), "ws-1", {}, "b", "js", {}, "run", ""));
       },
       R"({"status":{"error_code":"BAD_REQUEST_VALUES","http_code":400,"message":"Object type ID are required"}})",
       {}},
      {"open names the id in lower case",
       [&](LauncherService& s) { return *json::Marshal(s.OpenObjectByID(Background(), kAuthorization, true, id)); },
       R"({"data":{"file_content":"say 1","object_name":"run.js","object_size":5},)"
       R"("status":{"error_code":"","http_code":200,"message":"Object run.js with ID )" +
           lower + R"( opened"}})",
       {auth, "OpenObject ws-1 " + lower + " builtin"}},
      {"download",
       [&](LauncherService& s) { return *json::Marshal(s.ObjStoreDownload(Background(), kAuthorization, id, {})); },
       R"({"status":{"error_code":"","http_code":200,"message":"Object downloaded to the disk at /cache/)" + lower +
           R"("}})",
       {auth, "Download ws-1 " + lower}},
      {"local to cloud hands over the bytes",
       [&](LauncherService& s) { return *json::Marshal(s.ObjLocalToCloud(Background(), "ws-1", "obj-1", a)); },
       R"({"data":{"meta_id":"obj-1"},"status":{"error_code":"","http_code":200,)"
       R"("message":"a.txt converted successfully to cloud storage type"}})",
       {"ConvertToCloud ws-1 obj-1 " + a + " [file bytes]"}},
      {"local to cloud of a pipe",
       [&](LauncherService& s) {
         return *json::Marshal(s.ObjLocalToCloud(Background(), "ws-1", "obj-1", dir.Join("pipe")));
       },
       R"({"status":{"error_code":"BAD_REQUEST_VALUES","http_code":400,"message":"File is not available"}})",
       {}},
      {"cloud to local",
       [&](LauncherService& s) { return *json::Marshal(s.ObjCloudToLocal(Background(), "ws-1", "obj-1")); },
       R"({"status":{"error_code":"","http_code":200,"message":"object converted successfully to local at /cache/obj-1"}})",
       {"ConvertToLocal ws-1 obj-1"}},
      {"extension gate off: no store is asked",
       [&](LauncherService& s) {
         // Runs after the loop has opened the gate and built the service. The service shares this
         // browser fake, so the change still reaches it, and a gate absent from the map counts as
         // off.
         fakes.browser->gates = std::map<std::string, bool>{};
         return *json::Marshal(s.CreateExtensionFromURL(Background(), "ws-1", "verdin", "cloud", "https://x/ext"));
       },
       R"({"status":{"error_code":"RESTRICTED_BY_PLAN","http_code":403,"message":"Feature not available on your plan"}})",
       {"IsFeatureEnabled ws-1 browsers:extensions"}},
      {"extension added",
       [&](LauncherService& s) {
         // The operation takes the browser type before the storage type, the download takes them
         // the other way round. The expected "local tarsier" would expose a mix-up.
         return *json::Marshal(s.CreateExtensionFromURL(Background(), "ws-1", "tarsier", "local", "https://x/ext"));
       },
       R"({"status":{"error_code":"","http_code":200,"message":"Extension successfully added"}})",
       {"IsFeatureEnabled ws-1 browsers:extensions", "DownloadExtension https://x/ext ws-1 local tarsier"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Fakes fresh;
    fresh.browser->gates = std::map<std::string, bool>{{"browsers:extensions", true}};
    // The new fakes must be in place before objects and the service are made from them. An old
    // FakeObjects would write to the old log, and its calls would be missing from the list
    // compared below.
    fakes = fresh;
    objects = std::make_shared<FakeObjects>(fakes.log);
    auto svc = Service();
    EXPECT_EQ(row.run(*svc), row.reply);
    EXPECT_EQ(fakes.log->Calls(), row.calls);
  }
}

// Failures of the service answer through the error table; the opening of
// an object maps the one error it wraps, and a wrapper of several as it is.
TEST_F(ObjectsTest, Failures) {
  const json::Uuid id = *json::Uuid::Parse(kObjectID);
  auto svc = Service();
  // Sends the expected error through the same two functions as the service, so the test pins which
  // error is mapped without repeating codes and messages.
  auto statusOf = [](const Error& err) { return testing::StatusText(ToStatus(HandleError(err))); };

  objects->err = ErrProfileNotFound;
  EXPECT_EQ(testing::StatusText(svc->ObjStoreUpload(Background(), "ws-1", File(dir.Join("a.txt"), "cloud")).Status),
            statusOf(ErrProfileNotFound));
  EXPECT_EQ(testing::StatusText(svc->ObjCloudToLocal(Background(), "ws-1", "o").Status), statusOf(ErrProfileNotFound));

  const Error cause = NewError("disk gone");
  struct Row {
    Error err;
    Error mapped;
  };
  const Error single = Errorf("opening object: %w", cause);
  const Error several = Errorf("opening object: %w, %w", cause, ErrProfileNotFound);
  // A wrapper of one error is answered as its cause, a wrapper of two as itself, and a bare error
  // unchanged.
  for (const Row& row : {Row{single, cause}, Row{several, several}, Row{cause, cause}}) {
    SCOPED_TRACE(row.err.Text());
    // Needed in each round: "disk gone", sought in the third, is part of the text logged in the
    // first, so old text would let that check pass.
    tessaro::testing::AppLog().Clear();
    objects->err = row.err;
    auto r = svc->OpenObjectByID(Background(), kAuthorization, {}, id);
    EXPECT_EQ(testing::StatusText(r.Status), statusOf(row.mapped));
    EXPECT_FALSE(r.Data);
    // The log has to hold the full text of the wrapper, even where the reply is mapped from the
    // cause alone.
    EXPECT_NE(tessaro::testing::AppLog().Text().find(row.err.Text()), std::string::npos);
  }

  // The extension download's failure and a failed gate query are logged.
  downloadErr = NewError("store answered 404");
  tessaro::testing::AppLog().Clear();
  EXPECT_EQ(testing::StatusText(svc->CreateExtensionFromURL(Background(), "ws-1", "verdin", "cloud", "u").Status),
            statusOf(downloadErr));
  EXPECT_NE(tessaro::testing::AppLog().Text().find("error downloading extension: store answered 404"),
            std::string::npos);
  // Here the query itself fails, unlike an empty map, which answers that the gate is off.
  // downloadErr is still set, but the expected status is that of the gate's error.
  fakes.browser->gates = Fail(ErrServiceUnavailable);
  EXPECT_EQ(testing::StatusText(svc->CreateExtensionFromURL(Background(), "ws-1", "verdin", "cloud", "u").Status),
            statusOf(ErrServiceUnavailable));
  EXPECT_NE(tessaro::testing::AppLog().Text().find("feature gate browsers:extensions workspace ws-1: "),
            std::string::npos);
}

// Without a download of its own the service uses the store download; an
// address without an extension id fails there before any request.
TEST_F(ObjectsTest, TheStoreDownloadIsTheDefault) {
  // extensionDownload is not set here, unlike in Service(), so no DownloadExtension line can
  // appear in the log.
  Fields f = fakes.MakeFields();
  f.objectStorage = objects;
  auto r = NewFromFields(std::move(f))
               ->CreateExtensionFromURL(Background(), "ws-1", "verdin", "cloud", "https://127.0.0.1:1/");
  EXPECT_NE(r.Status.HttpCode, 200);
  EXPECT_NE(tessaro::testing::AppLog().Text().find("error downloading extension: "), std::string::npos);
  // The gate query is the sole entry: the download failed before anything was handed to the object
  // storage.
  EXPECT_EQ(fakes.log->Calls(), (std::vector<std::string>{"IsFeatureEnabled ws-1 browsers:extensions"}));
}

}  // namespace
}  // namespace tessaro::launcher::usecase

// What the tests of object storage and log upload share: the log they read
// and a gateway whose object calls go over the wire to the fake cloud's
// object storage routes, so that the records registered there can be
// checked.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/internal/browser/storage/test_support.h"
#include "openapi/gen/objectstorageapi/client.h"
#include "testing/log_capture.h"
#include "utils/path.h"

namespace tessaro::launcher::cloud::testing {

using namespace ::tessaro::launcher::gateway;  // the records of the methods
using storage::testing::StubGateway;

inline constexpr std::string_view kWorkspace = "0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3";

// The process-wide logger of the test program writes here, at debug.
inline tessaro::testing::CaptureWriter& Logged() { return tessaro::testing::AppLog(); }

// One extension import event as the gateway received it.
struct ImportEvent {
  std::string workspaceID, browserType, name, errorText, storageType;
};

// The object calls over the object storage client to the fake cloud, with
// the records the launcher's gateway sends: a reply other than 200 fails
// with "status <code>", a 200 envelope gives its data (none when absent).
// The import event is only recorded; eventError makes it fail.
class WireGateway final : public StubGateway {
 public:
  explicit WireGateway(std::shared_ptr<gen::objectstorageapi::ClientWithResponses> client)
      : client_(std::move(client)) {}

  Error eventError;

  std::vector<ImportEvent> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

  Error ConfirmCloudToLocal(const Ctx& ctx, std::string_view, std::string_view objectID,
                            std::string_view path) override {
    auto id = Id(objectID);
    if (!id) return id.error();
    return Done(client_->ConfirmCloudToLocalWithResponse(ctx, *id, {.ObjectPath = std::string(path)}, {}));
  }
  Error ConfirmLoadForObjectMetaByID(const Ctx& ctx, std::string_view, std::string_view objectID) override {
    auto id = Id(objectID);
    if (!id) return id.error();
    return Done(client_->ConfirmUploadCompletedByObjectIDWithResponse(ctx, *id, {}));
  }
  Error ConfirmLocalToCloud(const Ctx& ctx, std::string_view, std::string_view objectID) override {
    auto id = Id(objectID);
    if (!id) return id.error();
    return Done(client_->ConfirmLocalToCloudWithResponse(ctx, *id, {}));
  }
  Error ExtensionImportEvent(const Ctx&, std::string_view workspaceID, std::string_view browserType,
                             std::string_view name, std::string_view errorText,
                             const structs::ObjectStorageType& storageType) override {
    std::lock_guard lock(mu_);
    events_.push_back(
        {std::string(workspaceID), std::string(browserType), std::string(name), std::string(errorText), storageType});
    return eventError;
  }
  Result<std::shared_ptr<gen::responses_object_storage::EncryptionData>> GetEncryptionData(const Ctx& ctx,
                                                                                           std::string_view,
                                                                                           const json::Uuid& objectID,
                                                                                           bool builtin) override {
    return Data(client_->GetEncryptionDataWithResponse(ctx, objectID, {.Builtin = builtin}, {}));
  }
  Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> GetObjectStorageReadURL(
      const Ctx& ctx, std::string_view, std::string_view objectID, bool builtin) override {
    auto id = Id(objectID);
    if (!id) return Fail(id.error());
    if (builtin) return Data(client_->GetBuiltinObjectDownloadURLWithResponse(ctx, *id, {}));
    return Data(client_->GetDownloadURLByObjectIDWithResponse(ctx, *id, {}));
  }
  Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> GetObjectStorageWriteURL(
      const Ctx& ctx, std::string_view, std::string_view objectPath, std::string_view objectTypeID,
      const structs::ObjectStorageType& storageType, std::string_view contentHash, int64_t size,
      std::optional<std::string> metaInfo, std::optional<bool> encrypted,
      std::optional<std::string> encryptionData) override {
    gen::requests_object_storage::FileData f;
    f.Encrypted = encrypted;
    f.EncryptionData = std::move(encryptionData);
    f.KeyData = {.Hash = std::string(contentHash), .Key = utils::BasePath(objectPath)};
    f.MetaInfo = std::move(metaInfo);
    f.ObjectPath = storageType == "cloud" ? "" : std::string(objectPath);
    f.ObjectTypeId = std::string(objectTypeID);
    f.Size = size;
    f.StorageType = storageType;
    return Data(client_->UploadObjectWithResponse(ctx, f, {}));
  }
  Result<std::vector<std::shared_ptr<gen::responses_object_storage::ObjectType>>> GetObjectTypes(
      const Ctx& ctx, std::string_view) override {
    auto data = Data(client_->GetObjectTypesWithResponse(ctx, {}));
    if (!data) return Fail(data.error());
    std::vector<std::shared_ptr<gen::responses_object_storage::ObjectType>> out;
    if (*data) {
      for (const auto& t : (*data)->Types)
        out.push_back(std::make_shared<gen::responses_object_storage::ObjectType>(t));
    }
    return out;
  }
  Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> PrepareCloudToLocal(
      const Ctx& ctx, std::string_view, std::string_view objectID) override {
    auto id = Id(objectID);
    if (!id) return Fail(id.error());
    return Data(client_->PrepareCloudToLocalWithResponse(ctx, *id, {}));
  }
  Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> PrepareLocalToCloud(
      const Ctx& ctx, std::string_view, std::string_view objectID, std::string_view key, std::string_view hash,
      int64_t size) override {
    auto id = Id(objectID);
    if (!id) return Fail(id.error());
    gen::requests_object_storage::PrepareLocalToCloudRequest body;
    body.KeyData = {.Hash = std::string(hash), .Key = std::string(key)};
    body.Size = size;
    return Data(client_->PrepareLocalToCloudWithResponse(ctx, *id, body, {}));
  }

 private:
  static Result<json::Uuid> Id(std::string_view text) {
    auto id = json::Uuid::Parse(text);
    if (!id) return Fail(NewError("invalid UUID"));
    return id;
  }
  template <class R>
  static Error Done(Result<R> r) {
    if (!r) return r.error();
    if (r->StatusCode() != 200) return Errorf("status %d", r->StatusCode());
    return {};
  }
  template <class R>
  static auto Data(Result<R> r) -> Result<std::shared_ptr<typename decltype(r->JSONDefault->Data)::value_type>> {
    using T = typename decltype(r->JSONDefault->Data)::value_type;
    if (Error err = Done(r)) return Fail(err);
    if (!r->JSONDefault) return Fail(NewError("no envelope"));
    if (!r->JSONDefault->Data) return std::shared_ptr<T>();
    return std::make_shared<T>(*r->JSONDefault->Data);
  }

  std::shared_ptr<gen::objectstorageapi::ClientWithResponses> client_;
  mutable std::mutex mu_;
  std::vector<ImportEvent> events_;
};

}  // namespace tessaro::launcher::cloud::testing

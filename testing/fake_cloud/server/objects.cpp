// The object storage service of the scenario: objects registered by an
// upload, their bytes in a presigned storage of the cloud's own (PUT
// checked against the announced Content-MD5, GET serving the bytes), their
// encryption data, and the moves between local and cloud storage.
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/format.h"
#include "testing/fake_cloud/object_storage.h"
#include "testing/fake_cloud/profile_data_service.h"
#include "testing/fake_cloud/server/scenario.h"

namespace tessaro::testing::scenario {
namespace {

using nlohmann::json;

// The type of plain files, beside "Extensions".
constexpr std::string_view kFilesTypeId = "c4f1a7d2-0b3e-4d59-9a86-2e7f1c5b3d40";

// `storage` and `bytes` change separately: a PUT fills `bytes`, while a registered object's
// `storage` changes in the two confirm calls of a move. Unset `bytes` means no PUT has succeeded
// since the object was registered or last went local; an empty string is a finished upload of zero
// bytes.
struct Object {
  std::string name{};  // the key's file name
  std::string typeId{};
  std::string storage{};  // "cloud" or "local"
  std::string objectPath{};
  // Unset when the upload did not say: ReadURL then leaves the field out, while EncryptionData
  // reports false.
  std::optional<bool> encrypted{};
  std::string encryptionData{};
  std::string hash{};  // the Content-MD5 the next PUT must carry
  std::optional<std::string> bytes{};
};

std::string TypeName(std::string_view id) { return id == kExtensionsTypeId ? "Extensions" : "Files"; }

}  // namespace

// Holds the records and bytes of all objects under one lock. Upload registers an object and, for a
// cloud one, returns the address for Put; once the bytes are there, ReadURL returns the address
// that Get serves. A move either way is a prepare call, a transfer by the client and a confirm
// call. `storage` changes in the confirm, so a move given up halfway leaves the object where it
// was.
class Objects {
 public:
  explicit Objects(const FakeCloud& cloud) : cloud_(cloud) {}

  Answer Upload(const RecordedRequest& r) {
    // Parsing without exceptions turns malformed JSON into a discarded value, which fails
    // is_object() and gets the same 400 as a body of the wrong shape.
    const json body = json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("key_data") || !body["key_data"].is_object()) {
      return Refusal(400, "BAD_REQUEST_BODY", "an object record expected");
    }
    const json& keyData = body["key_data"];
    Object o{.name = keyData.value("key", ""),
             .typeId = body.value("object_type_id", ""),
             .storage = body.value("storage_type", ""),
             .objectPath = body.value("object_path", ""),
             .encryptionData = body.value("encryption_data", ""),
             .hash = keyData.value("hash", "")};
    if (o.typeId != kExtensionsTypeId && o.typeId != kFilesTypeId) {
      return Refusal(400, "BAD_REQUEST_BODY", "object type ID not found");
    }
    if (o.name.empty() || (o.storage != "cloud" && o.storage != "local")) {
      return Refusal(400, "BAD_REQUEST_BODY", "a key and a storage type expected");
    }
    if (body.contains("encrypted") && body["encrypted"].is_boolean()) o.encrypted = body["encrypted"].get<bool>();
    const std::string id = NewUUID();
    // Read before `o` is moved into the map, as its fields can't be relied on afterwards. A local
    // object gets an empty URL: the cloud takes its bytes after PrepareLocalToCloud.
    const bool cloudStored = o.storage == "cloud";
    std::lock_guard lock(mu_);
    objects_[id] = std::move(o);
    return Data(json{{"key", id}, {"url", cloudStored ? PutURL(id) : ""}}.dump());
  }

  Answer Put(const RecordedRequest& r) {
    const std::string* md5 = r.Header("Content-MD5");
    std::lock_guard lock(mu_);
    auto it = objects_.find(r.params.at("id"));
    if (it == objects_.end()) return Text(404, "NoSuchKey");
    // The header must match the bytes received, and then the hash announced for the object, so
    // bytes are stored only when all three agree. A refused PUT leaves earlier bytes in place.
    if (!md5 || *md5 != ContentMD5Of(r.body)) return Text(400, "BadDigest");
    if (*md5 != it->second.hash) return Text(400, "the bytes are not those announced");
    it->second.bytes = r.body;
    return Status(200);
  }

  Answer Get(const RecordedRequest& r) {
    std::lock_guard lock(mu_);
    auto it = objects_.find(r.params.at("id"));
    if (it == objects_.end() || !it->second.bytes) return Text(404, "NoSuchKey");
    Answer a = Status(200).Header("Content-Type", "application/octet-stream");
    a.body = *it->second.bytes;
    return a;
  }

  // Changes no state: it reports whether a PUT has already succeeded, so it may be repeated, and
  // calling it too early does no harm.
  Answer ConfirmUpload(const RecordedRequest& r) {
    return WithObject(r, [](Object& o) {
      return o.bytes ? Json(200, EnvelopeJson(200)) : Refusal(400, "BAD_REQUEST_BODY", "upload not complete");
    });
  }

  Answer ReadURL(const RecordedRequest& r) {
    const std::string id = r.params.at("id");
    return WithObject(r, [&](Object& o) {
      // An object being moved to the cloud may already have its bytes here, but it is refused
      // until ConfirmLocalToCloud sets its storage.
      if (o.storage != "cloud" || !o.bytes) {
        return Refusal(400, "BAD_REQUEST_BODY", "download not available for this type of object");
      }
      json item{{"key", TypeName(o.typeId) + "/" + o.name}, {"url", GetURL(id)}};
      if (o.encrypted) item["encrypted"] = *o.encrypted;
      return Data(item.dump());
    });
  }

  Answer EncryptionData(const RecordedRequest& r) {
    const std::string id = r.params.at("id");
    return WithObject(r, [&](Object& o) {
      json data{{"current_version", 1},
                {"encrypted", o.encrypted.value_or(false)},
                {"object_id", id},
                {"object_type_id", o.typeId}};
      if (!o.encryptionData.empty()) data["encryption_data"] = o.encryptionData;
      return Data(data.dump());
    });
  }

  // Announces a new upload for a local object. The object stays local meanwhile, so preparing
  // again is allowed and the latest hash counts.
  Answer PrepareLocalToCloud(const RecordedRequest& r) {
    const json body = json::parse(r.body, nullptr, false);
    const std::string id = r.params.at("id");
    return WithObject(r, [&](Object& o) {
      if (o.storage == "cloud") return Refusal(400, "BAD_REQUEST_BODY", "object storage type already in cloud");
      if (!body.is_object() || !body.contains("key_data") || !body["key_data"].is_object()) {
        return Refusal(400, "BAD_REQUEST_BODY", "key_data expected");
      }
      // Put compares against this field, so without the update it would refuse any bytes that
      // differ from those announced at registration.
      o.hash = body["key_data"].value("hash", "");
      return Data(json{{"key", id}, {"url", PutURL(id)}}.dump());
    });
  }

  Answer ConfirmLocalToCloud(const RecordedRequest& r) {
    return WithObject(r, [](Object& o) {
      // Without this check an object could be marked as cloud storage with no bytes to serve. The
      // local path is dropped below because it no longer says where the object is.
      if (!o.bytes) return Refusal(400, "BAD_REQUEST_BODY", "upload not complete");
      o.storage = "cloud";
      o.objectPath.clear();
      return Json(200, EnvelopeJson(200));
    });
  }

  // Hands out the download address and changes nothing, so a failed download can be started again.
  // The bytes are kept until ConfirmCloudToLocal.
  Answer PrepareCloudToLocal(const RecordedRequest& r) {
    const std::string id = r.params.at("id");
    return WithObject(r, [&](Object& o) {
      if (o.storage == "local") return Refusal(400, "BAD_REQUEST_BODY", "object storage type already in local");
      return Data(json{{"key", TypeName(o.typeId) + "/" + o.name}, {"url", GetURL(id)}}.dump());
    });
  }

  // The object becomes local at the path the launcher wrote; the cloud
  // keeps no bytes of it from here on.
  Answer ConfirmCloudToLocal(const RecordedRequest& r) {
    const json body = json::parse(r.body, nullptr, false);
    return WithObject(r, [&](Object& o) {
      if (!body.is_object() || !body.contains("object_path") || !body["object_path"].is_string()) {
        return Refusal(400, "BAD_REQUEST_BODY", "object_path expected");
      }
      o.storage = "local";
      o.objectPath = body["object_path"];
      // From here Get answers 404 for this id, and a later move back needs a fresh PUT before
      // ConfirmLocalToCloud accepts it.
      o.bytes.reset();
      return Json(200, EnvelopeJson(200));
    });
  }

  // "<id> <storage> <bytes held or -> <name> <local path or ->" per object.
  Answer List(const RecordedRequest&) {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& [id, o] : objects_) {
      out += Sprintf("%s %s %s %s %s\n", id, o.storage, o.bytes ? std::to_string(o.bytes->size()) : "-", o.name,
                     o.objectPath.empty() ? "-" : o.objectPath);
    }
    return Text(200, out);
  }

 private:
  // Finds the object of the path's id and runs `f` on it with the lock held, so a check and the
  // change after it are one step. `f` must not lock `mu_` again, as std::mutex is not recursive,
  // and must not keep the reference.
  template <class F>
  Answer WithObject(const RecordedRequest& r, F&& f) {
    std::lock_guard lock(mu_);
    auto it = objects_.find(r.params.at("id"));
    if (it == objects_.end()) return Refusal(400, "BAD_REQUEST_BODY", "object ID not found");
    return f(it->second);
  }
  // Both paths must match the "/presigned/..." routes that InstallObjects registers.
  std::string PutURL(const std::string& id) const { return cloud_.URL() + "/presigned/put/" + id; }
  std::string GetURL(const std::string& id) const { return cloud_.URL() + "/presigned/get/" + id; }

  // Not owned: the cloud must outlive this object, since the addresses are built from it on
  // request.
  const FakeCloud& cloud_;
  std::mutex mu_;
  std::map<std::string, Object> objects_;
};

// Puts one shared Objects behind the API routes, the presigned addresses and the plain-text
// listing, so that all of them see the same state.
std::shared_ptr<Objects> InstallObjects(FakeCloud& cloud, Facts& facts) {
  auto objects = std::make_shared<Objects>(cloud);
  ObjectStorageRoutes os = InstallObjectStorageRoutes(cloud, "/api/v1");
  // The same two ids that Upload accepts; a new type has to be added in both places and in
  // TypeName.
  const json types = json::array(
      {json{{"id", kExtensionsTypeId}, {"name", "Extensions"}}, json{{"id", kFilesTypeId}, {"name", "Files"}}});
  os.GetObjectTypes.Reply(Data(json{{"types", types}}.dump()));
  Serve(os.UploadObject, objects, &Objects::Upload);
  Serve(os.ConfirmUploadCompletedByObjectID, objects, &Objects::ConfirmUpload);
  Serve(os.GetDownloadURLByObjectID, objects, &Objects::ReadURL);
  Serve(os.GetEncryptionData, objects, &Objects::EncryptionData);
  Serve(os.PrepareLocalToCloud, objects, &Objects::PrepareLocalToCloud);
  Serve(os.ConfirmLocalToCloud, objects, &Objects::ConfirmLocalToCloud);
  Serve(os.PrepareCloudToLocal, objects, &Objects::PrepareCloudToLocal);
  Serve(os.ConfirmCloudToLocal, objects, &Objects::ConfirmCloudToLocal);
  Serve(cloud.On("PUT", "/presigned/put/{id}"), objects, &Objects::Put);
  Serve(cloud.On("GET", "/presigned/get/{id}"), objects, &Objects::Get);
  Serve(cloud.On("GET", "/fake-cloud/objects"), objects, &Objects::List);
  facts.emplace_back("object_type", std::string(kFilesTypeId));
  return objects;
}

}  // namespace tessaro::testing::scenario

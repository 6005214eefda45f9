/*
 * Moves workspace objects between callers, presigned URLs and a cache folder on disk. An operation
 * asks the gateway for a URL item, transfers the bytes itself, and for cloud uploads and
 * conversions ends with a confirming gateway call. Upload, UploadExtension and ConvertToCloud meet
 * in putObject; Download and ConvertToLocal share fetchAndPlace, while OpenObject and Init go
 * through downloadFromS3. Both fetch routes rest on httpGet, which separates a transport failure
 * from an unwanted status. OpenObject writes no log lines, whereas the upload and fetch helpers
 * log the failure they return.
 */
#include "launcher/internal/browser/storage/cloud/object_storage.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "common/http/client.h"
#include "common/http/download_url.h"
#include "common/oserror.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/browser/storage/transfer.h"
#include "launcher/internal/fs/dirs.h"
#include "launcher/internal/fs/files.h"
#include "launcher/internal/fs/unzip.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/log/log.h"
#include "openapi/gen/launcherapi/records.h"
#include "openapi/gen/responses_object_storage/objects.h"
#include "openapi/gen/structs/extension.h"
#include "utils/digest.h"
#include "utils/encryption.h"
#include "utils/path.h"

namespace tessaro::launcher::cloud {

// The header's extern declarations give these const objects external linkage; without them a
// namespace-scope const would be private to this translation unit. Callers compare returned errors
// with them, so they must be returned unwrapped.
const Error ErrEmptyWriteURLResponse = NewError("empty write url response");
const Error ErrEmptyReadURLResponse = NewError("empty read url response");

namespace {

namespace http = common::http;
using storage::ErrTransferHTTPClient;
using UrlItem = std::shared_ptr<gen::responses_object_storage::StorageUrlItem>;

constexpr mode_t kIconMode = 0644;

// Ends a GET at a head that is not 200: its body is not wanted.
const Error errNotOK = NewError("reply is not 200");

// Where the bytes of one storage key go in the cache.
struct Placement {
  std::string dir;   // the target folder
  std::string path;  // the file
  std::string name;  // the key's last element
};

// The key-to-path rule: the key is cleaned as a path and must name a file
// strictly below the cache folder. A leading "/" is dropped, as joining it
// to the folder would.
Result<Placement> placeKey(const std::string& cacheDir, std::string_view key) {
  // For example "/a//./b/../c/name" cleans to "/a/c/name" and loses its lead to give "a/c/name". A
  // key made only of slashes becomes empty, and sanitizeExtractPath then decides, as it does for a
  // key such as "../x" that still climbs after cleaning.
  std::string cleaned = utils::CleanPath(key);
  size_t lead = cleaned.find_first_not_of('/');
  cleaned.erase(0, lead == std::string::npos ? cleaned.size() : lead);
  auto target = fs::sanitizeExtractPath(cacheDir, cleaned);
  if (!target) return Fail(target.error());
  return Placement{utils::DirPath(*target), *target, utils::BasePath(*target)};
}

// One GET of a presigned URL. status is 0 when no reply head came; err is
// set for a transport failure or for a 200 reply whose body broke off.
struct GetOutcome {
  int status = 0;
  std::string body;
  Error err;
};

// Nothing is sent when the URL check refuses the address: status stays 0 and err carries the
// reason. Otherwise the callbacks fill the outcome while DoStream runs, which is why they may
// capture out by reference.
GetOutcome httpGet(const Ctx& ctx, const std::string& url) {
  GetOutcome out;
  if (Error err = http::CheckDownloadURL(url)) {
    out.err = err;
    return out;
  }
  http::Request req{.method = "GET", .url = url};
  http::ResponseSink sink{
      .onHead = [&](const http::Response& head) -> Result<void> {
        // The status is stored before the refusal below, because it is the sole sign afterwards
        // that a reply head did arrive.
        out.status = head.status;
        if (head.status != 200) return Fail(errNotOK);
        return {};
      },
      .write = [&](std::string_view chunk) -> Result<void> {
        out.body.append(chunk);
        return {};
      },
  };
  // A 404 ends here as a failed DoStream with status 404 and errNotOK. That error is dropped, so
  // callers see status 404 with err unset. A failure at status 0 or 200 is a real transport or
  // body error and is kept.
  auto resp = storage::TransferDoer()->DoStream(ctx, req, sink);
  if (resp) {
    out.status = resp->status;
  } else if (out.status == 0 || out.status == 200) {
    out.err = resp.error();
  }
  return out;
}

// The reply of one PUT: status 0 with err when nothing came back.
struct PutOutcome {
  int status = 0;
  std::string body;  // kept only when the status is not 200
  Error err;
};

// Sends the caller's bytes through a view, so they must stay alive until this returns. The md5
// argument must be the digest of exactly these bytes, since it goes out as Content-MD5.
PutOutcome httpDo(const Ctx& ctx, const std::string& url, std::string_view bytes, const std::string& md5) {
  PutOutcome out;
  http::Request req{
      .method = "PUT", .url = url, .headers = {{"Content-MD5", md5}}, .bodySource = http::BodyFromView(bytes)};
  http::ResponseSink sink{
      .onHead = [&](const http::Response& head) -> Result<void> {
        out.status = head.status;
        return {};
      },
      .write = [&](std::string_view chunk) -> Result<void> {
        // onHead has set the status by the time a chunk arrives, so the body of a 200 reply can be
        // discarded and any other body kept for putObject's log line.
        if (out.status != 200) out.body.append(chunk);
        return {};
      },
  };
  auto resp = storage::TransferDoer()->DoStream(ctx, req, sink);
  if (resp) {
    out.status = resp->status;
  } else {
    // A transport failure wins over a head already seen: a 200 whose reply then breaks off is
    // reported as status 0 with err, so putObject treats the upload as failed.
    out.status = 0;
    out.err = resp.error();
  }
  return out;
}

// Tells a request that could not be formed from one that failed on the way. It affects only the
// wording of the log line, not the error putObject returns.
bool BuildFailure(const Error& err) { return Is(err, http::ErrInvalidRequest) || Is(err, http::ErrInvalidHeader); }

// The PUT of an upload or a local-to-cloud move; every failure is logged
// and gives ErrTransferHTTPClient. forConversion picks the build message.
Error putObject(const Ctx& ctx, const std::string& url, std::string_view bytes, const std::string& md5,
                bool forConversion) {
  PutOutcome put = httpDo(ctx, url, bytes, md5);
  if (put.err) {
    if (!BuildFailure(put.err)) {
      log::Log().Errorf("request for uploading data error: %v", put.err);
    } else if (forConversion) {
      log::Log().Errorf("create a new http request for PrepareLocalToCloud error: %v", put.err);
    } else {
      log::Log().Errorf("create a new http request for GetObjectStorageWriteURL error: %v", put.err);
    }
    return ErrTransferHTTPClient;
  }
  // Any status but 200 fails, including 201 and 204. The reply body may echo parts of the signed
  // URL, so the URL's query values are masked in it first: with "?X-Sig=abc", a body "bad abc" is
  // logged as "bad ***".
  if (put.status != 200) {
    log::Log().Errorf("error uploading data status: %d, response body: %s", put.status,
                      storage::RedactQueryValues(std::move(put.body), url));
    return ErrTransferHTTPClient;
  }
  return {};
}

// Makes the target folder and writes bytes there atomically (mode 0600).
// Failures are logged with the Part of Download and ConvertToLocal.
Error writeFetched(const Placement& at, std::string_view bytes) {
  // The folder comes first because the write needs an existing parent. at must come from placeKey,
  // which keeps dir and path below the cache folder.
  if (Error err = fs::MkdirAll(at.dir, fs::kPrivateDirMode)) {
    log::Log().Errorf("can't create directory for %s, err: %v", at.dir, err);
    return err;
  }
  if (Error err = fs::WriteFileAtomic(at.path, bytes, {.mode = fs::kPrivateFileMode})) {
    log::Log().Errorf("can't create a new file at %s, err: %v", at.path, err);
    return err;
  }
  return {};
}

// GETs url (one attempt) for Download and ConvertToLocal, with their log
// lines and errors.
Result<std::string> fetchObject(const Ctx& ctx, const std::string& url) {
  GetOutcome got = httpGet(ctx, url);
  // This check must precede the plain err check, as both have err set. Status 200 means the body
  // broke off and gives a wrapped "read error"; status 0 means no reply head came and gives
  // ErrTransferHTTPClient.
  if (got.status == 200 && got.err) {
    log::Log().Errorf("can't read response body after downloading object: %v", got.err);
    return Fail(Errorf("read error: %w", got.err));
  }
  if (got.err) {
    log::Log().Errorf("request for downloading object error: %v", got.err);
    return Fail(ErrTransferHTTPClient);
  }
  if (got.status != 200) {
    log::Log().Errorf("http status code for downloading object got %d", got.status);
    return Fail(ErrTransferHTTPClient);
  }
  return std::move(got.body);
}

// GETs url and writes the body to path with mode; logs nothing.
Result<std::string> downloadFromS3(const Ctx& ctx, const std::string& path, const std::string& url, mode_t mode) {
  GetOutcome got = httpGet(ctx, url);
  if (got.status == 200 && got.err) {
    return Fail(Errorf("can't read response body after downloading object: %w", got.err));
  }
  if (got.err) return Fail(Errorf("request for downloading object error: %w", got.err));
  if (got.status != 200) return Fail(Errorf("http status code for downloading object got %d", got.status));
  if (Error err = fs::WriteFileAtomic(path, got.body, {.mode = mode})) {
    return Fail(Errorf("can't create a new file at %s, err: %w", path, err));
  }
  return std::move(got.body);
}

// ENOENT from stat: known to be missing. Any other failure is not.
Result<bool> FileExists(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link whose target is gone counts as missing. A permission
  // error is returned as an error and not as "missing", and the two callers treat that case
  // differently.
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return Fail(common::PathError("stat", path, errno));
}

// The sealed content and its encryption_data text.
Result<std::pair<std::string, std::string>> encryptObject(std::string_view content) {
  // A fresh key and nonce are drawn on each call, and the text returned beside the sealed bytes
  // holds both. Losing that text makes the object unreadable, so Upload registers it with the
  // gateway in the same request as the size and digest.
  auto keyIV = utils::GenerateKeyAndIV();
  if (!keyIV) return Fail(Errorf("unable to generate encryption key: %w", keyIV.error()));
  std::string data = utils::CreateEncryptionData(keyIV->first, keyIV->second);
  auto sealed = utils::Encrypt(content, keyIV->first, keyIV->second);
  if (!sealed) return Fail(Errorf("failed to encrypt object: %w", sealed.error()));
  return std::pair{std::move(*sealed), std::move(data)};
}

// Implements the interface with three members set at construction and not changed by any method
// here, so concurrent calls share no mutable state in this object; what they do share is the cache
// folder on disk.
class objStorage final : public ObjectStorage {
 public:
  objStorage(std::shared_ptr<gateway::Gateway> gateway, std::string dataDir)
      : gateway_(std::move(gateway)),
        dataDir_(std::move(dataDir)),
        storageDir_(utils::JoinPath(dataDir_, kObjectStorageDirName)) {}

  Error ConvertToCloud(const Ctx& ctx, std::string_view workspaceID, std::string_view objectID,
                       std::string_view localPath, std::string_view content) override {
    // The digest and the length both describe content as passed in, and putObject sends the same
    // view with the same digest. A local path "/somewhere/e.zip" is registered under the key
    // "e.zip"; the file itself is not read here.
    auto md5 = utils::ContentMD5(content);
    if (!md5) return md5.error();
    auto item = gateway_->PrepareLocalToCloud(ctx, workspaceID, objectID, utils::BasePath(localPath), *md5,
                                              static_cast<int64_t>(content.size()));
    if (!item) {
      log::Log().Errorf("error on PrepareLocalToCloud: %v", item.error());
      return item.error();
    }
    if (!*item) {
      log::Log().Error("PrepareLocalToCloud write URL response is empty");
      return ErrEmptyWriteURLResponse;
    }
    // The confirmation comes after a PUT answered 200 and never before, so a failed transfer
    // returns without telling the gateway that the object moved.
    if (Error err = putObject(ctx, (*item)->Url, content, *md5, true)) return err;
    if (Error err = gateway_->ConfirmLocalToCloud(ctx, workspaceID, objectID)) {
      log::Log().Errorf("request to ConfirmLocalToCloud error: %v", err);
      return err;
    }
    return {};
  }

  Result<std::string> ConvertToLocal(const Ctx& ctx, std::string_view workspaceID, std::string_view objectID) override {
    auto item = gateway_->PrepareCloudToLocal(ctx, workspaceID, objectID);
    if (!item) {
      log::Log().Errorf("error on PrepareCloudToLocal: %v", item.error());
      return Fail(item.error());
    }
    if (!*item) {
      log::Log().Error("PrepareCloudToLocal read URL response is empty");
      return Fail(ErrEmptyReadURLResponse);
    }
    // The file must be in place before the confirmation, which sends its path. If the confirmation
    // fails, the caller gets an error although the file exists; a retry simply replaces it.
    auto path = fetchAndPlace(ctx, **item);
    if (!path) return path;
    if (Error err = gateway_->ConfirmCloudToLocal(ctx, workspaceID, objectID, *path)) {
      log::Log().Errorf("request to ConfirmCloudToLocal error: %v", err);
      return Fail(err);
    }
    return path;
  }

  Result<std::string> Download(const Ctx& ctx, std::string_view workspaceID, std::string_view objectID,
                               bool builtin) override {
    auto item = gateway_->GetObjectStorageReadURL(ctx, workspaceID, objectID, builtin);
    if (!item) {
      log::Log().Errorf("error on GetObjectStorageReadURL: %v", item.error());
      return Fail(item.error());
    }
    if (!*item) {
      log::Log().Error("GetObjectStorageReadURL read URL response is empty");
      return Fail(ErrEmptyReadURLResponse);
    }
    return fetchAndPlace(ctx, **item);
  }

  void Init(std::string_view iconURL) override {
    if (iconURL.empty()) {
      log::Log().Warn("chromeIconURL environment variable is not set, skipping icon download");
      return;
    }
    // With a data folder "/d" the icon is "/d/profiles/branding/chrome-icon.png". It lies outside
    // the object cache, so placeKey is not involved.
    const std::string dir = utils::JoinPath(utils::JoinPath(dataDir_, local::kProfilesDirName), kBrandingDirName);
    if (Error err = fs::MkdirAll(dir, fs::kPrivateDirMode)) {
      log::Log().Errorf("failed to create branding directory: %v", err);
      return;
    }
    const std::string icon = utils::JoinPath(dir, kBrandingIconName);
    auto exists = FileExists(icon);
    // A stat failure other than "missing" ends the attempt here, so an icon that may exist is not
    // overwritten. OpenObject instead goes on to the read and returns its error.
    if (!exists) {
      log::Log().Errorf("failed to check icon file status: %v", exists.error());
      return;
    }
    if (*exists) {
      log::Log().Infof("icon already exists at %s, skipping download", icon);
      return;
    }
    const std::string url(iconURL);
    // Init receives no context, so Background() is used and the time limits are those of the
    // transfer doer. The URL is logged through RedactURL because its query may hold a signature.
    if (auto got = downloadFromS3(Background(), icon, url, kIconMode); !got) {
      log::Log().Errorf("failed to download icon from %s: %v", http::RedactURL(url), got.error());
      return;
    }
    log::Log().Infof("icon successfully downloaded and saved to %s", icon);
  }

  Result<OpenedObject> OpenObject(const Ctx& ctx, std::string_view workspaceID, const json::Uuid& objectID,
                                  bool builtin) override {
    auto item = gateway_->GetObjectStorageReadURL(ctx, workspaceID, objectID.String(), builtin);
    if (!item) return Fail(Errorf("[OpenObject] error on GetObjectStorageReadURL: %w", item.error()));
    if (!*item) return Fail(NewError("[OpenObject] GetObjectStorageReadURL read URL response is empty"));
    const auto& it = **item;
    auto at = placeKey(storageDir_, it.Key);
    if (!at) return Fail(Errorf("[OpenObject] can't create directory for %s, err: %w", it.Key, at.error()));
    // The folder is made before the cache lookup because the fetch below writes straight to
    // at->path and makes no folder itself.
    if (Error err = fs::MkdirAll(at->dir, fs::kPrivateDirMode)) {
      return Fail(Errorf("[OpenObject] can't create directory for %s, err: %w", at->dir, err));
    }
    const bool encrypted = it.Encrypted.value_or(false);
    // Fetched when known to be missing; any other stat failure shows at the read.
    auto exists = FileExists(at->path);
    std::string content;
    // The cache is read when the object is plain and its file exists or its state is unknown. A
    // plain object known to be missing is fetched, and an encrypted one is fetched whether or not
    // a cached copy exists.
    if (!encrypted && !(exists && !*exists)) {
      auto read = fs::ReadFile(at->path);
      if (!read) {
        return Fail(Errorf("[OpenObject] failed to read file's content %s, err: %w", at->path, read.error()));
      }
      content = std::move(*read);
    } else {
      auto got = downloadFromS3(ctx, at->path, it.Url, fs::kPrivateFileMode);
      if (!got) return Fail(got.error());
      content = std::move(*got);
    }
    // Decryption works on the copy in memory after the sealed bytes have reached the cache, so
    // plain text of an encrypted object is not written to disk here. A failed decryption leaves
    // the sealed file in place.
    if (encrypted) {
      auto plain = decryptObject(ctx, workspaceID, objectID, builtin, content);
      if (!plain) return Fail(plain.error());
      content = std::move(*plain);
    }
    // The length is taken before the move: initializers in braces run left to right, and
    // content.size() after std::move would no longer describe the object.
    const auto size = static_cast<int64_t>(content.size());
    return OpenedObject{at->name, std::move(content), size};
  }

  Result<std::string> Upload(const Ctx& ctx, std::string_view workspaceID, const gen::launcherapi::FileData& data,
                             std::string_view content) override {
    // sealed is declared at function level because bytes may point into it until uploadObject
    // returns; enc ends with the if block. bytes is set after the move, so it views the string's
    // final storage.
    std::string sealed;
    std::optional<std::string> encryptionData;
    std::string_view bytes = content;
    if (data.Encrypt.value_or(false)) {
      auto enc = encryptObject(content);
      if (!enc) {
        log::Log().Errorf("%v", enc.error());
        return Fail(enc.error());
      }
      sealed = std::move(enc->first);
      encryptionData = std::move(enc->second);
      bytes = sealed;
    }
    // Digest and size are those of the bytes that travel. For a sealed object that means the
    // sealed form: "hello" is registered with size 21, not 5.
    auto md5 = utils::ContentMD5(bytes);
    if (!md5) return Fail(md5.error());
    // Encrypt is passed on as an optional, so an absent flag and an explicit false stay distinct
    // in the registered record, though both upload the content unsealed.
    auto item = gateway_->GetObjectStorageWriteURL(ctx, workspaceID, data.ObjectPath, data.ObjectTypeId,
                                                   data.StorageType, *md5, static_cast<int64_t>(bytes.size()),
                                                   data.ObjectMeta, data.Encrypt, std::move(encryptionData));
    if (!item) {
      log::Log().Errorf("error on GetObjectStorageWriteURL: %v", item.error());
      return Fail(item.error());
    }
    return uploadObject(ctx, *item, data.StorageType, bytes, *md5, workspaceID);
  }

  Result<std::string> UploadExtension(const Ctx& ctx, std::string_view workspaceID, std::string_view objectPath,
                                      const structs::BrowserType& browserType,
                                      const structs::ObjectStorageType& storageType, std::string_view content,
                                      const structs::ExtensionMetaInfo& meta) override {
    structs::ObjectMetaInfo info{.Extension = meta};
    Result<std::string> result = uploadExtension(ctx, workspaceID, objectPath, storageType, content, info);
    // The event takes its outcome from this text: empty stands for success. It is copied before
    // the event call, whose own failure is logged and does not alter result.
    const std::string errText = result ? std::string() : result.error().Text();
    if (Error err = gateway_->ExtensionImportEvent(ctx, workspaceID, browserType, meta.Name, errText, storageType)) {
      log::Log().Errorf("send extension import event error: %v", err);
    }
    return result;
  }

 private:
  // The steps of UploadExtension after the meta record, without the event.
  Result<std::string> uploadExtension(const Ctx& ctx, std::string_view workspaceID, std::string_view objectPath,
                                      const structs::ObjectStorageType& storageType, std::string_view content,
                                      const structs::ObjectMetaInfo& info) {
    auto md5 = utils::ContentMD5(content);
    if (!md5) return Fail(md5.error());
    auto types = gateway_->GetObjectTypes(ctx, workspaceID);
    if (!types) {
      log::Log().Errorf("error on GetObjectTypes: %v", types.error());
      return Fail(types.error());
    }
    std::string typeID;
    // Takes the first type with this exact name and skips null entries. Without a match typeID
    // stays empty and the upload goes on with an empty type id.
    for (const auto& t : *types) {
      if (t && t->Name == "Extensions") {
        typeID = t->Id.String();
        break;
      }
    }
    auto metaJSON = json::MarshalJSON(info);
    if (!metaJSON) {
      log::Log().Errorf("error marshal extension meta info: %v", metaJSON.error());
      return Fail(metaJSON.error());
    }
    // The two trailing nullopt arguments leave out the encryption flag and the encryption data, as
    // the archive is sent unsealed. The meta record travels as JSON text.
    auto item = gateway_->GetObjectStorageWriteURL(ctx, workspaceID, objectPath, typeID, storageType, *md5,
                                                   static_cast<int64_t>(content.size()), std::move(*metaJSON),
                                                   std::nullopt, std::nullopt);
    if (!item) {
      log::Log().Errorf("error on GetObjectStorageWriteURL: %v", item.error());
      return Fail(item.error());
    }
    return uploadObject(ctx, *item, storageType, content, *md5, workspaceID);
  }

  Result<std::string> uploadObject(const Ctx& ctx, const UrlItem& item, const structs::ObjectStorageType& storageType,
                                   std::string_view bytes, const std::string& md5, std::string_view workspaceID) {
    if (!item) {
      log::Log().Error("GetObjectStorageWriteURL write URL response is empty");
      return Fail(ErrEmptyWriteURLResponse);
    }
    // For local storage the registration was the whole job: no PUT and no confirmation follow. In
    // an upload reply Key holds the new object's id, used below for the confirmation, whereas in a
    // read reply Key is the storage path given to placeKey.
    if (storageType == structs::ObjectStorageTypeLocal) return item->Key;
    if (Error err = putObject(ctx, item->Url, bytes, md5, false)) return Fail(err);
    if (Error err = gateway_->ConfirmLoadForObjectMetaByID(ctx, workspaceID, item->Key)) {
      log::Log().Errorf("request to ConfirmLoadForObjectMetaByID error: %v", err);
      return Fail(err);
    }
    return item->Key;
  }

  // Download's steps 3 to 5, shared with ConvertToLocal: the GET and the
  // placement of the bytes by the storage key.
  Result<std::string> fetchAndPlace(const Ctx& ctx, const gen::responses_object_storage::StorageUrlItem& item) {
    // The key is placed before the GET, so a refused key costs no transfer and makes no folder.
    // Folder and file are created only once the whole body has arrived.
    auto at = placeKey(storageDir_, item.Key);
    if (!at) {
      log::Log().Errorf("can't create directory for %s, err: %v", item.Key, at.error());
      return Fail(at.error());
    }
    auto bytes = fetchObject(ctx, item.Url);
    if (!bytes) return Fail(bytes.error());
    if (Error err = writeFetched(*at, *bytes)) return Fail(err);
    return at->path;
  }

  Result<std::string> decryptObject(const Ctx& ctx, std::string_view workspaceID, const json::Uuid& objectID,
                                    bool builtin, std::string_view sealed) {
    auto data = gateway_->GetEncryptionData(ctx, workspaceID, objectID, builtin);
    if (!data) return Fail(Errorf("[OpenObject] request to GetEncryptionData error: %w", data.error()));
    // Covers both a null record and a record without the encryption text; in either case there is
    // no key to try.
    if (!*data || !(*data)->EncryptionDataValue) {
      return Fail(NewError("[OpenObject] unable to decrypt the file's content, no encryption data found"));
    }
    auto keyIV = utils::ParseEncryptionData(*(*data)->EncryptionDataValue);
    if (!keyIV) return Fail(Errorf("[OpenObject] unable to parse encryption data, err: %w", keyIV.error()));
    auto plain = utils::Decrypt(sealed, keyIV->first, keyIV->second);
    if (!plain) return Fail(Errorf("[OpenObject] unable decrypt the file's content, err: %w", plain.error()));
    return plain;
  }

  std::shared_ptr<gateway::Gateway> gateway_;
  // Must stay declared before storageDir_: members are initialized in declaration order, and the
  // constructor builds storageDir_ from dataDir_.
  std::string dataDir_;
  std::string storageDir_;
};

}  // namespace

// Only builds the paths; no folder is made and no request is sent until a method is called.
std::shared_ptr<ObjectStorage> NewObjectStorage(std::shared_ptr<gateway::Gateway> gateway, std::string dataDir) {
  return std::make_shared<objStorage>(std::move(gateway), std::move(dataDir));
}

}  // namespace tessaro::launcher::cloud

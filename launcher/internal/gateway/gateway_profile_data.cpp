// Profile data and log upload URLs: presigned read, migration and write
// URLs, the cloud's hashes and versions, the upload acknowledgement, and
// the write URLs of the day's log files.
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/internal/gateway/frame.h"
#include "launcher/internal/gateway/gateway_impl.h"
#include "launcher/internal/gateway/jwt_token.h"
#include "launcher/internal/log/log.h"
#include "utils/digest.h"

namespace tessaro::launcher::gateway {
namespace {

namespace requests_BPDS = gen::requests_BPDS;
namespace requests_LOGS = gen::requests_LOGS;
namespace responses_BPDS = gen::responses_BPDS;
namespace responses_LOGS = gen::responses_LOGS;

using BpdsUrls = std::vector<std::shared_ptr<responses_BPDS::StorageUrlItem>>;
using LogsUrls = std::vector<std::shared_ptr<responses_LOGS::StorageUrlItem>>;

// Builds the profile part of the request bodies below. The migration and read URL calls leave
// version at 0; the write URL, new version and upload acknowledgement calls pass the caller's
// number.
requests_BPDS::ProfileVersion Profile(std::string_view folderID, std::string_view profileID, int64_t version = 0) {
  return {.FolderId = std::string(folderID), .ProfileId = std::string(profileID), .Version = version};
}

// One item per file with the padded base64 MD5 of its bytes; no files: no
// value (null on the wire).
template <class Item>
Result<json::List<Item>> HashedItems(const std::map<std::string, std::string>& files) {
  // The views point into the strings of files, so the map must stay unchanged until the hashes are
  // computed; no file bytes are copied here.
  std::vector<std::string_view> parts;
  parts.reserve(files.size());
  for (const auto& [key, bytes] : files) parts.push_back(bytes);
  // A hashing failure ends the method here, so its callers return that error before they send any
  // request.
  auto hashes = utils::ContentMD5Each(parts);
  if (!hashes) return Fail(hashes.error());
  json::List<Item> items;
  // Hashes carry no key and are matched by position alone. Both loops walk the same std::map,
  // which iterates in sorted key order, so with files "a" and "b" hash 0 goes to "a" and hash 1 to
  // "b". Skipping an entry in just one of the loops would pair keys with the wrong hashes.
  size_t i = 0;
  for (const auto& [key, bytes] : files) items.push_back({.Hash = std::move((*hashes)[i++]), .Key = key});
  return items;
}

// Copies each element into its own shared_ptr, so the returned items stay valid after the reply
// that held the list is gone. An empty list gives an empty vector, not an error.
template <class Item>
std::vector<std::shared_ptr<Item>> Shared(const json::List<Item>& list) {
  std::vector<std::shared_ptr<Item>> out;
  out.reserve(list.size());
  for (const auto& item : list) out.push_back(std::make_shared<Item>(item));
  return out;
}

// The log lines and the sentinel of one older-form URL method.
struct OlderTexts {
  std::string_view transportLog;  // subject, error (or the error alone)
  std::string_view codeLog;       // subject, code, message (or code and message)
  std::string_view invalidLog;    // subject (or nothing)
  std::string_view statusLog;     // subject, status (or the status alone)
  // Held by reference, so it must name an error that outlives the texts; the ones bound here are
  // the gateway's named error objects.
  const Error& sentinel;
};

// The older form of the URL methods. subject empty: the lines name none.
// The envelope of a failed status is never read.
template <class Item, class Reply>
Result<std::vector<std::shared_ptr<Item>>> OlderFormUrls(Result<Reply>& reply, const OlderTexts& t,
                                                         std::string_view subject) {
  // Puts the subject in front of the other arguments, so the number of placeholders in a format
  // depends on whether the caller has a subject. For profile "p1" and status 404 the status line
  // receives "p1", 404; with an empty subject it receives 404 alone.
  auto log = [&](std::string_view format, const auto&... args) {
    if (subject.empty()) {
      log::Log().Errorf(RuntimeFormat(format), args...);
    } else {
      log::Log().Errorf(RuntimeFormat(format), subject, args...);
    }
  };
  // The caller gets ErrHTTPClientError in place of the transport error, whose details remain only
  // in the log.
  if (!reply) {
    log(t.transportLog, reply.error());
    return Fail(ErrHTTPClientError);
  }
  // Anything but 200 fails, other 2xx statuses included, and is tested before the record is looked
  // at. The method's sentinel is all the caller learns; the number goes to the log.
  if (reply->StatusCode() != 200) {
    log(t.statusLog, reply->StatusCode());
    return Fail(t.sentinel);
  }
  auto* rec = reply->JSONDefault.get();
  // An error code in a 200 reply is still a failure. It comes before the test for data, so a
  // record with a code and no data reports ErrErrorCode and not the sentinel.
  if (rec && !rec->Status.ErrorCode.empty()) {
    log(t.codeLog, rec->Status.ErrorCode, rec->Status.Message);
    return Fail(ErrErrorCode);
  }
  // A missing record and a record without data end alike, with the same sentinel as a failed
  // status. Data with an empty URL list passes and gives an empty vector.
  if (!rec || !rec->Data) {
    log(t.invalidLog);
    return Fail(t.sentinel);
  }
  return Shared(rec->Data->Urls);
}

// The migration and write URL methods differ only in their sentinel.
constexpr OlderTexts ProfileUrlTexts(const Error& sentinel) {
  return {
      .transportLog = "failed to get read urls %s %s",
      .codeLog = "profile %s get latest request returned %s: %s",
      .invalidLog = "profile %s request returned invalid response",
      .statusLog = "profile %s get latest request returned %d http Status",
      .sentinel = sentinel,
  };
}
// One placeholder fewer per line than in ProfileUrlTexts, because GetLogWriteUrls passes an empty
// subject. Giving it a subject would mean adding a leading %s to each of these formats.
const OlderTexts kLogTexts{
    .transportLog = "failed to get write urls: %v",
    .codeLog = "get log write URLs return %s: %s",
    .invalidLog = "request returned invalid response",
    .statusLog = "get log write URLs return %d http status code",
    .sentinel = ErrWriteURLsRequest,
};

const CurrentTexts kReadTexts{
    .transportLog = "failed to get read urls %s %s",
    .unusableLog = "profile %s get read urls request returned an unusable response",
    .statusLog = "profile %s get read urls request returned %d http Status: %v",
    .words = "profile data read urls",
};
const CurrentTexts kHashTexts{
    .transportLog = "failed to get latest version %s %s",
    .unusableLog = "profile %s get latest request returned an unusable response",
    .statusLog = "profile %s get latest request returned %d http Status: %v",
    .words = "profile hash",
};
const CurrentTexts kVersionTexts{
    .transportLog = "failed to get new version %s %s",
    .unusableLog = "profile %s new version request returned an unusable response",
    .statusLog = "profile %s new version request returned %d http Status: %v",
    .words = "new profile version",
};

// Statuses after which the same request may succeed later: 408 (timeout), 429 (too many requests)
// and the server errors. So 503 is temporary, while 404 and 409 are not.
bool Temporary(int status) { return status == 408 || status == 429 || status >= 500; }

}  // namespace

Result<BpdsUrls> gatewayImpl::GetProfileDataMigrationReadUrls(const Ctx& ctx, std::string_view workspaceID,
                                                              std::string_view folderID, std::string_view profileID) {
  // The list holds exactly one default-constructed entry, so this request names no file, unlike
  // the read and write URL requests, which send one entry per key.
  requests_BPDS::StorageKey body{.Data = {requests_BPDS::StorageKeyData{}}, .Profile = Profile(folderID, profileID)};
  CallCtx call(ctx);
  auto reply =
      bpdsClient->ProfileGetMigrationReadUrlsWithResponse(call, body, {AuthHeader(jwt, std::string(workspaceID))});
  // Item has to be spelled out because it appears only in the return type; Reply is deduced. The
  // texts are a temporary that lives until this call returns, which is long enough since
  // OlderFormUrls keeps no reference to them.
  return OlderFormUrls<responses_BPDS::StorageUrlItem>(reply, ProfileUrlTexts(ErrGetURLsRequest), profileID);
}

Result<BpdsUrls> gatewayImpl::GetProfileDataReadUrls(const Ctx& ctx, std::string_view workspaceID,
                                                     std::string_view folderID, std::string_view profileID,
                                                     const std::map<std::string, bool>& keys) {
  // Starts from Empty() because a default list without items counts as no value and goes out as
  // null, as in HashedItems.
  requests_BPDS::StorageKey body{.Data = json::List<requests_BPDS::StorageKeyData>::Empty(),
                                 .Profile = Profile(folderID, profileID)};
  body.Data.reserve(keys.size());
  // The map serves as a set: each key is sent, whatever its bool, in sorted order.
  for (const auto& [key, wanted] : keys) body.Data.push_back({.Hash = "", .Key = key});
  CallCtx call(ctx);
  auto reply = bpdsClient->ProfileGetReadUrlsWithResponse(call, body, {AuthHeader(jwt, std::string(workspaceID))});
  auto data = CurrentFormData(reply, kReadTexts, profileID);
  if (!data) return Fail(data.error());
  return Shared((*data)->Urls);
}

Result<BpdsUrls> gatewayImpl::GetProfileDataWriteUrls(const Ctx& ctx, std::string_view workspaceID,
                                                      std::string_view folderID, std::string_view profileID,
                                                      int64_t version, const std::map<std::string, std::string>& data) {
  // Here data maps each key to the file's whole contents, which are only hashed; the request
  // carries hashes and keys, not the bytes.
  auto items = HashedItems<requests_BPDS::StorageKeyData>(data);
  if (!items) return Fail(items.error());
  requests_BPDS::StorageKey body{.Data = std::move(*items), .Profile = Profile(folderID, profileID, version)};
  CallCtx call(ctx);
  auto reply = bpdsClient->ProfileGetWriteUrlsWithResponse(call, body, {AuthHeader(jwt, std::string(workspaceID))});
  return OlderFormUrls<responses_BPDS::StorageUrlItem>(reply, ProfileUrlTexts(ErrWriteURLsRequest), profileID);
}

Result<LogsUrls> gatewayImpl::GetLogWriteUrls(const Ctx& ctx, std::string_view day,
                                              const std::map<std::string, std::string>& files) {
  auto items = HashedItems<requests_LOGS::StorageKeyData>(files);
  if (!items) return Fail(items.error());
  // The machine id is read from the token object at each call, and day is passed on as the caller
  // wrote it, without a check of its form.
  requests_LOGS::StorageKey body{.Data = std::move(*items), .Day = std::string(day), .MachineId = jwt->GetMachineID()};
  CallCtx call(ctx);
  // No bearer and no propagated header: the machine id names the sender.
  auto reply = logsClient->LogUploadGetWriteUrlsWithResponse(call, body);
  return OlderFormUrls<responses_LOGS::StorageUrlItem>(reply, kLogTexts, "");
}

Result<std::pair<int64_t, std::vector<std::shared_ptr<responses_BPDS::HashItem>>>> gatewayImpl::GetRemoteHashes(
    const Ctx& ctx, std::string_view workspaceID, std::string_view folderID, std::string_view profileID) {
  CallCtx call(ctx);
  auto reply = bpdsClient->ProfileHashWithResponse(
      call, {.FolderId = std::string(folderID), .ProfileIdValue = std::string(profileID)},
      {AuthHeader(jwt, std::string(workspaceID))});
  auto data = CurrentFormData(reply, kHashTexts, profileID);
  if (!data) return Fail(data.error());
  // Version and hashes come from one reply, so they belong together; the hashes are copied out
  // before the reply is destroyed.
  return std::pair{(*data)->Version, Shared((*data)->Hashes)};
}

Result<int64_t> gatewayImpl::GetNewVersionValue(const Ctx& ctx, std::string_view workspaceID, std::string_view folderID,
                                                std::string_view profileID, int64_t currentVersion) {
  CallCtx call(ctx);
  // Sends the caller's current version and returns the one in the reply. Nothing here compares the
  // two, so a caller that needs a larger number must check it.
  auto reply = bpdsClient->GetNewProfileVersionWithResponse(call, Profile(folderID, profileID, currentVersion),
                                                            {AuthHeader(jwt, std::string(workspaceID))});
  auto data = CurrentFormData(reply, kVersionTexts, profileID);
  if (!data) return Fail(data.error());
  return (*data)->Version;
}

// Tells the service that the given version is uploaded and sorts failures into two kinds. Those
// joined with ErrTemporaryUploadAcknowledgementFailure may pass if tried again; the others come
// back without that mark. The method itself sends once and never retries.
Error gatewayImpl::NotifyUploaded(const Ctx& ctx, std::string_view workspaceID, std::string_view folderID,
                                  std::string_view profileID, int64_t version) {
  CallCtx call(ctx);
  auto reply = bpdsClient->ProfileDataUploadedWithResponse(call, Profile(folderID, profileID, version),
                                                           {AuthHeader(jwt, std::string(workspaceID))});
  if (!reply) {
    log::Log().Errorf("failed to get read urls %s %s", profileID, reply.error());
    // Without a reply it is unknown whether the service took the acknowledgement, so the failure
    // counts as temporary.
    return Join({ErrHTTPClientError, ErrTemporaryUploadAcknowledgementFailure});
  }
  const int status = reply->StatusCode();
  const auto* rec = reply->JSONDefault.get();
  if (status == 200) {
    // A 200 without a readable record confirms nothing, so it is treated as temporary rather than
    // as success.
    if (!rec) return Join({ErrErrorCode, ErrTemporaryUploadAcknowledgementFailure});
    // Here the service did answer and refused with a code, so ErrErrorCode is returned without the
    // temporary mark.
    if (!rec->Status.ErrorCode.empty()) {
      log::Log().Errorf("profile %s notify uploaded request returned %s: %s", profileID, rec->Status.ErrorCode,
                        rec->Status.Message);
      return ErrErrorCode;
    }
    return {};
  }
  log::Log().Errorf("profile %s get latest request returned %d http Status", profileID, status);
  if (Temporary(status)) return Join({ErrNotifyUploadRequest, ErrTemporaryUploadAcknowledgementFailure});
  // Lasting failures keep the status and, when there is a record, its code and message, so the
  // caller can tell them apart. A 2xx status other than 200, such as 204, ends here too.
  return rec ? NewUploadAcknowledgementError(status, rec->Status.ErrorCode, rec->Status.Message)
             : NewUploadAcknowledgementError(status, "", "");
}

}  // namespace tessaro::launcher::gateway

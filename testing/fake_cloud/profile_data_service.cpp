/*
 * Plays a stateful file store behind HTTP routes: a client asks for write URLs, puts the bytes to
 * them and acknowledges the version, which turns the received files into the confirmed ones that
 * hashes and read URLs show. Route handlers and the test's own calls work on one State with one
 * mutex. URLs carry an index into slot lists that only grow, so a storage request finds its
 * profile, version and key from that number. Handlers hold the State weakly and answer 503 once it
 * is gone.
 */
#include "testing/fake_cloud/profile_data_service.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/format.h"
#include "common/json/any_json.h"
#include "testing/fake_cloud/profile_manager.h"

namespace tessaro::testing {

std::string ContentMD5Of(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
  // MD5 gives 16 bytes, so the padded text has 24 characters and ends in "==". The length is
  // passed along because a digest may contain zero bytes.
  return json::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

namespace {

using nlohmann::json;
using Bytes = std::shared_ptr<const std::string>;

// What one write URL may receive.
struct WriteSlot {
  std::string profileID;
  int64_t version = 0;
  std::string key;
  std::string hash;  // as announced
};

// What one read URL serves.
struct ReadSlot {
  std::string profileID;
  int64_t version = 0;
  std::string key;
  Bytes bytes;
};

// A confirmed file with its hash, worked out once.
struct File {
  // Shared with the read slots, so a URL handed out earlier still serves these bytes after a
  // commit has replaced the file.
  Bytes bytes;
  std::string md5;
};

// An upload of one version: what was announced and what arrived.
struct Upload {
  std::map<std::string, std::string> announced;  // key -> hash
  std::map<std::string, File> received;
};

struct Profile {
  int64_t version = 0;
  std::map<std::string, File> files;
  // The order by version lets Accept drop an upload and all lower ones with one erase.
  std::map<int64_t, Upload> uploads;  // by version
};

// Null data becomes an empty string, at which EnvelopeJson omits the field; dumping it would send
// "data":null instead.
std::string Envelope(int code, std::string_view error, std::string_view message, const json& data) {
  return EnvelopeJson(code, error, message, data.is_null() ? std::string() : data.dump());
}

Answer Ok(const json& data) { return Json(200, Envelope(200, "", "", data)); }

Answer Refuse(int code, std::string_view error, std::string_view message) {
  return Json(code, Envelope(code, error, message, json()));
}

// The GET routes read their arguments from a JSON body too. Anything but an object counts as no
// body, so callers can look up fields without checking the type again.
std::optional<json> Body(const RecordedRequest& r) {
  auto any = tessaro::json::Any::Parse(r.body);
  if (!any || !any->Json().is_object()) return std::nullopt;
  return any->Json();
}

std::string TextOf(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing or mistyped field gives 0, so a quoted "5" counts as 0. The value passes through
// double: 5.0 reads as 5, and 5.9 is cut to 5.
int64_t IntOf(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? static_cast<int64_t>(it->get<double>()) : 0;
}

}  // namespace

struct FakeProfileDataService::State {
  std::string baseURL;  // the cloud's plain address
  std::optional<ProfileDataRoutes> routes;
  std::string signature = "s3cr3t-signature";

  // Guards the fields below; those above are set up by the constructor and read without it. It is
  // not recursive: methods ending in Locked expect the caller to hold it, while the route handlers
  // take it themselves.
  mutable std::mutex mu;
  std::map<std::string, Profile, std::less<>> profiles;
  std::vector<WriteSlot> writeSlots;  // index = URL number
  std::vector<ReadSlot> readSlots;
  // Keyed by file key alone, so a scripted failure applies to that key in whichever profile asks
  // next.
  std::map<std::string, int, std::less<>> failures;  // key -> answers left
  std::map<std::string, int, std::less<>> failStatus;
  std::map<std::string, bool, std::less<>> stalled;
  std::map<std::pair<std::string, std::string>, size_t> storageHits;  // (method, key)
  std::function<void(const StorageRequest&)> hook;
  std::function<int64_t(int64_t)> nextVersion;
  std::function<void(UrlList&)> editWriteUrls;
  bool stallUploads = false;
  Acknowledgement ackMode = Acknowledgement::kAnswer;
  // Shared by all profiles: by the default rule, a 7 handed out for one makes the next number for
  // another at least 8.
  int64_t issued = 0;  // highest version handed out

  void CommitLocked(const std::string& profileID, int64_t version, ProfileFiles files) {
    Profile& p = profiles[profileID];
    p.version = version;
    p.files.clear();
    for (auto& [key, bytes] : files) {
      // The hash has to be taken first, since the next statement moves the bytes away.
      std::string md5 = ContentMD5Of(bytes);
      p.files[key] = File{std::make_shared<const std::string>(std::move(bytes)), std::move(md5)};
    }
    // Write URLs handed out before keep their slots, but their upload has to be announced again
    // before it can be confirmed.
    p.uploads.clear();
  }

  std::string ReadURLLocked(const std::string& profileID, const std::string& key, const Profile& p) {
    auto it = p.files.find(key);
    // A slot is added even for a key without a file; its null bytes make Storage answer 404. The
    // number in the URL is the slot's index, so the first one reads "r0".
    readSlots.push_back({profileID, p.version, key, it != p.files.end() ? it->second.bytes : nullptr});
    return Sprintf("%s/fake-storage/r%d?X-Signature=%s", baseURL, readSlots.size() - 1, signature);
  }

  Answer Hash(const RecordedRequest& r) {
    auto body = Body(r);
    if (!body) return Refuse(400, "BAD_REQUEST", "no body");
    std::lock_guard lock(mu);
    // An unknown profile gets an entry here with version 0 and no files, which is also what
    // Version and Files report for a missing one.
    const Profile& p = profiles[TextOf(*body, "profile_id")];
    json hashes = json::array();
    for (const auto& [key, file] : p.files) hashes.push_back({{"hash", file.md5}, {"key", key}});
    return Ok({{"hashes", hashes}, {"version", p.version}});
  }

  Answer ReadUrls(const RecordedRequest& r) {
    auto body = Body(r);
    if (!body) return Refuse(400, "BAD_REQUEST", "no body");
    const json& prof = (*body)["profile"];
    const std::string id = prof.is_object() ? TextOf(prof, "profile_id") : "";
    std::lock_guard lock(mu);
    const Profile& p = profiles[id];
    std::vector<std::string> keys;
    if (auto data = body->find("data"); data != body->end() && data->is_array()) {
      for (const auto& item : *data) {
        if (item.is_object()) keys.push_back(TextOf(item, "key"));
      }
    }
    if (keys.empty()) {
      for (const auto& [key, file] : p.files) keys.push_back(key);
    }
    json urls = json::array();
    for (const std::string& key : keys) {
      // Unknown keys are left out rather than refused: asking for "a" and "b" when only "a" is
      // held returns one URL.
      if (!p.files.contains(key)) continue;
      urls.push_back({{"key", key}, {"url", ReadURLLocked(id, key, p)}});
    }
    return Ok({{"urls", urls}});
  }

  Answer WriteUrls(const RecordedRequest& r) {
    auto body = Body(r);
    if (!body) return Refuse(400, "BAD_REQUEST", "no body");
    const json& prof = (*body)["profile"];
    if (!prof.is_object()) return Refuse(400, "BAD_REQUEST", "no profile");
    const std::string id = TextOf(prof, "profile_id");
    const int64_t version = IntOf(prof, "version");
    std::lock_guard lock(mu);
    Upload& up = profiles[id].uploads[version];
    // Asking again for the same version starts over: hashes announced and files received earlier
    // for it are forgotten.
    up = Upload{};
    UrlList list;
    if (auto data = body->find("data"); data != body->end() && data->is_array()) {
      for (const auto& item : *data) {
        if (!item.is_object()) continue;
        const std::string key = TextOf(item, "key");
        up.announced[key] = TextOf(item, "hash");
        writeSlots.push_back({id, version, key, TextOf(item, "hash")});
        list.emplace_back(key,
                          Sprintf("%s/fake-storage/w%d?X-Signature=%s", baseURL, writeSlots.size() - 1, signature));
      }
    }
    // The edit touches only the answer. A pair removed here leaves its key announced, so the
    // acknowledgement will still wait for that file.
    if (editWriteUrls) editWriteUrls(list);
    json urls = json::array();
    for (const auto& [key, url] : list) urls.push_back({{"key", key}, {"url", url}});
    return Ok({{"urls", urls}});
  }

  Answer Acknowledge(const RecordedRequest& r) {
    Acknowledgement mode;
    {
      // The mode is copied and the lock released at once, because Accept takes the same mutex.
      std::lock_guard lock(mu);
      mode = ackMode;
    }
    if (mode == Acknowledgement::kBeforeAccepting) return Stall();
    Answer a = Accept(r);
    // The state has already changed when the answer is withheld. A client that gives up and
    // acknowledges again meets an already confirmed version and gets 200.
    return mode == Acknowledgement::kAfterAccepting ? Stall() : a;
  }

  Answer Accept(const RecordedRequest& r) {
    auto body = Body(r);
    if (!body) return Refuse(400, "BAD_REQUEST", "no body");
    const std::string id = TextOf(*body, "profile_id");
    const int64_t version = IntOf(*body, "version");
    std::lock_guard lock(mu);
    Profile& p = profiles[id];
    auto up = p.uploads.find(version);
    if (up == p.uploads.end()) {
      // Confirming erases the upload, so a repeated acknowledgement ends up here and succeeds.
      // Version 0 is excluded because it means that nothing is confirmed yet.
      if (version == p.version && version > 0) return Ok(json());
      if (version < p.version) return Refuse(409, "PROFILE_CLOUD_VERSION_CONFLICT", "a newer version exists");
      return Refuse(400, "PROFILE_DATA_NOT_UPLOADED", "nothing was uploaded for this version");
    }
    if (version <= p.version) return Refuse(409, "PROFILE_CLOUD_VERSION_CONFLICT", "a newer version exists");
    // Storage keeps only files whose hash matched, so counts are compared: 3 announced and 2
    // received is refused. An upload that announced nothing passes as 0 against 0 and leaves the
    // profile without files.
    if (up->second.received.size() != up->second.announced.size()) {
      return Refuse(400, "PROFILE_DATA_INCOMPLETE", "not every file arrived");
    }
    p.version = version;
    p.files = std::move(up->second.received);
    // Uploads up to this version go, later ones stay: with 4, 5 and 7 pending, confirming 5 leaves
    // 7. The files must be moved out before this, as the erase ends the life of what up points to.
    p.uploads.erase(p.uploads.begin(), std::next(up));
    return Ok(json());
  }

  Answer NewVersion(const RecordedRequest& r) {
    auto body = Body(r);
    if (!body) return Refuse(400, "BAD_REQUEST", "no body");
    const std::string id = TextOf(*body, "profile_id");
    const int64_t current = IntOf(*body, "version");
    std::function<int64_t(int64_t)> fn;
    int64_t next = 0;
    {
      std::lock_guard lock(mu);
      fn = nextVersion;
      // With 3 given by the client, 5 confirmed and 7 handed out, the next version is 8.
      next = std::max({current, profiles[id].version, issued}) + 1;
    }
    // The scripted function runs without the lock, so it may call the service itself.
    if (fn) next = fn(current);
    std::lock_guard lock(mu);
    // Taking the maximum keeps a scripted low number from pulling the counter back: after 7, a
    // scripted 3 is answered but issued stays 7.
    issued = std::max(issued, next);
    return Ok({{"version", next}});
  }

  Answer Storage(const RecordedRequest& r) {
    const std::string name = r.params.count("id") ? r.params.at("id") : "";
    const bool write = r.method == "PUT";
    // Methods other than PUT count as reads. The prefix must fit the direction, so a read URL
    // cannot be written to, and the whole query has to equal the signature parameter.
    if (name.size() < 2 || name[0] != (write ? 'w' : 'r') || r.Query() != "X-Signature=" + signature) {
      return Text(404, "NoSuchKey");
    }
    size_t n = 0;
    auto [end, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), n);
    // The digits must fill the rest of the name: "w12" is slot 12, while "w1x", "w-1" and a number
    // too large for size_t answer 404.
    if (ec != std::errc() || end != name.data() + name.size()) return Text(404, "NoSuchKey");
    StorageRequest seen;
    {
      std::lock_guard lock(mu);
      if (write ? n >= writeSlots.size() : n >= readSlots.size()) return Text(404, "NoSuchKey");
      if (write) {
        seen = {r.method, writeSlots[n].profileID, writeSlots[n].key, writeSlots[n].version};
      } else {
        seen = {r.method, readSlots[n].profileID, readSlots[n].key, readSlots[n].version};
      }
      // Counted before the hook and the scripted answers, so stalled and failed requests count
      // too; those without a valid slot do not.
      ++storageHits[{r.method, seen.key}];
    }
    std::function<void(const StorageRequest&)> h;
    {
      std::lock_guard lock(mu);
      h = hook;
    }
    // Called on a copy with the lock released, since a hook that calls Commit or StallKey takes
    // the mutex. The checks below come afterwards and so see its changes.
    if (h) h(seen);

    std::lock_guard lock(mu);
    // Stalling comes before the scripted failures, so a stalled request does not use one up.
    if (auto it = stalled.find(seen.key); it != stalled.end() && it->second) return Stall();
    if (write && stallUploads) return Stall();
    if (auto it = failures.find(seen.key); it != failures.end() && it->second > 0) {
      --it->second;
      return Text(failStatus[seen.key], "scripted failure");
    }
    if (!write) {
      const Bytes& bytes = readSlots[n].bytes;
      if (!bytes) return Text(404, "NoSuchKey");
      Answer a = Status(200);
      a.body = *bytes;
      return a;
    }
    const WriteSlot& slot = writeSlots[n];
    const std::string* md5 = r.Header("Content-MD5");
    if (!md5 || *md5 != ContentMD5Of(r.body)) return Text(400, "BadDigest");
    if (*md5 != slot.hash) return Text(400, "the bytes are not those announced");
    // If a commit dropped the upload meanwhile, this creates one with nothing announced. Its 1
    // file against 0 announced keeps Accept from confirming it.
    Upload& up = profiles[slot.profileID].uploads[slot.version];
    up.received[slot.key] = File{std::make_shared<const std::string>(r.body), *md5};
    return Status(200);
  }
};

FakeProfileDataService::FakeProfileDataService(FakeCloud& cloud, std::string_view basePath)
    : st_(std::make_shared<State>()) {
  st_->baseURL = cloud.URL();
  st_->routes = InstallProfileDataRoutes(cloud, basePath);
  // The routes hold the state weakly: they may outlive this object.
  std::weak_ptr<State> weak = st_;
  auto bind = [weak](Answer (State::*fn)(const RecordedRequest&)) {
    return [weak, fn](const RecordedRequest& r) {
      // The locked pointer keeps the state alive until the handler returns, even if the service is
      // destroyed during the request.
      auto st = weak.lock();
      return st ? ((*st).*fn)(r) : Text(503, "the fake profile data service is gone");
    };
  };
  st_->routes->ProfileHash.Handle(bind(&State::Hash));
  st_->routes->ProfileGetReadUrls.Handle(bind(&State::ReadUrls));
  st_->routes->ProfileGetWriteUrls.Handle(bind(&State::WriteUrls));
  st_->routes->ProfileDataUploaded.Handle(bind(&State::Acknowledge));
  st_->routes->GetNewProfileVersion.Handle(bind(&State::NewVersion));
  // Registered without basePath, because the URLs are built from the cloud's plain address.
  cloud.On("*", "/fake-storage/{id}").Handle(bind(&State::Storage));
}

FakeProfileDataService::~FakeProfileDataService() = default;

ProfileDataRoutes& FakeProfileDataService::Routes() { return *st_->routes; }

void FakeProfileDataService::Commit(std::string_view profileID, int64_t version, ProfileFiles files) {
  std::lock_guard lock(st_->mu);
  st_->CommitLocked(std::string(profileID), version, std::move(files));
}

// With 4 confirmed and 6 handed out, this commits 7. Choosing and committing happen under one
// lock, so no other request can change the versions in between.
int64_t FakeProfileDataService::CommitNext(std::string_view profileID, ProfileFiles files) {
  std::lock_guard lock(st_->mu);
  const std::string id(profileID);
  const int64_t version = std::max(st_->profiles[id].version, st_->issued) + 1;
  st_->issued = version;
  st_->CommitLocked(id, version, std::move(files));
  return version;
}

// The counter of issued versions stays, so a later CommitNext still goes above the numbers handed
// out before.
void FakeProfileDataService::Drop(std::string_view profileID) { Commit(profileID, 0, {}); }

int64_t FakeProfileDataService::Version(std::string_view profileID) const {
  std::lock_guard lock(st_->mu);
  auto it = st_->profiles.find(profileID);
  return it == st_->profiles.end() ? 0 : it->second.version;
}

ProfileFiles FakeProfileDataService::Files(std::string_view profileID) const {
  std::lock_guard lock(st_->mu);
  ProfileFiles out;
  auto it = st_->profiles.find(profileID);
  if (it == st_->profiles.end()) return out;
  for (const auto& [key, file] : it->second.files) out[key] = *file.bytes;
  return out;
}

std::string FakeProfileDataService::ReadURL(std::string_view profileID, std::string_view key) {
  std::lock_guard lock(st_->mu);
  const std::string id(profileID);
  return st_->ReadURLLocked(id, std::string(key), st_->profiles[id]);
}

const std::string& FakeProfileDataService::Signature() const { return st_->signature; }

// Sets the remaining count rather than adding to it: two calls with n = 2 leave 2 failures, and n
// = 0 cancels them.
void FakeProfileDataService::FailKey(std::string_view key, int n, int status) {
  std::lock_guard lock(st_->mu);
  st_->failures[std::string(key)] = n;
  st_->failStatus[std::string(key)] = status;
}

void FakeProfileDataService::StallKey(std::string_view key, bool stall) {
  std::lock_guard lock(st_->mu);
  st_->stalled[std::string(key)] = stall;
}

void FakeProfileDataService::StallUploads(bool stall) {
  std::lock_guard lock(st_->mu);
  st_->stallUploads = stall;
}

void FakeProfileDataService::StallAcknowledgement(Acknowledgement mode) {
  std::lock_guard lock(st_->mu);
  st_->ackMode = mode;
}

void FakeProfileDataService::OnWriteUrls(std::function<void(UrlList&)> edit) {
  std::lock_guard lock(st_->mu);
  st_->editWriteUrls = std::move(edit);
}

// Replaces the earlier hook; a request that has already copied the old one still calls it.
void FakeProfileDataService::OnStorage(std::function<void(const StorageRequest&)> hook) {
  std::lock_guard lock(st_->mu);
  st_->hook = std::move(hook);
}

// Adds up the key's requests over all profiles, as the counter does not record which one was
// meant.
size_t FakeProfileDataService::StorageRequests(std::string_view method, std::string_view key) const {
  std::lock_guard lock(st_->mu);
  auto it = st_->storageHits.find({std::string(method), std::string(key)});
  return it == st_->storageHits.end() ? 0 : it->second;
}

void FakeProfileDataService::SetNextVersion(std::function<int64_t(int64_t current)> fn) {
  std::lock_guard lock(st_->mu);
  st_->nextVersion = std::move(fn);
}

}  // namespace tessaro::testing

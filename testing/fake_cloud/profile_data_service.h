// A profile data service with state, on a fake cloud: per profile a
// confirmed version with its files, versions handed out, presigned read
// and write URLs to a storage of its own (which checks Content-MD5 and
// keeps the bytes), and acknowledgements that confirm a complete upload.
//
//   FakeProfileDataService bpds(cloud, "/gw");
//   bpds.Commit(profile, 5, {{"Cookies", "c"}, {"History", "h"}});   // another machine's upload
//   bpds.CommitNext(profile, {{"Cookies", "c2"}});                   // ... of the next version
//   bpds.FailKey("Cookies", 2);                                      // two storage answers of 500
//   bpds.Routes().ProfileDataUploaded.Once(Json(503, EnvelopeJson(503, "", "busy")));
//   ... the launcher syncs against cloud.URL() + "/gw" ...
//   bpds.Version(profile);   // what the cloud confirmed
//
// The state lives in this object, in the test's process: a child process
// that is killed halfway leaves it as the cloud would be.
//
// Answers of the routes (below the base path):
//   GET  /bpds/profile/hash     the confirmed version (0 without one) and
//                               each file's hash (padded base64 MD5), by key
//   GET  /bpds/profile/urls     a read URL per key asked for that the
//                               cloud holds; no key asks for every file
//   POST /bpds/profile/urls     a write URL per announced key, for the
//                               version given
//   POST /bpds/profile/data     confirms the version when every announced
//                               key arrived with its hash: 200; the version
//                               already confirmed: 200; a version below
//                               the confirmed one: 409
//                               "PROFILE_CLOUD_VERSION_CONFLICT"; an upload
//                               that is not complete: 400
//   GET  /bpds/profile/version  the highest version seen or handed out, + 1
// The other routes answer as InstallProfileDataRoutes makes them. Queued
// answers of a route (Routes().X.Once, FailTimes) go before the state's.
// The storage lives at /fake-storage/<n>?X-Signature=<secret> on the
// cloud's plain address: GET serves a file's bytes as they were when the
// URL was handed out, PUT needs "Content-MD5" equal to the body's and to
// the announced hash (else 400) and keeps the bytes.
//
// Every method is safe from any thread; hooks run on the server's threads
// without a lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/profile_data.h"

namespace tessaro::testing {

// Files of a profile: data key to bytes.
using ProfileFiles = std::map<std::string, std::string>;

// One request to the fake's storage, as a hook sees it.
struct StorageRequest {
  std::string method{};  // "GET" or "PUT"
  std::string profileID{};
  std::string key{};
  int64_t version = 0;  // of the URL: the confirmed version read, the version written
};

// The Content-MD5 text of bytes: padded base64 of their MD5.
std::string ContentMD5Of(std::string_view bytes);

class FakeProfileDataService {
 public:
  explicit FakeProfileDataService(FakeCloud& cloud, std::string_view basePath = "");
  ~FakeProfileDataService();
  FakeProfileDataService(const FakeProfileDataService&) = delete;
  FakeProfileDataService& operator=(const FakeProfileDataService&) = delete;

  // The routes, for answers a test queues itself.
  ProfileDataRoutes& Routes();

  // The cloud now holds version with exactly these files (another machine
  // uploaded them); pending uploads of the profile are dropped.
  void Commit(std::string_view profileID, int64_t version, ProfileFiles files);
  // Another machine uploaded these files: they become the next version, one
  // above every version the cloud confirmed or handed out, which is answered.
  int64_t CommitNext(std::string_view profileID, ProfileFiles files);
  // The profile's cloud data are gone: version 0, no files.
  void Drop(std::string_view profileID);
  // The confirmed version (0 without one) and its files.
  int64_t Version(std::string_view profileID) const;
  ProfileFiles Files(std::string_view profileID) const;

  // A read URL of the confirmed file (its bytes now; empty when the cloud
  // holds no such key: then the URL answers 404).
  std::string ReadURL(std::string_view profileID, std::string_view key);
  // The secret of every URL handed out, which must never reach a log.
  const std::string& Signature() const;

  // The next n storage requests for key (either way) answer status.
  void FailKey(std::string_view key, int n, int status = 500);
  // Storage requests for key never answer (until stalling is switched off,
  // the client leaves or the cloud stops).
  void StallKey(std::string_view key, bool stall = true);
  // Every PUT to the storage never answers (as StallKey) while on.
  void StallUploads(bool stall = true);
  // How the acknowledgement route answers: kAnswer as the state says;
  // kBeforeAccepting never answers and changes nothing; kAfterAccepting
  // applies the state's answer (confirming a complete upload) and then
  // never answers.
  enum class Acknowledgement { kAnswer, kBeforeAccepting, kAfterAccepting };
  void StallAcknowledgement(Acknowledgement mode);
  // Edits the (key, URL) list of every write-URL answer before it goes out.
  using UrlList = std::vector<std::pair<std::string, std::string>>;
  void OnWriteUrls(std::function<void(UrlList&)> edit);
  // Called for every storage request before it is answered; the hook may
  // change the state (Commit, StallKey) and the request sees the change.
  void OnStorage(std::function<void(const StorageRequest&)> hook);
  // Storage requests for key so far, per method.
  size_t StorageRequests(std::string_view method, std::string_view key) const;
  // The next version the version route hands out: fn(current given) in
  // place of the rule above; null restores the rule.
  void SetNextVersion(std::function<int64_t(int64_t current)> fn);

 private:
  struct State;
  std::shared_ptr<State> st_;
};

}  // namespace tessaro::testing

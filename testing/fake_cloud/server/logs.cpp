// The logs service of the scenario: one presigned upload address per file
// a request names, each taking exactly the bytes whose MD5 was announced,
// and the uploaded files kept for whoever asks the cloud afterwards.
#include "testing/fake_cloud/logs.h"

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "common/format.h"
#include "testing/fake_cloud/profile_data_service.h"
#include "testing/fake_cloud/server/scenario.h"

namespace tessaro::testing::scenario {
namespace {

using nlohmann::json;

// bytes stays unset until an upload is accepted, so an accepted empty file still differs from a
// pending one.
struct LogFile {
  std::string day{};
  std::string machine{};
  std::string key{};
  std::string hash{};
  std::optional<std::string> bytes{};
};

}  // namespace

// A file's number is its position in files_ counted from one. Entries are only appended, so an
// address once handed out keeps meaning the same file. The mutex guards the list, as handlers may
// run at the same time.
class Logs {
 public:
  explicit Logs(const FakeCloud& cloud) : cloud_(cloud) {}

  Answer WriteURLs(const RecordedRequest& r) {
    // With exceptions turned off, malformed JSON yields a discarded value, which fails the object
    // test below and is refused like any other wrong body.
    const json body = json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("data") || !body["data"].is_array() || !body.contains("day") ||
        !body["day"].is_string()) {
      return Refusal(400, "BAD_REQUEST_BODY", "data and day expected");
    }
    std::lock_guard lock(mu_);
    json urls = json::array();
    for (const json& item : body["data"]) {
      // An item without a text key is skipped and the rest still get addresses, so the reply can
      // hold fewer entries than the request.
      if (!item.is_object() || !item.contains("key") || !item["key"].is_string()) continue;
      // The entry is added before the address is built, so the new size is its number: the first
      // file gets /fake-logs/1. A key announced again gets a further entry and address.
      files_.push_back({.day = body["day"],
                        .machine = body.value("machine_id", ""),
                        .key = item["key"],
                        .hash = item.value("hash", "")});
      urls.push_back({{"key", item["key"]}, {"url", Sprintf("%s/fake-logs/%d", cloud_.URL(), files_.size())}});
    }
    return Data(json{{"urls", urls}}.dump());
  }

  Answer Put(const RecordedRequest& r) {
    const std::string* md5 = r.Header("Content-MD5");
    std::lock_guard lock(mu_);
    LogFile* f = Find(r.params.at("n"));
    if (!f) return Text(404, "NoSuchKey");
    // The header must match both the received body and the hash announced for this file, so intact
    // bytes meant for another file are refused too.
    if (!md5 || *md5 != ContentMD5Of(r.body) || *md5 != f->hash) return Text(400, "BadDigest");
    f->bytes = r.body;
    return Status(200);
  }

  // The uploaded bytes of file n.
  Answer Uploaded(const RecordedRequest& r) {
    std::lock_guard lock(mu_);
    LogFile* f = Find(r.params.at("n"));
    if (!f || !f->bytes) return Text(404, "not uploaded");
    Answer a = Status(200).Header("Content-Type", "application/octet-stream");
    a.body = *f->bytes;
    return a;
  }

  // "<n> <day> <uploaded|pending> <key>" per file an address was handed out for.
  Answer List(const RecordedRequest&) {
    std::lock_guard lock(mu_);
    std::string out;
    for (size_t i = 0; i < files_.size(); ++i) {
      out += Sprintf("%d %s %s %s\n", i + 1, files_[i].day, files_[i].bytes ? "uploaded" : "pending", files_[i].key);
    }
    return Text(200, out);
  }

 private:
  // The caller must hold mu_ and use the pointer only under that lock, since a later append can
  // move the entries. With two files, "2" finds the second, while "0", "3", "2x" and an empty text
  // find none.
  LogFile* Find(const std::string& n) {
    char* end = nullptr;
    const unsigned long i = std::strtoul(n.c_str(), &end, 10);
    if (!end || *end != '\0' || i == 0 || i > files_.size()) return nullptr;
    return &files_[i - 1];
  }

  const FakeCloud& cloud_;
  std::mutex mu_;
  std::vector<LogFile> files_;
};

// The four handlers work on one shared Logs, so an upload through one address shows up in the
// listing. The cloud is held by reference and must outlive it.
std::shared_ptr<Logs> InstallLogs(FakeCloud& cloud) {
  auto logs = std::make_shared<Logs>(cloud);
  LogsRoutes routes = InstallLogsRoutes(cloud, "");
  Serve(routes.LogUploadGetWriteUrls, logs, &Logs::WriteURLs);
  Serve(cloud.On("PUT", "/fake-logs/{n}"), logs, &Logs::Put);
  Serve(cloud.On("GET", "/fake-cloud/logs/{n}"), logs, &Logs::Uploaded);
  Serve(cloud.On("GET", "/fake-cloud/logs"), logs, &Logs::List);
  return logs;
}

}  // namespace tessaro::testing::scenario

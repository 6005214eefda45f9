// The scenario's shared helpers, its browser cores and its IP lookups.
#include "testing/fake_cloud/server/scenario.h"

#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include "common/format.h"
#include "common/urlescape.h"
#include "testing/archives.h"
#include "testing/fake_adapter/fake_adapter.h"
#include "testing/fake_cloud/browser_core.h"
#include "testing/fake_cloud/ip_lookup.h"
#include "testing/fake_cloud/profile_manager.h"
#include "testing/temp_dir.h"

namespace tessaro::testing::scenario {
namespace {

// Two digits per byte, the high half first: 0x3f gives "3f" and 0x05 gives "05". Leading zeros
// stay, so 16 bytes are 32 characters, the length NewUUID cuts up.
std::string Hex(const unsigned char* raw, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < n; ++i) {
    hex += kDigits[raw[i] >> 4];
    hex += kDigits[raw[i] & 15];
  }
  return hex;
}

// Used both for the link in CoreLinks and for the route in InstallCores, which keeps the two in
// step.
std::string ArchivePath(const Core& c) { return Sprintf("/cores/%s_%s.tar.gz", c.browserType, c.version); }

// A core archive: the fake adapter in Chromium mode, reporting the core's
// version, and what a browser leaves in its folder so that a stop has data
// to upload.
std::string CoreArchive(const Core& c) {
  // The directory is needed just long enough to write the configuration and read it back; the
  // archive is built in memory. An empty result means the configuration could not be written, and
  // InstallCores then serves a 500 in its place.
  TempDir tmp;
  FakeAdapterConfig cfg;
  cfg.mode = "chromium";
  cfg.id = std::string(c.browserType);
  cfg.version = std::string(c.version);
  cfg.record = false;
  cfg.answers["Plugin.GetBrowserData"] = R"({"Data":{"Default/Preferences":"eyJmYWtlX2Nsb3VkIjoiY2hhbmdlZCJ9"}})";
  if (Error err = WriteFakeAdapterConfig(tmp.Path(), cfg)) return "";
  // The archive holds a small script, not a copy of the adapter, so it works where
  // FakeAdapterPath() exists. exec replaces the shell, so the started process becomes the adapter
  // itself and receives signals directly; "$@" passes the arguments on unchanged.
  return MakeTarGz({
      {.name = "adapter.bin", .data = Sprintf("#!/bin/sh\nexec %q \"$@\"\n", FakeAdapterPath()), .mode = 0755},
      {.name = kFakeAdapterConfigFile, .data = ReadFile(tmp.Join(kFakeAdapterConfigFile))},
  });
}

// The core list: every version of each type, the newest first.
std::string CoreList() {
  nlohmann::json types = nlohmann::json::array();
  // Types are named here and in LatestCores, so a new type in `kCores` must be added to both loops
  // to be reported. Versions come out in the order of `kCores`.
  for (std::string_view type : {"verdin", "tarsier"}) {
    nlohmann::json versions = nlohmann::json::array();
    for (const Core& c : kCores) {
      if (c.browserType == type) versions.push_back({{"full_versions", {c.version}}, {"major_version", c.major}});
    }
    types.push_back({{"browser_type", type}, {"versions", versions}});
  }
  return nlohmann::json{{"core_versions", types}}.dump();
}

// The download links of the core that the request's body names (a
// ProfileMetaCore); only Linux links exist, and only for cores with an
// archive.
Answer CoreLinks(const FakeCloud& cloud, const RecordedRequest& r) {
  auto body = nlohmann::json::parse(r.body, nullptr, false);
  // The null default makes a missing key fail the type test just as a wrong type does. is_object()
  // comes first because value() throws on other types.
  if (!body.is_object() || !body.value("browser_type", nlohmann::json()).is_string() ||
      !body.value("core_version", nlohmann::json()).is_number_integer()) {
    return Refusal(400, "BAD_REQUEST_BODY", "browser_type and core_version expected");
  }
  const Core* c = FindCore(body["browser_type"].get<std::string>(), body["core_version"].get<int64_t>());
  if (!c) return Refusal(404, "BROWSER_VERSION_NOT_FOUND", "no such core version");
  // A known core without a Linux archive is no error: the reply is a 200 whose links are all
  // empty.
  const std::string linuxURL = c->linuxArchive ? cloud.URL() + ArchivePath(*c) : "";
  return Data(nlohmann::json{
      {"browser_version", c->version},
      {"url_darwin_amd64", ""},
      {"url_darwin_arm64", ""},
      {"url_linux_amd64", linuxURL},
      {"url_windows_amd64",
       ""}}.dump());
}

// The newest major version of the asked type, or of each type.
Answer LatestCores(const RecordedRequest& r) {
  const std::string asked = QueryValue(r, "browser_type");
  nlohmann::json latest = nlohmann::json::object();
  for (std::string_view type : {"verdin", "tarsier"}) {
    const Core* c = NewestCore(type);
    // An unknown type leaves the object empty and still answers 200; without a type in the query
    // both are reported.
    if (c && (asked.empty() || asked == type)) latest[std::string(type)] = c->major;
  }
  return Data(latest.dump());
}

Answer Bytes(std::string body, std::string_view type) {
  Answer a = Status(200);
  a.Header("Content-Type", std::string(type));
  a.body = std::move(body);
  return a;
}

}  // namespace

// The result points into `kCores` and is not the caller's to free; null when no entry has both
// this type and this major version.
const Core* FindCore(std::string_view browserType, int64_t major) {
  for (const Core& c : kCores) {
    if (c.browserType == browserType && c.major == major) return &c;
  }
  return nullptr;
}

// Takes the first entry of the type, so `kCores` must list each type's versions newest first.
const Core* NewestCore(std::string_view browserType) {
  for (const Core& c : kCores) {
    if (c.browserType == browserType) return &c;
  }
  return nullptr;
}

// Makes a random (version 4) UUID, or an empty string if the random source fails.
std::string NewUUID() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) return "";
  // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 the variant,
  // binary 10. For example 0xa7 becomes 0x47 and 0xf1 becomes 0xb1; the other bits stay random.
  raw[6] = static_cast<unsigned char>((raw[6] & 0x0f) | 0x40);
  raw[8] = static_cast<unsigned char>((raw[8] & 0x3f) | 0x80);
  const std::string h = Hex(raw, sizeof raw);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// 32 hex digits with all 128 bits random, unlike NewUUID; empty if the random source fails.
std::string RandomHex() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) return "";
  return Hex(raw, sizeof raw);
}

// `data` is JSON text that is already serialized, as the callers' dump() gives it.
Answer Data(std::string_view data, int httpCode) { return Json(httpCode, EnvelopeJson(httpCode, "", "", data)); }

Answer Refusal(int httpCode, std::string_view errorCode, std::string_view message) {
  return Json(httpCode, EnvelopeJson(httpCode, errorCode, message));
}

// Returns the first match, unescaped. A missing key, an empty value and a value that can't be
// unescaped all give "", so callers can't tell them apart.
std::string QueryValue(const RecordedRequest& r, std::string_view key) {
  const std::string q = r.Query();
  // For "a=1&b=2" the parts start at 0 and 4; the last one ends at the size, 7, so `at` becomes 8
  // and the loop stops.
  for (size_t at = 0; at <= q.size();) {
    size_t end = q.find('&', at);
    if (end == std::string::npos) end = q.size();
    std::string_view part(q.data() + at, end - at);
    // The '=' must follow the key directly, or a search for "browser" would match
    // "browser_type=verdin".
    if (part.size() > key.size() && part.starts_with(key) && part[key.size()] == '=') {
      auto value = common::QueryUnescape(part.substr(key.size() + 1));
      return value ? *value : "";
    }
    at = end + 1;
  }
  return "";
}

void InstallCores(FakeCloud& cloud) {
  BrowserCoreRoutes bcs = InstallBrowserCoreRoutes(cloud, "");
  bcs.GetAvailableCores.Reply(Data(CoreList()));
  bcs.GetLatestCore.Handle(LatestCores);
  // Captures the cloud by reference because the link needs its address at the time of the request;
  // the cloud must outlive the handler.
  bcs.GetCoreDownloadLink.Handle([&cloud](const RecordedRequest& r) { return CoreLinks(cloud, r); });
  for (const Core& c : kCores) {
    if (!c.linuxArchive) continue;
    // Built once at installation, so every download of a core gets the same bytes.
    const std::string archive = CoreArchive(c);
    cloud.On("GET", ArchivePath(c)).Reply(archive.empty() ? Status(500) : Bytes(archive, "application/gzip"));
  }
}

// Installs the lookup routes twice, at the root and below "/ip", and replaces just the connection
// check of the second set. Its answer is fixed, with an address from a range reserved for
// documentation.
void InstallIpLookups(FakeCloud& cloud) {
  InstallIpLookupRoutes(cloud, "");
  // Through a user's proxy the check comes to the IP-check address, below
  // /ip, and must have come over TLS: the bearer rides along.
  InstallIpLookupRoutes(cloud, "/ip").ConnectionIp.Handle([](const RecordedRequest& r) {
    if (!r.tls) return Refusal(400, "HTTPS_REQUIRED", "the IP check through a proxy is https only");
    return Data(R"({"accuracy":50,"altitude":0,"country_code":"NL","ip":"203.0.113.9","latitude":52.37,)"
                R"("longitude":4.895,"timezone":"Europe/Amsterdam"})");
  });
}

}  // namespace tessaro::testing::scenario

// Reply envelopes of the browser core service: the newest major version of
// a browser type, the download links of one core version and the versions
// offered. Each is "data" (optional payload) and "status", in that order.
#pragma once

#include <cstdint>
#include <string>

#include "common/json/record.h"
#include "openapi/gen/structs/envelope.h"

namespace tessaro::gen::responses_BCS {

// The newest major version by key. Every value must be a JSON integer; a
// repeated key keeps its last value; {} reads as present and empty, and a
// present map without entries is written as null.
using GetLatestCoreResponse = structs::Envelope<json::Map<int64_t>>;

// One core version with one download link per platform; an empty link
// means the core is not offered there.
struct GetCoreDownloadLinkData {
  std::string BrowserVersion;
  std::string UrlDarwinAmd64;
  std::string UrlDarwinArm64;
  std::string UrlLinuxAmd64;
  std::string UrlWindowsAmd64;

  static const json::Table& JsonTable();
};
using GetCoreDownloadLinkResponse = structs::Envelope<GetCoreDownloadLinkData>;

// One major version and the full versions that belong to it.
struct BrowserCoreVersion {
  json::List<std::string> FullVersions;
  int64_t MajorVersion = 0;

  static const json::Table& JsonTable();
};

// The versions of one browser type; the type is plain text here.
struct BrowserCoresData {
  std::string BrowserType;
  json::List<BrowserCoreVersion> Versions;

  static const json::Table& JsonTable();
};

// One entry per browser type; [] is a valid, empty list.
struct BrowserCoresListResponseData {
  json::List<BrowserCoresData> CoreVersions;

  static const json::Table& JsonTable();
};
using BrowserCoresListResponse = structs::Envelope<BrowserCoresListResponseData>;

}  // namespace tessaro::gen::responses_BCS

// The envelopes' tables are made once, in core.cpp.
extern template struct tessaro::gen::structs::Envelope<tessaro::json::Map<int64_t>>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_BCS::GetCoreDownloadLinkData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_BCS::BrowserCoresListResponseData>;

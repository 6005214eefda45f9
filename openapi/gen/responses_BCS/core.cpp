/*
 * Gives the payloads of the browser core replies their JSON tables and compiles the envelopes
 * around them. The list reply nests in steps: core_versions holds browser types, a type holds
 * versions, and a version holds its full version texts, with reading and writing passing through
 * the table of each record on the way. Keys are written in row order, and the first missing row is
 * the one reported.
 */
#include "openapi/gen/responses_BCS/core.h"

namespace tessaro::gen::responses_BCS {

// Required asks for presence, not content: "" passes as a link, but null or a missing key fails
// the read.
const json::Table& GetCoreDownloadLinkData::JsonTable() {
  using R = GetCoreDownloadLinkData;
  static const json::Table t =
      json::Table::Of<R>("GetCoreDownloadLinkData",
                         {
                             {"browser_version", &R::BrowserVersion, json::Required, {.name = "BrowserVersion"}},
                             {"url_darwin_amd64", &R::UrlDarwinAmd64, json::Required, {.name = "UrlDarwinAmd64"}},
                             {"url_darwin_arm64", &R::UrlDarwinArm64, json::Required, {.name = "UrlDarwinArm64"}},
                             {"url_linux_amd64", &R::UrlLinuxAmd64, json::Required, {.name = "UrlLinuxAmd64"}},
                             {"url_windows_amd64", &R::UrlWindowsAmd64, json::Required, {.name = "UrlWindowsAmd64"}},
                         });
  return t;
}

// Both keys must be there, yet full_versions may be [].
const json::Table& BrowserCoreVersion::JsonTable() {
  using R = BrowserCoreVersion;
  static const json::Table t = json::Table::Of<R>(
      "BrowserCoreVersion", {
                                {"full_versions", &R::FullVersions, json::Required, {.name = "FullVersions"}},
                                {"major_version", &R::MajorVersion, json::Required, {.name = "MajorVersion"}},
                            });
  return t;
}

const json::Table& BrowserCoresData::JsonTable() {
  using R = BrowserCoresData;
  static const json::Table t = json::Table::Of<R>(
      "BrowserCoresData", {
                              {"browser_type", &R::BrowserType, json::Required, {.name = "BrowserType"}},
                              {"versions", &R::Versions, json::Required, {.name = "Versions"}},
                          });
  return t;
}

const json::Table& BrowserCoresListResponseData::JsonTable() {
  using R = BrowserCoresListResponseData;
  static const json::Table t = json::Table::Of<R>(
      "BrowserCoresListResponseData", {
                                          {"core_versions", &R::CoreVersions, json::Required, {.name = "CoreVersions"}},
                                      });
  return t;
}

}  // namespace tessaro::gen::responses_BCS

// These match the extern template lines in core.h, which stop other sources from instantiating the
// envelopes themselves; dropping one here can leave them with unresolved symbols. They stand
// outside responses_BCS because an explicit instantiation must be in a namespace that encloses the
// template's own.
template struct tessaro::gen::structs::Envelope<tessaro::json::Map<int64_t>>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_BCS::GetCoreDownloadLinkData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_BCS::BrowserCoresListResponseData>;

// Extensions, stored objects and core builds: an extension stored as a
// workspace object, the metadata of a stored object, an extension as the
// profile manager lists it, and the identity of a browser core build.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "openapi/gen/structs/enums.h"

namespace tessaro::gen::structs {

struct ExtensionMetaInfo {
  structs::BrowserType BrowserType;
  std::string Name;
  std::string Version;

  static const json::Table& JsonTable();
};

// The "meta_info" text of an uploaded object; {} without an extension.
struct ObjectMetaInfo {
  std::optional<ExtensionMetaInfo> Extension;

  static const json::Table& JsonTable();
};

struct BrowserExtension {
  std::optional<std::string> Id;
  std::string Name;
  std::string Store;
  std::string Url;

  static const json::Table& JsonTable();
};

// One browser core build: the major version a number, the minor one text.
struct BrowserCoreMain {
  structs::BrowserType BrowserType;
  int64_t MajorVersion = 0;
  std::string MinorVersion;
  BrowserOSType OsType;

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::structs

// Request bodies of the file library (upload, listing, deletion, tags), the
// auto-stop update and the maintenance of whole workspaces. file_type is a
// text in the upload and a list of numbers in the listing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "openapi/types/file.h"

namespace tessaro::gen::requests_PHONE {

namespace openapi = ::tessaro::openapi;

// The kind of an uploaded file, as the caller names it.
using FileType = std::string;

// "file" is the whole content as base64 (null without content); the file
// name is never sent. A part that cannot be read fails the encoding.
struct UploadFileRequest {
  openapi::File File{};
  std::optional<requests_PHONE::FileType> FileType{};

  static const json::Table& JsonTable();
};

struct ListFilesRequest {
  std::optional<std::string> FileName{};
  std::optional<json::List<int64_t>> FileType{};
  int64_t Page = 0;
  int64_t PageSize = 0;

  static const json::Table& JsonTable();
};

struct FilesDeleteRequest {
  json::List<std::string> Ids{};

  static const json::Table& JsonTable();
};

// The body of both the tag assignment and its removal.
struct ModifyFileTags {
  std::string MaterialId{};
  json::List<std::string> Tags{};

  static const json::Table& JsonTable();
};

// Only what is set is sent: nothing set is {}.
struct UpdateAutoStopConfigRequest {
  std::optional<bool> Enabled{};
  std::optional<int64_t> MaxWorkTimeMinutes{};

  static const json::Table& JsonTable();
};

struct DeleteMobileProfilesByWorkspacesRequest {
  std::optional<bool> DeleteMaterials{};
  json::List<std::string> WorkspaceIds{};

  static const json::Table& JsonTable();
};

struct GetInactiveMobileWorkspacesRequest {
  json::List<std::string> WorkspaceIds{};

  static const json::Table& JsonTable();
};

struct TransferMobileProfilesRequest {
  json::List<std::string> Ids{};
  std::string TargetWorkspaceId{};

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::requests_PHONE

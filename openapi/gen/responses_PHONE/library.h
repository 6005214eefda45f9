// Reply records of the file library, the use-case catalogue, the auto-stop
// setting and the maintenance of whole workspaces. The file list, upload,
// storage, use-case list, sync and auto-stop replies require "data"; the
// maintenance replies decode from "status" alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "common/time.h"
#include "openapi/gen/responses_PHONE/envelope.h"
#include "openapi/gen/structs/envelope.h"

namespace tessaro::gen::responses_PHONE {

// Codes of the service, carried unchanged.
using FileInfoFileType = int64_t;
using FileInfoSource = int64_t;

// The members are optional so that a key that was not sent stays apart from one sent as 0 or as an
// empty text, and is left out again when the record is written.
struct FileInfo {
  // A plain integer, unlike SyncedAt below, which uses Time and travels as text.
  std::optional<int64_t> CreatedTime{};
  std::optional<std::string> FileName{};
  std::optional<int64_t> FileSize{};
  // Any 64-bit number is held, negative ones included, so code that switches on it must cope with
  // values it does not know.
  std::optional<FileInfoFileType> FileType{};
  std::optional<std::string> FileUrl{};
  std::optional<int64_t> Height{};
  std::optional<std::string> Id{};
  std::optional<FileInfoSource> Source{};
  // Unset and empty differ: null is read as unset and vanishes on writing, while [] is kept and
  // written as [].
  std::optional<json::List<std::string>> Tags{};
  std::optional<std::string> UserName{};
  std::optional<int64_t> Width{};

  static const json::Table& JsonTable();
};

// Page, page size and total are carried as received; they are not compared with the length of the
// list.
struct ListFilesData {
  std::optional<json::List<FileInfo>> List{};
  std::optional<int64_t> Page{};
  std::optional<int64_t> PageSize{};
  std::optional<int64_t> Total{};

  static const json::Table& JsonTable();
};
using ListFilesResponse = DataReply<ListFilesData>;

// The id is required, so a decoded upload reply has had the key, though its text may be empty.
struct FileUploadData {
  std::string MaterialId{};

  static const json::Table& JsonTable();
};
using FileUploadResponse = DataReply<FileUploadData>;

// An aggregate, so a member may bear the record's name.
struct StorageUsage {
  int64_t RemainingUsage = 0;
  int64_t StorageLimit = 0;
  // Inside this record the bare name means this field and not the type. Adding a constructor to
  // the struct would make the field's name illegal in C++.
  int64_t StorageUsage = 0;

  static const json::Table& JsonTable();
};
using FilesStorageResponse = DataReply<StorageUsage>;

struct UseCaseItem {
  std::optional<std::string> Id{};
  std::optional<std::string> Name{};

  static const json::Table& JsonTable();
};

// A null or missing list leaves Items unset, so test it before use; an empty list is a set value.
struct UseCaseListData {
  std::optional<json::List<UseCaseItem>> Items{};
  std::optional<int64_t> Page{};
  std::optional<int64_t> PageSize{};
  std::optional<int64_t> Total{};

  static const json::Table& JsonTable();
};
using ListUseCasesResponse = DataReply<UseCaseListData>;

struct SyncUseCasesData {
  std::optional<int64_t> ProcessedPage{};
  // Unset when the key is missing or null. A value that is not a JSON string fails the decoding.
  std::optional<Time> SyncedAt{};
  std::optional<int64_t> SyncedCount{};
  std::optional<int64_t> TotalSource{};

  static const json::Table& JsonTable();
};
using SyncUseCasesResponse = DataReply<SyncUseCasesData>;

// The defaults false and 0 show up only in a record that was never filled, or in a reply that was
// a bare null; an object must supply both.
struct AutoStopConfigData {
  bool Enabled = false;
  int64_t MaxWorkTimeMinutes = 0;

  static const json::Table& JsonTable();
};
using GetAutoStopConfigResponse = DataReply<AutoStopConfigData>;

struct DeleteMobileProfilesByWorkspacesData {
  std::optional<json::List<std::string>> CleanedWorkspaceIds{};
  // Not optional, unlike the two lists around it, so 0 here was sent as 0 whenever the record came
  // from an object.
  int64_t DeletedCount = 0;
  std::optional<json::List<std::string>> FailedWorkspaceIds{};

  static const json::Table& JsonTable();
};
using DeleteMobileProfilesByWorkspacesResponse = structs::Envelope<DeleteMobileProfilesByWorkspacesData>;

struct InactiveMobileWorkspacesData {
  // Required although it is a list: a reply with no ids has to send [], as null counts as missing.
  // A null among the ids is an error too, since the elements are texts.
  json::List<std::string> WorkspaceIds{};

  static const json::Table& JsonTable();
};
using GetInactiveMobileWorkspacesResponse = structs::Envelope<InactiveMobileWorkspacesData>;

// A null list element gives a profile with both texts empty, so an empty Id is possible after a
// successful decoding.
struct TransferredProfile {
  std::string Id{};
  std::string Name{};

  static const json::Table& JsonTable();
};
// "data" is the list itself, with no record around it.
using TransferMobileProfilesResp = structs::Envelope<json::List<TransferredProfile>>;

}  // namespace tessaro::gen::responses_PHONE

// The envelopes' tables are made once, in library.cpp.
extern template struct tessaro::gen::responses_PHONE::DataReply<tessaro::gen::responses_PHONE::ListFilesData>;
extern template struct tessaro::gen::responses_PHONE::DataReply<tessaro::gen::responses_PHONE::FileUploadData>;
extern template struct tessaro::gen::responses_PHONE::DataReply<tessaro::gen::responses_PHONE::StorageUsage>;
extern template struct tessaro::gen::responses_PHONE::DataReply<tessaro::gen::responses_PHONE::UseCaseListData>;
extern template struct tessaro::gen::responses_PHONE::DataReply<tessaro::gen::responses_PHONE::SyncUseCasesData>;
extern template struct tessaro::gen::responses_PHONE::DataReply<tessaro::gen::responses_PHONE::AutoStopConfigData>;
// The spelling of the type must match the definition in library.cpp; a reply type added above with
// an extern line needs its partner there.
extern template struct tessaro::gen::structs::Envelope<
    tessaro::gen::responses_PHONE::DeleteMobileProfilesByWorkspacesData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PHONE::InactiveMobileWorkspacesData>;
extern template struct tessaro::gen::structs::Envelope<
    tessaro::json::List<tessaro::gen::responses_PHONE::TransferredProfile>>;

/*
 * Describes the JSON of the profile data replies: storage links, hashes, profile versions and the
 * lock reply. The tables say which keys a reply must carry and in which order they are written,
 * and the shared JSON code does the reading and writing from them. Three of the payloads are then
 * wrapped in the common data and status envelope, which is compiled at the end.
 */
#include "openapi/gen/responses_BPDS/profile_data.h"

namespace tessaro::gen::responses_BPDS {

const json::Table& StorageUrlItem::JsonTable() {
  using R = StorageUrlItem;
  // A function-local static is built on the first call and lives until the program ends, so the
  // returned reference stays valid for the callers.
  static const json::Table t =
      json::Table::Of<R>("StorageUrlItem", {
                                               {"key", &R::Key, json::Required, {.name = "Key"}},
                                               {"url", &R::Url, json::Required, {.name = "Url"}},
                                           });
  return t;
}

const json::Table& StorageUrlItemData::JsonTable() {
  using R = StorageUrlItemData;
  static const json::Table t =
      json::Table::Of<R>("StorageUrlItemData", {
                                                   {"urls", &R::Urls, json::Required, {.name = "Urls"}},
                                               });
  return t;
}

// The only key is 'status' itself, and no envelope is instantiated for this record below, unlike
// the three payloads.
const json::Table& LockResponse::JsonTable() {
  using R = LockResponse;
  static const json::Table t =
      json::Table::Of<R>("LockResponse", {
                                             {"status", &R::Status, json::Required, {.name = "Status"}},
                                         });
  return t;
}

// If both keys are missing, 'hash' is the one reported, because its row comes first.
const json::Table& HashItem::JsonTable() {
  using R = HashItem;
  static const json::Table t = json::Table::Of<R>("HashItem", {
                                                                  {"hash", &R::Hash, json::Required, {.name = "Hash"}},
                                                                  {"key", &R::Key, json::Required, {.name = "Key"}},
                                                              });
  return t;
}

// Both keys are required, so a reply with hashes but no version is refused.
const json::Table& HashResponseData::JsonTable() {
  using R = HashResponseData;
  static const json::Table t =
      json::Table::Of<R>("HashResponseData", {
                                                 {"hashes", &R::Hashes, json::Required, {.name = "Hashes"}},
                                                 {"version", &R::Version, json::Required, {.name = "Version"}},
                                             });
  return t;
}

const json::Table& GetProfileVersionData::JsonTable() {
  using R = GetProfileVersionData;
  static const json::Table t =
      json::Table::Of<R>("GetProfileVersionData", {
                                                      {"version", &R::Version, json::Required, {.name = "Version"}},
                                                  });
  return t;
}

}  // namespace tessaro::gen::responses_BPDS

// Placed after the namespace is closed, as an explicit instantiation has to stand in a namespace
// enclosing structs::Envelope.
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_BPDS::StorageUrlItemData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_BPDS::HashResponseData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_BPDS::GetProfileVersionData>;

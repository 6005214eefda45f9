/*
 * Defines how the storage replies the launcher reads map onto records: signed URLs, encryption
 * details, object types and a profile's object usage. Each record's JsonTable pairs wire keys with
 * member pointers in a static table that is built on first use and shared afterwards. The first
 * three kinds of reply are completed by envelope instantiations at the end, while the usage reply
 * has a table for its outer level too.
 */
#include "openapi/gen/responses_object_storage/objects.h"

namespace tessaro::gen::responses_object_storage {

// "encrypted" is optional, so an absent key stays distinct from false, and a caller has to decide
// what absence means. "key" and "url" must both be present.
const json::Table& StorageUrlItem::JsonTable() {
  using R = StorageUrlItem;
  static const json::Table t =
      json::Table::Of<R>("StorageUrlItem", {
                                               {"encrypted", &R::Encrypted, json::Optional, {.name = "Encrypted"}},
                                               {"key", &R::Key, json::Required, {.name = "Key"}},
                                               {"url", &R::Url, json::Required, {.name = "Url"}},
                                           });
  return t;
}

// "encrypted" is required but "encryption_data" is not, and the table does not link the two:
// {"encrypted":true} without the data passes this check, so a reader must test EncryptionDataValue
// before using it.
const json::Table& EncryptionData::JsonTable() {
  using R = EncryptionData;
  // The entry's name stays "EncryptionData" although the member is EncryptionDataValue, because
  // inside the struct the plain name already means the type itself.
  static const json::Table t = json::Table::Of<R>(
      "EncryptionData", {
                            {"current_version", &R::CurrentVersion, json::Required, {.name = "CurrentVersion"}},
                            {"encrypted", &R::Encrypted, json::Required, {.name = "Encrypted"}},
                            {"encryption_data", &R::EncryptionDataValue, json::Optional, {.name = "EncryptionData"}},
                            {"object_id", &R::ObjectId, json::Required, {.name = "ObjectId"}},
                            {"object_type_id", &R::ObjectTypeId, json::Required, {.name = "ObjectTypeId"}},
                        });
  return t;
}

// Id is a json::Uuid and not a string, so an id sent in upper case is not written back letter for
// letter.
const json::Table& ObjectType::JsonTable() {
  using R = ObjectType;
  static const json::Table t =
      json::Table::Of<R>("ObjectType", {
                                           {"id", &R::Id, json::Required, {.name = "Id"}},
                                           {"name", &R::Name, json::Required, {.name = "Name"}},
                                       });
  return t;
}

// The list sits one level down, as {"data":{"types":[...]}} in the full reply.
const json::Table& ObjectTypesArray::JsonTable() {
  using R = ObjectTypesArray;
  static const json::Table t =
      json::Table::Of<R>("ObjectTypesArray", {
                                                 {"types", &R::Types, json::Required, {.name = "Types"}},
                                             });
  return t;
}

// "meta_info" is required although its content is free: {} is accepted, but null counts as a
// missing key and fails the read. "id" and "profile_id" are separate strings, so take care not to
// cross them when editing.
const json::Table& ProfileObjectUsage::JsonTable() {
  using R = ProfileObjectUsage;
  static const json::Table t =
      json::Table::Of<R>("ProfileObjectUsage", {
                                                   {"id", &R::Id, json::Required, {.name = "Id"}},
                                                   {"is_enabled", &R::IsEnabled, json::Required, {.name = "IsEnabled"}},
                                                   {"meta_info", &R::MetaInfo, json::Required, {.name = "MetaInfo"}},
                                                   {"name", &R::Name, json::Required, {.name = "Name"}},
                                                   {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                                                   {"type", &R::Type, json::Required, {.name = "Type"}},
                                               });
  return t;
}

// Both keys are optional, so a successful read does not prove that a list or a status arrived. The
// shared envelope would not do here, because it rejects a reply without "status".
const json::Table& ProfileObjectUsagesResponse::JsonTable() {
  using R = ProfileObjectUsagesResponse;
  static const json::Table t =
      json::Table::Of<R>("ProfileObjectUsagesResponse", {
                                                            {"data", &R::Data, json::Optional, {.name = "Data"}},
                                                            {"status", &R::Status, json::Optional, {.name = "Status"}},
                                                        });
  return t;
}

}  // namespace tessaro::gen::responses_object_storage

// Other files see only extern declarations of these envelopes, so their definitions have to be
// here, exactly once in the program. The usage reply is a plain record and needs none.
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_object_storage::StorageUrlItem>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_object_storage::EncryptionData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_object_storage::ObjectTypesArray>;

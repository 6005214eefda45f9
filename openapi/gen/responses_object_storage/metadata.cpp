/*
 * Maps the object storage service's metadata replies to records, key by key. Object metadata
 * serves twice, as an element of a list and as the payload of a single-object reply. Statistics
 * nest in a similar way, with workspace totals above a list of figures per object type. Most
 * payloads get their outer reply from an envelope instantiated at the end, but the list of
 * profiles by object describes its outer reply itself. The tables are static, built on first use
 * and shared from then on.
 */
#include "openapi/gen/responses_object_storage/metadata.h"

namespace tessaro::gen::responses_object_storage {

// The last change is keyed "update_at" and "update_by", without the "d" that symmetry with
// "created_at" suggests. Keys must match exactly, so spelling one "updated_at" here would make
// real replies fail with a missing required key. "meta_info" is the one key that may be absent,
// and it is held as text here, unlike the "meta_info" of a profile's object usage, which takes any
// JSON value.
const json::Table& StorageObject::JsonTable() {
  using R = StorageObject;
  static const json::Table t = json::Table::Of<R>(
      "StorageObject", {
                           {"created_at", &R::CreatedAt, json::Required, {.name = "CreatedAt"}},
                           {"created_by", &R::CreatedBy, json::Required, {.name = "CreatedBy"}},
                           {"current_version", &R::CurrentVersion, json::Required, {.name = "CurrentVersion"}},
                           {"id", &R::Id, json::Required, {.name = "Id"}},
                           {"is_default", &R::IsDefault, json::Required, {.name = "IsDefault"}},
                           {"is_in_trashbin", &R::IsInTrashbin, json::Required, {.name = "IsInTrashbin"}},
                           {"meta_info", &R::MetaInfo, json::Optional, {.name = "MetaInfo"}},
                           {"object_name", &R::ObjectName, json::Required, {.name = "ObjectName"}},
                           {"object_size", &R::ObjectSize, json::Required, {.name = "ObjectSize"}},
                           {"object_type_id", &R::ObjectTypeId, json::Required, {.name = "ObjectTypeId"}},
                           {"storage_type", &R::StorageType, json::Required, {.name = "StorageType"}},
                           {"update_at", &R::UpdateAt, json::Required, {.name = "UpdateAt"}},
                           {"update_by", &R::UpdateBy, json::Required, {.name = "UpdateBy"}},
                       });
  return t;
}

// Carries no total beside the list, unlike the network and tag pages, so the number of objects is
// known only from the list itself.
const json::Table& StorageObjectArray::JsonTable() {
  using R = StorageObjectArray;
  static const json::Table t =
      json::Table::Of<R>("StorageObjectArray", {
                                                   {"objects", &R::Objects, json::Required, {.name = "Objects"}},
                                               });
  return t;
}

// The two access flags are optional booleans with three states: absent, false and true. Test for
// presence before reading one, or a flag that was not sent will be taken for a refusal.
const json::Table& ObjectTypeStatistics::JsonTable() {
  using R = ObjectTypeStatistics;
  static const json::Table t =
      json::Table::Of<R>("ObjectTypeStatistics",
                         {
                             {"access_to_builtin", &R::AccessToBuiltin, json::Optional, {.name = "AccessToBuiltin"}},
                             {"access_to_user", &R::AccessToUser, json::Optional, {.name = "AccessToUser"}},
                             {"count", &R::Count, json::Required, {.name = "Count"}},
                             {"count_limit", &R::CountLimit, json::Required, {.name = "CountLimit"}},
                             {"id", &R::Id, json::Required, {.name = "Id"}},
                             {"size", &R::Size, json::Required, {.name = "Size"}},
                             {"size_limit", &R::SizeLimit, json::Required, {.name = "SizeLimit"}},
                         });
  return t;
}

// Sizes need 64 bits where counts do not: 3 GiB is 3221225472 bytes, above the 32-bit maximum of
// 2147483647. The table does not tie the global figures to the sum over "object_types"; they are
// separate values as sent.
const json::Table& Statistics::JsonTable() {
  using R = Statistics;
  static const json::Table t = json::Table::Of<R>(
      "Statistics", {
                        {"global_count", &R::GlobalCount, json::Required, {.name = "GlobalCount"}},
                        {"global_count_limit", &R::GlobalCountLimit, json::Required, {.name = "GlobalCountLimit"}},
                        {"global_size", &R::GlobalSize, json::Required, {.name = "GlobalSize"}},
                        {"global_size_limit", &R::GlobalSizeLimit, json::Required, {.name = "GlobalSizeLimit"}},
                        {"object_types", &R::ObjectTypes, json::Required, {.name = "ObjectTypes"}},
                    });
  return t;
}

// "id" belongs to the profile and "object_id" to the object it uses. Both are strings, so the
// compiler would not notice if the two member pointers were swapped.
const json::Table& ProfileByObject::JsonTable() {
  using R = ProfileByObject;
  static const json::Table t =
      json::Table::Of<R>("ProfileByObject", {
                                                {"id", &R::Id, json::Required, {.name = "Id"}},
                                                {"object_id", &R::ObjectId, json::Required, {.name = "ObjectId"}},
                                            });
  return t;
}

// Written out as a record of its own because the shared envelope requires "status", and here {}
// must read without error. "data" is the list itself, with no wrapping object, so callers have to
// check both members for presence before using them.
const json::Table& ProfilesByObjectResponse::JsonTable() {
  using R = ProfilesByObjectResponse;
  static const json::Table t =
      json::Table::Of<R>("ProfilesByObjectResponse", {
                                                         {"data", &R::Data, json::Optional, {.name = "Data"}},
                                                         {"status", &R::Status, json::Optional, {.name = "Status"}},
                                                     });
  return t;
}

// Both keys are required once the payload is there; a reply without any default object can only be
// expressed by leaving out the envelope's optional "data".
const json::Table& DefaultObjectItem::JsonTable() {
  using R = DefaultObjectItem;
  static const json::Table t = json::Table::Of<R>(
      "DefaultObjectItem", {
                               {"object_id", &R::ObjectId, json::Required, {.name = "ObjectId"}},
                               {"object_name", &R::ObjectName, json::Required, {.name = "ObjectName"}},
                           });
  return t;
}

}  // namespace tessaro::gen::responses_object_storage

// StorageObject is instantiated as well as its array because a single-object reply has the object
// directly under "data". ProfilesByObjectResponse needs no line here, since it is not an envelope.
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_object_storage::StorageObjectArray>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_object_storage::StorageObject>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_object_storage::Statistics>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_object_storage::DefaultObjectItem>;

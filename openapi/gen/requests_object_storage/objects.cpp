/*
 * Binds the JSON keys of the object storage request bodies to their members, one static table per
 * record, built on the first call of its JsonTable. Writing and reading both follow the rows from
 * top to bottom, so moving a row changes the key order of the body and which missing key is
 * reported first. A required row is written even when its value is empty, zero or false, while an
 * optional one appears just when its member is set. StorageKeyData is nested as key_data in two of
 * the other records.
 */
#include "openapi/gen/requests_object_storage/objects.h"

namespace tessaro::gen::requests_object_storage {

const json::Table& StorageKeyData::JsonTable() {
  using R = StorageKeyData;
  // Both keys are required inside the nested object too: a body with "key_data":{"hash":"h"} fails
  // with "key 'key' is required", which names the inner key without the path to it.
  static const json::Table t =
      json::Table::Of<R>("StorageKeyData", {
                                               {"hash", &R::Hash, json::Required, {.name = "Hash"}},
                                               {"key", &R::Key, json::Required, {.name = "Key"}},
                                           });
  return t;
}

const json::Table& FileData::JsonTable() {
  using R = FileData;
  // Of the eight rows, encrypted, encryption_data and meta_info are optional. Reading {} therefore
  // reports key_data first, then object_path once key_data is there, and storage_type last. An
  // empty ObjectPath is still written as "object_path":"", and a null for encrypted reads as an
  // unset value, so the key is gone when the record is written again.
  static const json::Table t = json::Table::Of<R>(
      "FileData", {
                      {"encrypted", &R::Encrypted, json::Optional, {.name = "Encrypted"}},
                      {"encryption_data", &R::EncryptionData, json::Optional, {.name = "EncryptionData"}},
                      {"key_data", &R::KeyData, json::Required, {.name = "KeyData"}},
                      {"meta_info", &R::MetaInfo, json::Optional, {.name = "MetaInfo"}},
                      {"object_path", &R::ObjectPath, json::Required, {.name = "ObjectPath"}},
                      {"object_type_id", &R::ObjectTypeId, json::Required, {.name = "ObjectTypeId"}},
                      {"size", &R::Size, json::Required, {.name = "Size"}},
                      {"storage_type", &R::StorageType, json::Required, {.name = "StorageType"}},
                  });
  return t;
}

const json::Table& PrepareLocalToCloudRequest::JsonTable() {
  using R = PrepareLocalToCloudRequest;
  // Size 0 is written as "size":0, whereas "size":null on reading counts as a missing key.
  static const json::Table t = json::Table::Of<R>("PrepareLocalToCloudRequest",
                                                  {
                                                      {"key_data", &R::KeyData, json::Required, {.name = "KeyData"}},
                                                      {"size", &R::Size, json::Required, {.name = "Size"}},
                                                  });
  return t;
}

const json::Table& ConfirmCloudToLocalRequest::JsonTable() {
  using R = ConfirmCloudToLocalRequest;
  static const json::Table t = json::Table::Of<R>(
      "ConfirmCloudToLocalRequest", {
                                        {"object_path", &R::ObjectPath, json::Required, {.name = "ObjectPath"}},
                                    });
  return t;
}

const json::Table& SetDefaultObjectRequest::JsonTable() {
  using R = SetDefaultObjectRequest;
  // An untouched record is a complete body, {"is_default":false}, which clears the mark. Reading
  // does not fall back to that false: a null is rejected as a missing key.
  static const json::Table t = json::Table::Of<R>(
      "SetDefaultObjectRequest", {
                                     {"is_default", &R::IsDefault, json::Required, {.name = "IsDefault"}},
                                 });
  return t;
}

const json::Table& EnableObjectForProfilesRequest::JsonTable() {
  using R = EnableObjectForProfilesRequest;
  // A list that was never set is written as null, and one made with Empty() as [], so a caller who
  // means no profiles has to say so.
  static const json::Table t = json::Table::Of<R>(
      "EnableObjectForProfilesRequest", {
                                            {"profile_ids", &R::ProfileIds, json::Required, {.name = "ProfileIds"}},
                                        });
  return t;
}

const json::Table& DisableObjectForProfilesRequest::JsonTable() {
  using R = DisableObjectForProfilesRequest;
  static const json::Table t = json::Table::Of<R>(
      "DisableObjectForProfilesRequest", {
                                             {"profile_ids", &R::ProfileIds, json::Required, {.name = "ProfileIds"}},
                                         });
  return t;
}

const json::Table& Delete::JsonTable() {
  using R = Delete;
  // Permanently has three states: unset drops the key, false writes "permanently":false, and true
  // asks for deletion for good. Ids is required, so a body that holds just the flag is refused on
  // reading.
  static const json::Table t =
      json::Table::Of<R>("Delete", {
                                       {"ids", &R::Ids, json::Required, {.name = "Ids"}},
                                       {"permanently", &R::Permanently, json::Optional, {.name = "Permanently"}},
                                   });
  return t;
}

const json::Table& GracePeriod::JsonTable() {
  using R = GracePeriod;
  // The times are written as RFC 3339 text in their own offset, not converted to UTC. A time in
  // the year 10000 or later makes writing the whole record fail.
  static const json::Table t =
      json::Table::Of<R>("GracePeriod", {
                                            {"ends_at", &R::EndsAt, json::Required, {.name = "EndsAt"}},
                                            {"owner_email", &R::OwnerEmail, json::Required, {.name = "OwnerEmail"}},
                                            {"size_allowed_by_subscription",
                                             &R::SizeAllowedBySubscription,
                                             json::Required,
                                             {.name = "SizeAllowedBySubscription"}},
                                            {"starts_at", &R::StartsAt, json::Required, {.name = "StartsAt"}},
                                        });
  return t;
}

}  // namespace tessaro::gen::requests_object_storage

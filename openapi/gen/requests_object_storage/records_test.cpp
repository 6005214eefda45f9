// The JSON forms of the object storage service's request records.
#include "openapi/gen/requests_object_storage/objects.h"
#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::requests_object_storage {
namespace {

using structs::testing::Case;
using structs::testing::Rewrite;
using structs::testing::Text;

// Sets just enough for a valid cloud upload and leaves the three optional members unset.
// ObjectPath stays empty on purpose, so the cases also show that a required key is written without
// a value. It returns a fresh record each time, which lets a test change its copy freely.
FileData PlainUpload() {
  FileData f;
  f.KeyData = {.Hash = "h", .Key = "a.zip"};
  f.ObjectTypeId = "t";
  f.Size = 5;
  f.StorageType = "cloud";
  return f;
}

// Compares the exact text, so key order, escaping and the presence of each key are all pinned.
TEST(ObjectStorageRequestRecords, WrittenForms) {
  FileData full = PlainUpload();
  full.Encrypted = true;
  full.EncryptionData = "k:n";
  full.MetaInfo = R"({"name":"<x>"})";
  full.ObjectPath = "/home/u/a.zip";
  FileData notEncrypted = PlainUpload();
  notEncrypted.Encrypted = false;
  Delete some;
  some.Ids = {"a", "b"};
  // Set to false and not left unset, to show that an optional flag is dropped for having no value,
  // not for being false.
  some.Permanently = false;
  EnableObjectForProfilesRequest none;
  // Empty() differs from a list left alone: this one is written as [], the untouched one in the
  // disable case as null.
  none.ProfileIds = json::List<std::string>::Empty();
  GracePeriod grace;
  // The half second and the +02:00 offset must both come back unchanged in the written text.
  grace.EndsAt = *ParseRFC3339("2024-06-01T00:00:00.5+02:00");
  grace.OwnerEmail = "o@example.com";
  // 1 << 20 is 1048576, the number expected in the body.
  grace.SizeAllowedBySubscription = 1 << 20;
  grace.StartsAt = *ParseRFC3339("2024-05-01T00:00:00Z");
  // A copy of the valid record with one time moved, so a failure to write it can come from
  // StartsAt alone.
  GracePeriod far = grace;
  far.StartsAt = Time::FromUnix(253402300800);  // year 10000

  // The bodies are written while the array is being filled, before the first comparison. The loop
  // below then checks plain strings and prints the case name on a mismatch.
  struct {
    std::string name, got, want;
  } cases[] = {
      {"plain upload: required keys only", Text(PlainUpload()),
       R"({"key_data":{"hash":"h","key":"a.zip"},"object_path":"","object_type_id":"t","size":5,)"
       R"("storage_type":"cloud"})"},
      {"every key: encryption first, meta info after the key data", Text(full),
       R"({"encrypted":true,"encryption_data":"k:n","key_data":{"hash":"h","key":"a.zip"},)"
       R"("meta_info":"{\"name\":\"\u003cx\u003e\"}","object_path":"/home/u/a.zip","object_type_id":"t",)"
       R"("size":5,"storage_type":"cloud"})"},
      {"encrypted false is still written", Text(notEncrypted),
       R"({"encrypted":false,"key_data":{"hash":"h","key":"a.zip"},"object_path":"","object_type_id":"t",)"
       R"("size":5,"storage_type":"cloud"})"},
      {"prepare local to cloud", Text(PrepareLocalToCloudRequest{.KeyData = {.Hash = "h", .Key = "k"}, .Size = 0}),
       R"({"key_data":{"hash":"h","key":"k"},"size":0})"},
      {"confirm cloud to local", Text(ConfirmCloudToLocalRequest{.ObjectPath = "p"}), R"({"object_path":"p"})"},
      {"default mark cleared", Text(SetDefaultObjectRequest{}), R"({"is_default":false})"},
      {"profiles never set: null", Text(DisableObjectForProfilesRequest{}), R"({"profile_ids":null})"},
      {"no profiles: []", Text(none), R"({"profile_ids":[]})"},
      {"delete without ids or flag", Text(Delete{}), R"({"ids":null})"},
      {"delete for the trash, flag written", Text(some), R"({"ids":["a","b"],"permanently":false})"},
      {"grace period, times in their own offset", Text(grace),
       R"({"ends_at":"2024-06-01T00:00:00.5+02:00","owner_email":"o@example.com",)"
       R"("size_allowed_by_subscription":1048576,"starts_at":"2024-05-01T00:00:00Z"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  // A time RFC 3339 cannot hold is the one way writing fails.
  auto bad = json::MarshalJSON(far);
  // Asserts just that an error comes back; its text is not pinned.
  EXPECT_FALSE(bad);
}

// Reads each body into a record and writes it again, or expects the error of the first required
// key that is missing. In the object path case, for example, size is present, but object_path,
// object_type_id and storage_type are not, and the one named is object_path, whose row comes
// first. The time case gives "2024-06-01", a date without a time of day, and keeps its other keys
// valid so that parsing is the one thing that can fail. In the last row the unknown key x causes
// no error of its own; the missing object_path does.
TEST(ObjectStorageRequestRecords, ReadForms) {
  // Holds the key data member alone, without braces, so the final check can build a body around
  // it.
  constexpr std::string_view kKey = R"("key_data":{"hash":"h","key":"k"})";
  const Case cases[] = {
      {"upload round trip", Rewrite<FileData>,
       R"({"encrypted":false,)"
       R"("key_data":{"hash":"h","key":"k"},"object_path":"","object_type_id":"t","size":5,)"
       R"("storage_type":"local"})"},
      {"upload: key data first of the missing", Rewrite<FileData>, "{}", {}, "key 'key_data' is required"},
      {"upload: then the object path",
       Rewrite<FileData>,
       R"({"key_data":{"hash":"h","key":"k"},"size":1})",
       {},
       "key 'object_path' is required"},
      {"upload: storage type last",
       Rewrite<FileData>,
       R"({"key_data":{"hash":"h","key":"k"},"object_path":"","object_type_id":"t","size":1})",
       {},
       "key 'storage_type' is required"},
      {"upload: encrypted null stays absent", Rewrite<FileData>,
       R"({"encrypted":null,"key_data":{"hash":"h","key":"k"},"object_path":"","object_type_id":"t","size":5,)"
       R"("storage_type":"cloud"})",
       R"({"key_data":{"hash":"h","key":"k"},"object_path":"","object_type_id":"t","size":5,"storage_type":"cloud"})"},
      {"key data: hash before key", Rewrite<StorageKeyData>, "{}", {}, "key 'hash' is required"},
      {"prepare: key data with a hash only",
       Rewrite<PrepareLocalToCloudRequest>,
       R"({"key_data":{"hash":"h"},"size":1})",
       {},
       "key 'key' is required"},
      {"grace period: each key in order",
       Rewrite<GracePeriod>,
       R"({"owner_email":"o"})",
       {},
       "key 'ends_at' is required"},
      {"grace period: a time that is not RFC 3339",
       Rewrite<GracePeriod>,
       R"({"ends_at":"2024-06-01","owner_email":"o","size_allowed_by_subscription":1,"starts_at":"2024-05-01T00:00:00Z"})",
       {},
       {},
       "parsing time"},
      {"delete: ids required", Rewrite<Delete>, R"({"permanently":true})", {}, "key 'ids' is required"},
      {"profiles required", Rewrite<EnableObjectForProfilesRequest>, "{}", {}, "key 'profile_ids' is required"},
      {"default mark required",
       Rewrite<SetDefaultObjectRequest>,
       R"({"is_default":null})",
       {},
       "key 'is_default' is required"},
      {"object path required", Rewrite<ConfirmCloudToLocalRequest>, R"({"x":1})", {}, "key 'object_path' is required"},
  };
  structs::testing::RunCases(cases);

  // A null size is a missing one.
  PrepareLocalToCloudRequest p;
  // The key data is complete, so size is the one key left to complain about. The view is turned
  // into a std::string first because a string literal and a string_view cannot be joined with +.
  EXPECT_EQ(json::UnmarshalJSON("{" + std::string(kKey) + R"(,"size":null})", p).Text(), "key 'size' is required");
}

}  // namespace
}  // namespace tessaro::gen::requests_object_storage

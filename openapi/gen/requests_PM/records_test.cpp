// The JSON forms of the profile manager's request records.
#include <gtest/gtest.h>

#include "common/format.h"
#include "openapi/gen/requests_PM/profile_create.h"
#include "openapi/gen/requests_PM/profile_edit.h"
#include "openapi/gen/requests_PM/profile_search.h"
#include "openapi/gen/requests_PM/profile_security.h"
#include "openapi/gen/requests_PM/profile_start.h"
#include "openapi/gen/requests_PM/tags.h"
#include "openapi/gen/requests_PM/transfers.h"
#include "openapi/gen/requests_PM/workspace_resources.h"

namespace tessaro::gen::requests_PM {
namespace {

// Turns a failed write into the text "error: ..." instead of stopping, so that a table row can
// expect a failure just as it expects JSON. The transfer with the address "no-at" relies on this.
template <class R>
std::string Text(const R& r) {
  auto t = json::MarshalJSON(r);
  return t ? *t : "error: " + t.error().Text();
}

// The error of reading in into a fresh R, "" for none.
template <class R>
std::string ReadError(std::string_view in) {
  // A new record for each call matters, since reading leaves a member alone when its key is null;
  // a reused record could carry over values from an earlier row.
  R r;
  // An Error tests true when something went wrong, so an empty expected text in a table row means
  // that the input was accepted.
  Error err = json::UnmarshalJSON(in, r);
  return err ? err.Text() : "";
}

// Compares the exact text of each record, so key order, null against [] and left-out keys are all
// part of the expectation. The records are filled first and the table of cases is evaluated
// afterwards.
TEST(RequestRecords, WrittenForms) {
  // The nested parameters are written separately and spliced into the expected text. That keeps
  // the quick profile rows about their own keys: a new key in the parameters does not break them.
  const std::string params = Text(structs::QuickProfileMetaParams{});

  QuickProfile quick;
  quick.BrowserType = "tarsier";
  quick.OsType = "macos";
  // Copied before the optional members are set, so quick itself stays the case without them.
  // CoreVersion is left unset here too, which is why the expected text has core_minor_version but
  // no core_version.
  QuickProfile fullQuick = quick;
  fullQuick.AllowedScreenResolutions = structs::AllowedScreenResolutions{};
  // An optional that holds 0 counts as set and is written as 0; only an optional without a value
  // drops its key.
  fullQuick.CoreMinorVersion = 0;
  fullQuick.Proxy = structs::Proxy{};

  QuickToLocal local;
  // Sets up two of the three states of a byte member, empty and filled; a default QuickToLocal in
  // the table covers the third, null.
  local.OriginalFingerprint = json::Bytes::Empty();
  local.OriginalProfileMeta = json::Bytes("ab");
  QuickToLocalArray emptyLocals;
  emptyLocals.Data = json::List<QuickToLocal>::Empty();

  // Spells out values by hand that a default CreateProfile leaves unset. The two rows together
  // show that nothing is filled in, since the default record writes just folder_id and name, and
  // that nothing is dropped for being a usual value.
  CreateProfile defaults;
  defaults.FolderId = "f";
  defaults.Name = "n";
  defaults.AutoUpdateCore = true;
  defaults.BrowserType = "verdin";
  defaults.Notes = "";
  defaults.OsType = "windows";
  defaults.Times = 1;
  // A default-built List is the null list. Assigning it still sets the optional, so the key
  // appears with null, whereas an untouched Tags would leave the key out.
  defaults.Tags = json::List<std::string>();
  CreateProfile tagged;
  // Empty() gives a list that exists but has no items, written as [].
  tagged.Tags = json::List<std::string>::Empty();
  tagged.Platform = "p";

  RemoveProfiles keep;
  // False is a value like any other for an optional bool: the key is written once it is set.
  keep.Permanently = false;

  ProfileLaunched half;
  // The fraction loses its trailing zeros on writing, so .500 becomes .5. The result of the parse
  // is dereferenced without a check, which is fine for a fixed, well-formed text.
  half.LastLaunchedAt = *ParseRFC3339("2024-05-01T10:00:00.500Z");
  ProfilePermissionCheck html;
  html.Action = "a<b>&\t";

  // Used like params above: the row for the full update takes the text of the empty parameters
  // from here and checks just what surrounds it.
  const std::string updateParams = Text(structs::ProfileMetaUpdateParams{});
  PartialUpdateProfile emptyParts;
  // Empty partial parameters are written as {}, because none of their members is required, and a
  // set optional record is written even with nothing in it.
  emptyParts.Parameters = structs::PartialProfileMetaUpdateParams{};
  emptyParts.Tags = json::List<std::string>::Empty();
  CloneProfile cloneZero;
  cloneZero.Times = 0;
  MoveProfile moveBoth;
  moveBoth.Ids = json::List<std::string>();
  // The first item has no password and so no password key; the second has an empty one, which is
  // written as "". Ids is set to the null list beside it, giving "ids":null.
  moveBoth.Profiles = json::List<MoveProfileItem>{{}, {.Password = "", .ProfileId = "b"}};
  AutoUpdateCoreProfiles autoEmpty;
  autoEmpty.AutoUpdateCore = true;
  autoEmpty.Ids = json::List<std::string>::Empty();
  UpdateMigrationFlag migration;
  migration.FolderIds = json::List<std::string>{"f"};
  // Sets the same values that the search table declares as defaults: 10, 0, asc, all, false and
  // verdin. They are written like any other value and not left out for being equal to the default.
  ProfileSearchCriteria declared;
  declared.Limit = 10;
  declared.Offset = 0;
  declared.Sort = "asc";
  declared.StorageType = "all";
  declared.IsRemoved = false;
  declared.BrowserType = "verdin";
  ProfileSearchCriteria lists;
  lists.Tags = json::List<std::string>::Empty();
  // The null list and the empty list side by side in one record: os_types comes out as null and
  // tags as [].
  lists.OsTypes = json::List<std::string>();
  lists.CreatedTo = *ParseRFC3339("2024-05-01T10:00:00Z");

  // The got texts are computed while this array is being built, so a record changed after this
  // point would no longer affect its row.
  struct Case {
    std::string name, got, want;
  } cases[] = {
      {"quick profile without resolutions", Text(quick),
       R"({"browser_type":"tarsier","os_type":"macos","parameters":)" + params + "}"},
      {"quick profile with every key", Text(fullQuick),
       R"({"allowed_screen_resolutions":{"max_height":0,"max_width":0,"min_height":0,"min_width":0},)"
       R"("browser_type":"tarsier","core_minor_version":0,"os_type":"macos","parameters":)" +
           params + R"(,"proxy":{"host":""}})"},
      {"blobs: set but empty, set, never set", Text(local),
       R"({"name":"","original_fingerprint":"","original_profile_meta":"YWI=","profile_id":""})"},
      {"blobs never set", Text(QuickToLocal{}),
       R"({"name":"","original_fingerprint":null,"original_profile_meta":null,"profile_id":""})"},
      {"list never set", Text(QuickToLocalArray{}), R"({"data":null})"},
      {"list set and empty", Text(emptyLocals), R"({"data":[]})"},
      {"create: the two required keys only", Text(CreateProfile{}), R"({"folder_id":"","name":""})"},
      {"create: declared defaults are plain values", Text(defaults),
       R"({"auto_update_core":true,"browser_type":"verdin","folder_id":"f","name":"n","notes":"",)"
       R"("os_type":"windows","tags":null,"times":1})"},
      {"create: tags set and empty", Text(tagged), R"({"folder_id":"","name":"","platform":"p","tags":[]})"},
      {"remove: ids never set", Text(RemoveProfiles{}), R"({"ids":null})"},
      {"remove: permanently false is written", Text(keep), R"({"ids":null,"permanently":false})"},
      {"restore", Text(RestoreProfiles{}), R"({"ids":null})"},
      {"half a second", Text(half), R"({"last_launched_at":"2024-05-01T10:00:00.5Z"})"},
      {"escapes", Text(html), R"({"action":"a\u003cb\u003e\u0026\t","profile_id":""})"},
      {"update: the three required keys, parameters even when empty", Text(UpdateProfile{}),
       R"({"name":"","parameters":)" + updateParams + R"(,"profile_id":""})"},
      {"partial update: the id alone", Text(PartialUpdateProfile{}), R"({"profile_id":""})"},
      {"partial update: empty parameters and tags", Text(emptyParts), R"({"parameters":{},"profile_id":"","tags":[]})"},
      {"storage flag: false is written", Text(StorageProfileFlag{}), R"({"convert_to_local":false,"profile_id":""})"},
      {"clone: times unset", Text(CloneProfile{}), R"({"profile_id":""})"},
      {"clone: times 0", Text(cloneZero), R"({"profile_id":"","times":0})"},
      {"move: neither list", Text(MoveProfile{}), R"({"dest_folder_id":""})"},
      {"move: a list never filled, an item without and one with a password", Text(moveBoth),
       R"({"dest_folder_id":"","ids":null,"profiles":[{"profile_id":""},{"password":"","profile_id":"b"}]})"},
      {"core updates: ids never set", Text(AutoUpdateCoreProfiles{}), R"({"auto_update_core":false,"ids":null})"},
      {"core updates: ids empty", Text(autoEmpty), R"({"auto_update_core":true,"ids":[]})"},
      {"machine id: ids never set", Text(UpdateMachineID{}), R"({"machine_id":"","profile_ids":null})"},
      {"migration: done alone", Text(UpdateMigrationFlag{}), R"({"done":false})"},
      {"migration: one list", Text(migration), R"({"done":false,"folder_ids":["f"]})"},
      {"search: the text alone, empty", Text(ProfileSearchCriteria{}), R"({"search_text":""})"},
      {"search: declared defaults are plain values", Text(declared),
       R"({"browser_type":"verdin","is_removed":false,"limit":10,"offset":0,"search_text":"","sort":"asc",)"
       R"("storage_type":"all"})"},
      {"search: lists never filled and empty, whole seconds", Text(lists),
       R"({"created_to":"2024-05-01T10:00:00Z","os_types":null,"search_text":"","tags":[]})"},
      {"parts: ids never set", Text(GetProfileParts{}), R"({"ids":null})"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the case name tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Returns a tag search with limit, offset and sort set by hand. Its text is compared with that of
// an untouched TagSearchCriteria, which writes the search text alone.
TagSearchCriteria DeclaredTagDefaults() {
  TagSearchCriteria c;
  c.Limit = 10;
  c.Offset = 0;
  c.Sort = "asc";
  return c;
}

// The records of login, protection, favourites, tags, transfers, networks,
// notifications and extensions.
TEST(RequestRecords, WrittenFormsOfTheWorkspaceCalls) {
  // This record and the next two, together with a default one in the table, cover the four states
  // of an optional list: filled, set but null, set but empty, and unset. They write the items,
  // null, [] and no key at all.
  EnableSecurityProfile guarded;
  // The second action is deliberately unknown: action texts are not checked against a list when
  // they are written.
  guarded.Restricted = json::List<std::string>{"profile_start", "not_a_known_action"};
  EnableSecurityProfile unfilled;
  unfilled.Restricted = json::List<std::string>();
  EnableSecurityProfile empty;
  empty.Restricted = json::List<std::string>::Empty();
  SetFavoritesRequest favorites;
  favorites.IsFavorite = true;
  // Three spellings of one id: upper case in braces, with a urn:uuid: prefix in mixed case, and 32
  // digits without hyphens. The expected text holds the same lower-case, hyphenated id three
  // times.
  favorites.ProfileIds = {*json::Uuid::Parse("{0F8FAD5B-D9CB-469F-A165-70867728950E}"),
                          *json::Uuid::Parse("URN:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"),
                          *json::Uuid::Parse("0f8fad5bd9cb469fa16570867728950e")};
  SetFavoritesRequest noFavorites;
  noFavorites.ProfileIds = json::List<json::Uuid>::Empty();
  CreateTagBatch tags;
  // The second tag has no colour, so its item is written without the color key and not with an
  // empty one.
  tags.Tags = {{.Color = "red", .Name = "a"}, {.Name = "b"}};
  const TagSearchCriteria declared = DeclaredTagDefaults();
  CreateProfileTransferRequest transfer;
  transfer.DestinationEmail = {"owner@example.com"};
  transfer.ProfileIds = json::List<std::string>::Empty();
  // Copied from the good transfer, so the address is the one difference between the two rows.
  // Writing tests it and fails as a whole, and Text returns the error instead of a part of the
  // body.
  CreateProfileTransferRequest badAddress = transfer;
  badAddress.DestinationEmail = {"no-at"};
  RejectProfileTransferRequest reject;
  reject.RejectionReason = "late";
  CreateNetwork network;
  // The proxy is a plain member here, not an optional, so it can be filled in place. Its members
  // left unset do not show up: the row expects just host and port.
  network.Proxy.Host = "h";
  network.Proxy.Port = 1;
  ExtensionsCreate links;
  links.ExtensionLinks = json::List<std::string>::Empty();

  // Carries its own quotation marks, so that it can be joined with commas into a JSON array.
  const std::string id = R"("0f8fad5b-d9cb-469f-a165-70867728950e")";
  struct Case {
    std::string name, got, want;
  } cases[] = {
      {"login", Text(ProfileLogin{}), R"({"password":"","profile_id":""})"},
      {"protection: restricted unset", Text(EnableSecurityProfile{}),
       R"({"confirm_password":"","password":"","profile_id":""})"},
      {"protection: any action text", Text(guarded),
       R"({"confirm_password":"","password":"","profile_id":"","restricted":["profile_start","not_a_known_action"]})"},
      {"protection: set, never filled", Text(unfilled),
       R"({"confirm_password":"","password":"","profile_id":"","restricted":null})"},
      {"protection: set and empty", Text(empty),
       R"({"confirm_password":"","password":"","profile_id":"","restricted":[]})"},
      {"protection: list never set", Text(EnableSecurity{}), R"({"profiles":null})"},
      {"unprotect", Text(DisableSecurity{}), R"({"profile_ids":null})"},
      {"favourites: every form written canonical", Text(favorites),
       R"({"is_favorite":true,"profile_ids":[)" + id + "," + id + "," + id + "]}"},
      {"favourites: false, ids never set", Text(SetFavoritesRequest{}), R"({"is_favorite":false,"profile_ids":null})"},
      {"favourites: ids empty", Text(noFavorites), R"({"is_favorite":false,"profile_ids":[]})"},
      {"tags: no colour added", Text(tags), R"({"tags":[{"color":"red","name":"a"},{"name":"b"}]})"},
      {"tags: never set", Text(CreateTagBatch{}), R"({"tags":null})"},
      {"tag update: all three always", Text(UpdateTag{}), R"({"color":"","name":"","tag_id":""})"},
      {"tag remove", Text(RemoveTags{}), R"({"ids":null})"},
      {"tag assign", Text(ModifyProfileTags{}), R"({"profile_id":"","tags":null})"},
      {"tag search: the text alone", Text(TagSearchCriteria{}), R"({"search_text":""})"},
      {"tag search: declared defaults are plain values", Text(declared),
       R"({"limit":10,"offset":0,"search_text":"","sort":"asc"})"},
      {"transfer", Text(transfer), R"({"destination_email":"owner@example.com","profile_ids":[]})"},
      {"transfer: an address that is none", Text(badAddress), "error: email: failed to pass regex validation"},
      {"approve", Text(ApproveProfileTransferRequest{}), R"({"transfer_id":""})"},
      {"reject: the reason first", Text(reject), R"({"rejection_reason":"late","transfer_id":""})"},
      {"reject: no reason", Text(RejectProfileTransferRequest{}), R"({"transfer_id":""})"},
      {"extensions: never set", Text(ExtensionsCreate{}), R"({"extension_links":null})"},
      {"extensions: empty", Text(links), R"({"extension_links":[]})"},
      {"network: the proxy's set keys only", Text(network), R"({"name":"","proxy":{"host":"h","port":1}})"},
      {"network remove", Text(RemoveNetwork{}), R"({"ids":null})"},
      {"notification", Text(MarkNotificationAsRead{}), R"({"notification_id":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Feeds JSON into fresh records and compares the error text. When several required keys are
// missing, the first in table order is the one named, so the rows also fix the order of the
// tables.
TEST(RequestRecords, ReadingTheWorkspaceCalls) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // Puts the item into the array as it stands: callers bring their own quotation marks, which lets
  // the same helper pass a bare null. The text before the item is 35 characters long, hence
  // "offset 35" for that null.
  auto favorites = [](std::string item) {
    return ReadError<SetFavoritesRequest>(R"({"is_favorite":true,"profile_ids":[)" + item + "]}");
  };
  // The UUID rows vary one thing at a time. Plain text has 36 characters, braces make 38 and the
  // urn prefix 45; "(" and ")" also give 38 but are refused, and "uuid:urn:" has the right length
  // but the wrong text. A bad item is reported before a missing key: "abc" fails on its length
  // although is_favorite is absent as well.
  struct Case {
    std::string name, got, err;
  } cases[] = {
      {"login: password first", ReadError<ProfileLogin>("{}"), "key 'password' is required"},
      {"protection", ReadError<EnableSecurity>("{}"), "key 'profiles' is required"},
      {"protection: a null item is an empty item", ReadError<EnableSecurity>(R"({"profiles":[null]})"), ""},
      {"protection: an item's first key", ReadError<EnableSecurity>(R"({"profiles":[{"password":"p"}]})"),
       "key 'confirm_password' is required"},
      {"protection: a null action",
       ReadError<EnableSecurityProfile>(R"({"confirm_password":"","password":"","profile_id":"","restricted":[null]})"),
       "parse error: expected string near offset 67 of 'null'"},
      {"unprotect", ReadError<DisableSecurity>(R"({"profile_ids":null})"), "key 'profile_ids' is required"},
      {"favourites: a bad item wins over a missing key", ReadError<SetFavoritesRequest>(R"({"profile_ids":["abc"]})"),
       "invalid UUID length: 3"},
      {"favourites: is_favorite first", ReadError<SetFavoritesRequest>("{}"), "key 'is_favorite' is required"},
      {"favourites: upper case", favorites("\"" + std::string("0F8FAD5B-D9CB-469F-A165-70867728950E") + "\""), ""},
      {"favourites: braces", favorites("\"{" + id + "}\""), ""},
      {"favourites: 38 characters without braces", favorites("\"(" + id + ")\""), "invalid UUID format"},
      {"favourites: urn prefix in any case", favorites("\"URN:Uuid:" + id + "\""), ""},
      {"favourites: a wrong prefix", favorites("\"uuid:urn:" + id + "\""), R"(invalid urn prefix: "uuid:urn:")"},
      {"favourites: 32 hex digits", favorites(R"("0f8fad5bd9cb469fa16570867728950e")"), ""},
      {"favourites: a letter that is no hex digit", favorites(R"("0f8fad5b-d9cb-469f-a165-70867728950g")"),
       "invalid UUID format"},
      {"favourites: a hyphen missing", favorites(R"("0f8fad5b-d9cb-469f-a165+70867728950e")"), "invalid UUID format"},
      {"favourites: a null item", favorites("null"), "parse error: expected string near offset 35 of 'null'"},
      {"tags", ReadError<CreateTagBatch>(R"({"tags":null})"), "key 'tags' is required"},
      {"tags: an item's name", ReadError<CreateTagBatch>(R"({"tags":[{"color":"red"}]})"), "key 'name' is required"},
      {"tag update: color first", ReadError<UpdateTag>("{}"), "key 'color' is required"},
      {"tag assign: profile_id first", ReadError<ModifyProfileTags>("{}"), "key 'profile_id' is required"},
      {"tag search", ReadError<TagSearchCriteria>(R"({"limit":1})"), "key 'search_text' is required"},
      {"transfer: the address is tested on reading",
       ReadError<CreateProfileTransferRequest>(R"({"destination_email":"no-at","profile_ids":[]})"),
       "email: failed to pass regex validation"},
      {"transfer: destination_email first", ReadError<CreateProfileTransferRequest>("{}"),
       "key 'destination_email' is required"},
      {"approve", ReadError<ApproveProfileTransferRequest>("{}"), "key 'transfer_id' is required"},
      {"reject", ReadError<RejectProfileTransferRequest>(R"({"rejection_reason":"r"})"),
       "key 'transfer_id' is required"},
      {"extensions", ReadError<ExtensionsCreate>("{}"), "key 'extension_links' is required"},
      {"network: name first", ReadError<CreateNetwork>("{}"), "key 'name' is required"},
      {"network: the proxy", ReadError<CreateNetwork>(R"({"name":"n","proxy":null})"), "key 'proxy' is required"},
      {"network: the proxy's host", ReadError<CreateNetwork>(R"({"name":"n","proxy":{}})"), "key 'host' is required"},
      {"notification", ReadError<MarkNotificationAsRead>("{}"), "key 'notification_id' is required"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.err) << c.name;

  // Reads an upper-case id and writes it again: the original spelling is not kept, so a text
  // comparison with the input would fail.
  SetFavoritesRequest f;
  ASSERT_FALSE(
      json::UnmarshalJSON(R"({"is_favorite":false,"profile_ids":["0F8FAD5B-D9CB-469F-A165-70867728950E"]})", f));
  EXPECT_EQ(Text(f), R"({"is_favorite":false,"profile_ids":[")" + id + R"("]})") << "read upper, written lower";

  EnableSecurity e;
  // A null item still takes a place in the list, as a record with nothing set. Its required keys
  // are not asked for, unlike those of an item written as an object.
  ASSERT_FALSE(json::UnmarshalJSON(R"({"profiles":[null]})", e));
  // ASSERT stops the test here on a wrong size, so the access to item 0 below cannot run past the
  // end.
  ASSERT_EQ(e.Profiles.size(), 1u);
  EXPECT_FALSE(e.Profiles[0].Restricted);
}

// Same method as for the workspace calls, for the create, edit and search records. It fixes how
// the reader treats null, key case, numbers and nested records.
TEST(RequestRecords, Reading) {
  // Null counts as missing for a required key, so the text of a default AutoUpdateCoreProfiles,
  // with "ids":null, cannot be read back. Keys are matched by exact case: "Name":1 is ignored
  // beside "name". An error inside a nested record comes before a missing outer key: empty
  // parameters report fingerprint, not profile_id. Offsets count from 0 to the offending value, so
  // in {"ids":[null]} the null stands at 8.
  struct Case {
    std::string name, got, err;
  } cases[] = {
      {"create: both missing", ReadError<CreateProfile>("{}"), "key 'folder_id' is required"},
      {"create: name missing", ReadError<CreateProfile>(R"({"folder_id":"f"})"), "key 'name' is required"},
      {"create: null is missing", ReadError<CreateProfile>(R"({"name":"n","folder_id":null})"),
       "key 'folder_id' is required"},
      {"create: null tags, a key of another case",
       ReadError<CreateProfile>(R"({"folder_id":"f","name":"n","tags":null,"Name":1})"), ""},
      {"create: a fraction for an integer", ReadError<CreateProfile>(R"({"folder_id":"f","name":"n","times":1.5})"),
       R"(parse error: strconv.ParseInt: parsing "1.5": invalid syntax near offset 36 of '1.5')"},
      {"update: name first of three", ReadError<UpdateProfile>("{}"), "key 'name' is required"},
      {"update: parameters next", ReadError<UpdateProfile>(R"({"name":"n"})"), "key 'parameters' is required"},
      {"update: the nested record's error wins", ReadError<UpdateProfile>(R"({"name":"n","parameters":{}})"),
       "key 'fingerprint' is required"},
      {"partial update: only the id", ReadError<PartialUpdateProfile>(R"({"proxy":{"host":"h"}})"),
       "key 'profile_id' is required"},
      {"partial update: the proxy's host", ReadError<PartialUpdateProfile>(R"({"profile_id":"p","proxy":{}})"),
       "key 'host' is required"},
      {"storage flag: convert_to_local first", ReadError<StorageProfileFlag>("{}"),
       "key 'convert_to_local' is required"},
      {"clone", ReadError<CloneProfile>(R"({"times":2})"), "key 'profile_id' is required"},
      {"move", ReadError<MoveProfile>(R"({"ids":[]})"), "key 'dest_folder_id' is required"},
      {"move: a null item is an empty item", ReadError<MoveProfile>(R"({"dest_folder_id":"d","profiles":[null]})"), ""},
      {"move: an item's id", ReadError<MoveProfile>(R"({"dest_folder_id":"d","profiles":[{"password":"x"}]})"),
       "key 'profile_id' is required"},
      {"core updates: what a never-set list writes reads as missing",
       ReadError<AutoUpdateCoreProfiles>(Text(AutoUpdateCoreProfiles{})), "key 'ids' is required"},
      {"core updates: auto_update_core first", ReadError<AutoUpdateCoreProfiles>("{}"),
       "key 'auto_update_core' is required"},
      {"core updates: an empty list is there",
       ReadError<AutoUpdateCoreProfiles>(R"({"auto_update_core":true,"ids":[]})"), ""},
      {"machine id: machine_id first", ReadError<UpdateMachineID>("{}"), "key 'machine_id' is required"},
      {"machine id: a never-set list", ReadError<UpdateMachineID>(Text(UpdateMachineID{})),
       "key 'profile_ids' is required"},
      {"migration", ReadError<UpdateMigrationFlag>(R"({"folder_ids":[]})"), "key 'done' is required"},
      {"search: the text", ReadError<ProfileSearchCriteria>(R"({"limit":10})"), "key 'search_text' is required"},
      {"search: any fraction and a signed offset",
       ReadError<ProfileSearchCriteria>(R"({"search_text":"","created_from":"2024-05-01T10:00:00.123456789-07:00"})"),
       ""},
      {"search: a number for a point in time",
       ReadError<ProfileSearchCriteria>(R"({"search_text":"","created_from":1})"),
       "Time.UnmarshalJSON: input is not a JSON string"},
      {"search: a null text item", ReadError<ProfileSearchCriteria>(R"({"search_text":"","os_types":[null]})"),
       "parse error: expected string near offset 30 of 'null'"},
      {"parts: a null id", ReadError<GetProfileParts>(R"({"ids":[null]})"),
       "parse error: expected string near offset 8 of 'null'"},
      {"parts: null ids", ReadError<GetProfileParts>(R"({"ids":null})"), "key 'ids' is required"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.err) << c.name;

  MoveProfile move;
  // One null item and one real item, to show that the null keeps its position and does not shift
  // the item after it.
  ASSERT_FALSE(json::UnmarshalJSON(R"({"dest_folder_id":"d","profiles":[null,{"profile_id":"b"}]})", move));
  // Has to hold before Profiles is dereferenced below; the optional is empty when the key was
  // absent.
  ASSERT_TRUE(move.Profiles);
  ASSERT_EQ(move.Profiles->size(), 2u);
  EXPECT_FALSE((*move.Profiles)[0].Password);
  EXPECT_EQ((*move.Profiles)[1].ProfileId, "b");

  ProfileSearchCriteria search;
  ASSERT_FALSE(
      json::UnmarshalJSON(R"({"search_text":"","created_from":"2024-05-01T10:00:00.123456789-07:00"})", search));
  // Nine digits of fraction and the -07:00 offset come back unchanged: the time is neither rounded
  // nor converted to UTC.
  EXPECT_EQ(Text(search), R"({"created_from":"2024-05-01T10:00:00.123456789-07:00","search_text":""})");

  // The same record is read twice on purpose; the second read depends on what the first one left
  // in Tags.
  CreateProfile p;
  ASSERT_FALSE(json::UnmarshalJSON(R"({"folder_id":"f","name":"n","tags":[]})", p));
  ASSERT_TRUE(p.Tags);
  // An empty array gives a list that is not nil, and so it is written as [] again and not as null.
  EXPECT_FALSE(p.Tags->IsNil());
  EXPECT_EQ(Text(p), R"({"folder_id":"f","name":"n","tags":[]})");
  // A null for an optional key succeeds and changes nothing, so Tags keeps the empty list from the
  // first read. To start clean, read into a new record.
  ASSERT_FALSE(json::UnmarshalJSON(R"({"folder_id":"f","name":"n","tags":null})", p));
  EXPECT_TRUE(p.Tags) << "null leaves what was there";

  RemoveProfiles r;
  // Permanently is present and valid, yet the read fails: a null list does not satisfy the
  // required ids.
  EXPECT_EQ(json::UnmarshalJSON(R"({"ids":null,"permanently":true})", r).Text(), "key 'ids' is required");
}

// A moved profile's password never reaches a log line.
TEST(RequestRecords, MovedPasswordsArePrintedRedacted) {
  MoveProfileItem item{.Password = "hunter2", .ProfileId = "b"};
  // With %+v the member names are printed, with %v just the values; the password has to be hidden
  // in both.
  EXPECT_EQ(Sprintf("%+v", item), "{Password:[redacted] ProfileId:b}");
  EXPECT_EQ(Sprintf("%v", item), "{[redacted] b}");
  // An unset password prints as <nil>, so a log still shows whether one was given.
  EXPECT_EQ(Sprintf("%+v", MoveProfileItem{}), "{Password:<nil> ProfileId:}");
  // Inside a vector the items must go through their own formatter too; npos means that the
  // password's text was not found anywhere in the line.
  EXPECT_EQ(Sprintf("moving %v", std::vector<MoveProfileItem>{item}).find("hunter2"), std::string::npos);
}

TEST(RequestRecords, LoginAndProtectionPasswordsArePrintedRedacted) {
  EXPECT_EQ(Sprintf("%+v", ProfileLogin{.Password = "hunter2", .ProfileId = "p"}), "{Password:[redacted] ProfileId:p}");
  // Two different passwords, so that each member is seen to be replaced on its own.
  EnableSecurityProfile p{.ConfirmPassword = "hunter2", .Password = "hunter3", .ProfileId = "p"};
  EXPECT_EQ(Sprintf("%+v", p), "{ConfirmPassword:[redacted] Password:[redacted] ProfileId:p Restricted:<nil>}");
  p.Restricted = json::List<std::string>{"profile_start"};
  // Once set, the actions are printed in brackets where <nil> stood before; they are not secret.
  EXPECT_EQ(Sprintf("%v", p), "{[redacted] [redacted] p [profile_start]}");
}

}  // namespace
}  // namespace tessaro::gen::requests_PM

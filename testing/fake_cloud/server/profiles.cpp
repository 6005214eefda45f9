// The profile manager's side of the scenario: a table of profiles (the two
// saved ones, then every profile an import creates and every quick profile
// saved as local), the start payloads and export data built from it, the
// export and import records, and quick profiles.
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "common/format.h"
#include "common/json/value.h"
#include "testing/fake_cloud/account.h"
#include "testing/fake_cloud/profile_manager.h"
#include "testing/fake_cloud/server/scenario.h"

namespace tessaro::testing::scenario {
namespace {

using nlohmann::json;

// Every masking switch of a profile, as the cloud stores them.
json DefaultFlags() {
  // Create and Quick lay a request's flags over these with update(), so a switch the request
  // leaves out keeps the value given here, and one that is not listed here is added.
  return {{"audio_masking", "natural"},     {"fonts_masking", "mask"},         {"geolocation_masking", "mask"},
          {"geolocation_popup", "prompt"},  {"graphics_masking", "mask"},      {"graphics_noise", "natural"},
          {"localization_masking", "mask"}, {"media_devices_masking", "mask"}, {"navigator_masking", "mask"},
          {"ports_masking", "natural"},     {"proxy_masking", "mask"},         {"screen_masking", "mask"},
          {"timezone_masking", "mask"},     {"webrtc_masking", "mask"}};
}

// One row of the table. The defaults describe a local Linux profile on the core of `kProfileCore`,
// so a creator sets just what differs. `flags` and `fingerprint` stay JSON because they are passed
// on without being interpreted.
struct Profile {
  std::string name{};
  bool isLocal = true;
  std::string folder{};
  std::string browserType = std::string(kProfileCore.browserType);
  int64_t core = kProfileCore.major;
  std::string osType = "linux";
  json flags = DefaultFlags();
  json fingerprint = json::object();
};

// The start payload ("data" of the baked and quick replies).
json ReadyProfile(const Profile& p) {
  // May be null: Create stores whatever browser type and version it is sent without checking the
  // core list. The reply then carries an empty "browser_version" instead of failing.
  const Core* c = FindCore(p.browserType, p.core);
  return {{"core",
           {{"abort_start_if_proxy_leaks", false},
            {"auto_update_core", false},
            {"browser", {{"browser_type", p.browserType}, {"core_version", p.core}, {"os_type", p.osType}}},
            {"browser_version", c ? c->version : ""}}},
          {"fingerprint", p.fingerprint},
          {"flags", p.flags},
          {"folder_id", p.folder},
          {"is_local", p.isLocal},
          {"name", p.name}};
}

// What an export needs: the fingerprint and the exported metadata.
json ExportData(const Profile& p) {
  // The fingerprint appears twice, at the top level and among the metadata's parameters; both come
  // from the same field and so agree. The times are constants, which keeps the export of an
  // unchanged profile identical from call to call.
  return {
      {"fingerprint", p.fingerprint},
      {"profile_meta",
       {{"auto_update_core", false},
        {"name", p.name},
        {"parameters", {{"fingerprint", p.fingerprint}, {"flags", p.flags}, {"storage", {{"is_local", p.isLocal}}}}},
        {"browser_type", p.browserType},
        {"core_version", p.core},
        {"os_type", p.osType},
        {"created_at", "2026-01-02T03:04:05Z"},
        {"created_by", kAccountUserId},
        {"last_update_at", "2026-01-02T03:04:05Z"},
        {"removed_by", ""},
        {"status", "active"},
        {"folder_id", p.folder},
        {"workspace_id", kAccountWorkspaceId}}}};
}

// Malformed JSON gives a discarded value instead of an exception. It is not an object, so the
// shape checks of the callers refuse it.
json Body(const RecordedRequest& r) { return json::parse(r.body, nullptr, false); }

// The order matters: operator[] on a const object requires the key to exist, so contains() has to
// come first. A true result also proves that `v` is an object, which callers rely on before
// calling value(). An empty string counts as text.
bool IsText(const json& v, const char* key) { return v.is_object() && v.contains(key) && v[key].is_string(); }

}  // namespace

// Keeps profiles, export and import records and handed-out quick profiles, all under one lock.
// Create and StoreQuick add to the table that Baked, ProfileData and List read. A quick profile
// stays outside that table until StoreQuick is sent the marker that Quick put into its reply.
class Profiles {
 public:
  Profiles() {
    table_[std::string(kLocalProfile)] = Profile{.name = "Local", .isLocal = true, .folder = std::string(kFolder)};
    table_[std::string(kCloudProfile)] = Profile{.name = "Cloud", .isLocal = false, .folder = std::string(kFolder)};
  }

  Answer Baked(const RecordedRequest& r) {
    std::lock_guard lock(mu_);
    auto it = table_.find(QueryValue(r, "meta_id"));
    if (it == table_.end()) return Refusal(400, "BAD_REQUEST", "profile not found");
    // Built while the lock is held, because the iterator points into the shared table.
    return Data(ReadyProfile(it->second).dump());
  }

  Answer ProfileData(const RecordedRequest& r) {
    std::lock_guard lock(mu_);
    auto it = table_.find(r.params.at("profile_id"));
    if (it == table_.end()) return Refusal(400, "BAD_REQUEST", "profile not found");
    return Data(ExportData(it->second).dump());
  }

  // An import's profile: the metadata the launcher sends, the switches it
  // leaves out at their defaults.
  Answer Create(const RecordedRequest& r) {
    const json body = Body(r);
    if (!IsText(body, "name") || !IsText(body, "folder_id")) {
      return Refusal(400, "BAD_REQUEST_BODY", "name and folder_id expected");
    }
    // The folder and name are required; the remaining fields fall back to the defaults of Profile
    // when absent or of the wrong type, so such a request is still accepted.
    Profile p{.name = body["name"], .folder = body["folder_id"]};
    if (IsText(body, "browser_type")) p.browserType = body["browser_type"];
    if (body.contains("core_version") && body["core_version"].is_number_integer()) p.core = body["core_version"];
    if (IsText(body, "os_type")) p.osType = body["os_type"];
    // value() throws on anything but an object; the IsText checks above have already ruled that
    // out. "parameters" itself may be of any type, hence the test that follows.
    const json params = body.value("parameters", json::object());
    if (params.is_object()) {
      // Flags are merged while the fingerprint is replaced whole. With {"fonts_masking":
      // "natural"} sent, that one switch changes and the others keep their defaults.
      if (params.contains("flags") && params["flags"].is_object()) p.flags.update(params["flags"]);
      if (params.contains("fingerprint") && params["fingerprint"].is_object()) p.fingerprint = params["fingerprint"];
      const json storage = params.value("storage", json::object());
      if (storage.is_object() && storage.contains("is_local") && storage["is_local"].is_boolean()) {
        p.isLocal = storage["is_local"];
      }
    }
    const std::string id = NewUUID();
    std::lock_guard lock(mu_);
    table_[id] = std::move(p);
    return Data(json{{"ids", {id}}}.dump());
  }

  Answer RecordExport(const RecordedRequest& r) {
    const json body = Body(r);
    if (!IsText(body, "encryption_key") || !IsText(body, "export_id") || !IsText(body, "profile_id") ||
        !body.contains("has_error") || !body["has_error"].is_boolean()) {
      return Refusal(400, "BAD_REQUEST_BODY", "an export record expected");
    }
    std::lock_guard lock(mu_);
    // Keyed by the export's id, so a second record with the same id replaces the first. The body
    // is stored as sent, and ExportRecord returns it with any extra fields.
    exports_[body["export_id"]] = body;
    return Json(201, EnvelopeJson(201));
  }

  Answer ExportRecord(const RecordedRequest& r) {
    std::lock_guard lock(mu_);
    auto it = exports_.find(r.params.at("export_id"));
    if (it == exports_.end()) return Refusal(400, "BAD_REQUEST", "export not found");
    return Data(it->second.dump());
  }

  Answer RecordImport(const RecordedRequest& r) {
    const json body = Body(r);
    if (!IsText(body, "export_id") || !IsText(body, "import_id") || !IsText(body, "new_profile_id")) {
      return Refusal(400, "BAD_REQUEST_BODY", "an import record expected");
    }
    std::lock_guard lock(mu_);
    // Appended without looking for duplicates: an import recorded twice is listed twice, in order
    // of arrival.
    imports_.push_back(body);
    return Json(201, EnvelopeJson(201));
  }

  // A quick profile on the asked core (the newest of its type when the
  // request names none the cloud has), with the request's switches,
  // fingerprint and proxy; the two blobs name the quick profile handed out.
  Answer Quick(const RecordedRequest& r) {
    const json body = Body(r);
    if (!IsText(body, "browser_type")) return Refusal(400, "BAD_REQUEST_BODY", "browser_type expected");
    const std::string type = body["browser_type"];
    const Core* c = nullptr;
    if (body.contains("core_version") && body["core_version"].is_number_integer()) {
      c = FindCore(type, body["core_version"].get<int64_t>());
    }
    // Reached with null when no integer version was sent or the cloud lacks that version. An
    // unknown browser type finds nothing here either and is refused below.
    if (!c) c = NewestCore(type);
    if (!c) return Refusal(400, "BROWSER_NOT_SUPPORTED", "no core of this browser type");
    // The version comes from the core found, not from the request, because the fallback may have
    // picked another. ReadyProfile can therefore look the same core up again.
    Profile p{.folder = "quickprofiles", .browserType = type, .core = c->major};
    if (IsText(body, "os_type")) p.osType = body["os_type"];
    const json params = body.value("parameters", json::object());
    if (params.is_object() && params.contains("flags") && params["flags"].is_object()) p.flags.update(params["flags"]);
    if (params.is_object() && params.contains("fingerprint") && params["fingerprint"].is_object()) {
      p.fingerprint = params["fingerprint"];
    }
    json ready = ReadyProfile(p);
    // The proxy goes into this reply alone. `p` has no field for it, so a quick profile that is
    // stored later comes without one.
    if (body.contains("proxy") && body["proxy"].is_object()) ready["core"]["proxy"] = body["proxy"];
    std::lock_guard lock(mu_);
    // Numbers start at 1. The first quick profile is kept under 1 and its reply carries the
    // encoded {"quick":1}, which HandedOut turns back into that key.
    const int seq = ++quickSeq_;
    quick_[seq] = p;
    ready["original_fingerprint"] = tessaro::json::Base64Encode(p.fingerprint.dump());
    ready["original_profile_meta"] = tessaro::json::Base64Encode(json{{"quick", seq}}.dump());
    return Data(ready.dump());
  }

  // Quick profiles kept: each becomes a local profile of the workspace.
  Answer StoreQuick(const RecordedRequest& r) {
    const json body = Body(r);
    if (!body.is_object() || !body.contains("data") || !body["data"].is_array()) {
      return Refusal(400, "BAD_REQUEST_BODY", "a list of quick profiles expected");
    }
    std::lock_guard lock(mu_);
    // Collected aside first, so that a bad item anywhere in the list refuses the request with the
    // table untouched. If two items share a profile id, the later one wins.
    std::map<std::string, Profile> kept;
    for (const json& item : body["data"]) {
      const Profile* quick = HandedOut(item);
      if (!quick || !IsText(item, "profile_id") || !IsText(item, "name")) {
        return Refusal(400, "BAD_REQUEST_BODY", "not a quick profile of this cloud");
      }
      // A copy, so the quick profile handed out stays as it was and can be stored again under
      // another id.
      Profile p = *quick;
      p.name = item["name"];
      p.folder = std::string(kAccountWorkspaceId);
      p.isLocal = true;
      kept[item["profile_id"]] = std::move(p);
    }
    // merge() skips ids the table already has: an existing profile is not overwritten, and the
    // reply is still 200.
    table_.merge(kept);
    return Json(200, EnvelopeJson(200));
  }

  // "<id> local|cloud <folder> <name>" per profile.
  Answer List(const RecordedRequest&) {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& [id, p] : table_)
      out += Sprintf("%s %s %s %s\n", id, p.isLocal ? "local" : "cloud", p.folder, p.name);
    return Text(200, out);
  }

  // "<import id> <export id> <new profile id or -> <has_error>" per import.
  Answer Imports(const RecordedRequest&) {
    std::lock_guard lock(mu_);
    std::string out;
    for (const json& i : imports_) {
      // RecordImport has made sure that the three ids are present as strings, which operator[] on
      // a const object needs. It allows an empty new profile id, printed as "-" to keep the
      // columns in place. "has_error" was not required there, so it is read with a default.
      const std::string created = i["new_profile_id"];
      out += Sprintf("%s %s %s %t\n", i["import_id"].get<std::string>(), i["export_id"].get<std::string>(),
                     created.empty() ? "-" : created, i.value("has_error", false));
    }
    return Text(200, out);
  }

 private:
  // The quick profile the item's "original_profile_meta" names, or null.
  const Profile* HandedOut(const json& item) const {
    // Undoes the encoding done in Quick, and gives null at whichever step fails. The caller must
    // hold `mu_`. The result points into `quick_`, where entries are not erased, and a std::map
    // does not move its entries when others are added.
    if (!IsText(item, "original_profile_meta")) return nullptr;
    auto raw = tessaro::json::Base64Decode(item["original_profile_meta"].get<std::string>());
    if (!raw) return nullptr;
    const json meta = json::parse(*raw, nullptr, false);
    if (!meta.is_object() || !meta.contains("quick") || !meta["quick"].is_number_integer()) return nullptr;
    auto it = quick_.find(meta["quick"].get<int>());
    return it == quick_.end() ? nullptr : &it->second;
  }

  // Guards all the members below. Handlers check and parse the request's body before taking it.
  std::mutex mu_;
  std::map<std::string, Profile> table_;
  std::map<std::string, json> exports_;
  std::vector<json> imports_;
  std::map<int, Profile> quick_;
  int quickSeq_ = 0;
};

// All routes share one Profiles, so a profile that an import creates can be started, exported and
// listed at once. The "/fake-cloud/" routes give a plain-text view of that state.
std::shared_ptr<Profiles> InstallProfiles(FakeCloud& cloud) {
  auto profiles = std::make_shared<Profiles>();
  ProfileManagerRoutes pm = InstallProfileManagerRoutes(cloud, "");
  Serve(pm.Baked, profiles, &Profiles::Baked);
  Serve(pm.ProfileData, profiles, &Profiles::ProfileData);
  Serve(pm.ProfileCreate, profiles, &Profiles::Create);
  Serve(pm.CreateProfileExportRecord, profiles, &Profiles::RecordExport);
  Serve(pm.GetProfileExportData, profiles, &Profiles::ExportRecord);
  Serve(pm.CreateProfileImportRecord, profiles, &Profiles::RecordImport);
  Serve(pm.ProfileQuick, profiles, &Profiles::Quick);
  Serve(pm.StoreQuickToLocal, profiles, &Profiles::StoreQuick);
  Serve(cloud.On("GET", "/fake-cloud/profiles"), profiles, &Profiles::List);
  Serve(cloud.On("GET", "/fake-cloud/imports"), profiles, &Profiles::Imports);
  return profiles;
}

}  // namespace tessaro::testing::scenario

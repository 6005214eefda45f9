// Every road of the program's local API walked end to end, the way a user
// walks it with curl: the real program against the fake cloud program,
// checking what the user sees, what lands on disk and what reaches the
// cloud. Each test starts both programs once and walks a group of roads.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <future>

#include "common/fd.h"
#include "testing/e2e/end_to_end.h"
#include "testing/file_tree.h"

namespace tessaro::testing {
namespace {

using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

namespace stdfs = std::filesystem;

// Every entry of a zip archive read with libarchive and the password.
Result<std::map<std::string, std::string>> ReadZip(const std::string& path, const std::string& password) {
  // The deleter frees the reader on each return path, the failing ones included. Errorf builds its
  // text from archive_error_string before the reader goes, so the message does not point into
  // freed memory.
  std::unique_ptr<struct archive, int (*)(struct archive*)> a(archive_read_new(), archive_read_free);
  archive_read_support_format_zip(a.get());
  // The passphrase must be known to the reader before an entry's data is read. A failed add skips
  // the open, so archive_error_string tells of whichever call failed. The file is read in blocks
  // of 1 << 16 = 65,536 bytes.
  if (archive_read_add_passphrase(a.get(), password.c_str()) != ARCHIVE_OK ||
      archive_read_open_filename(a.get(), path.c_str(), 1 << 16) != ARCHIVE_OK) {
    return Fail(Errorf("open %s: %s", path, archive_error_string(a.get())));
  }
  std::map<std::string, std::string> out;
  struct archive_entry* entry = nullptr;
  int rc = ARCHIVE_OK;
  // The loop ends on any code but ARCHIVE_OK, so a mere warning on a header ends it too. The check
  // after the loop accepts ARCHIVE_EOF alone; without it a damaged archive would pass as a shorter
  // one.
  while ((rc = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
    std::string bytes;
    char buf[1 << 16];
    // Signed, because archive_read_data answers 0 at the entry's end and a negative code on an
    // error. A negative n drops the whole result, so callers do not get an entry that was cut
    // short.
    la_ssize_t n = 0;
    while ((n = archive_read_data(a.get(), buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
    if (n < 0) return Fail(Errorf("read %s: %s", archive_entry_pathname(entry), archive_error_string(a.get())));
    // The name is the key: of two entries with the same name the later one's bytes stay, and a
    // folder's entry would stand here with empty bytes.
    out[archive_entry_pathname(entry)] = std::move(bytes);
  }
  if (rc != ARCHIVE_EOF) return Fail(Errorf("list %s: %s", path, archive_error_string(a.get())));
  return out;
}

// A 7zz run in dir; true when it succeeded.
bool SevenZip(const std::vector<std::string>& args, const std::string& dir = "") {
  // False covers both a 7zz that could not be run and one that ended with an error, so a caller
  // that expects a failure needs another run that succeeds to tell the two apart.
  auto r = common::RunProcess(Background(), {.path = "7zz", .args = args, .dir = dir});
  return r && r->status.Success();
}

// The names of two maps' differing keys, for a failure message.
std::string Differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  // Collects the left map's keys first, then those found on the right alone. For {x:1, y:2} and
  // {y:3, z:4} it gives " only left: x differs: y only right: z"; equal maps give "". The values
  // stay out, since they can be whole browser files.
  std::string out;
  for (const auto& [k, v] : a) {
    auto it = b.find(k);
    if (it == b.end())
      out += " only left: " + k;
    else if (it->second != v)
      out += " differs: " + k;
  }
  for (const auto& [k, v] : b) {
    if (!a.count(k)) out += " only right: " + k;
  }
  return out;
}

// The texts of a JSON list (non-texts left out).
std::vector<std::string> Texts(const json& list) {
  std::vector<std::string> out;
  // A missing field read as null ends here with an empty list, so the caller's matcher fails with
  // a readable message instead of the loop running over something else. ["a", 1, "b"] gives "a"
  // and "b".
  if (!list.is_array()) return out;
  for (const json& v : list) {
    if (v.is_string()) out.push_back(v);
  }
  return out;
}

// The first file in dir whose name satisfies pred, or "".
std::string FileIn(const std::string& dir, const std::function<bool(const std::string&)>& pred) {
  // Which match comes first depends on the order in which Names lists the folder. Callers test the
  // answer with empty() before they use it as a path.
  for (const std::string& name : Names(dir)) {
    if (pred(name)) return dir + "/" + name;
  }
  return "";
}

// Adds to EndToEnd what several roads need: a start with the core installed, a poll of background
// jobs and a profile that holds browser data. StartWithCore has to come before
// LocalProfileWithData, which starts a browser, and before a read from ws. Tests that need no
// browser call StartProgram alone.
class Roads : public EndToEnd {
 protected:
  // Starts the program, opens the data socket and installs the core by a
  // first start of the local profile.
  void StartWithCore(ProgramOptions options = {}) {
    // A fatal failure or a skip inside StartProgram returns from that function only. Both are
    // therefore checked here, and again in each test that calls this helper; otherwise the test
    // would run on without a program.
    ASSERT_NO_FATAL_FAILURE(StartProgram(options));
    if (IsSkipped()) return;
    // Connected before the first start of the profile, because that start sets off the core's
    // download and its progress is pushed here. A later connection could miss the push that says
    // the download is finished.
    auto socket = WsClient::Connect(kAPI + 2, "/ws/data", "tessaro://app");
    ASSERT_TRUE(socket) << socket.error().Text();
    // Moved into the fixture so that the connection outlives this function and tests can wait for
    // later pushes on it.
    ws.emplace(std::move(*socket));
    ASSERT_NO_FATAL_FAILURE(InstallCoreByStarting(facts["local_profile"], *ws));
  }

  // Polls a status route until its record's "status" is final.
  json FinalStatus(const std::string& route) {
    // Declared outside the poll so that the last answer survives a timeout. The result of
    // Eventually is dropped: callers compare the status with "done" and print the record, which
    // tells more than a bare timeout.
    json status;
    (void)Eventually(
        [&] {
          status = CurlGet(API(route), token).Data();
          // "failed" ends the poll as well, so a broken export or import is reported right away
          // and not after the whole of kPatience.
          const std::string s = status.value("status", "");
          return s == "done" || s == "failed";
        },
        kPatience);
    return status;
  }

  // Starts and stops the local profile once, so that its folder holds a
  // browser's data; answers its files without the cloud markers.
  std::map<std::string, std::string> LocalProfileWithData() {
    const std::string id = facts["local_profile"];
    // EXPECT and not ASSERT, since gtest's fatal assertions return without a value and this
    // function answers a map.
    EXPECT_NE(StartProfile(id), 0);
    StopProfile(id);
    // The files are read only after the run's processes are gone. A browser that is still closing
    // could change its files between this reading and the export, and the two would then differ.
    EXPECT_TRUE(Eventually([&] { return RunProcesses().empty(); }, 30s)) << "a browser of the run is left";
    return RegularFiles(ProfileFolder(id), {"QCF", "QCV", "QCU"});
  }

  // Empty until a test connects: StartWithCore does it, and the store extension's test fills it by
  // itself after a plain StartProgram. It must not be dereferenced before that.
  std::optional<WsClient> ws;
};

// Takes the profile's files as the reference, exports them, reads the archive with two separate
// tools, then imports it by path and by upload. Each stage is compared with that one reference, so
// a byte lost anywhere shows at the stage that lost it.
TEST_F(Roads, TheLocalProfileExportsToAnArchiveThatImportsBackByPathAndByUpload) {
  ASSERT_NO_FATAL_FAILURE(StartWithCore());
  if (IsSkipped()) return;
  const std::string id = facts["local_profile"];
  const auto exported = LocalProfileWithData();
  // An empty reference would let the later comparisons hold without any browser data having been
  // carried over.
  ASSERT_FALSE(exported.empty());

  Curl started = CurlPost(API("/profile/" + id + "/export"), token, "");
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string exportID = started.Data().value("export_id", "");
  const std::string archive = started.Data().value("export_path", "");
  EXPECT_EQ(archive, dir.Join("home/qvx/exports/" + exportID + ".zip"));
  // The POST answers with the export's id and path while the work may still be going on, so the
  // archive is not touched before the status is final.
  json status = FinalStatus("/profile/exports/" + exportID + "/status");
  ASSERT_EQ(status.value("status", ""), "done") << status.dump();
  EXPECT_THAT(Names(dir.Join("home/qvx/exports")), ElementsAre(exportID + ".zip")) << "a staging folder is left";

  // The archive's password is what the cloud keeps in the export record.
  Curl record = CurlGet(CloudURL("/profile/exports/" + exportID + "/data"), token);
  ASSERT_EQ(record.status, 200) << record.body;
  const json exportRecord = record.Data();
  EXPECT_EQ(exportRecord.value("profile_id", ""), id);
  // The fallback is the value that fails: a record without has_error reads as true and breaks the
  // check. The same idea is behind the "?" for an import's message further down.
  EXPECT_FALSE(exportRecord.value("has_error", true));
  const std::string password = exportRecord.value("encryption_key", "");
  // Fatal, because the password is used in all the steps that follow. An empty one would also be
  // found in any output by the HasSubstr check on the next line.
  ASSERT_EQ(password.size(), 36u) << record.body;
  EXPECT_THAT(program->Output(), Not(HasSubstr(password))) << "the archive's password reached the log";

  // 7zz opens it with the password and only with it; libarchive reads the same.
  EXPECT_FALSE(SevenZip({"t", "-pnot-the-password", archive}));
  TempDir unpacked;
  // This success also shows that 7zz runs here, so the failed run above was down to the password.
  // Both -p and -o take their value without a space between.
  ASSERT_TRUE(SevenZip({"x", "-p" + password, "-o" + unpacked.Path(), archive}));
  const auto entries = RegularFiles(unpacked.Path());
  auto read = ReadZip(archive, password);
  ASSERT_TRUE(read) << read.error().Text();
  // Compared with == inside EXPECT_TRUE, not with EXPECT_EQ, so that a failure prints the names
  // from Differences and not the full contents of both maps.
  EXPECT_TRUE(*read == entries) << Differences(*read, entries);
  std::map<std::string, std::string> browserData;
  for (const auto& [name, bytes] : entries) {
    // "browser_data/" is 13 characters long, so "browser_data/Default/Bookmarks" becomes
    // "Default/Bookmarks", the form of the names in exported. Entries outside that folder are left
    // out and looked at separately below.
    if (name.starts_with("browser_data/")) browserData[name.substr(13)] = bytes;
  }
  EXPECT_TRUE(browserData == exported) << Differences(browserData, exported);
  // at() throws when the archive lacks the file, and gtest reports that as this test's failure.
  // The map is const, so operator[] could not be used and no empty entry can slip in.
  const json info = json::parse(entries.at("export_info.json"), nullptr, false);
  EXPECT_EQ(info.value("browser_type", ""), "verdin");
  EXPECT_EQ(info.value("core_version", 0), 134);
  EXPECT_TRUE(info.value("has_browser_data", false));
  EXPECT_EQ(json::parse(entries.at("profile_config.json"), nullptr, false).value("name", ""), "Local");

  // Imported back, once by path as a local profile, once uploaded as a
  // cloud profile: each new profile holds the exported data.
  struct Import {
    const char* how;
    bool local;
    // A plain function pointer: the lambdas below capture nothing, which is what lets them convert
    // to it, and so the token and the archive come in as arguments.
    Curl (*send)(const std::string& token, const std::string& archive, bool local);
  };
  const Import imports[] = {
      {"by path", true,
       [](const std::string& t, const std::string& a, bool local) {
         return CurlPost(API("/profile/import"), t, json{{"import_path", a}, {"is_local", local}}.dump());
       }},
      {"uploaded", false,
       [](const std::string& t, const std::string& a, bool local) {
         // curl's "@" sends the file's contents as the form field, so the program receives the
         // bytes and not a path, unlike the import by path above.
         return CurlDo("POST", API("/profile/import/upload"), t,
                       {"-F", "file=@" + a, "-F", std::string("is_local=") + (local ? "true" : "false")});
       }},
  };
  // Filled in the order of imports: created[0] is the local profile imported by path, created[1]
  // the cloud profile from the upload. The checks of the cloud's tables at the end rely on that
  // order.
  std::vector<std::string> created;
  for (const Import& imp : imports) {
    SCOPED_TRACE(imp.how);
    Curl sent = imp.send(token, archive, imp.local);
    ASSERT_EQ(sent.status, 200) << sent.body;
    const json initiated = sent.Data();
    EXPECT_EQ(initiated.value("export_id", ""), exportID);
    const json done = FinalStatus("/profile/imports/" + initiated.value("import_id", "") + "/status");
    ASSERT_EQ(done.value("status", ""), "done") << done.dump();
    EXPECT_EQ(done.value("message", "?"), "");
    const std::string newID = done.value("new_profile_id", "");
    created.push_back(newID);
    const std::string folder = done.value("extracted_path", "");
    EXPECT_EQ(folder, ProfileFolder(newID));
    // QCU is deliberately not in this list, though the reference was read without it: an imported
    // folder that held one would fail here with " only left: QCU".
    const auto files = RegularFiles(folder, {"QCF", "QCV"});
    EXPECT_TRUE(files == exported) << Differences(files, exported);
    EXPECT_EQ(ReadFile(folder + "/QCF"), facts["workspace"]);
    // Expected only in the cloud profile's folder: with imp.local true the file must be absent,
    // with false it must be there.
    EXPECT_EQ(stdfs::exists(folder + "/QCV"), !imp.local);
    // An uploaded archive is saved for the import and removed after it.
    if (!imp.local) {
      const std::string saved = initiated.value("import_path", "");
      EXPECT_THAT(saved, ::testing::StartsWith(dir.Join("tmp")));
      // Polled, since the removal may come a moment after the status says "done".
      EXPECT_TRUE(Eventually([&] { return !stdfs::exists(saved); }, 30s)) << saved;
    }
  }
  EXPECT_TRUE(stdfs::exists(archive)) << "the export's own archive stays";

  // The cloud holds both imports and their profiles.
  ASSERT_EQ(created.size(), 2u);
  auto imported = CloudHolds("imports");
  // Dropping the first column turns a row of import id, export id, profile id and error flag into
  // the last three, which the test knows. The match is unordered because the rows' order would
  // follow ids that it cannot foresee.
  for (auto& row : imported) row.erase(row.begin());  // the import ids are the program's
  EXPECT_THAT(imported, UnorderedElementsAre(ElementsAre(exportID, created[0], "false"),
                                             ElementsAre(exportID, created[1], "false")));
  auto profiles = CloudHolds("profiles");
  EXPECT_THAT(profiles, Contains(ElementsAre(created[0], "local", facts["workspace"], "Local")));
  EXPECT_THAT(profiles, Contains(ElementsAre(created[1], "cloud", facts["workspace"], "Local")));
}

// Starts one quick profile through each of four API versions and leaves all of them running, saves
// the first as local, and then stops the quick ones. The save has to come before stop_all, because
// the test shows that a saved profile is no longer counted as quick.
TEST_F(Roads, QuickProfilesOfEveryVersionRunAreListedStopAndOneIsKeptAsLocal) {
  ASSERT_NO_FATAL_FAILURE(StartWithCore());
  if (IsSkipped()) return;

  const json flags = {
      {"audio_masking", "natural"},     {"fonts_masking", "mask"},         {"geolocation_masking", "mask"},
      {"geolocation_popup", "prompt"},  {"graphics_masking", "mask"},      {"graphics_noise", "natural"},
      {"localization_masking", "mask"}, {"media_devices_masking", "mask"}, {"navigator_masking", "mask"},
      {"ports_masking", "natural"},     {"proxy_masking", "disabled"},     {"screen_masking", "mask"},
      {"timezone_masking", "mask"},     {"webrtc_masking", "mask"}};
  const json full = {{"browser_type", "verdin"},
                     {"core_version", 134},
                     {"os_type", "linux"},
                     {"parameters", {{"fingerprint", json::object()}, {"flags", flags}}}};
  json named = full;
  // Only the first start has a name, so that the kept profile can be recognised in the cloud's
  // table at the end.
  named["name"] = "kept-quick";
  struct Start {
    int version;
    json body;
  };
  // The bodies shrink from the full set to an empty object for version 3 and to one without
  // core_version for version 4. Versions 2 to 4 must still all answer core version 134, so the
  // last two show the program's own choice.
  const Start starts[] = {
      {1, named},
      {2, full},
      {3, json::object()},
      {4, {{"browser_type", "verdin"}, {"os_type", "linux"}, {"strict_mode", false}}},
  };
  std::vector<std::string> ids;
  for (const Start& s : starts) {
    SCOPED_TRACE(s.version);
    Curl r =
        CurlPost("http://127.0.0.1:45000/api/v" + std::to_string(s.version) + "/profile/quick", token, s.body.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const json data = r.Data();
    std::string port;
    // Version 1 answers in another shape: the id is profile_id in the data and the port is the
    // envelope's message. The later versions put both into the data, as id and port.
    if (s.version == 1) {
      ids.push_back(data.value("profile_id", ""));
      port = r.Envelope().value("message", "");
    } else {
      EXPECT_EQ(r.Envelope().value("message", ""), "Quick profile started successfully");
      EXPECT_TRUE(data.value("is_quick", false));
      EXPECT_EQ(data.value("core_version", 0), 134);
      ids.push_back(data.value("id", ""));
      port = data.value("port", "");
    }
    // Fatal, because std::stoi throws on an empty text.
    ASSERT_FALSE(port.empty()) << r.body;
    auto devtools = HttpDo(static_cast<uint16_t>(std::stoi(port)), "GET", "/json/version");
    ASSERT_TRUE(devtools) << devtools.error().Text();
    EXPECT_EQ(devtools->status, 200);
    EXPECT_THAT(devtools->body, HasSubstr("\"Browser\""));
  }

  Curl listed = CurlGet(API("/profile/quick/statuses"), token);
  ASSERT_EQ(listed.status, 200) << listed.body;
  const json quick = listed.Data();
  // All four starts are still running at this point; stopping one inside the loop above would
  // change this count.
  EXPECT_EQ(quick.value("active_counter", 0), 4);
  for (const std::string& id : ids) {
    EXPECT_EQ(quick["states"][id].value("status", ""), "browser_running") << id;
    EXPECT_TRUE(quick["states"][id].value("is_quick", false)) << id;
  }

  // The first is kept: it stops as a local profile and keeps its folder;
  // the others go with their folders.
  Curl saved = CurlPost(API("/profile/quick/save"), token, json{{"data", {{{"profile_id", ids[0]}}}}}.dump());
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.Envelope().value("message", ""), "Quick profile successfully saved as local");
  Curl stopped = CurlGet(API("/profile/stop_all?type=quick"), token);
  ASSERT_EQ(stopped.status, 200) << stopped.body;
  // Starts at 1 because ids[0] was saved and must outlive stop_all. The folders are polled for, as
  // they may go after the answer has come.
  for (size_t i = 1; i < ids.size(); ++i) {
    EXPECT_TRUE(Eventually([&] { return !stdfs::exists(ProfileFolder(ids[i])); }, 30s)) << ids[i];
  }
  EXPECT_EQ(ProfileState(ids[0]), "browser_running") << "a kept profile is no quick one";
  ASSERT_NO_FATAL_FAILURE(StopProfile(ids[0]));
  EXPECT_EQ(ReadFile(ProfileFolder(ids[0]) + "/QCF"), facts["workspace"]);
  EXPECT_THAT(CloudHolds("profiles"), Contains(ElementsAre(ids[0], "local", facts["workspace"], "kept-quick")));
  // Four starts made four requests to the cloud, one each, and the save one store request. A
  // repeated or dropped request would show here even though the user-visible answers looked right.
  EXPECT_EQ(CloudRecordCount("POST /profile/quick"), 4u);
  EXPECT_EQ(CloudRecordCount("POST /profile/quick/store"), 1u);
}

TEST_F(Roads, ObjectsComeBackByteForByteOpenAndMoveBetweenCloudAndLocalStorage) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  if (IsSkipped()) return;
  const std::string type = facts["object_type"];
  ASSERT_FALSE(type.empty());
  // The cloud's row for an object without its id: storage, size, name and local path, with "-" for
  // a column that does not apply. The table is fetched anew on each call, so the same id can be
  // checked before and after a move. An unknown id gives an empty list.
  auto held = [&](const std::string& id) {
    for (auto& row : CloudHolds("objects")) {
      if (row[0] == id) return std::vector<std::string>(row.begin() + 1, row.end());
    }
    return std::vector<std::string>{};
  };
  // Only the path goes into the request; the program reads the file from the disk itself, so the
  // file has to be written before the call.
  auto upload = [&](const std::string& path, const std::string& storage) {
    return CurlPost(API("/object_storage/upload"), token,
                    json{{"object_path", path}, {"object_type_id", type}, {"storage_type", storage}}.dump());
  };
  // The path a download wrote, from its message.
  auto download = [&](const std::string& id, std::string* path) {
    Curl r = CurlGet(API("/object_storage/" + id + "/download"), token);
    const std::string msg = r.Envelope().value("message", "");
    const std::string prefix = "Object downloaded to the disk at ";
    // "Object downloaded to the disk at /a/b" gives "/a/b". Any other message gives "", so a path
    // left over from an earlier download cannot be compared by mistake. Callers that expect a
    // refusal pass nullptr.
    if (path) *path = msg.starts_with(prefix) ? msg.substr(prefix.size()) : "";
    return r;
  };

  // Every byte value, up to the cloud and back.
  std::string binary;
  // The 256 values from 0 to 255 include the zero byte, line ends and bytes above 127, so a step
  // that treated the object as text or stopped at a zero would change the content or its size.
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  WriteFile(dir.Join("tmp/picture.bin"), binary);
  Curl up = upload(dir.Join("tmp/picture.bin"), "cloud");
  ASSERT_EQ(up.status, 200) << up.body;
  EXPECT_EQ(up.Envelope().value("message", ""), "picture.bin saved successfully to cloud storage");
  const std::string cloudID = up.Data().value("meta_id", "");
  EXPECT_THAT(held(cloudID), ElementsAre("cloud", "256", "picture.bin", "-"));
  std::string path;
  Curl down = download(cloudID, &path);
  ASSERT_EQ(down.status, 200) << down.body;
  EXPECT_EQ(path, dir.Join("home/qvx/ObjectStorage/Files/picture.bin"));
  EXPECT_EQ(ReadFile(path), binary);

  // A text made into an encrypted object: the cloud holds other bytes,
  // opening it gives the text back.
  const std::string note = "a secret note\n";
  Curl made = CurlPost(API("/object_storage/create_and_upload"), token,
                       json{{"encrypt", true},
                            {"object_body", note},
                            {"object_extension", "txt"},
                            {"object_name", "note"},
                            {"object_type_id", type}}
                           .dump());
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string noteID = made.Data().value("meta_id", "");
  // The stored form is 16 bytes longer than the text: the note's 14 bytes are held as 30. The name
  // is made of object_name and object_extension, "note" and "txt" giving "note.txt".
  EXPECT_THAT(held(noteID), ElementsAre("cloud", std::to_string(note.size() + 16), "note.txt", "-"));
  Curl opened = CurlGet(API("/object_storage/" + noteID + "/open"), token);
  ASSERT_EQ(opened.status, 200) << opened.body;
  EXPECT_EQ(opened.Data().value("file_content", ""), note);
  EXPECT_EQ(opened.Data().value("object_name", ""), "note.txt");
  // The size told on opening is that of the text, 14, and not the 30 bytes that the cloud holds.
  EXPECT_EQ(opened.Data().value("object_size", 0u), note.size());

  // A local object: registered only, then moved to the cloud and back.
  const std::string kept = "kept on this machine\n";
  WriteFile(dir.Join("tmp/local.txt"), kept);
  Curl local = upload(dir.Join("tmp/local.txt"), "local");
  ASSERT_EQ(local.status, 200) << local.body;
  EXPECT_EQ(local.Envelope().value("message", ""), "local.txt saved successfully to local storage");
  const std::string localID = local.Data().value("meta_id", "");
  // A local object has no size in the cloud's row but has the path where the file lies; a cloud
  // object has it the other way round. The checks after each move below look for exactly this
  // swap.
  EXPECT_THAT(held(localID), ElementsAre("local", "-", "local.txt", dir.Join("tmp/local.txt")));
  EXPECT_FALSE(CloudRecordHas("PUT /presigned/put/" + localID)) << "a local object's bytes went up";
  Curl refused = download(localID, nullptr);
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(StatusOf(refused), "400 BAD_REQUEST_BODY download not available for this type of object");

  // The object keeps its id through both moves, so held(localID) and download(localID) follow one
  // object from local to cloud and back. In the cloud its size is the text's 21 bytes.
  Curl toCloud = CurlPost(API("/object_storage/local_to_cloud"), token,
                          json{{"object_id", localID}, {"object_path", dir.Join("tmp/local.txt")}}.dump());
  ASSERT_EQ(toCloud.status, 200) << toCloud.body;
  EXPECT_THAT(held(localID), ElementsAre("cloud", std::to_string(kept.size()), "local.txt", "-"));
  ASSERT_EQ(download(localID, &path).status, 200);
  EXPECT_EQ(ReadFile(path), kept);

  Curl toLocal = CurlPost(API("/object_storage/cloud_to_local"), token, json{{"object_id", localID}}.dump());
  ASSERT_EQ(toLocal.status, 200) << toLocal.body;
  const std::string msg = toLocal.Envelope().value("message", "");
  // The path is taken as the message's last word, which holds as long as the path has no space in
  // it. A message without any space would be taken whole, since npos + 1 is 0.
  const std::string at = msg.substr(msg.rfind(' ') + 1);
  EXPECT_EQ(ReadFile(at), kept);
  EXPECT_THAT(held(localID), ElementsAre("local", "-", "local.txt", at));
  EXPECT_EQ(download(localID, nullptr).status, 400);
}

// Three roads share one start: the log upload, loading and deleting a second core version, and the
// proxy check. The search of the log files for the proxy's password comes last, so that it covers
// what the checks themselves wrote.
TEST_F(Roads, TheLauncherLogReachesTheCloudACoreLoadsAndGoesAndBothLoopbackProxiesPassTheCheck) {
  // Logs go to their files, as for a user.
  ASSERT_NO_FATAL_FAILURE(StartWithCore({.consoleLog = false}));
  if (IsSkipped()) return;

  // The log upload: only for a caller with a token, and then the file
  // lands in the cloud as it was sent. The launcher's lines are in the
  // program's daily log.
  const std::string logs = dir.Join("home/qvx/logs");
  const std::string log = FileIn(logs, [](const std::string& n) { return n.starts_with("desktop_"); });
  ASSERT_FALSE(log.empty()) << ::testing::PrintToString(Names(logs));
  const std::string name = stdfs::path(log).filename().string();
  // "desktop_" is 8 characters long, so the day is the 8 characters that follow it in the file's
  // name. The cloud's row must later show this same text.
  const std::string day = name.substr(8, 8);
  const std::vector<std::string> form = {"-F", "day=" + day, "-F", "launcher=@" + log};
  // Sent before the accepted upload, because the next line expects that the cloud has not been
  // asked for upload addresses at all; after a good upload that record would exist.
  EXPECT_EQ(CurlDo("POST", API("/logs/upload"), "", form).status, 401);
  EXPECT_FALSE(CloudRecordHas("POST /logs/upload/urls"));
  Curl sent = CurlDo("POST", API("/logs/upload"), token, form);
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_THAT(CloudHolds("logs"), ElementsAre(ElementsAre("1", day, "uploaded", name)));
  auto uploaded = HttpDo(kCloudPort, "GET", "/fake-cloud/logs/1");
  ASSERT_TRUE(uploaded) << uploaded.error().Text();
  EXPECT_THAT(uploaded->body, HasSubstr("finding available local cores"));
  // A prefix and not the whole file, as the program may go on writing to its log after the upload.
  // An empty upload would pass as a prefix, but the check for a known line just above rules it
  // out.
  EXPECT_TRUE(ReadFile(log).starts_with(uploaded->body)) << "the cloud holds other bytes than the log's";

  // Cores: the installed one and the cloud's newest per type; another
  // version downloads with its progress pushed, and goes again.
  auto verdin = [&] {
    // Asks again on each call, so the list is the one after the latest load or delete. An empty
    // list gives null, whose "versions" Texts turns into an empty list, and the matcher fails
    // without an exception.
    json list = CurlGet(API("/loaded_browser_cores"), token).Data();
    return list.is_array() && !list.empty() ? list[0] : json();
  };
  json loaded = CurlGet(API("/loaded_browser_cores"), token).Data();
  ASSERT_TRUE(loaded.is_array() && loaded.size() == 2) << loaded.dump();
  // The extra parentheses round the expected value keep the macro from splitting the braces into
  // several arguments at their commas.
  EXPECT_EQ(
      loaded[0],
      (json{{"is_latest", true}, {"latest_version", "134"}, {"type", "verdin"}, {"versions", {"134.0.6998.35"}}}));
  EXPECT_EQ(loaded[1],
            (json{{"is_latest", false}, {"latest_version", "136"}, {"type", "tarsier"}, {"versions", json::array()}}));
  Curl load = CurlGet(API("/load_browser_core?version=133"), token);
  ASSERT_EQ(load.status, 200) << load.body;
  EXPECT_EQ(load.Envelope().value("message", ""), "Download started");
  const std::string key = "verdin_133.0.6943.53";
  // The load request answers when the download starts, so the folder and the list are looked at
  // only after the push that names this very core as finished.
  ASSERT_TRUE(ReadUntil(*ws, [&](const json& v) { return CoreChange(v, key, "download_core_finished"); }));
  const std::string folder = dir.Join("home/qvx/deps/" + key);
  EXPECT_EQ(ReadFile(folder + "/VERSION"), "133.0.6943.53");
  EXPECT_THAT(Texts(verdin()["versions"]), UnorderedElementsAre("134.0.6998.35", "133.0.6943.53"));
  EXPECT_EQ(CloudRecordCount("GET /cores/" + key + ".tar.gz"), 1u);
  Curl deleted = CurlDo("DELETE", API("/delete_browser_core?version=133"), token);
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_FALSE(stdfs::exists(folder));
  EXPECT_THAT(Texts(verdin()["versions"]), ElementsAre("134.0.6998.35"));

  // The proxy check goes through each loopback proxy to the https IP check.
  auto port = [](const std::string& address) { return std::stoi(address.substr(address.find(':') + 1)); };
  struct Case {
    const char* name;
    std::string address, user, password;
    int status;
    std::string want;  // the exit address, or the error code
  };
  const Case cases[] = {
      {"open proxy", facts["proxy"], "", "", 200, "203.0.113.9"},
      {"right credentials", facts["proxy_with_credentials"], facts["proxy_user"], facts["proxy_password"], 200,
       "203.0.113.9"},
      {"wrong password", facts["proxy_with_credentials"], facts["proxy_user"], "not-the-password", 400,
       "CUSTOM_PROXY_CONNECTION_FAILED"},
      {"no credentials", facts["proxy_with_credentials"], "", "", 400, "CUSTOM_PROXY_CONNECTION_FAILED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json body = {{"host", "127.0.0.1"}, {"port", port(c.address)}, {"type", "http"}};
    // Without a user both fields are left out of the request, which is a different case from
    // sending them empty.
    if (!c.user.empty()) body.update({{"username", c.user}, {"password", c.password}});
    Curl checked = CurlPost(API("/proxy/validate"), token, body.dump());
    EXPECT_EQ(checked.status, c.status) << checked.body;
    if (c.status == 200) {
      EXPECT_EQ(checked.Data().value("ip", ""), c.want) << checked.body;
      EXPECT_EQ(checked.Data().value("timezone", ""), "Europe/Amsterdam");
    } else {
      EXPECT_EQ(checked.Envelope().value("error_code", ""), c.want) << checked.body;
    }
  }
  // Of the four cases two carry what their proxy asks for. The other two must be turned down at
  // the proxy, so a count above 2 would mean that a check got through without the right password.
  EXPECT_EQ(CloudRecordCount("GET /ip/proxy/ip"), 2u) << "only the two good checks reached the IP check";
  // All log files are joined into one text, so the search does not depend on which of them a line
  // went to. It can find something because this test sends the logs to files.
  std::string written;
  for (const std::string& n : Names(logs)) written += ReadFile(logs + "/" + n);
  EXPECT_THAT(written, Not(HasSubstr(facts["proxy_password"])));
}

TEST_F(Roads, APhoneRunsItsLauncherUntilShutDownAndALongScriptStopsAsItsOptionsSay) {
  ASSERT_NO_FATAL_FAILURE(StartWithCore());
  if (IsSkipped()) return;

  // The phone: started in the cloud, shown by one phone launcher child
  // with the phone's address and names, both ended by the shutdown.
  const std::string phone = facts["phone"];
  const std::string record = facts["phone_launcher_record"];
  Curl launched = CurlPost(API("/mobile_phone/launch"), token, json{{"ids", {phone}}}.dump());
  ASSERT_EQ(launched.status, 200) << launched.body;
  EXPECT_EQ(launched.Data().value("success_amount", 0), 1);
  int pid = 0;
  ASSERT_TRUE(Eventually(
      [&] {
        std::istringstream in(ReadFile(record + "/started"));
        std::string id;
        // While the file is absent or its line is incomplete, one of the reads fails and the poll
        // tries again. pid is set from inside the poll and used by the checks below.
        return in >> id >> pid && id == phone;
      },
      30s));
  std::vector<std::string> args;
  {
    std::istringstream in(ReadFile(record + "/" + std::to_string(pid) + ".run"));
    // Takes the lines up to "--env--", one argument each; what follows that mark is not an
    // argument and stays unread.
    for (std::string line; std::getline(in, line) && line != "--env--";) args.push_back(line);
  }
  // Ten is "-t" and its token plus the eight values matched below. It is fatal because args[0] and
  // args[1] are read next.
  ASSERT_EQ(args.size(), 10u) << ::testing::PrintToString(args);
  EXPECT_EQ(args[0], "-t");
  EXPECT_NE(args[1], token) << "the phone launcher got the caller's own token";
  EXPECT_THAT(std::vector(args.begin() + 2, args.end()),
              ElementsAre("-u", CloudURL("/fake-phone/" + phone), "-p", phone, "-n", "Pixel Fake", "-s", "FAKE0001"));
  // Signal 0 delivers nothing and only asks whether the process exists, so the launcher is not
  // disturbed.
  EXPECT_EQ(::kill(pid, 0), 0) << "the phone launcher is not running";
  EXPECT_THAT(CloudHolds("phones"), ElementsAre(ElementsAre(phone, "running")));
  Curl shut = CurlPost(API("/mobile_phone/shutdown"), token, json{{"ids", {phone}}}.dump());
  ASSERT_EQ(shut.status, 200) << shut.body;
  EXPECT_EQ(shut.Data().value("success_amount", 0), 1);
  EXPECT_TRUE(WaitForExit(pid, 30s)) << "the phone launcher was left running";
  EXPECT_THAT(CloudHolds("phones"), ElementsAre(ElementsAre(phone, "stopped")));

  // The long script, run on the stopped profile, starts it and takes it
  // down when stopped; run on the running profile, it leaves it running.
  const std::string id = facts["local_profile"];
  Curl scripts = CurlGet(API("/scripts"), token);
  EXPECT_THAT(Texts(scripts.Data()), Contains("scripts/long.js")) << scripts.body;
  const std::string runner = dir.Join("home/qvx/deps/script_runner");
  struct Case {
    const char* name;
    bool startedFirst;
    std::string after;
  };
  // The order matters: the first case must leave the profile stopped, as the second starts it
  // itself. The second expects the browser to stay up and therefore stops the profile at its own
  // end.
  for (const Case& c :
       {Case{"started by the run", false, "stopped"}, Case{"already running", true, "browser_running"}}) {
    SCOPED_TRACE(c.name);
    int port = 0;
    if (c.startedFirst) {
      ASSERT_NE(port = StartProfile(id), 0);
    }
    // A ready file left by the previous round would satisfy the wait below at once and hand over
    // the pid of a script that has already ended.
    const std::string ready = FileIn(runner, [](const std::string& n) { return n.ends_with(".ready"); });
    if (!ready.empty()) stdfs::remove(ready);
    // The braces make profile_ids a list of one object, [{"profile_id": id}]. The stop request
    // further down takes a list of plain ids instead.
    Curl run = CurlPost(API("/run_script"), token,
                        json{{"script_file", "scripts/long.js"}, {"profile_ids", {{{"profile_id", id}}}}}.dump());
    ASSERT_EQ(run.status, 200) << run.body;
    EXPECT_EQ(run.Data()[0].value("status", ""), "success") << run.body;
    int script = 0;
    ASSERT_TRUE(Eventually(
        [&] {
          const std::string f = FileIn(runner, [](const std::string& n) { return n.ends_with(".ready"); });
          // The file holds the script's pid. An empty file makes the extraction fail, so the poll
          // goes on until the number is there.
          return !f.empty() && (std::istringstream(ReadFile(f)) >> script);
        },
        30s));
    const json state = CurlGet(API("/profile/status/p/" + id), token).Data();
    EXPECT_EQ(state.value("status", ""), "browser_running");
    EXPECT_EQ(state["script_data"].value("script_status", ""), "running") << state.dump();

    Curl stopped = CurlPost(API("/profile/stop_script"), token, json{{"profile_ids", {id}}}.dump());
    ASSERT_EQ(stopped.status, 200) << stopped.body;
    EXPECT_EQ(stopped.Data()[0].value("status", ""), "stopped") << stopped.body;
    EXPECT_TRUE(WaitForExit(script, 30s)) << "the script runner was left running";
    EXPECT_TRUE(Eventually([&] { return ProfileState(id) == c.after; }, 30s)) << ProfileState(id);
    if (c.startedFirst) {
      // The state alone would not show that the browser survived, so its DevTools port is asked
      // too. A failed request becomes an empty reply and fails the comparison instead of throwing.
      EXPECT_EQ(HttpDo(static_cast<uint16_t>(port), "GET", "/json/version").value_or(HttpReply{}).status, 200);
      ASSERT_NO_FATAL_FAILURE(StopProfile(id));
    }
  }
}

TEST_F(Roads, AStoppedLocalProfilesLocalDataIsRemovedAndARunningOnesIsKept) {
  ASSERT_NO_FATAL_FAILURE(StartWithCore());
  if (IsSkipped()) return;
  const std::string id = facts["local_profile"];
  ASSERT_NE(StartProfile(id), 0);
  const std::string folder = ProfileFolder(id);
  // Asked first while the profile runs, to see it refused with the folder still in place, then
  // repeated unchanged after the stop. The only difference between the two requests is the
  // profile's state.
  Curl busy = CurlDo("DELETE", API("/profile/p/" + id + "/localdata"), token);
  EXPECT_EQ(StatusOf(busy), "500 INTERNAL_SERVER_ERROR profile is started");
  EXPECT_TRUE(stdfs::exists(folder));
  ASSERT_NO_FATAL_FAILURE(StopProfile(id));
  Curl removed = CurlDo("DELETE", API("/profile/p/" + id + "/localdata"), token);
  EXPECT_EQ(removed.status, 200) << removed.body;
  EXPECT_FALSE(stdfs::exists(folder));
}

TEST_F(Roads, EveryPostRouteAnswersMalformedJsonWithAClientErrorAndTheProgramServesOn) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  if (IsSkipped()) return;
  // Ids in paths that name nothing of the scenario.
  const std::string none = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  // The list is written out by hand, so a new POST route is covered only once its path is added
  // here. The paths carry their version because one quick route exists in four of them.
  const std::string routes[] = {
      "v1/cookie_export",
      "v1/cookie_import",
      "v1/create_extension_from_url",
      "v1/logs/upload",
      "v1/mobile_phone/launch",
      "v1/mobile_phone/shutdown",
      "v1/object_storage/cloud_to_local",
      "v1/object_storage/create_and_upload",
      "v1/object_storage/local_to_cloud",
      "v1/object_storage/upload",
      "v1/p/mobile_phone/shutdown",
      "v1/profile/import",
      "v1/profile/import/upload",
      "v1/profile/quick",
      "v1/profile/quick/save",
      "v1/profile/remove",
      "v1/profile/stop_script",
      "v1/profile/window/mode",
      "v1/profile/" + none + "/bookmarks/copy/" + none,
      "v1/profile/" + none + "/bookmarks/import",
      "v1/profile/" + none + "/convert",
      "v1/profile/" + none + "/export",
      "v1/proxy/validate",
      "v1/run_script",
      "v2/profile/quick",
      "v3/profile/quick",
      "v4/profile/quick",
  };
  for (const std::string& route : routes) {
    // The body breaks off after the colon, so no parser can accept it, whichever fields a route
    // expects. The answer must lie from 400 to 499: a 500 would blame the program for the caller's
    // mistake.
    Curl r = CurlPost("http://127.0.0.1:45000/api/" + route, token, R"({"broken":)");
    EXPECT_GE(r.status, 400) << route << ": " << r.body;
    EXPECT_LT(r.status, 500) << route << ": " << r.body;
    auto v = r.Json();
    // Fatal, because the next line reads into status. The code in the body has to agree with the
    // one on the HTTP line, as callers may read either.
    ASSERT_TRUE(v.is_object() && v.contains("status")) << route << ": " << r.body;
    EXPECT_EQ(v["status"].value("http_code", 0), r.status) << route << ": " << r.body;
  }
  EXPECT_EQ(CurlGet(API("/version")).status, 200);
  EXPECT_EQ(CurlGet(API("/profile/statuses"), token).status, 200);
}

// A phone launcher, writing a line every 100 ms, outlives a quit that
// neither SIGINT nor SIGTERM asked for (SIGHUP closes the window as the
// user's close does) and goes on writing; under a SIGTERM the program ends
// it and stops its phone in the cloud.
TEST_F(Roads, APhoneLauncherOutlivesAQuitAndEndsWithASigterm) {
  const std::string phone = facts["phone"];
  const std::string record = facts["phone_launcher_record"];
  // Written before the first start, so that the launcher finds it. The temporary stream is closed
  // at the end of the statement, which puts the line on the disk before the program runs.
  std::ofstream(facts["phone_launcher_control"], std::ios::app) << "tick_ms=100\n";
  const std::string helper = dir.Join("home/qvx/deps/phone_launcher/phone_launcher_linux_amd64_webkit2_41");
  auto ticks = [&](int pid) {
    const std::string text = ReadFile(record + "/" + std::to_string(pid) + ".ticks");
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  // Starts the program and the phone; the launcher's pid, the run's nth.
  auto launch = [&](size_t nth) {
    StartProgram();
    // The lambda answers a pid, so gtest's fatal macros, which return without a value, cannot be
    // used in it. 0 stands for a failure or a skip, and the caller returns on it.
    if (HasFatalFailure() || IsSkipped()) return 0;
    EXPECT_TRUE(Eventually([&] { return ::access(helper.c_str(), X_OK) == 0; }, 30s)) << "no phone launcher";
    Curl launched = CurlPost(API("/mobile_phone/launch"), token, json{{"ids", {phone}}}.dump());
    EXPECT_EQ(launched.status, 200) << launched.body;
    int pid = 0;
    EXPECT_TRUE(Eventually(
        [&] {
          std::istringstream in(ReadFile(record + "/started"));
          std::string id;
          // Reads up to the nth pair of id and pid. With nth 2 and a single pair in the file the
          // second read fails, the stream turns false and the poll goes on, so the first run's
          // launcher is not taken for the second's.
          for (size_t i = 0; i < nth && in >> id >> pid;) ++i;
          return in && id == phone && pid > 0;
        },
        30s));
    EXPECT_TRUE(Eventually([&] { return ticks(pid) > 0; }, 30s)) << "the launcher writes nothing";
    return pid;
  };

  const int left = launch(1);
  if (IsSkipped() || left == 0) return;
  ASSERT_FALSE(program->Signal(SIGHUP));
  ASSERT_TRUE(program->Wait());
  // Counted after the program has ended, so the three further lines asked for below must have been
  // written without it; at one line every 100 ms that takes about 300 ms.
  const size_t atQuit = ticks(left);
  EXPECT_TRUE(Eventually([&] { return ticks(left) >= atQuit + 3; }, 30s)) << "the phone launcher stopped writing";
  EXPECT_TRUE(MentionsText(left, phone)) << "the phone launcher did not outlive the program";
  EXPECT_THAT(CloudHolds("phones"), ElementsAre(ElementsAre(phone, "running")));
  EXPECT_EQ(CloudRecordCount("POST /mobile_profiles/phone/stop"), 0u);
  (void)::kill(left, SIGKILL);
  // The launcher was meant to outlive the program, so the test has to end it itself, and waits
  // until it is gone before the second launch.
  ASSERT_TRUE(WaitForExit(left, 30s));

  const int ended = launch(2);
  if (IsSkipped() || ended == 0) return;
  ASSERT_FALSE(program->Signal(SIGTERM));
  ASSERT_TRUE(program->Wait());
  EXPECT_TRUE(WaitForExit(ended, 30s)) << "the phone launcher was left running";
  EXPECT_THAT(CloudHolds("phones"), ElementsAre(ElementsAre(phone, "stopped")));
  // The count was 0 after the SIGHUP run, so this one request belongs to the SIGTERM run.
  EXPECT_EQ(CloudRecordCount("POST /mobile_profiles/phone/stop"), 1u);
}

TEST_F(Roads, AStoreExtensionWaitsForItsCoreAndAManualSyncBringsDownAnotherMachinesData) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  if (IsSkipped()) return;
  auto socket = WsClient::Connect(kAPI + 2, "/ws/data", "tessaro://app");
  ASSERT_TRUE(socket) << socket.error().Text();
  ws.emplace(std::move(*socket));

  // Without a Verdin core the store is not asked: the core's download starts.
  Curl ext = CurlPost(API("/create_extension_from_url"), token,
                      R"({"browser_type":"verdin","storage_type":"cloud",)"
                      R"("url":"https://chromewebstore.example/detail/tabs/abcdefghijklmnopabcdefghijklmnop"})");
  // The extension request itself sets off the core's download, which is why this test uses a plain
  // StartProgram: with StartWithCore the core would already be there and this answer would not
  // come.
  EXPECT_EQ(StatusOf(ext), "500 UNMAPPED_CONDITION started downloading core, please try again");
  ASSERT_TRUE(ReadUntil(*ws, [](const json& v) { return CoreChange(v, "", "download_core_finished"); }));
  EXPECT_TRUE(CloudRecordHas("GET /bcs/core/list"));

  // One run of the cloud profile leaves this machine's version in its folder;
  // a sync then finds nothing newer.
  const std::string id = facts["cloud_profile"];
  ASSERT_NE(StartProfile(id), 0);
  ASSERT_NO_FATAL_FAILURE(StopProfile(id));
  ASSERT_TRUE(Eventually([&] { return RunProcesses().empty(); }, 30s)) << "a browser of the run is left";
  // Must fail while both sides hold the same version. Without this step the later success would
  // not show that it was the newer data that made the sync work.
  Curl same = CurlDo("PUT", API("/profile/p/" + id + "/localdata"), token);
  EXPECT_EQ(StatusOf(same), "500 INTERNAL_COMM_ERROR profile failed to sync");

  // Another machine puts up a newer version; the sync brings it down.
  const std::map<std::string, std::string> theirs = {{"Default/Preferences", R"({"from":"another machine"})"},
                                                     {"Default/Bookmarks", "[]"},
                                                     {"Local State", R"({"other":1})"}};
  Curl up =
      CurlDo("POST", CloudURL("/fake-cloud/profiles/" + id + "/data"), "", {"--data-binary", json(theirs).dump()});
  ASSERT_EQ(up.status, 200) << up.body;
  // Takes the text between the first space and the line's end. For "version 7\n" the space is at 7
  // and the line end at 9, so substr(8, 1) gives "7".
  const std::string version = up.body.substr(up.body.find(' ') + 1, up.body.find('\n') - up.body.find(' ') - 1);
  Curl synced = CurlDo("PUT", API("/profile/p/" + id + "/localdata"), token);
  EXPECT_EQ(synced.status, 200) << synced.body;
  const std::string folder = ProfileFolder(id);
  for (const auto& [key, text] : theirs) EXPECT_EQ(ReadFile(folder + "/" + key), text) << key;
  // The folder must now carry the version that was put up, since that is how a later sync would
  // tell that nothing newer exists.
  EXPECT_EQ(ReadFile(folder + "/QCV"), version);
}

// Under LC_ALL=C, the locale of a headless start, a profile whose data
// hold non-ASCII names exports and imports back whole. A fifo named as the
// export's archive is refused at once, and the program still ends at once.
TEST_F(Roads, UnderTheCLocaleNonAsciiNamesImportBackAndAFifoArchiveIsRefused) {
  ASSERT_NO_FATAL_FAILURE(StartProgram({.env = {{"LC_ALL", "C"}}}));
  if (IsSkipped()) return;
  const std::string id = facts["local_profile"];
  // The names are spelled as byte escapes, so they do not depend on how this source is saved. A
  // hex escape runs on over any hex digits after it; each one here is followed by a character that
  // is not one.
  const std::map<std::string, std::string> data = {{"Caf\xc3\xa9.txt", "cr\xc3\xa8me"},
                                                   {"\xe6\x97\xa5\xe6\x9c\xac/\xf0\x9f\x98\x80.txt", "smile"}};
  for (const auto& [name, bytes] : data) {
    const stdfs::path file = ProfileFolder(id) + "/" + name;
    // The files are laid down by hand, so no browser or core is needed. The second name lies in a
    // folder of its own, which WriteFile's target needs to exist first.
    stdfs::create_directories(file.parent_path());
    WriteFile(file.string(), bytes);
  }
  Curl started = CurlPost(API("/profile/" + id + "/export"), token, "");
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string exportID = started.Data().value("export_id", "");
  const std::string archive = started.Data().value("export_path", "");
  const json exported = FinalStatus("/profile/exports/" + exportID + "/status");
  ASSERT_EQ(exported.value("status", ""), "done") << exported.dump();

  Curl sent = CurlPost(API("/profile/import"), token, json{{"import_path", archive}, {"is_local", true}}.dump());
  ASSERT_EQ(sent.status, 200) << sent.body;
  const json done = FinalStatus("/profile/imports/" + sent.Data().value("import_id", "") + "/status");
  EXPECT_EQ(done.value("status", ""), "done") << done.dump();
  const auto files = RegularFiles(done.value("extracted_path", ""), {"QCF", "QCV"});
  EXPECT_TRUE(files == data) << Differences(files, data);

  const std::string fifo = dir.Join("fifo/" + exportID + ".zip");
  stdfs::create_directories(dir.Join("fifo"));
  // Opening a fifo for reading normally blocks until a writer comes. An import that opened the
  // path before looking at its type would hang, and the SIGTERM below shows whether anything still
  // does.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Curl refused = CurlPost(API("/profile/import"), token, json{{"import_path", fifo}, {"is_local", true}}.dump());
  EXPECT_EQ(StatusOf(refused), "400 BAD_REQUEST_BODY import file " + fifo + ": not a regular file");
  ASSERT_FALSE(program->Signal(SIGTERM));
  // Waits on another thread so that this one can measure the time and, if needed, release a
  // blocked open.
  auto ended = std::async(std::launch::async, [&] { return program->Wait(); });
  // Only noted here and checked after the loop. Returning at once on a failure would destroy the
  // future, and the future of std::async blocks in its destructor until the wait is over, so the
  // test itself would hang.
  const bool atOnce = ended.wait_for(30s) == std::future_status::ready;
  // An open of the fifo that blocks returns once a writer comes.
  while (ended.wait_for(100ms) != std::future_status::ready) {
    // With O_NONBLOCK an open for writing fails at once when nobody is reading; without it this
    // thread would block in turn. The loop tries again every 100 ms until the program has ended.
    common::Fd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  }
  EXPECT_TRUE(atOnce) << "the shutdown waited for the fifo";
  auto st = ended.get();
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_TRUE(st->Success()) << st->String();
}

}  // namespace
}  // namespace tessaro::testing

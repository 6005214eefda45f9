#include "launcher/internal/browser/storage/profileimport/service.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <future>

#include "common/fd.h"
#include "launcher/internal/browser/status/registries.h"
#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/browser/storage/profileexport/service.h"
#include "launcher/internal/browser/storage/profileexport/test_support.h"
#include "launcher/internal/browser/storage/profileimport/extract.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/fs/files.h"
#include "launcher/internal/fs/unzip.h"
#include "testing/c_locale.h"
#include "testing/file_tree.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace tessaro::launcher::profileimport {
namespace {

using namespace transfer_testing;
using tessaro::testing::Eventually;
using tessaro::testing::ModeOf;
using tessaro::testing::Names;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::string_view kNewProfile = tessaro::testing::kCreatedProfileId;
constexpr std::string_view kExportID = "9a7b3c1d-2e4f-4a6b-8c0d-1e2f3a4b5c6d";
constexpr std::string_view kPassword = "5d9c1e2a-7b3f-4c8d-9e0a-1b2c3d4e5f60";

class PassLocker final : public profileexport::ProfileDataLocker {
 public:
  Result<void> WithProfileDataLock(const std::string&, const Work& fn) override { return fn(); }
};

class ImportTest : public ::testing::Test {
 public:
  void SetUp() override {
    Logged().Clear();
    std::filesystem::create_directories(tempDir);
    std::filesystem::create_directories(inbox);
    gw->AddCores("verdin", {120, 119});
    MakeService();
  }

  // temp: the temporary folder as TMPDIR names it; tempDir when empty.
  void MakeService(Options options = {}, const std::string& temp = "") {
    if (svc) svc->Stop();
    options.tempDir = temp.empty() ? tempDir : temp;
    svc =
        New({.gateway = gw, .pm = cloud.pm, .importStatus = statuses, .localStorage = storage, .dataState = dataState},
            options);
  }

  // An archive named after kExportID holding the JSON files and items.
  std::string Archive(std::vector<ZipItem> items, std::optional<bool> hasBrowserData = true,
                      const structs::ProfileMetaExport& meta = SampleMeta()) {
    auto all = JsonItems(meta, SampleFingerprint(), hasBrowserData);
    all.insert(all.begin(), items.begin(), items.end());
    const std::string path = inbox + "/" + std::string(kExportID) + ".zip";
    EXPECT_TRUE(WriteEncryptedZip(path, all, std::string(kPassword)));
    cloud.ServeExportRecord(kExportID, kPassword);
    return path;
  }

  Result<Started> StartImport(const std::string& path, bool asLocal = false, bool removeFile = false,
                              const PreStartCheck& check = {}) {
    return svc->Start(Background(), std::string(kUser), std::string(kWorkspace), path, asLocal, removeFile, check);
  }

  // Runs an import to its event, the task's last step.
  gen::launcherapi::ProfileImportStatus RunImport(const std::string& path, bool asLocal = false,
                                                  bool removeFile = false) {
    const size_t before = gw->ImportEvents().size();
    auto started = StartImport(path, asLocal, removeFile);
    EXPECT_TRUE(started) << started.error().Text();
    if (!started) return {};
    EXPECT_TRUE(Eventually([&] { return gw->ImportEvents().size() == before + 1; }, std::chrono::seconds(20)));
    return statuses->GetStatus(started->importID);
  }

  // The body of the one profile creation request.
  std::string CreatedBody() {
    auto sent = cloud.Sent("POST", "/profile/create");
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? "" : sent[0].body;
  }

  // Our own export of a profile folder holding files: its archive, with
  // the export record served.
  std::string ExportProfile(const Files& files) {
    cloud.ServeProfile(SampleMeta(), SampleFingerprint());
    auto exporter = profileexport::New({.gateway = gw,
                                        .pm = cloud.pm,
                                        .exportStatus = status::NewExportProfileStatus(),
                                        .localStorage = storage,
                                        .dataSyncer = nullptr,
                                        .dataLocker = std::make_shared<PassLocker>()},
                                       {.defaultExportDir = tmp.Join("default")});
    auto source = storage->Create(kUser, kWorkspace, kProfile);
    EXPECT_TRUE(source);
    if (!source) return "";
    WriteFiles(source->path, files);
    const size_t events = gw->ExportEvents().size();
    auto exported = exporter->Start(Background(), std::string(kUser), std::string(kWorkspace), std::string(kProfile),
                                    tmp.Join("exports"));
    EXPECT_TRUE(exported) << exported.error().Text();
    if (!exported) return "";
    EXPECT_TRUE(Eventually([&] { return gw->ExportEvents().size() == events + 1; }));
    exporter->Stop();
    EXPECT_FALSE(gw->ExportEvents().back()) << "the export failed";
    auto records = cloud.Sent("POST", "/profile/exports");
    EXPECT_FALSE(records.empty());
    if (records.empty()) return "";
    structs::ExportRecord record;
    EXPECT_FALSE(json::Unmarshal(records.back().body, record));
    cloud.ServeExportRecord(record.ExportId, record.EncryptionKey);
    return exported->archivePath;
  }

  std::string NewFolder() const {
    return tmp.Join("profiles") + "/" + std::string(kUser) + "/" + std::string(kWorkspace) + "/" +
           std::string(kNewProfile);
  }

  tessaro::testing::TempDir tmp;
  const std::string tempDir = tmp.Join("tmp");
  const std::string inbox = tmp.Join("in");
  PMCloud cloud;
  std::shared_ptr<MemoryGateway> gw = std::make_shared<MemoryGateway>();
  std::shared_ptr<status::ImportProfileStatus> statuses = status::NewImportProfileStatus();
  std::shared_ptr<local::ProfileLocalStorage> storage = local::NewProfileLocalStorage(tmp.Join("profiles"));
  std::shared_ptr<local::ProfileDataState> dataState = local::NewProfileDataState(storage, gw);
  std::shared_ptr<Service> svc;
};

TEST_F(ImportTest, ExportedProfileImportsAsCloudOrLocalProfile) {
  for (bool asLocal : {false, true}) {
    SCOPED_TRACE(asLocal ? "as local" : "as cloud profile");
    tessaro::testing::TempDir root;
    storage = local::NewProfileLocalStorage(root.Join("profiles"));
    dataState = local::NewProfileDataState(storage, gw);
    MakeService();
    cloud.cloud.ClearRequests();

    // Export a profile folder holding every marker.
    auto exportStatus = status::NewExportProfileStatus();
    cloud.ServeProfile(SampleMeta(), SampleFingerprint());
    auto exporter = profileexport::New({.gateway = gw,
                                        .pm = cloud.pm,
                                        .exportStatus = exportStatus,
                                        .localStorage = storage,
                                        .dataSyncer = nullptr,
                                        .dataLocker = std::make_shared<PassLocker>()},
                                       {.defaultExportDir = root.Join("default")});
    auto source = storage->Create(kUser, kWorkspace, kProfile);
    ASSERT_TRUE(source);
    WriteFiles(source->path, {{"QCF", std::string(kFolder)},
                              {"QCV", "4"},
                              {"QCD", "gen"},
                              {"QCCD", "verdin,120"},
                              {"QCU/pending.json", "{}"},
                              {"Default/Cookies", std::string(3000, 'k')},
                              {"Default/QCV", "deep marker name"}});
    auto exported = exporter->Start(Background(), std::string(kUser), std::string(kWorkspace), std::string(kProfile),
                                    root.Join("exports"));
    ASSERT_TRUE(exported);
    ASSERT_TRUE(Eventually([&] { return gw->ExportEvents().size() == (asLocal ? 2u : 1u); }));
    auto records = cloud.Sent("POST", "/profile/exports");
    ASSERT_EQ(records.size(), 1u);
    structs::ExportRecord record;
    ASSERT_FALSE(json::Unmarshal(records[0].body, record));
    cloud.ServeExportRecord(record.ExportId, record.EncryptionKey);

    const auto st = RunImport(exported->archivePath, asLocal);
    ASSERT_EQ(st.Status, "done") << st.Message;
    const std::string folder = root.Join("profiles") + "/" + std::string(kUser) + "/" + std::string(kWorkspace) + "/" +
                               std::string(kNewProfile);
    EXPECT_EQ(st.ExtractedPath, std::optional<std::string>(folder));
    EXPECT_EQ(st.NewProfileId, std::optional<std::string>(std::string(kNewProfile)));
    EXPECT_EQ(st.Message, "");
    Files expected{{"QCF", std::string(kWorkspace)},
                   {"Default/Cookies", std::string(3000, 'k')},
                   {"Default/QCV", "deep marker name"}};
    if (!asLocal) expected["QCV"] = "0";
    EXPECT_EQ(ReadFiles(folder), expected);
    EXPECT_EQ(ModeOf(folder + "/Default"), 0700u);
    EXPECT_EQ(ModeOf(folder + "/Default/Cookies"), 0600u);

    const std::string body = CreatedBody();
    EXPECT_THAT(body, HasSubstr(Sprintf(R"("folder_id":%q)", kWorkspace)));
    EXPECT_THAT(body, HasSubstr(Sprintf(R"("storage":{"is_local":%v)", asLocal)));
    const auto imports = cloud.Sent("POST", "/profile/imports");
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_THAT(imports[0].body, HasSubstr(R"("has_error":false)"));
    EXPECT_THAT(gw->ImportEvents().back().isLocal, asLocal);
    EXPECT_FALSE(gw->ImportEvents().back().isError);
    EXPECT_TRUE(Names(tempDir).empty());
    EXPECT_THAT(Logged().Text(), ::testing::Not(HasSubstr(record.EncryptionKey)));
    exporter->Stop();
  }
}

TEST_F(ImportTest, ArchiveOfAnotherZipToolImports) {
  tessaro::testing::TempDir src;
  for (const ZipItem& it : JsonItems(SampleMeta(), SampleFingerprint(), true))
    WriteFiles(src.Path(), {{it.name, it.data}});
  WriteFiles(src.Path(), {{"browser_data/Default/Cookies", "seven"}, {"browser_data/Default/tiny", "x"}});
  const std::string path = inbox + "/" + std::string(kExportID) + ".zip";
  auto r = common::RunProcess(
      Background(), {.path = "7zz",
                     .args = {"a", "-tzip", "-mem=AES256", "-p" + std::string(kPassword), path, "browser_data",
                              "export_info.json", "fingerprint.json", "profile_config.json"},
                     .dir = src.Path()});
  ASSERT_TRUE(r && r->status.Success()) << (r ? r->output : r.error().Text());
  cloud.ServeExportRecord(kExportID, kPassword);
  const auto st = RunImport(path);
  ASSERT_EQ(st.Status, "done") << st.Message;
  EXPECT_EQ(
      ReadFiles(NewFolder()),
      (Files{{"QCF", std::string(kWorkspace)}, {"QCV", "0"}, {"Default/Cookies", "seven"}, {"Default/tiny", "x"}}));
}

// Flips one byte in the middle of the stored data of the entry name.
void FlipByteOf(const std::string& path, std::string_view name) {
  std::string bytes = tessaro::testing::ReadFile(path);
  size_t at = 0;
  for (;;) {
    at = bytes.find("PK\x03\x04", at);
    ASSERT_NE(at, std::string::npos);
    auto u16 = [&](size_t o) { return size_t(uint8_t(bytes[o])) | size_t(uint8_t(bytes[o + 1])) << 8; };
    auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
    const size_t nameLen = u16(at + 26), extraLen = u16(at + 28), size = u32(at + 18);
    if (bytes.compare(at + 30, nameLen, name) == 0) {
      bytes[at + 30 + nameLen + extraLen + size / 2] ^= 0x01;
      std::ofstream(path, std::ios::binary) << bytes;
      return;
    }
    ++at;
  }
}

// Declares size bytes as the uncompressed size of every entry.
void LieAboutSizes(const std::string& path, uint32_t size) {
  std::string bytes = tessaro::testing::ReadFile(path);
  auto put = [&](size_t o) {
    for (int i = 0; i < 4; ++i) bytes[o + i] = char((size >> (8 * i)) & 0xff);
  };
  for (size_t at = 0; (at = bytes.find("PK\x03\x04", at)) != std::string::npos; ++at) put(at + 22);
  for (size_t at = 0; (at = bytes.find("PK\x01\x02", at)) != std::string::npos; ++at) put(at + 24);
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(ImportTest, BadArchivesFailBeforeAnyProfileExists) {
  const std::string big(200 * 1024, 'b');
  struct Case {
    const char* name;
    std::function<std::string(ImportTest&)> archive;
    Options options;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"parent path",
       [](ImportTest& t) {
         return t.Archive({{"../x", "escape"}});
       },
       {},
       "illegal file path"},
      {"absolute path",
       [](ImportTest& t) {
         return t.Archive({{"browser_data/Default/Cookies", "c"}, {"/x", "escape"}});
       },
       {},
       "/x: illegal file path"},
      {"absolute path that climbs out",
       [](ImportTest& t) {
         return t.Archive({{"browser_data/Default/Cookies", "c"}, {"/../x", "escape"}});
       },
       {},
       "/../x: illegal file path"},
      {"wrong password",
       [](ImportTest& t) {
         auto path = t.Archive({{"browser_data/Default/Cookies", "c"}});
         t.cloud.ServeExportRecord(kExportID, "not-the-password");
         return path;
       },
       {},
       "failed to "},
      {"one flipped byte",
       [&](ImportTest& t) {
         auto path = t.Archive({{"browser_data/Default/Cookies", big}});
         FlipByteOf(path, "browser_data/Default/Cookies");
         return path;
       },
       {},
       "failed to copy file contents"},
      {"one entry over the count cap",
       [](ImportTest& t) {
         return t.Archive({{"browser_data/a", "1"}, {"browser_data/b", "2"}});
       },
       {.maxEntries = 4},
       "archive exceeds the extraction limits"},
      {"past the byte cap",
       [&](ImportTest& t) {
         return t.Archive({{"browser_data/Default/Cookies", big}});
       },
       {.maxBytes = 64 * 1024},
       "archive exceeds the extraction limits"},
      {"sizes that lie past the byte cap",
       [&](ImportTest& t) {
         auto path = t.Archive({{"browser_data/Default/Cookies", big}});
         LieAboutSizes(path, 100);
         return path;
       },
       {.maxBytes = 64 * 1024},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeService(c.options);
    const size_t creates = cloud.routes.ProfileCreate.Hits();
    const auto st = RunImport(c.archive(*this));
    EXPECT_EQ(st.Status, "failed");
    EXPECT_THAT(st.Message, HasSubstr(c.message));
    EXPECT_EQ(cloud.routes.ProfileCreate.Hits(), creates);
    EXPECT_TRUE(Names(tempDir).empty());
    EXPECT_FALSE(std::filesystem::exists(tmp.Join("x")));
    EXPECT_FALSE(std::filesystem::exists("/x"));
    EXPECT_FALSE(std::filesystem::exists(NewFolder()));
    EXPECT_TRUE(gw->ImportEvents().back().isError);
  }
}

// Our own export of a folder with non-ASCII names imports under LC_ALL=C,
// the locale of a headless start.
TEST_F(ImportTest, NonAsciiNamesImportInTheCLocale) {
  tessaro::testing::ScopedCLocale c;
  const Files data{{"Caf\xc3\xa9.txt", "cr\xc3\xa8me"},
                   {"\xe6\x97\xa5\xe6\x9c\xac/\xf0\x9f\x98\x80.txt", "smile"},
                   {"Default/Cookies", "c"}};
  const std::string archive = ExportProfile(data);
  ASSERT_FALSE(archive.empty());
  const auto st = RunImport(archive, /*asLocal=*/true);
  ASSERT_EQ(st.Status, "done") << st.Message;
  Files expected = data;
  expected["QCF"] = std::string(kWorkspace);
  EXPECT_EQ(ReadFiles(NewFolder()), expected);
}

// A fifo (or a folder) named as an export's archive is refused before any
// task, clearly; nothing waits on it, so a shutdown ends at once. The
// extraction opens no such file either, should the path change later.
TEST_F(ImportTest, AnArchiveThatIsNoRegularFileIsRefused) {
  const std::string name = std::string(kExportID) + ".zip";
  const std::string fifo = inbox + "/" + name;
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directories(tmp.Join("folder/" + name));
  cloud.ServeExportRecord(kExportID, kPassword);
  // Lets an open of the fifo that blocks return, so a failing run ends.
  auto endsAtOnce = [&](std::function<void()> fn) {
    auto done = std::async(std::launch::async, std::move(fn));
    const bool atOnce = done.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      common::Fd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
    return atOnce;
  };

  for (const std::string& path : {fifo, tmp.Join("folder/" + name)}) {
    SCOPED_TRACE(path);
    const size_t events = gw->ImportEvents().size();
    auto started = StartImport(path, /*asLocal=*/false, /*removeFile=*/true);
    EXPECT_FALSE(started) << "import " << started->importID << " started";
    if (started) continue;
    EXPECT_EQ(started.error().Text(), "import file " + path + ": not a regular file");
    EXPECT_TRUE(Is(started.error(), fs::ErrNotRegularFile));
    EXPECT_TRUE(Is(started.error(), ErrBadRequest)) << "answered as the caller's mistake";
    ASSERT_EQ(gw->ImportEvents().size(), events + 1);
    EXPECT_TRUE(gw->ImportEvents().back().isError);
    EXPECT_TRUE(std::filesystem::exists(path)) << "a refused start removes nothing";
  }
  EXPECT_TRUE(statuses->GetStatuses().empty());
  EXPECT_TRUE(endsAtOnce([&] { svc->Stop(); })) << "the shutdown waited for the fifo";

  Error extracted;
  EXPECT_TRUE(endsAtOnce([&] { extracted = extractZipWithPassword(Background(), fifo, tempDir, "pw"); }));
  EXPECT_EQ(extracted.Text(), "failed to open zip file: " + fifo + ": not a regular file");
  EXPECT_TRUE(Names(tempDir).empty());
}

TEST_F(ImportTest, LinkEntryArrivesAsPlainFile) {
  const auto st =
      RunImport(Archive({{"browser_data/Default/Cookies", "c"},
                         {"browser_data/Default/link", "/etc/passwd", /*symlink=*/true, /*encrypted=*/false}}));
  ASSERT_EQ(st.Status, "done") << st.Message;
  const std::string link = NewFolder() + "/Default/link";
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(link)));
  EXPECT_EQ(tessaro::testing::ReadFile(link), "/etc/passwd");
  EXPECT_EQ(ModeOf(link), 0600u);

  // The reader cannot decrypt a link's target: such an archive is refused whole.
  std::filesystem::remove_all(tmp.Join("profiles"));
  const auto refused = RunImport(Archive({{"browser_data/Default/link", "/etc/passwd", /*symlink=*/true}}));
  EXPECT_EQ(refused.Status, "failed");
  EXPECT_THAT(refused.Message, HasSubstr("browser_data/Default/link"));
  EXPECT_EQ(cloud.routes.ProfileCreate.Hits(), 1u);
  EXPECT_TRUE(Names(tempDir).empty());
}

TEST_F(ImportTest, ArchiveMarkersNeverReachTheProfile) {
  const auto st = RunImport(Archive({{"browser_data/QCF", "other folder"},
                                     {"browser_data/QCV", "99"},
                                     {"browser_data/QCD", "gen"},
                                     {"browser_data/QCCD", "verdin,1"},
                                     {"browser_data/QCU/pending.json", "{}"},
                                     {"browser_data/Default/QCD", "kept"}}),
                            /*asLocal=*/true);
  ASSERT_EQ(st.Status, "done") << st.Message;
  EXPECT_EQ(ReadFiles(NewFolder()), (Files{{"QCF", std::string(kWorkspace)}, {"Default/QCD", "kept"}}));
}

TEST_F(ImportTest, TemporaryFolderSpelledWithSlashesImportsTheSame) {
  for (const std::string suffix : {"/", "//"}) {
    SCOPED_TRACE("TMPDIR ending in " + suffix);
    std::filesystem::remove_all(tmp.Join("profiles"));
    // Marker data are never even extracted: a QCU beyond the cap passes.
    MakeService({.maxBytes = 64 * 1024}, tempDir + suffix);
    const auto st = RunImport(Archive({{"a", "top"},
                                       {"browser_data/QCF", "other folder"},
                                       {"browser_data/QCV", "99"},
                                       {"browser_data/QCU/pending.json", std::string(100 * 1024, 'x')},
                                       {"browser_data/b", "one letter"},
                                       {"browser_data/Default/Cookies", "c"}}),
                              /*asLocal=*/true);
    ASSERT_EQ(st.Status, "done") << st.Message;
    EXPECT_EQ(ReadFiles(NewFolder()),
              (Files{{"QCF", std::string(kWorkspace)}, {"b", "one letter"}, {"Default/Cookies", "c"}}));
    EXPECT_TRUE(Names(tempDir).empty());
  }
}

TEST_F(ImportTest, BrowserDataClaimAndPresence) {
  {
    SCOPED_TRACE("claimed but missing");
    const auto st = RunImport(Archive({}, true));
    EXPECT_EQ(st.Status, "failed");
    EXPECT_EQ(st.Message, ErrImportArchiveIncomplete.Text());
    EXPECT_EQ(cloud.routes.ProfileCreate.Hits(), 0u);
  }
  for (std::optional<bool> claim : {std::optional<bool>(false), std::optional<bool>()}) {
    SCOPED_TRACE(claim ? "not claimed" : "no claim");
    const auto st = RunImport(Archive({}, claim));
    EXPECT_EQ(st.Status, "done");
    EXPECT_EQ(
        st.Message,
        "Profile imported without browser data (cookies, history and passwords were not included in the archive)");
    EXPECT_EQ(st.ExtractedPath.value_or(""), "");
    EXPECT_FALSE(std::filesystem::exists(NewFolder()));
  }
}

TEST_F(ImportTest, StartRefusesBeforeAnyTask) {
  const std::string good = Archive({{"browser_data/Default/Cookies", "c"}});
  WriteFiles(inbox, {{"upper.ZIP", ""},
                     {"not-a-uuid.zip", ""},
                     {"9A7B3C1D-2E4F-4A6B-8C0D-1E2F3A4B5C6D.zip", ""},
                     {std::string(kExportID), ""}});
  struct Case {
    const char* name;
    std::string path;
    std::function<void()> setup;
    Error want;
  };
  const std::vector<Case> cases = {
      {"missing file", inbox + "/" + std::string(kPassword) + ".zip", {}, ErrImportFileNotFound},
      {"upper-case extension", inbox + "/upper.ZIP", {}, ErrExportFileIncorrectFormat},
      {"no extension", inbox + "/" + std::string(kExportID), {}, ErrExportFileIncorrectFormat},
      {"name is no UUID", inbox + "/not-a-uuid.zip", {}, ErrExportFileIncorrectFormat},
      {"upper-case UUID", inbox + "/9A7B3C1D-2E4F-4A6B-8C0D-1E2F3A4B5C6D.zip", {}, ErrExportFileIncorrectFormat},
      {"record refused", good,
       [&] {
         cloud.routes.GetProfileExportData.Reply(
             tessaro::testing::Json(400, tessaro::testing::EnvelopeJson(400, "BAD", "x")));
       },
       ErrExportInfoNotFound},
      {"export failed", good, [&] { cloud.ServeExportRecord(kExportID, kPassword, true); }, ErrExportNotCompleted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setup) c.setup();
    const size_t events = gw->ImportEvents().size();
    auto started = StartImport(c.path, /*asLocal=*/true);
    ASSERT_FALSE(started);
    EXPECT_TRUE(Is(started.error(), c.want)) << started.error().Text();
    ASSERT_EQ(gw->ImportEvents().size(), events + 1);
    EXPECT_TRUE(gw->ImportEvents().back().isError);
    EXPECT_TRUE(gw->ImportEvents().back().isLocal);
  }
  EXPECT_TRUE(statuses->GetStatuses().empty());
}

TEST_F(ImportTest, RefusedPreStartCheckStartsNothing) {
  const std::string path = Archive({{"browser_data/Default/Cookies", "c"}});
  std::string checkedImport, checkedExport;
  auto started =
      StartImport(path, false, /*removeFile=*/true, [&](const std::string& importID, const std::string& exportID) {
        checkedImport = importID;
        checkedExport = exportID;
        return NewError("Import already in progress");
      });
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Text(), "Import already in progress");
  EXPECT_EQ(checkedImport.size(), 36u);
  EXPECT_EQ(checkedExport, kExportID);
  svc->Stop();
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(Names(tempDir).empty());
  EXPECT_TRUE(gw->ImportEvents().empty());
  EXPECT_EQ(cloud.routes.ProfileCreate.Hits(), 0u);
  EXPECT_TRUE(cloud.Sent("POST", "/profile/imports").empty());
}

// An uploaded archive lies in a folder of its own: the task removes both,
// whatever the outcome, and never anything else the folder holds.
TEST_F(ImportTest, UploadedArchiveAndItsFolderAreRemovedWhateverTheOutcome) {
  for (bool good : {true, false}) {
    for (bool alone : {true, false}) {
      SCOPED_TRACE(std::string(good ? "success" : "failure") + (alone ? "" : ", beside another file"));
      const std::string folder = tmp.Join("upload");
      std::filesystem::create_directories(folder);
      if (!alone) tessaro::testing::WriteFile(folder + "/other", "keep");
      const std::string path = folder + "/" + std::string(kExportID) + ".zip";
      std::filesystem::rename(Archive({{good ? "browser_data/Default/Cookies" : "../x", "c"}}), path);
      const auto st = RunImport(path, /*asLocal=*/true, /*removeFile=*/true);
      EXPECT_EQ(st.Status, good ? "done" : "failed");
      // The task removes them after it has sent its event.
      EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(path); }));
      EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(folder) != alone; }));
      if (!alone) {
        EXPECT_EQ(tessaro::testing::ReadFile(folder + "/other"), "keep");
      }
      std::filesystem::remove_all(folder);
      std::filesystem::remove_all(tmp.Join("profiles"));
    }
  }
}

TEST_F(ImportTest, TooOldCoreCreatesNoProfile) {
  gw->AddCores("verdin", {118, 117, 116, 115});
  auto meta = SampleMeta();
  meta.ProfileMetaCore.CoreVersion = 114;
  const auto st = RunImport(Archive({{"browser_data/Default/Cookies", "c"}}, true, meta));
  EXPECT_EQ(st.Status, "failed");
  EXPECT_EQ(st.Message, "profile import failed, browser core versions are not compatible");
  EXPECT_EQ(cloud.routes.ProfileCreate.Hits(), 0u);
}

TEST_F(ImportTest, StopEndsAnImportAndLeavesNothing) {
  std::atomic<bool> checking{false};
  gw->onCores = [&](const Ctx& ctx) {
    checking = true;
    EXPECT_TRUE(Eventually([&] { return ctx.Done(); }));
  };
  auto started = StartImport(Archive({{"browser_data/Default/Cookies", "c"}}));
  ASSERT_TRUE(started);
  ASSERT_TRUE(Eventually([&] { return checking.load(); }));
  EXPECT_FALSE(Names(tempDir).empty());  // extracted, not yet imported
  svc->Stop();
  EXPECT_EQ(statuses->GetStatus(started->importID).Status, "failed");
  EXPECT_TRUE(Names(tempDir).empty());
  EXPECT_EQ(cloud.routes.ProfileCreate.Hits(), 0u);
}

TEST(CoreVersionCheck, OneOfTheSixNewestMajorsOrNewer) {
  struct Case {
    std::vector<std::vector<int64_t>> lists;  // entries of the archive's type
    int64_t version;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{
           {{{120, 119, 118, 117, 116, 115, 114}}, 115, true},
           {{{120, 119, 118, 117, 116, 115, 114}}, 114, false},
           {{{120, 119, 118, 117, 116, 115, 114}}, 121, true},
           {{{120, 119, 118, 117, 116}}, 1, true},
           {{{120, 119, 118}, {117, 116, 115, 114}}, 114, false},  // entries of one type add up
           {{{120, 120, 120, 120, 120, 120}}, 119, false},         // duplicates count
       }) {
    MemoryGateway gw;
    for (const auto& majors : c.lists) gw.AddCores("verdin", majors);
    gw.AddCores("tarsier", {200, 199, 198, 197, 196, 195, 194});
    Error err = validateCoreVersionDiff(gw, Background(), std::string(kWorkspace), "verdin", c.version);
    EXPECT_EQ(!err, c.ok) << c.version << ": " << (err ? err.Text() : "");
  }
}

TEST(TailorProfileParams, MaskedPartsTakeTheArchiveFingerprint) {
  auto meta = SampleMeta();
  auto& flags = meta.ProfileMetaUpdate.Parameters.Flags;
  flags.ScreenMasking = "mask";
  flags.NavigatorMasking = "custom";
  flags.FontsMasking = "mask";
  meta.ProfileMetaUpdate.Parameters.Fingerprint.Fonts = json::List<std::string>{"Old"};
  structs::Navigator old;
  old.HardwareConcurrency = 2;
  meta.ProfileMetaUpdate.Parameters.Fingerprint.Navigator = old;
  auto fp = SampleFingerprint();
  fp.Navigator = structs::Navigator();
  fp.Navigator->HardwareConcurrency = 16;

  const auto out = tailorProfileParams(true, meta, fp);
  const auto& p = out.ProfileMetaUpdate.Parameters;
  EXPECT_TRUE(p.Storage.IsLocal);
  EXPECT_EQ(p.Flags.ScreenMasking, "custom");
  EXPECT_EQ(p.Fingerprint.Screen->Width, 1920);
  EXPECT_EQ(p.Flags.NavigatorMasking, "custom");  // not masked: left alone
  EXPECT_EQ(p.Fingerprint.Navigator->HardwareConcurrency, 2);
  EXPECT_EQ(p.Flags.FontsMasking, "mask");
  EXPECT_THAT(*p.Fingerprint.Fonts, ElementsAre("Arial", "Verdana"));
  EXPECT_EQ(p.Flags.GraphicsMasking, "natural");

  fp.Fonts = json::List<std::string>::Empty();
  EXPECT_THAT(*tailorProfileParams(true, meta, fp).ProfileMetaUpdate.Parameters.Fingerprint.Fonts, ElementsAre("Old"));
}

TEST(TailorProfileParams, MaskedWebrtcAddressComesFromACidrText) {
  struct Case {
    std::optional<std::string> publicIP;  // none: no webrtc record
    const char* want;
  };
  for (const Case& c : std::vector<Case>{{"203.0.113.7/32", "203.0.113.7"},
                                         {"203.0.113.7/24", "203.0.113.7"},
                                         {"203.0.113.7", "0.0.0.0"},
                                         {std::nullopt, "0.0.0.0"},
                                         {"", "0.0.0.0"},
                                         {"203.0.113.7/33", "0.0.0.0"},
                                         {"203.0.113.7/", "0.0.0.0"},
                                         {"2001:DB8:0:0::1/64", "2001:db8::1"},
                                         {"::ffff:203.0.113.7/128", "203.0.113.7"},
                                         {"not an address/8", "0.0.0.0"}}) {
    auto meta = SampleMeta();
    meta.ProfileMetaUpdate.Parameters.Flags.WebrtcMasking = "mask";
    auto fp = SampleFingerprint();
    fp.Webrtc = c.publicIP ? std::optional(structs::Webrtc{.PublicIp = *c.publicIP}) : std::nullopt;
    const auto out = tailorProfileParams(false, meta, fp).ProfileMetaUpdate.Parameters;
    EXPECT_EQ(out.Flags.WebrtcMasking, "custom");
    ASSERT_TRUE(out.Fingerprint.Webrtc);
    EXPECT_EQ(out.Fingerprint.Webrtc->PublicIp, c.want) << c.publicIP.value_or("(none)");
  }
}

}  // namespace
}  // namespace tessaro::launcher::profileimport

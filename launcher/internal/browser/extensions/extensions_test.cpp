/*
 * Checks how extension packages are parsed, unpacked and fetched from a store into the workspace
 * library. The parsing tests run on byte strings and zips built in memory, and the extraction
 * tests share a fixture that provides an archive path and a target folder. The store tests use two
 * fake servers, one in the role of the extension stores and one as the cloud, and follow a package
 * from the store's reply to the upload or the local cache. The last fixture puts a real browser
 * service and core registry in place of the fake one, so a missing core is downloaded before a
 * second request succeeds. Many error texts are compared in full, so rewording an error breaks
 * tests here.
 */
#include "launcher/internal/browser/extensions/extensions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser_adapter_loader/pkg/loader/loader.h"
#include "common/format.h"
#include "launcher/internal/browser/core/browser_core.h"
#include "launcher/internal/browser/core/test_support.h"
#include "launcher/internal/browser/extensions/archive.h"
#include "launcher/internal/browser/extensions/internal.h"
#include "launcher/internal/browser/service/browser_service.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/browser/status/registries.h"
#include "launcher/internal/browser/storage/cloud/object_storage.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/fs/unzip.h"
#include "launcher/internal/gateway/cloud_test_support.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/rest/wsConnection/hub.h"
#include "testing/archives.h"
#include "testing/fake_cloud/browser_core.h"
#include "testing/fake_cloud/ip_lookup.h"
#include "testing/fake_cloud/object_storage.h"
#include "testing/fake_cloud/profile_manager.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace tessaro::launcher::extensions {
namespace {

using tessaro::testing::ArchiveEntry;
using tessaro::testing::MakeZip;
using tessaro::testing::ReadFile;
using tessaro::testing::TempDir;
using tessaro::testing::WriteFile;
using ::testing::HasSubstr;
namespace stdfs = std::filesystem;

// Lowest byte first, as the CRX header stores its numbers: 3 becomes the bytes 03 00 00 00.
std::string Le32(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

// A CRX3 package: magic, version, header length, header bytes, then body.
std::string Crx(uint32_t version, uint32_t headerLen, std::string_view body, std::string_view header = "") {
  // The length field takes headerLen even when header has another size, so a case can announce a
  // length that the bytes do not bear out. Crx(3, 5, body) gives 12 fixed bytes and five filler
  // bytes, so body begins at offset 17.
  std::string out = "Cr24" + Le32(version) + Le32(headerLen);
  out += header.empty() ? std::string(headerLen, 'h') : std::string(header);
  out += body;
  return out;
}

// The signature of a zip's local file header, which convertCRXToZIP demands at the computed start.
// Bodies made from it need not be complete zips, because nothing behind the signature is parsed
// there.
const std::string kZipHead("PK\x03\x04", 4);

// A case with a start must succeed, and one without must fail with exactly the given text. The
// error cases are cut so that one particular check trips: 11 bytes miss the common minimum of 12,
// and the short version 2 package has 14 bytes, enough for that minimum but not for its own 16.
TEST(ConvertCRXToZIP, StripsTheHeaderOrNamesWhatIsWrong) {
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<size_t> start;  // where the archive begins, or the error below
    std::string error;
  };
  // The version 2 start is 16 fixed bytes plus both lengths, 16 + 2 + 3 = 21. For the huge version
  // 3 length, a 32-bit sum 12 + 0xfffffff8 would wrap to 4, a place inside the data, and the
  // failure would become the one about the zip signature.
  const std::vector<Case> cases = {
      {"crx3 without header", Crx(3, 0, kZipHead + "rest"), 12, ""},
      {"crx3 with header", Crx(3, 5, kZipHead + "rest"), 17, ""},
      {"crx2", "Cr24" + Le32(2) + Le32(2) + Le32(3) + "kksss" + kZipHead, 21, ""},
      {"version 4", Crx(4, 0, kZipHead + "rest"), std::nullopt, "unsupported CRX version: 4"},
      {"header ends at the data's end", Crx(3, 4, ""), std::nullopt, "invalid CRX header"},
      {"three bytes left", Crx(3, 4, "PK\x03"), std::nullopt, "invalid ZIP header"},
      {"no zip signature", Crx(3, 0, "PK\x05\x06"), std::nullopt, "invalid ZIP header"},
      {"11 bytes", std::string("Cr24") + Le32(3) + "abc", std::nullopt, "invalid CRX file size: too small"},
      {"bad magic", Crx(3, 0, kZipHead).replace(0, 4, "Cr25"), std::nullopt, "invalid CRX header"},
      {"short crx2", "Cr24" + Le32(2) + Le32(0) + "ab", std::nullopt, "invalid CRX2 file: too small"},
      // The lengths overflow 32 bits; in 64 bits the start lies past the end.
      {"crx2 huge lengths", "Cr24" + Le32(2) + Le32(0xffffffff) + Le32(0x12) + kZipHead, std::nullopt,
       "invalid CRX header"},
      {"crx3 huge length", Crx(3, 0xfffffff8, kZipHead, "x"), std::nullopt, "invalid CRX header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = convertCRXToZIP(c.bytes);
    if (c.start) {
      ASSERT_TRUE(got) << got.error().Text();
      // Comparing addresses proves that the result borrows the input, so a caller must keep the
      // package bytes alive for as long as it uses the archive.
      EXPECT_EQ(got->data(), c.bytes.data() + *c.start);  // a view, no copy
      EXPECT_EQ(got->size(), c.bytes.size() - *c.start);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
}

// The extra text is pasted in unquoted just before the closing brace, so it has to begin with a
// comma. The names go through %q and may hold quotes. The default short name "Tabs" is what the
// fallback cases expect to get back.
std::string ManifestJson(std::string_view name, std::string_view shortName = "Tabs", std::string_view extra = "") {
  return Sprintf(R"({"manifest_version":3,"name":%q,"short_name":%q,"version":"1.2.3"%s})", name, shortName, extra);
}

// Covers the ways a display name is found: taken as it is, looked up in a locale file, or replaced
// by the short name. The manifest counts only at the root of the archive.
TEST(ExtensionInfo, ReadsTheManifestAtTheRootWithTheLocalisedName) {
  struct Case {
    std::string name;
    std::vector<ArchiveEntry> entries;
    std::string wantName;
    std::string error;  // empty: success
  };
  // A name such as __MSG_appName__ is looked up as appName, and the spelling must match: a file
  // that offers only appname yields the short name, without an error. With default_locale "de" the
  // German text wins although an English file is there too; "en" serves when the manifest names no
  // locale.
  const std::vector<Case> cases = {
      {"plain name", {{.name = "manifest.json", .data = ManifestJson("Tab Groups")}}, "Tab Groups", ""},
      {"localised through en",
       {{.name = "manifest.json", .data = ManifestJson("__MSG_appName__")},
        {.name = "_locales/en/messages.json", .data = R"({"appName":{"message":"Tab Groups Pro"}})"}},
       "Tab Groups Pro",
       ""},
      {"key spelled otherwise falls back to the short name",
       {{.name = "manifest.json", .data = ManifestJson("__MSG_appName__")},
        {.name = "_locales/en/messages.json", .data = R"({"appname":{"message":"Wrong"}})"}},
       "Tabs",
       ""},
      {"default locale",
       {{.name = "manifest.json", .data = ManifestJson("__MSG_n__", "Tabs", R"(,"default_locale":"de")")},
        {.name = "_locales/en/messages.json", .data = R"({"n":{"message":"English"}})"},
        {.name = "_locales/de/messages.json", .data = R"({"n":{"message":"Deutsch"}})"}},
       "Deutsch",
       ""},
      {"blank name", {{.name = "manifest.json", .data = ManifestJson("  ")}}, "Tabs", ""},
      {"manifest in a sub-folder",
       {{.name = "tabs/", .dir = true}, {.name = "tabs/manifest.json", .data = ManifestJson("Tabs")}},
       "",
       "manifest.json not found"},
      {"manifest not json", {{.name = "manifest.json", .data = "{"}}, "", "failed to parse manifest.json: "},
  };
  // The cases share one folder and one file name, so each archive takes the place of the one
  // before it and must be written before it is read.
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Join("ext.zip");
    WriteFile(path, MakeZip(c.entries));
    auto got = getVerdinExtensionInfo(path);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->name, c.wantName);
      EXPECT_EQ(got->version, "1.2.3");
    } else {
      ASSERT_FALSE(got);
      // Only the beginning is compared, because the JSON parser's own text follows the prefix.
      EXPECT_THAT(got.error().Text(), ::testing::StartsWith(c.error));
    }
  }

  // Both readers do the same work and differ in their texts, ZIP for one and XPI for the other.
  // The same broken files therefore go through both to pin the wording.
  const std::string sub = dir.Join("sub.zip");
  WriteFile(sub, MakeZip({{.name = "a/manifest.json", .data = ManifestJson("Tabs")}}));
  EXPECT_EQ(getTarsierExtInfo(sub).error().Text(), "manifest.json not found in XPI");
  WriteFile(sub, "not a zip");
  EXPECT_THAT(getVerdinExtensionInfo(sub).error().Text(), ::testing::StartsWith("failed to open ZIP file: "));
  EXPECT_THAT(getTarsierExtInfo(sub).error().Text(), ::testing::StartsWith("failed to open XPI file: "));
}

// The reason, the message and the retry flag must follow from the error code in the cause. Some
// causes are wrapped, which holds the classifier to searching the whole error chain and not just
// its outermost link.
TEST(ClassifySkip, TheCauseGivesReasonMessageAndTransience) {
  struct Case {
    Error cause;
    std::string reason;
    std::string message;  // after the quoted name
    bool transient;
  };
  // These tails start with a space because the quoted extension name is put in front of them when
  // the message is compared.
  const std::string gone = " was not loaded: it no longer exists in this workspace.";
  const std::string retry = " was not loaded: it could not be downloaded right now. Start the profile again to retry.";
  const std::vector<Case> cases = {
      {NewServiceError(404, "OBJECT_NOT_FOUND", "x"), "EXTENSION_UNAVAILABLE", gone, false},
      {Wrap(NewServiceError(410, "OBJECT_IS_DELETED", "x"), "download"), "EXTENSION_UNAVAILABLE", gone, false},
      {NewServiceError(404, "OBJECT_IN_TRASH_BIN", "x"), "EXTENSION_UNAVAILABLE", gone, false},
      {NewServiceError(409, "OBJECT_DOWNLOAD_NOT_AVAILABLE", "x"), "EXTENSION_LOCAL_FILES_MISSING",
       " was not loaded: it is stored locally on another device and its files are not available here. Convert it to "
       "cloud storage there, or add it again on this machine.",
       false},
      {Wrap(ErrRestrictedPermission, "download"), "EXTENSION_RESTRICTED",
       " was not loaded: your plan or role does not allow downloading it.", false},
      {NewError("connection reset"), "EXTENSION_DOWNLOAD_FAILED", retry, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause.Text());
    const SkippedExtension s = newSkip("id-1", "Say \"hi\"", c.cause);
    EXPECT_EQ(s.ID, "id-1");
    EXPECT_EQ(s.Reason, c.reason);
    // The name is inserted with %q, so quotes inside it arrive escaped and cannot be mistaken for
    // the end of the name.
    EXPECT_EQ(s.Message, R"("Say \"hi\"")" + c.message);
    EXPECT_EQ(s.IsTransient, c.transient);
    // The cause must stay reachable through the skip's error, so that later code can still test
    // for it with Is.
    EXPECT_TRUE(Is(s.Err, c.cause));
  }
  // Here the caller supplies the reason and the retry flag itself, and the message must follow
  // from the reason. A damaged package is not marked transient, though its text announces another
  // download at the next start.
  EXPECT_EQ(newSkipWithReason("i", "Tabs", SkipReason::kCorrupted, false, NewError("bad")).Message,
            "\"Tabs\" was not loaded: its package is damaged. It will be downloaded again the next time you start "
            "this profile.");
  // A given kDownloadFailed must read the same as the text newSkip derives from an unclassified
  // error such as a reset connection.
  EXPECT_EQ(newSkipWithReason("i", "Tabs", SkipReason::kDownloadFailed, true, NewError("bad")).Message,
            "\"Tabs\"" + retry);
}

// An Error that converts to false means the id was accepted. The length limit is checked on both
// sides: 128 characters pass and 129 do not.
TEST(ExtensionID, OnlyPlainNamesPass) {
  for (std::string_view ok : {"abcdefghijklmnop", "{tabs-1@example}", "a.b_c", "x"}) {
    EXPECT_FALSE(checkExtensionID(ok)) << ok;
  }
  // The dot names consist of permitted characters and need a rule of their own. "a%2Fb" fails
  // because of the percent sign, so an id that is still encoded is refused as well.
  for (std::string_view bad : {"", ".", "..", "a/b", "a%2Fb", "a b", "a\\b"}) {
    EXPECT_TRUE(Is(checkExtensionID(bad), ErrInvalidExtensionID)) << bad;
  }
  EXPECT_FALSE(checkExtensionID(std::string(128, 'a')));
  EXPECT_TRUE(checkExtensionID(std::string(129, 'a')));
}

// Uses lstat so that a symbolic link reports its own type and not that of its target; the check
// that link entries become plain files depends on this. If the call fails, the test is marked
// failed and the mode is 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

// Sets the file creation mask for one scope and puts the old one back at its end. The mask belongs
// to the whole process, so without the restore later tests would create files under a changed
// mask.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// A zip whose one stored entry holds payload uncompressed, so a test can
// damage its bytes in place.
std::string StoredZip(std::string_view payload) {
  TempDir tmp;
  const std::string path = tmp.Join("s.zip");
  int errorp = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &errorp);
  // libzip reads a buffer source when the archive is closed, not when it is added. The manifest
  // and the payload must therefore outlive zip_close, and the final 0 of zip_source_buffer leaves
  // their memory in the caller's hands.
  const std::string manifest = ManifestJson("Tabs");
  zip_file_add(z, "manifest.json", zip_source_buffer(z, manifest.data(), manifest.size(), 0), 0);
  zip_int64_t i = zip_file_add(z, "data.txt", zip_source_buffer(z, payload.data(), payload.size(), 0), 0);
  // Without this the entry could be deflated, and a search for the payload text in the finished
  // file would find nothing.
  zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
  // The file is written here, so it can be read back only after this call.
  zip_close(z);
  return ReadFile(path);
}

// Gives each test its own folder with the paths of an archive and of the folder it is to be
// unpacked into. Neither exists until a test creates it.
class ArchiveTest : public ::testing::Test {
 protected:
  // Writes to the one fixed archive path, so a second call replaces the first archive.
  std::string Archive(const std::vector<ArchiveEntry>& entries) {
    WriteFile(archive, MakeZip(entries));
    return archive;
  }
  // Has to be declared before the two paths: members are initialised in order of declaration, and
  // both paths are computed with dir.Join.
  TempDir dir;
  const std::string archive = dir.Join("Tabs.zip");
  const std::string folder = dir.Join("Tabs");
};

// Requires owner-only modes on everything checked in the unpacked folder, and turns a link entry
// into a file that holds the link's target as text.
TEST_F(ArchiveTest, ExtractionGivesPrivateModesAndPlainFilesForLinks) {
  // With a mask of 0 the modes seen below are those the code asked for. Under a mask such as 077,
  // even a request for 0777 would look private and the test would prove nothing.
  ScopedUmask open(0);
  // img has no entry of its own, unlike js. Its folder has to be derived from the path of b.png
  // and must still get the private mode.
  Archive({{.name = "manifest.json", .data = "{}"},
           {.name = "js/", .dir = true},
           {.name = "js/a.js", .data = "a"},
           {.name = "img/b.png", .data = "b"},
           {.name = "link", .symlink = "/etc/passwd"}});
  ASSERT_FALSE(extractExtension(archive, folder));
  EXPECT_TRUE(isExtractedExtension(folder));
  EXPECT_EQ(ModeOf(folder) & 07777, 0700u);
  EXPECT_EQ(ModeOf(folder + "/js") & 07777, 0700u);
  EXPECT_EQ(ModeOf(folder + "/img") & 07777, 0700u);
  EXPECT_EQ(ModeOf(folder + "/js/a.js") & 07777, 0600u);
  EXPECT_EQ(ModeOf(folder + "/manifest.json") & 07777, 0600u);
  // A real link would let a later read or write through this name reach a file outside the
  // extension folder.
  EXPECT_TRUE(S_ISREG(ModeOf(folder + "/link")));
  EXPECT_EQ(ReadFile(folder + "/link"), "/etc/passwd");
  EXPECT_FALSE(stdfs::exists(folder + ".partial"));
}

TEST_F(ArchiveTest, ALeftoverPartialFolderIsCleared) {
  // Leaves a partial folder with content that is not in the archive. If extraction filled that
  // folder without emptying it first, old would turn up in the finished extension, which the check
  // on folder/old would show.
  stdfs::create_directories(folder + ".partial/old");
  WriteFile(folder + ".partial/old/junk", "x");
  Archive({{.name = "manifest.json", .data = "{}"}});
  ASSERT_FALSE(extractExtension(archive, folder));
  EXPECT_FALSE(stdfs::exists(folder + ".partial"));
  EXPECT_FALSE(stdfs::exists(folder + "/old"));
  EXPECT_EQ(ReadFile(folder + "/manifest.json"), "{}");
}

// An update that fails must not cost the user the version already unpacked. All the cases run
// against the same existing folder, so each one also relies on the cases before it having left it
// alone.
TEST_F(ArchiveTest, AFailedExtractionLeavesTheOldFolderAsItWas) {
  stdfs::create_directories(folder);
  WriteFile(folder + "/manifest.json", "old");
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
    bool unusable;
  };
  // Flips one bit in the stored payload, turning the fourth letter from C into c. The length and
  // the zip structure stay valid, so only the entry's checksum can reveal the damage.
  const std::string damaged = [] {
    std::string z = StoredZip("CHECKSUM-PAYLOAD-0123456789");
    z[z.find("CHECKSUM-PAYLOAD") + 3] ^= 0x20;
    return z;
  }();
  // An entry path that leaves the folder is reported as an error of its own and does not count as
  // an unusable archive. The other three cases must carry ErrExtensionArchiveUnusable.
  const std::vector<Case> cases = {
      {"entry leaving the folder", MakeZip({{.name = "manifest.json", .data = "{}"}, {.name = "../evil", .data = "x"}}),
       "../evil: illegal file path", false},
      {"manifest in a sub-folder", MakeZip({{.name = "tabs/manifest.json", .data = "{}"}}),
       Sprintf("extension archive is unusable: archive %s has no manifest.json", archive), true},
      {"checksum failure", damaged, "extension archive is unusable: failed to read zip file entry: ", true},
      {"not a zip", "garbage", "extension archive is unusable: failed to open zip file: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(archive, c.bytes);
    Error err = extractExtension(archive, folder);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Text(), ::testing::StartsWith(c.error));
    EXPECT_EQ(Is(err, ErrExtensionArchiveUnusable), c.unusable);
    EXPECT_EQ(ReadFile(folder + "/manifest.json"), "old");
    EXPECT_FALSE(stdfs::exists(folder + ".partial"));
    // This is where "../evil" would land if it were joined to the target folder unchecked, one
    // level up.
    EXPECT_FALSE(stdfs::exists(dir.Join("evil")));
  }
}

// The archive has two entries and a little over 4096 bytes, so a cap of one entry and a cap of
// 1000 bytes each trip on their own.
TEST_F(ArchiveTest, AnArchiveBeyondTheCapsIsUnusable) {
  Archive({{.name = "manifest.json", .data = "{}"}, {.name = "big", .data = std::string(4096, 'x')}});
  Error many = extractExtension(archive, folder, {.maxEntries = 1});
  // Both errors must be found in the chain: the general one that marks the archive as unusable and
  // the one that names the size as the cause.
  EXPECT_TRUE(Is(many, ErrExtensionArchiveUnusable) && Is(many, fs::ErrArchiveTooLarge)) << many.Text();
  Error big = extractExtension(archive, folder, {.maxBytes = 1000});
  EXPECT_TRUE(Is(big, ErrExtensionArchiveUnusable) && Is(big, fs::ErrArchiveTooLarge)) << big.Text();
  EXPECT_FALSE(stdfs::exists(folder));
  EXPECT_FALSE(stdfs::exists(folder + ".partial"));
}

// The damaged archive moves aside under the suffix .corrupt and replaces a copy quarantined
// earlier. The archive's own path is then free for a new download.
TEST_F(ArchiveTest, QuarantineReplacesAnOlderCorruptCopy) {
  WriteFile(archive, "new damage");
  WriteFile(archive + ".corrupt", "old damage");
  quarantineArchive(archive);
  EXPECT_FALSE(stdfs::exists(archive));
  EXPECT_EQ(ReadFile(archive + ".corrupt"), "new damage");
  EXPECT_TRUE(Is(verifyArchive(archive + ".corrupt"), ErrExtensionArchiveUnusable));
}

// A folder counts as extracted once it holds a manifest. A missing folder, an empty one and a path
// that is itself a file all count as not extracted.
TEST_F(ArchiveTest, AFolderWithoutManifestIsNotExtracted) {
  // Emptied first, so that the message looked for below cannot come from an earlier test.
  gateway::testing::Logged().Clear();
  EXPECT_FALSE(isExtractedExtension(folder));
  stdfs::create_directories(folder);
  EXPECT_FALSE(isExtractedExtension(folder));
  EXPECT_THAT(gateway::testing::Logged().Text(), HasSubstr("has no manifest.json, re-extracting"));
  WriteFile(folder + "/manifest.json", "{}");
  EXPECT_TRUE(isExtractedExtension(folder));
  EXPECT_FALSE(isExtractedExtension(folder + "/manifest.json"));
}

// The browser service as the store download sees it. A started download
// is answered as the core registry answers it.
class FakeCores final : public service::ExtensionBrowserService {
 public:
  // Returned for whatever browser type is asked about, so a test that sets it does so for all
  // types.
  std::vector<std::string> loaded;
  std::vector<std::pair<std::string, std::string>> started;  // workspace, browser type
  Result<void> DownloadLatestCore(const Ctx&, const std::string& workspaceID, const std::string& type) override {
    started.emplace_back(workspaceID, type);
    // Starting a download is answered with an error too, and DownloadExtension has to tell this
    // one apart from a real failure.
    return Fail(ErrCoreDownloadingStarted);
  }
  std::vector<std::string> LoadedCores(const std::string&) override { return loaded; }
};

constexpr std::string_view kVerdinID = "abcdefghijklmnopabcdefghijklmnop";

// Joins the fake store and the fake cloud to one DownloadExtension call. A test sets the store's
// routes, calls Download, and then looks at what reached the store, the cloud and the two
// temporary folders.
class StoreTest : public gateway::testing::CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function, so the failure is tested here
    // before the cloud is used.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(store.Start());
    routes.emplace(tessaro::testing::InstallObjectStorageRoutes(cloud, "/gw/api/v1"));
    // Kept so that tests can count the uploads of archive bytes: one for a cloud object, none for
    // a local one.
    put = &cloud.On("PUT", tessaro::testing::kObjectUploadPath).Reply(tessaro::testing::Status(200));
    objects = cloud::NewObjectStorage(gateway::NewGateway(Base(), "", jwt), data.Path());
    // Both store addresses lead to the same fake server; the request paths tell the two stores
    // apart.
    options.verdinStoreURL = store.HttpsURL();
    options.tarsierStoreURL = store.HttpsURL();
    // The fake store serves HTTPS with its own certificate, which the HTTP client has to be told
    // to accept.
    options.extraCaPem = store.CertificatePEM();
    // A folder of its own lets the tests prove, by finding it empty, that no temporary package was
    // left behind.
    options.tempDir = tmp.Path();
    cores.loaded = {"132", "99"};
  }

  Error Download(std::string_view address, std::string_view type, std::string_view storage = "cloud") {
    return DownloadExtension(Background(), cores, *objects, data.Path(), address, gateway::testing::kWorkspace,
                             std::string(storage), std::string(type), options);
  }
  // The body of the latest request for an upload address, or an empty string when there was none.
  // Comparing it with "" therefore shows that a failed download created no object.
  std::string Uploaded() const {
    auto sent = cloud.Requests("POST", "/gw/api/v1/resources/upload");
    return sent.empty() ? "" : sent.back().body;
  }

  tessaro::testing::FakeCloud store;
  std::optional<tessaro::testing::ObjectStorageRoutes> routes;
  tessaro::testing::Route* put = nullptr;
  TempDir data, tmp;
  std::shared_ptr<cloud::ObjectStorage> objects;
  FakeCores cores;
  StoreOptions options;
  // Its manifest says "Tab Groups" and 1.2.3, from which the object name "Tab Groups 1.2.3.zip" is
  // built.
  const std::string zip = MakeZip({{.name = "manifest.json", .data = ManifestJson("Tab Groups")}});
};

TEST_F(StoreTest, AVerdinStoreAddressBecomesAWorkspaceObject) {
  // The first reply sends the client on to another path, so the package arrives only if redirects
  // are followed.
  store.On("GET", "/service/update2/crx").Reply(tessaro::testing::Redirect(302, store.HttpsURL() + "/dl/tabs.crx"));
  // The seven header bytes must be gone after the upload: the stored body is compared with zip,
  // not with the CRX package.
  store.On("GET", "/dl/tabs.crx").Reply(tessaro::testing::Text(200, Crx(3, 7, zip)));
  // The address ends in a slash, so its last path element is empty and the id is the one before
  // it.
  ASSERT_FALSE(Download("https://chromewebstore.example/detail/tab-groups/" + std::string(kVerdinID) + "/", "verdin"));

  auto asked = store.Requests("GET", "/service/update2/crx");
  ASSERT_EQ(asked.size(), 1u);
  // The doubled percent signs come out as single ones, so x holds id%3D followed by the id and
  // %26uc, which the store receives as one encoded parameter.
  EXPECT_EQ(asked[0].Query(),
            Sprintf("response=redirect&prodversion=99&acceptformat=crx2,crx3&x=id%%3D%s%%26uc", kVerdinID));
  EXPECT_THAT(Uploaded(), HasSubstr(R"("Tab Groups 1.2.3.zip")"));
  ASSERT_EQ(put->Hits(), 1u);
  EXPECT_EQ(cloud.Requests("PUT", tessaro::testing::kObjectUploadPath)[0].body, zip);
  EXPECT_TRUE(stdfs::is_empty(tmp.Path()));  // the temporary file is gone
}

// For local storage the object is still registered in the cloud, but its bytes go to the object
// cache on this machine and are not uploaded.
TEST_F(StoreTest, ALocalTarsierObjectAlsoLandsInTheCache) {
  ScopedUmask open(0);
  store.On("GET", "/firefox/downloads/latest/{id}/addon-latest.xpi").Reply(tessaro::testing::Text(200, zip));
  // The path element decodes to {tabs-1@example}, passes the id check and is encoded again for the
  // store request, which the next query expects in that form.
  Error err = Download("https://addons.example/en-US/firefox/addon/%7Btabs-1%40example%7D", "tarsier", "local");
  ASSERT_FALSE(err) << err.Text();
  auto asked = store.Requests("GET", "/firefox/downloads/latest/%7Btabs-1%40example%7D/addon-latest.xpi");
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(put->Hits(), 0u);
  // The folder is named after the object id that the cloud returned, and the file after the
  // extension's name and version.
  const std::string copy = data.Join("ObjectStorage/Extensions/" + std::string(tessaro::testing::kUploadedObjectId) +
                                     "/Tab Groups 1.2.3.zip");
  EXPECT_EQ(ReadFile(copy), zip);
  EXPECT_EQ(ModeOf(copy) & 07777, 0600u);
  EXPECT_EQ(ModeOf(stdfs::path(copy).parent_path().string()) & 07777, 0700u);
  EXPECT_TRUE(stdfs::is_empty(tmp.Path()));
}

// The object id in the cloud's reply becomes part of a local path. Neither an id that leads out of
// the cache nor a reply without data may create anything on disk.
TEST_F(StoreTest, ALocalCopyNeedsAnObjectIdInsideTheCache) {
  struct Case {
    std::string name;
    std::string data;  // of the write reply; empty: none
    std::string want;
  } cases[] = {
      {"an id that climbs out", R"({"key":"../../../escape","url":"x"})", "lies outside the object cache"},
      {"a reply without data", "", "empty write url response"},
  };
  store.On("GET", "/firefox/downloads/latest/{id}/addon-latest.xpi").Reply(tessaro::testing::Text(200, zip));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    routes->UploadObject.Reply(tessaro::testing::Json(200, c.data.empty()
                                                               ? tessaro::testing::EnvelopeJson(200)
                                                               : tessaro::testing::EnvelopeJson(200, "", "", c.data)));
    Error err = Download("https://addons.example/addon/tabs", "tarsier", "local");
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Text(), HasSubstr(c.want));
    EXPECT_FALSE(stdfs::exists(data.Join("escape")));
    // Three steps up from ObjectStorage/Extensions lead past the data folder to its parent, so
    // this is where the id would really land. The check above covers an escape that stops one
    // level earlier.
    EXPECT_FALSE(stdfs::exists(stdfs::path(data.Path()).parent_path() / "escape"));
    EXPECT_FALSE(stdfs::exists(data.Join("ObjectStorage/Extensions")));
  }
}

// Goes through the failures in the order in which a download can meet them, and ends by proving
// that none of them uploaded anything or left a temporary file.
TEST_F(StoreTest, StoreFailuresAreNamed) {
  store.On("GET", "/firefox/downloads/latest/{id}/addon-latest.xpi").Reply(tessaro::testing::Status(404));
  EXPECT_EQ(Download("https://addons.example/addon/tabs", "tarsier").Text(),
            "error on downloading extension: failed to fetch extension, status: 404");

  // A redirect to plain http on another host is refused before it is followed.
  store.On("GET", "/service/update2/crx").Reply(tessaro::testing::Redirect(302, "http://store.example/tabs.crx"));
  Error plain = Download("https://chromewebstore.example/detail/" + std::string(kVerdinID), "verdin");
  ASSERT_TRUE(plain);
  // The prefix appears twice because the fetch step and DownloadExtension both add it.
  EXPECT_THAT(plain.Text(), HasSubstr("error on downloading extension: error on downloading extension: "));
  EXPECT_THAT(plain.Text(), HasSubstr("store.example"));

  // So is a store that keeps redirecting.
  store.On("GET", "/service/update2/crx").Reply(tessaro::testing::Redirect(302, "/service/update2/crx?again"));
  EXPECT_THAT(Download("https://chromewebstore.example/detail/" + std::string(kVerdinID), "verdin").Text(),
              HasSubstr("stopped after 5 redirects"));
  // The 1 is the request of the plain http case above. The 6 are the first request and the five
  // redirects followed before the next one is refused.
  EXPECT_EQ(store.Requests("GET", "/service/update2/crx").size(), 1u + 6u);

  // A package without a manifest fails after its temporary file was made.
  store.On("GET", "/firefox/downloads/latest/{id}/addon-latest.xpi")
      .Reply(tessaro::testing::Text(200, MakeZip({{.name = "a/manifest.json", .data = "{}"}})));
  EXPECT_EQ(Download("https://addons.example/addon/tabs", "tarsier").Text(),
            "error on downloading extension: error on getting extension info: manifest.json not found in XPI");

  // A body that breaks off, or outgrows the cap, fails as a read.
  tessaro::testing::Answer cut;
  // Announces 4096 bytes but sends four and closes, so the head is complete while the body is not.
  cut.raw = "HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\nPK\x03\x04";
  store.On("GET", "/firefox/downloads/latest/{id}/addon-latest.xpi").Reply(cut);
  EXPECT_THAT(Download("https://addons.example/addon/tabs", "tarsier").Text(),
              ::testing::StartsWith("error on downloading extension: error on reading extension: "));
  store.On("GET", "/firefox/downloads/latest/{id}/addon-latest.xpi").Reply(tessaro::testing::Text(200, zip));
  // One byte less than the package, the largest cap that must still refuse it.
  options.maxBytes = zip.size() - 1;
  Error large = Download("https://addons.example/addon/tabs", "tarsier");
  EXPECT_THAT(large.Text(), ::testing::StartsWith("error on downloading extension: error on reading extension: "));
  EXPECT_THAT(large.Text(), HasSubstr("exceeds"));
  options.maxBytes = StoreOptions{}.maxBytes;

  // An unknown browser type is refused before the store is asked, and its text carries no download
  // prefix.
  EXPECT_EQ(Download("https://x.example/detail/tabs", "lynx").Text(), "browser type lynx is not supported");
  EXPECT_EQ(Uploaded(), "");
  EXPECT_TRUE(stdfs::is_empty(tmp.Path()));
}

// The status of a reply counts as soon as its head is in, whatever becomes
// of its body: one announced beyond the cap, or one that never starts.
TEST_F(StoreTest, ANotFoundHeadIsNamedWhateverItsBodyDoes) {
  tessaro::testing::Answer huge{.raw = "HTTP/1.1 404 Not Found\r\nContent-Length: 5000000000\r\n\r\n"};
  tessaro::testing::Answer silent = tessaro::testing::Text(404, "never sent");
  // The head goes out and then nothing, so the read can end only through the timeout set below.
  silent.stallAfter = 0;
  // Short, because the silent reply uses up the whole of it.
  options.timeout = std::chrono::milliseconds(300);
  for (const auto& answer : {huge, silent}) {
    store.On("GET", "/firefox/downloads/latest/{id}/addon-latest.xpi").Reply(answer);
    EXPECT_EQ(Download("https://addons.example/addon/tabs", "tarsier").Text(),
              "error on downloading extension: failed to fetch extension, status: 404");
  }
  EXPECT_EQ(Uploaded(), "");
  EXPECT_TRUE(stdfs::is_empty(tmp.Path()));
}

// An address path is decoded once: a%2Fb becomes a/b and fails on the slash, a%252Fb becomes a%2Fb
// and fails on the percent sign. An address without a path element gives an empty id, which is
// refused too.
TEST_F(StoreTest, BadIdsAreRefusedWithoutARequest) {
  for (std::string_view address :
       {"https://s.example/detail/a%2Fb", "https://s.example/detail/a%252Fb", "https://s.example/detail/..",
        "https://s.example/detail/../", "https://s.example/", "https://s.example/detail/a%20b"}) {
    SCOPED_TRACE(address);
    Error err = Download(address, "tarsier");
    EXPECT_TRUE(Is(err, ErrInvalidExtensionID)) << err.Text();
  }
  EXPECT_EQ(store.RequestCount(), 0u);
}

// The request to the store needs the version of an installed core, so without one the call asks
// for a core download and tells the user to try again.
TEST_F(StoreTest, VerdinWithoutACoreStartsItsDownload) {
  cores.loaded.clear();
  EXPECT_EQ(Download("https://chromewebstore.example/detail/" + std::string(kVerdinID), "verdin").Text(),
            "started downloading core, please try again");
  ASSERT_EQ(cores.started.size(), 1u);
  EXPECT_EQ(cores.started[0], std::make_pair(std::string(gateway::testing::kWorkspace), std::string("verdin")));
  EXPECT_EQ(store.RequestCount(), 0u);
}

// The store download over the real browser service and core registry,
// which take the latest Verdin core from the fake cloud.
class StoreCoreTest : public StoreTest {
 protected:
  // Runs after the StoreTest setup and reuses its cloud, token, store and options. Only the
  // browser service is new, which is why cores goes unused here.
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    bcs.emplace(tessaro::testing::InstallBrowserCoreRoutes(cloud, "/gw"));
    // The only version on offer is 134.0.1, which the store request must carry once that core is
    // installed.
    bcs->GetAvailableCores.Reply(tessaro::testing::Json(
        200, tessaro::testing::EnvelopeJson(200, "", "",
                                            R"({"core_versions":[{"browser_type":"verdin","versions":[)"
                                            R"({"full_versions":["134.0.1"],"major_version":134}]}]})")));
    // The link leads back to the fake cloud, where the archive route counts the downloads.
    bcs->GetCoreDownloadLink.Reply(tessaro::testing::Json(
        200, tessaro::testing::EnvelopeJson(
                 200, "", "", core::testing::LinksJson("134.0.1", cloud.HttpsURL() + "/cores/verdin_134.tar.gz"))));
    archive = &cloud.On("GET", "/cores/verdin_134.tar.gz").Reply([] {
      tessaro::testing::Answer a = tessaro::testing::Status(200);
      a.Header("Content-Type", "application/gzip");
      a.body = core::testing::CoreArchive();
      return a;
    }());
    tessaro::testing::InstallIpLookupRoutes(cloud, "/gw");
    cloud.On("POST", "/speed").Reply(tessaro::testing::Status(201));

    core::DownloaderOptions d;
    d.countryServiceURL = "";
    d.tempDir = coreTmp.Path();
    d.extraCaPem = cloud.CertificatePEM();
    auto gw = gateway::NewGateway(Base(), "", jwt);
    registry = core::newImpl(deps.Path(), cloud.URL() + "/speed", loader,
                             core::newDownloaderImpl(false, core::NewIoUtils(), d), gw, status,
                             status::NewExportProfileStatus(), status::NewImportProfileStatus(), hub);
    // Called before the service is built over the registry and before a test can ask for cores.
    registry->Init();
    browser = service::New(nullptr, registry, nullptr, nullptr, nullptr, nullptr, nullptr, gw, nullptr, status, nullptr,
                           nullptr, "", "", {}, {}, hub);
  }
  void TearDown() override {
    // Taken down in reverse: the service first, as it was built over the registry, then the
    // registry, then the loader it was given, and the base fixture with the fake servers last.
    browser.reset();
    registry.reset();
    (void)loader->StopAll();
    StoreTest::TearDown();
  }

  // The same call as Download with the real service in place of the fake one; the id, workspace
  // and cloud storage are fixed.
  Error DownloadVerdin() {
    return DownloadExtension(Background(), *browser, *objects, data.Path(),
                             "https://chromewebstore.example/detail/" + std::string(kVerdinID),
                             gateway::testing::kWorkspace, "cloud", "verdin", options);
  }

  std::optional<tessaro::testing::BrowserCoreRoutes> bcs;
  tessaro::testing::Route* archive = nullptr;
  TempDir deps, coreTmp;
  std::shared_ptr<status::ProfileStatus> status = status::NewProfileStatus(nullptr);
  std::shared_ptr<loader::AdapterLoader> loader = loader::NewLoader();
  std::shared_ptr<wsConnection::Hub> hub = wsConnection::NewHub();
  std::shared_ptr<core::BrowserCore> registry;
  std::shared_ptr<service::BrowserService> browser;
};

TEST_F(StoreCoreTest, AVerdinRequestWithoutACoreStartsItsDownloadAndTheNextOneIsServed) {
  store.On("GET", "/service/update2/crx").Reply(tessaro::testing::Text(200, Crx(3, 0, zip)));

  EXPECT_EQ(DownloadVerdin().Text(), "started downloading core, please try again");
  EXPECT_EQ(store.RequestCount(), 0u);
  // The first call returns while the core is still being downloaded and installed in the
  // background, so the test polls until the service reports it as loaded.
  ASSERT_TRUE(
      tessaro::testing::Eventually([&] { return !browser->LoadedCores("verdin").empty(); }, std::chrono::seconds(30)))
      << "the core was not installed";
  EXPECT_EQ(archive->Hits(), 1u);

  Error served = DownloadVerdin();
  ASSERT_FALSE(served) << served.Text();
  auto asked = store.Requests("GET", "/service/update2/crx");
  ASSERT_EQ(asked.size(), 1u);
  // The version now comes from the installed core and not from a value set by the test.
  EXPECT_THAT(asked[0].Query(), HasSubstr("prodversion=134.0.1&"));
  EXPECT_THAT(Uploaded(), HasSubstr(R"("Tab Groups 1.2.3.zip")"));
}

TEST_F(StoreCoreTest, ACoreDownloadThatCannotStartIsNamed) {
  // Replaces the reply from SetUp with an empty list. The registry then fails with something other
  // than the started signal, and that error must reach the caller with its text.
  bcs->GetAvailableCores.Reply(
      tessaro::testing::Json(200, tessaro::testing::EnvelopeJson(200, "", "", R"({"core_versions":[]})")));
  EXPECT_EQ(DownloadVerdin().Text(),
            "error on downloading latest core: no verdin core version is available to download");
  // The archive was not requested and, below, neither was the store: without a core version there
  // is nothing to ask it for.
  EXPECT_EQ(archive->Hits(), 0u);
  EXPECT_EQ(store.RequestCount(), 0u);
}

}  // namespace
}  // namespace tessaro::launcher::extensions

// Bookmark export, import and copy of stopped profiles against the fake
// cloud and the fake adapter, which keeps imported bookmarks in a file of
// the profile folder and exports them from there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/format.h"
#include "launcher/internal/browser/service/data_ops_test_support.h"
#include "launcher/internal/errors.h"
#include "utils/path.h"

namespace tessaro::launcher::service {
namespace {

using tessaro::testing::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::JsonValue;
using testing::kProfile;
using testing::kUser;
using testing::kWorkspace;
using testing::Logged;
using testing::Metadata;
using testing::ReadAll;
using ::testing::StartsWith;
using utils::JoinPath;

const std::string kID(kProfile);
// The profile that copies read from; it differs from kProfile so that the two local folders stay
// apart.
const std::string kSource = "5b1f0f7e-2c5d-4c1a-9e0b-6f2d8a3b4c5d";
// Written with no spaces and in the member order name, url, path, exactly as an export writes it,
// so tests can compare files with it byte for byte.
constexpr std::string_view kDocs = R"([{"name":"Docs","url":"https://example.test/","path":"Bar"}])";

void WriteText(const std::string &path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The mask drops the file type bits, so the result compares directly with values such as 0700. A
// failed stat marks the test as failed and gives 0, since the struct starts zeroed.
mode_t ModeOf(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Runs the service on a hand-driven clock and a fixed zone, so export file names are known in
// advance. The helpers put files into the bookmarks folder, set and read what the fake adapter
// holds, and look at the recorded adapter calls and cloud requests.
class BookmarksTest : public testing::DataOpsTest {
 protected:
  void SetUp() override {
    testing::DataOpsTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be looked
    // for here before the half-built fixture is used.
    if (HasFatalFailure()) return;
    // 09:05:01 on 7 March 2026 in a zone one hour east of UTC.
    auto at = ParseRFC3339("2026-03-07T08:05:01.250Z");
    ASSERT_TRUE(at) << at.error().Text();
    clock = std::make_shared<ManualClock>(*at);
    // The service and the fixture hold the same clock object, so a test that advances it moves the
    // service's time too.
    Impl().clock = clock;
    // 3600 seconds east of UTC, whatever zone the test machine is in.
    Impl().inLocalZone = [](const Time &t) { return t.In(3600); };
  }

  // Spelled out instead of asked of the service, so a folder that moves makes the tests fail.
  std::string BookmarksDir() { return JoinPath(home.Path(), "qvx/bookmarks"); }
  // A file of the bookmarks folder, which is made when missing.
  std::string InFolder(std::string_view name, std::string_view text) {
    std::filesystem::create_directories(BookmarksDir());
    std::string path = JoinPath(BookmarksDir(), name);
    WriteText(path, text);
    return path;
  }
  // The bookmarks the fake adapter keeps for the profile.
  std::string Kept(std::string_view id = kProfile) {
    // The raw text, not parsed; tests parse it where spacing and member order should not count.
    return ReadAll(JoinPath(ProfileFolder(id), tessaro::testing::kFakeBookmarksFile));
  }
  // Creates the profile folder through the storage, so it works before the profile was ever used.
  // A failed assertion here returns from this helper alone, not from the calling test.
  void Keep(std::string_view text, std::string_view id = kProfile) {
    auto folder = storage->Create(kUser, kWorkspace, id);
    ASSERT_TRUE(folder) << folder.error().Text();
    WriteText(JoinPath(folder->path, tessaro::testing::kFakeBookmarksFile), text);
  }
  // What the last import handed the adapter.
  JsonValue LastImport() {
    JsonValue last;
    // Later calls overwrite earlier ones; with no import recorded, the result stays a default
    // value.
    for (const auto &c : tessaro::testing::ReadFakeAdapterCalls(fakeCore)) {
      if (c.method == "Plugin.ImportBookmarks") last = JsonValue::parse(c.arg);
    }
    return last;
  }
  // The one usage event of the route, as its JSON body.
  JsonValue Event(std::string_view path) {
    const auto events = cloud.Requests("POST", std::string(path));
    // ASSERT cannot be used in a function that returns a value, so the count is an EXPECT and the
    // empty case is handled by hand below. Two events for one route fail as well, which catches
    // double reporting.
    EXPECT_EQ(events.size(), 1u) << path;
    return events.empty() ? JsonValue() : JsonValue::parse(events.back().body);
  }

  Result<std::string> Export(const std::string &id = kID) {
    return svc->ExportBookmarks(Background(), id, std::string(kUser), std::string(kWorkspace));
  }
  // Imports go to kID, the profile whose status and kept bookmarks the tests look at.
  Result<void> Import(const std::vector<std::string> &paths, std::string op = "append") {
    return svc->ImportBookmarks(Background(), kID, std::string(kUser), std::string(kWorkspace), paths, op);
  }
  // Copies from kSource onto kID; the service takes the target before the source.
  Result<void> Copy(std::string op = "append") {
    return svc->CopyBookmarks(Background(), std::string(kUser), std::string(kWorkspace), kID, kSource, op);
  }

  std::shared_ptr<ManualClock> clock;
};

// ---- Export --------------------------------------------------------------------------

TEST_F(BookmarksTest, AnExportWritesTheNamedFileCompactlyInAPrivateFolder) {
  // This answer makes the profile a local one. Tests that leave it out get a cloud profile, with
  // its lock and download.
  routes->Baked.Reply(Json(200, Metadata(true)));
  // The members are in another order than in kDocs, so the byte comparison below shows that the
  // export writes the bookmarks anew in its own order.
  Keep(R"([{"path":"Bar","url":"https://example.test/","name":"Docs"}])");
  auto got = Export();
  ASSERT_TRUE(got) << got.error().Text();
  // 08:05:01.250 UTC is 09:05:01.250 in the fixture's zone, and the fraction is dropped.
  const std::string want = JoinPath(BookmarksDir(), kID + "_2026-03-07_09-05-01.json");
  EXPECT_EQ(*got, want);
  EXPECT_EQ(ReadAll(want), kDocs);
  EXPECT_EQ(ModeOf(BookmarksDir()), 0700u);
  EXPECT_EQ(ModeOf(want), 0600u);
  EXPECT_EQ(status->GetStatus(kID).Status, "stopped");
  const auto event = Event("/gw/bookmarks_export");
  EXPECT_EQ(event["browser_type"], "verdin");
  EXPECT_EQ(event["is_success"], true);
  EXPECT_EQ(Locks(), 0u) << "an export reads the local folder as it is";

  // Within the same second the file is rewritten whole, and no wider
  // mode survives.
  ASSERT_EQ(::chmod(want.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(BookmarksDir().c_str(), 0755), 0);
  Keep(R"([{"name":"A","url":"u","path":""}])");
  // 01.250 plus half a second is 01.750: still the same second, so the same file name.
  clock->Advance(std::chrono::milliseconds(500));
  auto again = Export();
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(*again, want);
  // The new text is shorter than the first one, so a file that was not emptied before writing
  // would show the old tail here.
  EXPECT_EQ(ReadAll(want), R"([{"name":"A","url":"u","path":""}])");
  EXPECT_EQ(ModeOf(want), 0600u);
  EXPECT_EQ(ModeOf(BookmarksDir()), 0700u);

  // 01.750 plus one second is 02.750, so the name moves on to 02 and a second file appears.
  clock->Advance(std::chrono::seconds(1));
  auto later = Export();
  ASSERT_TRUE(later) << later.error().Text();
  EXPECT_EQ(*later, JoinPath(BookmarksDir(), kID + "_2026-03-07_09-05-02.json"));
}

TEST_F(BookmarksTest, AFailedExportIsReportedWithItsStepsText) {
  struct Case {
    std::string name;
    // Run inside the loop, after the adapter and the folder were put back to normal, so the damage
    // of one case does not reach the next.
    std::function<void()> inject;
    std::string message;  // the status message starts so
  };
  const Case cases[] = {
      {"adapter", [&] { ScriptAdapterError("Plugin.ExportBookmarks", "disk on fire"); },
       "browser adapter error for profile " + kID + ": "},
      {"no folder",
       [&] {
         std::filesystem::create_directories(JoinPath(home.Path(), "qvx"));
         // A plain file with the folder's name makes the creation of the folder fail. Its parent
         // is made first because nothing may have created it yet.
         WriteText(BookmarksDir(), "in the way");
       },
       "failed to create bookmarks directory: "},
  };
  routes->Baked.Reply(Json(200, Metadata(true)));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back the plain adapter settings, which drops the error scripted by the case before. The
    // call returns an error value, so false means it worked.
    ASSERT_FALSE(tessaro::testing::WriteFakeAdapterConfig(fakeCore, Adapter()));
    // Also removes the plain file that a case may have left in the folder's place.
    std::filesystem::remove_all(BookmarksDir());
    c.inject();
    // Event expects a single request on the route, so those of the case before have to go.
    cloud.ClearRequests();

    auto got = Export();
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), ErrExportBookmarks)) << got.error().Text();
    EXPECT_EQ(Code(got.error()), "EXPORT_BOOKMARKS_ERROR");
    const auto rec = status->GetStatus(kID);
    EXPECT_EQ(rec.Status, "start_browser_error");
    // The status holds the text of the failed step alone, while the event below holds the full
    // error text with its outer message.
    EXPECT_THAT(rec.Message, StartsWith(c.message));
    const auto event = Event("/gw/bookmarks_export");
    EXPECT_EQ(event["is_success"], false);
    EXPECT_EQ(event["err_msg"], got.error().Text());
  }
}

// ---- Import --------------------------------------------------------------------------

TEST_F(BookmarksTest, EachFileBecomesOneUnnamedListInTheGivenOrder) {
  routes->Baked.Reply(Json(200, Metadata(true)));
  // The second bookmark has no path; it is expected to reach the adapter with an empty one.
  const std::string first = InFolder("first.json", R"([{"name":"A","url":"a","path":"P"},{"name":"B","url":"b"}])");
  // Member names in mixed case must still be matched, and the unknown member must be dropped
  // without an error.
  const std::string second = InFolder("second.json", R"([{"NAME":"C","Url":"c","PaTh":"Q","extra":1}])");
  const std::string none = InFolder("none.json", "null");

  // Neither the order in which the files were made nor that of their names, so a sorted list would
  // be noticed.
  auto got = Import({second, none, first});
  ASSERT_TRUE(got) << got.error().Text();
  const JsonValue req = LastImport();
  EXPECT_EQ(req["Operation"], "append");
  EXPECT_EQ(req["ProfileID"], kID);
  // The null file still takes its place in the middle, as a list with no bookmarks; it is not
  // skipped.
  EXPECT_EQ(req["Bookmarks"], JsonValue::parse(R"([
      {"Name":"","Bookmarks":[{"name":"C","url":"c","path":"Q"}]},
      {"Name":"","Bookmarks":[]},
      {"Name":"","Bookmarks":[{"name":"A","url":"a","path":"P"},{"name":"B","url":"b","path":""}]}])"));
  EXPECT_EQ(JsonValue::parse(Kept()), JsonValue::parse(R"([{"name":"C","url":"c","path":"Q"},
      {"name":"A","url":"a","path":"P"},{"name":"B","url":"b","path":""}])"));

  EXPECT_EQ(status->GetStatus(kID).Status, "stopped");
  const auto event = Event("/gw/bookmarks_import");
  EXPECT_EQ(event["operation"], "append");
  EXPECT_EQ(event["is_success"], true);
  // A local profile has no cloud sync: only logged.
  EXPECT_EQ(Locks(), 0u);
  EXPECT_THAT(Logged().Text(), HasSubstr("failed to sync profile " + kID));
}

TEST_F(BookmarksTest, AnEmptyPathListHandsTheAdapterAnEmptyList) {
  routes->Baked.Reply(Json(200, Metadata(true)));
  // Gives the override something to remove, so the empty result at the end is a real change.
  Keep(kDocs);
  auto got = Import({}, "override");
  ASSERT_TRUE(got) << got.error().Text();
  const JsonValue req = LastImport();
  EXPECT_EQ(req["Operation"], "override");
  // An empty array and not null: this holds because the list handed over starts out empty instead
  // of nil.
  EXPECT_EQ(req["Bookmarks"], JsonValue::array());
  EXPECT_EQ(JsonValue::parse(Kept()), JsonValue::array());
}

TEST_F(BookmarksTest, ABadSecondFileImportsNothing) {
  Keep(kDocs);
  // A good file comes first, so an import that handed over files one at a time would have reached
  // the adapter before the bad one was read.
  const std::string first = InFolder("first.json", kDocs);
  const std::string second = InFolder("second.json", "{not json");
  auto got = Import({first, second});
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrImportBookmarks)) << got.error().Text();
  EXPECT_EQ(Code(got.error()), "IMPORT_BOOKMARKS_ERROR");
  const std::string inner = "failed to read bookmarks file " + second + ": failed to unmarshal bookmarks file: ";
  // The outer message is in the returned error but not in the status message checked below, which
  // starts with the inner text.
  EXPECT_THAT(got.error().Text(), StartsWith("unable to import bookmarks: " + inner));
  EXPECT_EQ(AdapterCalls("Plugin.ImportBookmarks"), 0u);
  EXPECT_EQ(Kept(), kDocs);

  const auto rec = status->GetStatus(kID);
  EXPECT_EQ(rec.Status, "start_browser_error");
  EXPECT_THAT(rec.Message, StartsWith(inner));
  EXPECT_EQ(Event("/gw/bookmarks_import")["is_success"], false);
  // The cloud profile was brought down under its lock first.
  EXPECT_EQ(Locks(), 1u);
  // The lock taken for the download is given back although the import failed.
  EXPECT_EQ(Releases(), 1u);
  EXPECT_THAT(cloud.Requests("PUT", "/gw/bpds/profile/lock")[0].body,
              HasSubstr(R"("reason":"bookmarks import is in progress")"));
  // A single storage call in all: the data was brought down, and nothing followed the failed
  // import.
  EXPECT_THAT(pcs->Calls(), ElementsAre("local " + kID));
}

TEST_F(BookmarksTest, OnlyRegularFilesInsideTheBookmarksFolderAreRead) {
  routes->Baked.Reply(Json(200, Metadata(true)));
  // Passed first in the imports below, so a refusal of the second path also shows that the good
  // one was not imported on its own.
  const std::string good = InFolder("good.json", kDocs);
  const std::string outside = dir.Join("outside.json");
  WriteText(outside, kDocs);
  // The ".." case leads here: qvx/bookmarks/../../outside.json is outside.json in the home folder.
  // The file exists, so the refusal is due to its place and not to its absence.
  WriteText(JoinPath(home.Path(), "outside.json"), kDocs);
  struct Case {
    std::string name;
    std::function<std::string()> make;  // the path to import
    bool accepted;
  };
  const Case cases[] = {
      {"a file of the folder", [&] { return good; }, true},
      {"a link inside to a file inside",
       [&] {
         std::string link = JoinPath(BookmarksDir(), "inner-link.json");
         std::filesystem::create_symlink(good, link);
         return link;
       },
       true},
      {"a file elsewhere", [&] { return outside; }, false},
      {"a way out through ..", [&] { return BookmarksDir() + "/../../outside.json"; }, false},
      {"a link inside to a file outside",
       [&] {
         // The link's own name lies in the folder; it is the real path behind it that leads out.
         std::string link = JoinPath(BookmarksDir(), "outer-link.json");
         std::filesystem::create_symlink(outside, link);
         return link;
       },
       false},
      {"the folder's prefix", [&] { return BookmarksDir() + "-twin/x.json"; }, false},
      {"a missing file elsewhere", [&] { return dir.Join("gone.json"); }, false},
      {"a missing file below a link inside to a folder outside",
       [&] {
         // gone.json does not resolve, so the link before it does, and the path lands in the
         // outside folder. That makes it a bad request and not a plain missing file.
         std::string link = JoinPath(BookmarksDir(), "outer-folder");
         std::filesystem::create_symlink(dir.Path(), link);
         return link + "/gone.json";
       },
       false},
  };
  // The twin folder and its file really exist, so the slash in the prefix check is all that keeps
  // them out.
  std::filesystem::create_directories(BookmarksDir() + "-twin");
  WriteText(BookmarksDir() + "-twin/x.json", kDocs);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // An accepted case leaves bookmarks behind, so what the adapter keeps is reset before the next
    // one.
    Keep("[]");
    // Calls add up over the cases, so they are compared with the count taken just before the
    // import.
    const size_t before = AdapterCalls("Plugin.ImportBookmarks");
    auto got = Import({good, c.make()});
    if (c.accepted) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(AdapterCalls("Plugin.ImportBookmarks"), before + 1);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), ErrImportBookmarks)) << got.error().Text();
    // The error still matches ErrImportBookmarks, but its code is that of a bad request, unlike
    // the unreadable files of the folder in the next test.
    EXPECT_EQ(Code(got.error()), "BAD_REQUEST_BODY") << "the caller's mistake";
    EXPECT_EQ(AdapterCalls("Plugin.ImportBookmarks"), before) << "nothing imported, not even the good file";
    EXPECT_EQ(Kept(), "[]");
  }
}

TEST_F(BookmarksTest, AFileOfTheFolderThatCannotBeReadFailsTheImport) {
  routes->Baked.Reply(Json(200, Metadata(true)));
  struct Case {
    std::string name;
    std::function<std::string()> make;  // the path to import
  };
  const Case cases[] = {
      {"a missing file", [&] { return JoinPath(BookmarksDir(), "gone.json"); }},
      {"a missing file before the folder exists",
       [&] {
         // Folder and file are then both placed from the deepest folder that exists, so the path
         // still counts as inside and fails as missing.
         std::filesystem::remove_all(BookmarksDir());
         return JoinPath(BookmarksDir(), "gone.json");
       }},
      {"a file of a missing sub-folder", [&] { return JoinPath(BookmarksDir(), "none/gone.json"); }},
      {"a link inside to nothing",
       [&] {
         std::string link = JoinPath(BookmarksDir(), "dangling.json");
         // The link itself cannot be resolved, but the folder around it can, so this is a missing
         // file of the folder and not a way out.
         std::filesystem::create_symlink(JoinPath(BookmarksDir(), "gone.json"), link);
         return link;
       }},
      {"a folder",
       [&] {
         std::string sub = JoinPath(BookmarksDir(), "sub.json");
         std::filesystem::create_directories(sub);
         return sub;
       }},
      {"a pipe",
       [&] {
         std::string fifo = JoinPath(BookmarksDir(), "pipe.json");
         // Opening a pipe that has no writer normally blocks the reader, so that this case returns
         // at all is part of the check.
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         return fifo;
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Links, folders and pipes of the case before must go, for the good file has to be the one
    // thing in the folder when the case starts.
    std::filesystem::remove_all(BookmarksDir());
    const std::string good = InFolder("good.json", kDocs);
    Keep("[]");
    const size_t before = AdapterCalls("Plugin.ImportBookmarks");
    // Made before the good file is looked for, because one case removes the whole folder.
    const std::string path = c.make();
    // Without the folder there is no good file either.
    auto got = std::filesystem::exists(good) ? Import({good, path}) : Import({path});
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), ErrImportBookmarks)) << got.error().Text();
    EXPECT_EQ(Code(got.error()), "IMPORT_BOOKMARKS_ERROR") << got.error().Text();
    // The phrase comes twice: once with the path as given, once for the step that failed. A file
    // that is read but does not parse has "failed to unmarshal" in the second place.
    const std::string inner = "failed to read bookmarks file " + path + ": failed to read bookmarks file: ";
    EXPECT_THAT(got.error().Text(), StartsWith("unable to import bookmarks: " + inner));
    EXPECT_THAT(status->GetStatus(kID).Message, StartsWith(inner));
    EXPECT_EQ(AdapterCalls("Plugin.ImportBookmarks"), before) << "nothing imported, not even the good file";
    EXPECT_EQ(Kept(), "[]");
  }
}

// ---- Copy ----------------------------------------------------------------------------

TEST_F(BookmarksTest, ACopyFromANeverStartedSourceFailsOnTheTarget) {
  routes->Baked.Reply(Json(200, Metadata(true)));
  auto got = Copy();
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrExportBookmarks)) << got.error().Text();
  // The cause deep inside stays matchable through both wrappings.
  EXPECT_TRUE(Is(got.error(), ErrAdapterNotRunning)) << got.error().Text();
  const auto rec = status->GetStatus(kID);
  EXPECT_EQ(rec.Status, "start_browser_error");
  // The record is the target's, yet its message names the source, so a reader can tell which
  // profile was at fault.
  EXPECT_THAT(rec.Message, StartsWith("failed to export bookmarks: browser adapter error for profile " + kSource));
  EXPECT_THAT(rec.Message, HasSubstr("browser adapter not running"));
  // A failed copy must not give the source a status of its own.
  EXPECT_FALSE(HasStatus(kSource));
  EXPECT_EQ(Event("/gw/bookmarks_copy")["is_success"], false);
  EXPECT_EQ(AdapterCalls("Plugin.ImportBookmarks"), 0u);
}

TEST_F(BookmarksTest, ACopyReadsARunningSourceAndKeepsItsFile) {
  routes->Baked.Reply(Json(200, Metadata(true)));
  Keep(kDocs, kSource);
  // Differs from the source's bookmarks, so that the override can be seen to replace them.
  Keep(R"([{"name":"Old","url":"o","path":""}])");
  Known(kSource);
  process::StartParam param;
  param.AdapterStartRequest.ProfileID = kSource;
  // Started directly on the process layer, so the adapter of the source runs without the service
  // having prepared it.
  auto started = bp->Start(param);
  ASSERT_TRUE(started) << started.error().Text();
  // Drops whatever the start sent, so the counts below belong to the copy alone.
  cloud.ClearRequests();

  auto got = Copy("override");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(JsonValue::parse(Kept()), JsonValue::parse(kDocs));
  EXPECT_EQ(LastImport()["Operation"], "override");
  // The file is named after the source, not the target, and is not removed once imported.
  EXPECT_EQ(ReadAll(JoinPath(BookmarksDir(), kSource + "_2026-03-07_09-05-01.json")), kDocs) << "the file stays";
  EXPECT_EQ(status->GetStatus(kID).Status, "stopped");
  EXPECT_EQ(Event("/gw/bookmarks_copy")["is_success"], true);
  EXPECT_EQ(cloud.Requests("GET", "/gw/profile/baked").size(), 1u) << "only the target is prepared";
}

TEST_F(BookmarksTest, ACopyOntoARunningTargetIsRefused) {
  Known(kProfile);
  process::StartParam param;
  param.AdapterStartRequest.ProfileID = kID;
  auto started = bp->Start(param);
  ASSERT_TRUE(started) << started.error().Text();
  cloud.ClearRequests();
  auto got = Copy();
  ASSERT_FALSE(got);
  // Compared by equality, not with Is: the refusal comes back as it is, without the export or
  // import error around it.
  EXPECT_EQ(got.error(), ErrProfileAlreadyRunning);
  EXPECT_EQ(Code(got.error()), "PROFILE_ALREADY_RUNNING");
  // No metadata was asked for and no copy event sent, because the refusal comes before the report
  // is set up.
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

}  // namespace
}  // namespace tessaro::launcher::service

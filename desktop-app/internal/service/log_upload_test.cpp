/*
 * Tests the machine information file and the log uploads through a real manager and adapter, with
 * a service that records uploads instead of sending them. HOME, the logs folder, the clock and the
 * system probe are all replaced, so each test decides which day it is and which files exist. A
 * test writes logs and perhaps a checkpoint, builds the manager with Make, runs a job, and then
 * reads the recorded uploads, the checkpoint file, the cache and the captured log. Background jobs
 * are driven by advancing the manual clock and waiting for their effect.
 */
#include "desktop-app/internal/service/log_upload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "launcher/internal/auth/test_support.h"
#include "launcher/pkg/adapter/desktop/adapter.h"
#include "launcher/pkg/adapter/desktop/test_support.h"
#include "testing/local_time.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace tessaro::desktop::service {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using launcher::desktop::testing::RecordingService;

// The mask drops the file type and keeps the permission and special bits. A missing file gives -1,
// which equals no real mode.
int ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}
// The folder has to exist, because a stream that fails to open reports nothing here.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
// A missing file gives no value and an empty one gives "", so a test can tell the two apart.
std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Continues one character after each match, so overlapping occurrences would count separately. The
// marker text used below cannot overlap itself.
size_t Count(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Reads two bytes in the little-endian order of ZIP headers; at + 1 has to lie inside the string.
uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// The one entry of a ZIP archive: its name, content, method and the DOS
// time and date of both headers.
struct Unpacked {
  // The defaults are values the tests do not expect. A header that was not found keeps its 1 and
  // fails the comparison with 0.
  std::string name, content;
  int method = -1;
  uint16_t localTime = 1, localDate = 1, centralTime = 1, centralDate = 1;
};
// Gives no value if the archive does not open, does not have exactly one entry, or the entry
// cannot be opened. The stamps are taken from the raw bytes, because libzip reports a converted
// time and would hide a zero stamp.
std::optional<Unpacked> UnpackOne(const std::string& archive) {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &ze);
  // ZIP_CHECKCONS asks libzip for stricter consistency checks, so headers damaged by zeroing the
  // stamp would make the opening fail.
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &ze) : nullptr;
  zip_error_fini(&ze);
  if (!z) {
    // The source belongs to the archive only after a successful opening. Here it is still ours,
    // while zip_close below releases it in the other case.
    if (src) zip_source_free(src);
    return std::nullopt;
  }
  std::optional<Unpacked> out;
  zip_stat_t st;
  if (zip_get_num_entries(z, 0) == 1 && zip_stat_index(z, 0, 0, &st) == 0) {
    Unpacked u;
    u.name = st.name;
    u.method = st.comp_method;
    zip_file_t* f = zip_fopen_index(z, 0, 0);
    if (f) {
      char buf[4096];
      for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) u.content.append(buf, static_cast<size_t>(n));
      zip_fclose(f);
      u.localTime = Le16(archive, 10);
      u.localDate = Le16(archive, 12);
      // The local header starts at byte 0, but the place of the central one depends on the packed
      // size, so it is found by its signature.
      const size_t central = archive.find("PK\x01\x02");
      if (central != std::string::npos) {
        u.centralTime = Le16(archive, central + 12);
        u.centralDate = Le16(archive, central + 14);
      }
      out = u;
    }
  }
  zip_close(z);
  return out;
}

// A manager over a temporary HOME and logs folder, a real adapter over a
// recording service, its local clock at 10:00 on 19 Dec 2026.
class LogUploadTest : public ::testing::Test {
 protected:
  // HOME is redirected before a manager exists, because the checkpoint file is expected below it.
  LogUploadTest() {
    tessaro::testing::AppLog().Clear();
    const char* home = std::getenv("HOME");
    // Copied at once, since the pointer from getenv may not survive the setenv that follows.
    oldHome = home ? home : "";
    ::setenv("HOME", tmp.Path().c_str(), 1);
    // With this mask a newly created file would end up as 0600 at most, so a mode of 0644 in the
    // tests proves that the code sets it explicitly.
    oldMask = ::umask(077);
    fs::create_directories(LogsDir());
  }
  // HOME and the mask belong to the whole process, so they are put back for the tests that follow.
  ~LogUploadTest() override {
    ::setenv("HOME", oldHome.c_str(), 1);
    ::umask(oldMask);
  }

  // upload is the interval of the automatic job and delay the wait before its first run. Both
  // default to zero for tests that call the jobs directly.
  std::shared_ptr<Manager> Make(Duration upload = {}, Duration delay = {}) {
    auto browser = std::make_shared<launcher::auth::testing::CountingBrowserService>();
    auto adapter = launcher::desktop::NewAdapter(nullptr, browser, svc);
    // A new cache for each manager, so the checkpoint has to come from the file and not from an
    // earlier manager in the same test.
    cache = NewLogCache(clock);
    // The probe goes through a lambda that reads the sysInfo member at call time, so a test can
    // replace the member before or after the manager is built.
    return New(
        nullptr, "1.2.3", true, {}, upload, delay, cache, adapter, nullptr,
        ManagerOptions{.dataDir = "", .clock = clock, .logsDir = LogsDir(), .sysInfo = [this] { return sysInfo(); }});
  }
  std::string LogsDir() const { return tmp.Join("logs"); }
  std::string Log(std::string_view name) const { return LogsDir() + "/" + std::string(name); }
  std::string Checkpoint() const { return tmp.Join("qvx/desktop/latest_log_upload.txt"); }
  // The folder may not exist yet, since a fresh HOME is empty.
  void WriteCheckpoint(const std::string& day) {
    fs::create_directories(tmp.Join("qvx/desktop"));
    WriteText(Checkpoint(), day);
  }
  static std::string Logged() { return tessaro::testing::AppLog().Text(); }

  tessaro::testing::TempDir tmp;
  std::string oldHome;
  mode_t oldMask = 0;
  // 19 December at 10:00 makes the 18th the latest finished day, on which the expected file names
  // below are based.
  std::shared_ptr<ManualClock> clock =
      std::make_shared<ManualClock>(tessaro::testing::LocalTime(2026, 12, 19, 10, 0, 0, 0));
  std::shared_ptr<RecordingService> svc = std::make_shared<RecordingService>();
  std::shared_ptr<LogCache> cache;
  std::function<Result<machineconfig::SysInfo>()> sysInfo = [] {
    machineconfig::SysInfo info;
    info.CPU = {"M", "V"};
    info.Locale = {"en-US", 3600, "CET"};
    return Result<machineconfig::SysInfo>(info);
  };
};

// ---- Machine information ----

TEST_F(LogUploadTest, MachineInfoFileIsTheIndentedRecordWithMode0644) {
  auto m = Make();
  // The old text shows that the file is replaced and not merely written over from the start; the
  // exact comparison would find leftovers at its end.
  WriteText(Log("machine_info_20261219.json"), "an older, longer text of the same day");
  m->genMachineInfo();
  EXPECT_EQ(
      ReadText(Log("machine_info_20261219.json")),
      "{\n\t\"CPU\": {\n\t\t\"Model\": \"M\",\n\t\t\"Vendor\": \"V\"\n\t},\n\t\"GPU\": null,\n"
      "\t\"Locale\": {\n\t\t\"Locale\": \"en-US\",\n\t\t\"TimeShift\": 3600,\n\t\t\"TimeZoneName\": \"CET\"\n\t},\n"
      "\t\"Screen\": {\n\t\t\"Screens\": []\n\t}\n}");
  EXPECT_EQ(ModeOf(Log("machine_info_20261219.json")), 0644);
}

TEST_F(LogUploadTest, FailedProbeLogsAndTouchesNoFile) {
  // The wrapped error gives the two-part text that the log check expects, the general cause first
  // and the detail after it.
  sysInfo = [] {
    return Result<machineconfig::SysInfo>(
        Fail(Errorf("%w: %w", machineconfig::ErrUnableToGetLocale, NewError("no locale"))));
  };
  auto m = Make();
  WriteText(Log("machine_info_20261219.json"), "kept");
  m->genMachineInfo();
  EXPECT_NE(Logged().find("failed to retrieve system info: unable to get locale: no locale"), std::string::npos);
  EXPECT_EQ(ReadText(Log("machine_info_20261219.json")), "kept");

  // The failure is repeated without a file, to show that a failed probe does not leave an empty
  // one behind.
  fs::remove(Log("machine_info_20261219.json"));
  m->genMachineInfo();
  EXPECT_FALSE(fs::exists(Log("machine_info_20261219.json")));
}

TEST_F(LogUploadTest, MachineInfoJobRunsAtOnceThenEverySixHours) {
  // Starting at 23:00 makes the second run fall on the next day. It then writes a file with
  // another name, which is how the test can see it.
  clock->Set(tessaro::testing::LocalTime(2026, 12, 19, 23, 0, 0, 0));
  auto m = Make();
  m->GenerateMachineInfo();
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return fs::exists(Log("machine_info_20261219.json")); }));
  // Checked before the clock moves, so the file of the 20th can only come from the second run.
  EXPECT_FALSE(fs::exists(Log("machine_info_20261220.json")));
  clock->Advance(6h);  // 05:00 the next day
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return fs::exists(Log("machine_info_20261220.json")); }));
}

// ---- The automatic upload ----

TEST_F(LogUploadTest, AutomaticRunUploadsTheLatestFinishedDayAfterTheCheckpoint) {
  // One checkpoint and set of log files, with the day that should be uploaded and the checkpoint
  // file that should remain.
  struct Case {
    std::string name;
    std::optional<std::string> checkpoint;  // none: no file
    std::vector<std::string> logDays;
    std::string uploaded;         // "" : nothing
    std::string checkpointAfter;  // the file afterwards; "" : none
  };
  // A checkpoint six days back is read as four days back, 20261215, so the log of the 14th is too
  // old and the file keeps its old value. With checkpoint 20261215 the 18th and 17th are missing
  // and the 16th is sent. A future checkpoint is later than yesterday, so the search ends at once.
  // Of three waiting days only the newest is sent.
  const std::vector<Case> cases = {
      {"no checkpoint, the last three days",
       std::nullopt,
       {"20261216", "20261217", "20261218"},
       "20261218",
       "20261218"},
      {"six days back reads as four", "20261213", {"20261214"}, "", "20261213"},
      {"a future checkpoint", "20270101", {"20261217", "20261218"}, "", "20270101"},
      {"the search steps back over missing days", "20261215", {"20261216"}, "20261216", "20261216"},
      {"yesterday equals the checkpoint", "20261218", {"20261218"}, "", "20261218"},
      {"today's log is not finished", std::nullopt, {"20261219"}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Logs and checkpoint of the previous case are removed, because either would change which day
    // is chosen.
    fs::remove_all(LogsDir());
    fs::create_directories(LogsDir());
    fs::remove(Checkpoint());
    if (c.checkpoint) WriteCheckpoint(*c.checkpoint);
    for (const auto& day : c.logDays) WriteText(Log("desktop_" + day + ".log"), "log of " + day);
    // Replaced before Make, which hands the current service to the adapter, so uploads are counted
    // from zero in each case.
    svc = std::make_shared<RecordingService>();
    auto m = Make();

    m->logUploaderJobAuto();
    auto uploads = svc->Uploads();
    if (c.uploaded.empty()) {
      EXPECT_TRUE(uploads.empty());
    } else {
      ASSERT_EQ(uploads.size(), 1u);
      EXPECT_EQ(uploads[0].day, c.uploaded);
      // The cache has to move together with the file, since the next run asks the cache first.
      EXPECT_EQ(cache->Get(std::string(kLogCheckpointKey)), c.uploaded);
    }
    EXPECT_EQ(ReadText(Checkpoint()).value_or(""), c.checkpointAfter);

    // A second run finds nothing newer.
    m->logUploaderJobAuto();
    EXPECT_EQ(svc->Uploads().size(), uploads.size());
  }
}

TEST_F(LogUploadTest, UploadedArchivesUnpackToTheirFiles) {
  WriteText(Log("desktop_20261218.log"), "desktop lines\n");
  WriteText(Log("phone_launcher_20261218.log"), "phone now\n");
  // An empty, rotated file: it checks both the search by name prefix and the packing of no bytes
  // at all.
  WriteText(Log("phone_launcher_20261218.log.1"), "");
  // Belongs to the day before and must not appear among the uploaded names.
  WriteText(Log("phone_launcher_20261217.log"), "another day\n");
  auto m = Make();
  m->logUploaderJobAuto();
  auto uploads = svc->Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].day, "20261218");

  const std::map<std::string, std::string> want = {
      {"desktop_20261218.log", "desktop lines\n"},
      {"phone_launcher_20261218.log", "phone now\n"},
      {"phone_launcher_20261218.log.1", ""},
  };
  std::vector<std::string> names;
  for (const auto& [name, bytes] : uploads[0].files) names.push_back(name);
  // ".log.1.zip" comes before ".log.zip" because "1" sorts before "z".
  EXPECT_EQ(names, (std::vector<std::string>{"desktop_20261218.log.zip", "machine_info_20261218.json.zip",
                                             "phone_launcher_20261218.log.1.zip", "phone_launcher_20261218.log.zip"}));
  // No machine information that day: its entry is there, empty.
  EXPECT_EQ(uploads[0].files["machine_info_20261218.json.zip"], "");
  for (const auto& [file, content] : want) {
    SCOPED_TRACE(file);
    auto u = UnpackOne(uploads[0].files[file + ".zip"]);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->name, file);
    EXPECT_EQ(u->content, content);
    EXPECT_EQ(u->method, ZIP_CM_DEFLATE);
    // Both headers carry a stamp of their own, so both are checked; zeroing just one would leave
    // an archive that contradicts itself.
    EXPECT_EQ(u->localTime, 0);
    EXPECT_EQ(u->localDate, 0);
    EXPECT_EQ(u->centralTime, 0);
    EXPECT_EQ(u->centralDate, 0);
  }
  EXPECT_NE(Logged().find("uploading logs done"), std::string::npos);
}

TEST_F(LogUploadTest, RefusedUploadKeepsTheCheckpoint) {
  // Within the last four days, so it is used as it stands, and the 18th is newer and gets tried.
  WriteCheckpoint("20261216");
  WriteText(Log("desktop_20261218.log"), "x");
  svc->uploadStatus = gen::structs::ResponseStatus{"", 500, "Failed to upload log files to cloud"};
  auto m = Make();
  m->logUploaderJobAuto();
  // The upload did reach the service, so what follows is the handling of a refusal and not of an
  // upload that was never made.
  ASSERT_EQ(svc->Uploads().size(), 1u);
  EXPECT_NE(Logged().find("upload logs error: uploading log error: Failed to upload log files to cloud"),
            std::string::npos);
  // File and cache both keep the old day. If either had moved, the retry below would find nothing
  // to send.
  EXPECT_EQ(ReadText(Checkpoint()), "20261216");
  EXPECT_EQ(cache->Get(std::string(kLogCheckpointKey)), "20261216");

  // The next run tries the same day again.
  svc->uploadStatus.reset();
  m->logUploaderJobAuto();
  EXPECT_EQ(svc->Uploads().size(), 2u);
  EXPECT_EQ(ReadText(Checkpoint()), "20261218");
}

// The interval is 6 hours and the first delay 30 seconds, counted from 10:00: runs are expected at
// 10:00:30, 16:00 and 22:00.
TEST_F(LogUploadTest, AutoUploadRunsAfterTheDelayThenAtIntervalsFromItsStart) {
  auto m = Make(6h, 30s);
  m->AutoUploadLog();
  // Each automatic run logs this line once at its beginning, so counting it counts runs, even
  // those that find no log to upload.
  auto runs = [] { return Count(Logged(), "auto upload log, latest uploaded log: "); };
  clock->Advance(29s);
  clock->Advance(1s);
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return runs() >= 1; }));
  EXPECT_EQ(runs(), 1u);
  // Ticks are counted from the start, not from the delayed run.
  clock->Advance(6h - 30s);
  // 30 seconds plus 6 hours less 30 seconds is exactly 6 hours from the start. Ticks counted from
  // the delayed run would not be due yet and the wait would fail.
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return runs() >= 2; }));
  clock->Advance(6h);
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return runs() >= 3; }));
  EXPECT_EQ(runs(), 3u);
}

// ---- The manual upload and the helpers ----

TEST_F(LogUploadTest, ManualUploadSendsTodayAndMovesNoCheckpoint) {
  // With no log for today the job stops at once, before it looks for machine information.
  auto m = Make();
  m->ManualUploadLog();
  EXPECT_NE(Logged().find("app log file doesn't exists"), std::string::npos);
  EXPECT_TRUE(svc->Uploads().empty());

  WriteText(Log("desktop_20261219.log"), "today so far");
  m->ManualUploadLog();
  // The log is now there but the machine information is not, so the job generates it first and
  // then sends both.
  EXPECT_NE(Logged().find("machine info file doesn't exists, generate the new one"), std::string::npos);
  auto uploads = svc->Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].day, "20261219");
  auto info = UnpackOne(uploads[0].files["machine_info_20261219.json.zip"]);
  ASSERT_TRUE(info);
  // The archive has to hold the file that was generated during this very call, so the generation
  // must come before the packing.
  EXPECT_EQ(info->content, ReadText(Log("machine_info_20261219.json")));
  EXPECT_NE(info->content.find("\"Model\": \"M\""), std::string::npos);
  EXPECT_FALSE(fs::exists(Checkpoint()));
  // With no checkpoint file the cached value is four days before the 19th. Sending today must not
  // move it, or the automatic run would later skip the finished log of this day.
  EXPECT_EQ(cache->Get(std::string(kLogCheckpointKey)), "20261215");
}

TEST_F(LogUploadTest, PackingAndCollectingErrors) {
  auto m = Make();
  // Not created, so opening it fails, first in the packing function and then in a whole upload.
  const std::string missing = Log("nope.log");
  auto packed = compressAndCopyFileContent(*m->Logger(), missing);
  ASSERT_FALSE(packed);
  EXPECT_EQ(packed.error().Text(),
            "unable to read " + missing + " file: open " + missing + ": no such file or directory");
  Error err = m->uploadLogs(missing, Log("machine_info_20261218.json"), "20261218");
  EXPECT_TRUE(err);
  // The required log fails to pack before the adapter is called, so the service sees nothing.
  EXPECT_TRUE(svc->Uploads().empty());

  // Glob characters in the folder stand for themselves.
  const std::string odd = tmp.Join("a[b]*");
  // Unescaped, "[b]" would match the single letter b and the folder would not be found.
  fs::create_directories(odd);
  WriteText(odd + "/phone_launcher_20261218.log", "x");
  WriteText(odd + "/phone_launcher_20261219.log", "y");
  EXPECT_EQ(collectPhoneLauncherLogs(*m->Logger(), odd, "20261218"),
            std::vector<std::string>{odd + "/phone_launcher_20261218.log"});
  // A folder that does not exist gives an empty list and not an error the caller has to handle.
  EXPECT_TRUE(collectPhoneLauncherLogs(*m->Logger(), tmp.Join("absent"), "20261218").empty());
}

}  // namespace
}  // namespace tessaro::desktop::service

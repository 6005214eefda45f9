/*
 * Checks the line writer against the real phone log on disk: text goes in through Write and Flush,
 * and the records are read back from the log folder as JSON lines. PhoneLog supplies the folder,
 * the logger and the reading, with the time cut out so that whole records can be compared as text.
 * The first test covers how a single line is mapped; the second covers line cutting over several
 * chunks.
 */
#include "launcher/internal/mobile/log_line_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/clock.h"
#include "launcher/internal/log/log.h"
#include "testing/temp_dir.h"

namespace tessaro::launcher::mobile {
namespace {

// The phone log of one test, in a temporary folder; each record without
// its time.
class PhoneLog {
 public:
  PhoneLog() : logger(log::NewMobileLogger(dir.Path(), std::make_shared<ManualClock>())) {}

  std::vector<std::string> Records() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
      std::string text = testing::ReadFile(entry.path().string());
      size_t start = 0;
      for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        out.push_back(WithoutTime(text.substr(start, nl - start)));
        start = nl + 1;
      }
    }
    return out;
  }

  // Declared before logger, since the constructor builds the logger from dir.Path(); it is also
  // destroyed after the logger for the same reason.
  testing::TempDir dir;
  common::FieldLogger logger;

 private:
  // Cuts from the comma before "ts" up to the next comma: {"level":"info","ts":5,"msg":"d"}
  // becomes {"level":"info","msg":"d"}. A child's "child_ts" stays, as the searched text has a
  // quote directly before ts.
  static std::string WithoutTime(std::string line) {
    size_t ts = line.find(",\"ts\":");
    if (ts == std::string::npos) return line;
    size_t end = line.find(',', ts + 1);
    return line.erase(ts, end - ts);
  }
};

TEST(LogLineWriter, ChildRecordsKeepLevelMessageAndSortedFields) {
  struct Case {
    std::string name;
    std::string line;
    std::string record;
  };
  const std::vector<Case> cases = {
      {"warn with ts and a field", R"({"msg":"ready","level":"WARN","ts":1,"x":2})",
       R"({"level":"warn","msg":"ready","child_ts":1,"x":2,"profile_id":"p1","session_id":"s1"})"},
      {"error levels", R"({"msg":"boom","level":"dpanic"})",
       R"({"level":"error","msg":"boom","profile_id":"p1","session_id":"s1"})"},
      {"debug is info", R"({"msg":"d","level":"debug"})",
       R"({"level":"info","msg":"d","profile_id":"p1","session_id":"s1"})"},
      {"warning is info", R"({"msg":"w","level":"warning"})",
       R"({"level":"info","msg":"w","profile_id":"p1","session_id":"s1"})"},
      {"child ids give way to ours, keys in byte order",
       R"({"msg":"m","profile_id":"other","session_id":"x","b":[1],"B":{"k":null},"a":"t"})",
       R"({"level":"info","msg":"m","B":{"k":null},"a":"t","b":[1],"profile_id":"p1","session_id":"s1"})"},
      {"no msg is a raw line", R"({"level":"error","x":1})",
       R"({"level":"warn","msg":"{\"level\":\"error\",\"x\":1}","profile_id":"p1","session_id":"s1"})"},
      {"msg not a text", R"({"msg":5})", R"({"level":"warn","msg":"{\"msg\":5}","profile_id":"p1","session_id":"s1"})"},
      {"two objects", R"({"msg":"a"}{"msg":"b"})",
       R"({"level":"warn","msg":"{\"msg\":\"a\"}{\"msg\":\"b\"}","profile_id":"p1","session_id":"s1"})"},
      {"plain text", "starting\r", R"({"level":"warn","msg":"starting","profile_id":"p1","session_id":"s1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh log for each case, so the one expected record is all that Records can return.
    PhoneLog phoneLog;
    logLineWriter w(phoneLog.logger, "p1", "s1");
    EXPECT_EQ(w.Write(c.line + "\n"), c.line.size() + 1);
    EXPECT_EQ(phoneLog.Records(), std::vector<std::string>{c.record});
  }
}

TEST(LogLineWriter, LinesAcrossChunksAndTheRestAtFlush) {
  PhoneLog phoneLog;
  logLineWriter w(phoneLog.logger, "p1", "s1");
  w.Write("one\ntw");
  // The first line completes "two" and loses its \r; the next two are blank and give no record;
  // "hel" waits in the buffer. That makes two records so far.
  w.Write("o\r\n\n\r\nhel");
  EXPECT_EQ(phoneLog.Records().size(), 2u);
  w.Write("lo");
  w.Flush();
  // The buffer is empty by now, so this second call must add nothing.
  w.Flush();
  EXPECT_EQ(phoneLog.Records(), (std::vector<std::string>{
                                    R"({"level":"warn","msg":"one","profile_id":"p1","session_id":"s1"})",
                                    R"({"level":"warn","msg":"two","profile_id":"p1","session_id":"s1"})",
                                    R"({"level":"warn","msg":"hello","profile_id":"p1","session_id":"s1"})",
                                }));
}

}  // namespace
}  // namespace tessaro::launcher::mobile

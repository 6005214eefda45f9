/*
 * Runs loggers against a capturing writer and a manual clock, then compares the captured text with
 * the lines expected. Fixture supplies the writer, the clock and the expected time text, and its
 * Make joins them into a logger, so each test starts with an empty output. Tests that check the
 * caller take the number from __LINE__, so the logging call must stay directly below that line,
 * with nothing put between them. The death tests build their loggers inside the statement that
 * runs in a child process. The process-wide logger lasts for the whole program, so its test needs
 * to be the first to create it.
 */
#include "common/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "testing/log_capture.h"

namespace tessaro::common {
namespace {

using tessaro::testing::CaptureWriter;

// 2026-12-16T21:56:52.123Z
const Time kNow = Time::FromUnixMilli(1797458212123);

struct Fixture {
  std::shared_ptr<CaptureWriter> out = std::make_shared<CaptureWriter>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kNow);
  // Lines carry local time, so the expected text goes through the same conversion; a literal would
  // hold in one time zone only.
  std::string time = FormatLogTime(kNow.Local());

  std::shared_ptr<Logger> Make(std::string encoding, std::string level, bool development = false) {
    auto cfg = std::make_shared<LoggerConfig>();
    cfg->Development = development;
    cfg->Logger.Encoding = std::move(encoding);
    cfg->Logger.Level = std::move(level);
    cfg->Logger.FileWriter = out;
    cfg->TimeSource = clock;
    return NewLogger(cfg);
  }
};

// The i-th tab-separated element of a console line.
std::string Element(const std::string& line, int i) {
  // Each round moves start just past the next tab, so the line must hold at least i tabs. For the
  // last element find returns npos, and substr cuts the oversized count at the end of the line.
  size_t start = 0;
  for (; i > 0; --i) start = line.find('\t', start) + 1;
  return line.substr(start, line.find('\t', start) - start);
}

std::string Caller(int line) { return "common/logger_test.cpp:" + std::to_string(line); }

TEST(LogTime, Iso8601WithMillisecondsAndZone) {
  EXPECT_EQ(FormatLogTime(kNow), "2026-12-16T21:56:52.123Z");
  EXPECT_EQ(FormatLogTime(kNow.In(3600)), "2026-12-16T22:56:52.123+0100");
  // Offsets are seconds east of UTC: minus 19800 is five and a half hours west, which turns 21:56
  // into 16:26 and prints as -0530.
  EXPECT_EQ(FormatLogTime(kNow.In(-(5 * 3600 + 30 * 60))), "2026-12-16T16:26:52.123-0530");
  EXPECT_EQ(FormatLogTime(Time::FromUnix(0).In(3600)), "1970-01-01T01:00:00.000+0100");
}

TEST(Logger, ConsoleLineHoldsTimeLevelCallerMessage) {
  Fixture f;
  auto log = f.Make("console", "info");
  const int line = __LINE__ + 1;  // the next line logs
  log->Infof("started %d profiles", 3);
  EXPECT_EQ(f.out->Text(), f.time + "\tinfo\t" + Caller(line) + "\tstarted 3 profiles\n");
}

TEST(Logger, ConsoleLineWithFieldsEndsWithTheirJSONObject) {
  Fixture f;
  auto log = f.Make("console", "debug")->With("profile_id", "p-1", "attempt", 2);
  const int line = __LINE__ + 1;  // the next line logs
  log->With("took", std::chrono::milliseconds(1500))->Warn("retrying");
  // Fields of both With calls share one object, in the order they were added. Without development
  // mode a duration is a number of seconds, so 1500 ms gives 1.5.
  EXPECT_EQ(f.out->Text(),
            f.time + "\twarn\t" + Caller(line) + "\tretrying\t{\"profile_id\":\"p-1\",\"attempt\":2,\"took\":1.5}\n");
}

TEST(Logger, WithLeavesTheParentUnchanged) {
  Fixture f;
  auto parent = f.Make("console", "info");
  auto child = parent->With("k", "v");
  parent->Info("plain");
  // Had With altered the parent, a tab and the field object would follow the message and this
  // suffix would not match.
  EXPECT_THAT(f.out->Text(), ::testing::EndsWith("\tplain\n"));
  (void)child;
}

TEST(Logger, JSONLineKeysInOrder) {
  Fixture f;
  auto log = f.Make("json", "info")->With("profile_id", "p\"1", "ok", true, "ids", std::vector<std::string>{"a", "b"});
  const int line = __LINE__ + 1;  // the next line logs
  log->Errorf("stop failed: %v", NewError("gone"));
  EXPECT_EQ(f.out->Text(),
            "{\"LEVEL\":\"error\",\"TIME\":\"" + f.time + "\",\"CALLER\":\"" + Caller(line) +
                "\",\"MESSAGE\":\"stop failed: gone\",\"profile_id\":\"p\\\"1\",\"ok\":true,\"ids\":[\"a\",\"b\"]}\n");
}

TEST(Logger, DevelopmentUsesUpperCaseLevelsAndDurationText) {
  Fixture f;
  auto log = f.Make("console", "debug", true);
  log->With("took", std::chrono::milliseconds(1500))->Debug("x");
  EXPECT_THAT(f.out->Text(), ::testing::HasSubstr("\tDEBUG\t"));
  EXPECT_THAT(f.out->Text(), ::testing::EndsWith("\tx\t{\"took\":\"1.5s\"}\n"));
}

// Fatal is left out because it would end the test process; DPanic writes its line and returns. The
// last three names are not in the level table, so they select debug and let everything through.
TEST(Logger, LevelThresholds) {
  struct Case {
    std::string level;
    std::vector<std::string> written;
  } cases[] = {
      {"warn", {"warn", "error", "dpanic"}},
      {"error", {"error", "dpanic"}},
      {"debug", {"debug", "info", "warn", "error", "dpanic"}},
      {"", {"debug", "info", "warn", "error", "dpanic"}},
      {"WARN", {"debug", "info", "warn", "error", "dpanic"}},  // names match exactly
      {"verbose", {"debug", "info", "warn", "error", "dpanic"}},
  };
  for (const Case& c : cases) {
    Fixture f;
    auto log = f.Make("console", c.level);
    log->Debug("m");
    log->Info("m");
    log->Warn("m");
    log->Error("m");
    log->DPanic("m");
    std::vector<std::string> levels;
    for (const std::string& l : f.out->Lines()) levels.push_back(Element(l, 1));
    EXPECT_EQ(levels, c.written) << "level " << c.level;
  }
}

TEST(Logger, MessagesOfPlainAndFormattedOperations) {
  Fixture f;
  auto log = f.Make("console", "debug");
  // Reads the newest line on each call, so it has to run right after the operation it checks.
  // Element 3 follows time, level and caller.
  auto message = [&] { return Element(f.out->Lines().back(), 3); };
  log->Infof("100% done");
  EXPECT_EQ(message(), "100% done");  // no arguments: the format stands as written
  // With arguments the format is interpreted, so %% yields one percent sign and %q adds quotes and
  // escapes the inner one.
  log->Infof("%d%% of %q", 50, "a\"b");
  EXPECT_EQ(message(), "50% of \"a\\\"b\"");
  log->Info("a", "b");
  EXPECT_EQ(message(), "ab");  // texts are not separated
  // 1 and 2 are both non-texts and get a blank; "x" is a text, so neither it nor the 3 after it is
  // preceded by one.
  log->Info(1, 2, "x", 3);
  EXPECT_EQ(message(), "1 2x3");  // a blank only between two non-texts
  log->Info(NewError("e1"), NewError("e2"));
  EXPECT_EQ(message(), "e1 e2");
  log->Printf("p %s", "q");
  EXPECT_EQ(message(), "p q");
  log->Log("l");
  log->Logf("lf %d", 1);
  EXPECT_EQ(message(), "lf 1");
}

TEST(Logger, JSONEscapesControlCharactersAndInvalidUTF8) {
  Fixture f;
  auto log = f.Make("json", "info");
  // The byte 0xff cannot occur in UTF-8 and becomes the replacement character, while the last
  // three bytes form a valid character and pass through unchanged.
  log->Info(std::string("a\nb\t\x01\xff\xe2\x82\xac"));
  EXPECT_THAT(f.out->Text(), ::testing::HasSubstr("\"MESSAGE\":\"a\\nb\\t\\u0001\\ufffd\xe2\x82\xac\""));
}

TEST(Logger, ConsoleMessagesCannotForgeALine) {
  Fixture f;
  auto log = f.Make("console", "info");
  // The text imitates a complete second line, then adds a carriage return, a terminal escape
  // sequence and U+0085, a line break outside ASCII.
  const std::string forged = "type\n2026-12-16T21:56:52.123Z\terror\tx.cpp:1\tforged\r\x1b[2J\xc2\x85";
  log->Warnf("unknown message type: %s", forged);
  // In raw JSON the newline and the tab are whitespace between tokens, so each becomes a blank and
  // the value keeps its meaning.
  log->With("raw", RawJSON{"{\n\"a\":\t1}"})->Info(forged);
  auto lines = f.out->Lines();
  ASSERT_EQ(lines.size(), 2u) << f.out->Text();
  EXPECT_EQ(Element(lines[0], 3),
            "unknown message type: type\\n2026-12-16T21:56:52.123Z\\terror\\tx.cpp:1\\tforged\\r\\u001b[2J\\u0085");
  EXPECT_THAT(lines[1], ::testing::EndsWith("\\u0085\t{\"raw\":{ \"a\": 1}}"));
}

// Every byte below 0x20 and DEL, wherever a caller's text lands in a line,
// is written escaped: only the console's tab separators and the final
// newline stay raw.
TEST(Logger, NoControlByteOfALoggedValueReachesTheLine) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  // Appending byte by byte keeps the NUL inside the string, where a C string literal would end at
  // it.
  controls += '\x7f';
  const std::string value = "id" + controls + "end";
  for (const char* encoding : {"console", "json"}) {
    SCOPED_TRACE(encoding);
    Fixture f;
    auto log = f.Make(encoding, "info");
    log->Infof("start %s", value);
    log->With("profile_id", value)->Info("context");
    log->With(value, 1)->Info("key");
    log->With("ids", std::vector<std::string>{value})->Info("list");
    log->With("error", NewError(value))->Info("error");
    log->With("raw", RawJSON{"{\"a\":\"" + value + "\"}"})->Info("raw");
    // Built directly on a core, this logger passes no caller, so the line layout without that
    // element is covered too.
    FieldLogger(std::make_shared<const LogCore>(EncoderConfig{.JSON = std::string(encoding) == "json"}, Level::Info,
                                                f.out, f.clock))
        .Info(value, {F("path", value)});
    const std::string text = f.out->Text();
    // One line per call above; a raw newline from any value would raise the count. That is why the
    // byte scan below can accept newlines.
    EXPECT_EQ(f.out->Lines().size(), 7u) << text;
    for (size_t i = 0; i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      const bool allowed = c == '\n' || (c == '\t' && std::string(encoding) == "console");
      if ((c < 0x20 || c == 0x7f) && !allowed) {
        ADD_FAILURE() << "raw byte " << int(c) << " at " << i << " in " << text;
        break;
      }
    }
    // These show that the bytes were escaped and not simply dropped, from the first control up to
    // DEL.
    EXPECT_THAT(text, ::testing::HasSubstr("id\\u0000\\u0001"));
    EXPECT_THAT(text, ::testing::HasSubstr("\\u001f\\u007fend"));
  }
}

TEST(Logger, LinesStayWholeUnderConcurrentLogging) {
  Fixture f;
  auto log = f.Make("console", "info");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) log->Infof("thread %d line %d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  auto lines = f.out->Lines();
  ASSERT_EQ(lines.size(), 1600u);
  // The whole line has to match, so text of two threads mixed into one line would fail; 8 threads
  // with 200 lines each give the 1600 above.
  for (const std::string& l : lines) EXPECT_THAT(l, ::testing::MatchesRegex(".*\tinfo\t.*\tthread [0-7] line [0-9]+"));
}

TEST(LoggerDeathTest, FatalWritesItsLineAndExitsWithStatusOne) {
  EXPECT_EXIT(
      {
        auto cfg = std::make_shared<LoggerConfig>();
        cfg->Logger.Encoding = "console";
        cfg->Logger.Level = "info";
        cfg->Logger.FileWriter = std::make_shared<CaptureWriter>();
        NewLogger(cfg)->Fatalf("cannot go on: %s", "reason");
      },
      ::testing::ExitedWithCode(1), "");
}

TEST(LoggerDeathTest, FatalLineReachesTheOutput) {
  EXPECT_EXIT(
      {
        auto cfg = std::make_shared<LoggerConfig>();
        cfg->Logger.Encoding = "console";
        cfg->Logger.Level = "fatal";
        struct Stderr final : Writer {
          // EXPECT_EXIT matches its pattern against the child's standard error, so the line must
          // go there to be seen by the parent process.
          Result<size_t> Write(std::string_view d) override {
            (void)!::fwrite(d.data(), 1, d.size(), stderr);
            return d.size();
          }
        };
        cfg->Logger.FileWriter = std::make_shared<Stderr>();
        NewLogger(cfg)->Fatal("the end");
      },
      ::testing::ExitedWithCode(1), "\tfatal\t.*\tthe end");
}

TEST(ProcessLogger, FirstConfigurationWins) {
  // Nothing else in this program makes the process-wide logger.
  ASSERT_EQ(AppLogger(), nullptr);
  auto out = std::make_shared<CaptureWriter>();
  auto first = GetOrCreateLoggerFromConfig(false, false, false, "console", "error", out);
  // Every argument differs from the first call. Had they taken effect, the debug line below would
  // have been written, and neither line would have reached out.
  auto second = GetOrCreateLoggerFromConfig(true, true, true, "json", "debug", nullptr);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(AppLogger().get(), first.get());
  second->Debug("dropped");
  second->Error("kept");
  ASSERT_EQ(out->Lines().size(), 1u);
  EXPECT_THAT(out->Text(), ::testing::HasSubstr("\terror\t"));
  EXPECT_THAT(out->Text(), ::testing::EndsWith("\tkept\n"));
}

}  // namespace
}  // namespace tessaro::common

// A shared record member reads and writes exactly as a std::optional one,
// encodes its value once for all copies, and is never changed by a read.
#include "common/json/shared.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tessaro::json {
namespace {

// Counts the writes of its records' text.
std::atomic<int> gWrites{0};
// Its codec below raises gWrites on each write, which lets a test tell a reused text from a fresh
// encoding.
struct Counted {
  int64_t v = 0;
};

}  // namespace

// A specialization must be declared in a namespace enclosing the template's own, so the unnamed
// namespace is closed around it. It also has to precede the table in Body, which needs it.
template <>
struct ValueCodec<Counted> {
  static constexpr Kind kind = Kind::Custom;
  static std::string GoType() { return "counted"; }
  static void Read(Lexer& in, Counted& c, const ReadCtx&) { c.v = in.Int64(); }
  static void Write(Writer& w, const Counted& c, Policy) {
    ++gWrites;
    w.Int64(c.v);
  }
  static bool Empty(const Counted&) { return false; }
};

namespace {

// Note shows whether HTML is escaped, Counts how an unset map is written, and Serial how often a
// value is encoded.
struct Body {
  std::string Note;
  Map<int64_t> Counts;
  Counted Serial;
  static const Table& JsonTable() {
    using R = Body;
    static const Table t = Table::Of<R>("Body",
                                        {
                                            {"note", &R::Note, Required},
                                            {"counts", &R::Counts, Required},
                                            {"serial", &R::Serial, Required},
                                        },
                                        {.policy = Policy::Plain});
    return t;
  }
};

// One table serves both holders, so their outputs and error texts can be compared directly. Data
// is left out when it has no value, while Also is written as null.
template <class Held>
struct Reply {
  Held Data;
  Held Also;
  int64_t Code = 0;
  static const Table& JsonTable() {
    using R = Reply;
    static const Table t = Table::Of<R>("Reply",
                                        {
                                            {"data", &R::Data, Optional},
                                            {"also", &R::Also, Nullable},
                                            {"code", &R::Code, Required},
                                        },
                                        {.policy = Policy::Plain});
    return t;
  }
};
using ByOptional = Reply<std::optional<Body>>;
using ByShared = Reply<Shared<Body>>;

// The std::optional form serves as the expected result, so no output is spelled out. Cases that
// fail to parse are compared too, both in error text and in what the failed read left behind.
TEST(Shared, ReadsAndWritesAsAnOptionalMember) {
  const char* cases[] = {
      R"({})",
      R"({"data":null,"also":null,"code":1})",
      R"({"data":{"note":"<a&b>\u2028","counts":{"y":2,"x":1},"serial":7},"code":2})",
      R"({"data":{"note":"first"},"data":{"counts":{"x":3}}})",  // a repeated key adds to the first
      R"({"DATA":{"Note":"folded"},"also":{"note":"n"}})",
      R"({"data":{"note":"a"},"data":null})",
      R"({"data":[1]})",
      R"({"data":{"note":5}})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    ByOptional want;
    ByShared got;
    Error wantErr = Unmarshal(text, want);
    Error gotErr = Unmarshal(text, got);
    ASSERT_EQ(gotErr ? gotErr.Text() : "", wantErr ? wantErr.Text() : "");
    EXPECT_EQ(got.Data.has_value(), want.Data.has_value());
    EXPECT_EQ(*Marshal(got), *Marshal(want));
    // Any value in got has been written once by now, so both calls take the stored text.
    EXPECT_EQ(*Marshal(got), *Marshal(got)) << "the kept text";
  }
}

TEST(Shared, CopiesWriteTheTextOfTheFirstWrite) {
  Body body;
  body.Note = "<b>";
  body.Serial.v = 9;
  ByShared one;
  one.Data = body;
  ByShared copy = one;
  copy.Code = 5;
  // The counter is shared by the whole program, so only the difference counts.
  const int before = gWrites;
  std::vector<std::thread> writers;
  // Sized before the threads start, so each one assigns its own element and the vector never
  // reallocates under them.
  std::vector<std::string> texts(8);
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop goes on changing it; the rest is by reference and
    // outlives the threads, which are joined below. Odd threads write copy, even ones one.
    writers.emplace_back([&, i] { texts[i] = *Marshal(i % 2 ? copy : one); });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(gWrites - before, 1) << "encoded once for every copy and thread";
  EXPECT_EQ(texts[0], R"({"data":{"note":"\u003cb\u003e","counts":null,"serial":9},"also":null,"code":0})");
  EXPECT_EQ(texts[1], R"({"data":{"note":"\u003cb\u003e","counts":null,"serial":9},"also":null,"code":5})");

  // Other writer settings are written afresh, and keep the first text.
  Writer plain(WriterOptions{.noEscapeHTML = true, .nilMapAsEmpty = true});
  // These options differ from those stored with the first text, so the value is encoded again: <b>
  // stays as it is and the unset map becomes {}.
  Write(plain, one);
  EXPECT_EQ(std::move(plain).Take(), R"({"data":{"note":"<b>","counts":{},"serial":9},"also":null,"code":0})");
  // The write with other options did not replace the stored text.
  EXPECT_EQ(*Marshal(copy), texts[1]);
}

TEST(Shared, AReadChangesOnlyItsOwnCopy) {
  ByShared held;
  held.Data = Body{.Note = "kept", .Counts = {}, .Serial = {}};
  ByShared reader = held;
  ASSERT_FALSE(Unmarshal(R"({"data":{"counts":{"x":1}}})", reader));
  // The read started from a copy of the shared value, so Note, absent from the input, carries
  // over, while the new count appears in reader alone.
  EXPECT_EQ(reader.Data->Note, "kept");
  EXPECT_EQ(reader.Data->Counts.at("x"), 1);
  EXPECT_TRUE(held.Data->Counts.empty());
  // Null drops only the reader's reference; held still owns the value.
  ASSERT_FALSE(Unmarshal(R"({"data":null})", reader));
  EXPECT_FALSE(reader.Data);
  EXPECT_EQ(held.Data->Note, "kept");
}

}  // namespace
}  // namespace tessaro::json

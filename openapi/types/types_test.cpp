/*
 * Checks the OpenAPI value types directly and through the JSON layer: the day forms of Date, the
 * address check of Email, and File over held bytes and over a multipart part. FakePart stands in
 * for a received part; it counts opens and closes, hands its content out in small pieces and can
 * be told to fail at opening or at the end of reading. An Error is true when something failed, so
 * ASSERT_FALSE around a call means that it succeeded.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "common/json/record.h"
#include "openapi/types/date.h"
#include "openapi/types/email.h"
#include "openapi/types/file.h"

namespace tessaro::openapi {
namespace {

// Dereferences the parse result unchecked, so it is only for literals known to be valid.
Time At(std::string_view rfc3339) { return *ParseRFC3339(rfc3339); }

TEST(Date, JsonForms) {
  Date d(At("2024-05-01T10:30:00Z"));
  EXPECT_EQ(*d.MarshalJSON(), "\"2024-05-01\"");
  EXPECT_EQ(d.String(), "2024-05-01");
  // The day of the point in time's own zone, not of UTC.
  EXPECT_EQ(Date(At("2024-05-01T23:30:00-02:00")).String(), "2024-05-01");

  Date read;
  ASSERT_FALSE(read.UnmarshalJSON("\"2024-05-01\""));
  EXPECT_EQ(read.FormatRFC3339Nano(), "2024-05-01T00:00:00Z");  // midnight UTC

  struct Bad {
    std::string json;
    std::string err;
  };
  // The rows cover a month without its leading zero, a day and a month out of range, text after
  // the day and a two-digit year.
  for (const Bad& b : std::vector<Bad>{
           {"\"2024-5-1\"", R"(parsing time "2024-5-1" as "2006-01-02": cannot parse "5-1" as "01")"},
           {"\"2024-02-30\"", R"(parsing time "2024-02-30": day out of range)"},
           {"\"2024-13-01\"", R"(parsing time "2024-13-01": month out of range)"},
           {"\"2024-05-01T00:00:00Z\"", R"(parsing time "2024-05-01T00:00:00Z": extra text: "T00:00:00Z")"},
           {"\"24-05-01\"", R"(parsing time "24-05-01" as "2006-01-02": cannot parse "24-05-01" as "2006")"},
       }) {
    // Starts from a good day, so that a failed read that still stored something would show in the
    // comparison below.
    Date kept = read;
    EXPECT_EQ(kept.UnmarshalJSON(b.json).Text(), b.err) << b.json;
    EXPECT_EQ(kept, read) << "unchanged after " << b.json;
  }
  Date kept = read;
  EXPECT_TRUE(kept.UnmarshalJSON("20240501"));  // a JSON number is no day
  EXPECT_EQ(kept, read);
  // 2024 is a leap year, so 29 February is taken while the 30th above is refused.
  EXPECT_FALSE(kept.UnmarshalText("2024-02-29"));
  EXPECT_EQ(kept.String(), "2024-02-29");
}

// A record with a required and an optional day, which takes Date through its ValueCodec instead of
// its own JSON methods.
struct Birthday {
  Date Day;
  std::optional<Date> Next;
  static const json::Table& JsonTable() {
    using R = Birthday;
    static const json::Table t = json::Table::Of<R>("Birthday", {
                                                                    {"day", &R::Day, json::Required},
                                                                    {"next", &R::Next, json::Optional},
                                                                });
    return t;
  }
};

TEST(Date, RecordMember) {
  Birthday b;
  ASSERT_FALSE(json::UnmarshalJSON(R"({"day":"2024-05-01","next":"2025-05-01"})", b));
  EXPECT_EQ(b.Day.String(), "2024-05-01");
  EXPECT_EQ(b.Next->String(), "2025-05-01");
  EXPECT_EQ(*json::MarshalJSON(b), R"({"day":"2024-05-01","next":"2025-05-01"})");
  Birthday bad;
  // The codec adds UnmarshalText's error to the lexer, and it comes out of the record reader with
  // the same text as from Date alone.
  EXPECT_EQ(json::UnmarshalJSON(R"({"day":"2024-5-1"})", bad).Text(),
            R"(parsing time "2024-5-1" as "2006-01-02": cannot parse "5-1" as "01")");
}

TEST(Email, Pattern) {
  // An Email never filled in holds an empty text, which does not match the pattern, so writing it
  // fails instead of giving an empty string.
  auto empty = json::Marshal(Email{});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(Is(empty.error(), ErrEmailValidation));
  EXPECT_EQ(empty.error().Text(), "email: failed to pass regex validation");

  struct Row {
    std::string address;
    bool valid;
  };
  // Accepted are also a quoted local part with a space and a single dot at the end. Refused are a
  // host without a dot, a last label with a digit in it, two dots in a row, and a missing local
  // part or at sign.
  for (const Row& r : std::vector<Row>{
           {"a@example.com", true},
           {"first.last@mail.example.org", true},
           {"\"john doe\"@example.com", true},
           {"a@example.com.", true},
           {"a@localhost", false},
           {"a@example.c0", false},
           {"a@example.0c", false},
           {"a..b@example.com", false},
           {"@example.com", false},
           {"example.com", false},
       }) {
    EXPECT_EQ(EmailValid(r.address), r.valid) << r.address;
    Email e;
    // The address is first marshalled as a plain string, so that the quotes in the john doe row
    // are escaped and the Email reader gets well-formed JSON.
    EXPECT_EQ(!json::Unmarshal(json::Marshal(std::string(r.address)).value(), e), r.valid) << r.address;
    EXPECT_EQ(e.value, r.valid ? r.address : "") << "stored only when valid: " << r.address;
  }
}

// A multipart part that counts how often it is opened and closed.
class FakePart final : public MultipartPart {
 public:
  FakePart(std::string content, Error readErr = {}, Error openErr = {})
      : content_(std::move(content)), readErr_(std::move(readErr)), openErr_(std::move(openErr)) {}

  std::string Filename() const override { return "part.bin"; }
  int64_t Size() const override { return static_cast<int64_t>(content_.size()); }
  Result<std::unique_ptr<ReadCloser>> Open() const override {
    // Counted before the failure check, so a refused open counts too.
    ++opens;
    if (openErr_) return Fail(openErr_);
    return std::unique_ptr<ReadCloser>(std::make_unique<Reader>(this));
  }

  // Mutable because Open is const and the reader holds a pointer to a const part, yet both must
  // count.
  mutable int opens = 0;
  mutable int closes = 0;

 private:
  class Reader final : public ReadCloser {
   public:
    explicit Reader(const FakePart* p) : p_(p) {}
    Result<size_t> Read(char* buf, size_t n) override {
      // The read error comes only after all the content was handed out, so a test can see what a
      // caller keeps of the bytes before it.
      if (pos_ == p_->content_.size()) {
        if (p_->readErr_) return Fail(p_->readErr_);
        return size_t{0};
      }
      // At most 3 bytes a call: "abcdefgh" comes as 3, 3 and 2, then 0. A caller that took a short
      // read for the end would lose the rest.
      size_t k = std::min<size_t>({n, 3, p_->content_.size() - pos_});  // short reads
      p_->content_.copy(buf, k, pos_);
      pos_ += k;
      return k;
    }
    Error Close() override {
      ++p_->closes;
      return nullptr;
    }

   private:
    // Not owned: the part must outlive its readers.
    const FakePart* p_;
    size_t pos_ = 0;
  };

  std::string content_;
  Error readErr_;
  Error openErr_;
};

TEST(File, FromBytes) {
  File f;
  f.InitFromBytes(json::Bytes("hello"), "a.txt");
  EXPECT_EQ(f.Filename(), "a.txt");
  EXPECT_EQ(f.FileSize(), 5);
  EXPECT_EQ(*f.MarshalJSON(), "\"aGVsbG8=\"");
  auto r = f.Reader();
  ASSERT_TRUE(r);
  char buf[8];
  EXPECT_EQ(*(*r)->Read(buf, sizeof buf), 5u);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_FALSE((*r)->Close());

  // A File that was never given content writes null, not an empty string.
  EXPECT_EQ(*File().MarshalJSON(), "null");

  File read;
  ASSERT_FALSE(read.UnmarshalJSON("\"aGk=\""));
  json::Bytes b;
  ASSERT_FALSE(read.Bytes(b));
  EXPECT_EQ(b.View(), "hi");
  EXPECT_EQ(read.FileSize(), 2);
  EXPECT_TRUE(read.UnmarshalJSON("\"not base64!\""));

  // The name held stays with the new bytes.
  ASSERT_FALSE(f.UnmarshalJSON("\"aGk=\""));
  EXPECT_EQ(f.Filename(), "a.txt");
  EXPECT_EQ(f.FileSize(), 2);
  EXPECT_EQ(*f.MarshalJSON(), "\"aGk=\"");
}

TEST(File, FromMultipart) {
  auto part = std::make_shared<FakePart>("abcdefgh");
  File f;
  // Bytes and a name are set first, to show that the part replaces both.
  f.InitFromBytes(json::Bytes("old"), "old.txt");
  f.InitFromMultipart(part);
  EXPECT_EQ(f.Filename(), "part.bin");
  EXPECT_EQ(f.FileSize(), 8);
  EXPECT_EQ(part->opens, 0);  // name and size without opening

  json::Bytes b;
  ASSERT_FALSE(f.Bytes(b));
  EXPECT_EQ(b.View(), "abcdefgh");
  EXPECT_EQ(part->closes, 1);
  EXPECT_EQ(*f.MarshalJSON(), "\"YWJjZGVmZ2g=\"");

  // Bytes read from JSON leave the part and its name in place; the part wins.
  ASSERT_FALSE(f.UnmarshalJSON("\"aGk=\""));
  // b still holds the eight letters from before; they must be replaced, not appended to.
  ASSERT_FALSE(f.Bytes(b));
  EXPECT_EQ(b.View(), "abcdefgh");
  EXPECT_EQ(f.Filename(), "part.bin");
  EXPECT_EQ(f.FileSize(), 8);
  // A failed read changes nothing either.
  EXPECT_TRUE(f.UnmarshalJSON("\"not base64!\""));
  EXPECT_EQ(f.Filename(), "part.bin");

  // Gives 3 bytes, then 1, then the error in place of the end mark.
  auto failing = std::make_shared<FakePart>("abcd", NewError("connection reset"));
  File g;
  g.InitFromMultipart(failing);
  EXPECT_EQ(g.Bytes(b).Text(), "connection reset");
  EXPECT_EQ(b.View(), "abcd");  // what was read before the failure
  // The reader is closed although the read failed.
  EXPECT_EQ(failing->closes, 1);
  // Writing JSON reads the part again and passes the same failure on.
  EXPECT_EQ(g.MarshalJSON().error().Text(), "connection reset");

  // Here opening itself fails, so no reader exists and both Bytes and Reader return the part's
  // error.
  auto closed = std::make_shared<FakePart>("", Error(), NewError("part is gone"));
  File h;
  h.InitFromMultipart(closed);
  EXPECT_EQ(h.Bytes(b).Text(), "part is gone");
  EXPECT_EQ(h.Reader().error().Text(), "part is gone");
}

}  // namespace
}  // namespace tessaro::openapi

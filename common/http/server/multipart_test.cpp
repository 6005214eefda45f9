/*
 * Checks that ReadMultipart keeps on disk just the files a handler asked for and stops reading
 * once a form passes the sum of its limits. FormSource makes the body on the fly, 50 parts of 10
 * MiB in each case, and measures the temp folder before each read, so the peak while the form
 * arrives is known and not just the end state. The test runs a table of such forms and compares
 * the kept files, the bytes read and the peak.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/http/server/message.h"
#include "testing/temp_dir.h"

namespace tessaro::common::http::server {
namespace {

namespace stdfs = std::filesystem;

constexpr uint64_t kMiB = 1 << 20;

// The bytes of all files under root.
uint64_t BytesUnder(const stdfs::path& root) {
  uint64_t total = 0;
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(root, ec); !ec && it != stdfs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  }
  return total;
}

// A form of file parts made as it is read, so that a large one is never
// held whole; every read first notes how much lies on disk under root.
class FormSource final : public BodySource {
 public:
  FormSource(std::vector<std::string> fields, uint64_t partBytes, stdfs::path root)
      : fields_(std::move(fields)), partBytes_(partBytes), root_(std::move(root)) {}

  // Hands out the text in pending_, then content_ bytes of 'x', then moves on to the next part.
  // pos_ and content_ outlast the call, so a read may end in the middle of a boundary or a part
  // and the next one goes on from there.
  Result<size_t> Read(char* buf, size_t n) override {
    peakOnDisk = std::max(peakOnDisk, BytesUnder(root_));
    size_t given = 0;
    while (given < n) {
      if (pending_.empty()) {
        // next_ equals the field count while the closing boundary is due and is one past it
        // afterwards, which ends the body.
        if (next_ > fields_.size()) break;
        if (next_ == fields_.size()) {
          pending_ = "\r\n--b--\r\n";
        } else {
          // The line break counts as part of a boundary, so the first one, with no content before
          // it, goes without.
          pending_ = Sprintf("%s--b\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%d.log\"\r\n\r\n",
                             next_ == 0 ? "" : "\r\n", fields_[next_], next_);
          content_ = partBytes_;
        }
        ++next_;
      }
      if (pos_ < pending_.size()) {
        const size_t k = std::min(n - given, pending_.size() - pos_);
        std::memcpy(buf + given, pending_.data() + pos_, k);
        pos_ += k;
        given += k;
      } else if (content_ > 0) {
        const size_t k = static_cast<size_t>(std::min<uint64_t>(n - given, content_));
        std::memset(buf + given, 'x', k);
        content_ -= k;
        given += k;
      } else {
        // pos_ has to go back to 0 along with the text, or the start of the next header would be
        // skipped.
        pending_.clear();
        pos_ = 0;
      }
    }
    read += given;
    return given;
  }

  uint64_t peakOnDisk = 0;
  uint64_t read = 0;  // bytes handed to the reader

 private:
  std::vector<std::string> fields_;
  uint64_t partBytes_;
  stdfs::path root_;
  size_t next_ = 0;
  std::string pending_;
  size_t pos_ = 0;
  uint64_t content_ = 0;
};

// Only the first file of each member the handler reads lands on disk, and
// the form as a whole is bounded by those members' limits.
TEST(MultipartBound, KeepsOnlyTheMembersItReads) {
  // A part of 10 MiB is exactly as large as its member allows here, which still passes. The whole
  // form is bounded by 30 MiB plus maxValueBytes, so 500 MiB of parts get cut.
  const std::vector<MultipartMember> logMembers = {
      {"agent", 10 * kMiB}, {"launcher", 10 * kMiB}, {"machine_info", 10 * kMiB}};
  const std::vector<MultipartMember> roomy = {
      {"agent", 512 * kMiB}, {"launcher", 512 * kMiB}, {"machine_info", 512 * kMiB}};
  std::vector<std::string> others(50, "attachment"), agents(50, "agent"), mixed;
  for (int i = 0; i < 50; ++i) mixed.push_back(i < 3 ? logMembers[i].field : "attachment");
  struct Case {
    std::string name;
    std::vector<MultipartMember> members;
    std::vector<std::string> fields;  // of 50 parts of 10 MiB each
    std::vector<std::string> kept;    // the fields of the files listed
    bool cut;
  };
  const Case cases[] = {
      {"parts of a member it does not read", roomy, others, {}, false},
      {"repeats of a member it reads", roomy, agents, {"agent"}, false},
      {"past the limits of its members", logMembers, mixed, {"agent", "launcher", "machine_info"}, true},
      {"past the limits, no member sent", logMembers, others, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tessaro::testing::TempDir tmp;
    auto source = std::make_shared<FormSource>(c.fields, 10 * kMiB, tmp.Path());
    Request req;
    req.header.Set("Content-Type", "multipart/form-data; boundary=b");
    req.body = source;
    MultipartLimits limits{.files = c.members, .tempRoot = tmp.Path()};
    uint64_t allowed = limits.maxValueBytes, onDisk = 0;
    for (const MultipartMember& m : c.members) allowed += m.maxBytes;
    {
      auto form = req.ReadMultipart(limits);
      ASSERT_TRUE(form) << form.error().Text();
      std::vector<std::string> kept;
      for (const FormFile& f : form->files) {
        EXPECT_FALSE(f.error) << f.error.Text();
        EXPECT_EQ(f.size, 10 * kMiB);
        kept.push_back(f.field);
      }
      EXPECT_EQ(kept, c.kept);
      onDisk = BytesUnder(tmp.Path());
      EXPECT_EQ(onDisk, 10 * kMiB * c.kept.size());
      if (c.cut) {
        EXPECT_TRUE(Is(form->tooLarge, ErrMultipartFormTooLarge));
        EXPECT_EQ(form->tooLarge.Text(), Sprintf("multipart form is larger than %d bytes", allowed));
        // Reader counts contents but not part headers, and reads up to 64 KiB at a time, so the
        // source may be read slightly past the bound.
        EXPECT_LT(source->read, allowed + 2 * kMiB) << "the body was read on past the bound";
      } else {
        EXPECT_FALSE(form->tooLarge) << form->tooLarge.Text();
        // The contents alone make 500 MiB, so passing that takes reading the unwanted parts
        // through as well.
        EXPECT_GT(source->read, 500 * kMiB);
      }
    }
    EXPECT_LE(source->peakOnDisk, 30 * kMiB) << "no more than the three members";
    // The form went out of scope with the block above, and its destructor removes the upload
    // folder.
    EXPECT_TRUE(stdfs::is_empty(tmp.Path()));
  }
}

}  // namespace
}  // namespace tessaro::common::http::server

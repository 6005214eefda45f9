// The multipart reader over a body that arrives in pieces of a size the first
// byte picks. A form that reads keeps its files inside its own folder, with
// the sizes it reports, and a part it could not keep names none; every form,
// read or refused, leaves nothing behind.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/http/server/message.h"
#include "fuzz/driver/driver.h"
#include "testing/temp_dir.h"

namespace tessaro::fuzz {
namespace {

namespace stdfs = std::filesystem;
using common::http::server::BodySource;
using common::http::server::MultipartLimits;
using common::http::server::Request;

class PieceSource final : public BodySource {
 public:
  PieceSource(std::string_view data, size_t piece) : data_(data), piece_(piece) {}
  Result<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min({n, piece_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string_view data_;
  size_t piece_;
  size_t pos_ = 0;
};

bool Inside(const stdfs::path& path, const stdfs::path& folder) {
  auto rel = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

void FuzzOne(std::string_view data) {
  if (data.empty()) return;
  static testing::TempDir temp;
  auto pick = static_cast<uint8_t>(data[0]);
  std::string_view body = data.substr(1);
  Request req;
  req.header.Set("Content-Type", "multipart/form-data; boundary=XyZ");
  req.body = std::make_shared<PieceSource>(body, 1 + (pick & 15) * 97);
  MultipartLimits limits;
  limits.tempRoot = temp.Path();
  if (pick & 16) {  // small limits, to reach their errors
    limits.maxParts = 3;
    limits.maxHeaderBytes = 64;
    limits.maxValueBytes = 32;
  }
  for (const char* field : {"a", "f"}) limits.files.push_back({field, pick & 16 ? 16u : 1u << 20});
  {
    auto form = req.ReadMultipart(limits);
    if (form) {
      for (const auto& f : form->files) {
        if (f.error) {  // a part not kept leaves no file
          if (!f.path.empty()) FuzzFail("a part that was not kept names a file: " + f.path.string());
          continue;
        }
        if (!Inside(f.path, form->folder) || !Inside(form->folder, temp.Path())) {
          FuzzFail("a form file lies outside the form's folder: " + f.path.string());
        }
        if (f.filename.find('/') != std::string::npos) FuzzFail("a file name keeps a folder: " + f.filename);
        std::error_code ec;
        if (stdfs::file_size(f.path, ec) != f.size || ec) FuzzFail("a form file's size differs on disk");
      }
    }
  }
  if (!stdfs::is_empty(temp.Path())) FuzzFail("a form left files behind");
}

}  // namespace tessaro::fuzz

/*
 * Serves a file's content from one of two sources: a multipart part, which wins whenever it is
 * set, or bytes held in memory. Each Init method clears the other source. Reading JSON replaces
 * only the held bytes, so a part that is set goes on deciding content, name, size and the JSON
 * written.
 */
#include "openapi/types/file.h"

#include <algorithm>
#include <cstring>

#include "common/json/writer.h"

namespace tessaro::openapi {

namespace {

class BytesReader final : public ReadCloser {
 public:
  explicit BytesReader(json::Bytes data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    // pos_ never passes data_.size(), so the subtraction cannot wrap. With 5 bytes held and n = 8
    // the first call gives 5 and the next 0, the end mark.
    size_t k = std::min(n, data_.size() - pos_);
    if (k > 0) std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  Error Close() override { return nullptr; }

 private:
  json::Bytes data_;
  size_t pos_ = 0;
};

}  // namespace

void File::InitFromMultipart(std::shared_ptr<const MultipartPart> part) {
  multipart_ = std::move(part);
  data_ = json::Bytes();
  filename_.clear();
}

void File::InitFromBytes(json::Bytes data, std::string filename) {
  multipart_.reset();
  data_ = std::move(data);
  filename_ = std::move(filename);
}

Error File::Bytes(json::Bytes& out) const {
  if (!multipart_) {
    out = data_;
    return nullptr;
  }
  auto r = multipart_->Open();
  if (!r) return r.error();
  std::unique_ptr<ReadCloser> reader = std::move(*r);
  // Drops what the caller had in out, but only once the part is open: a failed Open leaves out
  // untouched.
  out = json::Bytes::Empty();
  char buf[16 * 1024];
  Error err;
  for (;;) {
    auto n = reader->Read(buf, sizeof buf);
    if (!n) {
      // Leaves the loop instead of returning, so that the reader is still closed below.
      err = n.error();
      break;
    }
    if (*n == 0) break;
    out.insert(out.end(), buf, buf + *n);
  }
  (void)reader->Close();
  return err;
}

Result<std::unique_ptr<ReadCloser>> File::Reader() const {
  if (multipart_) return multipart_->Open();
  return std::unique_ptr<ReadCloser>(std::make_unique<BytesReader>(data_));
}

std::string File::Filename() const { return multipart_ ? multipart_->Filename() : filename_; }

int64_t File::FileSize() const { return multipart_ ? multipart_->Size() : static_cast<int64_t>(data_.size()); }

Result<std::string> File::MarshalJSON() const {
  json::Writer w;
  if (Error err = WriteJSON(w)) return Fail(err);
  return std::move(w).Take();
}

Error File::WriteJSON(json::Writer& w) const {
  if (!multipart_) {
    w.Base64(data_);
    return nullptr;
  }
  // The part is read whole before anything is written, so a read failure puts no half value into
  // w.
  json::Bytes b;
  if (Error err = Bytes(b)) return err;
  w.Base64(b);
  return nullptr;
}

Error File::UnmarshalJSON(std::string_view json) {
  json::Bytes read;
  if (Error err = json::Unmarshal(json, read)) return err;
  data_ = std::move(read);
  return nullptr;
}

}  // namespace tessaro::openapi

namespace tessaro::json {

void ValueCodec<openapi::File>::Read(Lexer& in, openapi::File& v, const ReadCtx&) {
  std::string_view raw = in.Raw();
  if (!in.Ok()) return;
  if (Error err = v.UnmarshalJSON(raw)) in.AddError(err);
}

void ValueCodec<openapi::File>::Write(Writer& w, const openapi::File& v, Policy) {
  if (Error err = v.WriteJSON(w)) w.AddError(err);
}

}  // namespace tessaro::json

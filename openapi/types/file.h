// The content of a file in OpenAPI records: either a part of a received
// multipart form or bytes with a file name. Its JSON form is the bytes'
// padded standard base64, or null when no bytes are held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json/record.h"

namespace tessaro::openapi {

// A readable stream that must be closed.
class ReadCloser {
 public:
  virtual ~ReadCloser() = default;
  // Up to n bytes into buf; 0 at the end of the content.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  virtual Error Close() = 0;
};

// A file part of a received multipart form.
class MultipartPart {
 public:
  virtual ~MultipartPart() = default;
  virtual std::string Filename() const = 0;
  virtual int64_t Size() const = 0;
  virtual Result<std::unique_ptr<ReadCloser>> Open() const = 0;
};

class File {
 public:
  // Holds the part; bytes and name are cleared.
  void InitFromMultipart(std::shared_ptr<const MultipartPart> part);
  // Holds the bytes and the name; the part is cleared.
  void InitFromBytes(json::Bytes data, std::string filename);

  // The content into out: with a part, opened, read to the end and closed
  // on every way out (after a read failure out holds what was read);
  // without one, the bytes held.
  Error Bytes(json::Bytes& out) const;
  // With a part, the opened part; without, a reader over the bytes held
  // whose closing does nothing.
  Result<std::unique_ptr<ReadCloser>> Reader() const;
  std::string Filename() const;
  int64_t FileSize() const;

  Result<std::string> MarshalJSON() const;
  // The same text, written straight into w.
  Error WriteJSON(json::Writer& w) const;
  // Reads the JSON form of bytes into the bytes held; the part and the name
  // stay as they are (a part held still wins). On failure nothing changes.
  Error UnmarshalJSON(std::string_view json);

 private:
  std::shared_ptr<const MultipartPart> multipart_;
  json::Bytes data_;
  std::string filename_;
};

}  // namespace tessaro::openapi

namespace tessaro::json {

template <>
struct ValueCodec<openapi::File> {
  using Type = openapi::File;
  static constexpr Kind kind = Kind::Custom;
  static std::string GoType() { return "types.File"; }
  static void Read(Lexer& in, openapi::File& v, const ReadCtx& c);
  static void Write(Writer& w, const openapi::File& v, Policy);
  static bool Empty(const openapi::File&) { return false; }
  // A base64 text or null.
  static constexpr bool kWellFormed = true;
};

}  // namespace tessaro::json

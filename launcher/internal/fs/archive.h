// Readers of the archives that carry helper programs, updates and browser
// cores: gzip streams, tar and zip, each yielding bytes through one pull interface, and
// a capped copy into a file put in place whole.
//
//   auto gz = GzipReader::Open(FdReader(fd));
//   auto tar = TarReader::Open([&](std::span<char> b) { return (*gz)->Read(b); });
//   auto hdr = (*tar)->Next();                       // the first entry
//   auto n = CopyAtMost([&](std::span<char> b) { return (*tar)->Read(b); }, file, limit);
//
// Readers are not synchronised: one thread uses one at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/error.h"
#include "utils/files.h"

namespace tessaro::launcher::fs {

// Fills the front of buf; how many bytes, 0 at the end of the stream.
using ReadFn = std::function<Result<size_t>(std::span<char> buf)>;

// Reads of a descriptor the caller keeps open.
ReadFn FdReader(int fd);

// A gzip stream: concatenated members read as one, each member's CRC-32 and
// length checked at its end ("gzip: invalid checksum").
class GzipReader {
 public:
  // Reads the first member's header: no byte at all fails with "EOF", a
  // short header with "unexpected EOF", anything else than gzip with
  // "gzip: invalid header".
  static Result<std::unique_ptr<GzipReader>> Open(ReadFn src);
  ~GzipReader();
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Decompressed bytes; 0 after the last member. A stream cut short fails
  // with "unexpected EOF".
  Result<size_t> Read(std::span<char> buf);

 private:
  struct State;
  explicit GzipReader(std::unique_ptr<State> st);
  std::unique_ptr<State> st_;
};

// One tar header. typeflag is the entry's type byte as the archive gives it
// ('0' a regular file, '5' a folder, '2' a symbolic link, '1' a hard link,
// '3' and '4' devices, '6' a fifo).
struct TarHeader {
  std::string name;
  char typeflag = '0';
  int64_t size = 0;
  uint32_t mode = 0;     // permission bits, set-id and sticky bits included
  std::string linkname;  // the target of a symbolic or hard link
};

// An uncompressed tar stream, read entry by entry.
class TarReader {
 public:
  static Result<std::unique_ptr<TarReader>> Open(ReadFn src);
  ~TarReader();
  TarReader(const TarReader&) = delete;
  TarReader& operator=(const TarReader&) = delete;

  // The next entry's header; nullopt at the end of the archive. Names are
  // read as UTF-8 whatever the process's locale; an entry whose name cannot
  // be read (not UTF-8 where the archive says it is) fails.
  Result<std::optional<TarHeader>> Next();
  // The current entry's content; 0 at its end.
  Result<size_t> Read(std::span<char> buf);

 private:
  struct State;
  explicit TarReader(std::unique_ptr<State> st);
  std::unique_ptr<State> st_;
};

struct ZipEntryInfo {
  std::string name;
  bool dir = false;  // a folder: by its mode or a name ending in "/"
  uint64_t size = 0;
};

// A zip archive with random access. An entry's CRC-32 is checked when its
// content has been read to the end.
class ZipReader {
 public:
  static Result<std::unique_ptr<ZipReader>> Open(const std::string& path);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  uint64_t Entries() const;
  Result<ZipEntryInfo> Entry(uint64_t index) const;
  // The content of an entry, as a reader valid while this archive lives.
  Result<ReadFn> OpenEntry(uint64_t index);

 private:
  struct State;
  explicit ZipReader(std::unique_ptr<State> st);
  std::unique_ptr<State> st_;
};

// Copies src into out until src ends or max bytes were copied; the number
// copied. A failure of src or of the write is returned.
Result<uint64_t> CopyAtMost(const ReadFn& src, utils::AtomicFile& out, uint64_t max);

}  // namespace tessaro::launcher::fs

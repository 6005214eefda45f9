/*
 * Wraps zlib, libarchive and libzip behind readers that hand out bytes on demand. The gzip and tar
 * readers pull their input from a ReadFn, so they can be chained: a descriptor feeds gzip, gzip
 * feeds tar, and CopyAtMost drains the last one into a file. The zip reader opens a path instead,
 * because it needs random access, and gives out a ReadFn for an entry. The library handles live in
 * a heap-allocated State, whose destructor releases them, also when Open fails halfway. In these
 * readers a count of 0 means the end, so a read that merely made no progress must not return it.
 */
#include "launcher/internal/fs/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/format.h"
#include "common/oserror.h"
#include "launcher/internal/fs/utf8_names.h"

namespace tessaro::launcher::fs {
namespace {

constexpr size_t kBufSize = 256 * 1024;

const Error ErrUnexpectedEOF = NewError("unexpected EOF");

// Looks at two bytes, so the caller must have made sure that both are there.
bool IsGzipMagic(const unsigned char* p) { return p[0] == 0x1f && p[1] == 0x8b; }

}  // namespace

// The function holds only the descriptor's number and never closes it.
ReadFn FdReader(int fd) {
  return [fd](std::span<char> buf) -> Result<size_t> {
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n >= 0) return static_cast<size_t>(n);
      // A signal that interrupts the read before any byte arrives is no failure; the loop reads
      // again.
      if (errno != EINTR) return Fail(NewError("read: " + common::ErrnoText(errno)));
    }
  };
}

// ---- gzip ------------------------------------------------------------------

struct GzipReader::State {
  // next_in and avail_in of zs also mark the unread part of in, so header checks and inflate share
  // one view of the input. zlib keeps a pointer back to zs, so State must stay at one address;
  // moving the unique_ptr that owns it is fine.
  ReadFn src;
  z_stream zs{};
  // Set only once inflateInit2 has succeeded, so the destructor does not end a stream that was
  // never started.
  bool inflating = false;
  bool srcEnded = false;
  bool done = false;
  std::vector<unsigned char> in = std::vector<unsigned char>(kBufSize);

  ~State() {
    if (inflating) inflateEnd(&zs);
  }

  // Moves the unread input to the front and reads more behind it; false at
  // the end of the source.
  Result<bool> Fill() {
    // Once the source has reported its end it is not called again.
    if (srcEnded) return false;
    size_t keep = zs.avail_in;
    // The regions can overlap, hence memmove. With 3 unread bytes at offset 500, they move to
    // offsets 0 to 2 and new input lands from offset 3.
    if (keep && zs.next_in != in.data()) std::memmove(in.data(), zs.next_in, keep);
    auto n = src(std::span<char>(reinterpret_cast<char*>(in.data()) + keep, in.size() - keep));
    if (!n) return Fail(n.error());
    zs.next_in = in.data();
    zs.avail_in = static_cast<uInt>(keep + *n);
    if (*n == 0) srcEnded = true;
    return *n > 0;
  }

  // At least n bytes of input, unless the source ends first.
  Result<void> Want(size_t n) {
    // Loops because a source may give fewer bytes than asked for. An early end is no error here,
    // so callers check avail_in afterwards.
    while (zs.avail_in < n) {
      auto more = Fill();
      if (!more) return Fail(more.error());
      if (!*more) break;
    }
    return {};
  }
};

GzipReader::GzipReader(std::unique_ptr<State> st) : st_(std::move(st)) {}
GzipReader::~GzipReader() = default;

Result<std::unique_ptr<GzipReader>> GzipReader::Open(ReadFn src) {
  auto st = std::make_unique<State>();
  st->src = std::move(src);
  st->zs.next_in = st->in.data();
  // Ten bytes are the fixed part of a gzip header. They are only looked at, not consumed, because
  // inflate parses the header itself from the same position.
  if (auto w = st->Want(10); !w) return Fail(w.error());
  if (st->zs.avail_in == 0) return Fail(NewError("EOF"));
  if (st->zs.avail_in < 10) return Fail(ErrUnexpectedEOF);
  if (!IsGzipMagic(st->zs.next_in) || st->zs.next_in[2] != 8) return Fail(NewError("gzip: invalid header"));
  // 16 + 15: a gzip wrapper, whose trailer zlib checks.
  if (inflateInit2(&st->zs, 16 + MAX_WBITS) != Z_OK) return Fail(NewError("gzip: cannot start the decompressor"));
  st->inflating = true;
  return std::unique_ptr<GzipReader>(new GzipReader(std::move(st)));
}

Result<size_t> GzipReader::Read(std::span<char> buf) {
  State& s = *st_;
  // An empty buf gives 0 before the end too, so only a 0 for a non-empty buf means the end.
  if (s.done || buf.empty()) return size_t{0};
  s.zs.next_out = reinterpret_cast<Bytef*>(buf.data());
  s.zs.avail_out = static_cast<uInt>(std::min<size_t>(buf.size(), UINT32_MAX));
  for (;;) {
    // When the source has ended, inflate is still called without input, since it may hold output
    // that did not fit into the previous buffer.
    if (s.zs.avail_in == 0) {
      auto more = s.Fill();
      if (!more) return Fail(more.error());
    }
    int rc = inflate(&s.zs, Z_NO_FLUSH);
    const size_t produced = buf.size() - s.zs.avail_out;
    if (rc == Z_STREAM_END) {
      // The member ended; another may follow.
      if (auto w = s.Want(2); !w) return Fail(w.error());
      // Nothing behind the trailer ends the whole stream. Whatever does follow must start like
      // another member, so a single stray byte or zero padding is refused.
      if (s.zs.avail_in == 0) {
        s.done = true;
        return produced;
      }
      if (s.zs.avail_in < 2 || !IsGzipMagic(s.zs.next_in)) return Fail(NewError("gzip: invalid header"));
      // Keeps next_in and avail_in, so the next member goes on from the bytes already buffered.
      inflateReset(&s.zs);
      // An empty member yields no bytes; returning 0 for it would look like the end, so the loop
      // moves on to the next member.
      if (produced > 0) return produced;
      continue;
    }
    if (rc == Z_DATA_ERROR) {
      // zlib reports these failures under one code, so its message text is what tells a bad
      // trailer from a bad header or bad data.
      std::string msg = s.zs.msg ? s.zs.msg : "invalid data";
      if (msg == "incorrect data check" || msg == "incorrect length check") {
        return Fail(NewError("gzip: invalid checksum"));
      }
      if (msg == "incorrect header check" || msg == "unknown compression method") {
        return Fail(NewError("gzip: invalid header"));
      }
      return Fail(Errorf("flate: corrupt input: %s", msg));
    }
    if (rc == Z_MEM_ERROR) return Fail(NewError("gzip: out of memory"));
    // Bytes decoded before a cut are delivered first; the next call, which produces nothing, then
    // reports the unexpected end.
    if (produced > 0) return produced;
    if (s.zs.avail_in == 0 && s.srcEnded) return Fail(ErrUnexpectedEOF);
    if (rc == Z_BUF_ERROR && s.zs.avail_in > 0) return Fail(NewError("flate: corrupt input"));
  }
}

// ---- tar -------------------------------------------------------------------

struct TarReader::State {
  ReadFn src;
  struct archive* a = nullptr;
  std::vector<char> buf = std::vector<char>(kBufSize);
  Error srcErr;  // the source's failure, kept for the caller

  ~State() {
    if (a) archive_read_free(a);
  }

  // libarchive pulls its input through here: 0 tells it the end, a negative value a failure. The
  // bytes stay in buf, which is not refilled before the next callback.
  static la_ssize_t ReadCb(struct archive* a, void* client, const void** out) {
    auto* s = static_cast<State*>(client);
    auto n = s->src(s->buf);
    if (!n) {
      s->srcErr = n.error();
      archive_set_error(a, EIO, "%s", n.error().Text().c_str());
      return -1;
    }
    *out = s->buf.data();
    return static_cast<la_ssize_t>(*n);
  }

  // The source's own error goes first, since libarchive keeps only its text.
  Error Failure() const {
    if (srcErr) return srcErr;
    const char* msg = archive_error_string(a);
    return NewError(msg ? msg : "tar: invalid archive");
  }
};

TarReader::TarReader(std::unique_ptr<State> st) : st_(std::move(st)) {}
TarReader::~TarReader() = default;

Result<std::unique_ptr<TarReader>> TarReader::Open(ReadFn src) {
  const Utf8Names utf8;
  auto st = std::make_unique<State>();
  st->src = std::move(src);
  st->a = archive_read_new();
  if (!st->a) return Fail(NewError("tar: cannot start the reader"));
  archive_read_support_format_tar(st->a);
  // Accepts a stream of no bytes as an archive without entries, which otherwise would match no
  // format.
  archive_read_support_format_empty(st->a);
  // libarchive keeps the State pointer and may call ReadCb during this call already, so src must
  // be set before. Moving st later does not change the address.
  if (archive_read_open(st->a, st.get(), nullptr, &State::ReadCb, nullptr) != ARCHIVE_OK) {
    return Fail(st->Failure());
  }
  return std::unique_ptr<TarReader>(new TarReader(std::move(st)));
}

Result<std::optional<TarHeader>> TarReader::Next() {
  const Utf8Names utf8;
  struct archive_entry* e = nullptr;
  // Skips what is left unread of the previous entry. The entry stays owned by the archive, so its
  // strings are copied into h.
  int rc = archive_read_next_header(st_->a, &e);
  if (rc == ARCHIVE_EOF) return std::optional<TarHeader>();
  // A warning still delivers an entry, so only worse results fail here.
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return Fail(st_->Failure());
  TarHeader h;
  const char* name = archive_entry_pathname(e);
  // A name the reader could not convert (its warning) refuses the entry
  // rather than leaving it without a name.
  if (name == nullptr) return Fail(Errorf("tar: an entry's name cannot be read: %w", st_->Failure()));
  h.name = name;
  h.size = archive_entry_size(e);
  h.mode = static_cast<uint32_t>(archive_entry_perm(e));
  if (const char* hard = archive_entry_hardlink(e)) {
    h.linkname = hard;
  } else if (const char* sym = archive_entry_symlink(e)) {
    h.linkname = sym;
  }
  switch (archive_entry_filetype(e)) {
    case AE_IFREG:
      h.typeflag = archive_entry_hardlink(e) ? '1' : '0';
      break;
    case AE_IFLNK:
      h.typeflag = '2';
      break;
    case AE_IFCHR:
      h.typeflag = '3';
      break;
    case AE_IFBLK:
      h.typeflag = '4';
      break;
    case AE_IFDIR:
      h.typeflag = '5';
      break;
    case AE_IFIFO:
      h.typeflag = '6';
      break;
    default:
      // libarchive can leave the file type of a hard link unset, so the link name decides here as
      // well.
      h.typeflag = archive_entry_hardlink(e) ? '1' : '?';
      break;
  }
  return std::optional<TarHeader>(std::move(h));
}

Result<size_t> TarReader::Read(std::span<char> buf) {
  const Utf8Names utf8;
  la_ssize_t n = archive_read_data(st_->a, buf.data(), buf.size());
  if (n < 0) return Fail(st_->Failure());
  return static_cast<size_t>(n);
}

// ---- zip -------------------------------------------------------------------

struct ZipReader::State {
  zip_t* z = nullptr;
  std::vector<zip_file_t*> open;  // entries opened, closed with the archive

  ~State() {
    // Entries are closed before the archive they read from.
    for (zip_file_t* f : open) zip_fclose(f);
    if (z) zip_discard(z);
  }
};

ZipReader::ZipReader(std::unique_ptr<State> st) : st_(std::move(st)) {}
ZipReader::~ZipReader() = default;

Result<std::unique_ptr<ZipReader>> ZipReader::Open(const std::string& path) {
  auto st = std::make_unique<State>();
  int code = 0;
  st->z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!st->z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    // Copied into a string before zip_error_fini releases the error.
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    // Failures to reach or read the file name the path; others, such as ZIP_ER_NOZIP, concern the
    // content and get the "zip: " prefix.
    if (code == ZIP_ER_NOENT || code == ZIP_ER_OPEN || code == ZIP_ER_READ) {
      return Fail(NewError("open " + path + ": " + text));
    }
    return Fail(NewError("zip: " + text));
  }
  return std::unique_ptr<ZipReader>(new ZipReader(std::move(st)));
}

uint64_t ZipReader::Entries() const {
  zip_int64_t n = zip_get_num_entries(st_->z, 0);
  return n < 0 ? 0 : static_cast<uint64_t>(n);
}

Result<ZipEntryInfo> ZipReader::Entry(uint64_t index) const {
  zip_stat_t sb;
  zip_stat_init(&sb);
  if (zip_stat_index(st_->z, index, 0, &sb) != 0) return Fail(NewError(std::string("zip: ") + zip_strerror(st_->z)));
  ZipEntryInfo info;
  // libzip marks which fields it filled in; an unknown size stays 0.
  if (sb.valid & ZIP_STAT_NAME) info.name = sb.name;
  if (sb.valid & ZIP_STAT_SIZE) info.size = sb.size;
  info.dir = !info.name.empty() && info.name.back() == '/';
  zip_uint8_t opsys = 0;
  zip_uint32_t attrs = 0;
  if (zip_file_get_external_attributes(st_->z, index, 0, &opsys, &attrs) == 0) {
    // Unix archivers keep the file mode in the upper 16 bits: 0x41ED0000 gives 0x41ED, octal
    // 040755, a folder.
    if (opsys == ZIP_OPSYS_UNIX && S_ISDIR(attrs >> 16)) info.dir = true;
    if (opsys == ZIP_OPSYS_DOS && (attrs & 0x10)) info.dir = true;  // the MS-DOS folder attribute
  }
  return info;
}

Result<ReadFn> ZipReader::OpenEntry(uint64_t index) {
  zip_file_t* f = zip_fopen_index(st_->z, index, 0);
  if (!f) return Fail(NewError(std::string("zip: ") + zip_strerror(st_->z)));
  // The State owns the handle and the returned function only borrows it, so each opened entry
  // stays open until the ZipReader is destroyed.
  st_->open.push_back(f);
  return ReadFn([f](std::span<char> buf) -> Result<size_t> {
    zip_int64_t n = zip_fread(f, buf.data(), buf.size());
    if (n < 0) return Fail(NewError(std::string("zip: ") + zip_file_strerror(f)));
    return static_cast<size_t>(n);
  });
}

// ---- copy ------------------------------------------------------------------

Result<uint64_t> CopyAtMost(const ReadFn& src, utils::AtomicFile& out, uint64_t max) {
  std::vector<char> buf(kBufSize);
  uint64_t total = 0;
  while (total < max) {
    // Asks for no more than is left to max: with 300 KiB, first 256 KiB and then 44 KiB. A result
    // equal to max therefore does not tell whether src had more.
    size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), max - total));
    auto n = src(std::span<char>(buf.data(), want));
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    // Bytes written before a failure stay in out; whether to keep the file is up to the caller.
    if (auto w = out.Write(std::string_view(buf.data(), *n)); !w) return Fail(w.error());
    total += *n;
  }
  return total;
}

}  // namespace tessaro::launcher::fs

// Archives made in memory for tests: zip (libzip), gzip-compressed tar
// (libarchive) and plain gzip (zlib).
//
//   std::string zip = MakeZip({{.name = "App/", .dir = true}, {.name = "App/tool", .data = "x"}});
//   std::string tgz = MakeTarGz({{.name = "tool", .data = "#!/bin/sh\n"}});
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/temp_dir.h"

namespace tessaro::testing {

struct ArchiveEntry {
  std::string name;
  std::string data{};
  bool dir = false;
  std::optional<std::string> symlink{};   // a link to this target
  std::optional<std::string> hardlink{};  // tar only: a hard link to this entry
  bool fifo = false;                      // tar only
  // tar only: the permission bits (set-id bits included) in place of the
  // defaults (folders 0755, links 0777, files 0644).
  std::optional<unsigned> mode{};
  // Content of this many zero bytes in place of data (tar only; made as it
  // is written, so a large entry costs no memory).
  uint64_t zeros = 0;
};

inline std::string MakeZip(const std::vector<ArchiveEntry>& entries) {
  TempDir tmp;
  const std::string path = tmp.Join("a.zip");
  int errorp = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &errorp);
  if (!z) return "";
  for (const ArchiveEntry& e : entries) {
    if (e.dir) {
      zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    const std::string& body = e.symlink ? *e.symlink : e.data;
    zip_source_t* src = zip_source_buffer(z, body.data(), body.size(), 0);
    zip_int64_t idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx >= 0 && e.symlink) {
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
  }
  if (zip_close(z) != 0) return "";
  return ReadFile(path);
}

namespace detail {
inline la_ssize_t AppendTo(struct archive*, void* out, const void* buf, size_t n) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}
}  // namespace detail

// A pax tar, gzip-compressed.
inline std::string MakeTarGz(const std::vector<ArchiveEntry>& entries) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_filter_option(a, "gzip", "compression-level", "1");
  archive_write_set_format_pax_restricted(a);
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(a, &out, nullptr, &detail::AppendTo, nullptr);
  for (const ArchiveEntry& e : entries) {
    struct archive_entry* h = archive_entry_new();
    archive_entry_set_pathname(h, e.name.c_str());
    const bool content = !e.dir && !e.symlink && !e.hardlink && !e.fifo;
    if (e.dir) {
      archive_entry_set_filetype(h, AE_IFDIR);
      archive_entry_set_perm(h, e.mode.value_or(0755));
    } else if (e.symlink) {
      archive_entry_set_filetype(h, AE_IFLNK);
      archive_entry_set_symlink(h, e.symlink->c_str());
      archive_entry_set_perm(h, e.mode.value_or(0777));
    } else if (e.hardlink) {
      archive_entry_set_filetype(h, AE_IFREG);
      archive_entry_set_hardlink(h, e.hardlink->c_str());
      archive_entry_set_perm(h, e.mode.value_or(0644));
      archive_entry_set_size(h, 0);
    } else if (e.fifo) {
      archive_entry_set_filetype(h, AE_IFIFO);
      archive_entry_set_perm(h, e.mode.value_or(0644));
    } else {
      archive_entry_set_filetype(h, AE_IFREG);
      archive_entry_set_perm(h, e.mode.value_or(0644));
      archive_entry_set_size(h, static_cast<la_int64_t>(e.zeros ? e.zeros : e.data.size()));
    }
    archive_write_header(a, h);
    if (content) {
      if (e.zeros) {
        const std::string chunk(1 << 20, '\0');
        for (uint64_t left = e.zeros; left > 0;) {
          size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
          archive_write_data(a, chunk.data(), n);
          left -= n;
        }
      } else {
        archive_write_data(a, e.data.data(), e.data.size());
      }
    }
    archive_entry_free(h);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// One gzip member.
inline std::string Gzip(std::string_view data) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace tessaro::testing

// Downloads from the distribution server into a private temporary file,
// with "download-progress" events to the page in window mode.
//
//   auto file = downloadCloudData(*m, ctx, url, "Scripts");
//   if (!file) return Errorf("error downloading Script Runner: %w", file.error());
//   ... read file->Fd() or file->Path() ...   // removed when file goes
//
// Only https with certificate checks, or plain http to a loopback address,
// is fetched. A transfer has a connect limit and a stall limit, no overall
// limit; the caller's Ctx ends it earlier.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/ctx.h"
#include "common/error.h"
#include "common/fd.h"

namespace tessaro::desktop::service {

class Manager;

// A downloaded file, removed when the object goes.
class TempDownload {
 public:
  TempDownload(common::Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  TempDownload(TempDownload&& o) noexcept : fd_(std::move(o.fd_)), path_(std::move(o.path_)) { o.path_.clear(); }
  TempDownload& operator=(TempDownload&&) = delete;
  TempDownload(const TempDownload&) = delete;
  ~TempDownload();

  int Fd() const { return fd_.Get(); }
  const std::string& Path() const { return path_; }
  // The whole content, read from the start.
  Result<std::string> ReadAll() const;

 private:
  common::Fd fd_;
  std::string path_;
};

struct DownloadLimits {
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds stallTimeout{30000};
  std::chrono::milliseconds progressInterval{250};
  // Where the temporary files go; empty: TMPDIR, else /tmp.
  std::string tempDir{};
};
// The limits of every download of this package (tests shorten them).
DownloadLimits GetDownloadLimits();
void SetDownloadLimits(DownloadLimits limits);

// GETs url into a new file "<dataType>_<32 hex digits><extension>" (0600,
// created exclusively, no link followed). Errors: "error downloading %s: %w"
// (transport) and "error downloading %s, status: %d", with the data type.
// Emits "download-progress" through the manager in window mode and returns
// once the progress task has ended.
Result<TempDownload> downloadCloudData(const Manager& m, const Ctx& ctx, std::string_view url,
                                       std::string_view dataType);

// size * 100 / announced, 0 when announced is 0; announced is -1 when
// unknown. Fails when path cannot be read.
Result<double> checkDownloadProgress(const std::string& path, int64_t announced);

// The extension the temporary file keeps: the last path element's text from
// its last ".", else ".tar.gz" when url holds it, else "".
std::string downloadExtension(std::string_view url);

// base with each name appended as path segments, dot segments resolved.
// A base that is no absolute URL fails.
Result<std::string> joinURLPath(std::string_view base, std::initializer_list<std::string_view> names);

}  // namespace tessaro::desktop::service

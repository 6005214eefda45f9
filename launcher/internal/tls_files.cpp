/*
 * Decides when the development key pair applies and loads it from disk. ReadTLSKeyPairFiles builds
 * both paths and passes each to ReadWhole; a failure on either returns an error, so a caller never
 * gets half a pair.
 */
#include "launcher/internal/tls_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/fd.h"
#include "common/oserror.h"
#include "launcher/internal/log/log.h"

#ifndef TESSARO_DEV_TLS_DIR
#define TESSARO_DEV_TLS_DIR ""
#endif

namespace tessaro::launcher {
namespace {

// A key file is a few kilobytes; anything far larger is not one.
constexpr size_t kMaxFileSize = 1 << 20;

Result<std::string> ReadWhole(const std::string& path) {
  common::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(common::PathError("open", path, errno));
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data came; try again.
      if (errno == EINTR) continue;
      return Fail(common::PathError("read", path, errno));
    }
    if (n == 0) return data;
    data.append(buf, static_cast<size_t>(n));
    // Checked after each chunk, so memory stays bounded; exactly 1 MiB still passes.
    if (data.size() > kMaxFileSize) return Fail(Errorf("read %s: file larger than 1 MiB", path));
  }
}

}  // namespace

// The view points at a string literal, so it stays valid for the whole program.
std::string_view DevelopmentTLSDir() { return TESSARO_DEV_TLS_DIR; }

bool UsesDevelopmentTLSFiles(std::string_view version, std::string_view certPEM, std::string_view keyPEM) {
  return version == "development" && certPEM.empty() && keyPEM.empty();
}

Result<TLSKeyPairTexts> ReadTLSKeyPairFiles(std::string_view dir) {
  std::string prefix(dir);
  if (prefix.empty()) {
    log::Log().Errorf("Failed to get source file path");
  } else if (prefix.back() != '/') {
    // "/x" and "/x/" both give "/x/tls_cert.pem".
    prefix += '/';
  }
  auto cert = ReadWhole(prefix + "tls_cert.pem");
  if (!cert) return Fail(cert.error());
  auto key = ReadWhole(prefix + "tls_key.pem");
  if (!key) return Fail(key.error());
  return TLSKeyPairTexts{std::move(*cert), std::move(*key)};
}

}  // namespace tessaro::launcher

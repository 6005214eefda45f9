/*
 * Asks first whether the pair has to come from files, then reads it; the caller's strings are
 * assigned in readTLSKeyPair alone.
 */
#include "desktop-app/internal/service/tls.h"

#include <cstdio>

#include "desktop-app/internal/log/log.h"

namespace tessaro::desktop::service {

Error InjectCertificate(std::string_view version, std::string& certPEM, std::string& keyPEM, std::string_view dir) {
  if (!launcher::UsesDevelopmentTLSFiles(version, certPEM, keyPEM)) return {};
  std::fputs("start reading local certificate\n", stdout);
  // Standard output may be buffered, so the flush puts the line out before the files are read.
  std::fflush(stdout);
  if (Error err = readTLSKeyPair(certPEM, keyPEM, dir)) {
    log::Log().Errorf("Error generating local certificate: %v", err);
    return err;
  }
  return {};
}

Error readTLSKeyPair(std::string& certPEM, std::string& keyPEM, std::string_view dir) {
  auto pair = launcher::ReadTLSKeyPairFiles(dir);
  // Leaving before the two moves keeps both strings as they were.
  if (!pair) return pair.error();
  certPEM = std::move(pair->certPEM);
  keyPEM = std::move(pair->keyPEM);
  return {};
}

}  // namespace tessaro::desktop::service

/*
 * Makes a uniquely named folder under TMPDIR, or /tmp when that is unset or empty, and deletes it
 * again on destruction.
 */
#include "testing/temp_dir.h"

#include <cstdlib>
#include <filesystem>

namespace tessaro::testing {

TempDir::TempDir(const std::string& prefix) {
  const char* t = std::getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/" + prefix + "-XXXXXX";
  if (::mkdtemp(tmpl.data())) path_ = tmpl;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tessaro::testing

// A fresh folder under /tmp whatever TMPDIR says, for tests that keep Unix
// sockets in it (a socket's path must fit 107 bytes); removed with
// everything in it at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace tessaro::testing {

class SocketDir {
 public:
  SocketDir() {
    std::string tmpl = "/tmp/tessaro-test-XXXXXX";
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~SocketDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  SocketDir(const SocketDir&) = delete;
  SocketDir& operator=(const SocketDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace tessaro::testing

// A fresh private folder for one test, removed with everything in it.
#pragma once

#include <string>

namespace tessaro::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tessaro-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path joined with name.
  std::string Sub(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace tessaro::testing
